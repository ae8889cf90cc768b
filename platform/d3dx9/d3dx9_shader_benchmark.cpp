// Shader toolchain speed: compiling and assembling representative shaders, and running a
// 20-instruction vs_1_1 program over 10,000 vertices on the CPU (goal: under 0.5 ms).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "hlsl_compiler.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

namespace {

using namespace d3dx9;

// The two sources exercise different parts of the compiler. The first uses structs for input and
// output, a matrix cast and lighting intrinsics; the second uses a helper function, a loop of
// three rounds, out parameters and a uniform with a default value.
const char* const kVertexShaders[] = {
    R"(float4x4 world; float4x4 complete; float4 eye;
float3 lightDir = float3(0.4, 0.8, -0.45); float4 tint = float4(1, 0.9, 0.8, 1);
struct VS_IN { float3 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; float3 env : TEXCOORD1; };
VS_OUT main(VS_IN i) {
  VS_OUT o;
  o.pos = mul(float4(i.pos, 1), complete);
  float3 n = normalize(mul(i.normal, (float3x3)world));
  float3 wp = mul(float4(i.pos, 1), world).xyz;
  float3 v = normalize(eye.xyz - wp);
  float d = saturate(dot(n, normalize(lightDir)));
  o.color = tint * smoothstep(-0.2, 0.4, d);
  o.uv = i.uv;
  o.env = reflect(-v, n) * 0.5 + 0.5;
  return o;
})",
    R"(float4x4 complete; float4 eye; float4 aa; float time = 0.3;
float wave(float2 p) { float s = 0; for (int k = 1; k <= 3; k++) s += sin(dot(p, float2(k, 0.5 * k)) + time * k) / k; return s; }
void main(float3 pos : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0,
          out float4 oPos : POSITION, out float4 oColor : COLOR0, out float2 oUv : TEXCOORD0, out float2 oUv1 : TEXCOORD1) {
  float3 p = pos; p.z += wave(pos.xy * 0.01) * 4;
  oPos = mul(float4(p, 1), complete);
  float fresnel = pow(1 - saturate(dot(normalize(eye.xyz - p), normal)), 3);
  oColor = float4(aa.xyz * (0.4 + 0.6 * fresnel), 1);
  oUv = uv * 4; oUv1 = uv + float2(cos(time), sin(time)) * 0.1;
})",
};

// These cover both pixel shader forms: two ps.1.1 programs, the second with a constant definition
// and a paired instruction marked by +, and a ps.1.4 program split by phase.
const char* const kPixelShaders[] = {
    "ps.1.1\ntex t0\ntexbem t1, t0\nmul r0, t1, v0\n",
    "ps.1.1\ndef c4, 0.5, 0.5, 0.5, 1\ntex t0\ntexbeml t1, t0\ntex t2\nmul r0, t1, v0\nmad_sat r0.rgb, t2, c4, r0\n+mov r0.a, v0.a\n",
    "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\nbem r1.rg, r1, r0\nphase\ntexld r1, r1\nmul r0, r1, v0\n",
};

// One iteration compiles both vertex shaders and assembles all three pixel shaders, so the
// reported time is for the five together, not for one shader.
void BM_CompileAndAssemble(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* source : kVertexShaders) {
      const hlsl::CompileResult r = hlsl::Compile(source, {});
      if (!r.shader) state.SkipWithError("compile failed");
      // Marks the result as used, so the optimiser cannot discard the work being timed.
      benchmark::DoNotOptimize(r.shader);
    }
    for (const char* source : kPixelShaders) {
      const sm1::AssembleResult r = sm1::Assemble(source);
      if (!r.shader) state.SkipWithError("assemble failed");
      benchmark::DoNotOptimize(r.shader);
    }
  }
}
BENCHMARK(BM_CompileAndAssemble)->Unit(benchmark::kMillisecond);

// 20 instructions: a transform, a normalised normal, a diffuse term and two texture sets.
constexpr const char* kTwentyInstructions =
    "vs.1.1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\ndef c20, 0.5, 1, 0, 0\n"
    "dp4 oPos.x, v0, c0\ndp4 oPos.y, v0, c1\ndp4 oPos.z, v0, c2\ndp4 oPos.w, v0, c3\n"
    "dp3 r0.x, v1, c4\ndp3 r0.y, v1, c5\ndp3 r0.z, v1, c6\ndp3 r1.x, r0, r0\nrsq r1.x, r1.x\n"
    "mul r0.xyz, r0, r1.x\ndp3 r2.x, r0, c8\nmax r2.x, r2.x, c20.z\nmin r2.x, r2.x, c20.y\n"
    "mul r3, r2.x, c9\nadd oD0, r3, c10\nmad oT0.xy, v2, c11, r3\nmad r4.xyz, r0, c20.x, c20.x\n"
    "mov oT1.xyz, r4\nmul r5.xy, v2, c13\nadd oT2.xy, r5, c14\n";

// Assembly, program creation and data setup happen before the loop, so only Run is timed.
void BM_VertexProgram10k(benchmark::State& state) {
  const sm1::AssembleResult assembled = sm1::Assemble(kTwentyInstructions);
  if (!assembled.shader) {
    state.SkipWithError("assemble failed");
    return;
  }
  const auto program = sm1::VertexProgram::Create(*assembled.shader, nullptr);
  constexpr std::size_t kCount = 10000;
  // Each vertex has 8 floats: 3 for position, 3 for normal and 2 for texture coordinates. The sine
  // and cosine fills give varied values that repeat from run to run.
  std::vector<float> vertices(kCount * 8);
  for (std::size_t i = 0; i < vertices.size(); ++i) vertices[i] = std::sin(static_cast<float>(i) * 0.37f);
  std::vector<float> constants(256 * 4);
  for (std::size_t i = 0; i < constants.size(); ++i) constants[i] = std::cos(static_cast<float>(i));
  std::array<sm1::VertexInputStream, 16> inputs{};
  // The three streams share one interleaved array, so each has a stride of 8 * 4 = 32 bytes and
  // starts at its own float offset: 0, 3 and 6. The last number is the component count.
  inputs[0] = {vertices.data(), 32, 3};
  inputs[1] = {vertices.data() + 3, 32, 3};
  inputs[2] = {vertices.data() + 6, 32, 2};
  // Five outputs of four floats make 20 floats, or 80 bytes, per vertex, so the position of vertex
  // 1 starts at out[20]. Adding an output means changing this size and all the strides.
  std::vector<float> out(kCount * 4 * 5);
  std::array<sm1::VertexOutputStream, sm1::kVertexOutputCount> outputs{};
  outputs[sm1::kOutPos] = {out.data(), 80};
  outputs[sm1::kOutD0] = {out.data() + 4, 80};
  outputs[sm1::kOutT0] = {out.data() + 8, 80};
  outputs[sm1::kOutT0 + 1] = {out.data() + 12, 80};
  outputs[sm1::kOutT0 + 2] = {out.data() + 16, 80};
  // Declared outside the loop so that every iteration uses the same workspace.
  sm1::VertexWorkspace workspace;
  for (auto _ : state) {
    program->Run(constants, inputs, kCount, outputs, workspace);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts 10,000 vertices per iteration, which lets the report show vertices per second.
  state.SetItemsProcessed(state.iterations() * static_cast<benchmark::IterationCount>(kCount));
}
BENCHMARK(BM_VertexProgram10k)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
