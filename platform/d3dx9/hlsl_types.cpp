// Types as the checker sees them: resolving written type names, spelling them in messages,
// counting components, and converting values between types (the implicit conversions of
// assignment and arguments, and the wider set that explicit casts allow).

#include <algorithm>
#include <cctype>
#include <cmath>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Gives the type as written in source for use in messages, such as float4x3 or, through the
// recursion, float2[8].
std::string Lowerer::Spell(const Type& t) const {
  auto base = [&](Base b) { return b == Base::Float ? "float" : b == Base::Int ? "int" : "bool"; };
  switch (t.kind) {
    case Type::Kind::Error: return "<error>";
    case Type::Kind::Void: return "void";
    case Type::Kind::Scalar: return base(t.base);
    case Type::Kind::Vector: return base(t.base) + std::to_string(t.cols);
    case Type::Kind::Matrix: return base(t.base) + std::to_string(t.rows) + "x" + std::to_string(t.cols);
    case Type::Kind::Struct: return structs_[static_cast<std::size_t>(t.structId)].name;
    case Type::Kind::Array: return Spell(*t.element) + "[" + std::to_string(t.length) + "]";
  }
  return "?";
}

// Struct names are tried first, then the name is split after its leading letters: "float4x3" gives
// "float" and "4x3", whose characters 0 and 2 are the rows and columns. The suffix is taken as
// given, so a built-in name must end in nothing, one digit, or digit, x, digit.
Type Lowerer::ResolveType(const hlsl::TypeName& name) {
  const std::string& n = name.name;
  for (std::size_t i = 0; i < structs_.size(); ++i) {
    if (structs_[i].name == n) {
      Type t;
      t.kind = Type::Kind::Struct;
      t.structId = static_cast<int>(i);
      return t;
    }
  }
  if (n == "void") return Type::Void();
  std::size_t i = 0;
  while (i < n.size() && std::isalpha(static_cast<unsigned char>(n[i]))) ++i;
  const std::string baseName = n.substr(0, i);
  Base base = Base::Float;
  // Type has three bases, so half and double are treated as float, and uint and dword as int.
  if (baseName == "float" || baseName == "half" || baseName == "double") base = Base::Float;
  else if (baseName == "int" || baseName == "uint" || baseName == "dword") base = Base::Int;
  else if (baseName == "bool") base = Base::Bool;
  else Fatal(name.location, "type '" + n + "' is not supported in vs_1_1");
  const std::string rest = n.substr(i);
  if (rest.empty()) return Type::Scalar(base);
  if (rest.size() == 1) return Type::Vector(base, static_cast<unsigned>(rest[0] - '0'));
  const unsigned r = static_cast<unsigned>(rest[0] - '0');
  const unsigned c = static_cast<unsigned>(rest[2] - '0');
  // Column-major is the default, and it also wins when both modifiers are written.
  return Type::Matrix(base, r, c, name.rowMajor && !name.columnMajor);
}

// Resolves the written type and wraps it in an array type when a size is given. The size goes
// through the ordinary expression code, so a constant expression works as well as a plain number.
Type Lowerer::DeclType(const VarDecl& decl) {
  Type t = ResolveType(decl.type);
  if (decl.arraySize) {
    const Value size = Expr(*decl.arraySize);
    float v[4];
    // IsLiteral has to come first: it fills v, which the range tests after it read. The floor test
    // refuses a size such as 2.5.
    if (!IsLiteral(size.vec, v) || size.type.kind != Type::Kind::Scalar || v[0] < 1 || v[0] > 256 ||
        v[0] != std::floor(v[0])) {
      Fatal(decl.arraySize->location, "array size must be a constant integer from 1 to 256");
    }
    Type a;
    a.kind = Type::Kind::Array;
    a.element = std::make_shared<const Type>(t);
    a.length = static_cast<unsigned>(v[0]);
    // The length limit alone does not bound the size: 256 elements of float4x4 are already 4096
    // components.
    if (ComponentCountAll(a) > kMaxComponents) {
      Fatal(decl.arraySize->location, "'" + decl.name + "' has more than " + std::to_string(kMaxComponents) + " components");
    }
    return a;
  }
  return t;
}

// Does not look into structs: a struct, or an array of structs, counts as 0. Use ComponentCountAll
// where structs can occur.
unsigned Lowerer::ComponentCount(const Type& t) {
  switch (t.kind) {
    case Type::Kind::Scalar: return 1;
    case Type::Kind::Vector: return t.cols;
    case Type::Kind::Matrix: return static_cast<unsigned>(t.rows) * t.cols;
    case Type::Kind::Array: return t.length * ComponentCount(*t.element);
    default: return 0;
  }
}

// Follows structs through structs_. For a struct still being declared it counts the members added
// so far, which is why DeclareStruct needs its own test for self-containment.
unsigned Lowerer::ComponentCountAll(const Type& t) const {
  if (t.kind == Type::Kind::Struct) {
    unsigned n = 0;
    for (const auto& m : structs_[static_cast<std::size_t>(t.structId)].members) n += ComponentCountAll(m.type);
    return n;
  }
  if (t.kind == Type::Kind::Array) return t.length * ComponentCountAll(*t.element);
  return ComponentCount(t);
}

// Structs are equal by identity, not by layout. Row or column order is ignored for matrices,
// because a Value stores rows in both cases and the order matters only for uniform registers.
bool Lowerer::SameType(const Type& a, const Type& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Type::Kind::Struct: return a.structId == b.structId;
    case Type::Kind::Array: return a.length == b.length && SameType(*a.element, *b.element);
    case Type::Kind::Matrix: return a.base == b.base && a.rows == b.rows && a.cols == b.cols;
    default: return a.base == b.base && a.cols == b.cols;
  }
}

// The placeholder after a reported error. Convert passes it on without a message, so one mistake
// does not set off a chain of conversion errors; its vec is a real zero, so code that reads it
// finds a valid operand.
Value Lowerer::ErrorValue() {
  Value v;
  v.type = Type::Error();
  v.vec = Scalar(0);
  return v;
}

// Not limited to scalars: the type takes its width from v, so the type and the vector agree.
Value Lowerer::MakeScalarValue(Base base, const Vec& v) {
  Value out;
  out.type = Type::Vector(base, v.width);
  out.vec = v;
  return out;
}

// Fills the part of Value that the kind uses: vec for scalars and vectors, rows for matrices,
// members for structs and arrays. The other kinds get a scalar zero in vec.
Value Lowerer::ZeroValue(const Type& t) {
  Value v;
  v.type = t;
  switch (t.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector: v.vec = Splat(0, t.Width()); break;
    case Type::Kind::Matrix:
      for (unsigned r = 0; r < t.rows; ++r) v.rows.push_back(Splat(0, t.cols));
      break;
    case Type::Kind::Struct:
      for (const auto& m : structs_[static_cast<std::size_t>(t.structId)].members) v.members.push_back(ZeroValue(m.type));
      break;
    case Type::Kind::Array:
      for (unsigned i = 0; i < t.length; ++i) v.members.push_back(ZeroValue(*t.element));
      break;
    default: v.vec = Scalar(0); break;
  }
  return v;
}

// Every numeric component in order (rows of matrices, members of structs and arrays).
void Lowerer::Flatten(const Value& v, std::vector<Vec>& out) const {
  // Matrices go row by row even if they are column-major. Unflatten takes components in this same
  // order, so the two must change together. Error and void values add nothing.
  switch (v.type.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector:
      for (const Vec& s : Scalars(v.vec)) out.push_back(s);
      break;
    case Type::Kind::Matrix:
      for (const Vec& r : v.rows) {
        for (const Vec& s : Scalars(r)) out.push_back(s);
      }
      break;
    case Type::Kind::Struct:
    case Type::Kind::Array:
      for (const Value& m : v.members) Flatten(m, out);
      break;
    default: break;
  }
}

// Builds a value of type t from components taken in order from `parts` at `next`.
Value Lowerer::Unflatten(const Type& t, const std::vector<Vec>& parts, std::size_t& next, const Location& at) {
  Value v;
  v.type = t;
  // Cuts the next n components and advances the cursor, which the recursive calls share. There is
  // no bounds check, so `parts` must hold at least ComponentCountAll(t) components from the
  // starting position; both callers here ensure that.
  auto take = [&](unsigned n) {
    std::vector<Vec> p(parts.begin() + static_cast<std::ptrdiff_t>(next), parts.begin() + static_cast<std::ptrdiff_t>(next + n));
    next += n;
    return Build(p, at);
  };
  switch (t.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector: v.vec = take(t.Width()); break;
    case Type::Kind::Matrix:
      for (unsigned r = 0; r < t.rows; ++r) v.rows.push_back(take(t.cols));
      break;
    case Type::Kind::Struct:
      for (const auto& m : structs_[static_cast<std::size_t>(t.structId)].members) v.members.push_back(Unflatten(m.type, parts, next, at));
      break;
    case Type::Kind::Array:
      for (unsigned i = 0; i < t.length; ++i) v.members.push_back(Unflatten(*t.element, parts, next, at));
      break;
    default: break;
  }
  return v;
}

// A Value stores rows, so a column has to be gathered one component from each row.
Vec Lowerer::MatrixColumn(const Value& m, unsigned c, const Location& at) {
  std::vector<Vec> parts;
  for (unsigned r = 0; r < m.type.rows; ++r) parts.push_back(Comp(m.rows[r], c));
  return Build(parts, at);
}

// Base conversion of a scalar or vector.
Vec Lowerer::ConvertBase(const Vec& v, Base from, Base to, const Location& at) {
  // Conversion to float costs no instructions, because int and bool values are already held as
  // float numbers.
  if (from == to || to == Base::Float) return v;
  // Non-zero becomes 1 and zero becomes 0, so 0.5 and -3 both give 1. Conversion to int, in
  // contrast, cuts toward zero: 2.7 becomes 2 and -2.7 becomes -2.
  if (to == Base::Bool) return from == Base::Bool ? v : VNotEqualZero(v, at);
  // To int: floats are truncated; bools are already 0 or 1.
  return from == Base::Float ? VTrunc(v, at) : v;
}

// Handles structs and arrays first, then numeric sources by shape: scalar, vector, matrix.
// Implicit conversions may repeat a scalar or drop components; explicitCast adds filling a struct
// or array from a scalar and regrouping between vectors and matrices. A conversion that is not
// allowed reports an error and returns ErrorValue, so callers can continue.
Value Lowerer::Convert(const Value& v, const Type& to, const Location& at, bool explicitCast) {
  const Type& from = v.type;
  if (from.kind == Type::Kind::Error || to.kind == Type::Kind::Error) return ErrorValue();
  auto fail = [&]() -> Value {
    Error(at, "cannot convert from '" + Spell(from) + "' to '" + Spell(to) + "'");
    Value e = ErrorValue();
    return e;
  };
  // Structs and arrays match by type alone; the numeric shape rules below do not apply to them.
  if (to.kind == Type::Kind::Struct || to.kind == Type::Kind::Array || from.kind == Type::Kind::Struct ||
      from.kind == Type::Kind::Array) {
    if (SameType(from, to)) return v;
    if (explicitCast && from.IsNumeric() && ComponentCountAll(to) > 0) {
      // (Struct)scalar and the like: every component from the scalar.
      if (from.kind == Type::Kind::Scalar) {
        // One copy of the scalar per component, so Unflatten uses up the list exactly.
        std::vector<Vec> parts(ComponentCountAll(to), v.vec);
        std::size_t next = 0;
        return Unflatten(to, parts, next, at);
      }
    }
    return fail();
  }
  if (!from.IsNumeric() || !to.IsNumeric()) return fail();
  Value out;
  out.type = to;
  if (from.kind == Type::Kind::Scalar) {
    // The base is converted before widening, so a truncation is computed on one component rather
    // than on each copy.
    const Vec s = ConvertBase(v.vec, from.base, to.base, at);
    if (to.kind == Type::Kind::Matrix) {
      // Every element gets the scalar, not just the diagonal.
      for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(Widen(s, to.cols));
    } else {
      out.vec = Widen(s, to.Width());
    }
    return out;
  }
  if (from.kind == Type::Kind::Vector) {
    if (to.kind == Type::Kind::Matrix) {
      // A one-row matrix takes the leading components: float4 to float1x3 keeps .xyz. The
      // one-column case below does the same with one component per row.
      if (to.rows == 1 && to.cols <= from.cols) {
        out.rows.push_back(ConvertBase(Swz(v.vec, Iota(to.cols)), from.base, to.base, at));
        return out;
      }
      if (to.cols == 1 && to.rows <= from.cols) {
        for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(ConvertBase(Comp(v.vec, r), from.base, to.base, at));
        return out;
      }
      // Regrouping needs an explicit cast and an exact count. (float2x2)v puts v.xy in row 0 and
      // v.zw in row 1.
      if (explicitCast && ComponentCount(to) == from.cols) {
        for (unsigned r = 0; r < to.rows; ++r) {
          std::vector<unsigned> comps;
          for (unsigned c = 0; c < to.cols; ++c) comps.push_back(r * to.cols + c);
          out.rows.push_back(ConvertBase(Swz(v.vec, comps), from.base, to.base, at));
        }
        return out;
      }
      return fail();
    }
    // A vector may shrink but not grow, even with an explicit cast: float4 to float2 keeps .xy,
    // while float2 to float3 is an error. A scalar target has width 1 and takes .x.
    if (to.Width() > from.cols) return fail();
    out.vec = ConvertBase(Swz(v.vec, Iota(to.Width())), from.base, to.base, at);
    return out;
  }
  // From a matrix.
  if (to.kind == Type::Kind::Matrix) {
    // Keeps the upper left part, so float4x4 to float3x3 drops the last row and column. A target
    // larger in either direction is refused.
    if (to.rows > from.rows || to.cols > from.cols) return fail();
    for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(ConvertBase(Swz(v.rows[r], Iota(to.cols)), from.base, to.base, at));
    return out;
  }
  if (from.rows == 1 && to.Width() <= from.cols) {
    out.vec = ConvertBase(Swz(v.rows[0], Iota(to.Width())), from.base, to.base, at);
    return out;
  }
  // A one-column matrix has its components spread over the rows, so they are gathered before the
  // base conversion.
  if (from.cols == 1 && to.Width() <= from.rows) {
    std::vector<Vec> parts;
    for (unsigned r = 0; r < to.Width(); ++r) parts.push_back(Comp(v.rows[r], 0));
    out.vec = ConvertBase(Build(parts, at), from.base, to.base, at);
    return out;
  }
  // For any other matrix shape, a scalar is the element in row 0, column 0.
  if (to.kind == Type::Kind::Scalar) {
    out.vec = ConvertBase(Comp(v.rows[0], 0), from.base, to.base, at);
    return out;
  }
  // Takes the leading components in row order: (float4) of a float3x3 gives row 0 followed by the
  // first element of row 1. The count test ensures that the resize only shortens the list.
  if (explicitCast && ComponentCount(from) >= to.Width()) {
    std::vector<Vec> flat;
    Flatten(v, flat);
    flat.resize(to.Width());
    out.vec = ConvertBase(Build(flat, at), from.base, to.base, at);
    return out;
  }
  return fail();
}

// The component list 0 to n - 1, used with Swz to keep the first n components in place.
std::vector<unsigned> Lowerer::Iota(unsigned n) {
  std::vector<unsigned> v;
  for (unsigned i = 0; i < n; ++i) v.push_back(i);
  return v;
}

// Changes just the base in the type; the components stay as they are, since ints and bools are
// already held as floats. Values that are not numeric come back unchanged.
Value Lowerer::ToFloat(const Value& v, const Location&) {
  Value out = v;
  if (out.type.IsNumeric()) out.type.base = Base::Float;
  return out;
}

// The common type of two operands. The base is float if either side is float, otherwise int, so
// bool with bool gives int. A scalar takes the other side's shape, and two vectors or two matrices
// shrink to the smaller size: float4 with float2 gives float2.
Type Lowerer::ArithmeticType(const Type& a, const Type& b, const Location& at) {
  if (!a.IsNumeric() || !b.IsNumeric()) Fatal(at, "type mismatch: '" + Spell(a) + "' and '" + Spell(b) + "'");
  Base base = Base::Int;
  if (a.base == Base::Float || b.base == Base::Float) base = Base::Float;
  if (a.kind == Type::Kind::Matrix || b.kind == Type::Kind::Matrix) {
    if (a.kind == Type::Kind::Scalar) return Type::Matrix(base, b.rows, b.cols, b.rowMajor);
    if (b.kind == Type::Kind::Scalar) return Type::Matrix(base, a.rows, a.cols, a.rowMajor);
    // A matrix and a vector have no common shape here, so a product of the two must not come
    // through this function.
    if (a.kind != b.kind) Fatal(at, "type mismatch: '" + Spell(a) + "' and '" + Spell(b) + "'");
    // Rows and columns shrink separately: 4x3 with 3x4 gives 3x3. The row or column order comes
    // from the left operand.
    return Type::Matrix(base, std::min(a.rows, b.rows), std::min(a.cols, b.cols), a.rowMajor);
  }
  const unsigned wa = a.Width();
  const unsigned wb = b.Width();
  if (wa == 1) return Type::Vector(base, wb);
  if (wb == 1) return Type::Vector(base, wa);
  return Type::Vector(base, std::min(wa, wb));
}

}  // namespace d3dx9::hlsl::lowering
