#include <cctype>
#include <set>

#include "hlsl_ast.h"

namespace d3dx9::hlsl {

namespace {

// Thrown inside the parser to unwind to the nearest recovery point; never leaves Parse.
struct SyntaxError {};

// How deep the syntax tree may nest (expressions, statements, initialiser lists, chains of
// operators and postfixes). Every stage after the parser recurses over the tree, so this
// bound keeps them all within the stack; real shaders nest a few dozen levels at most.
constexpr int kMaxNesting = 256;

// Splits a name into its leading letters and the rest, then checks each part. "float4x3" gives
// "float" and "4x3", which passes as digit, x, digit; "float5" fails because sizes run from 1 to
// 4, and "floaty" fails because the whole word is taken as the base.
bool IsBuiltinTypeName(const std::string& name) {
  static const std::set<std::string> kBases = {"float", "half", "double", "int", "uint", "bool", "dword"};
  if (name == "void" || name == "vector" || name == "matrix" || name == "texture" || name == "sampler" ||
      name == "sampler1D" || name == "sampler2D" || name == "sampler3D" || name == "samplerCUBE" ||
      name == "string") {
    return true;
  }
  std::size_t i = 0;
  while (i < name.size() && std::isalpha(static_cast<unsigned char>(name[i]))) ++i;
  if (kBases.count(name.substr(0, i)) == 0) return false;
  const std::string rest = name.substr(i);
  if (rest.empty()) return true;
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '4';
  return rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4';
}

class Parser {
 public:
  // Both references are kept, not copied, so the token list and the diagnostics must outlive the
  // parser.
  Parser(const std::vector<Token>& tokens, std::vector<sm1::Diagnostic>& diagnostics)
      : tokens_(tokens), diagnostics_(diagnostics) {}

  // Good for one call, because the tree is moved out at the end. Every failed declaration still
  // makes progress: SyncTopLevel consumes at least one token unless the end is reached, so the
  // loop terminates.
  Program Run() {
    while (!AtEnd()) {
      try {
        TopLevelDecl();
      } catch (const SyntaxError&) {
        SyncTopLevel();
      }
    }
    return std::move(program_);
  }

 private:
  const Token& Cur() const { return tokens_[pos_]; }
  // Clamped to the last token, so looking past the end yields that token again. This and Cur need
  // a non-empty list whose last token is End.
  const Token& Ahead(std::size_t n) const { return tokens_[std::min(pos_ + n, tokens_.size() - 1)]; }
  bool AtEnd() const { return Cur().kind == TokenKind::End; }
  bool IsPunct(std::string_view p) const { return Cur().kind == TokenKind::Punct && Cur().text == p; }
  bool IsIdent(std::string_view s) const { return Cur().kind == TokenKind::Identifier && Cur().text == s; }
  // The End token is never consumed, which keeps pos_ a valid index. The reference points into the
  // caller's list, not at the cursor, so callers may go on using it after further tokens are
  // taken.
  const Token& Take() {
    const Token& t = tokens_[pos_];
    if (!AtEnd()) ++pos_;
    return t;
  }
  bool Accept(std::string_view p) {
    if (IsPunct(p)) {
      Take();
      return true;
    }
    return false;
  }

  // Counts one level of nesting for as long as it lives; Deepen adds levels for the links of a
  // chain (a + b + c, a.x.y) built in a loop rather than by recursion.
  class Nesting {
   public:
    Nesting(Parser& parser, const Location& at) : parser_(parser) { Deepen(at); }
    // Gives back exactly the levels taken, also while a SyntaxError unwinds, so the count is right
    // again when a recovery point resumes.
    ~Nesting() { parser_.depth_ -= levels_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    void Deepen(const Location& at) {
      // Tested before either counter changes: if the constructor fails here, no destructor will
      // run, and there must be nothing to give back.
      if (parser_.depth_ >= kMaxNesting) {
        parser_.Fail(at, "expressions and statements nest too deeply (more than " + std::to_string(kMaxNesting) + " levels)");
      }
      ++parser_.depth_;
      ++levels_;
    }

   private:
    Parser& parser_;
    int levels_ = 0;
  };

  [[noreturn]] void Fail(const Location& at, std::string message) {
    diagnostics_.push_back({at.line, at.column, std::move(message)});
    throw SyntaxError{};
  }
  // Names the token under the cursor as the culprit, so call it before taking that token.
  [[noreturn]] void Unexpected(std::string_view expected) {
    const Token& t = Cur();
    const std::string found = t.kind == TokenKind::End ? "end of file" : "'" + t.text + "'";
    Fail(t.location, "syntax error: expected " + std::string(expected) + ", found " + found);
  }
  void Expect(std::string_view p) {
    if (!Accept(p)) Unexpected("'" + std::string(p) + "'");
  }
  std::string ExpectIdent(std::string_view what) {
    if (Cur().kind != TokenKind::Identifier) Unexpected(what);
    return Take().text;
  }

  // Skips the rest of a broken declaration by counting braces. With the cursor in a bad parameter
  // list, the body's "{" raises depth to 1, the semicolons inside are ignored, and its "}" brings
  // depth to 0 and ends the skip, along with an optional ";". A stray "}" takes depth to -1 and is
  // consumed too; otherwise the main loop would meet it again forever.
  void SyncTopLevel() {
    int depth = 0;
    while (!AtEnd()) {
      if (IsPunct("{")) ++depth;
      if (IsPunct("}")) {
        --depth;
        if (depth <= 0) {
          Take();
          Accept(";");
          return;
        }
      }
      if (IsPunct(";") && depth == 0) {
        Take();
        return;
      }
      Take();
    }
  }

  // Unlike SyncTopLevel, this leaves a "}" met at depth 0 in place, because Block needs it to
  // close itself. A nested "{ ... }" met on the way is skipped whole and ends the skip.
  void SyncStatement() {
    int depth = 0;
    while (!AtEnd()) {
      if (IsPunct("{")) ++depth;
      if (IsPunct("}")) {
        if (depth == 0) return;  // the enclosing block's end
        --depth;
        if (depth == 0) {
          Take();
          return;
        }
      }
      if (IsPunct(";") && depth == 0) {
        Take();
        return;
      }
      Take();
    }
  }

  // A struct name counts as a type only once StructDefinition has recorded it, so structs must be
  // defined ahead of their use.
  bool IsTypeStart() const {
    if (Cur().kind != TokenKind::Identifier) return false;
    return IsBuiltinTypeName(Cur().text) || structNames_.count(Cur().text) > 0;
  }

  static bool IsQualifier(const std::string& s) {
    return s == "static" || s == "const" || s == "uniform" || s == "extern" || s == "row_major" ||
           s == "column_major" || s == "in" || s == "out" || s == "inout" || s == "inline" ||
           s == "volatile" || s == "shared" || s == "precise";
  }

  // A qualifier or "struct" also starts a declaration, even though neither is itself a type name.
  bool IsDeclStart() const {
    return IsTypeStart() || (Cur().kind == TokenKind::Identifier && IsQualifier(Cur().text)) || IsIdent("struct");
  }

  // Qualifiers and the type name.
  VarDecl DeclPrefix() {
    VarDecl decl;
    // Qualifiers may come in any order and may repeat. Those without a branch below, such as "in",
    // "inline" or "precise", are accepted and leave no trace in the tree.
    while (Cur().kind == TokenKind::Identifier && IsQualifier(Cur().text)) {
      const std::string q = Take().text;
      if (q == "static") decl.isStatic = true;
      else if (q == "const") decl.isConst = true;
      else if (q == "uniform") decl.isUniform = true;
      else if (q == "extern") decl.isExtern = true;
      else if (q == "row_major") decl.type.rowMajor = true;
      else if (q == "column_major") decl.type.columnMajor = true;
      else if (q == "out") decl.direction = ParamDirection::Out;
      else if (q == "inout") decl.direction = ParamDirection::InOut;
    }
    decl.type.location = Cur().location;
    if (IsIdent("struct")) {
      Take();  // `struct Name var;` names a declared struct
    }
    if (!IsTypeStart()) {
      // An identifier here was most likely meant as a type, so it gets a message of its own
      // instead of the general syntax error.
      if (Cur().kind == TokenKind::Identifier) {
        Fail(Cur().location, "unknown type '" + Cur().text + "'");
      }
      Unexpected("a type");
    }
    decl.type.name = Take().text;
    // Both words pass IsBuiltinTypeName, which lets the template form reach this clearer message.
    // Without "<" they go through as plain type names.
    if (decl.type.name == "vector" || decl.type.name == "matrix") {
      if (IsPunct("<")) Fail(decl.type.location, "template type '" + decl.type.name + "<...>' is not supported; use float4, float4x4 and the like");
    }
    if (!decl.type.rowMajor && !decl.type.columnMajor) {
      decl.type.rowMajor = packRowMajor_;
    }
    return decl;
  }

  // The parts after the name: array size, semantic or register binding, initializer.
  void DeclSuffix(VarDecl& decl, bool allowInit) {
    // Takes a single dimension, and the size stays an unevaluated expression. Empty brackets are
    // an error, since Expression needs an operand.
    if (Accept("[")) {
      decl.arraySize = Expression();
      Expect("]");
    }
    // Loops so that a semantic and a register binding can both follow, in either order. If one
    // kind is given twice, the later one replaces the earlier.
    while (Accept(":")) {
      if (IsIdent("register")) {
        Take();
        Expect("(");
        decl.registerBinding = ExpectIdent("a register such as c4");
        Expect(")");
      } else {
        decl.semantic = ExpectIdent("a semantic");
      }
    }
    // Parses with Assignment, not Expression, so that in "float a = 1, b = 2" the comma is left to
    // separate the declarators. With allowInit false the "=" stays unread and the caller's next
    // Expect reports it.
    if (allowInit && Accept("=")) {
      decl.init = IsPunct("{") ? InitList() : Assignment();
    }
  }

  // Accepts nested lists, an empty list, and a trailing comma: after the comma in "{1, 2,}" the
  // loop sees "}" and stops with two elements.
  ExprPtr InitList() {
    auto list = std::make_unique<Expr>();
    list->kind = ExprKind::InitList;
    list->location = Cur().location;
    Nesting nesting(*this, list->location);
    Expect("{");
    while (!IsPunct("}")) {
      list->args.push_back(IsPunct("{") ? InitList() : Assignment());
      if (!Accept(",")) break;
    }
    Expect("}");
    return list;
  }

  void TopLevelDecl() {
    if (Cur().kind == TokenKind::Pragma) {
      packRowMajor_ = Take().text == "row_major";
      return;
    }
    if (Accept(";")) return;
    // The brace as third token tells a definition, "struct Name {", from a use, "struct Name
    // var;", which falls through to DeclPrefix.
    if (IsIdent("struct") && Ahead(1).kind == TokenKind::Identifier && Ahead(2).kind == TokenKind::Punct &&
        Ahead(2).text == "{") {
      StructDefinition();
      return;
    }
    if (IsIdent("technique") || IsIdent("technique10") || IsIdent("pass") || IsIdent("sampler_state")) {
      Fail(Cur().location, "'" + Cur().text + "' blocks are not supported; compile a single entry function");
    }
    if (IsIdent("typedef") || IsIdent("cbuffer") || IsIdent("tbuffer") || IsIdent("namespace") || IsIdent("class") ||
        IsIdent("interface")) {
      Fail(Cur().location, "'" + Cur().text + "' is not supported");
    }
    // Variables and functions start alike, so the prefix and name are read first and the token
    // after the name decides: "(" means a function.
    VarDecl prefix = DeclPrefix();
    const Location nameAt = Cur().location;
    const std::string name = ExpectIdent("a name");
    if (IsPunct("(")) {
      Function(prefix, name, nameAt);
      return;
    }
    std::string declName = name;
    Location declAt = nameAt;
    // Each declarator gets a fresh VarDecl built from the shared prefix, so an array size,
    // semantic or initializer stays with its own name. In "float a[2], b;" only a is an array.
    while (true) {
      VarDecl decl;
      decl.type = prefix.type;
      decl.isStatic = prefix.isStatic;
      decl.isConst = prefix.isConst;
      decl.isUniform = prefix.isUniform;
      decl.isExtern = prefix.isExtern;
      decl.name = declName;
      decl.location = declAt;
      DeclSuffix(decl, true);
      // The size is read before the push below, so it is the index the new element will have: with
      // two globals stored, the entry records 2. Swapping the two lines would make every index one
      // too high.
      program_.order.push_back({TopLevel::Kind::Variable, program_.globals.size()});
      program_.globals.push_back(std::move(decl));
      if (!Accept(",")) break;
      declAt = Cur().location;
      declName = ExpectIdent("a name");
    }
    Expect(";");
  }

  void StructDefinition() {
    Take();  // struct
    StructDecl decl;
    decl.location = Cur().location;
    decl.name = Take().text;
    // Recorded before the members are read, so that if the body has an error, later uses of the
    // name do not also fail as an unknown type.
    structNames_.insert(decl.name);
    Expect("{");
    while (!IsPunct("}") && !AtEnd()) {
      VarDecl prefix = DeclPrefix();
      do {
        VarDecl member;
        member.type = prefix.type;
        member.location = Cur().location;
        member.name = ExpectIdent("a member name");
        // Members cannot have initializers, so an "=" after one ends in the "expected ';'" error
        // below.
        DeclSuffix(member, false);
        decl.members.push_back(std::move(member));
      } while (Accept(","));
      Expect(";");
    }
    Expect("}");
    Expect(";");
    program_.order.push_back({TopLevel::Kind::Struct, program_.structs.size()});
    program_.structs.push_back(std::move(decl));
  }

  // Only the type is taken from the prefix; qualifiers such as "static" in front of a function are
  // dropped. The cursor must be on the opening parenthesis.
  void Function(const VarDecl& prefix, const std::string& name, const Location& at) {
    FunctionDecl fn;
    fn.returnType = prefix.type;
    fn.name = name;
    fn.location = at;
    Expect("(");
    if (!IsPunct(")")) {
      // Looks one token further so that "(void)" means no parameters, while a void followed by a
      // name still goes through the parameter loop.
      if (IsIdent("void") && Ahead(1).kind == TokenKind::Punct && Ahead(1).text == ")") {
        Take();
      } else {
        do {
          VarDecl param = DeclPrefix();
          param.location = Cur().location;
          param.name = ExpectIdent("a parameter name");
          DeclSuffix(param, true);
          fn.params.push_back(std::move(param));
        } while (Accept(","));
      }
    }
    Expect(")");
    if (Accept(":")) {
      fn.semantic = ExpectIdent("a semantic");
    }
    // A prototype is stored as a function without a body. A later definition adds a second entry
    // under the same name, so code searching program_.functions must expect both.
    if (Accept(";")) {
      program_.order.push_back({TopLevel::Kind::Function, program_.functions.size()});
      program_.functions.push_back(std::move(fn));
      return;
    }
    // The function is stored only after Block returns. Errors inside statements are handled within
    // Block and do not lose it, but a missing final "}" does.
    fn.body = Block();
    program_.order.push_back({TopLevel::Kind::Function, program_.functions.size()});
    program_.functions.push_back(std::move(fn));
  }

  StmtPtr Block() {
    auto block = std::make_unique<Stmt>();
    block->kind = StmtKind::Block;
    block->location = Cur().location;
    // Taken before the brace is consumed. If the limit is hit, the enclosing block's SyncStatement
    // starts at this "{" and skips the whole nested block, not just part of it.
    Nesting nesting(*this, block->location);
    Expect("{");
    while (!IsPunct("}") && !AtEnd()) {
      try {
        // A failed statement is left out of the body and its neighbours are kept, so one pass can
        // report several errors.
        block->body.push_back(Statement());
      } catch (const SyntaxError&) {
        SyncStatement();
      }
    }
    Expect("}");
    return block;
  }

  // Tries the statement forms by first token, leaving the expression statement for last. A nested
  // block costs two levels, one here and one in Block.
  StmtPtr Statement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->location = Cur().location;
    Nesting nesting(*this, stmt->location);
    if (IsPunct("{")) return Block();
    if (Accept(";")) {
      stmt->kind = StmtKind::Empty;
      return stmt;
    }
    if (IsPunct("[")) {
      // Attributes such as [unroll] or [loop]: loops are always unrolled here.
      Take();
      while (!IsPunct("]") && !AtEnd()) Take();
      Expect("]");
      return Statement();
    }
    if (IsIdent("if")) {
      Take();
      stmt->kind = StmtKind::If;
      Expect("(");
      stmt->expr = Expression();
      Expect(")");
      stmt->then = Statement();
      // The innermost open "if" checks for "else" first, so in "if (a) if (b) x; else y;" the else
      // belongs to "if (b)".
      if (IsIdent("else")) {
        Take();
        stmt->otherwise = Statement();
      }
      return stmt;
    }
    if (IsIdent("for")) {
      Take();
      stmt->kind = StmtKind::For;
      Expect("(");
      if (!Accept(";")) {
        // Both calls consume the first ";" themselves, so it is not expected again here.
        stmt->init = IsDeclStart() ? DeclStatement() : ExprStatement();
      }
      // An omitted condition or step leaves its pointer null, which the lowering tests for.
      if (!IsPunct(";")) stmt->expr = Expression();
      Expect(";");
      if (!IsPunct(")")) stmt->step = Expression();
      Expect(")");
      stmt->then = Statement();
      return stmt;
    }
    if (IsIdent("while")) {
      Take();
      stmt->kind = StmtKind::While;
      Expect("(");
      stmt->expr = Expression();
      Expect(")");
      stmt->then = Statement();
      return stmt;
    }
    if (IsIdent("do")) {
      Take();
      stmt->kind = StmtKind::Do;
      stmt->then = Statement();
      if (!IsIdent("while")) Unexpected("'while'");
      Take();
      Expect("(");
      stmt->expr = Expression();
      Expect(")");
      Expect(";");
      return stmt;
    }
    if (IsIdent("return")) {
      Take();
      stmt->kind = StmtKind::Return;
      if (!IsPunct(";")) stmt->expr = Expression();
      Expect(";");
      return stmt;
    }
    if (IsIdent("break") || IsIdent("continue") || IsIdent("discard")) {
      const std::string word = Take().text;
      stmt->kind = word == "break" ? StmtKind::Break : word == "continue" ? StmtKind::Continue : StmtKind::Discard;
      Expect(";");
      return stmt;
    }
    if (IsIdent("switch")) {
      Fail(Cur().location, "'switch' is not supported; use if/else");
    }
    // A type name followed by "(" is a constructor call such as "float3(1, 2, 3);", which is an
    // expression. With a qualifier in front, IsTypeStart is false and the statement is still a
    // declaration.
    if (IsDeclStart() && !(IsTypeStart() && Ahead(1).kind == TokenKind::Punct && Ahead(1).text == "(")) {
      return DeclStatement();
    }
    return ExprStatement();
  }

  // Also used for the first part of a "for". Of the qualifiers, only static and const are carried
  // over besides the type.
  StmtPtr DeclStatement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::Decl;
    stmt->location = Cur().location;
    VarDecl prefix = DeclPrefix();
    do {
      VarDecl decl;
      decl.type = prefix.type;
      decl.isStatic = prefix.isStatic;
      decl.isConst = prefix.isConst;
      decl.location = Cur().location;
      decl.name = ExpectIdent("a variable name");
      DeclSuffix(decl, true);
      stmt->decls.push_back(std::move(decl));
    } while (Accept(","));
    Expect(";");
    return stmt;
  }

  StmtPtr ExprStatement() {
    auto stmt = std::make_unique<Stmt>();
    stmt->kind = StmtKind::Expr;
    stmt->location = Cur().location;
    stmt->expr = Expression();
    Expect(";");
    return stmt;
  }

  // ---- expressions ----

  ExprPtr Make(ExprKind kind, const Location& at) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->location = at;
    return e;
  }

  // The comma level, used where a comma cannot be a separator: "a, b, c" becomes ((a, b), c).
  // Lists and call arguments call Assignment instead.
  ExprPtr Expression() {
    Nesting nesting(*this, Cur().location);
    ExprPtr e = Assignment();
    while (IsPunct(",")) {
      // The comma operator: evaluate both, keep the right.
      const Location at = Take().location;
      nesting.Deepen(at);
      auto comma = Make(ExprKind::Binary, at);
      comma->name = ",";
      comma->args.push_back(std::move(e));
      comma->args.push_back(Assignment());
      e = std::move(comma);
    }
    return e;
  }

  // Recursing on the right side makes assignment right-associative: "a = b = c" is a = (b = c).
  // Whether the left side can be assigned to is not checked here.
  ExprPtr Assignment() {
    Nesting nesting(*this, Cur().location);
    ExprPtr left = Conditional();
    static const std::set<std::string> kAssign = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    if (Cur().kind == TokenKind::Punct && kAssign.count(Cur().text) > 0) {
      const Token& op = Take();
      auto e = Make(ExprKind::Assign, op.location);
      e->name = op.text;
      e->args.push_back(std::move(left));
      e->args.push_back(IsPunct("{") ? InitList() : Assignment());
      return e;
    }
    return left;
  }

  // The last arm is parsed by Assignment, so "a ? b : c ? d : e" groups as a ? b : (c ? d : e).
  ExprPtr Conditional() {
    ExprPtr cond = Binary(0);
    if (IsPunct("?")) {
      const Location at = Take().location;
      auto e = Make(ExprKind::Ternary, at);
      e->args.push_back(std::move(cond));
      e->args.push_back(Assignment());
      Expect(":");
      e->args.push_back(Assignment());
      return e;
    }
    return cond;
  }

  // Higher binds tighter. Real operators start at 1, so Binary(0) accepts them all, and -1 ends
  // the operand chain at tokens such as ")" or "=".
  static int Precedence(const std::string& op) {
    if (op == "||") return 1;
    if (op == "&&") return 2;
    if (op == "|") return 3;
    if (op == "^") return 4;
    if (op == "&") return 5;
    if (op == "==" || op == "!=") return 6;
    if (op == "<" || op == ">" || op == "<=" || op == ">=") return 7;
    if (op == "<<" || op == ">>") return 8;
    if (op == "+" || op == "-") return 9;
    if (op == "*" || op == "/" || op == "%") return 10;
    return -1;
  }

  // Precedence climbing: takes only operators that bind tighter than minPrecedence. For "a - b * c
  // - d", the first "-" (9) calls Binary(9), which takes "*" (10) but stops at the second "-"
  // because 9 <= 9. The loop here then takes it, giving (a - (b * c)) - d. Stopping on equal
  // precedence is what makes operators left-associative.
  ExprPtr Binary(int minPrecedence) {
    Nesting nesting(*this, Cur().location);
    ExprPtr left = Unary();
    while (Cur().kind == TokenKind::Punct) {
      const int p = Precedence(Cur().text);
      if (p < 0 || p <= minPrecedence) break;
      const Token& op = Take();
      nesting.Deepen(op.location);
      auto e = Make(ExprKind::Binary, op.location);
      e->name = op.text;
      e->args.push_back(std::move(left));
      e->args.push_back(Binary(p));
      left = std::move(e);
    }
    return left;
  }

  // Tells "(float3)v" from "(float3(1, 2, 3))" by the token after the type name. A "[" also
  // counts, so that Unary can report array casts by name.
  bool IsCastAhead() const {
    if (!IsPunct("(")) return false;
    const Token& t = Ahead(1);
    if (t.kind != TokenKind::Identifier) return false;
    const bool type = IsBuiltinTypeName(t.text) || structNames_.count(t.text) > 0 || t.text == "row_major" ||
                      t.text == "column_major";
    if (!type) return false;
    const Token& close = Ahead(2);
    return close.kind == TokenKind::Punct && (close.text == ")" || close.text == "[");
  }

  ExprPtr Unary() {
    Nesting nesting(*this, Cur().location);
    if (Cur().kind == TokenKind::Punct &&
        (Cur().text == "-" || Cur().text == "+" || Cur().text == "!" || Cur().text == "~" || Cur().text == "++" ||
         Cur().text == "--")) {
      const Token& op = Take();
      auto e = Make(ExprKind::Unary, op.location);
      e->name = op.text;
      e->args.push_back(Unary());
      return e;
    }
    if (IsCastAhead()) {
      const Location at = Take().location;
      auto e = Make(ExprKind::Cast, at);
      e->castType.location = Cur().location;
      e->castType.name = Take().text;
      e->castType.rowMajor = packRowMajor_;
      if (IsPunct("[")) Fail(Cur().location, "casts to array types are not supported");
      Expect(")");
      // The operand is a Unary, so "(float3)a * b" casts a alone, while "(float3)a.x" casts a.x
      // because postfixes are read first.
      e->args.push_back(Unary());
      return e;
    }
    return Postfix(Primary());
  }

  // Wraps the finished operand once for each postfix, left to right: "m[1].x" becomes
  // Member(Index(m, 1)). The loop adds no recursion, hence the explicit Deepen for each link.
  ExprPtr Postfix(ExprPtr e) {
    Nesting nesting(*this, Cur().location);
    while (true) {
      if (IsPunct(".") || IsPunct("[") || IsPunct("++") || IsPunct("--")) nesting.Deepen(Cur().location);
      if (IsPunct(".")) {
        const Location at = Take().location;
        auto m = Make(ExprKind::Member, at);
        m->name = ExpectIdent("a member or swizzle");
        m->args.push_back(std::move(e));
        e = std::move(m);
      } else if (IsPunct("[")) {
        const Location at = Take().location;
        auto ix = Make(ExprKind::Index, at);
        ix->args.push_back(std::move(e));
        ix->args.push_back(Expression());
        Expect("]");
        e = std::move(ix);
      } else if (IsPunct("++") || IsPunct("--")) {
        const Token& op = Take();
        auto p = Make(ExprKind::Postfix, op.location);
        p->name = op.text;
        p->args.push_back(std::move(e));
        e = std::move(p);
      } else {
        return e;
      }
    }
  }

  ExprPtr Primary() {
    const Token& t = Cur();
    if (t.kind == TokenKind::IntLiteral || t.kind == TokenKind::FloatLiteral) {
      Take();
      auto e = Make(ExprKind::Number, t.location);
      e->number = t.number;
      e->isInt = t.kind == TokenKind::IntLiteral;
      return e;
    }
    if (t.kind == TokenKind::Identifier) {
      if (t.text == "true" || t.text == "false") {
        Take();
        auto e = Make(ExprKind::Bool, t.location);
        e->number = t.text == "true" ? 1.0 : 0.0;
        return e;
      }
      Take();
      // Constructors such as float4(...) arrive here as well and become ordinary Call nodes named
      // after the type.
      if (IsPunct("(")) {
        auto call = Make(ExprKind::Call, t.location);
        call->name = t.text;
        Take();
        if (!IsPunct(")")) {
          do {
            call->args.push_back(Assignment());
          } while (Accept(","));
        }
        Expect(")");
        return call;
      }
      auto e = Make(ExprKind::Name, t.location);
      e->name = t.text;
      return e;
    }
    // Parentheses leave no node; the grouping survives only in the tree's shape.
    if (IsPunct("(")) {
      Take();
      ExprPtr inner = Expression();
      Expect(")");
      return inner;
    }
    Unexpected("an expression");
  }

  const std::vector<Token>& tokens_;
  std::vector<sm1::Diagnostic>& diagnostics_;
  std::size_t pos_ = 0;
  Program program_;
  std::set<std::string> structNames_;
  bool packRowMajor_ = false;
  int depth_ = 0;  // see Nesting
};

}  // namespace

// The list must end with an End token. The result holds whatever parsed, even after errors, so
// callers have to look at the diagnostics to tell whether it is complete.
Program Parse(const std::vector<Token>& tokens, std::vector<sm1::Diagnostic>& diagnostics) {
  return Parser(tokens, diagnostics).Run();
}

}  // namespace d3dx9::hlsl
