// Type checking and lowering of HLSL to the value graph of hlsl_ir.h.
//
// vs_1_1 has no branches, loops or calls, so the lowering evaluates the program symbolically:
// every variable is bound to the graph values it holds; user functions are inlined at each
// call; loops are run at compile time (their conditions must fold to constants) and so
// unrolled; an `if` on a run-time condition lowers both branches and merges every variable
// that differs with a select. Arithmetic on literals is folded with the same single-precision
// functions the CPU executor uses.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <set>

#include "hlsl_ast.h"
#include "hlsl_ir.h"
#include "sm1_math.h"

namespace d3dx9::hlsl {

namespace {

using sm1::Opcode;

enum class Base : std::uint8_t { Float, Int, Bool };

struct Type {
  enum class Kind : std::uint8_t { Error, Void, Scalar, Vector, Matrix, Struct, Array } kind = Kind::Error;
  Base base = Base::Float;
  std::uint8_t rows = 1;  // matrices
  std::uint8_t cols = 1;  // vector width, matrix columns
  int structId = -1;
  std::shared_ptr<const Type> element;  // arrays
  unsigned length = 0;                  // arrays
  bool rowMajor = false;                // matrices: register layout

  bool IsNumeric() const { return kind == Kind::Scalar || kind == Kind::Vector || kind == Kind::Matrix; }
  unsigned Width() const { return kind == Kind::Scalar ? 1u : cols; }  // scalar or vector width

  static Type Error() { return Type{}; }
  static Type Void() {
    Type t;
    t.kind = Kind::Void;
    return t;
  }
  static Type Scalar(Base b) {
    Type t;
    t.kind = Kind::Scalar;
    t.base = b;
    return t;
  }
  static Type Vector(Base b, unsigned n) {
    if (n == 1) return Scalar(b);
    Type t;
    t.kind = Kind::Vector;
    t.base = b;
    t.cols = static_cast<std::uint8_t>(n);
    return t;
  }
  static Type Matrix(Base b, unsigned r, unsigned c, bool rowMajor) {
    Type t;
    t.kind = Kind::Matrix;
    t.base = b;
    t.rows = static_cast<std::uint8_t>(r);
    t.cols = static_cast<std::uint8_t>(c);
    t.rowMajor = rowMajor;
    return t;
  }
};

struct Vec {
  std::uint32_t node = 0;
  std::array<std::uint8_t, 4> comp{0, 1, 2, 3};
  std::uint8_t width = 1;
  bool negate = false;
};

struct Value {
  Type type;
  Vec vec;                       // scalars and vectors
  std::vector<Vec> rows;         // matrices: one vector per row
  std::vector<Value> members;    // structs and arrays
  int uniformBase = -1;          // uniform arrays: first register, for run-time indexing
  unsigned uniformStride = 0;    // registers per element
};

struct StructInfo {
  std::string name;
  struct Member {
    std::string name;
    Type type;
    std::string semantic;
  };
  std::vector<Member> members;
};

struct Symbol {
  Value value;
  bool isConst = false;
  bool isUniform = false;
  Location location;
};

// Thrown to abandon lowering of the current statement after an error was reported.
struct Abandon {};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::pair<std::string, unsigned> SplitSemantic(const std::string& semantic) {
  std::string s = Upper(semantic);
  std::size_t end = s.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
  const unsigned index = end < s.size() ? static_cast<unsigned>(std::stoul(s.substr(end, 4))) : 0u;
  return {s.substr(0, end), index};
}

class Lowerer {
 public:
  Lowerer(const Program& program, std::vector<sm1::Diagnostic>& diagnostics)
      : program_(program), diagnostics_(diagnostics) {}

  Module Run(const std::string& entry) {
    scopes_.emplace_back();
    for (const TopLevel& top : program_.order) {
      try {
        switch (top.kind) {
          case TopLevel::Kind::Struct: DeclareStruct(program_.structs[top.index]); break;
          case TopLevel::Kind::Variable: DeclareGlobal(program_.globals[top.index]); break;
          case TopLevel::Kind::Function: {
            const FunctionDecl& fn = program_.functions[top.index];
            functions_[fn.name].push_back(&fn);
            break;
          }
        }
      } catch (const Abandon&) {
      }
    }
    const FunctionDecl* main = nullptr;
    for (const FunctionDecl& fn : program_.functions) {
      if (fn.name == entry && fn.body != nullptr) main = &fn;
    }
    if (main == nullptr) {
      Error(Location{}, "entry point '" + entry + "' not found");
      return std::move(module_);
    }
    module_.entryLocation = main->location;
    try {
      LowerEntry(*main);
    } catch (const Abandon&) {
    }
    return std::move(module_);
  }

 private:
  // ---- diagnostics ----

  void Error(const Location& at, std::string message) {
    for (const auto& d : diagnostics_) {
      if (d.line == at.line && d.column == at.column && d.message == message) return;
    }
    diagnostics_.push_back({at.line, at.column, std::move(message)});
  }
  [[noreturn]] void Fatal(const Location& at, std::string message) {
    Error(at, std::move(message));
    throw Abandon{};
  }

  std::string Spell(const Type& t) const {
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

  // ---- types ----

  Type ResolveType(const hlsl::TypeName& name) {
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
    if (baseName == "float" || baseName == "half" || baseName == "double") base = Base::Float;
    else if (baseName == "int" || baseName == "uint" || baseName == "dword") base = Base::Int;
    else if (baseName == "bool") base = Base::Bool;
    else Fatal(name.location, "type '" + n + "' is not supported in vs_1_1");
    const std::string rest = n.substr(i);
    if (rest.empty()) return Type::Scalar(base);
    if (rest.size() == 1) return Type::Vector(base, static_cast<unsigned>(rest[0] - '0'));
    const unsigned r = static_cast<unsigned>(rest[0] - '0');
    const unsigned c = static_cast<unsigned>(rest[2] - '0');
    return Type::Matrix(base, r, c, name.rowMajor && !name.columnMajor);
  }

  Type DeclType(const VarDecl& decl) {
    Type t = ResolveType(decl.type);
    if (decl.arraySize) {
      const Value size = Expr(*decl.arraySize);
      float v[4];
      if (!IsLiteral(size.vec, v) || size.type.kind != Type::Kind::Scalar || v[0] < 1 || v[0] > 256 ||
          v[0] != std::floor(v[0])) {
        Fatal(decl.arraySize->location, "array size must be a constant integer from 1 to 256");
      }
      Type a;
      a.kind = Type::Kind::Array;
      a.element = std::make_shared<const Type>(t);
      a.length = static_cast<unsigned>(v[0]);
      return a;
    }
    return t;
  }

  static unsigned ComponentCount(const Type& t) {
    switch (t.kind) {
      case Type::Kind::Scalar: return 1;
      case Type::Kind::Vector: return t.cols;
      case Type::Kind::Matrix: return static_cast<unsigned>(t.rows) * t.cols;
      case Type::Kind::Array: return t.length * ComponentCount(*t.element);
      default: return 0;
    }
  }

  unsigned ComponentCountAll(const Type& t) const {
    if (t.kind == Type::Kind::Struct) {
      unsigned n = 0;
      for (const auto& m : structs_[static_cast<std::size_t>(t.structId)].members) n += ComponentCountAll(m.type);
      return n;
    }
    if (t.kind == Type::Kind::Array) return t.length * ComponentCountAll(*t.element);
    return ComponentCount(t);
  }

  static bool SameType(const Type& a, const Type& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Type::Kind::Struct: return a.structId == b.structId;
      case Type::Kind::Array: return a.length == b.length && SameType(*a.element, *b.element);
      case Type::Kind::Matrix: return a.base == b.base && a.rows == b.rows && a.cols == b.cols;
      default: return a.base == b.base && a.cols == b.cols;
    }
  }

  // ---- graph building ----

  // Appends a node; an Op, Construct or Literal equal to an earlier one is that node instead
  // (values are pure, so equal nodes are equal values).
  std::uint32_t Add(Node node) {
    std::string key;
    if (node.kind == NodeKind::Op || node.kind == NodeKind::Construct || node.kind == NodeKind::Literal ||
        node.kind == NodeKind::RelLoad) {
      key.reserve(96);
      auto put = [&](const void* p, std::size_t n) { key.append(static_cast<const char*>(p), n); };
      put(&node.kind, sizeof node.kind);
      put(&node.width, sizeof node.width);
      put(&node.opcode, sizeof node.opcode);
      put(&node.reg, sizeof node.reg);
      if (node.kind == NodeKind::Literal) put(node.values.data(), sizeof(float) * node.width);
      auto operand = [&](const Operand& o) {
        put(&o.node, sizeof o.node);
        put(o.comp.data(), o.width);
        put(&o.width, 1);
        put(&o.negate, 1);
      };
      for (unsigned i = 0; i < node.operandCount; ++i) operand(node.operands[i]);
      if (node.kind == NodeKind::Construct) {
        for (unsigned i = 0; i < node.width; ++i) operand(node.parts[i]);
      }
      const auto it = valueNumbers_.find(key);
      if (it != valueNumbers_.end()) return it->second;
    }
    module_.nodes.push_back(node);
    const auto id = static_cast<std::uint32_t>(module_.nodes.size() - 1);
    if (!key.empty()) valueNumbers_.emplace(std::move(key), id);
    return id;
  }

  Vec LiteralVec(const float* values, unsigned width) {
    Node n;
    n.kind = NodeKind::Literal;
    n.width = static_cast<std::uint8_t>(width);
    for (unsigned c = 0; c < width; ++c) n.values[c] = values[c];
    Vec v;
    v.node = Add(n);
    v.width = static_cast<std::uint8_t>(width);
    return v;
  }
  Vec Scalar(float x) { return LiteralVec(&x, 1); }
  Vec Splat(float x, unsigned width) {
    const float v[4] = {x, x, x, x};
    return LiteralVec(v, width);
  }

  bool IsLiteral(const Vec& v, float out[4]) const {
    const Node& n = module_.nodes[v.node];
    if (n.kind != NodeKind::Literal) return false;
    for (unsigned c = 0; c < v.width; ++c) {
      const float x = n.values[v.comp[c]];
      out[c] = v.negate ? -x : x;
    }
    return true;
  }
  bool IsLiteralValue(const Vec& v, float x) const {
    float values[4];
    if (!IsLiteral(v, values)) return false;
    for (unsigned c = 0; c < v.width; ++c) {
      if (values[c] != x) return false;
    }
    return true;
  }

  // One component; looks through Construct nodes to the value they were built from, so that
  // vectors rebuilt from the same register fold back into a plain swizzle.
  Vec Comp(const Vec& v, unsigned c) const {
    Vec out;
    out.node = v.node;
    out.comp[0] = v.comp[std::min<unsigned>(c, v.width - 1u)];
    out.width = 1;
    out.negate = v.negate;
    const Node& n = module_.nodes[out.node];
    if (n.kind == NodeKind::Construct) {
      const Operand& part = n.parts[out.comp[0]];
      out.node = part.node;
      out.comp[0] = part.comp[0];
      out.negate = out.negate != part.negate;
    }
    return out;
  }

  Vec Swz(const Vec& v, const std::vector<unsigned>& comps) {
    if (module_.nodes[v.node].kind == NodeKind::Construct) {
      std::vector<Vec> parts;
      for (unsigned c : comps) parts.push_back(Comp(v, c));
      return Build(parts, module_.nodes[v.node].location);
    }
    Vec out;
    out.node = v.node;
    out.negate = v.negate;
    out.width = static_cast<std::uint8_t>(comps.size());
    for (std::size_t i = 0; i < comps.size(); ++i) out.comp[i] = v.comp[comps[i]];
    return out;
  }

  Vec Widen(const Vec& v, unsigned width) {
    if (v.width == width) return v;
    std::vector<unsigned> comps;
    for (unsigned i = 0; i < width; ++i) comps.push_back(v.width == 1 ? 0u : std::min(i, v.width - 1u));
    return Swz(v, comps);
  }

  Vec Negate(const Vec& v) {
    float values[4];
    if (IsLiteral(v, values)) {
      for (unsigned c = 0; c < v.width; ++c) values[c] = -values[c];
      return LiteralVec(values, v.width);
    }
    Vec out = v;
    out.negate = !v.negate;
    return out;
  }

  // A vector from single components; folds to a swizzle or a literal when it can.
  Vec Build(const std::vector<Vec>& parts, const Location& at) {
    const auto width = static_cast<unsigned>(parts.size());
    bool same = true;
    for (const Vec& p : parts) {
      if (p.node != parts[0].node || p.negate != parts[0].negate) same = false;
    }
    if (same) {
      Vec v;
      v.node = parts[0].node;
      v.negate = parts[0].negate;
      v.width = static_cast<std::uint8_t>(width);
      for (unsigned c = 0; c < width; ++c) v.comp[c] = parts[c].comp[0];
      return v;
    }
    float values[4];
    bool literal = true;
    for (unsigned c = 0; c < width; ++c) {
      float x[4];
      if (!IsLiteral(parts[c], x)) {
        literal = false;
        break;
      }
      values[c] = x[0];
    }
    if (literal) return LiteralVec(values, width);
    Node n;
    n.kind = NodeKind::Construct;
    n.width = static_cast<std::uint8_t>(width);
    n.location = at;
    for (unsigned c = 0; c < width; ++c) {
      n.parts[c] = Operand{parts[c].node, {parts[c].comp[0], 0, 0, 0}, 1, parts[c].negate};
    }
    Vec v;
    v.node = Add(n);
    v.width = static_cast<std::uint8_t>(width);
    return v;
  }

  std::vector<Vec> Scalars(const Vec& v) const {
    std::vector<Vec> out;
    for (unsigned c = 0; c < v.width; ++c) out.push_back(Comp(v, c));
    return out;
  }

  static Operand ToOperand(const Vec& v) { return Operand{v.node, v.comp, v.width, v.negate}; }

  Vec Op(Opcode op, unsigned width, std::initializer_list<Vec> args, const Location& at) {
    std::vector<Vec> a(args);
    // Fold literals.
    bool literal = true;
    float values[3][4];
    for (std::size_t i = 0; i < a.size(); ++i) literal = literal && IsLiteral(a[i], values[i]);
    if (literal) {
      float out[4] = {0, 0, 0, 0};
      FoldOp(op, width, a, values, out);
      return LiteralVec(out, width);
    }
    // Identities that cost nothing to spot.
    if (op == Opcode::Mul && a.size() == 2) {
      if (IsLiteralValue(a[1], 1.0f)) return a[0];
      if (IsLiteralValue(a[0], 1.0f)) return a[1];
    }
    if (op == Opcode::Add && a.size() == 2) {
      if (IsLiteralValue(a[1], 0.0f)) return a[0];
      if (IsLiteralValue(a[0], 0.0f)) return a[1];
    }
    if (op == Opcode::Mad && IsLiteralValue(a[2], 0.0f)) return Op(Opcode::Mul, width, {a[0], a[1]}, at);
    Node n;
    n.kind = NodeKind::Op;
    n.opcode = op;
    n.width = static_cast<std::uint8_t>(width);
    n.operandCount = static_cast<std::uint8_t>(a.size());
    n.location = at;
    for (std::size_t i = 0; i < a.size(); ++i) n.operands[i] = ToOperand(a[i]);
    Vec v;
    v.node = Add(n);
    v.width = static_cast<std::uint8_t>(width);
    return v;
  }

  static void FoldOp(Opcode op, unsigned width, const std::vector<Vec>& a, float (&v)[3][4], float (&out)[4]) {
    namespace m = sm1::math;
    switch (op) {
      case Opcode::Dp3:
      case Opcode::Dp4: {
        float d = 0;
        for (unsigned c = 0; c < a[0].width; ++c) d += v[0][c] * v[1][c];
        out[0] = d;
        return;
      }
      case Opcode::Rcp: out[0] = m::Rcp(v[0][0]); return;
      case Opcode::Rsq: out[0] = m::Rsq(v[0][0]); return;
      case Opcode::Exp: out[0] = m::Exp2(v[0][0]); return;
      case Opcode::Log: out[0] = m::Log2(v[0][0]); return;
      case Opcode::Lit: m::Lit(v[0], out); return;
      case Opcode::Dst: m::Dst(v[0], v[1], out); return;
      default: break;
    }
    for (unsigned c = 0; c < width; ++c) {
      const float x = v[0][c];
      const float y = a.size() > 1 ? v[1][c] : 0.0f;
      const float z = a.size() > 2 ? v[2][c] : 0.0f;
      switch (op) {
        case Opcode::Mov: out[c] = x; break;
        case Opcode::Add: out[c] = x + y; break;
        case Opcode::Sub: out[c] = x - y; break;
        case Opcode::Mul: out[c] = x * y; break;
        case Opcode::Mad: out[c] = x * y + z; break;
        case Opcode::Min: out[c] = m::Min(x, y); break;
        case Opcode::Max: out[c] = m::Max(x, y); break;
        case Opcode::Slt: out[c] = m::Slt(x, y); break;
        case Opcode::Sge: out[c] = m::Sge(x, y); break;
        case Opcode::Frc: out[c] = m::Frc(x); break;
        default: out[c] = 0; break;
      }
    }
  }

  // ---- vector arithmetic (operands of equal width) ----

  Vec VAdd(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Add, a.width, {a, b}, at); }
  Vec VSub(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Add, a.width, {a, Negate(b)}, at); }
  Vec VMul(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Mul, a.width, {a, b}, at); }
  Vec VMad(const Vec& a, const Vec& b, const Vec& c, const Location& at) { return Op(Opcode::Mad, a.width, {a, b, c}, at); }
  Vec VMin(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Min, a.width, {a, b}, at); }
  Vec VMax(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Max, a.width, {a, b}, at); }
  Vec VSlt(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Slt, a.width, {a, b}, at); }
  Vec VSge(const Vec& a, const Vec& b, const Location& at) { return Op(Opcode::Sge, a.width, {a, b}, at); }

  // frc writes only .y or .xy in vs_1_1: wider vectors go two components at a time.
  Vec VFrc(const Vec& a, const Location& at) {
    if (a.width <= 2) return Op(Opcode::Frc, a.width, {a}, at);
    const Vec lo = Op(Opcode::Frc, 2, {Swz(a, {0, 1})}, at);
    const Vec hi = Op(Opcode::Frc, a.width - 2u, {Swz(a, a.width == 3 ? std::vector<unsigned>{2} : std::vector<unsigned>{2, 3})}, at);
    std::vector<Vec> parts = Scalars(lo);
    for (const Vec& p : Scalars(hi)) parts.push_back(p);
    return Build(parts, at);
  }

  // One scalar instruction per component.
  Vec PerComponent(Opcode op, const Vec& a, const Location& at) {
    std::vector<Vec> parts;
    for (unsigned c = 0; c < a.width; ++c) parts.push_back(Op(op, 1, {Comp(a, c)}, at));
    return Build(parts, at);
  }

  Vec VDot(const Vec& a, const Vec& b, const Location& at) {
    switch (a.width) {
      case 1: return VMul(a, b, at);
      case 2: {
        const Vec p = VMul(a, b, at);
        return VAdd(Comp(p, 0), Comp(p, 1), at);
      }
      case 3: return Op(Opcode::Dp3, 1, {a, b}, at);
      default: return Op(Opcode::Dp4, 1, {a, b}, at);
    }
  }

  Vec VFloor(const Vec& a, const Location& at) { return VSub(a, VFrc(a, at), at); }
  Vec VAbs(const Vec& a, const Location& at) { return VMax(a, Negate(a), at); }
  Vec VSign(const Vec& a, const Location& at) {
    const Vec zero = Splat(0, a.width);
    return VSub(VSlt(zero, a, at), VSlt(a, zero, at), at);
  }
  // Rounds toward zero.
  Vec VTrunc(const Vec& a, const Location& at) {
    const Vec magnitude = VFloor(VAbs(a, at), at);
    return VMul(magnitude, VSign(a, at), at);
  }
  Vec VSelect(const Vec& cond, const Vec& a, const Vec& b, const Location& at) {
    float c[4];
    if (IsLiteral(cond, c)) {
      std::vector<Vec> parts;
      for (unsigned i = 0; i < a.width; ++i) parts.push_back(c[std::min<unsigned>(i, cond.width - 1u)] != 0 ? Comp(a, i) : Comp(b, i));
      return Build(parts, at);
    }
    if (a.node == b.node && a.comp == b.comp && a.negate == b.negate) return a;
    return VMad(Widen(cond, a.width), VSub(a, b, at), b, at);
  }
  Vec VNotEqualZero(const Vec& a, const Location& at) {
    const Vec zero = Splat(0, a.width);
    return VAdd(VSlt(zero, a, at), VSlt(a, zero, at), at);
  }

  // sin(x) on any width: x is reduced to [-pi, pi) with frc, then an odd polynomial of degree
  // 11 (least-squares fit on Chebyshev nodes) is evaluated. Maximum error about 5e-7 for
  // |x| <= 2 pi, growing with |x| by the float spacing of x / (2 pi).
  Vec VSin(const Vec& x, float phase, const Location& at) {
    const unsigned w = x.width;
    const float twoPi = 6.28318530717958647692f;
    Vec t = VMad(x, Splat(1.0f / twoPi, w), Splat(0.5f + phase, w), at);
    t = VFrc(t, at);
    const Vec y = VMad(t, Splat(twoPi, w), Splat(-3.14159265358979323846f, w), at);
    const Vec y2 = VMul(y, y, at);
    static constexpr float kCoefficients[] = {0.9999995998829266f,  -0.1666655262713264f,  0.008332402940005415f,
                                              -0.00019808632191136468f, 2.6997134567125244e-06f, -2.0362201076351472e-08f};
    Vec p = VMad(y2, Splat(kCoefficients[5], w), Splat(kCoefficients[4], w), at);
    for (int k = 3; k >= 0; --k) p = VMad(p, y2, Splat(kCoefficients[k], w), at);
    return VMul(p, y, at);
  }

  // ---- values ----

  Value ErrorValue() {
    Value v;
    v.type = Type::Error();
    v.vec = Scalar(0);
    return v;
  }

  Value MakeScalarValue(Base base, const Vec& v) {
    Value out;
    out.type = Type::Vector(base, v.width);
    out.vec = v;
    return out;
  }

  Value ZeroValue(const Type& t) {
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
  void Flatten(const Value& v, std::vector<Vec>& out) const {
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
  Value Unflatten(const Type& t, const std::vector<Vec>& parts, std::size_t& next, const Location& at) {
    Value v;
    v.type = t;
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

  Vec MatrixColumn(const Value& m, unsigned c, const Location& at) {
    std::vector<Vec> parts;
    for (unsigned r = 0; r < m.type.rows; ++r) parts.push_back(Comp(m.rows[r], c));
    return Build(parts, at);
  }

  // Base conversion of a scalar or vector.
  Vec ConvertBase(const Vec& v, Base from, Base to, const Location& at) {
    if (from == to || to == Base::Float) return v;
    if (to == Base::Bool) return from == Base::Bool ? v : VNotEqualZero(v, at);
    // To int: floats are truncated; bools are already 0 or 1.
    return from == Base::Float ? VTrunc(v, at) : v;
  }

  Value Convert(const Value& v, const Type& to, const Location& at, bool explicitCast = false) {
    const Type& from = v.type;
    if (from.kind == Type::Kind::Error || to.kind == Type::Kind::Error) return ErrorValue();
    auto fail = [&]() -> Value {
      Error(at, "cannot convert from '" + Spell(from) + "' to '" + Spell(to) + "'");
      Value e = ErrorValue();
      return e;
    };
    if (to.kind == Type::Kind::Struct || to.kind == Type::Kind::Array || from.kind == Type::Kind::Struct ||
        from.kind == Type::Kind::Array) {
      if (SameType(from, to)) return v;
      if (explicitCast && from.IsNumeric() && ComponentCountAll(to) > 0) {
        // (Struct)scalar and the like: every component from the scalar.
        if (from.kind == Type::Kind::Scalar) {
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
      const Vec s = ConvertBase(v.vec, from.base, to.base, at);
      if (to.kind == Type::Kind::Matrix) {
        for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(Widen(s, to.cols));
      } else {
        out.vec = Widen(s, to.Width());
      }
      return out;
    }
    if (from.kind == Type::Kind::Vector) {
      if (to.kind == Type::Kind::Matrix) {
        if (to.rows == 1 && to.cols <= from.cols) {
          out.rows.push_back(ConvertBase(Swz(v.vec, Iota(to.cols)), from.base, to.base, at));
          return out;
        }
        if (to.cols == 1 && to.rows <= from.cols) {
          for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(ConvertBase(Comp(v.vec, r), from.base, to.base, at));
          return out;
        }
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
      if (to.Width() > from.cols) return fail();
      out.vec = ConvertBase(Swz(v.vec, Iota(to.Width())), from.base, to.base, at);
      return out;
    }
    // From a matrix.
    if (to.kind == Type::Kind::Matrix) {
      if (to.rows > from.rows || to.cols > from.cols) return fail();
      for (unsigned r = 0; r < to.rows; ++r) out.rows.push_back(ConvertBase(Swz(v.rows[r], Iota(to.cols)), from.base, to.base, at));
      return out;
    }
    if (from.rows == 1 && to.Width() <= from.cols) {
      out.vec = ConvertBase(Swz(v.rows[0], Iota(to.Width())), from.base, to.base, at);
      return out;
    }
    if (from.cols == 1 && to.Width() <= from.rows) {
      std::vector<Vec> parts;
      for (unsigned r = 0; r < to.Width(); ++r) parts.push_back(Comp(v.rows[r], 0));
      out.vec = ConvertBase(Build(parts, at), from.base, to.base, at);
      return out;
    }
    if (to.kind == Type::Kind::Scalar) {
      out.vec = ConvertBase(Comp(v.rows[0], 0), from.base, to.base, at);
      return out;
    }
    if (explicitCast && ComponentCount(from) >= to.Width()) {
      std::vector<Vec> flat;
      Flatten(v, flat);
      flat.resize(to.Width());
      out.vec = ConvertBase(Build(flat, at), from.base, to.base, at);
      return out;
    }
    return fail();
  }

  static std::vector<unsigned> Iota(unsigned n) {
    std::vector<unsigned> v;
    for (unsigned i = 0; i < n; ++i) v.push_back(i);
    return v;
  }

  // ---- declarations ----

  void DeclareStruct(const StructDecl& decl) {
    StructInfo info;
    info.name = decl.name;
    structs_.push_back(info);  // visible to its own members for the error message only
    StructInfo& s = structs_.back();
    for (const VarDecl& m : decl.members) {
      const Type t = DeclType(m);
      if (t.kind == Type::Kind::Void) Fatal(m.location, "member '" + m.name + "' cannot be void");
      s.members.push_back({m.name, t, m.semantic});
    }
  }

  Symbol* Lookup(const std::string& name) {
    for (std::size_t i = scopes_.size(); i-- > scopeBase_;) {
      const auto it = scopes_[i].find(name);
      if (it != scopes_[i].end()) return &it->second;
    }
    const auto it = scopes_[0].find(name);
    return it != scopes_[0].end() ? &it->second : nullptr;
  }

  void Define(const std::string& name, Symbol symbol, const Location& at) {
    auto& scope = scopes_.back();
    if (scope.count(name) != 0) {
      Error(at, "redefinition of '" + name + "'");
    }
    scope[name] = std::move(symbol);
  }

  void DeclareGlobal(const VarDecl& decl) {
    const Type t = DeclType(decl);
    if (t.kind == Type::Kind::Void) Fatal(decl.location, "variable '" + decl.name + "' cannot be void");
    Symbol symbol;
    symbol.location = decl.location;
    if (decl.isStatic) {
      symbol.isConst = decl.isConst;
      symbol.value = decl.init ? Initializer(t, *decl.init) : ZeroValue(t);
      if (decl.isConst && !decl.init) Error(decl.location, "static const '" + decl.name + "' needs an initial value");
      if (decl.init) {
        std::vector<Vec> flat;
        Flatten(symbol.value, flat);
        float v[4];
        for (const Vec& s : flat) {
          if (!IsLiteral(s, v)) {
            Fatal(decl.init->location, "the initial value of '" + decl.name + "' is not a compile-time constant");
          }
        }
      }
      Define(decl.name, std::move(symbol), decl.location);
      return;
    }
    // A uniform: a constant the application sets.
    symbol.isUniform = true;
    symbol.isConst = true;
    symbol.value = DeclareUniform(decl, t);
    Define(decl.name, std::move(symbol), decl.location);
  }

  unsigned RegistersOf(const Type& t, const Location& at, const std::string& name) {
    switch (t.kind) {
      case Type::Kind::Scalar:
      case Type::Kind::Vector: return 1;
      case Type::Kind::Matrix: return t.rowMajor ? t.rows : t.cols;
      case Type::Kind::Array: return t.length * RegistersOf(*t.element, at, name);
      default: Fatal(at, "uniform '" + name + "' of type '" + Spell(t) + "' is not supported in vs_1_1");
    }
  }

  Vec UniformRegister(unsigned reg) {
    const auto it = uniformNodes_.find(reg);
    std::uint32_t id = 0;
    if (it != uniformNodes_.end()) {
      id = it->second;
    } else {
      Node n;
      n.kind = NodeKind::Uniform;
      n.reg = static_cast<std::uint16_t>(reg);
      id = Add(n);
      uniformNodes_[reg] = id;
    }
    Vec v;
    v.node = id;
    v.width = 4;
    return v;
  }

  // The value of a uniform of type t whose registers are given by `reg(i)`.
  Value UniformValue(const Type& t, const std::function<Vec(unsigned)>& reg, const Location& at) {
    Value v;
    v.type = t;
    switch (t.kind) {
      case Type::Kind::Scalar:
      case Type::Kind::Vector: v.vec = Swz(reg(0), Iota(t.Width())); break;
      case Type::Kind::Matrix:
        if (t.rowMajor) {
          for (unsigned r = 0; r < t.rows; ++r) v.rows.push_back(Swz(reg(r), Iota(t.cols)));
        } else {
          for (unsigned r = 0; r < t.rows; ++r) {
            std::vector<Vec> parts;
            for (unsigned c = 0; c < t.cols; ++c) parts.push_back(Comp(reg(c), r));
            v.rows.push_back(Build(parts, at));
          }
        }
        break;
      case Type::Kind::Array: {
        const unsigned stride = RegistersOf(*t.element, at, "");
        for (unsigned i = 0; i < t.length; ++i) {
          v.members.push_back(UniformValue(*t.element, [&, i](unsigned k) { return reg(i * stride + k); }, at));
        }
        v.uniformStride = stride;
        break;
      }
      default: break;
    }
    return v;
  }

  Value DeclareUniform(const VarDecl& decl, const Type& t) {
    UniformDecl u;
    u.name = decl.name;
    u.location = decl.location;
    const Type& element = t.kind == Type::Kind::Array ? *t.element : t;
    u.elements = static_cast<std::uint16_t>(t.kind == Type::Kind::Array ? t.length : 1);
    u.parameterType = element.base == Base::Float ? 3 : element.base == Base::Int ? 2 : 1;
    switch (element.kind) {
      case Type::Kind::Scalar: u.parameterClass = 0; break;
      case Type::Kind::Vector: u.parameterClass = 1; break;
      case Type::Kind::Matrix: u.parameterClass = element.rowMajor ? 2 : 3; break;
      default: Fatal(decl.location, "uniform '" + decl.name + "' of type '" + Spell(t) + "' is not supported in vs_1_1");
    }
    u.rows = element.kind == Type::Kind::Matrix ? element.rows : 1;
    u.columns = static_cast<std::uint16_t>(element.Width());
    u.count = static_cast<std::uint16_t>(RegistersOf(t, decl.location, decl.name));
    if (!decl.registerBinding.empty()) {
      const std::string b = decl.registerBinding;
      if (b.size() < 2 || (b[0] != 'c' && b[0] != 'C') || !std::all_of(b.begin() + 1, b.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        Fatal(decl.location, "register binding '" + b + "' is not a constant register c#");
      }
      u.base = static_cast<std::uint16_t>(std::stoul(b.substr(1, 4)));
      u.bound = true;
      if (u.base + u.count > 96) Fatal(decl.location, "register binding of '" + decl.name + "' runs past c95");
    } else {
      u.base = static_cast<std::uint16_t>(nextUniform_);
      nextUniform_ += u.count;
    }
    if (decl.init) {
      const Value init = Initializer(t, *decl.init);
      std::vector<float> defaults(static_cast<std::size_t>(u.count) * 4, 0.0f);
      bool constant = true;
      auto store = [&](const Type& et, const Value& ev, unsigned baseReg) {
        float x[4];
        if (et.kind == Type::Kind::Matrix) {
          for (unsigned r = 0; r < et.rows; ++r) {
            for (unsigned c = 0; c < et.cols; ++c) {
              if (!IsLiteral(Comp(ev.rows[r], c), x)) {
                constant = false;
                continue;
              }
              const unsigned reg = et.rowMajor ? r : c;
              const unsigned comp = et.rowMajor ? c : r;
              defaults[(baseReg + reg) * 4 + comp] = x[0];
            }
          }
        } else {
          if (!IsLiteral(ev.vec, x)) {
            constant = false;
            return;
          }
          for (unsigned c = 0; c < ev.vec.width; ++c) defaults[baseReg * 4 + c] = x[c];
        }
      };
      if (t.kind == Type::Kind::Array) {
        const unsigned stride = RegistersOf(element, decl.location, decl.name);
        for (unsigned i = 0; i < t.length; ++i) store(element, init.members[i], i * stride);
      } else {
        store(t, init, 0);
      }
      if (!constant) Fatal(decl.init->location, "the initial value of uniform '" + decl.name + "' is not a compile-time constant");
      u.defaults = std::move(defaults);
    }
    const unsigned base = u.base;
    module_.uniforms.push_back(std::move(u));
    Value v = UniformValue(t, [&](unsigned k) { return UniformRegister(base + k); }, decl.location);
    v.uniformBase = t.kind == Type::Kind::Array ? static_cast<int>(base) : -1;
    return v;
  }

  Value Initializer(const Type& t, const hlsl::Expr& init) {
    if (init.kind == ExprKind::InitList) {
      std::vector<Vec> parts;
      FlattenInitList(init, parts);
      const unsigned need = ComponentCountAll(t);
      if (parts.size() != need) {
        Fatal(init.location, "initializer has " + std::to_string(parts.size()) + " values; '" + Spell(t) +
                                 "' needs " + std::to_string(need));
      }
      std::size_t next = 0;
      return Unflatten(t, parts, next, init.location);
    }
    return Convert(Expr(init), t, init.location);
  }

  void FlattenInitList(const hlsl::Expr& list, std::vector<Vec>& parts) {
    for (const auto& e : list.args) {
      if (e->kind == ExprKind::InitList) {
        FlattenInitList(*e, parts);
        continue;
      }
      const Value v = Expr(*e);
      Flatten(ToFloat(v, e->location), parts);
    }
  }

  Value ToFloat(const Value& v, const Location&) {
    Value out = v;
    if (out.type.IsNumeric()) out.type.base = Base::Float;
    return out;
  }

  // ---- the entry function ----

  struct IoBinding {
    std::string semantic;
    Type type;
    Location location;
  };

  static std::optional<std::uint8_t> InputUsage(const std::string& name) {
    static const std::map<std::string, std::uint8_t> kUsages = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3}, {"PSIZE", 4},
        {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"TESSFACTOR", 8}, {"POSITIONT", 9},
        {"COLOR", 10},   {"FOG", 11},        {"DEPTH", 12},       {"SAMPLE", 13}};
    const auto it = kUsages.find(name);
    if (it == kUsages.end()) return std::nullopt;
    return it->second;
  }

  Value InputValue(const Type& t, const std::string& semantic, const Location& at) {
    if (t.kind != Type::Kind::Scalar && t.kind != Type::Kind::Vector) {
      Fatal(at, "input '" + semantic + "' of type '" + Spell(t) + "' is not supported; use a scalar or vector");
    }
    if (semantic.empty()) Fatal(at, "an input of the entry function has no semantic");
    const auto [name, index] = SplitSemantic(semantic);
    const auto usage = InputUsage(name);
    if (!usage || index > 15) Fatal(at, "unknown input semantic '" + semantic + "'");
    for (const InputBinding& b : module_.inputs) {
      if (b.usage == *usage && b.usageIndex == index) Fatal(at, "input semantic '" + semantic + "' is used twice");
    }
    if (module_.inputs.size() >= 16) Fatal(at, "more than 16 inputs");
    InputBinding b;
    b.reg = static_cast<std::uint16_t>(module_.inputs.size());
    b.usage = *usage;
    b.usageIndex = static_cast<std::uint8_t>(index);
    module_.inputs.push_back(b);
    Node n;
    n.kind = NodeKind::Input;
    n.reg = b.reg;
    Vec v;
    v.node = Add(n);
    v.width = 4;
    Value out;
    out.type = t;
    out.vec = Swz(v, Iota(t.Width()));
    return out;
  }

  Value BindInputs(const Type& t, const std::string& semantic, const Location& at) {
    if (t.kind == Type::Kind::Struct) {
      Value v;
      v.type = t;
      const StructInfo& s = structs_[static_cast<std::size_t>(t.structId)];
      for (const auto& m : s.members) v.members.push_back(BindInputs(m.type, m.semantic, at));
      return v;
    }
    return InputValue(t, semantic, at);
  }

  void StoreOutputs(const Value& v, const std::string& semantic, const Location& at, std::set<std::string>& seen) {
    if (v.type.kind == Type::Kind::Error) return;
    if (v.type.kind == Type::Kind::Struct) {
      const StructInfo& s = structs_[static_cast<std::size_t>(v.type.structId)];
      for (std::size_t i = 0; i < s.members.size(); ++i) StoreOutputs(v.members[i], s.members[i].semantic, at, seen);
      return;
    }
    if (semantic.empty()) Fatal(at, "an output of the entry function has no semantic");
    if (v.type.kind != Type::Kind::Scalar && v.type.kind != Type::Kind::Vector) {
      Fatal(at, "output '" + semantic + "' of type '" + Spell(v.type) + "' is not supported; use a scalar or vector");
    }
    const auto [name, index] = SplitSemantic(semantic);
    Node n;
    n.kind = NodeKind::Output;
    n.location = at;
    const std::string key = name + std::to_string(index);
    if (!seen.insert(key).second) Fatal(at, "output semantic '" + semantic + "' is written twice");
    unsigned width = v.type.Width();
    if ((name == "POSITION" || name == "SV_POSITION") && index == 0) {
      n.outType = sm1::RegType::RastOut;
      n.outIndex = sm1::kRastPos;
      if (width != 4) Fatal(at, "the POSITION output must be a float4");
    } else if (name == "FOG" && index == 0) {
      n.outType = sm1::RegType::RastOut;
      n.outIndex = sm1::kRastFog;
      width = 1;
    } else if (name == "PSIZE" && index == 0) {
      n.outType = sm1::RegType::RastOut;
      n.outIndex = sm1::kRastPts;
      width = 1;
    } else if (name == "COLOR" && index < 2) {
      n.outType = sm1::RegType::AttrOut;
      n.outIndex = static_cast<std::uint16_t>(index);
    } else if (name == "TEXCOORD" && index < 8) {
      n.outType = sm1::RegType::TexCrdOut;
      n.outIndex = static_cast<std::uint16_t>(index);
    } else {
      Fatal(at, "output semantic '" + semantic + "' is not a vs_1_1 output (POSITION, COLOR0-1, TEXCOORD0-7, FOG, PSIZE)");
    }
    if (n.outType == sm1::RegType::RastOut && n.outIndex == sm1::kRastPos) {
      hasPosition_ = true;
    }
    n.width = static_cast<std::uint8_t>(width);
    for (unsigned c = 0; c < width; ++c) {
      const Vec s = Comp(v.vec, c);
      n.parts[c] = Operand{s.node, {s.comp[0], 0, 0, 0}, 1, s.negate};
    }
    Add(n);
  }

  void LowerEntry(const FunctionDecl& fn) {
    scopes_.emplace_back();
    scopeBase_ = scopes_.size() - 1;
    struct OutParam {
      std::string name;
      std::string semantic;
      Location location;
    };
    std::vector<OutParam> outs;
    for (const VarDecl& p : fn.params) {
      const Type t = DeclType(p);
      Symbol symbol;
      symbol.location = p.location;
      if (p.isUniform) {
        symbol.isUniform = true;
        symbol.isConst = true;
        symbol.value = DeclareUniform(p, t);
      } else if (p.direction == ParamDirection::Out) {
        symbol.value = ZeroValue(t);
        outs.push_back({p.name, p.semantic, p.location});
      } else {
        symbol.value = BindInputs(t, p.semantic, p.location);
        if (p.direction == ParamDirection::InOut) outs.push_back({p.name, p.semantic, p.location});
      }
      Define(p.name, std::move(symbol), p.location);
    }
    const Type returnType = ResolveType(fn.returnType);
    Frame frame;
    frame.returnType = returnType;
    frames_.push_back(&frame);
    const std::size_t errorsBefore = diagnostics_.size();
    Statement(*fn.body);
    frames_.pop_back();
    if (diagnostics_.size() != errorsBefore) return;  // outputs would only repeat those errors
    std::set<std::string> seen;
    if (returnType.kind != Type::Kind::Void) {
      if (!frame.returnValue) Fatal(fn.location, "'" + fn.name + "' must return a value");
      if (returnType.kind != Type::Kind::Struct && fn.semantic.empty()) {
        Fatal(fn.location, "the return value of '" + fn.name + "' has no semantic");
      }
      StoreOutputs(*frame.returnValue, fn.semantic, fn.location, seen);
    }
    for (const OutParam& o : outs) {
      const Symbol* s = Lookup(o.name);
      StoreOutputs(s->value, o.semantic, o.location, seen);
    }
    if (!hasPosition_) Error(fn.location, "the entry function does not write a POSITION output");
  }

  // ---- statements ----

  struct Frame {
    Type returnType;
    std::optional<Value> returnValue;
    bool returned = false;
  };
  struct Loop {
    bool broke = false;
    bool continued = false;
  };

  bool Stopped() const {
    if (!frames_.empty() && frames_.back()->returned) return true;
    if (!loops_.empty() && (loops_.back().broke || loops_.back().continued)) return true;
    return false;
  }

  void Statement(const Stmt& s) {
    if (Stopped()) return;
    try {
      StatementInner(s);
    } catch (const Abandon&) {
    }
  }

  void StatementInner(const Stmt& s) {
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

  void LocalDecl(const VarDecl& d) {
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

  Vec Condition(const hlsl::Expr& e) {
    const Value v = Expr(e);
    if (v.type.kind == Type::Kind::Error) return Scalar(0);
    if (v.type.kind != Type::Kind::Scalar) {
      if (v.type.kind == Type::Kind::Vector) Fatal(e.location, "a condition must be a scalar, not '" + Spell(v.type) + "'");
      Fatal(e.location, "a condition must be a scalar");
    }
    return ConvertBase(v.vec, v.type.base, Base::Bool, e.location);
  }

  using Scopes = std::vector<std::map<std::string, Symbol>>;

  void If(const Stmt& s) {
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
    const Scopes before = scopes_;
    ++dynamicDepth_;
    Statement(*s.then);
    Scopes afterThen = scopes_;
    scopes_ = before;
    if (s.otherwise) Statement(*s.otherwise);
    --dynamicDepth_;
    for (std::size_t i = 0; i < scopes_.size(); ++i) {
      for (auto& [name, symbol] : scopes_[i]) {
        const auto it = afterThen[i].find(name);
        if (it == afterThen[i].end()) continue;
        symbol.value = Merge(cond, it->second.value, symbol.value, s.location);
      }
    }
  }

  bool SameVec(const Vec& a, const Vec& b) const {
    if (a.node != b.node || a.width != b.width || a.negate != b.negate) return false;
    for (unsigned c = 0; c < a.width; ++c) {
      if (a.comp[c] != b.comp[c]) return false;
    }
    return true;
  }

  Value Merge(const Vec& cond, const Value& a, const Value& b, const Location& at) {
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

  void LoopStatement(const Stmt& s) {
    constexpr unsigned kMaxIterations = 1024;
    scopes_.emplace_back();
    if (s.kind == StmtKind::For && s.init) Statement(*s.init);
    loops_.emplace_back();
    loopDynamicDepth_.push_back(dynamicDepth_);
    unsigned iterations = 0;
    bool first = true;
    while (true) {
      if (!(s.kind == StmtKind::Do && first) && s.expr) {
        const Vec cond = Condition(*s.expr);
        float c[4];
        if (!IsLiteral(cond, c)) {
          Error(s.expr->location, "the loop condition does not have a constant value; vs_1_1 has no branches, so only loops with constant bounds can be unrolled");
          break;
        }
        if (c[0] == 0) break;
      }
      first = false;
      if (++iterations > kMaxIterations) {
        Error(s.location, "the loop runs more than 1024 times; it cannot be unrolled");
        break;
      }
      loops_.back() = Loop{};
      Statement(*s.then);
      if (loops_.back().broke || (!frames_.empty() && frames_.back()->returned)) break;
      loops_.back().continued = false;
      if (s.step) {
        try {
          Expr(*s.step);
        } catch (const Abandon&) {
          break;
        }
      }
      if (!s.expr && s.kind == StmtKind::For) {
        Error(s.location, "a loop without a condition cannot be unrolled");
        break;
      }
    }
    loopDynamicDepth_.pop_back();
    loops_.pop_back();
    scopes_.pop_back();
  }

  // ---- expressions ----

  Value Expr(const hlsl::Expr& e) {
    switch (e.kind) {
      case ExprKind::Number: {
        Value v;
        v.type = Type::Scalar(e.isInt ? Base::Int : Base::Float);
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
        return s->value;
      }
      case ExprKind::Unary: return Unary(e);
      case ExprKind::Postfix: {
        const Value old = Expr(*e.args[0]);
        IncDec(e, *e.args[0], e.name == "++" ? 1.0f : -1.0f);
        return old;
      }
      case ExprKind::Binary: return Binary(e);
      case ExprKind::Assign: return Assign(e);
      case ExprKind::Ternary: {
        const Value a = Expr(*e.args[1]);
        const Value b = Expr(*e.args[2]);
        const Value condValue = Expr(*e.args[0]);
        if (a.type.kind == Type::Kind::Error || b.type.kind == Type::Kind::Error || condValue.type.kind == Type::Kind::Error) {
          return ErrorValue();
        }
        if (!condValue.type.IsNumeric() || condValue.type.kind == Type::Kind::Matrix) {
          Fatal(e.args[0]->location, "the condition of ?: must be a scalar or vector");
        }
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
        if (t.kind == Type::Kind::Matrix) return Merge(Comp(cond, 0), x, y, e.location);
        if (cond.width != 1 && cond.width < t.Width()) Fatal(e.location, "the condition of ?: is narrower than its results");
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
      case ExprKind::InitList: Fatal(e.location, "an initializer list is allowed only in a declaration");
    }
    return ErrorValue();
  }

  Value Unary(const hlsl::Expr& e) {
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
    const Vec b = ConvertBase(v.vec, v.type.base, Base::Bool, e.location);
    out.type.base = Base::Bool;
    out.vec = VSub(Splat(1, b.width), b, e.location);
    return out;
  }

  void IncDec(const hlsl::Expr& e, const hlsl::Expr& target, float delta) {
    const Value old = Expr(target);
    if (!old.type.IsNumeric() || old.type.kind == Type::Kind::Matrix) Fatal(e.location, "operator '" + e.name + "' needs a scalar or vector");
    Value nv = old;
    nv.vec = VAdd(old.vec, Splat(delta, old.vec.width), e.location);
    Store(target, nv, e.location);
  }

  Type ArithmeticType(const Type& a, const Type& b, const Location& at) {
    if (!a.IsNumeric() || !b.IsNumeric()) Fatal(at, "type mismatch: '" + Spell(a) + "' and '" + Spell(b) + "'");
    Base base = Base::Int;
    if (a.base == Base::Float || b.base == Base::Float) base = Base::Float;
    if (a.kind == Type::Kind::Matrix || b.kind == Type::Kind::Matrix) {
      if (a.kind == Type::Kind::Scalar) return Type::Matrix(base, b.rows, b.cols, b.rowMajor);
      if (b.kind == Type::Kind::Scalar) return Type::Matrix(base, a.rows, a.cols, a.rowMajor);
      if (a.kind != b.kind) Fatal(at, "type mismatch: '" + Spell(a) + "' and '" + Spell(b) + "'");
      return Type::Matrix(base, std::min(a.rows, b.rows), std::min(a.cols, b.cols), a.rowMajor);
    }
    const unsigned wa = a.Width();
    const unsigned wb = b.Width();
    if (wa == 1) return Type::Vector(base, wb);
    if (wb == 1) return Type::Vector(base, wa);
    return Type::Vector(base, std::min(wa, wb));
  }

  // Applies f row by row (matrices) or once (scalars and vectors).
  Value Elementwise(const Value& a, const Value& b, const Type& t, const std::function<Vec(const Vec&, const Vec&)>& f) {
    Value out;
    out.type = t;
    if (t.kind == Type::Kind::Matrix) {
      for (unsigned r = 0; r < t.rows; ++r) out.rows.push_back(f(a.rows[r], b.rows[r]));
    } else {
      out.vec = f(a.vec, b.vec);
    }
    return out;
  }

  Value Binary(const hlsl::Expr& e) {
    const std::string& op = e.name;
    if (op == ",") {
      Expr(*e.args[0]);
      return Expr(*e.args[1]);
    }
    const Value a = Expr(*e.args[0]);
    const Value b = Expr(*e.args[1]);
    return BinaryValues(op, a, b, e.location);
  }

  Value BinaryValues(const std::string& op, const Value& a, const Value& b, const Location& at) {
    if (a.type.kind == Type::Kind::Error || b.type.kind == Type::Kind::Error) return ErrorValue();
    if (op == "&" || op == "|" || op == "^" || op == "<<" || op == ">>") {
      Fatal(at, "bitwise operator '" + op + "' is not supported in vs_1_1");
    }
    Type t = ArithmeticType(a.type, b.type, at);
    const bool logical = op == "&&" || op == "||";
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
        const Vec quotient = VMul(p, PerComponent(Opcode::Rcp, q, at), at);
        return intMath ? VTrunc(quotient, at) : quotient;
      });
    }
    if (op == "%") {
      // fmod: the remainder has the sign of the dividend.
      return Elementwise(x, y, t, [&](const Vec& p, const Vec& q) {
        const Vec quotient = VTrunc(VMul(p, PerComponent(Opcode::Rcp, q, at), at), at);
        return VSub(p, VMul(quotient, q, at), at);
      });
    }
    Type boolType = t;
    boolType.base = Base::Bool;
    auto compare = [&](const std::function<Vec(const Vec&, const Vec&)>& f) {
      return Elementwise(x, y, boolType, f);
    };
    if (op == "<") return compare([&](const Vec& p, const Vec& q) { return VSlt(p, q, at); });
    if (op == ">") return compare([&](const Vec& p, const Vec& q) { return VSlt(q, p, at); });
    if (op == "<=") return compare([&](const Vec& p, const Vec& q) { return VSge(q, p, at); });
    if (op == ">=") return compare([&](const Vec& p, const Vec& q) { return VSge(p, q, at); });
    if (op == "==") return compare([&](const Vec& p, const Vec& q) { return VMul(VSge(p, q, at), VSge(q, p, at), at); });
    if (op == "!=") return compare([&](const Vec& p, const Vec& q) { return VAdd(VSlt(p, q, at), VSlt(q, p, at), at); });
    if (op == "&&") return compare([&](const Vec& p, const Vec& q) { return VMul(p, q, at); });
    if (op == "||") return compare([&](const Vec& p, const Vec& q) { return VMax(p, q, at); });
    Fatal(at, "operator '" + op + "' is not supported");
  }

  Value Assign(const hlsl::Expr& e) {
    const hlsl::Expr& target = *e.args[0];
    Value value;
    if (e.args[1]->kind == ExprKind::InitList) {
      value = Initializer(Expr(target).type, *e.args[1]);
    } else {
      value = Expr(*e.args[1]);
    }
    if (e.name != "=") {
      const Value old = Expr(target);
      value = BinaryValues(e.name.substr(0, e.name.size() - 1), old, value, e.location);
    }
    Store(target, value, e.location);
    return Expr(target);
  }

  // ---- l-values ----

  struct Step {
    enum class Kind { Member, Element, Swizzle, Row, Elements } kind;
    unsigned index = 0;
    std::vector<unsigned> comps;                       // Swizzle
    std::vector<std::pair<unsigned, unsigned>> cells;  // Elements: (row, column)
  };

  // Resolves an assignable expression to its variable and the path inside it.
  Symbol* LPath(const hlsl::Expr& e, std::vector<Step>& steps) {
    switch (e.kind) {
      case ExprKind::Name: {
        Symbol* s = Lookup(e.name);
        if (s == nullptr) Fatal(e.location, "undeclared identifier '" + e.name + "'");
        if (s->isUniform) Fatal(e.location, "cannot assign to uniform '" + e.name + "'");
        if (s->isConst) Fatal(e.location, "cannot assign to constant '" + e.name + "'");
        return s;
      }
      case ExprKind::Member: {
        Symbol* s = LPath(*e.args[0], steps);
        const Value base = ReadPath(s->value, steps);
        if (base.type.kind == Type::Kind::Struct) {
          const StructInfo& info = structs_[static_cast<std::size_t>(base.type.structId)];
          for (std::size_t i = 0; i < info.members.size(); ++i) {
            if (info.members[i].name == e.name) {
              steps.push_back({Step::Kind::Member, static_cast<unsigned>(i), {}, {}});
              return s;
            }
          }
          Fatal(e.location, "'" + e.name + "' is not a member of '" + info.name + "'");
        }
        if (base.type.kind == Type::Kind::Matrix) {
          steps.push_back({Step::Kind::Elements, 0, {}, MatrixCells(base.type, e.name, e.location)});
          return s;
        }
        if (base.type.kind == Type::Kind::Scalar || base.type.kind == Type::Kind::Vector) {
          const std::vector<unsigned> comps = SwizzleComps(e.name, base.type.Width(), e.location);
          std::set<unsigned> unique(comps.begin(), comps.end());
          if (unique.size() != comps.size()) Fatal(e.location, "write mask '" + e.name + "' names a component twice");
          steps.push_back({Step::Kind::Swizzle, 0, comps, {}});
          return s;
        }
        Fatal(e.location, "'" + Spell(base.type) + "' has no member '" + e.name + "'");
      }
      case ExprKind::Index: {
        Symbol* s = LPath(*e.args[0], steps);
        const Value base = ReadPath(s->value, steps);
        const unsigned index = ConstantIndex(*e.args[1], base, "assign through");
        if (base.type.kind == Type::Kind::Array) steps.push_back({Step::Kind::Element, index, {}, {}});
        else if (base.type.kind == Type::Kind::Matrix) steps.push_back({Step::Kind::Row, index, {}, {}});
        else steps.push_back({Step::Kind::Swizzle, 0, {index}, {}});
        return s;
      }
      default: Fatal(e.location, "cannot assign to this expression");
    }
  }

  Value ReadPath(const Value& root, const std::vector<Step>& steps) {
    Value v = root;
    for (const Step& st : steps) {
      switch (st.kind) {
        case Step::Kind::Member:
        case Step::Kind::Element: v = Value(v.members[st.index]); break;
        case Step::Kind::Row: {
          Value r;
          r.type = Type::Vector(v.type.base, v.type.cols);
          r.vec = v.rows[st.index];
          v = r;
          break;
        }
        case Step::Kind::Swizzle: {
          Value r;
          r.type = Type::Vector(v.type.base, static_cast<unsigned>(st.comps.size()));
          r.vec = Swz(v.vec, st.comps);
          v = r;
          break;
        }
        case Step::Kind::Elements: {
          std::vector<Vec> parts;
          for (auto [row, col] : st.cells) parts.push_back(Comp(v.rows[row], col));
          Value r;
          r.type = Type::Vector(v.type.base, static_cast<unsigned>(parts.size()));
          r.vec = Build(parts, Location{});
          v = r;
          break;
        }
      }
    }
    return v;
  }

  void WritePath(Value& target, const std::vector<Step>& steps, std::size_t i, const Value& value, const Location& at) {
    if (i == steps.size()) {
      target = Convert(value, target.type, at);
      return;
    }
    const Step& st = steps[i];
    switch (st.kind) {
      case Step::Kind::Member:
      case Step::Kind::Element: WritePath(target.members[st.index], steps, i + 1, value, at); return;
      case Step::Kind::Row: {
        Value row;
        row.type = Type::Vector(target.type.base, target.type.cols);
        row.vec = target.rows[st.index];
        WritePath(row, steps, i + 1, value, at);
        target.rows[st.index] = row.vec;
        return;
      }
      case Step::Kind::Swizzle: {
        Value part;
        part.type = Type::Vector(target.type.base, static_cast<unsigned>(st.comps.size()));
        part.vec = Swz(target.vec, st.comps);
        WritePath(part, steps, i + 1, value, at);
        std::vector<Vec> parts = Scalars(target.vec);
        for (std::size_t k = 0; k < st.comps.size(); ++k) parts[st.comps[k]] = Comp(part.vec, static_cast<unsigned>(k));
        target.vec = Build(parts, at);
        return;
      }
      case Step::Kind::Elements: {
        Value part;
        part.type = Type::Vector(target.type.base, static_cast<unsigned>(st.cells.size()));
        std::vector<Vec> cells;
        for (auto [row, col] : st.cells) cells.push_back(Comp(target.rows[row], col));
        part.vec = Build(cells, at);
        WritePath(part, steps, i + 1, value, at);
        for (std::size_t k = 0; k < st.cells.size(); ++k) {
          auto [row, col] = st.cells[k];
          std::vector<Vec> parts = Scalars(target.rows[row]);
          parts[col] = Comp(part.vec, static_cast<unsigned>(k));
          target.rows[row] = Build(parts, at);
        }
        return;
      }
    }
  }

  void Store(const hlsl::Expr& target, const Value& value, const Location& at) {
    if (value.type.kind == Type::Kind::Error) return;
    std::vector<Step> steps;
    Symbol* s = LPath(target, steps);
    Value updated = s->value;
    WritePath(updated, steps, 0, value, at);
    s->value = std::move(updated);
  }

  // ---- members and indexing ----

  std::vector<unsigned> SwizzleComps(const std::string& name, unsigned width, const Location& at) {
    if (name.empty() || name.size() > 4) Fatal(at, "invalid swizzle '" + name + "'");
    const bool rgba = name.find_first_of("rgba") != std::string::npos;
    std::vector<unsigned> comps;
    for (char ch : name) {
      const std::string set = rgba ? "rgba" : "xyzw";
      const std::size_t c = set.find(ch);
      if (c == std::string::npos) Fatal(at, "invalid swizzle '" + name + "'");
      if (c >= width) Fatal(at, "swizzle '" + name + "' reads past the " + std::to_string(width) + " components");
      comps.push_back(static_cast<unsigned>(c));
    }
    return comps;
  }

  std::vector<std::pair<unsigned, unsigned>> MatrixCells(const Type& t, const std::string& name, const Location& at) {
    std::vector<std::pair<unsigned, unsigned>> cells;
    std::size_t i = 0;
    while (i < name.size()) {
      if (name[i] != '_') Fatal(at, "invalid matrix member '" + name + "'");
      ++i;
      unsigned row = 0;
      unsigned col = 0;
      if (i < name.size() && name[i] == 'm') {
        if (i + 2 >= name.size() + 0 && i + 2 > name.size()) Fatal(at, "invalid matrix member '" + name + "'");
        row = static_cast<unsigned>(name[i + 1] - '0');
        col = static_cast<unsigned>(name[i + 2] - '0');
        i += 3;
      } else {
        if (i + 1 >= name.size()) Fatal(at, "invalid matrix member '" + name + "'");
        row = static_cast<unsigned>(name[i] - '1');
        col = static_cast<unsigned>(name[i + 1] - '1');
        i += 2;
      }
      if (row >= t.rows || col >= t.cols) Fatal(at, "matrix member '" + name + "' is out of range");
      cells.emplace_back(row, col);
    }
    if (cells.empty() || cells.size() > 4) Fatal(at, "invalid matrix member '" + name + "'");
    return cells;
  }

  Value Member(const Value& base, const hlsl::Expr& e) {
    if (base.type.kind == Type::Kind::Error) return base;
    if (base.type.kind == Type::Kind::Struct) {
      const StructInfo& info = structs_[static_cast<std::size_t>(base.type.structId)];
      for (std::size_t i = 0; i < info.members.size(); ++i) {
        if (info.members[i].name == e.name) return base.members[i];
      }
      Fatal(e.location, "'" + e.name + "' is not a member of '" + info.name + "'");
    }
    if (base.type.kind == Type::Kind::Matrix) {
      const auto cells = MatrixCells(base.type, e.name, e.location);
      std::vector<Vec> parts;
      for (auto [r, c] : cells) parts.push_back(Comp(base.rows[r], c));
      Value v;
      v.type = Type::Vector(base.type.base, static_cast<unsigned>(parts.size()));
      v.vec = Build(parts, e.location);
      return v;
    }
    if (base.type.kind == Type::Kind::Scalar || base.type.kind == Type::Kind::Vector) {
      const auto comps = SwizzleComps(e.name, base.type.Width(), e.location);
      Value v;
      v.type = Type::Vector(base.type.base, static_cast<unsigned>(comps.size()));
      v.vec = Swz(base.vec, comps);
      return v;
    }
    Fatal(e.location, "'" + Spell(base.type) + "' has no member '" + e.name + "'");
  }

  unsigned ConstantIndex(const hlsl::Expr& indexExpr, const Value& base, const char* what) {
    const Value index = Expr(indexExpr);
    float v[4];
    if (index.type.kind != Type::Kind::Scalar || !IsLiteral(index.vec, v)) {
      Fatal(indexExpr.location, std::string("cannot ") + what + " an index computed at run time");
    }
    const unsigned limit = base.type.kind == Type::Kind::Array    ? base.type.length
                           : base.type.kind == Type::Kind::Matrix ? base.type.rows
                                                                  : base.type.Width();
    if (v[0] < 0 || v[0] >= static_cast<float>(limit)) {
      Fatal(indexExpr.location, "index " + std::to_string(static_cast<int>(v[0])) + " is out of range [0, " +
                                    std::to_string(limit) + ")");
    }
    return static_cast<unsigned>(v[0]);
  }

  Value Index(const hlsl::Expr& e) {
    const Value base = Expr(*e.args[0]);
    if (base.type.kind == Type::Kind::Error) return base;
    const hlsl::Expr& indexExpr = *e.args[1];
    if (base.type.kind == Type::Kind::Array) {
      const Value index = Expr(indexExpr);
      float v[4];
      if (index.type.kind == Type::Kind::Scalar && IsLiteral(index.vec, v)) {
        return base.members[ConstantIndex(indexExpr, base, "use")];
      }
      if (index.type.kind != Type::Kind::Scalar) Fatal(indexExpr.location, "an array index must be a scalar");
      if (base.uniformBase < 0) {
        Fatal(indexExpr.location, "indexing a local array with a run-time value is not supported in vs_1_1; only uniform arrays can be indexed that way");
      }
      // c[a0.x + base]: the index is rounded down by the address register.
      const Vec scaled = base.uniformStride == 1 ? index.vec : VMul(index.vec, Scalar(static_cast<float>(base.uniformStride)), e.location);
      const unsigned first = static_cast<unsigned>(base.uniformBase);
      return UniformValue(*base.type.element,
                          [&](unsigned k) {
                            Node n;
                            n.kind = NodeKind::RelLoad;
                            n.reg = static_cast<std::uint16_t>(first + k);
                            n.operandCount = 1;
                            n.operands[0] = ToOperand(scaled);
                            n.location = e.location;
                            Vec out;
                            out.node = Add(n);
                            out.width = 4;
                            return out;
                          },
                          e.location);
    }
    if (base.type.kind == Type::Kind::Matrix) {
      const unsigned r = ConstantIndex(indexExpr, base, "index a matrix with");
      Value v;
      v.type = Type::Vector(base.type.base, base.type.cols);
      v.vec = base.rows[r];
      return v;
    }
    if (base.type.kind == Type::Kind::Vector || base.type.kind == Type::Kind::Scalar) {
      const unsigned c = ConstantIndex(indexExpr, base, "index a vector with");
      Value v;
      v.type = Type::Scalar(base.type.base);
      v.vec = Comp(base.vec, c);
      return v;
    }
    Fatal(e.location, "'" + Spell(base.type) + "' cannot be indexed");
  }

  // ---- calls ----

  Value Call(const hlsl::Expr& e) {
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
    if (fn != functions_.end()) return CallUser(e, fn->second);
    std::vector<Value> args;
    for (const auto& a : e.args) args.push_back(Expr(*a));
    for (const Value& a : args) {
      if (a.type.kind == Type::Kind::Error) return ErrorValue();
    }
    return Intrinsic(e, args);
  }

  Value Construct(const Type& t, const hlsl::Expr& e) {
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

  Value CallUser(const hlsl::Expr& e, const std::vector<const FunctionDecl*>& overloads) {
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
          args.push_back(ZeroValue(t));
        } else {
          args.push_back(Convert(Expr(*e.args[i]), t, e.args[i]->location));
        }
      } else {
        args.push_back(Convert(Expr(*p.init), t, p.location));
      }
    }
    const std::size_t savedBase = scopeBase_;
    scopes_.emplace_back();
    scopeBase_ = scopes_.size() - 1;
    for (std::size_t i = 0; i < fn->params.size(); ++i) {
      Symbol s;
      s.value = args[i];
      s.location = fn->params[i].location;
      scopes_.back()[fn->params[i].name] = s;
    }
    Frame frame;
    frame.returnType = ResolveType(fn->returnType);
    frames_.push_back(&frame);
    callStack_.push_back(fn);
    const int savedDynamic = dynamicDepth_;
    dynamicDepth_ = 0;  // a return inside the callee is judged by the callee's own branches
    std::vector<Loop> savedLoops;
    savedLoops.swap(loops_);
    Statement(*fn->body);
    loops_.swap(savedLoops);
    dynamicDepth_ = savedDynamic;
    callStack_.pop_back();
    frames_.pop_back();
    std::vector<Value> outs;
    for (std::size_t i = 0; i < fn->params.size(); ++i) outs.push_back(scopes_.back()[fn->params[i].name].value);
    scopes_.pop_back();
    scopeBase_ = savedBase;
    for (std::size_t i = 0; i < fn->params.size() && i < e.args.size(); ++i) {
      if (fn->params[i].direction != ParamDirection::In) Store(*e.args[i], outs[i], e.args[i]->location);
    }
    if (frame.returnType.kind == Type::Kind::Void) {
      Value v;
      v.type = Type::Void();
      v.vec = Scalar(0);
      return v;
    }
    if (!frame.returnValue) Fatal(e.location, "'" + e.name + "' does not return a value");
    return *frame.returnValue;
  }

  // ---- intrinsics ----

  void Arity(const hlsl::Expr& e, const std::vector<Value>& args, std::size_t n) {
    if (args.size() != n) {
      Fatal(e.location, "'" + e.name + "' takes " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") + ", " +
                            std::to_string(args.size()) + " given");
    }
  }

  // Arguments converted to one float scalar or vector type (the widest that all share).
  std::vector<Value> Common(const hlsl::Expr& e, const std::vector<Value>& args, Type* out = nullptr) {
    Type t = Type::Scalar(Base::Float);
    bool first = true;
    for (const Value& a : args) {
      if (!a.type.IsNumeric() || a.type.kind == Type::Kind::Matrix) {
        Fatal(e.location, "'" + e.name + "' needs scalar or vector arguments, not '" + Spell(a.type) + "'");
      }
      if (first) {
        t = Type::Vector(Base::Float, a.type.Width());
        first = false;
      } else {
        t = ArithmeticType(t, a.type, e.location);
        t.base = Base::Float;
      }
    }
    std::vector<Value> conv;
    for (const Value& a : args) conv.push_back(Convert(ToFloat(a, e.location), t, e.location));
    if (out != nullptr) *out = t;
    return conv;
  }

  Value Vector(const Type& t, const Vec& v) {
    Value out;
    out.type = t;
    out.vec = v;
    return out;
  }

  Value FloatValue(const Vec& v) { return MakeScalarValue(Base::Float, v); }

  Value Intrinsic(const hlsl::Expr& e, const std::vector<Value>& args) {
    const std::string& n = e.name;
    const Location& at = e.location;
    auto unary = [&](const std::function<Vec(const Vec&)>& f) {
      Arity(e, args, 1);
      Type t;
      const auto a = Common(e, args, &t);
      return Vector(t, f(a[0].vec));
    };
    auto binary = [&](const std::function<Vec(const Vec&, const Vec&)>& f) {
      Arity(e, args, 2);
      Type t;
      const auto a = Common(e, args, &t);
      return Vector(t, f(a[0].vec, a[1].vec));
    };
    if (n == "mul") {
      Arity(e, args, 2);
      return Mul(args[0], args[1], at);
    }
    if (n == "dot") {
      Arity(e, args, 2);
      Type t;
      const auto a = Common(e, args, &t);
      return FloatValue(VDot(a[0].vec, a[1].vec, at));
    }
    if (n == "abs") return unary([&](const Vec& a) { return VAbs(a, at); });
    if (n == "saturate") return unary([&](const Vec& a) { return VMin(VMax(a, Splat(0, a.width), at), Splat(1, a.width), at); });
    if (n == "min") return binary([&](const Vec& a, const Vec& b) { return VMin(a, b, at); });
    if (n == "max") return binary([&](const Vec& a, const Vec& b) { return VMax(a, b, at); });
    if (n == "clamp") {
      Arity(e, args, 3);
      Type t;
      const auto a = Common(e, args, &t);
      return Vector(t, VMin(VMax(a[0].vec, a[1].vec, at), a[2].vec, at));
    }
    if (n == "lerp") {
      Arity(e, args, 3);
      Type t;
      const auto a = Common(e, args, &t);
      return Vector(t, VMad(a[2].vec, VSub(a[1].vec, a[0].vec, at), a[0].vec, at));
    }
    if (n == "frac") return unary([&](const Vec& a) { return VFrc(a, at); });
    if (n == "floor") return unary([&](const Vec& a) { return VFloor(a, at); });
    if (n == "ceil") return unary([&](const Vec& a) { return Negate(VFloor(Negate(a), at)); });
    if (n == "round") return unary([&](const Vec& a) { return VFloor(VAdd(a, Splat(0.5f, a.width), at), at); });
    if (n == "trunc") return unary([&](const Vec& a) { return VTrunc(a, at); });
    if (n == "sign") return unary([&](const Vec& a) { return VSign(a, at); });
    if (n == "step") return binary([&](const Vec& edge, const Vec& x) { return VSge(x, edge, at); });
    if (n == "fmod") {
      return binary([&](const Vec& a, const Vec& b) {
        const Vec q = VTrunc(VMul(a, PerComponent(Opcode::Rcp, b, at), at), at);
        return VSub(a, VMul(q, b, at), at);
      });
    }
    if (n == "rsqrt") return unary([&](const Vec& a) { return PerComponent(Opcode::Rsq, a, at); });
    if (n == "sqrt") return unary([&](const Vec& a) { return VMul(a, PerComponent(Opcode::Rsq, a, at), at); });
    if (n == "exp2") return unary([&](const Vec& a) { return PerComponent(Opcode::Exp, a, at); });
    if (n == "log2") return unary([&](const Vec& a) { return PerComponent(Opcode::Log, a, at); });
    if (n == "exp") {
      return unary([&](const Vec& a) { return PerComponent(Opcode::Exp, VMul(a, Splat(1.44269504088896341f, a.width), at), at); });
    }
    if (n == "log") {
      return unary([&](const Vec& a) { return VMul(PerComponent(Opcode::Log, a, at), Splat(0.693147180559945309f, a.width), at); });
    }
    if (n == "log10") {
      return unary([&](const Vec& a) { return VMul(PerComponent(Opcode::Log, a, at), Splat(0.301029995663981195f, a.width), at); });
    }
    if (n == "pow") {
      // 2^(y log2 |x|): the base's sign is ignored, as on the hardware.
      return binary([&](const Vec& x, const Vec& y) {
        return PerComponent(Opcode::Exp, VMul(y, PerComponent(Opcode::Log, x, at), at), at);
      });
    }
    if (n == "sin") return unary([&](const Vec& a) { return VSin(a, 0.0f, at); });
    if (n == "cos") return unary([&](const Vec& a) { return VSin(a, 0.25f, at); });
    if (n == "tan") {
      return unary([&](const Vec& a) { return VMul(VSin(a, 0.0f, at), PerComponent(Opcode::Rcp, VSin(a, 0.25f, at), at), at); });
    }
    if (n == "sincos") {
      Arity(e, args, 3);
      Type t;
      const auto a = Common(e, {args[0]}, &t);
      Store(*e.args[1], Vector(t, VSin(a[0].vec, 0.0f, at)), at);
      Store(*e.args[2], Vector(t, VSin(a[0].vec, 0.25f, at)), at);
      Value v;
      v.type = Type::Void();
      v.vec = Scalar(0);
      return v;
    }
    if (n == "degrees") return unary([&](const Vec& a) { return VMul(a, Splat(57.2957795130823209f, a.width), at); });
    if (n == "radians") return unary([&](const Vec& a) { return VMul(a, Splat(0.0174532925199432958f, a.width), at); });
    if (n == "length") {
      Arity(e, args, 1);
      const auto a = Common(e, args);
      const Vec d = VDot(a[0].vec, a[0].vec, at);
      return FloatValue(VMul(d, Op(Opcode::Rsq, 1, {d}, at), at));
    }
    if (n == "distance") {
      Arity(e, args, 2);
      const auto a = Common(e, args);
      const Vec diff = VSub(a[0].vec, a[1].vec, at);
      const Vec d = VDot(diff, diff, at);
      return FloatValue(VMul(d, Op(Opcode::Rsq, 1, {d}, at), at));
    }
    if (n == "normalize") {
      Arity(e, args, 1);
      Type t;
      const auto a = Common(e, args, &t);
      const Vec d = VDot(a[0].vec, a[0].vec, at);
      return Vector(t, VMul(a[0].vec, Widen(Op(Opcode::Rsq, 1, {d}, at), t.Width()), at));
    }
    if (n == "cross") {
      Arity(e, args, 2);
      const Type t3 = Type::Vector(Base::Float, 3);
      const Value a = Convert(ToFloat(args[0], at), t3, at);
      const Value b = Convert(ToFloat(args[1], at), t3, at);
      const Vec t = VMul(Swz(a.vec, {2, 0, 1}), Swz(b.vec, {1, 2, 0}), at);
      return Vector(t3, VMad(Swz(a.vec, {1, 2, 0}), Swz(b.vec, {2, 0, 1}), Negate(t), at));
    }
    if (n == "reflect") {
      Arity(e, args, 2);
      Type t;
      const auto a = Common(e, args, &t);
      const Vec d = VDot(a[1].vec, a[0].vec, at);
      const Vec twoD = Widen(VAdd(d, d, at), t.Width());
      return Vector(t, VMad(Negate(twoD), a[1].vec, a[0].vec, at));
    }
    if (n == "smoothstep") {
      Arity(e, args, 3);
      Type t;
      const auto a = Common(e, args, &t);
      const unsigned w = t.Width();
      Vec x = VMul(VSub(a[2].vec, a[0].vec, at), PerComponent(Opcode::Rcp, VSub(a[1].vec, a[0].vec, at), at), at);
      x = VMin(VMax(x, Splat(0, w), at), Splat(1, w), at);
      const Vec poly = VMad(Splat(-2, w), x, Splat(3, w), at);
      return Vector(t, VMul(VMul(x, x, at), poly, at));
    }
    if (n == "lit") {
      Arity(e, args, 3);
      const Type t1 = Type::Scalar(Base::Float);
      const Vec nl = Convert(ToFloat(args[0], at), t1, at).vec;
      const Vec nh = Convert(ToFloat(args[1], at), t1, at).vec;
      const Vec m = Convert(ToFloat(args[2], at), t1, at).vec;
      const Vec src = Build({nl, nh, Scalar(0), m}, at);
      return Vector(Type::Vector(Base::Float, 4), Op(Opcode::Lit, 4, {src}, at));
    }
    if (n == "dst") {
      Arity(e, args, 2);
      const Type t4 = Type::Vector(Base::Float, 4);
      const Value a = Convert(ToFloat(args[0], at), t4, at);
      const Value b = Convert(ToFloat(args[1], at), t4, at);
      return Vector(t4, Op(Opcode::Dst, 4, {a.vec, b.vec}, at));
    }
    if (n == "any" || n == "all") {
      Arity(e, args, 1);
      if (!args[0].type.IsNumeric() || args[0].type.kind == Type::Kind::Matrix) Fatal(at, "'" + n + "' needs a scalar or vector");
      const Vec b = ConvertBase(args[0].vec, args[0].type.base, Base::Bool, at);
      Vec r = Comp(b, 0);
      for (unsigned c = 1; c < b.width; ++c) r = n == "any" ? VMax(r, Comp(b, c), at) : VMul(r, Comp(b, c), at);
      return MakeScalarValue(Base::Bool, r);
    }
    if (n == "transpose") {
      Arity(e, args, 1);
      const Value& m = args[0];
      if (m.type.kind != Type::Kind::Matrix) Fatal(at, "'transpose' needs a matrix");
      Value out;
      out.type = Type::Matrix(m.type.base, m.type.cols, m.type.rows, !m.type.rowMajor);
      for (unsigned c = 0; c < m.type.cols; ++c) out.rows.push_back(MatrixColumn(m, c, at));
      return out;
    }
    static const std::set<std::string> kUnsupported = {
        "asin", "acos", "atan", "atan2", "sinh", "cosh", "tanh", "determinant", "noise", "ddx", "ddy", "fwidth",
        "tex1D", "tex2D", "tex3D", "texCUBE", "tex2Dlod", "tex2Dproj", "clip", "refract", "faceforward", "modf",
        "frexp", "ldexp", "isnan", "isinf", "isfinite", "D3DCOLORtoUBYTE4", "mad", "rcp", "countbits", "asfloat", "asint"};
    if (kUnsupported.count(n)) Fatal(at, "intrinsic '" + n + "' is not supported for vs_1_1");
    Fatal(at, "undeclared function '" + n + "'");
  }

  // HLSL mul: row vector times matrix, matrix times column vector, matrix product, or scalar.
  Value Mul(const Value& a, const Value& b, const Location& at) {
    const Type& ta = a.type;
    const Type& tb = b.type;
    if (!ta.IsNumeric() || !tb.IsNumeric()) Fatal(at, "'mul' needs numeric arguments");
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
      const Vec v = Swz(a.vec, Iota(rows));
      std::vector<Vec> columns;
      bool direct = true;
      for (unsigned j = 0; j < tb.cols; ++j) {
        Value sub = b;
        sub.type.rows = static_cast<std::uint8_t>(rows);
        sub.rows.resize(rows);
        columns.push_back(MatrixColumn(sub, j, at));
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
      for (const Vec& r : a.rows) direct = direct && module_.nodes[r.node].kind != NodeKind::Construct;
      Value out;
      out.type = Type::Vector(Base::Float, ta.rows);
      if (direct || cols < 2) {
        std::vector<Vec> parts;
        for (const Vec& r : a.rows) parts.push_back(VDot(Swz(r, Iota(cols)), v, at));
        out.vec = Build(parts, at);
        return out;
      }
      Vec acc = VMul(Widen(Comp(v, 0), ta.rows), MatrixColumn(a, 0, at), at);
      for (unsigned j = 1; j < cols; ++j) acc = VMad(Widen(Comp(v, j), ta.rows), MatrixColumn(a, j, at), acc, at);
      out.vec = acc;
      return out;
    }
    // Matrix product: each row of A times B.
    if (ta.cols != tb.rows) Fatal(at, "'mul' of '" + Spell(ta) + "' and '" + Spell(tb) + "': inner dimensions differ");
    Value out;
    out.type = Type::Matrix(Base::Float, ta.rows, tb.cols, ta.rowMajor);
    for (unsigned r = 0; r < ta.rows; ++r) {
      Value row;
      row.type = Type::Vector(Base::Float, ta.cols);
      row.vec = a.rows[r];
      out.rows.push_back(Mul(row, b, at).vec);
    }
    return out;
  }

  const Program& program_;
  std::vector<sm1::Diagnostic>& diagnostics_;
  Module module_;
  std::vector<StructInfo> structs_;
  std::map<std::string, std::vector<const FunctionDecl*>> functions_;
  Scopes scopes_;
  std::size_t scopeBase_ = 0;
  std::vector<Frame*> frames_;
  std::vector<Loop> loops_;
  std::vector<int> loopDynamicDepth_;
  std::vector<const FunctionDecl*> callStack_;
  int dynamicDepth_ = 0;
  unsigned nextUniform_ = 0;
  std::map<unsigned, std::uint32_t> uniformNodes_;
  std::map<std::string, std::uint32_t> valueNumbers_;
  bool hasPosition_ = false;
};

}  // namespace

Module Lower(const Program& program, const std::string& entry, std::vector<sm1::Diagnostic>& diagnostics) {
  return Lowerer(program, diagnostics).Run(entry);
}

}  // namespace d3dx9::hlsl
