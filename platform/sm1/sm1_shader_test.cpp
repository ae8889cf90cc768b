// Shader model 1 tokens, assembler, disassembler and CPU execution.
#include <gtest/gtest.h>
#include <string>
#include <bit>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "sm1_opcodes.h"
#include "sm1_pixel_machine.h"
#include "sm1_text.h"
#include "sm1_vertex_machine.h"

namespace sm1 {
namespace {

// Returns an empty vector when the text does not assemble, so a caller that compares tokens fails
// as well. The check is an EXPECT because gtest's ASSERT macros return void and this function
// returns a value.
std::vector<std::uint32_t> AssembleOrFail(const std::string& text) {
  const AssembleResult r = Assemble(text);
  EXPECT_TRUE(r.shader.has_value()) << FormatDiagnostics("test", r.diagnostics);
  return r.shader ? Encode(*r.shader) : std::vector<std::uint32_t>{};
}

TEST(Sm1Tokens, DocumentedEncodings) {
  // A dcl takes three tokens: the opcode, the usage and the destination register. m4x4 stays one
  // instruction of four tokens and is not expanded into dp4s. The register number sits in the low
  // bits, so v1 as a source is 0x90E40001 where v0 is 0x90E40000.
  EXPECT_EQ(AssembleOrFail("vs.1.1\ndcl_position v0\ndcl_color v1\nm4x4 oPos, v0, c0\nmov oD0, v1\n"),
            (std::vector<std::uint32_t>{0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x8000000A,
                                        0x900F0001, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000, 0x00000001,
                                        0xD00F0000, 0x90E40001, 0x0000FFFF}));
  EXPECT_EQ(AssembleOrFail("ps.1.1\ntex t0\nmul r0, t0, v0\n"),
            (std::vector<std::uint32_t>{0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000005, 0x800F0000, 0xB0E40000,
                                        0x90E40000, 0x0000FFFF}));
  // _sat adds 0x00100000, _x2 0x01000000, _d2 0x0F000000; negation 0x01000000, _bx2 0x04000000.
  const auto mods = AssembleOrFail("ps.1.1\ntex t0\nmul_x2_sat r0, -t0, v0_bx2\n");
  // Token 0 is the version, 1 and 2 are the tex, 3 is the mul opcode, 4 its destination, 5 and 6
  // its sources. The plain destination 0x800F0000 plus 0x00100000 for _sat and 0x01000000 for _x2
  // gives 0x811F0000.
  EXPECT_EQ(mods[4], 0x811F0000u);
  EXPECT_EQ(mods[5], 0xB1E40000u);
  // 0x90E40000 for plain v0 plus 0x04000000 for _bx2.
  EXPECT_EQ(mods[6], 0x94E40000u);
  // The shift is a signed four-bit field, so halving is -1 and shows as F: 0x800F0000 +
  // 0x0F000000.
  EXPECT_EQ(AssembleOrFail("ps.1.1\ntex t0\nmov_d2 r0, t0\n")[4], 0x8F0F0000u);
}

// Assembling the disassembly gives the same tokens.
TEST(Sm1Tokens, RoundTrips) {
  // Between them the programs use vertex and pixel opcodes, relative addressing, partial masks,
  // swizzles, co-issue, phase and the source modifiers. A new opcode or modifier needs a line here
  // to have its text form tested in both directions.
  const char* sources[] = {
      "vs.1.1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord0 v2\ndef c10, 1, 0.5, -2.25, 1e-07\n"
      "m4x4 oPos, v0, c0\ndp3 r0.x, v1, c4\nrsq r0.y, r0.x\nmul r1.xyz, v1, r0.y\nmad oD0, r1.xyzz, c10.y, c10.y\n"
      "mov a0.x, v2.x\nmov r2, c[a0.x + 12]\nadd oT0.xy, v2, r2.wzyx\nfrc r3.y, v2.x\nexpp r4, r3.y\nlogp r4.z, v2.w\n"
      "lit r5, r4\ndst r6, r5, r4\nslt r7, -r5, r4\nsge r8.zw, r5, r4.w\nmin r9, r5, r6\nmax oT1, r9, c11\n"
      "m3x3 r10.xyz, v1, c4\nm3x2 oT2.xy, v1, c4\nm4x3 oT3.xyz, v0, c0\nm3x4 oT4, v1, c0\nexp oFog, r3.y\n"
      "log r11.w, r3.y\nrcp oPts, r0.x\nsub oT5.xyz, r10, r9\n",
      "ps.1.1\ndef c0, 0.5, 0.25, 1, 0\ntex t0\ntexbem t1, t0\ntexbeml t2, t0\ntexcoord t3\n"
      "mul_x2_sat r0.rgb, t1, v0_bx2\n+mov r0.a, 1-t2.a\nmad_d2 r1, t3_bias, c0, -v1\nlrp r0, r1, r0, c0\ncnd r0, r0.a, t1, t2\n",
      "ps.1.2\ntex t0\ntexm3x3pad t1, t0_bx2\ntexm3x3pad t2, t0_bx2\ntexm3x3tex t3, t0_bx2\ndp4 r0, t3, c1\ncmp r0.a, r0.b, t3, c2\n",
      "ps.1.4\ndef c1, 1, 0, 0, 1\ntexcrd r0.rgb, t0_dw.xyw\ntexld r1, t1\nbem r1.rg, r0, r1\nphase\ntexld r2, r1\n"
      "mul_x8 r0, r2, v0\nmad_sat r0.a, r2_x2.g, c1, r0.r\n",
  };
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    const auto tokens = AssembleOrFail(source);
    const DecodeResult decoded = Decode(tokens);
    // Has to be an ASSERT: the shader is dereferenced on the next line.
    ASSERT_TRUE(decoded.shader) << decoded.error;
    const std::string text = Disassemble(*decoded.shader);
    // Tokens are compared, not text, so the disassembler is free to spell an operand differently
    // from the source as long as it means the same.
    EXPECT_EQ(AssembleOrFail(text), tokens) << text;
  }
}

// ps_1_1 to ps_1_3 read the blue replicate only in instructions that write alpha alone;
// ps_1_4 reads it anywhere.
TEST(Sm1Assembler, BlueReplicateNeedsAnAlphaOnlyWriteBeforePs14) {
  // A write mask for the mul that reads .b, and whether ps_1_1 to ps_1_3 take it. The empty mask
  // writes all four channels, so it counts as more than alpha alone.
  struct Case {
    const char* mask;
    bool acceptedBeforePs14;
  } cases[] = {{".a", true}, {".rgb", false}, {"", false}};
  for (int minor = 1; minor <= 4; ++minor) {
    for (const Case& c : cases) {
      // In ps_1_4 the sampled value comes from r1 through texld; earlier versions read t1 after
      // tex. The mov first fills all of r0, so a partial mask on the mul leaves no channel
      // unwritten and the blue selector is the only thing in question.
      const std::string source = "ps.1." + std::to_string(minor) + "\n" + (minor == 4 ? "texld r1, t0\n" : "tex t1\n") +
                                 "mov r0, v0\nmul r0" + c.mask + (minor == 4 ? ", r1.b" : ", t1.b") + ", v1\n";
      SCOPED_TRACE(source);
      const AssembleResult r = Assemble(source);
      // Of the twelve programs six must assemble: all three masks in ps_1_4, and .a alone in each
      // of the three earlier versions.
      EXPECT_EQ(r.shader.has_value(), minor == 4 || c.acceptedBeforePs14) << FormatDiagnostics("t", r.diagnostics);
    }
  }
}

TEST(Sm1Tokens, DecoderRejectsDamagedStreams) {
  // Eight tokens: the version, three for the dcl, three for the mov and the end token. Dropping
  // the last one gives the stream without an end.
  const std::vector<std::uint32_t> good = AssembleOrFail("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
  // Each stream has one kind of damage, and `message` is a part of the error that must name it.
  // The comment token 0x0010FFFE carries its length in the upper half, 0x10 = 16 tokens, while
  // only two follow.
  struct Case {
    const char* label;
    std::vector<std::uint32_t> tokens;
    const char* message;
  } cases[] = {
      {"empty", {}, "version"},
      {"pixel shader 2.0", {0xFFFF0200, 0xFFFF}, "version"},
      {"no end token", std::vector<std::uint32_t>(good.begin(), good.end() - 1), "end of the data"},
      {"truncated operands", {0xFFFE0101, 0x00000001, 0xC00F0000}, "source 1"},
      {"comment past the end", {0xFFFE0101, 0x0010FFFE, 1, 2}, "runs past the end"},
      {"unknown opcode", {0xFFFE0101, 0x00000099, 0xFFFF}, "not a vs_1_1 instruction"},
      {"texture op in a vertex shader", {0xFFFE0101, 0x00000042, 0xB00F0000, 0xFFFF}, "not a vs_1_1 instruction"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const DecodeResult r = Decode(c.tokens);
    EXPECT_FALSE(r.shader);
    // Looking for the expected words, not just for a failure, shows that the stream was refused
    // for the intended reason.
    EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
  }
  // The control: the undamaged stream decodes, so the refusals above do not come from the program
  // itself.
  EXPECT_TRUE(Decode(good).shader);
}

// The entry point a compiler calls on the tokens it emits.
TEST(Sm1Validator, ValidatesTokenStreams) {
  const std::vector<std::uint32_t> good = AssembleOrFail("vs.1.1\ndcl_position v0\nmov oPos, v0\n");
  // An empty list of diagnostics means the tokens are valid.
  EXPECT_TRUE(ValidateTokens(good).empty());

  std::vector<std::uint32_t> truncated(good.begin(), good.end() - 1);
  const std::vector<Diagnostic> damaged = ValidateTokens(truncated);
  // A stream that cannot be decoded gives exactly one diagnostic, since there is no shader to
  // check any rules on. Its line is 0 because tokens have no source text.
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].line, 0u);
  EXPECT_NE(damaged[0].message.find("end of the data"), std::string::npos) << damaged[0].message;

  // Decodes, but breaks the rules: oPos written from an undeclared v1, only .xy of it.
  Shader shader = *Decode(good).shader;
  // Changing the decoded mov and encoding it again keeps the stream well formed, so what follows
  // comes from the validator's rules and not from the decoder. Mask 0x3 is bit 0 for x and bit 1
  // for y.
  shader.instructions.back().src[0].index = 1;
  shader.instructions.back().dst.mask = 0x3;
  const std::vector<Diagnostic> broken = ValidateTokens(Encode(shader));
  // The order is fixed too: the error of the instruction comes first, then the one about the
  // shader as a whole.
  ASSERT_EQ(broken.size(), 2u) << FormatDiagnostics("tokens", broken);
  EXPECT_EQ(broken[0].message, "mov: v1 is read but not declared with dcl");
  EXPECT_EQ(broken[1].message, "vs_1_1 shader does not write all of oPos");
}

TEST(Sm1Assembler, ReportsEveryErrorWithItsLine) {
  // Each expected entry is the start of a "line:column:message" string, counted from 1. An operand
  // error points at the operand: in "mov r0.xz, v0.q" v0 starts at column 12. Errors about a whole
  // instruction use column 1, and those about an output not being written use the line of the last
  // instruction.
  struct Case {
    const char* source;
    std::vector<std::string> expected;  // "line:column:text"
  } cases[] = {
      {"mov r0, v0\n", {"1:1:expected the version"}},
      {"vs.1.1\nfoo r0, v0\nmov r0, v0, v1\n", {"2:1:unknown instruction 'foo'", "3:1:mov takes 2 operands, found 3"}},
      {"ps.1.1\ntexld r0, t0\n", {"2:1:'texld' is not available in ps_1_1"}},
      {"vs.1.1\ndcl_position v0\nmov r0.xz, v0.q\n", {"3:12:unknown swizzle component 'q'"}},
      {"vs.1.1\ndcl_position v0\nmov r0.zx, v0\n", {"3:5:write mask components must be in x, y, z, w order"}},
      {"vs.1.1\ndcl_position v0\nmov oPos, r12\n", {"3:1:mov: r12 is out of range (vs_1_1 has 12)"}},
      {"vs.1.1\ndcl_position v0\ndcl_normal v1\nadd oPos, v0, v1\n", {"4:1:add: reads 2 different v# registers; vs_1_1 allows 1"}},
      {"vs.1.1\ndcl_position v0\nadd oPos, c0, c1\n", {"3:1:add: reads 2 different c# registers; vs_1_1 allows 1"}},
      {"vs.1.1\ndcl_position v0\nmov oPos, r0\n", {"3:1:mov: r0 is read before it is written"}},
      {"vs.1.1\ndcl_position v0\nmov oPos.xy, v0\n", {"3:1:vs_1_1 shader does not write all of oPos"}},
      {"vs.1.1\ndcl_position v0\nfrc r0.x, v0\nmov oPos, v0\n", {"3:1:frc: vs_1_1 allows only the .y and .xy write masks"}},
      {"ps.1.1\nmov r0, v0_x2\n", {"2:1:mov: source modifier _x2 needs ps_1_4"}},
      {"ps.1.1\ntex t0\nmul r0.rg, t0, v0\n", {"3:1:mul: ps_1_1 allows only the write masks .rgba, .rgb and .a", "3:1:ps_1_1 shader does not write r0"}},
      {"ps.1.1\nmul r0, v0, v1\ntex t0\n", {"3:1:tex: texture instructions must come before arithmetic instructions"}},
      {"ps.1.4\ndef c0, 1, 2\n", {"2:1:def takes 5 operands, found 3"}},
      {"ps.1.1\ndef c0, 1, x, 0, 0\nmov r0, c0\n", {"2:12:expected a number, found 'x'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const AssembleResult r = Assemble(c.source);
    EXPECT_FALSE(r.shader);
    std::vector<std::string> got;
    for (const Diagnostic& d : r.diagnostics) {
      got.push_back(std::to_string(d.line) + ":" + std::to_string(d.column) + ":" + d.message);
    }
    // The exact count also catches follow-on errors. The program with 'foo' never declares v0 or
    // writes oPos, yet only its two syntax errors are expected: validation messages must not be
    // added to a text that did not parse.
    ASSERT_EQ(got.size(), c.expected.size()) << FormatDiagnostics("t", r.diagnostics);
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Only the beginning is compared, so a message may go on after the expected part.
      EXPECT_EQ(got[i].substr(0, c.expected[i].size()), c.expected[i]);
    }
  }
  // The three values are line, column and message, in that order.
  EXPECT_EQ(FormatDiagnostics("a.psh", {{3, 7, "oops"}}), "a.psh(3,7): error: oops\n");
}

// ---- CPU execution ----

VertexProgram MakeVertexProgram(const std::string& text) {
  const AssembleResult r = Assemble(text);
  EXPECT_TRUE(r.shader) << FormatDiagnostics("vs", r.diagnostics);
  std::string error;
  auto program = VertexProgram::Create(*r.shader, &error);
  EXPECT_TRUE(program) << error;
  return *program;
}

// The table's arithmetic, as the constant folder calls it: the edges each function states.
TEST(Sm1Arithmetic, EvaluateGivesTheStatedEdges) {
  // Put in either operand of min, max, slt, sge and cmp to pin which way a comparison with NaN
  // falls.
  const float nan = std::nanf("");
  // Operands and channels left out of `src` are zero. Scalar operations read x and repeat the
  // result in all four channels. For logp of -12, |-12| = 1.5 * 2^3, hence 3, 1.5 and the full
  // logarithm; for expp of -1.25 the floor is -2, hence 2^-2 = 0.25 and the fraction 0.75. Min
  // keeps the first operand only if it is less, max if it is greater or equal, so a NaN in either
  // gives the second.
  struct Case {
    const char* label;
    Opcode opcode;
    float src[3][4];
    float expected[4];
  } cases[] = {
      {"rcp of +0", Opcode::Rcp, {{0.0f, 5, 5, 5}}, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}},
      {"rcp of -0", Opcode::Rcp, {{-0.0f, 5, 5, 5}}, {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}},
      {"rcp reads x", Opcode::Rcp, {{4.0f, 2, 2, 2}}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"rsq of -4", Opcode::Rsq, {{-4.0f}}, {0.5f, 0.5f, 0.5f, 0.5f}},
      {"log of 0", Opcode::Log, {{0.0f}}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX}},
      {"log of -8", Opcode::Log, {{-8.0f}}, {3, 3, 3, 3}},
      {"exp", Opcode::Exp, {{-2.0f}}, {0.25f, 0.25f, 0.25f, 0.25f}},
      {"logp of 0", Opcode::LogP, {{0.0f}}, {-FLT_MAX, 1, -FLT_MAX, 1}},
      {"logp of -12", Opcode::LogP, {{-12.0f}}, {3, 1.5f, std::log2(12.0f), 1}},
      {"expp of -1.25", Opcode::ExpP, {{-1.25f}}, {0.25f, 0.75f, std::exp2(-1.25f), 1}},
      {"frc below 0", Opcode::Frc, {{-0.25f, 1.5f, -2.0f, 0.0f}}, {0.75f, 0.5f, 0.0f, 0.0f}},
      {"min and max take the second on NaN", Opcode::Min, {{nan, 1, 2, 3}, {5, nan, 1, 3}}, {5, nan, 1, 3}},
      {"max ties take the first", Opcode::Max, {{nan, 1, 2, -0.0f}, {5, nan, 1, 0.0f}}, {5, nan, 2, -0.0f}},
      {"slt and NaN", Opcode::Slt, {{1, 2, nan, 3}, {2, 2, 1, nan}}, {1, 0, 0, 0}},
      {"sge and NaN", Opcode::Sge, {{1, 2, nan, 3}, {2, 2, 1, nan}}, {0, 1, 0, 0}},
      {"cmp takes -0 as at least 0", Opcode::Cmp, {{-0.0f, -1, nan, 2}, {1, 1, 1, 1}, {7, 7, 7, 7}}, {1, 7, 7, 1}},
      {"cnd is above one half", Opcode::Cnd, {{0.5f, 0.51f, 0, 1}, {1, 1, 1, 1}, {7, 7, 7, 7}}, {7, 1, 7, 1}},
      {"lrp", Opcode::Lrp, {{0.25f, 0, 1, 0.5f}, {4, 4, 4, 4}, {8, 8, 8, 8}}, {7, 8, 4, 6}},
      {"mad", Opcode::Mad, {{2, 3, 4, 5}, {0.5f, 2, -1, 0}, {1, 1, 1, 1}}, {2, 7, -3, 1}},
      {"dp3 leaves w out", Opcode::Dp3, {{1, 2, 3, 100}, {4, 5, 6, 100}}, {32, 32, 32, 32}},
      {"dp4", Opcode::Dp4, {{1, 2, 3, 4}, {4, 5, 6, 7}}, {60, 60, 60, 60}},
      {"lit clamps the power", Opcode::Lit, {{0.5f, 2, 0, 200}}, {1, 0.5f, std::pow(2.0f, 127.9961f), 1}},
      {"lit with N.L at 0", Opcode::Lit, {{0, 2, 0, 2}}, {1, 0, 0, 1}},
      {"dst", Opcode::Dst, {{9, 2, 3, 9}, {9, 4, 9, 5}}, {1, 8, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    float out[4] = {};
    // Evaluate returns whether it handles the opcode; on false `out` holds no result to compare.
    ASSERT_TRUE(Evaluate(c.opcode, c.src, out));
    for (unsigned k = 0; k < 4; ++k) {
      // NaN is unequal to itself, so an expected NaN needs its own check.
      if (std::isnan(c.expected[k])) {
        EXPECT_TRUE(std::isnan(out[k])) << "channel " << k;
      } else {
        EXPECT_EQ(out[k], c.expected[k]) << "channel " << k;
        // -0 and +0 compare equal, so the sign is checked separately; the max tie of -0 and +0 has
        // to give -0.
        EXPECT_EQ(std::signbit(out[k]), std::signbit(c.expected[k])) << "channel " << k;
      }
    }
  }
  float untouched[4] = {3, 3, 3, 3};
  const float none[3][4] = {};
  // These three do not fit the pattern of up to three operands in and one value out: texkill
  // discards the pixel, bem needs the stage's matrix, and m4x4 reads four consecutive registers.
  // Evaluate must return false and leave the output alone.
  EXPECT_FALSE(Evaluate(Opcode::TexKill, none, untouched));
  EXPECT_FALSE(Evaluate(Opcode::Bem, none, untouched));
  EXPECT_FALSE(Evaluate(Opcode::M4x4, none, untouched));
  EXPECT_EQ(untouched[0], 3.0f);
}

TEST(Sm1VertexProgram, InstructionSemantics) {
  const VertexProgram p = MakeVertexProgram(
      "vs.1.1\ndcl_position v0\ndcl_texcoord v1\n"
      "mov oPos, v0\n"
      "rcp oT0.x, c0.x\n"          // rcp 0 -> FLT_MAX
      "rsq oT0.y, c0.y\n"          // rsq -4 -> 1/2 (absolute value)
      "mov a0.x, v1.x\n"           // -1.5 floors to -2
      "mov oT1, c[a0.x + 5]\n"     // c3
      "mov a0.x, v1.y\n"           // 100 -> c[105] is outside: zeros
      "mov oT2, c[a0.x + 5]\n"
      "frc oT3.xy, v1.zw\n"
      "expp oT4, v1.z\n"
      "lit oT5, c1\n"
      "mov oD0, -v1\n"             // saturated: 0
      "mov oD1, v1.w\n");          // 2.5 -> 1
  // 96 registers, c0 to c95, which is why c[100 + 5] falls outside. c0.x stays 0 for the rcp.
  float constants[96][4] = {};
  constants[0][1] = -4.0f;
  // c1 is the operand of lit: x is N.L, y is N.H and w the power, so the specular term is 0.25^2 =
  // 0.0625.
  constants[1][0] = 0.5f;
  constants[1][1] = 0.25f;
  constants[1][3] = 2.0f;
  constants[3][0] = 7.0f;
  constants[3][3] = 8.0f;
  float inputs[16][4] = {};
  float position[4] = {1, 2, 3, 4};
  std::copy(std::begin(position), std::end(position), inputs[0]);
  // Each component of v1 serves a different instruction. x gives the address floor(-1.5) = -2, so
  // c[a0.x + 5] is c3; y gives an address past the constants; z and w go through frc, z through
  // expp as well, and w is the value oD1 clamps.
  inputs[1][0] = -1.5f;
  inputs[1][1] = 100.0f;
  inputs[1][2] = -2.75f;
  inputs[1][3] = 2.5f;
  // Left uninitialised on purpose of the call's contract: RunOne has to fill the outputs the
  // program does not write too, as the fog check at the end relies on.
  float out[kVertexOutputCount][4];
  p.RunOne(std::span<const float>(&constants[0][0], 96 * 4), inputs, out);
  EXPECT_FLOAT_EQ(out[kOutPos][2], 3.0f);
  EXPECT_EQ(out[kOutT0][0], FLT_MAX);
  EXPECT_FLOAT_EQ(out[kOutT0][1], 0.5f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 1][0], 7.0f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 1][3], 8.0f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 2][0], 0.0f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 3][0], 0.25f);   // frc(-2.75)
  EXPECT_FLOAT_EQ(out[kOutT0 + 3][1], 0.5f);    // frc(2.5)
  // floor(-2.75) = -3 and 2^-3 = 0.125; the fraction beside it is -2.75 + 3 = 0.25.
  EXPECT_FLOAT_EQ(out[kOutT0 + 4][0], 0.125f);  // 2^floor(-2.75)
  EXPECT_FLOAT_EQ(out[kOutT0 + 4][1], 0.25f);
  EXPECT_NEAR(out[kOutT0 + 4][2], std::exp2(-2.75f), 1e-6f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 4][3], 1.0f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 5][1], 0.5f);
  EXPECT_FLOAT_EQ(out[kOutT0 + 5][2], 0.0625f);  // 0.25^2
  // oD0 is -v1 = (1.5, -100, 2.75, -2.5), so x clamps down to 1 and y up to 0.
  EXPECT_FLOAT_EQ(out[kOutD0][0], 1.0f);
  EXPECT_FLOAT_EQ(out[kOutD0][1], 0.0f);
  EXPECT_FLOAT_EQ(out[kOutD1][0], 1.0f);
  EXPECT_FLOAT_EQ(out[kOutFog][0], 1.0f);  // never written
}

// Constants of the batch tests: a matrix in c0-c3, `scale` in c4.x, zeros elsewhere.
std::array<float, 96 * 4> MatrixAndScale(float scale) {
  std::array<float, 96 * 4> constants{};
  // The values repeat every five entries while a row has four, so the rows differ: c0 is (-1.5,
  // -0.5, 0.5, 1.5) and c1 starts at 2.5. Mixed-up rows or columns would change the result.
  for (unsigned i = 0; i < 16; ++i) constants[i] = static_cast<float>(i % 5) - 1.5f;
  // Four floats per register, so index 16 is c4.x.
  constants[16] = scale;
  return constants;
}

TEST(Sm1VertexProgram, BatchesMatchSingleVertices) {
  const VertexProgram p = MakeVertexProgram(
      "vs.1.1\ndcl_position v0\ndcl_normal v1\nm4x4 oPos, v0, c0\ndp3 r0.x, v1, v1\nrsq r0.x, r0.x\n"
      "mul r0, v1, r0.x\nmad oD0, r0, c4.x, c4.x\nmov oT0, v1.zyxw\n");
  const std::array<float, 96 * 4> constants = MatrixAndScale(0.5f);
  const std::size_t count = 200;  // more than three batches, the last partial
  std::vector<float> positions(count * 3);
  std::vector<float> normals(count * 3);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    positions[i] = static_cast<float>(i) * 0.1f - 3.0f;
    normals[i] = std::sin(static_cast<float>(i));
  }
  std::array<VertexInputStream, 16> in{};
  // Data, stride in bytes and component count: three packed floats are 12 bytes.
  in[0] = {positions.data(), 12, 3};
  in[1] = {normals.data(), 12, 3};
  std::vector<float> pos(count * 4);
  std::vector<float> color(count * 4);
  // Only the position and colour get a stream. The program writes oT0 as well, so Run must cope
  // with outputs nobody asked for.
  std::array<VertexOutputStream, kVertexOutputCount> out{};
  out[kOutPos] = {pos.data(), 16};
  out[kOutD0] = {color.data(), 16};
  VertexWorkspace workspace;
  p.Run(constants, in, count, out, workspace);
  // Compares vertices 0, 37, 74, 111, 148 and 185, which lie at varying places within a batch.
  for (std::size_t v = 0; v < count; v += 37) {
    float inputs[16][4] = {};
    for (unsigned c = 0; c < 3; ++c) {
      inputs[0][c] = positions[v * 3 + c];
      inputs[1][c] = normals[v * 3 + c];
    }
    // A stream of three components leaves w at 1. RunOne takes full registers, so the test fills
    // that in itself.
    inputs[0][3] = 1.0f;  // widened
    inputs[1][3] = 1.0f;
    float single[kVertexOutputCount][4];
    p.RunOne(constants, inputs, single);
    for (unsigned c = 0; c < 4; ++c) {
      // Exact equality: a batch must not round differently from a single vertex.
      EXPECT_EQ(pos[v * 4 + c], single[kOutPos][c]) << v;
      EXPECT_EQ(color[v * 4 + c], single[kOutD0][c]) << v;
    }
  }
}

// Vertices read and written four at a time by transposition, and one at a time where that
// cannot be done, in every layout: each vertex's outputs are those of the same vertex run
// alone, the saturated colour's NaNs and signed zeros included.
TEST(Sm1VertexProgram, EveryInputAndOutputLayoutMatchesSingleVertices) {
  const VertexProgram p = MakeVertexProgram(
      "vs.1.1\ndcl_position v0\ndcl_normal v1\nm4x4 oPos, v0, c0\nmul r0, v1, c4.x\nmov oD0, r0\n"
      "mov oT0, v1.zyxw\n");
  const std::array<float, 96 * 4> constants = MatrixAndScale(2.0f);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f, 0.25f, -3.0f, 0.75f, 7.0f};
  struct Layout {
    unsigned components;
    std::size_t floatsApart;
  };
  // Packed and padded strides for two, three and four components, the distance given in floats.
  for (const Layout layout : {Layout{4, 4}, Layout{3, 3}, Layout{3, 5}, Layout{2, 4}, Layout{2, 7}, Layout{4, 9}}) {
    // Counts below four, one group of four with two left over (6), a multiple of four (64), and 71
    // = 64 + 4 + 3.
    for (const std::size_t count : {std::size_t{1}, std::size_t{3}, std::size_t{6}, std::size_t{64}, std::size_t{71}}) {
      // Exactly as many floats as the vertices take: a read past the last one would leave the data.
      std::vector<float> positions((count - 1) * layout.floatsApart + layout.components);
      // With three components five floats apart and six vertices, both arrays hold 5 * 5 + 3 = 28
      // floats, not 30.
      std::vector<float> normals(positions.size());
      for (std::size_t i = 0; i < positions.size(); ++i) {
        positions[i] = static_cast<float>(i % 11) * 0.3f - 1.0f;
        normals[i] = specials[i % std::size(specials)];
      }
      std::array<VertexInputStream, 16> in{};
      in[0] = {positions.data(), layout.floatsApart * sizeof(float), layout.components};
      in[1] = {normals.data(), layout.floatsApart * sizeof(float), layout.components};
      // Within a record floats 0 to 3 are the position and 4 to 7 the colour; neither stream
      // covers float 8.
      constexpr std::size_t kOutApart = 9;  // floats: position, colour and coordinates side by side
      // Three floats follow the last record. 42 marks what has not been written.
      std::vector<float> outputs(count * kOutApart + 3, 42.0f);
      std::array<VertexOutputStream, kVertexOutputCount> out{};
      out[kOutPos] = {outputs.data(), kOutApart * sizeof(float)};
      out[kOutD0] = {outputs.data() + 4, kOutApart * sizeof(float)};
      VertexWorkspace workspace;
      p.Run(constants, in, count, out, workspace);
      const std::string where = std::to_string(layout.components) + " components " +
                                std::to_string(layout.floatsApart) + " floats apart, " + std::to_string(count) +
                                " vertices, vertex ";
      for (std::size_t v = 0; v < count; ++v) {
        // Components the stream does not supply read as 0, and w as 1: with two components a
        // vertex is (x, y, 0, 1).
        float inputs[16][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}};
        for (unsigned c = 0; c < layout.components; ++c) {
          inputs[0][c] = positions[v * layout.floatsApart + c];
          inputs[1][c] = normals[v * layout.floatsApart + c];
        }
        float single[kVertexOutputCount][4];
        p.RunOne(constants, inputs, single);
        float expected[8];
        std::copy_n(single[kOutPos], 4, expected);
        std::copy_n(single[kOutD0], 4, expected + 4);
        for (unsigned c = 0; c < 8; ++c) {
          const float got = outputs[v * kOutApart + c];
          // Compares bits because float equality would reject matching NaNs and let -0 pass for
          // +0.
          EXPECT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(expected[c])) << where << v << ", float " << c;
        }
      }
      // The first float after the last record must still be 42, or the final vertex was written
      // too wide.
      EXPECT_EQ(outputs[count * kOutApart], 42.0f) << where;
    }
  }
}

// Each instruction set the lanes run on gives the baseline's bits, NaNs, infinities, signed
// zeros and denormals included (NaNs as NaNs), in whole batches and a partial one; outputs the
// program never writes are filled in every vertex.
TEST(Sm1VertexProgram, EveryInstructionSetGivesTheSameBits) {
  const VertexProgram p = MakeVertexProgram(
      "vs.1.1\ndcl_position v0\ndcl_normal v1\ndcl_texcoord v2\n"
      "m4x4 oPos, v0, c0\n"
      "mov r1, v1\nadd r0, v0, -r1.yzxw\nsub r1, r1, v2\nmul r2, r0, r1\nmad r3, r2, c4, -v0\n"
      "min r4, r3, v1\nmax r5, r3, -v1\nslt r6, r4, r5\nsge r7, r4, r5\nfrc r8.xy, r3\n"
      "dp3 r9.x, r0, r1\ndp4 r9.y, r2, r3\nrcp r9.z, r9.x\nrsq r9.w, r9.y\n"
      "exp r10, r2.x\nlog r10.y, r3.y\nexpp r11, r2.z\nlogp r11.yz, r3.z\n"
      "lit r6, r3\ndst r7, r2, r3\n"
      "mov a0.x, v2.x\nmov r8.yzw, c[a0.x + 5]\n"
      "mad oD0, r6, r7, r8\nmul oD1, r9, r10\nadd oT0, r11, r5\nmov oT1, r4.wzyx\nmov oT2.xy, r9\n");
  // Sixteen registers only, so the relative read c[a0.x + 5] leaves the constants from a0.x = 11
  // upwards.
  float constants[16 * 4];
  for (std::size_t i = 0; i < std::size(constants); ++i) {
    constants[i] = std::sin(static_cast<float>(i) * 1.7f) * 3.0f;
  }
  // 1e-40 is below the smallest normal float, so it shows whether denormals are flushed, and 3e38
  // is close enough to FLT_MAX to overflow when doubled.
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -0.0f, 0.0f, 1e-40f, -1e-40f, 3e38f,
                            -3e38f, 1.0f, -1.0f, 0.5f};
  // Two whole batches and 21 vertices more; 21 is not a multiple of 4, 8 or 16, so no vector width
  // divides the remainder evenly.
  const std::size_t count = 2 * VertexProgram::kLanes + 21;
  constexpr std::size_t kInFloats = 9;  // position, normal, coordinates: 3 each
  std::vector<float> vertices(count * kInFloats);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    // Every seventh float is special. A vertex has nine, and 7 and 9 share no factor, so the
    // specials move through all input components: float 3 puts a NaN in v1.x of vertex 0, float 10
    // an infinity in v0.y of vertex 1.
    vertices[i] = i % 7 == 3 ? specials[(i / 7) % std::size(specials)]
                             : std::cos(static_cast<float>(i) * 0.37f) * static_cast<float>(i % 13);
  }
  std::array<VertexInputStream, 16> in{};
  for (unsigned r = 0; r < 3; ++r) in[r] = {vertices.data() + 3 * r, kInFloats * sizeof(float), 3};

  constexpr std::size_t kOutFloats = 4 * kVertexOutputCount;
  // Each run gets its own outputs and workspace, so nothing carries over from one instruction set
  // to the next.
  auto run = [&](VertexInstructionSet isa) {
    std::vector<float> outputs(count * kOutFloats, 42.0f);
    std::array<VertexOutputStream, kVertexOutputCount> out{};
    // Every output register has a stream here, so the comparison also covers those the program
    // does not write.
    for (unsigned k = 0; k < kVertexOutputCount; ++k) out[k] = {outputs.data() + 4 * k, kOutFloats * sizeof(float)};
    VertexWorkspace workspace;
    workspace.instructionSet = isa;
    p.Run(constants, in, count, out, workspace);
    return outputs;
  };
  const std::vector<float> baseline = run(VertexInstructionSet::kBaseline);
  for (std::size_t v = 0; v < count; ++v) {
    const float* o = baseline.data() + v * kOutFloats;
    // The outputs started at 42, so these values show that Run itself filled them in each vertex:
    // fog with 1, point size and oT3 with 0.
    EXPECT_EQ(o[4 * kOutFog], 1.0f) << v;
    EXPECT_EQ(o[4 * kOutPts], 0.0f) << v;
    for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(o[4 * (kOutT0 + 3) + c], 0.0f) << v;
  }
  for (const VertexInstructionSet isa : {VertexInstructionSet::kAvx2, VertexInstructionSet::kAvx512}) {
    // Relies on the enumerators being ordered from narrowest to widest.
    if (isa > WidestVertexInstructionSet()) {
      continue;  // this processor lacks it
    }
    const std::vector<float> other = run(isa);
    for (std::size_t i = 0; i < other.size(); ++i) {
      // Which operand's NaN an operation passes on follows the compiler's operand order, which
      // may differ between the loops' copies: a NaN is a NaN.
      if (std::isnan(other[i]) && std::isnan(baseline[i])) {
        continue;
      }
      std::uint32_t a, b;
      // Copies the bits out, since reading a float through an integer pointer is undefined
      // behaviour.
      std::memcpy(&a, &other[i], sizeof a);
      std::memcpy(&b, &baseline[i], sizeof b);
      // Stops at the first difference, as one wrong operation could otherwise print thousands. The
      // message turns the flat index back into vertex, output and component.
      ASSERT_EQ(a, b) << "instruction set " << static_cast<int>(isa) << ", vertex " << i / kOutFloats
                      << ", output " << (i % kOutFloats) / 4 << ", component " << i % 4;
    }
  }
}

struct SamplerLog {
  float lastCoord[4] = {};
  // Not one of the eight stages, so a sampler that was never called cannot pass for a call on a
  // real stage.
  unsigned lastStage = 99;
};

void RecordingSampler(void* user, unsigned stage, const float coord[4], float rgba[4]) {
  auto* log = static_cast<SamplerLog*>(user);
  // Each call overwrites the last, so after a program that samples stages 0 and 1 the log holds
  // stage 1.
  log->lastStage = stage;
  std::copy(coord, coord + 4, log->lastCoord);
  // A texture whose colour is its coordinate, so the perturbation shows in the result.
  rgba[0] = coord[0];
  rgba[1] = coord[1];
  // texbeml takes its luminance from the blue of the source sample, so this constant makes the
  // expected factor known.
  rgba[2] = 0.5f;
  rgba[3] = 1.0f;
}

TEST(Sm1PixelProgram, TexbemFollowsTheDestinationStageMatrix) {
  const AssembleResult r = Assemble("ps.1.1\ntex t0\ntexbeml t1, t0\nmov r0, t1\n");
  ASSERT_TRUE(r.shader);
  auto program = PixelProgram::Create(*r.shader, nullptr);
  ASSERT_TRUE(program);
  SamplerLog log;
  PixelInputs in;
  in.sampler = RecordingSampler;
  in.samplerUser = &log;
  in.texcoord[0][0] = 0.25f;  // stage 0 reads (du, dv) = (0.25, -0.5)
  in.texcoord[0][1] = -0.5f;
  in.texcoord[1][0] = 0.5f;
  in.texcoord[1][1] = 0.5f;
  // The matrix is not symmetric, so using it transposed would show: u would come out as 0.5
  // instead of 1.75.
  in.stages[1].bumpMatrix[0] = 1.0f;   // M00
  in.stages[1].bumpMatrix[1] = 0.5f;   // M01
  in.stages[1].bumpMatrix[2] = -2.0f;  // M10
  in.stages[1].bumpMatrix[3] = 0.25f;  // M11
  in.stages[1].luminanceScale = 2.0f;
  in.stages[1].luminanceOffset = 0.25f;
  in.stages[0].bumpMatrix[0] = 100.0f;  // the source stage's matrix must not be used
  const PixelResult out = program->Run(in);
  const float du = 0.25f;
  const float dv = -0.5f;
  // 0.5 + 0.25 + 1 = 1.75: u uses M00 and M10, the first column. v uses M01 and M11 and comes to
  // 0.5 + 0.125 - 0.125 = 0.5.
  const float u = 0.5f + 1.0f * du + -2.0f * dv;
  const float v = 0.5f + 0.5f * du + 0.25f * dv;
  EXPECT_EQ(log.lastStage, 1u);
  EXPECT_FLOAT_EQ(log.lastCoord[0], u);
  EXPECT_FLOAT_EQ(log.lastCoord[1], v);
  const float luminance = 0.5f * 2.0f + 0.25f;  // t0.b of the first sample is 0.5
  EXPECT_FLOAT_EQ(out.color[0], u * luminance);
  EXPECT_FLOAT_EQ(out.color[1], v * luminance);
  // The sampled alpha is 1, so this shows that the luminance, 1.25, scales alpha too and that r0
  // is not clamped.
  EXPECT_FLOAT_EQ(out.color[3], luminance);
}

TEST(Sm1PixelProgram, ModifiersConstantsAndCoissue) {
  // All cases run on the inputs set below. For _bx2, v0 becomes (0.5, -0.5, 1, 0), times 0.5, then
  // doubled. For _sat, (v0 - 0.5) * 4 = (1, -1, 2, 0) is clamped last. The co-issued alpha takes
  // the old r0.r, 0.5, not the 0.75 written beside it. In cnd, alpha 0.5 is not above one half, so
  // c2.a is chosen.
  struct Case {
    const char* label;
    const char* source;
    float expected[4];
  } cases[] = {
      {"constants clamp to [-1, 1]", "ps.1.1\nmov r0, c0\n", {1.0f, -1.0f, 0.5f, 1.0f}},
      {"_bx2 and _x2", "ps.1.1\nmul_x2 r0, v0_bx2, c1\n", {0.5f, -0.5f, 1.0f, 0.0f}},
      {"_sat after the shift", "ps.1.1\nsub_x4_sat r0, v0, c1\n", {1.0f, 0.0f, 1.0f, 0.0f}},
      {"complement and bias", "ps.1.1\nadd r0, 1-v0, v0_bias\n", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"co-issued pair reads before writing", "ps.1.4\nmov r0, c1\nmov r0.rgb, v0\n+mov r0.a, r0.r\n", {0.75f, 0.25f, 1.0f, 0.5f}},
      {"texcoord clamps", "ps.1.1\ntexcoord t0\nmov r0, t0\n", {1.0f, 0.0f, 0.25f, 1.0f}},
      {"lrp", "ps.1.1\nlrp r0, c2, v0, c1\n", {0.625f, 0.375f, 0.5f, 0.5f}},
      {"ps_1_4 cnd per channel", "ps.1.4\ncnd r0, v0, c1, c2\n", {0.5f, 0.5f, 0.5f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const AssembleResult r = Assemble(c.source);
    ASSERT_TRUE(r.shader) << FormatDiagnostics("ps", r.diagnostics);
    auto program = PixelProgram::Create(*r.shader, nullptr);
    ASSERT_TRUE(program);
    // The sampler stays null because no case samples a texture; texcoord only passes on the
    // coordinates.
    PixelInputs in;
    const float v0[4] = {0.75f, 0.25f, 1.5f, 0.5f};  // 1.5 clamps to 1
    std::copy(std::begin(v0), std::end(v0), in.color[0]);
    // Outside [-1, 1] in x and y, so the clamp on reading shows as 1 and -1.
    const float c0[4] = {3.0f, -2.0f, 0.5f, 1.0f};
    const float c1[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    const float c2[4] = {0.5f, 0.5f, 0.0f, 0.0f};
    std::copy(std::begin(c0), std::end(c0), in.constants[0]);
    std::copy(std::begin(c1), std::end(c1), in.constants[1]);
    std::copy(std::begin(c2), std::end(c2), in.constants[2]);
    // Values on both sides of [0, 1], for the texcoord clamp to (1, 0, 0.25, 1).
    const float t0[4] = {1.5f, -0.5f, 0.25f, 9.0f};
    std::copy(std::begin(t0), std::end(t0), in.texcoord[0]);
    const PixelResult out = program->Run(in);
    for (unsigned k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out.color[k], c.expected[k]) << k;
  }
}

}  // namespace
}  // namespace sm1
