// Trigonometry: sin and cos as polynomials after range reduction; sincos writes both.
float4 main(float4 p : POSITION) : POSITION
{
    float2 s, c;
    sincos(p.xy, s, c);
    float3 t = tan(p.xyz);
    return float4(sin(p.x) + cos(p.y), s.x * c.y, t.z, degrees(radians(p.w)));
}
