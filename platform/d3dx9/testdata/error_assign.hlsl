// Assignments to things that cannot be assigned, and write masks that repeat a component.
float4 u;
static const float k = 2;

float4 main(float4 p : POSITION) : POSITION
{
    u = p;
    k = 3;
    float4 r = p;
    r.xx = p.xy;
    (r + 1) = p;
    return r;
}
