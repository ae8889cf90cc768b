// The vs_1_1 HLSL compiler: compiled code run on the CPU against values worked out here,
// constant-table layout through the D3DX interface, and the diagnostics for bad sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "d3d9_test_support.h"
#include "d3dx9.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

namespace d3dx9::hlsl {
namespace {

using Vec4 = std::array<float, 4>;

// Compiles small shaders from source strings and checks three things: what the compiled code
// computes, where its constants are placed, and which errors are reported. Tests that need only
// the position output go through CompileAndLoad and RunPosition, while those that set constants or
// read other outputs call Compile and RunOne directly. The fixture tests go through the D3DX entry
// points and use a device as the store of constant registers, which they read back. A compiled
// program exists only after a successful compile, so it has to be asserted before it is
// dereferenced.
struct Compiled {
  std::optional<sm1::VertexProgram> program;
  std::string errors;
  std::vector<UniformDecl> constants;
};

// Compiles with the default options, so the source must define main. On a compile error the result
// has no program and errors holds the formatted messages, which callers print in their own
// assertion.
Compiled CompileAndLoad(const std::string& source) {
  Compiled out;
  CompileResult r = Compile(source, {});
  out.errors = sm1::FormatDiagnostics("test.fx", r.diagnostics);
  if (!r.shader) return out;
  // Compiled code must pass the same validation as assembled code.
  const auto problems = sm1::Validate(*r.shader);
  // EXPECT is used because the ASSERT macros can't appear in a function that returns a value. The
  // disassembly is attached so that a failure shows the offending code.
  EXPECT_TRUE(problems.empty()) << sm1::FormatDiagnostics("validate", problems) << sm1::Disassemble(*r.shader);
  std::string error;
  out.program = sm1::VertexProgram::Create(*r.shader, &error);
  EXPECT_TRUE(out.program) << error;
  out.constants = r.constants;
  return out;
}

// Runs one vertex and returns its position output. The arguments go to input registers 0 and 1, so
// a shader used here has to declare p first and q second.
Vec4 RunPosition(const sm1::VertexProgram& program, const Vec4& p, const Vec4& q, const std::vector<float>& constants = {}) {
  float inputs[16][4] = {};
  std::copy(p.begin(), p.end(), inputs[0]);
  std::copy(q.begin(), q.end(), inputs[1]);
  // The caller's constants are copied and brought to the full 96 registers of four floats;
  // registers the caller left out read as zero.
  std::vector<float> c = constants;
  c.resize(96 * 4, 0.0f);
  float out[sm1::kVertexOutputCount][4];
  program.RunOne(c, inputs, out);
  return {out[sm1::kOutPos][0], out[sm1::kOutPos][1], out[sm1::kOutPos][2], out[sm1::kOutPos][3]};
}

// These values are exact in binary floating point, which lets many cases demand a tolerance of 0.
// Each vector has one negative component, and p is greater than q in x, z and w but smaller in y,
// so comparisons are seen going both ways.
const Vec4 kP = {0.5f, -1.25f, 2.0f, 3.0f};
const Vec4 kQ = {0.25f, 4.0f, -0.75f, 1.0f};

// Builds an expected vector by applying f to the matching components of kP and kQ. Functions of p
// alone ignore their second argument.
Vec4 Map(const std::function<float(float, float)>& f) {
  Vec4 r;
  for (unsigned i = 0; i < 4; ++i) r[i] = f(kP[i], kQ[i]);
  return r;
}

float Dot4(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3]; }

// Wraps each body in a main with inputs p and q, compiles it, runs it on kP and kQ and compares
// all four components. A body that returns a scalar expects the same value in each component,
// because the scalar is widened to the float4 return type.
TEST(HlslCompiler, ExpressionsAndIntrinsicsMatchHandComputedValues) {
  struct Case {
    const char* body;  // the body of main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION
    Vec4 expected;
    // Zero demands an exact match. Other values are absolute for expected results up to 1 in size
    // and relative above that.
    float tolerance;
  };
  const float qLength = std::sqrt(Dot4(kQ, kQ));
  // The normalized q and its dot product with p feed the reflect case, which is p - 2 * dot(p, n)
  // * n.
  const Vec4 qn = {kQ[0] / qLength, kQ[1] / qLength, kQ[2] / qLength, kQ[3] / qLength};
  const float pqn = Dot4(kP, qn);
  // Some expected values traced by hand: p * 3 is {1.5, -3.75, 6, 9}, the int4 cast truncates it
  // to {1, -3, 6, 9}, and halving with truncation toward zero gives {0, -1, 3, 4}. p - 0.5 is {0,
  // -1.75, 1.5, 2.5}, whose signs are {0, -1, 1, 1}. The loop with break writes 0, 2 and 4 and
  // leaves r[3] at 0. p / q needs a tolerance because division multiplies by a reciprocal, and
  // that of -0.75 is not exact.
  const Case cases[] = {
      {"return p + q;", Map([](float a, float b) { return a + b; }), 0},
      {"return p * q - q.wzyx;", {0.5f * 0.25f - 1.0f, -5.0f + 0.75f, -1.5f - 4.0f, 3.0f - 0.25f}, 0},
      {"return p / 4;", Map([](float a, float) { return a / 4; }), 1e-7f},
      {"return p / q;", Map([](float a, float b) { return a / b; }), 1e-6f},
      {"return -p.xxyy * 2;", {-1.0f, -1.0f, 2.5f, 2.5f}, 0},
      {"return dot(p, q);", {Dot4(kP, kQ), Dot4(kP, kQ), Dot4(kP, kQ), Dot4(kP, kQ)}, 1e-6f},
      {"return float4(dot(p.xy, q.xy), dot(p.xyz, q.xyz), 0, 1);", {0.125f - 5.0f, 0.125f - 5.0f - 1.5f, 0, 1}, 1e-6f},
      {"return float4(cross(p.xyz, q.xyz), 1);",
       {-1.25f * -0.75f - 2.0f * 4.0f, 2.0f * 0.25f - 0.5f * -0.75f, 0.5f * 4.0f - -1.25f * 0.25f, 1}, 1e-6f},
      {"return normalize(q);", qn, 1e-6f},
      {"return length(q);", {qLength, qLength, qLength, qLength}, 1e-5f},
      {"return distance(p, q);", {0, 0, 0, 0}, 0},  // expected value filled in below
      {"return abs(p);", Map([](float a, float) { return std::fabs(a); }), 0},
      {"return saturate(p);", Map([](float a, float) { return std::clamp(a, 0.0f, 1.0f); }), 0},
      {"return clamp(p, -1, 1.5);", Map([](float a, float) { return std::clamp(a, -1.0f, 1.5f); }), 0},
      {"return min(p, q) + max(p, q);", Map([](float a, float b) { return std::min(a, b) + std::max(a, b); }), 0},
      {"return lerp(p, q, 0.25);", Map([](float a, float b) { return a + 0.25f * (b - a); }), 1e-6f},
      {"return frac(p * 0.75);", Map([](float a, float) { return a * 0.75f - std::floor(a * 0.75f); }), 1e-6f},
      {"return floor(p) + ceil(q);", Map([](float a, float b) { return std::floor(a) + std::ceil(b); }), 0},
      {"return sign(p - 0.5);", {0, -1, 1, 1}, 0},
      {"return step(q, p);", Map([](float a, float b) { return a >= b ? 1.0f : 0.0f; }), 0},
      {"return fmod(p, 0.75);", Map([](float a, float) { return std::fmod(a, 0.75f); }), 1e-6f},
      {"return sqrt(abs(p));", Map([](float a, float) { return std::sqrt(std::fabs(a)); }), 1e-6f},
      {"return rsqrt(abs(p) + 1);", Map([](float a, float) { return 1 / std::sqrt(std::fabs(a) + 1); }), 1e-6f},
      {"return exp2(p) + log2(abs(q));", Map([](float a, float b) { return std::exp2(a) + std::log2(std::fabs(b)); }), 1e-5f},
      {"return exp(p) + log(abs(q));", Map([](float a, float b) { return std::exp(a) + std::log(std::fabs(b)); }), 1e-4f},
      {"return pow(abs(p), 2.5);", Map([](float a, float) { return std::pow(std::fabs(a), 2.5f); }), 1e-4f},
      {"return reflect(p, normalize(q));",
       {kP[0] - 2 * pqn * qn[0], kP[1] - 2 * pqn * qn[1], kP[2] - 2 * pqn * qn[2], kP[3] - 2 * pqn * qn[3]}, 1e-5f},
      {"return smoothstep(0, 2, p);", Map([](float a, float) {
         // With edges 0 and 2 the parameter is a / 2 clamped to 0..1. For p.x = 0.5, t is 0.25 and
         // the result is 0.0625 * 2.5 = 0.15625.
         const float t = std::clamp(a / 2, 0.0f, 1.0f);
         return t * t * (3 - 2 * t);
       }), 1e-6f},
      {"return p > q;", Map([](float a, float b) { return a > b ? 1.0f : 0.0f; }), 0},
      {"return (p <= q) + (p == p.x) * 2 + (p != q) * 4;",
       Map([](float a, float b) { return (a <= b ? 1.0f : 0.0f) + (a == 0.5f ? 2.0f : 0.0f) + (a != b ? 4.0f : 0.0f); }), 0},
      {"return p < 1 ? p : q;", Map([](float a, float b) { return a < 1 ? a : b; }), 0},
      {"return float4(any(p > 2.5), all(p > -2), !(p.x > 0), (p.x > 0 && q.y > 5) || q.w == 1);", {1, 1, 0, 1}, 0},
      {"return (int4)(p * 3) / 2;", {0, -1, 3, 4}, 0},
      {"return degrees(radians(p));", kP, 1e-5f},
      {"float4 r = p; r.yw = q.xz; r.x += 1; return r;", {1.5f, 0.25f, 2.0f, -0.75f}, 0},
      {"float4 r = 0; for (int i = 0; i < 4; i++) { r[i] = i * 2; if (i == 2) break; } return r;", {0, 2, 4, 0}, 0},
      {"float4 r = 1; if (p.x > q.x) { r = p; r.w = 7; } else r.y = 5; return r;", {0.5f, -1.25f, 2.0f, 7.0f}, 0},
      {"float4 r = 1; if (p.x < q.x) { r = p; } else { r.y = 5; } return r;", {1, 5, 1, 1}, 0},
      {"float3x3 m = float3x3(1, 2, 3, 4, 5, 6, 7, 8, 9); return float4(mul(p.xyz, m), mul(m, q.xyz).y);",
       {0.5f - 5.0f + 14.0f, 1.0f - 6.25f + 16.0f, 1.5f - 7.5f + 18.0f, 4 * 0.25f + 5 * 4.0f + 6 * -0.75f}, 1e-5f},
      {"float2x2 a = {1, 2, 3, 4}; float2x2 b = transpose(a); float2x2 c = mul(a, b); return float4(c._m00_m01, c[1]);",
       {5, 11, 11, 25}, 0},
  };
  // The case is taken by value so that its expected vector and tolerance can be replaced below
  // without touching the const table.
  for (Case c : cases) {
    SCOPED_TRACE(c.body);
    // The match is on the whole body text, so this string and the one in the table must stay
    // identical; otherwise the zeros in the table would be used as the expected result.
    if (std::string(c.body) == "return distance(p, q);") {
      const Vec4 d = Map([](float a, float b) { return a - b; });
      const float dist = std::sqrt(Dot4(d, d));
      c.expected = {dist, dist, dist, dist};
      c.tolerance = 1e-5f;
    }
    const std::string source =
        std::string("float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION { ") + c.body + " }\n";
    const Compiled compiled = CompileAndLoad(source);
    // A case that fails to compile ends the whole test, so the cases after it are not run.
    ASSERT_TRUE(compiled.program) << compiled.errors;
    const Vec4 got = RunPosition(*compiled.program, kP, kQ);
    for (unsigned i = 0; i < 4; ++i) {
      // The scaling matters for large results: exp(p) + log(abs(q)) has a w of about 20.09, so its
      // tolerance of 1e-4 becomes about 0.002. The lower limit of 1 keeps results near zero from
      // demanding an error near zero.
      EXPECT_NEAR(got[i], c.expected[i], c.tolerance * std::max(1.0f, std::fabs(c.expected[i]))) << "component " << i;
    }
  }
}

// sin and cos have no vs_1_1 instruction; the expansion (range reduction and a degree-11
// polynomial) stays within 1e-6 of the true value for |x| <= pi and within 3e-6 for |x| <= 20.
TEST(HlslCompiler, SinAndCosAccuracy) {
  // The shader is compiled once and run for each sample. Its last term, sin(p.yz), covers a call
  // on two components at once, beside the scalar calls.
  const Compiled compiled = CompileAndLoad(
      "float4 main(float4 p : POSITION, float4 q : TEXCOORD0) : POSITION { return float4(sin(p.x), cos(p.x), sin(p.yz)); }");
  ASSERT_TRUE(compiled.program) << compiled.errors;
  double worstNear = 0;
  double worstFar = 0;
  // Samples -20 to 20 in steps of 0.001. Counting in integers keeps rounding errors from adding up
  // along the range.
  for (int i = -20000; i <= 20000; ++i) {
    const float x = static_cast<float>(i) * 0.001f;
    const Vec4 got = RunPosition(*compiled.program, {x, x, -x, 0}, {});
    // The reference is taken at the float x the shader receives, in double precision, so rounding
    // i * 0.001f does not count as an error of the shader.
    const double s = std::sin(static_cast<double>(x));
    const double c = std::cos(static_cast<double>(x));
    const double g[4] = {got[0], got[1], got[2], got[3]};
    // The input was {x, x, -x, 0}, so the fourth output is sin(-x) = -sin(x), and adding s gives
    // its error.
    const double err = std::max({std::fabs(g[0] - s), std::fabs(g[1] - c), std::fabs(g[2] - s), std::fabs(g[3] + s)});
    (std::fabs(x) <= 3.14159f ? worstNear : worstFar) = std::max(std::fabs(x) <= 3.14159f ? worstNear : worstFar, err);
  }
  // The limits are checked after the whole sweep, so each failure reports the worst error of its
  // range. EXPECT lets both properties be recorded even when a limit is exceeded.
  EXPECT_LT(worstNear, 1e-6);
  EXPECT_LT(worstFar, 3e-6);
  RecordProperty("max_error_pi", std::to_string(worstNear));
  RecordProperty("max_error_20", std::to_string(worstFar));
}

// Combines struct inputs and outputs, an out parameter on both a helper function and main, a
// static const and an array indexed at run time, and checks the output registers each one ends up
// in.
TEST(HlslCompiler, StructsOutParametersFunctionsAndUniformArrays) {
  const std::string source = R"(
struct VS_IN { float3 pos : POSITION; float2 uv : TEXCOORD0; };
struct VS_OUT { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
float4 palette[3];
static const float SCALE = 2;
float2 Twice(float2 v, out float sum) { sum = v.x + v.y; return v * SCALE; }
VS_OUT main(VS_IN i, out float fog : FOG) {
  VS_OUT o;
  float s;
  o.uv = Twice(i.uv, s);
  o.pos = float4(i.pos, 1);
  o.color = palette[i.uv.x];   // run-time index: c[a0.x + n], rounded down
  fog = s;
  return o;
}
)";
  CompileResult r = Compile(source, {});
  ASSERT_TRUE(r.shader) << sm1::FormatDiagnostics("t.fx", r.diagnostics);
  auto program = sm1::VertexProgram::Create(*r.shader, nullptr);
  ASSERT_TRUE(program);
  // SCALE is static const, so it takes no register and palette is the only uniform listed. A
  // float4[3] needs one register for each element.
  ASSERT_EQ(r.constants.size(), 1u);
  EXPECT_EQ(r.constants[0].name, "palette");
  EXPECT_EQ(r.constants[0].count, 3);
  EXPECT_EQ(r.constants[0].elements, 3);
  std::vector<float> constants(96 * 4, 0.0f);
  // Fills element e with 10 * e + c, so palette[1] is {10, 11, 12, 13}. The writes start at the
  // base the compiler reported, not at an assumed register.
  for (unsigned e = 0; e < 3; ++e) {
    for (unsigned c = 0; c < 4; ++c) constants[(r.constants[0].base + e) * 4 + c] = static_cast<float>(10 * e + c);
  }
  // Input 0 is the position and input 1 is uv = (1.75, 0.5). The index 1.75 is rounded down, so
  // palette[1] is the element read.
  float inputs[16][4] = {{1, 2, 3, 1}, {1.75f, 0.5f, 0, 1}};
  float out[sm1::kVertexOutputCount][4];
  program->RunOne(constants, inputs, out);
  EXPECT_FLOAT_EQ(out[sm1::kOutPos][3], 1.0f);
  // Twice multiplies uv by SCALE: 1.75 * 2 = 3.5 and 0.5 * 2 = 1.
  EXPECT_FLOAT_EQ(out[sm1::kOutT0][0], 3.5f);
  EXPECT_FLOAT_EQ(out[sm1::kOutT0][1], 1.0f);
  // The sum 1.75 + 0.5 travels through the out parameter of Twice into s and from there to fog.
  // Being above 1, it also shows that fog is not saturated here as the color is.
  EXPECT_FLOAT_EQ(out[sm1::kOutFog][0], 2.25f);
  EXPECT_FLOAT_EQ(out[sm1::kOutD0][0], 10.0f / 10.0f);  // palette[1].x = 10, saturated to 1
  EXPECT_FLOAT_EQ(out[sm1::kOutD0][1], 1.0f);
}

// A uniform bound to a register and one placed by the compiler must read their own registers,
// whatever the order of declaration (the placed one once read the bound one's register).
TEST(HlslCompiler, BoundAndPlacedUniformsReadTheirOwnRegisters) {
  // The weights give each uniform its own decimal digit in the result, so a uniform that reads the
  // wrong register shows up in the digit of its weight.
  const std::string source = R"(
float4 first;
float4 second;
float4 bound : register(c1);
float4 third;
float4 main(float4 p : POSITION) : POSITION { return first + second * 10 + bound * 100 + third * 1000; }
)";
  CompileResult r = Compile(source, {});
  ASSERT_TRUE(r.shader) << sm1::FormatDiagnostics("t.fx", r.diagnostics);
  auto program = sm1::VertexProgram::Create(*r.shader, nullptr);
  ASSERT_TRUE(program);
  std::vector<float> constants(96 * 4, 0.0f);
  // Each value is written to the register the constant list names, so the result is right only if
  // the code reads the same registers that the list reports.
  for (const UniformDecl& u : r.constants) {
    SCOPED_TRACE(u.name);
    const float value = u.name == "first" ? 1.0f : u.name == "second" ? 2.0f : u.name == "bound" ? 3.0f : 4.0f;
    for (unsigned c = 0; c < 4; ++c) constants[u.base * 4u + c] = value;
    if (u.name == "bound") {
      // An explicit register(c1) has to be honored, although second would come to c1 if the
      // uniforms were simply placed in order.
      EXPECT_EQ(u.base, 1);
    }
  }
  ASSERT_EQ(r.constants.size(), 4u);
  // Each of the four uniforms fills exactly one register, so four different bases mean that none
  // overlap.
  std::set<unsigned> registers;
  for (const UniformDecl& u : r.constants) registers.insert(u.base);
  EXPECT_EQ(registers.size(), 4u) << "two uniforms share a register";
  float inputs[16][4] = {};
  float out[sm1::kVertexOutputCount][4];
  program->RunOne(constants, inputs, out);
  // The sum is 4321. If second read the register of bound, its digit would be 3 and the sum 4331.
  EXPECT_FLOAT_EQ(out[sm1::kOutPos][0], 1 + 20 + 300 + 4000);
}

// ---- the D3DX interface: constant tables ----

class ConstantTableTest : public ::testing::Test {
 protected:
  // When this assertion fails, GoogleTest skips the test body but still calls TearDown, which is
  // why TearDown checks for null.
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    if (device_ != nullptr) device_->Release();
  }
  // Reads one register of four floats back from the device; index counts registers, not floats.
  Vec4 Register(UINT index) {
    Vec4 v{};
    device_->GetVertexShaderConstantF(index, v.data(), 1);
    return v;
  }
  // Owned by the fixture: created for each test in SetUp and released in TearDown.
  IDirect3DDevice9* device_ = nullptr;
};

// Follows five uniforms from compilation to the device and back into a run of the code. Packed in
// declaration order they take c0-c3 (complete), c4-c7 (world), c8-c10 (bones), c11 (tint) and c12
// (scale), and the register numbers below rest on this layout.
TEST_F(ConstantTableTest, MatrixLayoutDefaultsAndUnknownNames) {
  const char source[] = R"(
float4x4 complete;
row_major float4x4 world;
float4x3 bones;
float4 tint = float4(0.5, 0.25, 1, 2);
float scale = 3;
float4 main(float4 p : POSITION) : POSITION {
  return mul(p, complete) + mul(p, world) * tint * scale + float4(mul(p, bones), 0);
}
)";
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  LPD3DXCONSTANTTABLE table = nullptr;
  // The size leaves out the terminating zero of the array.
  ASSERT_EQ(D3DXCompileShader(source, sizeof source - 1, nullptr, nullptr, "main", "vs_1_1", 0, &code, &errors, &table), D3D_OK);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(errors, nullptr);

  D3DXCONSTANTTABLE_DESC tableDesc{};
  table->GetDesc(&tableDesc);
  EXPECT_EQ(tableDesc.Constants, 5u);
  // The high word 0xFFFE marks a vertex shader, and the low word holds major version 1 and minor
  // version 1.
  EXPECT_EQ(tableDesc.Version, 0xFFFE0101u);
  // A column-major float4x3 takes one register for each of its three columns, a row-major float4x4
  // one for each of its four rows.
  struct Expect {
    const char* name;
    D3DXPARAMETER_CLASS cls;
    UINT registers;
  } expected[] = {{"complete", D3DXPC_MATRIX_COLUMNS, 4}, {"world", D3DXPC_MATRIX_ROWS, 4}, {"bones", D3DXPC_MATRIX_COLUMNS, 3},
                  {"tint", D3DXPC_VECTOR, 1}, {"scale", D3DXPC_SCALAR, 1}};
  UINT next = 0;
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    D3DXCONSTANT_DESC desc{};
    // On entry count is the number of descriptions that desc can hold, and on return the number
    // found, so it is set again for each call.
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(e.name, &desc, &count), D3D_OK);
    EXPECT_EQ(desc.Class, e.cls);
    EXPECT_EQ(desc.RegisterCount, e.registers);
    EXPECT_EQ(desc.RegisterIndex, next);  // packed in declaration order
    next += e.registers;
  }

  // Each element encodes its position as 10 * row + column, so 21 is row 2, column 1, and a
  // transposed upload is easy to spot.
  D3DXMATRIX m;
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(10 * r + c);
  }
  ASSERT_EQ(table->SetMatrix(device_, "complete", &m), D3D_OK);
  ASSERT_EQ(table->SetMatrix(device_, "world", &m), D3D_OK);
  ASSERT_EQ(table->SetMatrix(device_, "bones", &m), D3D_OK);
  // column_major: register i holds column i; row_major: row i.
  EXPECT_EQ(Register(1), (Vec4{1, 11, 21, 31}));
  // world starts at c4, so this is its row 2, stored as it stands.
  EXPECT_EQ(Register(4 + 2), (Vec4{20, 21, 22, 23}));
  // bones starts at c8, so this is column 2 of the matrix, with one value from each of the four
  // rows.
  EXPECT_EQ(Register(8 + 2), (Vec4{2, 12, 22, 32}));
  // c11 belongs to tint. Writing a fourth column for bones would put {3, 13, 23, 33} there. The
  // zeros also show that compiling alone does not load the default values.
  EXPECT_EQ(Register(11), (Vec4{}));  // bones has three registers only

  const D3DXVECTOR4 v{9, 8, 7, 6};
  EXPECT_EQ(table->SetVector(device_, "tint", &v), D3D_OK);
  EXPECT_EQ(Register(11), (Vec4{9, 8, 7, 6}));
  // SetDefaults replaces the value just set on tint with the initializer from the source, and
  // loads scale for the first time.
  EXPECT_EQ(table->SetDefaults(device_), D3D_OK);
  EXPECT_EQ(Register(11), (Vec4{0.5f, 0.25f, 1, 2}));
  EXPECT_EQ(Register(12)[0], 3.0f);
  // The matrices have no initial value: SetDefaults leaves them.
  EXPECT_EQ(Register(1), (Vec4{1, 11, 21, 31}));

  // A name the shader does not declare fails and writes nothing.
  const Vec4 before = Register(0);
  EXPECT_EQ(table->SetVector(device_, "eye", &v), D3DERR_INVALIDCALL);
  EXPECT_EQ(table->SetMatrix(device_, "view", &m), D3DERR_INVALIDCALL);
  EXPECT_EQ(Register(0), before);
  EXPECT_EQ(table->GetConstantByName(nullptr, "eye"), nullptr);
  // A D3DXHANDLE is a const char pointer, and the handle this table returns reads as the name of
  // the constant.
  EXPECT_STREQ(table->GetConstantByName(nullptr, "tint"), "tint");

  // The code runs with the layout the table wrote: mul(p, complete) is p times M.
  std::vector<float> constants(96 * 4);
  // Takes all 96 registers from the device, so the run below uses the matrices and defaults that
  // the table wrote, not values prepared by the test.
  device_->GetVertexShaderConstantF(0, constants.data(), 96);
  // The buffer size is in bytes and each token has four. The program is decoded from these tokens,
  // so what runs is the code a D3DX caller receives.
  std::vector<std::uint32_t> tokens(code->GetBufferSize() / 4);
  std::memcpy(tokens.data(), code->GetBufferPointer(), tokens.size() * 4);
  const auto decoded = sm1::Decode(tokens);
  ASSERT_TRUE(decoded.shader) << decoded.error;
  auto program = sm1::VertexProgram::Create(*decoded.shader, nullptr);
  ASSERT_TRUE(program);
  const Vec4 p = {1, 2, -1, 0.5f};
  const Vec4 got = RunPosition(*program, p, {}, constants);
  for (unsigned c = 0; c < 4; ++c) {
    // pm is component c of the row vector p times m. For c = 0 it is 0 + 20 - 20 + 15 = 15, and
    // the expected result is 15 + 15 * 0.5 * 3 + 15 = 52.5.
    float pm = 0;
    for (unsigned r = 0; r < 4; ++r) pm += p[r] * m.m[r][c];
    const float tint[4] = {0.5f, 0.25f, 1, 2};
    // The first three columns of bones equal those of m, so they give the same products; the
    // shader supplies 0 for w.
    const float bones = c < 3 ? pm : 0.0f;
    EXPECT_NEAR(got[c], pm + pm * tint[c] * 3 + bones, 1e-3f) << c;
  }

  // The table read back from the code is the same.
  LPD3DXCONSTANTTABLE again = nullptr;
  // The second table is built from the token stream alone, which shows that the constant table
  // travels inside the compiled code.
  ASSERT_EQ(D3DXGetShaderConstantTable(static_cast<const DWORD*>(code->GetBufferPointer()), &again), D3D_OK);
  D3DXCONSTANT_DESC desc{};
  UINT count = 1;
  ASSERT_EQ(again->GetConstantDesc("world", &desc, &count), D3D_OK);
  EXPECT_EQ(desc.RegisterIndex, 4u);
  again->Release();
  table->Release();
  code->Release();
}

TEST_F(ConstantTableTest, RowMajorFlagAndPragma) {
  const char source[] = "#pragma pack_matrix(row_major)\nfloat4x4 m;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, m); }\n";
  LPD3DXBUFFER code = nullptr;
  LPD3DXCONSTANTTABLE table = nullptr;
  ASSERT_EQ(D3DXCompileShader(source, sizeof source - 1, nullptr, nullptr, "main", "vs_1_1", 0, &code, nullptr, &table), D3D_OK);
  D3DXCONSTANT_DESC desc{};
  UINT count = 1;
  table->GetConstantDesc("m", &desc, &count);
  EXPECT_EQ(desc.Class, D3DXPC_MATRIX_ROWS);
  table->Release();
  code->Release();
  const char plain[] = "float4x4 m;\nfloat4 main(float4 p : POSITION) : POSITION { return mul(p, m); }\n";
  ASSERT_EQ(D3DXCompileShader(plain, sizeof plain - 1, nullptr, nullptr, "main", "vs_1_1", D3DXSHADER_PACKMATRIX_ROWMAJOR,
                              &code, nullptr, &table), D3D_OK);
  table->GetConstantDesc("m", &desc, &count);
  EXPECT_EQ(desc.Class, D3DXPC_MATRIX_ROWS);
  table->Release();
  code->Release();
}

// Checks that both the compile and the assemble entry points put the path into the error buffer
// when the file can't be opened.
TEST(D3dxShaderFiles, MissingFilesAreNamedInTheError) {
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  LPD3DXCONSTANTTABLE table = nullptr;
  EXPECT_TRUE(FAILED(D3DXCompileShaderFromFileA("no/such/shader.txt", nullptr, nullptr, "main", "vs_1_1", 0, &code,
                                                &errors, &table)));
  ASSERT_NE(errors, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("no/such/shader.txt"), std::string::npos);
  // The failed call must leave both results null, since the test releases only the error buffer.
  EXPECT_EQ(code, nullptr);
  EXPECT_EQ(table, nullptr);
  errors->Release();
  // Clearing the pointer makes sure the next null check sees the result of the second call and not
  // the released buffer.
  errors = nullptr;
  EXPECT_TRUE(FAILED(D3DXAssembleShaderFromFileA("no/such/pixel.txt", nullptr, nullptr, 0, &code, &errors)));
  ASSERT_NE(errors, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("no/such/pixel.txt"), std::string::npos);
  errors->Release();
}

// ---- diagnostics ----

TEST(HlslCompiler, ReportsErrorsWithPositions) {
  // Repeats a statement to exceed the instruction limit: 70 copies at two slots each give the 140
  // slots named in the expected message.
  auto many = [](const char* statement, int times) {
    std::string body;
    for (int i = 0; i < times; ++i) body += statement;
    return body;
  };
  std::string temps = "float4 main(float4 p : POSITION) : POSITION {\n";
  for (int i = 0; i < 14; ++i) temps += "  float4 t" + std::to_string(i) + " = p * " + std::to_string(i + 2) + ".5;\n";
  temps += "  return t0";
  for (int i = 1; i < 14; ++i) temps += " + t" + std::to_string(i);
  temps += ";\n}\n";
  struct Case {
    std::string source;
    // Comparing prefixes lets a message carry further detail after the expected text.
    std::vector<std::string> expected;  // "line:column: text" prefixes
  } cases[] = {
      {"float4 main(float4 p : POSITION) : POSITION {\n  return p +;\n}\n", {"2:13: syntax error: expected an expression, found ';'"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  float4 a = p\n  return a;\n}\nfloat3 f( { }\n",
       {"3:3: syntax error: expected ';', found 'return'", "5:11: syntax error: expected a type"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  return p * undefinedThing;\n}\n", {"2:14: undeclared identifier 'undefinedThing'"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  float3x3 m = p;\n  return p;\n}\n",
       {"2:16: cannot convert from 'float4' to 'float3x3'"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  float4 a = p.xq;\n  return a;\n}\n", {"2:15: invalid swizzle 'xq'"}},
      {"float4 main(float4 p) : POSITION {\n  return p;\n}\n", {"1:20: an input of the entry function has no semantic"}},
      {"float4 main(float4 p : POSITION) : COLOR0 {\n  return p;\n}\n", {"1:8: the entry function does not write a POSITION output"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  return atan2(p, p);\n}\n", {"2:10: intrinsic 'atan2' is not supported for vs_1_1"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  for (int i = 0; i < p.x; i++) p += 1;\n  return p;\n}\n",
       {"2:21: the loop condition does not have a constant value"}},
      {"float4 k;\nfloat4 main(float4 p : POSITION) : POSITION {\n  k = p;\n  return p;\n}\n", {"3:3: cannot assign to uniform 'k'"}},
      {"float f(float a) { return a; }\nfloat4 main(float4 p : POSITION) : POSITION {\n  return f(p.x, 2);\n}\n",
       {"3:10: no overload of 'f' takes 2 arguments"}},
      {"float4 big[100];\nfloat4 main(float4 p : POSITION) : POSITION {\n  return big[p.x];\n}\n",
       {"2:8: the shader needs 100 constant registers; vs_1_1 has 96"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n" + many("  p = p * p.yzwx + p.zwxy;\n", 70) + "  return p;\n}\n",
       {"1:8: the shader needs 140 instruction slots; vs_1_1 allows 128"}},
      {temps, {"14:18: the shader needs more than the 12 temporary registers (r0-r11) of vs_1_1"}},
      {"float4 vsmain(float4 p : POSITION) : POSITION { return p; }\n", {"1:1: entry point 'main' not found"}},
      {"#include \"x.h\"\nfloat4 main(float4 p : POSITION) : POSITION { return p; }\n", {"1:1: preprocessor directive '#include' is not supported"}},
      {"float4 main(float4 p : POSITION) : POSITION {\n  if (p.x > 0) return p;\n  return -p;\n}\n",
       {"2:16: 'return' inside an 'if' on a run-time condition is not supported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const CompileResult r = Compile(c.source, {});
    EXPECT_FALSE(r.shader);
    std::vector<std::string> got;
    for (const auto& d : r.diagnostics) got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ": " + d.message);
    // The counts must agree before the loop, both to catch extra errors and to keep the index
    // within c.expected.
    ASSERT_EQ(got.size(), c.expected.size()) << sm1::FormatDiagnostics("t.fx", r.diagnostics);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].substr(0, c.expected[i].size()), c.expected[i]);
  }
}

TEST(HlslCompiler, ErrorTextNamesTheFile) {
  const char source[] = "float4 main(float4 p : POSITION) : POSITION {\n  return q;\n}\n";
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  EXPECT_TRUE(FAILED(D3DXCompileShader(source, sizeof source - 1, nullptr, nullptr, "main", "vs_1_1", 0, &code, &errors, nullptr)));
  ASSERT_NE(errors, nullptr);
  EXPECT_STREQ(static_cast<const char*>(errors->GetBufferPointer()), "memory(2,10): error: undeclared identifier 'q'\n");
  errors->Release();
}

}  // namespace
}  // namespace d3dx9::hlsl
