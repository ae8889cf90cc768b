// HLSL tokens: identifiers, numbers, punctuation, with 1-based line and column. `#pragma
// pack_matrix(...)` lines become a Pragma token; other preprocessor lines are reported as
// unsupported (the program takes no macros and no include handler).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sm1_tokens.h"

namespace d3dx9::hlsl {

struct Location {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

enum class TokenKind : std::uint8_t {
  Identifier,
  IntLiteral,
  FloatLiteral,
  Punct,   // operators and separators; `text` holds the spelling
  Pragma,  // `text` is "row_major" or "column_major"
  End,
};

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;
  double number = 0.0;
  Location location;
};

// Every token of the source followed by one End token. Lexical errors are appended to
// `diagnostics` and the offending characters skipped.
std::vector<Token> Lex(std::string_view source, std::vector<sm1::Diagnostic>& diagnostics);

}  // namespace d3dx9::hlsl
