// Types too large to lower, and indices that are no numbers.
struct Big { float4x4 m[256]; };
struct Bigger { Big a; Big b; };

float4 main(float4 p : POSITION) : POSITION
{
    float4 small[4];
    float4x4 many[257];
    return small[1.0 / 0.0] + small[-(1.0 / 0.0) * 0] + small[3000000000.0];
}
