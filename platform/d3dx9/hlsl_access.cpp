// Access inside a value: struct members, swizzles, matrix members (_m00, _11) and indexing,
// both read and written. A write walks the l-value down to its variable and rebuilds the
// value along that path.

#include <cstdio>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

// Resolves an assignable expression to its variable and the path inside it.
Symbol* Lowerer::LPath(const hlsl::Expr& e, std::vector<Step>& steps) {
  // Recursion reaches the variable first, so steps are appended from the variable inwards: for
  // m[1].x the path is Row 1, then Swizzle {0}. ReadPath and WritePath rely on that order.
  switch (e.kind) {
    case ExprKind::Name: {
      Symbol* s = Lookup(e.name);
      if (s == nullptr) Fatal(e.location, "undeclared identifier '" + e.name + "'");
      // Every assignable path ends at a Name, so these checks also reject writes to a member,
      // element or component of a uniform or constant.
      if (s->isUniform) Fatal(e.location, "cannot assign to uniform '" + e.name + "'");
      if (s->isConst) Fatal(e.location, "cannot assign to constant '" + e.name + "'");
      // No step is added here: an empty path stands for the whole variable.
      return s;
    }
    case ExprKind::Member: {
      Symbol* s = LPath(*e.args[0], steps);
      // Read before the new step is appended, so base is what the member name applies to. Its type
      // decides how the name is interpreted.
      const Value base = ReadPath(s->value, steps);
      if (base.type.kind == Type::Kind::Struct) {
        const StructInfo& info = structs_[static_cast<std::size_t>(base.type.structId)];
        for (std::size_t i = 0; i < info.members.size(); ++i) {
          if (info.members[i].name == e.name) {
            // The member's position in the struct declaration doubles as its index in
            // Value::members.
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
        // A read may repeat a component, as in v.xx, but a write would then give one component two
        // values.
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
      // Registers and components are chosen while compiling, so an l-value accepts only an index
      // that folds to a literal.
      const unsigned index = ConstantIndex(*e.args[1], base, "assign through");
      // A vector index becomes a one-component swizzle, so v[2] and v.z take the same path through
      // WritePath. A matrix index selects a row, which a further step can narrow.
      if (base.type.kind == Type::Kind::Array) steps.push_back({Step::Kind::Element, index, {}, {}});
      else if (base.type.kind == Type::Kind::Matrix) steps.push_back({Step::Kind::Row, index, {}, {}});
      else steps.push_back({Step::Kind::Swizzle, 0, {index}, {}});
      return s;
    }
    default: Fatal(e.location, "cannot assign to this expression");
  }
}

// Follows the path on a copy, leaving root unchanged. LPath uses it to learn the type reached so
// far, so each step has to suit the kind of value left by the one before it.
Value Lowerer::ReadPath(const Value& root, const std::vector<Step>& steps) {
  Value v = root;
  for (const Step& st : steps) {
    switch (st.kind) {
      case Step::Kind::Member:
      // The temporary is needed because the source lives inside v: assigning it directly would
      // overwrite v.members while it is still being read.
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
        // ReadPath is given no source position, so an empty one is passed on.
        r.vec = Build(parts, Location{});
        v = r;
        break;
      }
    }
  }
  return v;
}

// Applies steps[i] onwards to target. Members and elements are changed in place; rows, swizzles
// and matrix cells are copied into a temporary, written by recursion, then merged back, which is
// what lets chains such as m[1].zx work.
void Lowerer::WritePath(Value& target, const std::vector<Step>& steps, std::size_t i, const Value& value, const Location& at) {
  if (i == steps.size()) {
    // Conversion happens only at the end of the path, so the value is fitted to the addressed part
    // and not to the whole variable: for v.yz the target type has two components.
    Value converted = Convert(value, target.type, at);
    if (converted.type.kind != Type::Kind::Error) target = std::move(converted);  // else reported; keep the old value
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
      // The rest of the path may touch only some of the row's components. Starting from the
      // current row keeps the others.
      WritePath(row, steps, i + 1, value, at);
      target.rows[st.index] = row.vec;
      return;
    }
    case Step::Kind::Swizzle: {
      Value part;
      part.type = Type::Vector(target.type.base, static_cast<unsigned>(st.comps.size()));
      part.vec = Swz(target.vec, st.comps);
      WritePath(part, steps, i + 1, value, at);
      // Starts from all the current components so that those not named survive. For v.zx = p on a
      // four-component v, parts[2] takes p's component 0, parts[0] takes component 1, and y and w
      // stay as they were.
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
        // The row is split afresh for each cell because an earlier cell may have changed it: with
        // _m00_m01, the second pass must see the new column 0 to keep it.
        std::vector<Vec> parts = Scalars(target.rows[row]);
        parts[col] = Comp(part.vec, static_cast<unsigned>(k));
        target.rows[row] = Build(parts, at);
      }
      return;
    }
  }
}

void Lowerer::Store(const hlsl::Expr& target, const Value& value, const Location& at) {
  // An error value has already been reported, so the variable keeps its old value and no second
  // message follows.
  if (value.type.kind == Type::Kind::Error) return;
  std::vector<Step> steps;
  Symbol* s = LPath(target, steps);
  // The new value is built on a copy and installed only when the whole path has been written.
  Value updated = s->value;
  WritePath(updated, steps, 0, value, at);
  s->value = std::move(updated);
}

// Turns a swizzle into component numbers in the order written, so "zx" gives {2, 0}. Repeats are
// allowed here; LPath rejects them for writes.
std::vector<unsigned> Lowerer::SwizzleComps(const std::string& name, unsigned width, const Location& at) {
  if (name.empty() || name.size() > 4) Fatal(at, "invalid swizzle '" + name + "'");
  // One letter from rgba selects that set for the whole name, so a mix such as "xg" fails at the
  // letter from the other set.
  const bool rgba = name.find_first_of("rgba") != std::string::npos;
  std::vector<unsigned> comps;
  for (char ch : name) {
    const std::string set = rgba ? "rgba" : "xyzw";
    const std::size_t c = set.find(ch);
    if (c == std::string::npos) Fatal(at, "invalid swizzle '" + name + "'");
    // The limit is the width of the value being accessed: z is component 2 and is rejected on a
    // two-component vector. On a scalar only x or r passes, though it may be repeated, as in
    // f.xxx.
    if (c >= width) Fatal(at, "swizzle '" + name + "' reads past the " + std::to_string(width) + " components");
    comps.push_back(static_cast<unsigned>(c));
  }
  return comps;
}

// Parses one or more cells into zero-based (row, column) pairs, in the order written. Each cell
// needs its own underscore, and the two notations may be mixed in one name.
std::vector<std::pair<unsigned, unsigned>> Lowerer::MatrixCells(const Type& t, const std::string& name, const Location& at) {
  std::vector<std::pair<unsigned, unsigned>> cells;
  std::size_t i = 0;
  while (i < name.size()) {
    if (name[i] != '_') Fatal(at, "invalid matrix member '" + name + "'");
    ++i;
    unsigned row = 0;
    unsigned col = 0;
    // The _m form counts from zero and the plain form from one, so _m12 and _23 both give row 1,
    // column 2.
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
    // The subtractions are stored unsigned, so a character below the base digit wraps to a huge
    // number and this one comparison rejects it too, for example the 0 in _01.
    if (row >= t.rows || col >= t.cols) Fatal(at, "matrix member '" + name + "' is out of range");
    cells.emplace_back(row, col);
  }
  // The cells become the components of one vector, hence the limit of four.
  if (cells.empty() || cells.size() > 4) Fatal(at, "invalid matrix member '" + name + "'");
  return cells;
}

// The reading counterpart of LPath's Member case, applied to an already evaluated base. Both use
// the same name parsers, so a name selects the same parts whether read or written.
Value Lowerer::Member(const Value& base, const hlsl::Expr& e) {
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

// Evaluates the index, requires a literal scalar within base's bounds and returns it with any
// fraction dropped, so 2.7 gives 2. The what text is a verb phrase completing the "cannot ... an
// index" message.
unsigned Lowerer::ConstantIndex(const hlsl::Expr& indexExpr, const Value& base, const char* what) {
  const Value index = Expr(indexExpr);
  float v[4];
  if (index.type.kind != Type::Kind::Scalar || !IsLiteral(index.vec, v)) {
    Fatal(indexExpr.location, std::string("cannot ") + what + " an index computed at run time");
  }
  // A matrix is bounded by its rows because indexing one yields a row.
  const unsigned limit = base.type.kind == Type::Kind::Array    ? base.type.length
                         : base.type.kind == Type::Kind::Matrix ? base.type.rows
                                                                : base.type.Width();
  // The test runs on the float because converting a negative, NaN or too large value to unsigned
  // is undefined. Written as a negated conjunction, it fails for NaN, for which both comparisons
  // are false.
  if (!(v[0] >= 0 && v[0] < static_cast<float>(limit))) {  // NaN too
    char text[32];
    // The int conversion is also defined only within int's range; larger values and NaN are
    // printed as floats instead.
    if (v[0] > -1e9f && v[0] < 1e9f) {
      std::snprintf(text, sizeof text, "%d", static_cast<int>(v[0]));
    } else {
      std::snprintf(text, sizeof text, "%g", static_cast<double>(v[0]));
    }
    Fatal(indexExpr.location, std::string("index ") + text + " is out of range [0, " + std::to_string(limit) + ")");
  }
  return static_cast<unsigned>(v[0]);
}

Value Lowerer::Index(const hlsl::Expr& e) {
  const Value base = Expr(*e.args[0]);
  if (base.type.kind == Type::Kind::Error) return base;
  const hlsl::Expr& indexExpr = *e.args[1];
  if (base.type.kind == Type::Kind::Array) {
    const Value index = Expr(indexExpr);
    float v[4];
    // A literal index picks the element directly, for local and uniform arrays alike, and needs no
    // relative load.
    if (index.type.kind == Type::Kind::Scalar && IsLiteral(index.vec, v)) {
      return base.members[ConstantIndex(indexExpr, base, "use")];
    }
    if (index.type.kind != Type::Kind::Scalar) Fatal(indexExpr.location, "an array index must be a scalar");
    // A negative uniformBase marks an array that has no constant registers behind it, so there is
    // nothing for the address register to index.
    if (base.uniformBase < 0) {
      Fatal(indexExpr.location, "indexing a local array with a run-time value is not supported in vs_1_1; only uniform arrays can be indexed that way");
    }
    // c[a0.x + base]: the index is rounded down by the address register.
    const Vec scaled = base.uniformStride == 1 ? index.vec : VMul(index.vec, Scalar(static_cast<float>(base.uniformStride)), e.location);
    // The stride is the number of registers from one element to the next. With base 10, stride 4
    // and index 2, the scaled index is 8, and register k = 1 of the element is read from c[8 +
    // 11], which is c19.
    const unsigned first = static_cast<unsigned>(base.uniformBase);
    // UniformValue assembles a value of the element type, and the lambda supplies its register k
    // as a relative load. The run-time part sits in the operand, while the fixed part, first + k,
    // is stored in the node.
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
                          // A load yields the whole four-component register, whatever the
                          // element's width.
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

}  // namespace d3dx9::hlsl::lowering
