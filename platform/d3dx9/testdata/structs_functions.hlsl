// Structs in and out, user functions with out and inout parameters and default values, inlined.
float4x4 transform;

struct VsIn { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; };
struct VsOut { float4 position : POSITION; float2 uv : TEXCOORD0; float4 colour : COLOR0; float fog : FOG; };

float Scale(float x, float by = 2) { return x * by; }

void Split(float4 v, out float2 low, inout float2 high)
{
    low = v.xy;
    high += v.zw;
}

VsOut main(VsIn input)
{
    VsOut o;
    float2 low, high = 1;
    Split(input.colour, low, high);
    o.position = mul(input.position, transform);
    o.uv = input.uv * Scale(low.x) + high;
    o.colour = input.colour.bgra;
    o.fog = Scale(o.position.z, 0.5);
    return o;
}
