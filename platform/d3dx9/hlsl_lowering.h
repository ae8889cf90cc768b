// The lowering's private model: types as the checker sees them, values as vectors of graph
// nodes, symbols, and the Lowerer that walks the syntax tree. Its member functions are
// defined across the hlsl_*.cpp files of this folder, one concern each (see each file's
// opening comment).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hlsl_ast.h"
#include "hlsl_ir.h"

namespace d3dx9::hlsl::lowering {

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

// Thrown, after its error, when the program would take too long or nest too deeply to lower;
// ends the lowering (what follows would only fail for the same reason).
struct Exhausted {};

// The most components one declared type may hold: a float4x4[256].
constexpr unsigned kMaxComponents = 4096;

// How deep expressions and statements may nest while lowered, inlined calls included.
constexpr unsigned kMaxLoweringDepth = 512;

// The work a program may take to lower: about one step per expression or statement lowered,
// more for copies of large values. Unrolled loops and inlined calls multiply it.
constexpr std::uint64_t kMaxLoweringSteps = 200'000;

// Uniforms without a `register(cN)` binding are numbered from here up until the code generator
// places them, so that their numbers never meet those of uniforms bound to c0-c95.
constexpr unsigned kFirstUnboundRegister = 96;
constexpr unsigned kMaxUnboundRegisters = 16384;

// One level of the lowering's recursion, counted while it lives.
class Nesting {
 public:
  explicit Nesting(unsigned& depth) : depth_(depth) { ++depth_; }
  ~Nesting() { --depth_; }
  Nesting(const Nesting&) = delete;
  Nesting& operator=(const Nesting&) = delete;

 private:
  unsigned& depth_;
};

// The function being lowered (inlined calls push their own).
struct Frame {
  Type returnType;
  std::optional<Value> returnValue;
  bool returned = false;
};

struct Loop {
  bool broke = false;
  bool continued = false;
};

using Scopes = std::vector<std::map<std::string, Symbol>>;

// One link of an l-value's path from its variable down to the part written.
struct Step {
  enum class Kind { Member, Element, Swizzle, Row, Elements } kind;
  unsigned index = 0;
  std::vector<unsigned> comps;                       // Swizzle
  std::vector<std::pair<unsigned, unsigned>> cells;  // Elements: (row, column)
};

class Lowerer {
 public:
  Lowerer(const Program& program, std::vector<sm1::Diagnostic>& diagnostics)
      : program_(program), diagnostics_(diagnostics) {}

  // hlsl_lower.cpp: the program, the entry function and its semantics; diagnostics.
  Module Run(const std::string& entry);
  void Error(const Location& at, std::string message);
  [[noreturn]] void Fatal(const Location& at, std::string message);
  void Spend(std::uint64_t steps, const Location& at);
  [[nodiscard]] Nesting Enter(const Location& at);
  static std::optional<std::uint8_t> InputUsage(const std::string& name);
  Value InputValue(const Type& t, const std::string& semantic, const Location& at);
  Value BindInputs(const Type& t, const std::string& semantic, const Location& at);
  void StoreOutputs(const Value& v, const std::string& semantic, const Location& at, std::set<std::string>& seen);
  void LowerEntry(const FunctionDecl& fn);

  // hlsl_types.cpp: types, their spelling, conversions between them.
  std::string Spell(const Type& t) const;
  Type ResolveType(const hlsl::TypeName& name);
  Type DeclType(const VarDecl& decl);
  static unsigned ComponentCount(const Type& t);
  unsigned ComponentCountAll(const Type& t) const;
  static bool SameType(const Type& a, const Type& b);
  Value ErrorValue();
  Value MakeScalarValue(Base base, const Vec& v);
  Value ZeroValue(const Type& t);
  void Flatten(const Value& v, std::vector<Vec>& out) const;
  Value Unflatten(const Type& t, const std::vector<Vec>& parts, std::size_t& next, const Location& at);
  Vec MatrixColumn(const Value& m, unsigned c, const Location& at);
  Vec ConvertBase(const Vec& v, Base from, Base to, const Location& at);
  Value Convert(const Value& v, const Type& to, const Location& at, bool explicitCast = false);
  static std::vector<unsigned> Iota(unsigned n);
  Value ToFloat(const Value& v, const Location&);
  Type ArithmeticType(const Type& a, const Type& b, const Location& at);

  // hlsl_fold.cpp: the value graph, folded as it is built.
  std::uint32_t Add(Node node);
  Vec LiteralVec(const float* values, unsigned width);
  Vec Scalar(float x);
  Vec Splat(float x, unsigned width);
  bool IsLiteral(const Vec& v, float out[4]) const;
  bool IsLiteralValue(const Vec& v, float x) const;
  Vec Comp(const Vec& v, unsigned c) const;
  Vec Swz(const Vec& v, const std::vector<unsigned>& comps);
  Vec Widen(const Vec& v, unsigned width);
  Vec Negate(const Vec& v);
  Vec Build(const std::vector<Vec>& parts, const Location& at);
  std::vector<Vec> Scalars(const Vec& v) const;
  static Operand ToOperand(const Vec& v);
  Vec Op(Opcode op, unsigned width, std::initializer_list<Vec> args, const Location& at);
  bool SameVec(const Vec& a, const Vec& b) const;

  // hlsl_vector_ops.cpp: vector arithmetic as shader model 1 instruction sequences.
  Vec VAdd(const Vec& a, const Vec& b, const Location& at);
  Vec VSub(const Vec& a, const Vec& b, const Location& at);
  Vec VMul(const Vec& a, const Vec& b, const Location& at);
  Vec VMad(const Vec& a, const Vec& b, const Vec& c, const Location& at);
  Vec VMin(const Vec& a, const Vec& b, const Location& at);
  Vec VMax(const Vec& a, const Vec& b, const Location& at);
  Vec VSlt(const Vec& a, const Vec& b, const Location& at);
  Vec VSge(const Vec& a, const Vec& b, const Location& at);
  Vec VFrc(const Vec& a, const Location& at);
  Vec PerComponent(Opcode op, const Vec& a, const Location& at);
  Vec VDot(const Vec& a, const Vec& b, const Location& at);
  Vec VFloor(const Vec& a, const Location& at);
  Vec VAbs(const Vec& a, const Location& at);
  Vec VSign(const Vec& a, const Location& at);
  Vec VTrunc(const Vec& a, const Location& at);
  Vec VSelect(const Vec& cond, const Vec& a, const Vec& b, const Location& at);
  Vec VNotEqualZero(const Vec& a, const Location& at);
  Vec VSin(const Vec& x, float phase, const Location& at);

  // hlsl_symbols.cpp: scopes, globals, uniforms and their register layout, initialisers.
  void DeclareStruct(const StructDecl& decl);
  Symbol* Lookup(const std::string& name);
  void Define(const std::string& name, Symbol symbol, const Location& at);
  void DeclareGlobal(const VarDecl& decl);
  unsigned RegistersOf(const Type& t, const Location& at, const std::string& name);
  Vec UniformRegister(unsigned reg);
  Value UniformValue(const Type& t, const std::function<Vec(unsigned)>& reg, const Location& at);
  Value DeclareUniform(const VarDecl& decl, const Type& t);
  Value Initializer(const Type& t, const hlsl::Expr& init);
  void FlattenInitList(const hlsl::Expr& list, std::vector<Vec>& parts);

  // hlsl_statements.cpp: statements; `if` on run-time values merged, loops unrolled.
  bool Stopped() const;
  void Statement(const Stmt& s);
  void StatementInner(const Stmt& s);
  void LocalDecl(const VarDecl& d);
  Vec Condition(const hlsl::Expr& e);
  void If(const Stmt& s);
  Value Merge(const Vec& cond, const Value& a, const Value& b, const Location& at);
  void LoopStatement(const Stmt& s);

  // hlsl_expressions.cpp: operators, assignment, constructors and calls of user functions.
  Value Expr(const hlsl::Expr& e);
  Value Unary(const hlsl::Expr& e);
  void IncDec(const hlsl::Expr& e, const hlsl::Expr& target, float delta);
  Value Elementwise(const Value& a, const Value& b, const Type& t, const std::function<Vec(const Vec&, const Vec&)>& f);
  Value Binary(const hlsl::Expr& e);
  Value BinaryValues(const std::string& op, const Value& a, const Value& b, const Location& at);
  Value Assign(const hlsl::Expr& e);
  Value Call(const hlsl::Expr& e);
  Value Construct(const Type& t, const hlsl::Expr& e);
  Value CallUser(const hlsl::Expr& e, const std::vector<const FunctionDecl*>& overloads);

  // hlsl_access.cpp: members, swizzles and indexing, read and written (l-values).
  Symbol* LPath(const hlsl::Expr& e, std::vector<Step>& steps);
  Value ReadPath(const Value& root, const std::vector<Step>& steps);
  void WritePath(Value& target, const std::vector<Step>& steps, std::size_t i, const Value& value, const Location& at);
  void Store(const hlsl::Expr& target, const Value& value, const Location& at);
  std::vector<unsigned> SwizzleComps(const std::string& name, unsigned width, const Location& at);
  std::vector<std::pair<unsigned, unsigned>> MatrixCells(const Type& t, const std::string& name, const Location& at);
  Value Member(const Value& base, const hlsl::Expr& e);
  unsigned ConstantIndex(const hlsl::Expr& indexExpr, const Value& base, const char* what);
  Value Index(const hlsl::Expr& e);

  // hlsl_intrinsics.cpp: the intrinsic functions.
  void Arity(const hlsl::Expr& e, const std::vector<Value>& args, std::size_t n);
  std::vector<Value> Common(const hlsl::Expr& e, const std::vector<Value>& args, Type* out = nullptr);
  Value Vector(const Type& t, const Vec& v);
  Value FloatValue(const Vec& v);
  Value Intrinsic(const hlsl::Expr& e, const std::vector<Value>& args);
  Value Mul(const Value& a, const Value& b, const Location& at);

 private:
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
  unsigned nextUniform_ = kFirstUnboundRegister;
  std::map<unsigned, std::uint32_t> uniformNodes_;
  std::map<std::string, std::uint32_t> valueNumbers_;
  bool hasPosition_ = false;
  unsigned depth_ = 0;         // see Enter
  std::uint64_t steps_ = 0;    // see Spend
};

}  // namespace d3dx9::hlsl::lowering
