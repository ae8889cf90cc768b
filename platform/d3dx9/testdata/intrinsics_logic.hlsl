// any/all, comparisons, logical operators and ?: built from slt and sge.
float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION
{
    float4 r = (p < q) + (p >= q) * 2 + (p == q) * 4 + (p != q) * 8;
    r.x += any(p > 1) + all(q < 0);
    r.y += !(p.y > 0) && (q.x <= 2) || p.z == 1;
    return p.w > 0 ? r : q;
}
