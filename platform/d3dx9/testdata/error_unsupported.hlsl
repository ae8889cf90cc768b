float4 main(float4 p : POSITION) : POSITION
{
    float4 a = asin(p);
    int b = 3 & 1;
    return tex2D(p, p.xy);
}
