// The compiler's golden corpus: every NAME.hlsl in platform/d3dx9/testdata compiles through
// D3DXCompileShader to the tokens, disassembly and constant table recorded in NAME.expected,
// or, when it does not compile, to the diagnostics recorded there (file, line, column,
// message). A source may start with a line "// compile: entry=NAME row-major" to change the
// entry point or the matrix packing.
//
// QUIL_UPDATE_GOLDEN=1 re-makes the .expected files (QUIL_SOURCE_DIR names the source tree).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "d3d9_test_support.h"
#include "d3dx9.h"
#include "d3dx9_shader_ctab.h"
#include "golden_files.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"

namespace d3dx9::hlsl {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() { return base::SourceTreePath("platform/d3dx9/testdata"); }

std::vector<std::string> CorpusNames() {
  std::vector<std::string> names;
  for (const fs::path& path : base::FilesWithExtension(CorpusDir(), ".hlsl")) {
    names.push_back(path.stem().string());
  }
  return names;
}

// Options from a first line "// compile: entry=NAME row-major".
CompileOptions OptionsOf(const std::string& source) {
  CompileOptions options;
  const std::string prefix = "// compile:";
  if (source.compare(0, prefix.size(), prefix) != 0) return options;
  std::istringstream words(source.substr(prefix.size(), source.find('\n') - prefix.size()));
  std::string word;
  while (words >> word) {
    if (word.rfind("entry=", 0) == 0) options.entry = word.substr(6);
    if (word == "row-major") options.rowMajorDefault = true;
  }
  return options;
}

std::string FormatConstants(const std::vector<ConstantInfo>& constants) {
  static const char* kClasses[] = {"scalar", "vector", "matrix_rows", "matrix_columns"};
  static const char* kTypes[] = {"void", "bool", "int", "float"};
  std::string text;
  char line[160];
  for (const ConstantInfo& c : constants) {
    std::snprintf(line, sizeof line, "%s c%u, %u register%s, %s %s %ux%u", c.name.c_str(), c.registerIndex, c.registerCount,
                  c.registerCount == 1 ? "" : "s", c.parameterClass < 4 ? kClasses[c.parameterClass] : "?",
                  c.parameterType < 4 ? kTypes[c.parameterType] : "?", c.rows, c.columns);
    text += line;
    if (c.elements > 1) text += " [" + std::to_string(c.elements) + "]";
    if (!c.defaults.empty()) {
      text += " default";
      for (float v : c.defaults) {
        std::snprintf(line, sizeof line, " %.9g", static_cast<double>(v));
        text += line;
      }
    }
    text += "\n";
  }
  return text;
}

// What the corpus records for one source.
std::string Describe(const std::string& name, const std::string& source) {
  const CompileOptions options = OptionsOf(source);
  const CompileResult result = Compile(source, options);
  if (!result.shader) {
    EXPECT_FALSE(result.diagnostics.empty()) << "no shader and no diagnostics";
    return "// diagnostics\n" + sm1::FormatDiagnostics(name + ".hlsl", result.diagnostics);
  }
  LPD3DXBUFFER code = nullptr;
  LPD3DXBUFFER errors = nullptr;
  const HRESULT hr = D3DXCompileShader(source.data(), static_cast<UINT>(source.size()), nullptr, nullptr,
                                       options.entry.c_str(), "vs_1_1",
                                       options.rowMajorDefault ? D3DXSHADER_PACKMATRIX_ROWMAJOR : 0, &code, &errors, nullptr);
  if (errors != nullptr) errors->Release();
  if (hr != D3D_OK || code == nullptr) {
    ADD_FAILURE() << "D3DXCompileShader failed where the compiler succeeded";
    return {};
  }
  const auto* words = static_cast<const std::uint32_t*>(code->GetBufferPointer());
  const std::vector<std::uint32_t> tokens(words, words + code->GetBufferSize() / 4);
  code->Release();

  std::string text = "// disassembly\n";
  const sm1::DecodeResult decoded = sm1::Decode(tokens);
  if (!decoded.shader) {
    ADD_FAILURE() << "compiled tokens do not decode: " << decoded.error;
    return {};
  }
  text += sm1::Disassemble(*decoded.shader);
  text += "// constants\n";
  std::string error;
  const auto table = FindConstantTable(tokens.data(), tokens.size(), &error);
  EXPECT_TRUE(table) << error;
  if (table) text += FormatConstants(table->constants);
  text += "// tokens\n";
  char word[16];
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::snprintf(word, sizeof word, "%08x", tokens[i]);
    text += word;
    text += (i % 8 == 7 || i + 1 == tokens.size()) ? "\n" : " ";
  }
  return text;
}

// One test walks the whole directory, so a new source needs no new registration.
TEST(HlslGolden, EverySourceMatchesItsExpectedFile) {
  const std::vector<std::string> names = CorpusNames();
  ASSERT_FALSE(names.empty()) << "no sources in " << CorpusDir();
  const bool update = base::GoldenUpdateRequested();
  for (const std::string& name : names) {
    SCOPED_TRACE(name + ".hlsl");
    const fs::path expectedPath = CorpusDir() / (name + ".expected");
    const std::string actual = Describe(name, base::ReadWholeFile(CorpusDir() / (name + ".hlsl")));
    if (update) {
      base::WriteWholeFile(expectedPath, actual);
      continue;
    }
    ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath << " is missing; run with QUIL_UPDATE_GOLDEN=1 to make it";
    EXPECT_EQ(base::ReadWholeFile(expectedPath), actual);
  }
}

}  // namespace
}  // namespace d3dx9::hlsl
