// Casts, constructors, swizzles and write masks, int arithmetic, ++ and compound assignment.
float4 main(float4 p : POSITION, float3 q : TEXCOORD0) : POSITION
{
    int3 i = (int3)(q * 3);
    float4 r = float4(p.zyx, 1);
    r.wx = q.yz;
    r.rgb *= float3(i) / 2;
    r.y -= (float)(i.x % 2);
    float s = p;
    s++;
    ++s;
    float2 t = float2(s, -s).yx;
    float1x2 u = (float1x2)t;
    return r + float4(u._m00_m01, (float2)p.wzyx);
}
