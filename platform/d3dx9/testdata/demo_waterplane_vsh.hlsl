// The open sea. Stage 0 holds the moving bump map, stage 1 the sky's environment map, looked
// up through it (texbem) along the reflected view ray. The reflection is strong at grazing
// angles and weak looking down, where the water's own colour shows.
//
// Set by the demo: world, complete, eye, target, const_mount. The others keep the values
// given here.

float4x4 world;
float4x4 complete;
float4 eye;
float4 const_mount;   // x scales the reflection (1 in the demo)

float4 waterColour = float4(0.02, 0.11, 0.16, 1.0);
float4 reflectionTint = float4(0.95, 0.98, 1.0, 1.0);
float baseReflection = 0.08;
float envRadius = 0.425;     // the environment map's disc covers 85% of the image
float bumpRepeat = 7.0;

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

    float3 worldPosition = mul(float4(input.position, 1.0), world).xyz;
    float3 normal = normalize(mul(float4(input.normal, 0.0), world).xyz);
    float3 view = normalize(worldPosition - eye.xyz);
    float3 reflected = reflect(view, normal);
    // The environment map holds the upper hemisphere seen from above: x and y of the
    // reflected ray place it in the disc, the horizon on the rim.
    output.envUv = float2(0.5 + envRadius * reflected.x, 0.5 + envRadius * reflected.y);

    float facing = saturate(-dot(view, normal));
    float grazing = 1.0 - facing;
    float fresnel = baseReflection + (1.0 - baseReflection) * grazing * grazing * grazing * grazing;
    output.diffuse = reflectionTint * (fresnel * const_mount.x);
    output.specular = waterColour * (1.0 - fresnel);

    output.bumpUv = input.uv * bumpRepeat;
    return output;
}
