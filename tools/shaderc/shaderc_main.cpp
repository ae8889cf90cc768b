// quil-shaderc: compiles HLSL (vs_1_1), assembles and disassembles shader model 1 code,
// prints constant tables and runs a vertex shader on the CPU for given inputs.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <optional>
#include <string>
#include <vector>

#include "d3dx9_shader_ctab.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

namespace {

using namespace d3dx9;

constexpr const char* kUsage =
    "usage: quil-shaderc COMMAND FILE [options]\n"
    "\n"
    "commands:\n"
    "  compile FILE       compile HLSL for vs_1_1; print the disassembly and the constant table\n"
    "  assemble FILE      assemble vs.1.1 / ps.1.x text; print the disassembly\n"
    "  disassemble FILE   disassemble a binary token file (little-endian 32-bit tokens)\n"
    "  constants FILE     print the constant table of an HLSL file or of a token file\n"
    "  run FILE           compile (HLSL) or assemble (vs.1.1) a vertex shader and run it on the CPU\n"
    "\n"
    "options:\n"
    "  --entry NAME       entry function (default main)\n"
    "  --row-major        matrices without row_major/column_major pack by rows\n"
    "  --tokens           also print the tokens in hexadecimal\n"
    "  -o OUT             write the tokens to OUT (compile, assemble)\n"
    "  --input vN=x,y,z,w      run: input register vN (missing components read 0, 0, 0, 1)\n"
    "  --const cN=x,y,z,w,...  run: constant registers from cN on, 4 floats each\n"
    "  --set NAME=x,y,...      run: a constant by name, its floats in declared order (rows)\n"
    "  --help             this text\n"
    "\n"
    "Exit status: 0 on success, 1 when the shader has errors, 2 for bad usage or files.\n";

// The command line as typed. inputs, constants and sets keep their raw text in the order given and
// are parsed only by Run, so the other commands don't check them.
struct Options {
  std::string command;
  std::string file;
  std::string entry = "main";
  std::string output;
  bool rowMajor = false;
  bool tokens = false;
  std::vector<std::string> inputs;
  std::vector<std::string> constants;
  std::vector<std::string> sets;
};

// Appends to text without clearing it. Binary mode matters because token files come through here
// as well as source text, and their bytes must arrive unchanged. False means the file could not be
// opened.
bool ReadText(const std::string& path, std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[8192];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  std::fclose(f);
  return true;
}

// Writes the tokens in the host's byte order. fclose is called first in the return expression, so
// the file is closed even after a short write, and its result counts because buffered data may
// only fail to reach the disk at that point.
bool WriteTokens(const std::string& path, const std::vector<std::uint32_t>& tokens) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(tokens.data(), 4, tokens.size(), f) == tokens.size();
  return std::fclose(f) == 0 && ok;
}

// Splits at commas and converts each part. A bad part clears ok but still adds a value, so the
// caller must look at ok before using the result.
std::vector<float> ParseFloats(const std::string& text, bool& ok) {
  std::vector<float> values;
  std::size_t pos = 0;
  ok = true;
  // The <= lets a trailing comma yield one last empty part, so "1,2," is refused; empty text is
  // likewise one empty part and fails.
  while (pos <= text.size()) {
    const std::size_t comma = text.find(',', pos);
    const std::string part = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    char* end = nullptr;
    const float v = std::strtof(part.c_str(), &end);
    if (part.empty() || end == part.c_str() || *end != '\0') ok = false;
    values.push_back(v);
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return values;
}

// Decides between assembly and HLSL by the first three characters after blanks and comments
// introduced by ; or //. The match is case-sensitive, and text with nothing but blanks and
// comments counts as HLSL.
bool LooksLikeAssembly(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ';' || (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else {
      // Near the end of the text substr returns fewer than three characters, which then match none
      // of the prefixes.
      const std::string head = text.substr(i, 3);
      return head == "vs." || head == "ps." || head == "vs_" || head == "ps_";
    }
  }
  return false;
}

// Each line starts with // so that the listing can follow a disassembly as comments.
void PrintConstants(const std::vector<ConstantInfo>& constants) {
  // Indexed by parameterClass, so the order is fixed; Run relies on 3 being matrix_columns.
  static const char* kClasses[] = {"scalar", "vector", "matrix_rows", "matrix_columns"};
  std::printf("// constants: %zu\n", constants.size());
  for (const ConstantInfo& c : constants) {
    // A single register prints a blank where the plural s would go, which keeps the columns after
    // it aligned.
    std::printf("//   %-16s c%-3u %u register%s  %s %ux%u", c.name.c_str(), c.registerIndex, c.registerCount,
                c.registerCount == 1 ? " " : "s", c.parameterClass < 4 ? kClasses[c.parameterClass] : "?", c.rows, c.columns);
    if (c.elements > 1) std::printf(" [%u]", c.elements);
    if (!c.defaults.empty()) {
      std::printf("  default");
      for (float v : c.defaults) std::printf(" %g", static_cast<double>(v));
    }
    std::printf("\n");
  }
}

// A shader ready to print, run or encode. constants stays empty for assembled text, so --set finds
// no names there.
struct Program {
  sm1::Shader shader;
  std::vector<ConstantInfo> constants;
};

// The text, not the command, picks the assembler or the HLSL compiler, so "run" takes either. On
// errors the diagnostics go to stderr and the result is empty, leaving the caller only the exit
// status to return.
std::optional<Program> Build(const Options& o, const std::string& text) {
  Program p;
  if (LooksLikeAssembly(text)) {
    const sm1::AssembleResult r = sm1::Assemble(text);
    if (!r.shader) {
      std::fputs(sm1::FormatDiagnostics(o.file, r.diagnostics).c_str(), stderr);
      return std::nullopt;
    }
    p.shader = *r.shader;
    return p;
  }
  hlsl::CompileOptions options;
  options.entry = o.entry;
  options.rowMajorDefault = o.rowMajor;
  const hlsl::CompileResult r = hlsl::Compile(text, options);
  if (!r.shader) {
    std::fputs(sm1::FormatDiagnostics(o.file, r.diagnostics).c_str(), stderr);
    return std::nullopt;
  }
  p.shader = *r.shader;
  p.constants = ConstantsOfUniforms(r.constants);
  return p;
}

void PrintTokens(const std::vector<std::uint32_t>& tokens) {
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Eight tokens to a line: token 0 opens with "// ", token 8 with a line break and "// ", the
    // others with a space.
    std::printf("%s0x%08X", i % 8 == 0 ? (i == 0 ? "// " : "\n// ") : " ", tokens[i]);
  }
  std::printf("\n");
}

// Runs the shader once and prints its inputs and outputs. Constants are laid down in the order
// defaults, --const, --set, each overwriting the one before, so --set wins whatever the order on
// the command line. Returns 1 when the shader can't be run and 2 for a bad argument.
int Run(const Options& o, const Program& p) {
  std::string error;
  const auto program = sm1::VertexProgram::Create(p.shader, &error);
  if (!program) {
    std::fprintf(stderr, "%s: %s\n", o.file.c_str(), error.c_str());
    return 1;
  }
  // The 96 constant registers of vs_1_1, four floats each; register N starts at index N * 4, and
  // whatever is not set reads as 0.
  std::vector<float> constants(96 * 4, 0.0f);
  for (const ConstantInfo& c : p.constants) {
    // Defaults are copied as one run from the constant's first register, so they must already be
    // in register layout.
    if (!c.defaults.empty()) std::copy(c.defaults.begin(), c.defaults.end(), constants.begin() + c.registerIndex * 4);
  }
  for (const std::string& s : o.constants) {
    bool ok = false;
    const std::size_t eq = s.find('=');
    unsigned reg = 0;
    if (eq != std::string::npos && eq > 1 && (s[0] == 'c' || s[0] == 'C')) reg = static_cast<unsigned>(std::atoi(s.substr(1, eq - 1).c_str()));
    const auto values = eq == std::string::npos ? std::vector<float>{} : ParseFloats(s.substr(eq + 1), ok);
    // Without an = sign ParseFloats is not called and ok stays false. The values must end within
    // the register file: c95 starts at 380, so four values just reach 384 and a fifth is refused.
    if (!ok || reg * 4 + values.size() > constants.size()) {
      std::fprintf(stderr, "bad --const '%s' (expected cN=x,y,z,w,...)\n", s.c_str());
      return 2;
    }
    // With fewer than four values the remaining components keep what they had, from a default or
    // an earlier --const.
    std::copy(values.begin(), values.end(), constants.begin() + reg * 4);
  }
  for (const std::string& s : o.sets) {
    bool ok = false;
    const std::size_t eq = s.find('=');
    const std::string name = s.substr(0, eq);
    const auto values = eq == std::string::npos ? std::vector<float>{} : ParseFloats(s.substr(eq + 1), ok);
    const ConstantInfo* found = nullptr;
    for (const ConstantInfo& c : p.constants) {
      if (c.name == name) found = &c;
    }
    // An unknown name is reported ahead of bad numbers when both apply.
    if (!ok || found == nullptr) {
      std::fprintf(stderr, "bad --set '%s': %s\n", s.c_str(), found == nullptr ? "the shader has no such constant" : "expected NAME=x,y,...");
      return 2;
    }
    // Matches the matrix_columns entry of kClasses in PrintConstants.
    const bool columns = found->parameterClass == 3;
    const unsigned perElement = static_cast<unsigned>(found->rows) * found->columns;
    // Spreads values typed row by row over the registers. For a 4x4 matrix at c4, value 6 is row
    // 1, column 2: packed by columns it goes to c6, component 1 (index 25), packed by rows to c5,
    // component 2 (index 22). Surplus values are ignored, and missing ones leave the registers as
    // they were. An empty element size makes the bound 0, so the divisions below never see a zero.
    for (std::size_t k = 0; k < values.size() && k < perElement * found->elements; ++k) {
      const unsigned element = static_cast<unsigned>(k) / perElement;
      const unsigned inner = static_cast<unsigned>(k) % perElement;
      const unsigned r = inner / found->columns;
      const unsigned c = inner % found->columns;
      // registerCount covers the whole array, so 8 registers for 2 elements means the second
      // element starts 4 registers after the first.
      const unsigned regsPerElement = found->registerCount / std::max<unsigned>(found->elements, 1);
      const unsigned reg = found->registerIndex + element * regsPerElement + (columns ? c : r);
      constants[reg * 4 + (columns ? r : c)] = values[k];
    }
  }
  float inputs[16][4] = {};
  // Registers without an --input read (0, 0, 0, 1).
  for (auto& in : inputs) in[3] = 1.0f;
  for (const std::string& s : o.inputs) {
    bool ok = false;
    const std::size_t eq = s.find('=');
    // An impossible register number, so text without a leading v or without a number before the =
    // sign fails the range check below.
    unsigned reg = 99;
    if (eq != std::string::npos && eq > 1 && (s[0] == 'v' || s[0] == 'V')) reg = static_cast<unsigned>(std::atoi(s.substr(1, eq - 1).c_str()));
    const auto values = eq == std::string::npos ? std::vector<float>{} : ParseFloats(s.substr(eq + 1), ok);
    if (!ok || reg >= 16 || values.size() > 4) {
      std::fprintf(stderr, "bad --input '%s' (expected vN=x,y,z,w)\n", s.c_str());
      return 2;
    }
    // Missing components come from the defaults, not from an earlier --input for the same
    // register: "v1=0.5" gives (0.5, 0, 0, 1).
    float v[4] = {0, 0, 0, 1};
    std::copy(values.begin(), values.end(), v);
    std::copy(v, v + 4, inputs[reg]);
  }
  // Not initialised here; the loop below prints only the rows named in the program's output mask.
  float out[sm1::kVertexOutputCount][4];
  program->RunOne(constants, inputs, out);
  // Indexed by output number, so the names must stay in the order of the sm1 output indices, and
  // kVertexOutputCount must not exceed these 13.
  static const char* kNames[] = {"oPos", "oFog", "oPts", "oD0", "oD1", "oT0", "oT1", "oT2", "oT3", "oT4", "oT5", "oT6", "oT7"};
  // Shows the inputs the shader declares with the values it was run with, defaults included, so a
  // forgotten --input is easy to spot.
  for (const sm1::InputDeclaration& d : program->Inputs()) {
    std::printf("v%u (%s%u) = (%g, %g, %g, %g)\n", d.reg, sm1::UsageName(d.usage) ? sm1::UsageName(d.usage) : "?", d.usageIndex,
                static_cast<double>(inputs[d.reg][0]), static_cast<double>(inputs[d.reg][1]),
                static_cast<double>(inputs[d.reg][2]), static_cast<double>(inputs[d.reg][3]));
  }
  for (unsigned k = 0; k < sm1::kVertexOutputCount; ++k) {
    if ((program->OutputMask() & (1u << k)) == 0) continue;
    // Fog and point size are scalars, so only the first component is printed.
    if (k == sm1::kOutFog || k == sm1::kOutPts) {
      std::printf("%s = %g\n", kNames[k], static_cast<double>(out[k][0]));
    } else {
      std::printf("%s = (%g, %g, %g, %g)\n", kNames[k], static_cast<double>(out[k][0]), static_cast<double>(out[k][1]),
                  static_cast<double>(out[k][2]), static_cast<double>(out[k][3]));
    }
  }
  return 0;
}

// A command, a file and options, in any order; options as listed in kUsage. getopt_long runs in
// its in-order mode ("-"), so arguments are judged one by one from the left, as before.
enum OptionId : int { kEntry = 256, kRowMajor, kTokens, kInput, kConst, kSet };

// Reads the arguments, loads the file and carries out the command; the return value is the exit
// status described in kUsage. Token files are dealt with first and return early, and everything
// after that works on text through Build.
int Main(int argc, char** argv) {
  Options o;
  // The long options' own ids start at 256, clear of the characters getopt_long returns, such as
  // 'h' or ':', and of the 1 it returns for an operand.
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},         {"entry", required_argument, nullptr, kEntry},
      {"row-major", no_argument, nullptr, kRowMajor}, {"tokens", no_argument, nullptr, kTokens},
      {"input", required_argument, nullptr, kInput}, {"const", required_argument, nullptr, kConst},
      {"set", required_argument, nullptr, kSet},     {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages below replace getopt's
  optind = 1;
  while (true) {
    // The argument being read, as typed, for messages (errors consume no value after it).
    const std::string typed = optind < argc ? argv[optind] : "";
    // The colon after the dash makes a missing value come back as ':' instead of '?', which lets
    // the two errors have different messages. "o:" takes a value, "h" does not.
    const int c = getopt_long(argc, argv, "-:ho:", kLongOptions, nullptr);
    // Comes at the end of the arguments or after "--"; optind then points at the first operand
    // still unread, which the loop below picks up.
    if (c == -1) break;
    switch (c) {
      case 'h': std::fputs(kUsage, stdout); return 0;
      case kEntry: o.entry = optarg; break;
      case 'o': o.output = optarg; break;
      case kInput: o.inputs.emplace_back(optarg); break;
      case kConst: o.constants.emplace_back(optarg); break;
      case kSet: o.sets.emplace_back(optarg); break;
      case kRowMajor: o.rowMajor = true; break;
      case kTokens: o.tokens = true; break;
      case ':': std::fprintf(stderr, "%s needs a value\n%s", typed.c_str(), kUsage); return 2;
      case '?': std::fprintf(stderr, "unknown option '%s'\n%s", typed.c_str(), kUsage); return 2;
      case 1:  // an operand, in its place among the options
        // getopt_long treats a lone dash as an operand, so without this test it would be taken as
        // the command or the file name.
        if (std::strcmp(optarg, "-") == 0) {
          std::fprintf(stderr, "unknown option '%s'\n%s", optarg, kUsage);
          return 2;
        }
        // The first operand is the command, the second the file, and a third is an error.
        if (o.command.empty()) {
          o.command = optarg;
        } else if (o.file.empty()) {
          o.file = optarg;
        } else {
          std::fprintf(stderr, "unexpected argument '%s'\n%s", optarg, kUsage);
          return 2;
        }
        break;
      default: std::fprintf(stderr, "unknown option '%s'\n%s", typed.c_str(), kUsage); return 2;
    }
  }
  // Operands after "--".
  for (; optind < argc; ++optind) {
    if (o.command.empty()) {
      o.command = argv[optind];
    } else if (o.file.empty()) {
      o.file = argv[optind];
    } else {
      std::fprintf(stderr, "unexpected argument '%s'\n%s", argv[optind], kUsage);
      return 2;
    }
  }
  if (o.command.empty() || o.file.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string text;
  if (!ReadText(o.file, text)) {
    std::fprintf(stderr, "%s: cannot open the file\n", o.file.c_str());
    return 2;
  }
  // disassemble takes its file as tokens without looking. constants accepts both kinds and tells
  // them apart by the fourth byte, the top byte of a little-endian version token: vs_1_1 is
  // 0xFFFE0101, stored as 01 01 FE FF.
  if (o.command == "disassemble" || (o.command == "constants" && text.size() >= 4 && (static_cast<unsigned char>(text[3]) == 0xFF))) {
    // Whole tokens only: the division rounds down, so a 10-byte file gives 2 tokens. The copy uses
    // the host's byte order.
    std::vector<std::uint32_t> tokens(text.size() / 4);
    std::memcpy(tokens.data(), text.data(), tokens.size() * 4);
    const sm1::DecodeResult decoded = sm1::Decode(tokens);
    if (!decoded.shader) {
      std::fprintf(stderr, "%s: %s\n", o.file.c_str(), decoded.error.c_str());
      return 1;
    }
    if (o.command == "disassemble") {
      std::fputs(sm1::Disassemble(*decoded.shader).c_str(), stdout);
    }
    std::string error;
    // A shader need not carry a constant table, so disassemble passes over its absence in silence,
    // while constants prints the reason as a comment. Both still exit with 0.
    const auto table = FindConstantTable(tokens.data(), tokens.size(), &error);
    if (table) PrintConstants(table->constants);
    else if (o.command == "constants") std::printf("// %s\n", error.c_str());
    return 0;
  }
  // Checked after the file is read, so a mistyped command with a file that can't be opened reports
  // the file.
  if (o.command != "compile" && o.command != "assemble" && o.command != "constants" && o.command != "run") {
    std::fprintf(stderr, "unknown command '%s'\n%s", o.command.c_str(), kUsage);
    return 2;
  }
  // Without this test Build would hand the text to the HLSL compiler, and the user would get HLSL
  // errors for an assembly command.
  if (o.command == "assemble" && !LooksLikeAssembly(text)) {
    std::fprintf(stderr, "%s: assembly starts with vs.1.1 or ps.1.x\n", o.file.c_str());
    return 1;
  }
  const auto program = Build(o, text);
  // Build has already printed the diagnostics.
  if (!program) return 1;
  if (o.command == "constants") {
    PrintConstants(program->constants);
    return 0;
  }
  if (o.command == "run") return Run(o, *program);
  std::fputs(sm1::Disassemble(program->shader).c_str(), stdout);
  if (!program->constants.empty()) PrintConstants(program->constants);
  std::printf("// %u instruction slots\n", sm1::CountSlots(program->shader));
  std::vector<std::uint32_t> tokens;
  // Compiled shaders are encoded with their constant table in front, so that the constants command
  // can later read names and registers from the token file. Assembled text under "assemble" has no
  // constants and is encoded as it stands.
  if (!program->constants.empty() || o.command == "compile") {
    ConstantTableInfo table;
    table.creator = "Quil HLSL compiler";
    table.target = program->shader.version.Name();
    table.version = program->shader.version.Token();
    table.constants = program->constants;
    sm1::Shader withTable;
    withTable.version = program->shader.version;
    // The table's data goes into comments, while the Comment instruction marks its place in the
    // stream, ahead of the shader's own instructions. It is the only entry in comments here.
    withTable.comments.push_back(BuildConstantTable(table));
    sm1::Instruction comment;
    comment.opcode = sm1::Opcode::Comment;
    withTable.instructions.push_back(comment);
    for (const auto& in : program->shader.instructions) withTable.instructions.push_back(in);
    tokens = sm1::Encode(withTable);
  } else {
    tokens = sm1::Encode(program->shader);
  }
  // Prints the same tokens that -o writes, the constant table included.
  if (o.tokens) PrintTokens(tokens);
  // By now the listing is already on stdout, so a failed write shows only in the message and the
  // exit status.
  if (!o.output.empty() && !WriteTokens(o.output, tokens)) {
    std::fprintf(stderr, "%s: cannot write\n", o.output.c_str());
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Main(argc, argv); }
