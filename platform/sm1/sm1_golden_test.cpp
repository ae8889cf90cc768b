// The golden corpus of the assembler and disassembler: every NAME.asm in platform/sm1/testdata
// (found through QUIL_SOURCE_DIR) is assembled, and what comes out is compared with the files
// beside it:
//   NAME.tokens  the token stream in hex, the version token, then one instruction a line, then
//                the end token (when the source assembles);
//   NAME.disasm  the disassembly of those tokens (when the source assembles);
//   NAME.diag    the diagnostics, "NAME.asm(line,column): error: message" (when it does not).
// A source that assembles must also round-trip: its disassembly assembles to the same tokens.
// QUIL_UPDATE_GOLDEN=1 rewrites the expected files from what the assembler does now (read the
// differences before committing them).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "golden_files.h"
#include "sm1_text.h"

namespace sm1 {
namespace {

namespace fs = std::filesystem;

fs::path TestdataDir() { return base::SourceTreePath("platform/sm1/testdata"); }

std::string Hex(std::uint32_t word) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", word);
  return text;
}

// The tokens of a shader one instruction a line: each instruction is encoded alone, so the
// lines split where the instructions do.
std::string TokenLines(const Shader& shader) {
  std::string out = Hex(shader.version.Token()) + "\n";
  for (const Instruction& in : shader.instructions) {
    Shader one;
    one.version = shader.version;
    one.comments = shader.comments;
    one.instructions.push_back(in);
    const std::vector<std::uint32_t> words = Encode(one);
    for (std::size_t i = 1; i + 1 < words.size(); ++i) {
      out += (i == 1 ? "" : " ") + Hex(words[i]);
    }
    out += "\n";
  }
  return out + Hex(0x0000FFFFu) + "\n";
}

// What the assembler makes of one source: extension -> expected text.
std::map<std::string, std::string> Outputs(const std::string& fileName, const std::string& source) {
  std::map<std::string, std::string> out;
  const AssembleResult result = Assemble(source);
  if (!result.shader) {
    out[".diag"] = FormatDiagnostics(fileName, result.diagnostics);
    return out;
  }
  out[".tokens"] = TokenLines(*result.shader);
  const std::vector<std::uint32_t> tokens = Encode(*result.shader);
  const DecodeResult decoded = Decode(tokens);
  out[".disasm"] = decoded.shader ? Disassemble(*decoded.shader) : "decode failed: " + decoded.error + "\n";
  return out;
}

TEST(Sm1Golden, Corpus) {
  const fs::path dir = TestdataDir();
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing (set QUIL_SOURCE_DIR)";
  const std::vector<fs::path> sources = base::FilesWithExtension(dir, ".asm");
  ASSERT_FALSE(sources.empty());
  const bool update = base::GoldenUpdateRequested();
  for (const fs::path& path : sources) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    const std::string source = base::ReadWholeFile(path);
    const std::map<std::string, std::string> actual = Outputs(name, source);
    for (const char* extension : {".tokens", ".disasm", ".diag"}) {
      fs::path expectedPath = path;
      expectedPath.replace_extension(extension);
      const auto produced = actual.find(extension);
      if (update) {
        if (produced != actual.end()) {
          base::WriteWholeFile(expectedPath, produced->second);
        } else {
          fs::remove(expectedPath);
        }
        continue;
      }
      if (produced == actual.end()) {
        EXPECT_FALSE(fs::exists(expectedPath)) << expectedPath.filename() << " is expected, but the assembler "
                                               << (actual.count(".diag") != 0 ? "failed:\n" + actual.at(".diag")
                                                                              : std::string("succeeded"));
        continue;
      }
      ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath.filename() << " is missing; the assembler gives:\n"
                                            << produced->second;
      EXPECT_EQ(base::ReadWholeFile(expectedPath), produced->second) << "in " << expectedPath.filename();
    }
    if (actual.count(".disasm") != 0) {
      const AssembleResult again = Assemble(actual.at(".disasm"));
      ASSERT_TRUE(again.shader) << FormatDiagnostics(name + " (disassembly)", again.diagnostics);
      EXPECT_EQ(Encode(*again.shader), Encode(*Assemble(source).shader)) << "the disassembly does not round-trip";
    }
  }
}

// The corpus must name every instruction of the table at least once among the sources that
// assemble, so that each row's encoding and spelling are pinned down.
TEST(Sm1Golden, CorpusCoversEveryInstruction) {
  const fs::path dir = TestdataDir();
  ASSERT_TRUE(fs::is_directory(dir)) << dir << " is missing (set QUIL_SOURCE_DIR)";
  std::map<std::string, bool> seen;
  for (const OpcodeInfo& info : OpcodeTable()) seen[info.name] = false;
  for (const fs::path& path : base::FilesWithExtension(dir, ".asm")) {
    const AssembleResult result = Assemble(base::ReadWholeFile(path));
    if (!result.shader) continue;
    for (const Instruction& in : result.shader->instructions) {
      if (const OpcodeInfo* info = FindOpcode(in.opcode, result.shader->version)) seen[info->name] = true;
    }
  }
  for (const auto& [name, found] : seen) {
    EXPECT_TRUE(found) << name << " appears in no source of the corpus that assembles";
  }
}

}  // namespace
}  // namespace sm1
