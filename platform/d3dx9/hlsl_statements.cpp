// Statements. vs_1_1 has no branches or loops: an `if` on a run-time condition lowers both
// branches and selects every variable that differs; loops run at compile time and so are
// unrolled.

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Turns return, break and continue into flags: once one is set, Statement and the block loop skip
// what follows until the loop or the frame is done.
bool Lowerer::Stopped() const {
  if (!frames_.empty() && frames_.back()->returned) return true;
  if (!loops_.empty() && (loops_.back().broke || loops_.back().continued)) return true;
  return false;
}

// Catches Abandon for each statement, so later ones are still lowered. It also lets callers
// restore scopes_ and dynamicDepth_ after this call without guards of their own.
void Lowerer::Statement(const Stmt& s) {
  if (Stopped()) return;
  try {
    const Nesting nesting = Enter(s.location);
    StatementInner(s);
  } catch (const Abandon&) {
  }
}

void Lowerer::StatementInner(const Stmt& s) {
  switch (s.kind) {
    case StmtKind::Empty: return;
    case StmtKind::Block:
      scopes_.emplace_back();
      for (const auto& child : s.body) {
        if (Stopped()) break;
        Statement(*child);
      }
      scopes_.pop_back();
      return;
    case StmtKind::Decl:
      for (const VarDecl& d : s.decls) LocalDecl(d);
      return;
    case StmtKind::Expr: Expr(*s.expr); return;
    case StmtKind::If: If(s); return;
    case StmtKind::For:
    case StmtKind::While:
    case StmtKind::Do: LoopStatement(s); return;
    case StmtKind::Return: {
      // The returned flag is a compile-time fact that would stop both branches, so it cannot stand
      // for a return that happens on only one of them.
      if (dynamicDepth_ > 0) Fatal(s.location, "'return' inside an 'if' on a run-time condition is not supported in vs_1_1 (there are no branches); assign to a variable and return once");
      Frame& frame = *frames_.back();
      if (frame.returnType.kind == Type::Kind::Void) {
        if (s.expr) Error(s.location, "a void function cannot return a value");
      } else if (!s.expr) {
        Error(s.location, "the function must return a value");
      } else {
        frame.returnValue = Convert(Expr(*s.expr), frame.returnType, s.expr->location);
      }
      frame.returned = true;
      return;
    }
    case StmtKind::Break:
    case StmtKind::Continue: {
      if (loops_.empty()) Fatal(s.location, std::string("'") + (s.kind == StmtKind::Break ? "break" : "continue") + "' outside a loop");
      // Compares with the depth at which the loop began. A loop inside one run-time "if" records
      // 1, so a break directly in its body (1 > 1 is false) is allowed, but one under a further
      // run-time "if" (2 > 1) is not.
      if (dynamicDepth_ > loopDynamicDepth_.back()) {
        Fatal(s.location, std::string("'") + (s.kind == StmtKind::Break ? "break" : "continue") +
                              "' under a run-time condition is not supported in vs_1_1; loops are unrolled");
      }
      (s.kind == StmtKind::Break ? loops_.back().broke : loops_.back().continued) = true;
      return;
    }
    case StmtKind::Discard: Fatal(s.location, "'discard' is not available in a vertex shader");
  }
}

// The initial value is computed before Define, so the name is not yet declared inside its own
// initializer. Without an initializer the variable starts at zero.
void Lowerer::LocalDecl(const VarDecl& d) {
  if (d.isStatic && !d.isConst) {
    // A function-level static keeps no state across vertices here; treat it as a local.
  }
  const Type t = DeclType(d);
  if (t.kind == Type::Kind::Void) Fatal(d.location, "variable '" + d.name + "' cannot be void");
  Symbol symbol;
  symbol.location = d.location;
  symbol.isConst = d.isConst;
  try {
    symbol.value = d.init ? Initializer(t, *d.init) : ZeroValue(t);
  } catch (const Abandon&) {
    // Declared all the same, so that later uses do not report it as undeclared.
    symbol.value = ErrorValue();
    Define(d.name, std::move(symbol), d.location);
    throw;
  }
  if (d.isConst && !d.init) Error(d.location, "const '" + d.name + "' needs an initial value");
  Define(d.name, std::move(symbol), d.location);
}

Vec Lowerer::Condition(const hlsl::Expr& e) {
  const Value v = Expr(e);
  // The error has been reported already; a constant 0 lets the caller carry on without a second
  // message.
  if (v.type.kind == Type::Kind::Error) return Scalar(0);
  if (v.type.kind != Type::Kind::Scalar) {
    if (v.type.kind == Type::Kind::Vector) Fatal(e.location, "a condition must be a scalar, not '" + Spell(v.type) + "'");
    Fatal(e.location, "a condition must be a scalar");
  }
  return ConvertBase(v.vec, v.type.base, Base::Bool, e.location);
}

// A constant condition lowers only the chosen branch and leaves dynamicDepth_ alone, so "if (i ==
// 2) break;" works in an unrolled loop where i is known.
void Lowerer::If(const Stmt& s) {
  const Vec cond = Condition(*s.expr);
  float c[4];
  if (IsLiteral(cond, c)) {
    if (c[0] != 0) {
      Statement(*s.then);
    } else if (s.otherwise) {
      Statement(*s.otherwise);
    }
    return;
  }
  // Both branches run; variables that differ afterwards are selected by the condition.
  std::uint64_t components = 0;
  for (const auto& scope : scopes_) {
    for (const auto& [name, symbol] : scope) components += ComponentCountAll(symbol.value.type);
  }
  // The charge grows with all variables in scope, not just those the branches touch: ten float4
  // and one float4x4 make 56 components and cost 7.
  Spend(components / 8, s.location);  // the copies below
  const Scopes before = scopes_;
  ++dynamicDepth_;
  Statement(*s.then);
  Scopes afterThen = scopes_;
  // The else branch must start from the values before the "if", not from those the then branch
  // left. With no else, these earlier values are the other side of the merge.
  scopes_ = before;
  if (s.otherwise) Statement(*s.otherwise);
  --dynamicDepth_;
  for (std::size_t i = 0; i < scopes_.size() && i < afterThen.size(); ++i) {
    for (auto& [name, symbol] : scopes_[i]) {
      const auto it = afterThen[i].find(name);
      if (it == afterThen[i].end()) continue;
      // For "x = 1; if (c) x = 2;" this selects between 2, from the then branch, and 1, still held
      // in scopes_.
      symbol.value = Merge(cond, it->second.value, symbol.value, s.location);
    }
  }
}

// Yields a where cond is true and b elsewhere. Both must have the same type and shape, as two
// states of one variable do. Equal parts are kept without a select, so an untouched variable,
// matrix row or member costs nothing.
Value Lowerer::Merge(const Vec& cond, const Value& a, const Value& b, const Location& at) {
  if (a.type.kind == Type::Kind::Error) return a;  // an error already reported on one side
  if (b.type.kind == Type::Kind::Error) return b;
  Value out = b;
  switch (a.type.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector:
      if (!SameVec(a.vec, b.vec)) out.vec = VSelect(cond, a.vec, b.vec, at);
      break;
    case Type::Kind::Matrix:
      for (std::size_t r = 0; r < a.rows.size(); ++r) {
        if (!SameVec(a.rows[r], b.rows[r])) out.rows[r] = VSelect(cond, a.rows[r], b.rows[r], at);
      }
      break;
    case Type::Kind::Struct:
    case Type::Kind::Array:
      for (std::size_t m = 0; m < a.members.size(); ++m) out.members[m] = Merge(cond, a.members[m], b.members[m], at);
      break;
    default: break;
  }
  return out;
}

// Runs the loop while lowering it, emitting the body once per pass. "for (int i = 0; i < 3; ++i)"
// tests i at 0, 1, 2 and 3 and lowers the body three times. The outer scope keeps i alive between
// passes.
void Lowerer::LoopStatement(const Stmt& s) {
  constexpr unsigned kMaxIterations = 1024;
  scopes_.emplace_back();
  if (s.kind == StmtKind::For && s.init) Statement(*s.init);
  loops_.emplace_back();
  loopDynamicDepth_.push_back(dynamicDepth_);
  unsigned iterations = 0;
  bool first = true;
  const std::size_t errorsBefore = diagnostics_.size();
  while (true) {
    // A do loop skips the test on its first pass only.
    if (!(s.kind == StmtKind::Do && first) && s.expr) {
      Vec cond;
      try {
        cond = Condition(*s.expr);
      } catch (const Abandon&) {
        break;  // reported; the scopes and loops pushed above are popped below
      }
      float c[4];
      if (!IsLiteral(cond, c)) {
        Error(s.expr->location, "the loop condition does not have a constant value; vs_1_1 has no branches, so only loops with constant bounds can be unrolled");
        break;
      }
      if (c[0] == 0) break;
    }
    first = false;
    // Pass 1024 is still lowered; the error comes on starting pass 1025.
    if (++iterations > kMaxIterations) {
      Error(s.location, "the loop runs more than 1024 times; it cannot be unrolled");
      break;
    }
    loops_.back() = Loop{};
    Statement(*s.then);
    if (diagnostics_.size() != errorsBefore) break;  // further iterations would only repeat it
    if (loops_.back().broke || (!frames_.empty() && frames_.back()->returned)) break;
    // Cleared before the step and the next test, so that Stopped does not still report the
    // finished pass as cut short.
    loops_.back().continued = false;
    if (s.step) {
      try {
        Expr(*s.step);
      } catch (const Abandon&) {
        break;
      }
    }
    // A "for" without a condition gets one pass in which to leave by break or return; coming this
    // far means it did not.
    if (!s.expr && s.kind == StmtKind::For) {
      Error(s.location, "a loop without a condition cannot be unrolled");
      break;
    }
  }
  loopDynamicDepth_.pop_back();
  loops_.pop_back();
  scopes_.pop_back();
}

}  // namespace d3dx9::hlsl::lowering
