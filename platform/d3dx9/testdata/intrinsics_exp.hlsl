// Square roots, exponentials and logarithms.
float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION
{
    float2 r = sqrt(abs(p.xy)) + rsqrt(abs(q.zw) + 1);
    float s = exp2(p.x) + log2(abs(q.y)) + exp(p.z) + log(abs(q.w)) + log10(abs(p.y));
    return float4(r, s, pow(abs(p.w), q.x));
}
