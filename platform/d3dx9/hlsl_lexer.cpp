/*
 * Turns HLSL source into tokens in one forward pass. Lex builds a Lexer on the text and calls Run,
 * which skips blanks and comments, then picks the token kind from the current character and hands
 * numbers and preprocessor lines to helpers. The helpers share one read position, and Advance is
 * what moves it, so line and column stay in step with it. Lexical errors go to the caller's list
 * and scanning goes on, so the result ends with an End token even for bad input.
 */
#include "hlsl_lexer.h"

#include <cctype>
#include <cstdlib>

namespace d3dx9::hlsl {

namespace {

// The cast to unsigned char matters in all three tests: the ctype functions are undefined for
// negative values, which plain char can give for bytes above 127.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Longest first, so that "<<=" wins over "<<" and "<".
constexpr std::string_view kPuncts[] = {
    "<<=", ">>=", "++", "--", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "==", "!=", "<=", ">=",
    "&&",  "||",  "<<", ">>", "::", "+",  "-",  "*",  "/",  "%",  "=",  "<",  ">",  "!",  "~",  "&",
    "|",   "^",   "?",  ":",  ";",  ",",  ".",  "(",  ")",  "[",  "]",  "{",  "}",
};

class Lexer {
 public:
  Lexer(std::string_view source, std::vector<sm1::Diagnostic>& diagnostics)
      : src_(source), diagnostics_(diagnostics) {}

  // lineStart stays true through blanks and block comments and turns false at the first other
  // character, so an indented # still opens a directive, while one after a token is reported as an
  // unexpected character.
  std::vector<Token> Run() {
    std::vector<Token> tokens;
    bool lineStart = true;
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c == '\n') {
        Advance();
        lineStart = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        Advance();
        continue;
      }
      if (c == '/' && Peek(1) == '/') {
        while (pos_ < src_.size() && src_[pos_] != '\n') Advance();
        continue;
      }
      if (c == '/' && Peek(1) == '*') {
        const Location start = location_;
        Advance();
        Advance();
        while (pos_ < src_.size() && !(src_[pos_] == '*' && Peek(1) == '/')) Advance();
        if (pos_ >= src_.size()) {
          Error(start, "unterminated comment");
          // Leaves the main loop with the input used up; the End token is still appended below.
          break;
        }
        Advance();
        Advance();
        continue;
      }
      if (c == '#' && lineStart) {
        // Directive stops in front of the newline, so the next round of this loop consumes it and
        // sets lineStart again.
        Directive(tokens);
        continue;
      }
      lineStart = false;
      Token token;
      token.location = location_;
      if (IsIdentStart(c)) {
        const std::size_t start = pos_;
        while (pos_ < src_.size() && IsIdentChar(src_[pos_])) Advance();
        token.kind = TokenKind::Identifier;
        token.text = std::string(src_.substr(start, pos_ - start));
        tokens.push_back(std::move(token));
        continue;
      }
      // A dot begins a number only when a digit follows: ".5" is one literal, while the dot in
      // "v.x" falls through to the punctuation table.
      if (IsDigit(c) || (c == '.' && IsDigit(Peek(1)))) {
        Number(token);
        tokens.push_back(std::move(token));
        continue;
      }
      bool matched = false;
      for (std::string_view p : kPuncts) {
        // substr clamps at the end of the source, so a spelling longer than the remaining text
        // simply fails to match.
        if (src_.substr(pos_, p.size()) == p) {
          token.kind = TokenKind::Punct;
          token.text = std::string(p);
          for (std::size_t i = 0; i < p.size(); ++i) Advance();
          tokens.push_back(std::move(token));
          matched = true;
          break;
        }
      }
      if (!matched) {
        // Printable ASCII is quoted in the message and other bytes are given by value. A UTF-8
        // e-acute thus yields two errors, for bytes 195 and 169.
        const auto byte = static_cast<unsigned char>(c);
        Error(location_, byte >= 32 && byte < 127 ? "unexpected character '" + std::string(1, c) + "'"
                                                  : "unexpected byte " + std::to_string(byte));
        // Without this step the loop would meet the same character forever.
        Advance();
      }
    }
    Token end;
    end.location = location_;
    tokens.push_back(end);
    return tokens;
  }

 private:
  // Past the end this gives a null character, which matches none of the characters or digit tests
  // it is used with, so callers need no bounds check.
  char Peek(std::size_t ahead) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

  // Requires pos_ to be inside the source. Columns count bytes, and a tab counts as one.
  void Advance() {
    if (src_[pos_] == '\n') {
      ++location_.line;
      location_.column = 1;
    } else {
      ++location_.column;
    }
    ++pos_;
  }

  void Error(Location at, std::string message) {
    diagnostics_.push_back({at.line, at.column, std::move(message)});
  }

  void Number(Token& token) {
    const std::size_t start = pos_;
    bool isFloat = false;
    // Hex digits are taken greedily, so the f in 0x1f is a digit and the value is 31, not a float
    // with a suffix.
    if (src_[pos_] == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
      Advance();
      Advance();
      while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_]))) Advance();
      token.kind = TokenKind::IntLiteral;
      token.number = static_cast<double>(std::strtoull(std::string(src_.substr(start, pos_ - start)).c_str(), nullptr, 16));
    } else {
      while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
      if (pos_ < src_.size() && src_[pos_] == '.') {
        isFloat = true;
        Advance();
        while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
      }
      // The exponent is taken only when a digit follows, directly or after a sign. In "2e" the e
      // stays unread and is caught by the check for trailing characters below.
      if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E') &&
          (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
        isFloat = true;
        Advance();
        if (src_[pos_] == '+' || src_[pos_] == '-') Advance();
        while (pos_ < src_.size() && IsDigit(src_[pos_])) Advance();
      }
      const std::string text(src_.substr(start, pos_ - start));
      token.number = std::strtod(text.c_str(), nullptr);
      token.kind = isFloat ? TokenKind::FloatLiteral : TokenKind::IntLiteral;
    }
    if (pos_ < src_.size()) {
      const char s = src_[pos_];
      // An f or h suffix makes even a whole number a float: "2f" is a FloatLiteral of 2. The u and
      // l suffixes leave the kind as it was.
      if (s == 'f' || s == 'F' || s == 'h' || s == 'H') {
        token.kind = TokenKind::FloatLiteral;
        Advance();
      } else if (s == 'u' || s == 'U' || s == 'l' || s == 'L') {
        Advance();
      }
    }
    token.text = std::string(src_.substr(start, pos_ - start));
    // Swallows the rest of the word so that "12abc" gives one error and not a number followed by
    // an identifier. The token is still emitted, with value 12.
    if (pos_ < src_.size() && IsIdentChar(src_[pos_])) {
      Error(token.location, "invalid number '" + token.text + src_[pos_] + "...'");
      while (pos_ < src_.size() && IsIdentChar(src_[pos_])) Advance();
    }
  }

  void Directive(std::vector<Token>& tokens) {
    const Location start = location_;
    const std::size_t begin = pos_;
    while (pos_ < src_.size() && src_[pos_] != '\n') Advance();
    std::string line(src_.substr(begin, pos_ - begin));
    std::string compact;
    for (char ch : line) {
      if (ch != ' ' && ch != '\t' && ch != '\r') compact += ch;
    }
    if (compact.rfind("#pragmapack_matrix(", 0) == 0) {
      const std::string arg = compact.substr(19, compact.find(')') == std::string::npos ? std::string::npos : compact.find(')') - 19);
      if (arg == "row_major" || arg == "column_major") {
        Token token;
        token.kind = TokenKind::Pragma;
        token.text = arg;
        token.location = start;
        // The token takes its place among the others, so its position relative to the declarations
        // is kept.
        tokens.push_back(std::move(token));
        return;
      }
      Error(start, "pack_matrix takes row_major or column_major");
      return;
    }
    if (compact.rfind("#pragma", 0) == 0) {
      return;  // other pragmas (warning control and the like) do not change the code
    }
    std::string name;
    for (std::size_t i = 1; i < compact.size() && IsIdentChar(compact[i]); ++i) name += compact[i];
    Error(start, "preprocessor directive '#" + name + "' is not supported");
  }

  // A view, so the source must outlive the Lexer; the tokens copy their text and do not depend on
  // it.
  std::string_view src_;
  std::vector<sm1::Diagnostic>& diagnostics_;
  std::size_t pos_ = 0;
  Location location_;
};

}  // namespace

std::vector<Token> Lex(std::string_view source, std::vector<sm1::Diagnostic>& diagnostics) {
  return Lexer(source, diagnostics).Run();
}

}  // namespace d3dx9::hlsl
