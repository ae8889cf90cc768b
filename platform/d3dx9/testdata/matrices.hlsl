// mul in all its forms, transpose, matrix members and rows, and a row_major uniform.
float4x4 worldViewProjection;
row_major float4x3 bones;
float3x3 rotation;

float4 main(float4 p : POSITION, float3 n : NORMAL) : POSITION
{
    float3 skinned = mul(p, bones);
    float3 turned = mul(rotation, n) + mul(n, transpose(rotation));
    float2x2 m = float2x2(1, 2, 3, 4);
    float2x2 mm = mul(m, m);
    float4 r = mul(float4(skinned + turned, 1), worldViewProjection);
    r.xy += mm._m00_m11 + mm[1] + m._12_21;
    return r + mul(p, 2) + mul(p, p);
}
