// Loops unrolled at compile time; an if on a run-time value selects between both branches.
static const float weights[4] = { 0.1, 0.2, 0.3, 0.4 };

float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION
{
    float4 r = 0;
    for (int i = 0; i < 4; i++) {
        if (i == 3) continue;
        r[i] = weights[i] * p[i];
    }
    int n = 0;
    while (n < 3) { r.w += q[n]; n++; }
    do { n--; } while (n > 0);
    if (p.x > q.x) {
        r.xy = q.yx;
    } else if (p.y > 0) {
        r.z = -r.z;
    } else {
        r = r * 2;
    }
    return r;
}
