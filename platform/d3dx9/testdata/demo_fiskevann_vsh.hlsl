// The water surface of the fish scene, drawn additively with "horizon-env.jpg" on stage 0.
// From below, the view ray and the moving normals pick the bright window of the sky out of
// the image; from above, the surface gives a faint reflection that grows at grazing angles.
//
// Set by the demo: world, complete, eye. The others keep the values given here.

float4x4 world;
float4x4 complete;
float4 eye;

float4 belowTint = float4(0.6, 0.85, 0.95, 1.0);
float4 aboveTint = float4(0.55, 0.7, 0.8, 1.0);
float envRadius = 0.425;     // the image's disc covers 85% of it
float rippleStrength = 0.9;

struct VS_INPUT
{
    float3 position : POSITION;
    float3 normal   : NORMAL;
    float2 uv       : TEXCOORD0;
};

struct VS_OUTPUT
{
    float4 position : POSITION;
    float4 diffuse  : COLOR0;
    float2 uv       : TEXCOORD0;
};

VS_OUTPUT main(VS_INPUT input)
{
    VS_OUTPUT output;
    output.position = mul(float4(input.position, 1.0), complete);

    float3 worldPosition = mul(float4(input.position, 1.0), world).xyz;
    float3 normal = normalize(mul(float4(input.normal, 0.0), world).xyz);
    float3 view = normalize(worldPosition - eye.xyz);

    float2 lookup = view.xy + normal.xy * rippleStrength;
    output.uv = float2(0.5 + envRadius * lookup.x, 0.5 + envRadius * lookup.y);

    float facing = abs(dot(view, normal));
    float grazing = 1.0 - facing;
    float reflection = 0.12 + 0.88 * grazing * grazing * grazing;
    // 1 when the camera looks up at the surface from below, 0 when it looks down on it.
    float below = saturate(view.z * 8.0 + 0.5);
    output.diffuse = lerp(aboveTint * reflection, belowTint, below);
    return output;
}
