// The fish. Stage 0 holds the skin, stage 1 the scale bump map, stage 2 the caustic light
// pattern, looked up through the scales (texbem). The skin is lit from the surface above; the
// caustics drift over the body as the camera moves and fall on the upper side. "aa" fades
// the whole fish towards black, which the school's blending turns into transparency.
//
// Set by the demo: world, complete, eye, aa. The others keep the values given here.

float4x4 world;
float4x4 complete;
float4 eye;
float4 aa;

float3 lightDirection = float3(0.2, -0.3, 1.0);   // towards the light, from above
float4 skinLight = float4(1.0, 1.0, 0.97, 1.0);
float4 causticColour = float4(0.45, 0.6, 0.65, 1.0);
float ambient = 0.42;
float2 scaleRepeat = float2(9.0, 6.0);
float causticScale = 0.018;
float causticDrift = 0.0015;

struct VS_INPUT
{
    float3 position : POSITION;
    float3 normal   : NORMAL;
    float2 uv       : TEXCOORD0;
};

struct VS_OUTPUT
{
    float4 position  : POSITION;
    float4 diffuse   : COLOR0;
    float4 specular  : COLOR1;
    float2 skinUv    : TEXCOORD0;
    float2 scaleUv   : TEXCOORD1;
    float2 causticUv : TEXCOORD2;
};

VS_OUTPUT main(VS_INPUT input)
{
    VS_OUTPUT output;
    output.position = mul(float4(input.position, 1.0), complete);

    float3 position = mul(float4(input.position, 1.0), world).xyz;
    float3 normal = normalize(mul(float4(input.normal, 0.0), world).xyz);
    float light = saturate(dot(normal, normalize(lightDirection)));
    float fade = aa.x;
    output.diffuse = skinLight * ((ambient + (1.0 - ambient) * light) * fade);
    output.specular = causticColour * (saturate(normal.z * 0.6 + 0.4) * fade);

    output.skinUv = input.uv;
    output.scaleUv = input.uv * scaleRepeat;
    output.causticUv = float2(position.y + position.x * 0.5, position.z - position.x * 0.3) * causticScale
                     + float2(eye.x + eye.y, eye.z - eye.y) * causticDrift;
    return output;
}
