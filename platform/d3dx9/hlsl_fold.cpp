// The value graph, built with folding: a node whose operands are all literals becomes a
// literal (computed with the opcode table's arithmetic, as the CPU machines compute it), free
// identities (x*1, x+0) disappear, and equal nodes are numbered once.

#include <algorithm>
#include <cassert>
#include <string>

#include "hlsl_lowering.h"
#include "sm1_opcodes.h"

namespace d3dx9::hlsl::lowering {

// Appends a node; an Op, Construct or Literal equal to an earlier one is that node instead
// (values are pure, so equal nodes are equal values).
std::uint32_t Lowerer::Add(Node node) {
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

Vec Lowerer::LiteralVec(const float* values, unsigned width) {
  Node n;
  n.kind = NodeKind::Literal;
  n.width = static_cast<std::uint8_t>(width);
  for (unsigned c = 0; c < width; ++c) n.values[c] = values[c];
  Vec v;
  v.node = Add(n);
  v.width = static_cast<std::uint8_t>(width);
  return v;
}

Vec Lowerer::Scalar(float x) { return LiteralVec(&x, 1); }

Vec Lowerer::Splat(float x, unsigned width) {
  const float v[4] = {x, x, x, x};
  return LiteralVec(v, width);
}

bool Lowerer::IsLiteral(const Vec& v, float out[4]) const {
  const Node& n = module_.nodes[v.node];
  if (n.kind != NodeKind::Literal) return false;
  for (unsigned c = 0; c < v.width; ++c) {
    const float x = n.values[v.comp[c]];
    out[c] = v.negate ? -x : x;
  }
  return true;
}

bool Lowerer::IsLiteralValue(const Vec& v, float x) const {
  float values[4];
  if (!IsLiteral(v, values)) return false;
  for (unsigned c = 0; c < v.width; ++c) {
    if (values[c] != x) return false;
  }
  return true;
}

// One component; looks through Construct nodes to the value they were built from, so that
// vectors rebuilt from the same register fold back into a plain swizzle.
Vec Lowerer::Comp(const Vec& v, unsigned c) const {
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

Vec Lowerer::Swz(const Vec& v, const std::vector<unsigned>& comps) {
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

Vec Lowerer::Widen(const Vec& v, unsigned width) {
  if (v.width == width) return v;
  std::vector<unsigned> comps;
  for (unsigned i = 0; i < width; ++i) comps.push_back(v.width == 1 ? 0u : std::min(i, v.width - 1u));
  return Swz(v, comps);
}

Vec Lowerer::Negate(const Vec& v) {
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
Vec Lowerer::Build(const std::vector<Vec>& parts, const Location& at) {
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

std::vector<Vec> Lowerer::Scalars(const Vec& v) const {
  std::vector<Vec> out;
  for (unsigned c = 0; c < v.width; ++c) out.push_back(Comp(v, c));
  return out;
}

Operand Lowerer::ToOperand(const Vec& v) { return Operand{v.node, v.comp, v.width, v.negate}; }

Vec Lowerer::Op(Opcode op, unsigned width, std::initializer_list<Vec> args, const Location& at) {
  std::vector<Vec> a(args);
  // Fold literals.
  bool literal = true;
  float values[3][4] = {};
  for (std::size_t i = 0; i < a.size(); ++i) literal = literal && IsLiteral(a[i], values[i]);
  if (literal) {
    // With the opcode table's arithmetic, so a folded value is the one the machines compute;
    // channels past `width` come from zeros and are dropped.
    float out[4] = {0, 0, 0, 0};
    [[maybe_unused]] const bool evaluated = sm1::Evaluate(op, values, out);
    assert(evaluated && "the lowering emits only instructions with arithmetic");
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

bool Lowerer::SameVec(const Vec& a, const Vec& b) const {
  if (a.node != b.node || a.width != b.width || a.negate != b.negate) return false;
  for (unsigned c = 0; c < a.width; ++c) {
    if (a.comp[c] != b.comp[c]) return false;
  }
  return true;
}

}  // namespace d3dx9::hlsl::lowering
