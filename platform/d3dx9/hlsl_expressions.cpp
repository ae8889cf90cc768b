// Expressions: literals and names, operators, assignment, constructors, and calls (user
// functions are inlined at each call).

#include <algorithm>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Lowers parsed expressions to typed values that hold one vector, or one vector for each row of a
// matrix. Expr dispatches on the kind of expression and recurses into the operands; binary
// operators bring both sides to a common type before working on components, and assignments write
// through Store. A call becomes a constructor, an inlined user function or an intrinsic, tried in
// that order. Inlining shares the scope, frame, loop and call stacks of the Lowerer, so CallUser
// has to restore them after the body. Values of the error type are passed on without a further
// message, while Fatal does not return.
Value Lowerer::Expr(const hlsl::Expr& e) {
  // The guard lives until this call returns, so it spans the recursion into all sub-expressions.
  const Nesting nesting = Enter(e.location);
  switch (e.kind) {
    case ExprKind::Number: {
      Value v;
      v.type = Type::Scalar(e.isInt ? Base::Int : Base::Float);
      // Int literals are held as floats too and differ only in their type; a float is exact for
      // whole numbers up to 2^24.
      v.vec = Scalar(static_cast<float>(e.number));
      return v;
    }
    case ExprKind::Bool: {
      Value v;
      v.type = Type::Scalar(Base::Bool);
      v.vec = Scalar(static_cast<float>(e.number));
      return v;
    }
    case ExprKind::Name: {
      Symbol* s = Lookup(e.name);
      if (s == nullptr) Fatal(e.location, "undeclared identifier '" + e.name + "'");
      // A name yields a copy of its whole value, so large variables are charged by size: 16
      // components cost 2.
      Spend(ComponentCountAll(s->value.type) / 8, e.location);  // the copy
      return s->value;
    }
    case ExprKind::Unary: return Unary(e);
    case ExprKind::Postfix: {
      // The old value is read before the update is stored, since that is what a postfix operator
      // returns.
      const Value old = Expr(*e.args[0]);
      IncDec(e, *e.args[0], e.name == "++" ? 1.0f : -1.0f);
      return old;
    }
    case ExprKind::Binary: return Binary(e);
    case ExprKind::Assign: return Assign(e);
    case ExprKind::Ternary: {
      // Both results are lowered whatever the condition is, and before it, so side effects in
      // either one take place.
      const Value a = Expr(*e.args[1]);
      const Value b = Expr(*e.args[2]);
      const Value condValue = Expr(*e.args[0]);
      if (a.type.kind == Type::Kind::Error || b.type.kind == Type::Kind::Error || condValue.type.kind == Type::Kind::Error) {
        return ErrorValue();
      }
      if (!condValue.type.IsNumeric() || condValue.type.kind == Type::Kind::Matrix) {
        Fatal(e.args[0]->location, "the condition of ?: must be a scalar or vector");
      }
      // Structs and arrays can't be converted to a common type, so they must match exactly. A
      // literal condition picks one side at once; otherwise the two are merged on the first
      // component of the condition.
      if (!a.type.IsNumeric() || !b.type.IsNumeric()) {
        if (SameType(a.type, b.type)) {
          float c[4];
          const Vec cond = ConvertBase(condValue.vec, condValue.type.base, Base::Bool, e.location);
          if (IsLiteral(cond, c)) return c[0] != 0 ? a : b;
          return Merge(Comp(cond, 0), a, b, e.location);
        }
        Fatal(e.location, "the two results of ?: have different types");
      }
      const Type t = ArithmeticType(a.type, b.type, e.location);
      const Value x = Convert(a, t, e.location);
      const Value y = Convert(b, t, e.location);
      Vec cond = ConvertBase(condValue.vec, condValue.type.base, Base::Bool, e.location);
      // A matrix is selected as a whole, by the first component of the condition.
      if (t.kind == Type::Kind::Matrix) return Merge(Comp(cond, 0), x, y, e.location);
      if (cond.width != 1 && cond.width < t.Width()) Fatal(e.location, "the condition of ?: is narrower than its results");
      // A scalar condition is spread over all components and a wider one is cut: for float2
      // results a float4 condition uses x and y.
      cond = cond.width == 1 ? Widen(cond, t.Width()) : Swz(cond, Iota(t.Width()));
      Value out;
      out.type = t;
      out.vec = VSelect(cond, x.vec, y.vec, e.location);
      return out;
    }
    case ExprKind::Call: return Call(e);
    case ExprKind::Cast: {
      const Type t = ResolveType(e.castType);
      return Convert(Expr(*e.args[0]), t, e.location, true);
    }
    case ExprKind::Member: return Member(Expr(*e.args[0]), e);
    case ExprKind::Index: return Index(e);
    // Assign handles a list on its right side itself, so only lists in other places, such as an
    // operand, arrive here.
    case ExprKind::InitList: Fatal(e.location, "an initializer list is allowed only in a declaration");
  }
  return ErrorValue();
}

// Prefix ++ and -- store first and then read the target again, so the result is the updated value.
// The other operators leave their operand unchanged.
Value Lowerer::Unary(const hlsl::Expr& e) {
  if (e.name == "++" || e.name == "--") {
    IncDec(e, *e.args[0], e.name == "++" ? 1.0f : -1.0f);
    return Expr(*e.args[0]);
  }
  const Value v = Expr(*e.args[0]);
  if (v.type.kind == Type::Kind::Error) return v;
  if (!v.type.IsNumeric()) Fatal(e.location, "operator '" + e.name + "' cannot be applied to '" + Spell(v.type) + "'");
  if (e.name == "+") return v;
  if (e.name == "~") Fatal(e.location, "bitwise operators are not supported in vs_1_1");
  Value out = v;
  if (e.name == "-") {
    // A negated bool needs a type that can hold -1, so it becomes an int.
    if (out.type.base == Base::Bool) out.type.base = Base::Int;
    if (out.type.kind == Type::Kind::Matrix) {
      for (Vec& r : out.rows) r = Negate(r);
    } else {
      out.vec = Negate(v.vec);
    }
    return out;
  }
  // "!": logical not, per component.
  if (out.type.kind == Type::Kind::Matrix) Fatal(e.location, "operator '!' cannot be applied to a matrix");
  // The conversion to bool gives 0 or 1 for each component, so 1 - b flips it: 2.5 becomes 1 and
  // then 0.
  const Vec b = ConvertBase(v.vec, v.type.base, Base::Bool, e.location);
  out.type.base = Base::Bool;
  out.vec = VSub(Splat(1, b.width), b, e.location);
  return out;
}

void Lowerer::IncDec(const hlsl::Expr& e, const hlsl::Expr& target, float delta) {
  const Value old = Expr(target);
  if (!old.type.IsNumeric() || old.type.kind == Type::Kind::Matrix) Fatal(e.location, "operator '" + e.name + "' needs a scalar or vector");
  // Starting from a copy keeps the type of the target, and only the components change.
  Value nv = old;
  nv.vec = VAdd(old.vec, Splat(delta, old.vec.width), e.location);
  Store(target, nv, e.location);
}

// Applies f row by row (matrices) or once (scalars and vectors).
Value Lowerer::Elementwise(const Value& a, const Value& b, const Type& t, const std::function<Vec(const Vec&, const Vec&)>& f) {
  Value out;
  // The result type is passed separately because comparisons take numeric operands and give bools.
  // Both operands must already have the shape of t.
  out.type = t;
  if (t.kind == Type::Kind::Matrix) {
    for (unsigned r = 0; r < t.rows; ++r) out.rows.push_back(f(a.rows[r], b.rows[r]));
  } else {
    out.vec = f(a.vec, b.vec);
  }
  return out;
}

Value Lowerer::Binary(const hlsl::Expr& e) {
  const std::string& op = e.name;
  if (op == ",") {
    // The left side is lowered only for its side effects.
    Expr(*e.args[0]);
    return Expr(*e.args[1]);
  }
  // Both operands are always lowered, also for && and ||, so there is no short-circuit evaluation.
  const Value a = Expr(*e.args[0]);
  const Value b = Expr(*e.args[1]);
  return BinaryValues(op, a, b, e.location);
}

// Works on values instead of expressions so that Assign can use it for compound operators such as
// +=.
Value Lowerer::BinaryValues(const std::string& op, const Value& a, const Value& b, const Location& at) {
  if (a.type.kind == Type::Kind::Error || b.type.kind == Type::Kind::Error) return ErrorValue();
  if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
    Fatal(at, "bitwise operator '" + op + "' is not supported in vs_1_1");
  }
  Type t = ArithmeticType(a.type, b.type, at);
  const bool logical = op == "&&" || op == "||";
  // Making both operands bool turns them into 0 or 1, which the product for && and the maximum for
  // || rely on.
  if (logical) t.base = Base::Bool;
  const Value x = Convert(a, t, at);
  const Value y = Convert(b, t, at);
  if (x.type.kind == Type::Kind::Error || y.type.kind == Type::Kind::Error) return ErrorValue();
  const bool intMath = t.base == Base::Int;
  if (op == "+") return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) { return VAdd(p, q, at); });
  if (op == "-") return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) { return VSub(p, q, at); });
  if (op == "*") return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) { return VMul(p, q, at); });
  if (op == "/") {
    return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) {
      // Division is a multiplication by the reciprocal, taken one component at a time. Int results
      // are truncated toward zero: -3 / 2 gives -1.5 and then -1.
      const Vec quotient = VMul(p, PerComponent(Opcode::Rcp, q, at), at);
      return intMath ? VTrunc(quotient, at) : quotient;
    });
  }
  if (op == "%") {
    // fmod: the remainder has the sign of the dividend.
    return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) {
      // For -1.25 % 0.75 the quotient of about -1.67 is truncated to -1, which leaves -1.25 + 0.75
      // = -0.5.
      const Vec quotient = VTrunc(VMul(p, PerComponent(Opcode::Rcp, q, at), at), at);
      return VSub(p, VMul(quotient, q, at), at);
    });
  }
  Type boolType = t;
  boolType.base = Base::Bool;
  auto compare = [&](const std::function<Vec(const Vec&, const Vec&)>& f) {
    return Elementwise(x, y, boolType, f);
  };
  // vs_1_1 has only set-if-less and set-if-greater-or-equal, so > and <= are made from them by
  // swapping the operands.
  if (op == "<") return compare([&](const Vec& p, const Vec& q) { return VSlt(p, q, at); });
  if (op == ">") return compare([&](const Vec& p, const Vec& q) { return VSlt(q, p, at); });
  if (op == "<=") return compare([&](const Vec& p, const Vec& q) { return VSge(q, p, at); });
  if (op == ">=") return compare([&](const Vec& p, const Vec& q) { return VSge(p, q, at); });
  // Equal means both p >= q and q >= p; the product of the two is 1 only when both hold.
  if (op == "==") return compare([&](const Vec& p, const Vec& q) { return VMul(VSge(p, q, at), VSge(q, p, at), at); });
  // At most one of the two comparisons can be 1, so the sum stays 0 or 1.
  if (op == "!=") return compare([&](const Vec& p, const Vec& q) { return VAdd(VSlt(p, q, at), VSlt(q, p, at), at); });
  if (op == "&&") return compare([&](const Vec& p, const Vec& q) { return VMul(p, q, at); });
  if (op == "||") return compare([&](const Vec& p, const Vec& q) { return VMax(p, q, at); });
  Fatal(at, "operator '" + op + "' is not supported");
}

Value Lowerer::Assign(const hlsl::Expr& e) {
  const hlsl::Expr& target = *e.args[0];
  Value value;
  if (e.args[1]->kind == ExprKind::InitList) {
    // A list has no type of its own, so it is built to the type of the target.
    value = Initializer(Expr(target).type, *e.args[1]);
  } else {
    value = Expr(*e.args[1]);
  }
  if (e.name != "=") {
    const Value old = Expr(target);
    // Dropping the final = leaves the plain operator: += becomes +.
    value = BinaryValues(e.name.substr(0, e.name.size() - 1), old, value, e.location);
  }
  Store(target, value, e.location);
  // The target is read back so that a chained assignment receives what was actually stored.
  return Expr(target);
}

// Type names are tried first, then user functions, then intrinsics, so a user function hides an
// intrinsic of the same name.
Value Lowerer::Call(const hlsl::Expr& e) {
  // Constructors: float4(...), float3x3(...), bool2(...).
  {
    hlsl::TypeName tn;
    tn.name = e.name;
    tn.location = e.location;
    bool isType = false;
    for (const char* prefix : {"float", "half", "double", "int", "uint", "bool"}) {
      const std::string p = prefix;
      if (e.name.rfind(p, 0) == 0) {
        const std::string rest = e.name.substr(p.size());
        // Only an empty rest, one digit from 1 to 4, or two such digits around an x makes a type
        // name: float3x3 leaves 3x3, while a function called interval leaves erval and is not
        // taken for a type.
        if (rest.empty() || (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') ||
            (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' && rest[2] <= '4')) {
          isType = true;
        }
      }
    }
    if (isType) return Construct(ResolveType(tn), e);
    for (const StructInfo& s : structs_) {
      if (s.name == e.name) Fatal(e.location, "struct '" + e.name + "' has no constructor; declare a variable and set its members");
    }
  }
  const auto fn = functions_.find(e.name);
  // The arguments are passed on unevaluated, because an out parameter needs the expression to
  // store into and not its value.
  if (fn != functions_.end()) return CallUser(e, fn->second);
  std::vector<Value> args;
  for (const auto& a : e.args) args.push_back(Expr(*a));
  for (const Value& a : args) {
    if (a.type.kind == Type::Kind::Error) return ErrorValue();
  }
  return Intrinsic(e, args);
}

// Breaks all arguments into single components, converts each to the base type of t and fills t
// from them in order, so float4 can be built from two float2 values.
Value Lowerer::Construct(const Type& t, const hlsl::Expr& e) {
  std::vector<Vec> parts;
  for (const auto& a : e.args) {
    const Value v = Expr(*a);
    if (v.type.kind == Type::Kind::Error) return ErrorValue();
    if (!v.type.IsNumeric()) Fatal(a->location, "cannot build '" + Spell(t) + "' from '" + Spell(v.type) + "'");
    std::vector<Vec> flat;
    Flatten(v, flat);
    for (const Vec& f : flat) parts.push_back(ConvertBase(f, v.type.base, t.base, a->location));
  }
  const unsigned need = ComponentCount(t);
  // Only a single scalar is repeated. float4 of one float2 gives two parts and fails the count
  // below.
  if (parts.size() == 1 && need > 1 && e.args.size() == 1) {
    parts.assign(need, parts[0]);  // float4(x) repeats x
  }
  if (parts.size() != need) {
    Fatal(e.location, "'" + Spell(t) + "' needs " + std::to_string(need) + " components, " +
                          std::to_string(parts.size()) + " given");
  }
  std::size_t next = 0;
  return Unflatten(t, parts, next, e.location);
}

// Chooses an overload by the number of arguments, not their types, and lowers its body in place.
// An exact count wins at once; otherwise the last overload whose remaining parameters all have
// defaults is used. Declarations without a body are passed over.
Value Lowerer::CallUser(const hlsl::Expr& e, const std::vector<const FunctionDecl*>& overloads) {
  const FunctionDecl* fn = nullptr;
  for (const FunctionDecl* f : overloads) {
    if (f->params.size() >= e.args.size() && f->body != nullptr) {
      bool defaults = true;
      for (std::size_t i = e.args.size(); i < f->params.size(); ++i) defaults = defaults && f->params[i].init != nullptr;
      if (defaults) {
        fn = f;
        if (f->params.size() == e.args.size()) break;
      }
    }
  }
  if (fn == nullptr) {
    Fatal(e.location, "no overload of '" + e.name + "' takes " + std::to_string(e.args.size()) + " argument" +
                          (e.args.size() == 1 ? "" : "s"));
  }
  // Each call is expanded in place, so a function that reaches itself would expand without end.
  if (std::find(callStack_.begin(), callStack_.end(), fn) != callStack_.end()) {
    Fatal(e.location, "recursive call of '" + e.name + "' is not supported");
  }
  // Arguments are evaluated in the caller's scope.
  std::vector<Value> args;
  std::vector<Type> types;
  for (std::size_t i = 0; i < fn->params.size(); ++i) {
    const VarDecl& p = fn->params[i];
    const Type t = DeclType(p);
    types.push_back(t);
    if (i < e.args.size()) {
      if (p.direction == ParamDirection::Out) {
        // An out parameter starts at zero, and its argument is not read.
        args.push_back(ZeroValue(t));
      } else {
        args.push_back(Convert(Expr(*e.args[i]), t, e.args[i]->location));
      }
    } else {
      args.push_back(Convert(Expr(*p.init), t, p.location));
    }
  }
  Frame frame;
  frame.returnType = ResolveType(fn->returnType);  // before the callee's scope: it may throw
  // scopeBase_ marks the first scope of the callee. It is saved because calls can nest.
  const std::size_t savedBase = scopeBase_;
  scopes_.emplace_back();
  scopeBase_ = scopes_.size() - 1;
  for (std::size_t i = 0; i < fn->params.size(); ++i) {
    Symbol s;
    s.value = args[i];
    s.location = fn->params[i].location;
    scopes_.back()[fn->params[i].name] = s;
  }
  // The stack holds a pointer to a local variable, so it has to be popped before this function
  // returns.
  frames_.push_back(&frame);
  callStack_.push_back(fn);
  const int savedDynamic = dynamicDepth_;
  dynamicDepth_ = 0;  // a return inside the callee is judged by the callee's own branches
  std::vector<Loop> savedLoops;
  // Hiding the caller's loops keeps a break in the callee from acting on a loop around the call.
  savedLoops.swap(loops_);
  Statement(*fn->body);
  loops_.swap(savedLoops);
  dynamicDepth_ = savedDynamic;
  callStack_.pop_back();
  frames_.pop_back();
  std::vector<Value> outs;
  // The final parameter values must be read before the scope that holds them is popped.
  for (std::size_t i = 0; i < fn->params.size(); ++i) outs.push_back(scopes_.back()[fn->params[i].name].value);
  scopes_.pop_back();
  scopeBase_ = savedBase;
  for (std::size_t i = 0; i < fn->params.size() && i < e.args.size(); ++i) {
    // Results are stored only after the caller's scope is back, so the target expressions resolve
    // to the caller's variables. They are written in parameter order, so if one variable is passed
    // twice the last store stays.
    if (fn->params[i].direction != ParamDirection::In) Store(*e.args[i], outs[i], e.args[i]->location);
  }
  if (frame.returnType.kind == Type::Kind::Void) {
    Value v;
    v.type = Type::Void();
    // A void call still needs a value to return, so it carries a zero that fills the vector.
    v.vec = Scalar(0);
    return v;
  }
  // The return value is empty when the body ended without reaching a return statement.
  if (!frame.returnValue) Fatal(e.location, "'" + e.name + "' does not return a value");
  return *frame.returnValue;
}

}  // namespace d3dx9::hlsl::lowering
