// Several errors reported together, in source order.
float4 main(float4 p : POSITION) : POSITION
{
    float4 a = missing + 1;
    float4 b = p.xyzq;
    float3 c = float3(1, 2);
    return p;
}
