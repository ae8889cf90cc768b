// A uniform's initial value of a type that does not convert: reported, where it once crashed.
float4x4 m = float3(1, 2, 3);
float4x4 n[2] = { float4(1, 2, 3, 4) };
static float2x2 s = float3(1, 2, 3);

float4 main(float4 p : POSITION) : POSITION
{
    float4x4 local = float3(1, 2, 3);
    float4x4 other = 1;
    other = p.xyz;
    other._m00_m01 = p;
    return mul(p, m) + mul(p, other);
}
