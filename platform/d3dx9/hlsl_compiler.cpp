/*
 * Runs HLSL source through lexing, parsing, lowering, code generation and validation to get a
 * vs_1_1 shader and its constant layout. All stages feed one diagnostics list, and lowering or
 * anything after it starts only while that list is empty. Shader and constants are filled in only
 * on full success, so a caller tells failure by the diagnostics.
 */
#include "hlsl_compiler.h"

#include <algorithm>

#include "hlsl_ast.h"
#include "sm1_validator.h"

namespace d3dx9::hlsl {

CompileResult Compile(std::string_view source, const CompileOptions& options) {
  CompileResult result;
  if (options.profile != "vs_1_1") {
    result.diagnostics.push_back({1, 1, "profile '" + options.profile + "' is not supported; this compiler targets vs_1_1"});
    return result;
  }
  std::vector<Token> tokens;
  if (options.rowMajorDefault) {
    Token pragma;
    pragma.kind = TokenKind::Pragma;
    pragma.text = "row_major";
    tokens.push_back(pragma);
  }
  for (Token& t : Lex(source, result.diagnostics)) tokens.push_back(std::move(t));
  const Program program = Parse(tokens, result.diagnostics);
  if (result.diagnostics.empty()) {
    Module module = Lower(program, options.entry, result.diagnostics);
    if (result.diagnostics.empty()) {
      // The location is copied first because the module is moved into Generate.
      const Location entry = module.entryLocation;
      CodegenResult generated = Generate(std::move(module));
      result.diagnostics = std::move(generated.diagnostics);
      if (result.diagnostics.empty()) {
        // Code that the device would refuse is the compiler's fault; say so rather than
        // hand it on.
        for (const sm1::Diagnostic& problem : sm1::Validate(generated.shader)) {
          result.diagnostics.push_back({entry.line, entry.column,
                                        "internal compiler error: the generated code fails validation: " + problem.message});
        }
      }
      if (result.diagnostics.empty()) {
        result.shader = std::move(generated.shader);
        result.constants = std::move(generated.uniforms);
      }
    }
  }
  // Stages append in their own order, so the list is sorted by position; stable sorting keeps
  // messages at one position in stage order.
  std::stable_sort(result.diagnostics.begin(), result.diagnostics.end(), [](const sm1::Diagnostic& a, const sm1::Diagnostic& b) {
    return a.line != b.line ? a.line < b.line : a.column < b.column;
  });
  return result;
}

}  // namespace d3dx9::hlsl
