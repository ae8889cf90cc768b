// Component-wise arithmetic intrinsics.
float4 k;

float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION
{
    float4 r = abs(p) + saturate(q) + min(p, q) + max(p, k);
    r += clamp(p, -1, 1.5) + lerp(p, q, k.x);
    r += frac(p) + floor(q) + ceil(p) + round(q) + trunc(p);
    r += sign(q) + step(k, p) + fmod(p, q);
    return r;
}
