float4 main(float4 p : POSITION) : POSITION
{
    float4 r = (p + ;
    return r
}
