// Vertex and pixel shader objects: what they set on the device, and failed builds.
#include <gtest/gtest.h>

#include <fstream>

#include "gfx_test_support.h"
#include "shader_program.h"

namespace {

// The colour depends on world, eye and tint and the position on complete. The compiler drops
// unused constants from the table, and RegisterOf could not find them then. Only tint has an
// initial value, which makes it the one that shows whether defaults are restored.
constexpr const char* kVertexSource = R"(
float4x4 world;
float4x4 complete;
float4 eye;
float4 tint = {0.25, 0.5, 0.75, 1.0};
struct Output { float4 position : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
Output main(float3 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  Output o;
  o.position = mul(float4(position, 1), complete);
  float3 w = mul(float4(position, 1), world).xyz;
  o.color = tint * saturate(dot(normal, normalize(eye.xyz - w)));
  o.uv = uv;
  return o;
}
)";

class ShaderProgramTest : public gfx::testing::DeviceTest {
 protected:
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before a shader reads the file.
  std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // The first register of a constant of the shader, by its name.
  static UINT RegisterOf(const gfx::VertexShader& shader, const char* name) {
    // The compiler picks the registers, so tests look them up by name instead of fixing numbers.
    D3DXHANDLE handle = shader.constantTable->GetConstantByName(nullptr, name);
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    shader.constantTable->GetConstantDesc(handle, &desc, &count);
    return desc.RegisterIndex;
  }
  // Reads four registers, enough for a matrix. For a single vector such as tint or eye, only the
  // first four values belong to it.
  static std::array<float, 16> Registers(UINT first) {
    std::array<float, 16> values{};
    shell::device->GetVertexShaderConstantF(first, values.data(), 4);
    return values;
  }
};

TEST_F(ShaderProgramTest, ApplySetsMatricesDefaultsShaderAndDeclaration) {
  const std::string path = WriteText("shader.txt", kVertexSource);
  // Projection and view get null names because the source declares no such constants; both still
  // reach the shader through complete.
  gfx::VertexShader shader(path.c_str(), "main", nullptr, nullptr, "world", "complete");
  ASSERT_NE(shader.shader, nullptr);
  ASSERT_TRUE(win32::ShownMessages().empty());
  // View: a translation; projection: a scale; world: identity.
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 1.0f, 2.0f, 3.0f);
  D3DXMATRIX projection;
  D3DXMatrixIdentity(&projection);
  projection._11 = 2.0f;
  shell::device->SetTransform(D3DTS_VIEW, &view);
  shell::device->SetTransform(D3DTS_PROJECTION, &projection);
  // View x projection has the last row (1 x 2, 2, 3, 1). With one column per register, these land
  // in the fourth slot of each register, so 2, 2 and 3 appear at indices 3, 7 and 11.
  shader.Apply();
  // column_major: register i holds column i of view x projection.
  const std::array<float, 16> complete = Registers(RegisterOf(shader, "complete"));
  EXPECT_EQ(complete[0], 2.0f);   // column 0: (_11, _21, _31, _41) = (2, 0, 0, 2)
  EXPECT_EQ(complete[3], 2.0f);
  EXPECT_EQ(complete[7], 2.0f);   // column 1's _41 element: 2
  EXPECT_EQ(complete[11], 3.0f);  // column 2's _41 element: 3
  // The test never writes tint, so 0.5 can only come from the defaults that Apply loads.
  const std::array<float, 16> tint = Registers(RegisterOf(shader, "tint"));
  EXPECT_EQ(tint[1], 0.5f);  // the initial value restored
  IDirect3DVertexShader9* current = nullptr;
  shell::device->GetVertexShader(&current);
  EXPECT_EQ(current, shader.shader);
  // GetVertexShader adds a reference for the caller, which has to be given back.
  current->Release();

  // Comes after Apply, the order that also works for constants with initial values.
  shader.SetVector("eye", D3DXVECTOR3(1.0f, 2.0f, 3.0f));
  const std::array<float, 16> eye = Registers(RegisterOf(shader, "eye"));
  EXPECT_EQ(eye[0], 1.0f);
  EXPECT_EQ(eye[2], 3.0f);
  EXPECT_EQ(eye[3], 0.0f);  // w is 0
  shader.SetVector("no_such_name", D3DXVECTOR3(9.0f, 9.0f, 9.0f));  // ignored
}

TEST_F(ShaderProgramTest, SetMatricesWithNoNamesReadsTheTransformsAndSetsNothing) {
  const std::string path = WriteText("shader.txt", kVertexSource);
  gfx::VertexShader shader(path.c_str(), "main", nullptr, nullptr, "world", "complete");
  StartTrace();
  shader.SetMatrices(nullptr, nullptr, nullptr, nullptr);
  const std::vector<std::string> trace = StopTrace();
  // The whole trace is compared, so a constant written despite the null names would add an entry
  // and fail the test. The order matters too: projection, view, world.
  const std::vector<std::string> expected = {"GetTransform D3DTS_PROJECTION", "GetTransform D3DTS_VIEW",
                                             "GetTransform D3DTS_WORLD"};
  EXPECT_EQ(trace, expected);
}

TEST_F(ShaderProgramTest, PixelShaderUploadsEightConstantsOfOne) {
  const std::string path = WriteText("pixel.txt", "ps.1.1\ntex t0\nmul r0, t0, c0\n");
  // The constructor only assembles and creates the shader; the constants reach the device in
  // Apply, which is why the trace starts after this line.
  gfx::PixelShader shader(path.c_str());
  ASSERT_NE(shader.shader, nullptr);
  StartTrace();
  shader.Apply();
  const std::vector<std::string> trace = StopTrace();
  ASSERT_EQ(trace.size(), 2u);
  // Compares the start register, the count of 8 and the first two registers; the text after them
  // is left open. The constants come before the shader in the trace, matching the order in Apply.
  EXPECT_EQ(trace[0].rfind("SetPixelShaderConstantF 0 8 (1 1 1 1) (1 1 1 1)", 0), 0u);
  EXPECT_EQ(trace[1].rfind("SetPixelShader ps#", 0), 0u);
}

TEST_F(ShaderProgramTest, FailedBuildsShowTheirErrorsAndDrawFixedFunction) {
  // The source is well formed apart from one unknown identifier, so the compiler's error has to
  // name it, and the test can tell that text from the fallback line.
  const std::string bad = WriteText("bad.txt", "float4 main(float3 p : POSITION) : POSITION { return undeclared; }\n");
  gfx::VertexShader vertex(bad.c_str(), "main", nullptr, nullptr, "world", "complete");
  EXPECT_EQ(vertex.shader, nullptr);
  ASSERT_EQ(win32::ShownMessages().size(), 1u);
  EXPECT_EQ(win32::ShownMessages()[0].caption, "Quil VertexShader class");
  EXPECT_NE(win32::ShownMessages()[0].text.find("undeclared"), std::string::npos);
  vertex.Apply();  // no shader: the fixed-function pipeline stays in force
  // Starts as a non-null dummy, so the null below proves that the device wrote it. The dummy is
  // never dereferenced.
  IDirect3DVertexShader9* current = reinterpret_cast<IDirect3DVertexShader9*>(1);
  shell::device->GetVertexShader(&current);
  EXPECT_EQ(current, nullptr);

  const std::string badPixel = WriteText("badpixel.txt", "ps.1.1\nfrobnicate r0, t0\n");
  gfx::PixelShader pixel(badPixel.c_str());
  EXPECT_EQ(pixel.shader, nullptr);
  // Messages pile up over the test: the vertex shader's is 0, the pixel shader's is 1 and the
  // missing file's will be 2.
  ASSERT_EQ(win32::ShownMessages().size(), 2u);
  EXPECT_EQ(win32::ShownMessages()[1].caption, "BAH!");

  // A path that was never written. The message has to name the file, whether the text comes from
  // the compiler or from the fallback in ErrorText.
  const std::string missing = (folder_ / "missing_vsh.txt").string();
  gfx::VertexShader absent(missing.c_str(), "main", nullptr, nullptr, "world", "complete");
  ASSERT_EQ(win32::ShownMessages().size(), 3u);
  EXPECT_NE(win32::ShownMessages()[2].text.find("missing_vsh.txt"), std::string::npos);
}

}  // namespace
