// The intrinsic functions: one table row each (name, arity, how the arguments convert, the
// result type, and the lowering to shader model 1 instructions), and the checks the rows share.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Requires the exact count, since no intrinsic here has optional arguments. Intrinsic calls it
// before touching any argument, so later code can index args without bounds checks.
void Lowerer::Arity(const hlsl::Expr& e, const std::vector<Value>& args, std::size_t n) {
  if (args.size() != n) {
    Fatal(e.location, "'" + e.name + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", " +
                          std::to_string(args.size()) + " given");
  }
}

// Arguments converted to one float scalar or vector type (the widest that all share).
std::vector<Value> Lowerer::Common(const hlsl::Expr& e, const std::vector<Value>& args, Type* out) {
  Type t = Type::Scalar(Base::Float);
  bool first = true;
  for (const Value& a : args) {
    // Matrices are refused because their data sits in rows, while the lowerings that use this rule
    // read only vec.
    if (!a.type.IsNumeric() || a.type.kind == Type::Kind::Matrix) {
      Fatal(e.location, "'" + e.name + "' needs scalar or vector arguments, not '" + Spell(a.type) + "'");
    }
    if (first) {
      // The first argument sets the starting width, so the scalar default above does not take part
      // in choosing the common type.
      t = Type::Vector(Base::Float, a.type.Width());
      first = false;
    } else {
      t = ArithmeticType(t, a.type, e.location);
      // The base goes back to float after each step, so an int or bool argument cannot change it,
      // whatever ArithmeticType picks.
      t.base = Base::Float;
    }
  }
  // A second pass is needed because the common type is known only once every argument has been
  // seen.
  std::vector<Value> conv;
  for (const Value& a : args) conv.push_back(Convert(ToFloat(a, e.location), t, e.location));
  // The out pointer is optional; a caller that needs only the converted values may pass null.
  if (out != nullptr) *out = t;
  return conv;
}

// Only pairs a type with a vector and converts nothing, so the caller must make sure that the
// width of v fits t.
Value Lowerer::Vector(const Type& t, const Vec& v) {
  Value out;
  out.type = t;
  out.vec = v;
  return out;
}

Value Lowerer::FloatValue(const Vec& v) { return MakeScalarValue(Base::Float, v); }

namespace {

// How an intrinsic's arguments are checked and converted before its lowering sees them.
enum class Args : std::uint8_t {
  Common,       // all to one float scalar or vector type, the widest that all share
  FirstCommon,  // the first alone as Common; the others are out-arguments, written by the lowering
  FloatScalar,  // each to float
  Float3,       // each to float3
  Float4,       // each to float4
  BoolVector,   // one scalar or vector, its components made 0 or 1
  Matrix,       // one matrix, as it is
  AsIs,         // as they are; the lowering checks them
};

// The type of an intrinsic's result.
enum class Result : std::uint8_t {
  Common,   // the arguments' common type
  Float,    // float, of the lowered width
  Float3,   // float3
  Float4,   // float4
  Bool,     // bool, of the lowered width
  Void,     // nothing (the lowering wrote its out-arguments)
  Lowered,  // the lowering's own value (matrices)
};

// One call being lowered: its arguments after the table's argument rule.
struct IntrinsicCall {
  // Both references point at the caller's expression, so a call object must not outlive the
  // Intrinsic call that made it.
  const hlsl::Expr& expr;
  std::vector<Value> args;
  Type type;  // Args::Common and FirstCommon: the common type
  const Location& at;

  // Unchecked access to the converted arguments. Under FirstCommon only index 0 exists, and matrix
  // arguments must be read through args, as their data is in rows.
  const Vec& operator[](std::size_t i) const { return args[i].vec; }
};

using VectorLowering = Vec (*)(Lowerer&, const IntrinsicCall&);
using ValueLowering = Value (*)(Lowerer&, const IntrinsicCall&);

// Result decides which of the two function pointers is used, so a row must fill the matching one.
// The lambdas capture nothing, which lets them convert to plain function pointers in a constexpr
// table.
struct IntrinsicInfo {
  std::string_view name;
  std::uint8_t arity;
  Args args;
  Result result;
  VectorLowering lower;                // every result but Lowered
  ValueLowering lowerValue = nullptr;  // Result::Lowered
};

// Each lowering is the shader model 1 sequence that computes the intrinsic.
constexpr IntrinsicInfo kIntrinsics[] = {
    {"mul", 2, Args::AsIs, Result::Lowered, nullptr,
     [](Lowerer& l, const IntrinsicCall& c) { return l.Mul(c.args[0], c.args[1], c.at); }},
    {"dot", 2, Args::Common, Result::Float, [](Lowerer& l, const IntrinsicCall& c) { return l.VDot(c[0], c[1], c.at); }},
    {"abs", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VAbs(c[0], c.at); }},
    {"saturate", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // Raises to 0 first, then caps at 1: 1.7 stays 1.7 and becomes 1, while -0.3 becomes 0 and
       // stays 0.
       return l.VMin(l.VMax(a, l.Splat(0, a.width), at), l.Splat(1, a.width), at);
     }},
    {"min", 2, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VMin(c[0], c[1], c.at); }},
    {"max", 2, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VMax(c[0], c[1], c.at); }},
    {"clamp", 3, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.VMin(l.VMax(c[0], c[1], c.at), c[2], c.at); }},
    {"lerp", 3, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.VMad(c[2], l.VSub(c[1], c[0], c.at), c[0], c.at); }},
    {"frac", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VFrc(c[0], c.at); }},
    {"floor", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VFloor(c[0], c.at); }},
    {"ceil", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.Negate(l.VFloor(l.Negate(c[0]), c.at)); }},
    {"round", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // Floor after adding one half sends ties upward: 2.5 gives floor(3.0) = 3 and -2.5 gives
       // floor(-2.0) = -2.
       return l.VFloor(l.VAdd(a, l.Splat(0.5f, a.width), at), at);
     }},
    {"trunc", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VTrunc(c[0], c.at); }},
    {"sign", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VSign(c[0], c.at); }},
    {"step", 2, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VSge(c[1], c[0], c.at); }},
    {"fmod", 2, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Vec& b = c[1];
       const Location& at = c.at;
       // The quotient is truncated toward zero, so the result takes the sign of a. For a = -7 and
       // b = 3, the quotient -2.33 becomes -2, and -7 - (-2 * 3) = -1.
       const Vec q = l.VTrunc(l.VMul(a, l.PerComponent(Opcode::Rcp, b, at), at), at);
       return l.VSub(a, l.VMul(q, b, at), at);
     }},
    {"rsqrt", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.PerComponent(Opcode::Rsq, c[0], c.at); }},
    {"sqrt", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.VMul(c[0], l.PerComponent(Opcode::Rsq, c[0], c.at), c.at); }},
    {"exp2", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.PerComponent(Opcode::Exp, c[0], c.at); }},
    {"log2", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.PerComponent(Opcode::Log, c[0], c.at); }},
    {"exp", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // Exp is a power of two, so the exponent is first scaled by log2(e): exp(1) becomes
       // 2^1.4427 = 2.718.
       return l.PerComponent(Opcode::Exp, l.VMul(a, l.Splat(1.44269504088896341f, a.width), at), at);
     }},
    {"log", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // Log is base two; multiplying by ln(2) changes the base. For a = 8 this is 3 * 0.6931 =
       // 2.079.
       return l.VMul(l.PerComponent(Opcode::Log, a, at), l.Splat(0.693147180559945309f, a.width), at);
     }},
    {"log10", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // The same change of base with log10(2): for a = 8, 3 * 0.30103 = 0.903.
       return l.VMul(l.PerComponent(Opcode::Log, a, at), l.Splat(0.301029995663981195f, a.width), at);
     }},
    // 2^(y log2 |x|): the base's sign is ignored, as on the hardware.
    {"pow", 2, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Location& at = c.at;
       // For pow(-2, 3), log2|-2| is 1, times 3 is 3, and 2^3 gives 8 rather than -8.
       return l.PerComponent(Opcode::Exp, l.VMul(c[1], l.PerComponent(Opcode::Log, c[0], at), at), at);
     }},
    {"sin", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VSin(c[0], 0.0f, c.at); }},
    {"cos", 1, Args::Common, Result::Common, [](Lowerer& l, const IntrinsicCall& c) { return l.VSin(c[0], 0.25f, c.at); }},
    {"tan", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec& a = c[0];
       const Location& at = c.at;
       // Sine times the reciprocal of cosine; the 0.25 is the quarter-turn phase that the cos row
       // also uses.
       return l.VMul(l.VSin(a, 0.0f, at), l.PerComponent(Opcode::Rcp, l.VSin(a, 0.25f, at), at), at);
     }},
    {"sincos", 3, Args::FirstCommon, Result::Void,
     [](Lowerer& l, const IntrinsicCall& c) {
       // The out-arguments are written through their expressions, because only the first argument
       // was converted. Since c[0] names a graph value and not a variable, the cosine below still
       // uses the original angle even if this store overwrites the variable it came from.
       l.Store(*c.expr.args[1], l.Vector(c.type, l.VSin(c[0], 0.0f, c.at)), c.at);
       l.Store(*c.expr.args[2], l.Vector(c.type, l.VSin(c[0], 0.25f, c.at)), c.at);
       // A placeholder: the row's signature needs a Vec, and Result::Void gives it the type void.
       return l.Scalar(0);
     }},
    {"degrees", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.VMul(c[0], l.Splat(57.2957795130823209f, c[0].width), c.at); }},
    {"radians", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) { return l.VMul(c[0], l.Splat(0.0174532925199432958f, c[0].width), c.at); }},
    {"length", 1, Args::Common, Result::Float,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec d = l.VDot(c[0], c[0], c.at);
       // There is no square root instruction, so sqrt(d) is formed as d * 1/sqrt(d). For (3, 4), d
       // = 25 and 25 * 0.2 = 5.
       return l.VMul(d, l.Op(Opcode::Rsq, 1, {d}, c.at), c.at);
     }},
    {"distance", 2, Args::Common, Result::Float,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec diff = l.VSub(c[0], c[1], c.at);
       const Vec d = l.VDot(diff, diff, c.at);
       return l.VMul(d, l.Op(Opcode::Rsq, 1, {d}, c.at), c.at);
     }},
    {"normalize", 1, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Vec d = l.VDot(c[0], c[0], c.at);
       // The single reciprocal length is spread to the argument's width before the multiply: (3,
       // 4) * 0.2 = (0.6, 0.8).
       return l.VMul(c[0], l.Widen(l.Op(Opcode::Rsq, 1, {d}, c.at), c.type.Width()), c.at);
     }},
    {"cross", 2, Args::Float3, Result::Float3,
     [](Lowerer& l, const IntrinsicCall& c) {
       // Holds the subtracted half of the cross product, a.zxy * b.yzx. The Mad below computes
       // a.yzx * b.zxy minus this, so x is a.y*b.z - a.z*b.y, and (1,0,0) with (0,1,0) gives
       // (0,0,1).
       const Vec t = l.VMul(l.Swz(c[0], {2, 0, 1}), l.Swz(c[1], {1, 2, 0}), c.at);
       return l.VMad(l.Swz(c[0], {1, 2, 0}), l.Swz(c[1], {2, 0, 1}), l.Negate(t), c.at);
     }},
    {"reflect", 2, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       // Computes i - 2*dot(n, i)*n, with i in c[0] and n in c[1]. For i = (1,-1) and n = (0,1), d
       // is -1, twoD is -2 and the result is (1,1). The normal is not normalized here, so it must
       // already have unit length.
       const Vec d = l.VDot(c[1], c[0], c.at);
       const Vec twoD = l.Widen(l.VAdd(d, d, c.at), c.type.Width());
       return l.VMad(l.Negate(twoD), c[1], c[0], c.at);
     }},
    {"smoothstep", 3, Args::Common, Result::Common,
     [](Lowerer& l, const IntrinsicCall& c) {
       const unsigned w = c.type.Width();
       const Location& at = c.at;
       // Position of c[2] between the edges c[0] and c[1], clamped below to 0..1 so that values
       // outside the edges give exactly 0 or 1.
       Vec x = l.VMul(l.VSub(c[2], c[0], at), l.PerComponent(Opcode::Rcp, l.VSub(c[1], c[0], at), at), at);
       x = l.VMin(l.VMax(x, l.Splat(0, w), at), l.Splat(1, w), at);
       // The curve is x*x*(3 - 2x). With edges 0 and 4 and value 1, x = 0.25, poly = 2.5 and the
       // result is 0.0625 * 2.5 = 0.15625.
       const Vec poly = l.VMad(l.Splat(-2, w), x, l.Splat(3, w), at);
       return l.VMul(l.VMul(x, x, at), poly, at);
     }},
    {"lit", 3, Args::FloatScalar, Result::Float4,
     [](Lowerer& l, const IntrinsicCall& c) {
       // Lit reads its exponent from w, so the third argument goes there and z is only filler.
       const Vec src = l.Build({c[0], c[1], l.Scalar(0), c[2]}, c.at);
       return l.Op(Opcode::Lit, 4, {src}, c.at);
     }},
    {"dst", 2, Args::Float4, Result::Float4,
     [](Lowerer& l, const IntrinsicCall& c) { return l.Op(Opcode::Dst, 4, {c[0], c[1]}, c.at); }},
    {"any", 1, Args::BoolVector, Result::Bool,
     [](Lowerer& l, const IntrinsicCall& c) {
       // BoolVector has made each component 0 or 1, so the maximum acts as a logical or: (0, 1, 0)
       // gives 1. A scalar skips the loop.
       Vec r = l.Comp(c[0], 0);
       for (unsigned i = 1; i < c[0].width; ++i) r = l.VMax(r, l.Comp(c[0], i), c.at);
       return r;
     }},
    {"all", 1, Args::BoolVector, Result::Bool,
     [](Lowerer& l, const IntrinsicCall& c) {
       // With components of 0 or 1 the product acts as a logical and: (1, 1, 0) gives 0.
       Vec r = l.Comp(c[0], 0);
       for (unsigned i = 1; i < c[0].width; ++i) r = l.VMul(r, l.Comp(c[0], i), c.at);
       return r;
     }},
    {"transpose", 1, Args::Matrix, Result::Lowered, nullptr,
     [](Lowerer& l, const IntrinsicCall& c) {
       const Value& m = c.args[0];
       Value out;
       // Row and column counts swap and the packing flag flips with them. Row i of the result is
       // column i of the source, so a 2x3 matrix yields three rows of two components.
       out.type = Type::Matrix(m.type.base, m.type.cols, m.type.rows, !m.type.rowMajor);
       for (unsigned col = 0; col < m.type.cols; ++col) out.rows.push_back(l.MatrixColumn(m, col, c.at));
       return out;
     }},
};

// Known names this target cannot compute: a clearer message than "undeclared".
constexpr std::string_view kUnsupported[] = {
    "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "determinant", "noise", "ddx", "ddy", "fwidth",
    "tex1D", "tex2D", "tex3D", "texCUBE", "tex2Dlod", "tex2Dproj", "clip", "refract", "faceforward", "modf",
    "frexp", "ldexp", "isnan", "isinf", "isfinite", "D3DCOLORtoUBYTE4", "mad", "rcp", "countbits", "asfloat", "asint"};

}  // namespace

// Finds the table row by exact name, checks the count, converts the arguments by the row's rule,
// runs its lowering and then labels the result with the row's result type. A new intrinsic needs
// only a table row unless it needs a new argument or result rule.
Value Lowerer::Intrinsic(const hlsl::Expr& e, const std::vector<Value>& args) {
  const Location& at = e.location;
  const auto info = std::find_if(std::begin(kIntrinsics), std::end(kIntrinsics),
                                 [&](const IntrinsicInfo& i) { return i.name == e.name; });
  // Both branches rely on Fatal not returning, since info is the end of the table here and is
  // dereferenced below.
  if (info == std::end(kIntrinsics)) {
    if (std::find(std::begin(kUnsupported), std::end(kUnsupported), e.name) != std::end(kUnsupported)) {
      Fatal(at, "intrinsic '" + e.name + "' is not supported for vs_1_1");
    }
    Fatal(at, "undeclared function '" + e.name + "'");
  }
  Arity(e, args, info->arity);
  // The type stays scalar float unless the Common or FirstCommon rule replaces it, so lowerings
  // under other rules must not take a width from it.
  IntrinsicCall call{e, {}, Type::Scalar(Base::Float), at};
  switch (info->args) {
    case Args::Common: call.args = Common(e, args, &call.type); break;
    case Args::FirstCommon: call.args = Common(e, {args[0]}, &call.type); break;
    case Args::FloatScalar:
    case Args::Float3:
    case Args::Float4: {
      const Type t = info->args == Args::FloatScalar ? Type::Scalar(Base::Float)
                                                      : Type::Vector(Base::Float, info->args == Args::Float3 ? 3 : 4);
      for (const Value& a : args) call.args.push_back(Convert(ToFloat(a, at), t, at));
      break;
    }
    case Args::BoolVector:
      if (!args[0].type.IsNumeric() || args[0].type.kind == Type::Kind::Matrix) {
        Fatal(at, "'" + e.name + "' needs a scalar or vector");
      }
      call.args.push_back(MakeScalarValue(Base::Bool, ConvertBase(args[0].vec, args[0].type.base, Base::Bool, at)));
      break;
    case Args::Matrix:
      if (args[0].type.kind != Type::Kind::Matrix) Fatal(at, "'" + e.name + "' needs a matrix");
      call.args = args;
      break;
    case Args::AsIs: call.args = args; break;
  }
  // A conversion can fail by yielding an error value instead of stopping; returning here keeps the
  // lowering from working on a meaningless vector.
  for (const Value& a : call.args) {
    if (a.type.kind == Type::Kind::Error) return ErrorValue();  // the conversion reported it
  }
  // Must come before the call below, because rows with this result have a null lower pointer.
  if (info->result == Result::Lowered) return info->lowerValue(*this, call);
  const Vec v = info->lower(*this, call);
  switch (info->result) {
    case Result::Common: return Vector(call.type, v);
    case Result::Float: return FloatValue(v);
    case Result::Float3: return Vector(Type::Vector(Base::Float, 3), v);
    case Result::Float4: return Vector(Type::Vector(Base::Float, 4), v);
    case Result::Bool: return MakeScalarValue(Base::Bool, v);
    case Result::Void: return Vector(Type::Void(), v);
    // Already returned above; the case is listed so that the switch names every enumerator.
    case Result::Lowered: break;
  }
  return ErrorValue();
}

// HLSL mul: row vector times matrix, matrix times column vector, matrix product, or scalar.
Value Lowerer::Mul(const Value& a, const Value& b, const Location& at) {
  const Type& ta = a.type;
  const Type& tb = b.type;
  if (!ta.IsNumeric() || !tb.IsNumeric()) Fatal(at, "'mul' needs numeric arguments");
  // Tested first, so a scalar with any numeric partner becomes an ordinary product and the cases
  // below see only vectors and matrices.
  if (ta.kind == Type::Kind::Scalar || tb.kind == Type::Kind::Scalar) return BinaryValues("*", a, b, at);
  if (ta.kind == Type::Kind::Vector && tb.kind == Type::Kind::Vector) {
    Type t;
    const std::vector<Value> conv = [&] {
      hlsl::Expr fake;
      fake.name = "mul";
      fake.location = at;
      return Common(fake, {a, b}, &t);
    }();
    return FloatValue(VDot(conv[0].vec, conv[1].vec, at));
  }
  if (ta.kind == Type::Kind::Vector && tb.kind == Type::Kind::Matrix) {
    // v (1 x R) times M (R x C): result_j = sum_i v_i M_ij.
    const unsigned rows = std::min<unsigned>(ta.cols, tb.rows);
    // Sizes that differ are cut to the shorter one: a float4 times a 3-row matrix uses x, y and z,
    // and a float3 times a 4-row matrix ignores the last row.
    const Vec v = Swz(a.vec, Iota(rows));
    std::vector<Vec> columns;
    bool direct = true;
    for (unsigned j = 0; j < tb.cols; ++j) {
      // A copy with its rows trimmed, so each extracted column is as long as v.
      Value sub = b;
      sub.type.rows = static_cast<std::uint8_t>(rows);
      sub.rows.resize(rows);
      columns.push_back(MatrixColumn(sub, j, at));
      // A column that is not a Construct node can be an operand as it stands, so one dot product
      // per column is enough. If any column must be assembled from several values, the sum over
      // rows below is used instead.
      direct = direct && module_.nodes[columns.back().node].kind != NodeKind::Construct;
    }
    Value out;
    out.type = Type::Vector(Base::Float, tb.cols);
    if (direct || rows < 2) {
      std::vector<Vec> parts;
      for (const Vec& c : columns) parts.push_back(VDot(v, c, at));
      out.vec = Build(parts, at);
      return out;
    }
    // Sums the rows scaled by the components of v. For v = (1,2) and rows (1,2), (3,4), acc starts
    // as (1,2) and ends as (2*3+1, 2*4+2) = (7,10).
    Vec acc = VMul(Widen(Comp(v, 0), tb.cols), b.rows[0], at);
    for (unsigned i = 1; i < rows; ++i) acc = VMad(Widen(Comp(v, i), tb.cols), b.rows[i], acc, at);
    out.vec = acc;
    return out;
  }
  if (ta.kind == Type::Kind::Matrix && tb.kind == Type::Kind::Vector) {
    // M (R x C) times v (C x 1): result_i = dot(row_i, v).
    const unsigned cols = std::min<unsigned>(ta.cols, tb.cols);
    const Vec v = Swz(b.vec, Iota(cols));
    bool direct = true;
    // The mirror of the case above: here the rows are the dot product operands, so the rows are
    // what must not be Construct nodes.
    for (const Vec& r : a.rows) direct = direct && module_.nodes[r.node].kind != NodeKind::Construct;
    Value out;
    out.type = Type::Vector(Base::Float, ta.rows);
    if (direct || cols < 2) {
      std::vector<Vec> parts;
      for (const Vec& r : a.rows) parts.push_back(VDot(Swz(r, Iota(cols)), v, at));
      out.vec = Build(parts, at);
      return out;
    }
    // Sums the columns scaled by the components of v. For rows (1,2), (3,4) and v = (5,6), acc
    // goes from (5,15) to (17,39), the same as the two row dot products.
    Vec acc = VMul(Widen(Comp(v, 0), ta.rows), MatrixColumn(a, 0, at), at);
    for (unsigned j = 1; j < cols; ++j) acc = VMad(Widen(Comp(v, j), ta.rows), MatrixColumn(a, j, at), acc, at);
    out.vec = acc;
    return out;
  }
  // Matrix product: each row of A times B.
  if (ta.cols != tb.rows) Fatal(at, "'mul' of '" + Spell(ta) + "' and '" + Spell(tb) + "': inner dimensions differ");
  Value out;
  // A 2x3 times a 3x4 matrix gives 2x4; the packing flag is taken from the left operand.
  out.type = Type::Matrix(Base::Float, ta.rows, tb.cols, ta.rowMajor);
  for (unsigned r = 0; r < ta.rows; ++r) {
    Value row;
    row.type = Type::Vector(Base::Float, ta.cols);
    row.vec = a.rows[r];
    // Each row goes back through Mul as a vector times b. The dimension check above means that
    // nothing is cut off in that case.
    out.rows.push_back(Mul(row, b, at).vec);
  }
  return out;
}

}  // namespace d3dx9::hlsl::lowering
