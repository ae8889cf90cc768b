// Uniform layout: explicit register bindings, defaults in the constant table, an array read
// with a run-time index (relative addressing through a0), int and bool uniforms.
float4 tint : register(c10) = float4(1, 0.5, 0.25, 1);
float4 palette[8];
float2x4 packed = { 1, 2, 3, 4, 5, 6, 7, 8 };
int count = 3;
bool enabled;
static float halfCount = 1.5;

float4 main(float4 p : POSITION, float4 index : BLENDINDICES) : POSITION
{
    float4 r = palette[index.x * 2] * tint + palette[3];
    r += packed[0] * count + packed[1] * halfCount;
    return enabled ? r : p;
}
