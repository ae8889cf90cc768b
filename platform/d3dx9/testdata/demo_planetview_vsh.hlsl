// Planet surface. Stage 0 holds the moving bump map, stage 1 the environment map that the
// pixel shader looks up through it (texbem). The environment map is read as a sphere map of
// the view-space normal; the sun lights one side with a soft terminator, and a thin blue
// atmosphere glows along the lit rim.
//
// Set by the demo: world, complete. The others keep the values given here.

float4x4 world;
float4x4 complete;

float3 sunDirection = float3(0.62, 0.42, -0.66);   // towards the sun, world space
float4 dayColour = float4(1.0, 0.97, 0.92, 1.0);
float4 nightColour = float4(0.03, 0.04, 0.09, 1.0);
float4 atmosphereColour = float4(0.2, 0.42, 0.95, 1.0);
// The camera's projection scales view x by cot(fov / 2) / aspect and y by cot(fov / 2)
// (a quarter-pi field of view, aspect 2); these factors undo that for directions.
float3 clipToView = float3(0.8284271, 0.4142136, 1.0);
float envRadius = 0.425;     // the environment map's disc covers 85% of the image
float bumpRepeat = 2.0;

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
    float4 specular : COLOR1;
    float2 bumpUv   : TEXCOORD0;
    float2 envUv    : TEXCOORD1;
};

VS_OUTPUT main(VS_INPUT input)
{
    VS_OUTPUT output;
    output.position = mul(float4(input.position, 1.0), complete);

    float3 worldNormal = normalize(mul(float4(input.normal, 0.0), world).xyz);
    float4 clipNormal = mul(float4(input.normal, 0.0), complete);
    float3 viewNormal = normalize(float3(clipNormal.x, clipNormal.y, clipNormal.w) * clipToView);

    // Soft terminator: light wraps a little past the quarter sphere.
    float light = saturate(dot(worldNormal, normalize(sunDirection)) * 1.3 + 0.3);
    output.diffuse = lerp(nightColour, dayColour, light);

    // Facing is 1 where the surface looks at the camera (view z runs away from it).
    float facing = saturate(-viewNormal.z);
    float rim = 1.0 - facing;
    output.specular = atmosphereColour * (rim * rim * rim * light);

    output.bumpUv = input.uv * bumpRepeat;
    output.envUv = float2(0.5 + envRadius * viewNormal.x, 0.5 - envRadius * viewNormal.y);
    return output;
}
