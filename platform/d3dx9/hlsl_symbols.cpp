// Names and where their values live: scopes, structs, global variables, and uniforms with
// their constant-register layout and default values; initialisers of declarations.

#include <algorithm>
#include <cctype>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Resolves the members in order and adds them to the struct's own entry one at a time. The running
// component total is checked after each member, so an oversized struct is reported at the member
// that crosses the limit.
void Lowerer::DeclareStruct(const StructDecl& decl) {
  StructInfo info;
  info.name = decl.name;
  structs_.push_back(info);  // visible to its own members for the error message only
  // Struct types carry this index as their structId, so it is what the self-containment test below
  // compares, and it must stay valid as long as such types exist.
  const int self = static_cast<int>(structs_.size() - 1);
  unsigned components = 0;
  for (const VarDecl& m : decl.members) {
    const Type t = DeclType(m);
    if (t.kind == Type::Kind::Void) Fatal(m.location, "member '" + m.name + "' cannot be void");
    // Array layers are peeled off first, so that a member `S a[2]` inside S is caught as well as a
    // plain `S a`.
    const Type* inner = &t;
    while (inner->kind == Type::Kind::Array) inner = inner->element.get();
    if (inner->kind == Type::Kind::Struct && inner->structId == self) {
      Fatal(m.location, "struct '" + decl.name + "' cannot contain itself (member '" + m.name + "')");
    }
    components += ComponentCountAll(t);
    if (components > kMaxComponents) {
      Fatal(m.location, "struct '" + decl.name + "' has more than " + std::to_string(kMaxComponents) + " components");
    }
    structs_[static_cast<std::size_t>(self)].members.push_back({m.name, t, m.semantic});
  }
}

// Searches from the innermost scope down to scopeBase_, then the global scope 0. With five scopes
// and scopeBase_ 3 it tries 4, 3 and 0, and scopes 1 and 2 stay hidden. The result points into the
// scope's own map, so a change through it changes the stored symbol; null means undeclared.
Symbol* Lowerer::Lookup(const std::string& name) {
  // The comparison uses i before the decrement and the body uses it after, so the body sees size -
  // 1 down to scopeBase_ and the unsigned counter does not wrap even when scopeBase_ is 0.
  for (std::size_t i = scopes_.size(); i-- > scopeBase_;) {
    const auto it = scopes_[i].find(name);
    if (it != scopes_[i].end()) return &it->second;
  }
  const auto it = scopes_[0].find(name);
  return it != scopes_[0].end() ? &it->second : nullptr;
}

// Adds the symbol to the innermost scope; the same name in an outer scope is merely shadowed. A
// duplicate is reported, then the new symbol replaces the old one, so later code is checked
// against the latest declaration.
void Lowerer::Define(const std::string& name, Symbol symbol, const Location& at) {
  auto& scope = scopes_.back();
  if (scope.count(name) != 0) {
    Error(at, "redefinition of '" + name + "'");
  }
  scope[name] = std::move(symbol);
}

// A static global gets its value here, from its initialiser or as zeros, while any other global
// becomes a uniform with registers assigned by DeclareUniform.
void Lowerer::DeclareGlobal(const VarDecl& decl) {
  const Type t = DeclType(decl);
  if (t.kind == Type::Kind::Void) Fatal(decl.location, "variable '" + decl.name + "' cannot be void");
  Symbol symbol;
  symbol.location = decl.location;
  if (decl.isStatic) {
    symbol.isConst = decl.isConst;
    // A static without an initialiser starts as zeros. This also gives a static const that lacks
    // its value something usable after the error on the next line.
    symbol.value = decl.init ? Initializer(t, *decl.init) : ZeroValue(t);
    if (decl.isConst && !decl.init) Error(decl.location, "static const '" + decl.name + "' needs an initial value");
    if (decl.init) {
      std::vector<Vec> flat;
      Flatten(symbol.value, flat);
      float v[4];
      for (const Vec& s : flat) {
        // v is scratch space: just the yes or no answer matters here, and the value itself stays
        // in symbol.value.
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
  // Set whether or not the declaration says const, unlike the static branch, which follows the
  // declaration.
  symbol.isConst = true;
  try {
    symbol.value = DeclareUniform(decl, t);
  } catch (const Abandon&) {
    // Declared all the same, so that later uses do not report it as undeclared.
    symbol.value = ErrorValue();
    Define(decl.name, std::move(symbol), decl.location);
    throw;
  }
  Define(decl.name, std::move(symbol), decl.location);
}

// Counts the constant registers a type occupies. Scalars and vectors take a whole register; a
// matrix takes one per row if row-major, otherwise one per column. A column-major float4x3 needs
// 3, the row-major one 4, and an array of five column-major ones 15.
unsigned Lowerer::RegistersOf(const Type& t, const Location& at, const std::string& name) {
  switch (t.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector: return 1;
    case Type::Kind::Matrix: return t.rowMajor ? t.rows : t.cols;
    case Type::Kind::Array: return t.length * RegistersOf(*t.element, at, name);
    default: Fatal(at, "uniform '" + name + "' of type '" + Spell(t) + "' is not supported in vs_1_1");
  }
}

// Keeps a single node per register in uniformNodes_, so repeated reads of a register give the same
// node id. VSelect compares node ids to spot equal operands and profits from this. The result is
// four wide; UniformValue cuts it down to the type.
Vec Lowerer::UniformRegister(unsigned reg) {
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
Value Lowerer::UniformValue(const Type& t, const std::function<Vec(unsigned)>& reg, const Location& at) {
  Value v;
  v.type = t;
  switch (t.kind) {
    case Type::Kind::Scalar:
    case Type::Kind::Vector: v.vec = Swz(reg(0), Iota(t.Width())); break;
    case Type::Kind::Matrix:
      if (t.rowMajor) {
        // Each register already holds a row, so the row is just its first t.cols components.
        for (unsigned r = 0; r < t.rows; ++r) v.rows.push_back(Swz(reg(r), Iota(t.cols)));
      } else {
        // Here a register holds a column, while a Value stores rows, so row r is gathered from
        // component r of each column register. Row 2 of a float3x2 at c0 is built from c0.z and
        // c1.z.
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
        // The nested accessor shifts the element's register numbers by its offset: with stride 3,
        // element 2 asks for 0 to 2 and gets 6 to 8.
        v.members.push_back(UniformValue(*t.element, [&, i](unsigned k) { return reg(i * stride + k); }, at));
      }
      // With the uniformBase set by DeclareUniform, this locates element i at register uniformBase
      // + i * uniformStride.
      v.uniformStride = stride;
      break;
    }
    default: break;
  }
  return v;
}

// Describes the uniform for the module, assigns its registers, folds its default value and returns
// a Value that reads those registers. The record is added after the checks have passed, so a
// rejected uniform leaves no entry in module_.uniforms.
Value Lowerer::DeclareUniform(const VarDecl& decl, const Type& t) {
  UniformDecl u;
  u.name = decl.name;
  u.location = decl.location;
  // For an array, type, class, rows and columns describe one element; the length goes into
  // elements, and count covers the registers of the whole array.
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
    // At most four digits are converted, so the number is at most 9999 and fits the 16-bit field.
    u.base = static_cast<std::uint16_t>(std::stoul(b.substr(1, 4)));
    u.bound = true;
    // The end is exclusive: three registers bound at c93 reach 96 and fit c93..c95, while at c94
    // they are refused.
    if (u.base + u.count > 96) Fatal(decl.location, "register binding of '" + decl.name + "' runs past c95");
  } else {
    // Checked before nextUniform_ moves, so a uniform that does not fit uses up no registers.
    if (nextUniform_ + u.count > kFirstUnboundRegister + kMaxUnboundRegisters) {
      Fatal(decl.location, "the uniforms need more than " + std::to_string(kMaxUnboundRegisters) + " registers");
    }
    u.base = static_cast<std::uint16_t>(nextUniform_);
    nextUniform_ += u.count;
  }
  if (decl.init) {
    const Value init = Initializer(t, *decl.init);
    if (init.type.kind == Type::Kind::Error) throw Abandon{};  // reported by the conversion
    // Four floats per register; components the type does not cover, such as .w of a float3, stay
    // 0.
    std::vector<float> defaults(static_cast<std::size_t>(u.count) * 4, 0.0f);
    bool constant = true;
    // Writes one element in register layout. Element [1][2] of a matrix at register 0 lands at 2 *
    // 4 + 1 = 9 when column-major and at 1 * 4 + 2 = 6 when row-major. A component that is not a
    // literal clears `constant`, which is reported once after the whole value has been visited.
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
  // Copied out because u is moved into the module on the next line.
  const unsigned base = u.base;
  module_.uniforms.push_back(std::move(u));
  Value v = UniformValue(t, [&](unsigned k) { return UniformRegister(base + k); }, decl.location);
  // -1 marks a value that is not an array.
  v.uniformBase = t.kind == Type::Kind::Array ? static_cast<int>(base) : -1;
  return v;
}

// A braced list must supply exactly as many components as the type has, while a plain expression
// goes through the implicit conversions. So `float3 v = 1` fills three components, but `float3 v =
// {1, 2}` is an error.
Value Lowerer::Initializer(const Type& t, const hlsl::Expr& init) {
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

// Inner braces only group: {{1, 2}, 3} and {1, 2, 3} give the same parts. A vector, matrix or
// struct in the list contributes each of its components, so a float2 and a scalar together fill a
// float3.
void Lowerer::FlattenInitList(const hlsl::Expr& list, std::vector<Vec>& parts) {
  for (const auto& e : list.args) {
    if (e->kind == ExprKind::InitList) {
      FlattenInitList(*e, parts);
      continue;
    }
    const Value v = Expr(*e);
    Flatten(ToFloat(v, e->location), parts);
  }
}

}  // namespace d3dx9::hlsl::lowering
