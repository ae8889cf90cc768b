// A small vertex shader of the kind the scenes use: position through "complete", a colour
// from the normal and a light direction with an initial value, a wave on the texture coordinate.
float4x4 complete;
float3 lightDir = float3(0, 0, 1);

struct VS_IN { float3 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };

VS_OUT main(VS_IN i) {
  VS_OUT o;
  o.pos = mul(float4(i.pos, 1), complete);
  float d = saturate(dot(normalize(i.normal), lightDir));
  o.color = float4(d, d, d, 1);
  o.uv = i.uv + float2(sin(i.uv.y * 3.14159265), 0) * 0.5;
  return o;
}
