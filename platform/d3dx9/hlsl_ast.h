// The HLSL syntax tree and the parser that builds it. The tree keeps source locations for
// diagnostics; types are still spelled as written (resolved by the lowering).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hlsl_lexer.h"

namespace d3dx9::hlsl {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

// A type as written: a name ("float4", "float4x4", "int", a struct name) plus packing.
struct TypeName {
  std::string name;
  Location location;
  bool rowMajor = false;
  bool columnMajor = false;
};

enum class ExprKind : std::uint8_t {
  Number,     // number, isInt
  Bool,       // number 0 or 1
  Name,       // name
  Unary,      // op, args[0]; op is "-", "+", "!", "~", "++", "--" (prefix)
  Postfix,    // op "++" or "--", args[0]
  Binary,     // op, args[0], args[1]
  Assign,     // op "=", "+=", ..., args[0] target, args[1] value
  Ternary,    // args[0] ? args[1] : args[2]
  Call,       // name(args...), including constructors such as float4(...)
  Cast,       // (type) args[0]
  Member,     // args[0].name
  Index,      // args[0][args[1]]
  InitList,   // { args... }
};

struct Expr {
  ExprKind kind = ExprKind::Number;
  Location location;
  std::string name;  // identifier, operator, member, or called function
  double number = 0.0;
  bool isInt = false;
  TypeName castType;
  std::vector<ExprPtr> args;
};

enum class ParamDirection : std::uint8_t { In, Out, InOut };

struct VarDecl {
  TypeName type;
  std::string name;
  Location location;
  ExprPtr arraySize;  // null when not an array
  std::string semantic;
  std::string registerBinding;  // "c12" from `: register(c12)`
  ExprPtr init;
  bool isStatic = false;
  bool isConst = false;
  bool isUniform = false;
  bool isExtern = false;
  ParamDirection direction = ParamDirection::In;
};

enum class StmtKind : std::uint8_t { Block, Decl, Expr, If, For, While, Do, Return, Break, Continue, Discard, Empty };

struct Stmt {
  StmtKind kind = StmtKind::Empty;
  Location location;
  std::vector<StmtPtr> body;      // Block
  std::vector<VarDecl> decls;     // Decl
  ExprPtr expr;                   // Expr, Return value, If/While/Do condition, For condition
  StmtPtr init;                   // For
  ExprPtr step;                   // For
  StmtPtr then;                   // If then, loop body
  StmtPtr otherwise;              // If else
};

struct StructDecl {
  std::string name;
  Location location;
  std::vector<VarDecl> members;
};

struct FunctionDecl {
  TypeName returnType;
  std::string name;
  Location location;
  std::vector<VarDecl> params;
  std::string semantic;
  StmtPtr body;  // null for a declaration without a body
};

struct TopLevel {
  enum class Kind : std::uint8_t { Struct, Variable, Function } kind;
  std::size_t index;  // into the matching vector of Program
};

struct Program {
  std::vector<StructDecl> structs;
  std::vector<VarDecl> globals;
  std::vector<FunctionDecl> functions;
  std::vector<TopLevel> order;  // declarations in source order
};

// Parses the tokens of Lex. Syntax errors are appended to `diagnostics`; the parser then skips
// to the next `;` or `}` and goes on, so that every error is reported.
Program Parse(const std::vector<Token>& tokens, std::vector<sm1::Diagnostic>& diagnostics);

}  // namespace d3dx9::hlsl
