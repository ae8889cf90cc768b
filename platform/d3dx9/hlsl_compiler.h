// The HLSL compiler for the vs_1_1 profile: source text in, a shader model 1 program and the
// constants it reads out. Stages: Lex, Parse, Lower (type checking, inlining, unrolling,
// flattening), Generate (register allocation and instruction selection); see hlsl_*.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hlsl_ir.h"
#include "sm1_tokens.h"

namespace d3dx9::hlsl {

struct CompileOptions {
  std::string entry = "main";
  std::string profile = "vs_1_1";
  bool rowMajorDefault = false;  // matrices without row_major/column_major pack by rows
};

struct CompileResult {
  std::optional<sm1::Shader> shader;       // set when there were no errors
  std::vector<UniformDecl> constants;      // the uniforms the program reads, with registers
  std::vector<sm1::Diagnostic> diagnostics;  // every error found, in source order
};

CompileResult Compile(std::string_view source, const CompileOptions& options);

}  // namespace d3dx9::hlsl
