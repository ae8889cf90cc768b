// No POSITION written, and an output the profile does not have.
struct Out { float4 colour : COLOR0; float4 extra : COLOR5; };

Out main(float4 p : POSITION)
{
    Out o;
    o.colour = p;
    o.extra = p;
    return o;
}
