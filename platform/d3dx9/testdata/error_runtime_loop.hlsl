// vs_1_1 has no branches: a loop bound known only at run time cannot be unrolled.
float4 main(float4 p : POSITION) : POSITION
{
    float4 r = 0;
    for (int i = 0; i < p.x; i++) r += p;
    return r;
}
