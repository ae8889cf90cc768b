// Vector geometry and the lighting helpers that map to single instructions.
float4 light;

struct Out { float4 pos : POSITION; float4 d0 : COLOR0; float4 t0 : TEXCOORD0; float4 t1 : TEXCOORD1; };

Out main(float4 p : POSITION, float3 n : NORMAL)
{
    Out o;
    float3 nn = normalize(n);
    o.pos = float4(cross(nn, light.xyz), length(p) + distance(p, light));
    o.d0 = lit(dot(nn, light.xyz), dot(p.xyz, nn), 16);
    o.t0 = dst(p, light);
    o.t1 = float4(reflect(p.xyz, nn), smoothstep(0, 1, p.w));
    return o;
}
