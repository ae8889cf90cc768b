// Code generation from the value graph of hlsl_ir.h to vs_1_1 instructions.
//
// Placement: every computed node lives in one register ("group"), its components at chosen
// positions. A node whose only reader is a Construct or an Output is written straight into
// the reader's register at the positions the reader needs (coalescing), which removes the
// moves that assembling vectors and writing outputs would otherwise cost. Registers are then
// given out by a linear scan over the evaluation order.
#include <algorithm>
#include <bit>
#include <map>
#include <set>

#include "hlsl_ir.h"
#include "sm1_opcodes.h"

namespace d3dx9::hlsl {

namespace {

using sm1::Opcode;
using sm1::RegType;

constexpr unsigned kTemps = 12;
constexpr unsigned kConstants = 96;
constexpr unsigned kSlots = 128;

enum class OpClass { Componentwise, Replicated, Frc, Fixed };

// The class of an instruction, read from the opcode table: frc is the componentwise
// instruction whose vs_1_1 write masks are limited.
OpClass ClassOf(Opcode op) {
  const sm1::OpcodeInfo* info = sm1::FindOpcode(op, sm1::Version::Vs11());
  // An opcode the table lacks is treated as componentwise, the class with no placement limits.
  if (info == nullptr) return OpClass::Componentwise;
  switch (info->shape) {
    case sm1::ResultShape::Replicated: return OpClass::Replicated;
    case sm1::ResultShape::Fixed: return OpClass::Fixed;
    case sm1::ResultShape::Componentwise: return info->vsMasks != 0 ? OpClass::Frc : OpClass::Componentwise;
    default: return OpClass::Componentwise;
  }
}

// Runs once over one module, since Run moves the result out. The passes share side tables indexed
// by node id, so a pass that appends a node must also extend live_, and tables made by later
// passes are sized after the last append.
class Generator {
 public:
  explicit Generator(Module module) : m_(std::move(module)) {}

  CodegenResult Run() {
    // Later passes append nodes (def registers, read-port moves) while holding references
    // into the node list: reserve room for all of them up front.
    m_.nodes.reserve(m_.nodes.size() * 4 + kConstants + 16);
    // The order of the passes matters. Literals need the final uniform registers to know where def
    // registers start, and read ports can be checked only once literals have become constants.
    // Readers are counted after the extra moves exist, and placement needs both the reader counts
    // and the needed components. Emission is skipped if allocation failed, because some groups
    // then have no register.
    MarkLive();
    CompactUniforms();
    PlaceLiterals();
    LegaliseReadPorts();
    CountConsumers();
    MarkNeededComponents();
    Place();
    Allocate();
    if (result_.diagnostics.empty()) Emit();
    return std::move(result_);
  }

 private:
  // A message already reported is dropped even if its location differs, so the first location is
  // the one kept.
  void Error(const Location& at, std::string message) {
    for (const auto& d : result_.diagnostics) {
      if (d.message == message) return;
    }
    result_.diagnostics.push_back({at.line, at.column, std::move(message)});
  }

  // Returns one entry per operand or part, so a node read twice appears twice. Other kinds, such
  // as Input and Literal, have no sources.
  std::vector<std::uint32_t> Sources(const Node& n) const {
    std::vector<std::uint32_t> out;
    if (n.kind == NodeKind::Op || n.kind == NodeKind::RelLoad) {
      for (unsigned i = 0; i < n.operandCount; ++i) out.push_back(n.operands[i].node);
    } else if (n.kind == NodeKind::Construct || n.kind == NodeKind::Output) {
      for (unsigned i = 0; i < n.width; ++i) out.push_back(n.parts[i].node);
    }
    return out;
  }

  void MarkLive() {
    live_.assign(m_.nodes.size(), false);
    // One backward sweep is enough because a node's sources have lower indexes than the node
    // itself. The ascending walk below then gives an order in which values are computed before
    // they are read.
    for (std::size_t i = m_.nodes.size(); i-- > 0;) {
      if (m_.nodes[i].kind == NodeKind::Output) live_[i] = true;
      if (!live_[i]) continue;
      for (std::uint32_t s : Sources(m_.nodes[i])) live_[s] = true;
    }
    for (std::uint32_t i = 0; i < m_.nodes.size(); ++i) {
      if (live_[i]) order_.push_back(i);
    }
  }

  // Drops uniforms that no live node reads, leaves bound ones at their registers and packs the
  // rest into free ranges. It rewrites the registers in the nodes to match and reports the final
  // layout in result_.uniforms.
  void CompactUniforms() {
    std::vector<bool> used(m_.uniforms.size(), false);
    auto owner = [&](unsigned reg) -> int {
      for (std::size_t u = 0; u < m_.uniforms.size(); ++u) {
        const auto& d = m_.uniforms[u];
        if (reg >= d.base && reg < d.base + d.count) return static_cast<int>(u);
      }
      return -1;
    };
    for (std::uint32_t i : order_) {
      const Node& n = m_.nodes[i];
      if (n.kind == NodeKind::Uniform || n.kind == NodeKind::RelLoad) {
        const int u = owner(n.reg);
        // One read marks the whole declaration as used. For a RelLoad this is essential: its reg
        // is just the base, and the index is known only at run time, so no element can be dropped.
        if (u >= 0) used[static_cast<std::size_t>(u)] = true;
      }
    }
    // Bound ranges are all reserved before any unbound uniform is placed, so a bound declaration
    // that comes later in the list cannot collide with an earlier unbound one.
    std::set<unsigned> taken;
    for (std::size_t u = 0; u < m_.uniforms.size(); ++u) {
      const auto& d = m_.uniforms[u];
      if (used[u] && d.bound) {
        for (unsigned r = d.base; r < d.base + d.count; ++r) taken.insert(r);
      }
    }
    std::map<unsigned, unsigned> remap;
    unsigned next = 0;
    for (std::size_t u = 0; u < m_.uniforms.size(); ++u) {
      UniformDecl d = m_.uniforms[u];
      if (!used[u]) continue;
      unsigned base = d.base;
      if (!d.bound) {
        // The search needs d.count free registers in a row and never goes back. With c2 bound and
        // an unbound array of four, bases 0, 1 and 2 clash, so the array gets c3-c6 and the next
        // search starts at 7; c0 and c1 stay unused.
        auto clash = [&](unsigned b) {
          for (unsigned r = b; r < b + d.count; ++r) {
            if (taken.count(r)) return true;
          }
          return false;
        };
        while (clash(next)) ++next;
        base = next;
        next += d.count;
        for (unsigned r = base; r < base + d.count; ++r) taken.insert(r);
      }
      for (unsigned r = 0; r < d.count; ++r) remap[d.base + r] = base + r;
      d.base = static_cast<std::uint16_t>(base);
      result_.uniforms.push_back(d);
    }
    // Nodes still hold the old register numbers, so each is translated through remap exactly once.
    // A register that belongs to no declaration keeps its number.
    for (std::uint32_t i : order_) {
      Node& n = m_.nodes[i];
      if (n.kind == NodeKind::Uniform || n.kind == NodeKind::RelLoad) {
        const auto it = remap.find(n.reg);
        if (it != remap.end()) n.reg = static_cast<std::uint16_t>(it->second);
      }
    }
    // Def registers follow the highest register taken by a uniform, even if there are gaps below
    // it. If c6 is the highest, the first def is c7; with no uniforms it is c0.
    defBase_ = taken.empty() ? 0u : *taken.rbegin() + 1;
  }

  // Each instruction's literal components go into one def register where they fit, so that
  // the instruction still reads a single constant register.
  unsigned PackValues(const std::vector<float>& values) {
    // Values are compared by bit pattern, not with ==, so 0.0 and -0.0 take separate components
    // and a NaN matches itself.
    auto has = [](const Def& d, float v) {
      for (unsigned i = 0; i < d.used; ++i) {
        if (std::bit_cast<std::uint32_t>(d.values[i]) == std::bit_cast<std::uint32_t>(v)) return true;
      }
      return false;
    };
    std::vector<float> distinct;
    for (float v : values) {
      if (std::none_of(distinct.begin(), distinct.end(), [&](float d) { return std::bit_cast<std::uint32_t>(d) == std::bit_cast<std::uint32_t>(v); })) {
        distinct.push_back(v);
      }
    }
    for (std::size_t r = 0; r < defs_.size(); ++r) {
      Def& d = defs_[r];
      // Takes the first def with room for the values it lacks. If a def holds 1 and 0.5 and the
      // request is 0.5 and 2, one value is missing, 2 + 1 fits in four, and 2 goes to component 2.
      // Existing components never move, so positions handed out earlier stay valid.
      unsigned missing = 0;
      for (float v : distinct) missing += has(d, v) ? 0u : 1u;
      if (d.used + missing <= 4) {
        for (float v : distinct) {
          if (!has(d, v)) d.values[d.used++] = v;
        }
        return static_cast<unsigned>(r);
      }
    }
    Def d;
    for (float v : distinct) d.values[d.used++] = v;
    defs_.push_back(d);
    return static_cast<unsigned>(defs_.size() - 1);
  }

  // Gives each def register a single Uniform node, created on first use. The node is not added to
  // order_: it computes nothing, and its def instruction is emitted from defs_.
  std::uint32_t DefNode(unsigned defIndex) {
    const auto it = defNodes_.find(defIndex);
    if (it != defNodes_.end()) return it->second;
    Node n;
    n.kind = NodeKind::Uniform;
    n.width = 4;
    n.reg = static_cast<std::uint16_t>(defBase_ + defIndex);
    m_.nodes.push_back(n);
    live_.push_back(true);
    const auto id = static_cast<std::uint32_t>(m_.nodes.size() - 1);
    defNodes_[defIndex] = id;
    return id;
  }

  std::uint8_t PositionIn(unsigned defIndex, float v) const {
    const Def& d = defs_[defIndex];
    for (unsigned i = 0; i < d.used; ++i) {
      if (std::bit_cast<std::uint32_t>(d.values[i]) == std::bit_cast<std::uint32_t>(v)) return static_cast<std::uint8_t>(i);
    }
    return 0;
  }

  // Redirects each operand that names a Literal to a component of a def register, so no Literal is
  // left as a source for the later passes.
  void PlaceLiterals() {
    for (std::uint32_t i : order_) {
      Node& n = m_.nodes[i];
      // These pointers lead into the node list, and DefNode below appends to that list. They hold
      // only because Run reserved the capacity beforehand.
      std::vector<Operand*> uses;
      if (n.kind == NodeKind::Op || n.kind == NodeKind::RelLoad) {
        for (unsigned k = 0; k < n.operandCount; ++k) uses.push_back(&n.operands[k]);
      } else if (n.kind == NodeKind::Construct || n.kind == NodeKind::Output) {
        for (unsigned k = 0; k < n.width; ++k) uses.push_back(&n.parts[k]);
      }
      std::vector<float> values;
      std::vector<Operand*> literal;
      for (Operand* o : uses) {
        const Node& src = m_.nodes[o->node];
        if (src.kind != NodeKind::Literal) continue;
        literal.push_back(o);
        for (unsigned c = 0; c < o->width; ++c) values.push_back(src.values[o->comp[c]]);
      }
      if (literal.empty()) continue;
      // Operands that do not fit one register together are packed one by one; the read-port
      // pass then moves all but one of them into temporaries.
      std::vector<std::pair<Operand*, unsigned>> placed;
      if (values.size() <= 4 || [&] {
            std::vector<float> d = values;
            std::sort(d.begin(), d.end());
            return static_cast<std::size_t>(std::unique(d.begin(), d.end()) - d.begin()) <= 4;
          }()) {
        const unsigned r = PackValues(values);
        for (Operand* o : literal) placed.emplace_back(o, r);
      } else {
        for (Operand* o : literal) {
          std::vector<float> own;
          for (unsigned c = 0; c < o->width; ++c) own.push_back(m_.nodes[o->node].values[o->comp[c]]);
          placed.emplace_back(o, PackValues(own));
        }
      }
      for (auto& [o, r] : placed) {
        const Node src = m_.nodes[o->node];
        // comp changes meaning here, from a component of the literal to a position in the def. For
        // a literal {2, 0.5} read with comp {1, 0} and a def {0.5, 2}, the new comp is {0, 1}.
        // Negation stays with the operand and is not folded into the value.
        for (unsigned c = 0; c < o->width; ++c) o->comp[c] = PositionIn(r, src.values[o->comp[c]]);
        o->node = DefNode(r);
      }
    }
  }

  // A vs_1_1 instruction may read one constant register and one input register, though it may read
  // either several times. Operands from a second register of the same kind are copied to a
  // temporary first. Construct, Output and RelLoad nodes need no such step, as they become moves
  // with one source each.
  void LegaliseReadPorts() {
    std::vector<std::uint32_t> order;
    for (std::uint32_t i : order_) {
      Node& n = m_.nodes[i];
      if (n.kind == NodeKind::Op) {
        for (NodeKind kind : {NodeKind::Uniform, NodeKind::Input}) {
          // Copies are shared within one instruction only. For operands c0, c1, c1, the first
          // stays, the second gets a move and the third reuses that move's result.
          std::map<std::uint16_t, std::uint32_t> moved;
          int first = -1;
          for (unsigned k = 0; k < n.operandCount; ++k) {
            const Node& src = m_.nodes[n.operands[k].node];
            if (src.kind != kind) continue;
            if (first < 0) first = src.reg;
            if (src.reg == first) continue;
            const auto it = moved.find(src.reg);
            if (it != moved.end()) {
              n.operands[k].node = it->second;
              continue;
            }
            Node mov;
            mov.kind = NodeKind::Op;
            mov.opcode = Opcode::Mov;
            mov.width = 4;
            mov.operandCount = 1;
            // The copy takes all four components in place and without negation, so the reading
            // operand changes its node alone and keeps its comp and negate.
            mov.operands[0] = Operand{n.operands[k].node, {0, 1, 2, 3}, 4, false};
            mov.location = n.location;
            m_.nodes.push_back(mov);
            live_.push_back(true);
            const auto id = static_cast<std::uint32_t>(m_.nodes.size() - 1);
            moved[src.reg] = id;
            // The move enters the order just before the instruction that reads it, although its id
            // is higher. From here on, evaluation order is order_ and not the node index.
            order.push_back(id);
            m_.nodes[i].operands[k].node = id;
          }
        }
      }
      order.push_back(i);
    }
    order_ = std::move(order);
    time_.assign(m_.nodes.size(), 0);
    for (std::size_t t = 0; t < order_.size(); ++t) time_[order_[t]] = static_cast<std::uint32_t>(t);
  }

  // Lists distinct readers, so a Construct that takes three components of a node counts once.
  // Coalesce relies on this when it tests for a single reader.
  void CountConsumers() {
    consumers_.assign(m_.nodes.size(), {});
    for (std::uint32_t i : order_) {
      for (std::uint32_t s : Sources(m_.nodes[i])) {
        auto& c = consumers_[s];
        if (std::find(c.begin(), c.end(), i) == c.end()) c.push_back(i);
      }
    }
  }

  // Which components of each node some reader uses.
  void MarkNeededComponents() {
    needed_.assign(m_.nodes.size(), 0);
    // Going backwards means all readers of a node have been seen before its mask is passed on to
    // its own sources.
    for (std::size_t t = order_.size(); t-- > 0;) {
      const std::uint32_t i = order_[t];
      const Node& n = m_.nodes[i];
      auto need = [&](const Operand& o, unsigned k) { needed_[o.node] |= 1u << o.comp[k]; };
      switch (n.kind) {
        case NodeKind::Output:
          for (unsigned p = 0; p < n.width; ++p) need(n.parts[p], 0);
          break;
        case NodeKind::Construct:
          for (unsigned p = 0; p < n.width; ++p) {
            // An unread part of a Construct asks nothing of its source. If only .x of the vector
            // is read, the sources of its other parts get no need from it.
            if (needed_[i] & (1u << p)) need(n.parts[p], 0);
          }
          break;
        case NodeKind::RelLoad: need(n.operands[0], 0); break;
        case NodeKind::Op:
          if (needed_[i] == 0) break;
          for (unsigned k = 0; k < n.operandCount; ++k) {
            const Operand& o = n.operands[k];
            switch (ClassOf(n.opcode)) {
              case OpClass::Componentwise:
              case OpClass::Frc:
                for (unsigned c = 0; c < o.width; ++c) {
                  // Result component c depends on component c of each operand alone. When just .y
                  // of a product is read, comp[1] of both factors is marked and nothing else.
                  if (needed_[i] & (1u << c)) need(o, c);
                }
                break;
              case OpClass::Replicated:
                // A dot product reads its operands in full even if its single result goes to one
                // component. Other replicated instructions use just the first component.
                if (n.opcode == Opcode::Dp3 || n.opcode == Opcode::Dp4) {
                  for (unsigned c = 0; c < o.width; ++c) need(o, c);
                } else {
                  need(o, 0);
                }
                break;
              case OpClass::Fixed:
                for (unsigned c = 0; c < o.width; ++c) need(o, c);
                break;
            }
          }
          break;
        default: break;
      }
    }
  }

  bool Computed(const Node& n) const {
    return n.kind == NodeKind::Op || n.kind == NodeKind::Construct || n.kind == NodeKind::RelLoad;
  }

  // Follows the merge links to the root of a group. The root's id stands for the register that all
  // members share.
  int Find(std::uint32_t n) {
    while (group_[n] != static_cast<int>(n)) n = static_cast<std::uint32_t>(group_[n]);
    return static_cast<int>(n);
  }

  // Gives each computed node default positions, then lets Construct and Output nodes pull their
  // sources into their own register. Because it follows evaluation order, a source has its
  // positions before its reader is visited.
  void Place() {
    const std::size_t count = m_.nodes.size();
    write_.assign(count, {-1, -1, -1, -1});
    group_.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) group_[i] = static_cast<int>(i);
    inPlace_.assign(count, {false, false, false, false});
    groupWrites_.assign(count, 0);
    groupOutput_.assign(count, false);
    for (std::uint32_t i : order_) {
      Node& n = m_.nodes[i];
      if (!Computed(n) && n.kind != NodeKind::Output) continue;
      // Default placement: natural positions.
      if (n.kind == NodeKind::Op && ClassOf(n.opcode) == OpClass::Frc && n.width == 1) {
        // A single frc result cannot be written to .x alone, so component 0 is put at .y and
        // write_ becomes {-1, 0, -1, -1}. Readers find it there through ReadPosition.
        write_[i][1] = 0;
      } else if (n.kind == NodeKind::Op && ClassOf(n.opcode) == OpClass::Frc) {
        write_[i] = {0, 1, -1, -1};
      } else if (n.kind == NodeKind::Op && ClassOf(n.opcode) == OpClass::Fixed) {
        for (int k = 0; k < n.width; ++k) write_[i][static_cast<std::size_t>(k)] = static_cast<std::int8_t>(k);
      } else {
        // Only the components someone reads.
        const unsigned needed = n.kind == NodeKind::Output ? 0xFu : needed_[i];
        for (int k = 0; k < n.width; ++k) {
          if (needed & (1u << k)) write_[i][static_cast<std::size_t>(k)] = static_cast<std::int8_t>(k);
        }
      }
      groupWrites_[i] = 0;
      if (n.kind == NodeKind::Output) groupOutput_[i] = true;
      if (n.kind != NodeKind::Construct && n.kind != NodeKind::Output) continue;
      Coalesce(i);
    }
  }

  // Merges sources of node c into its register where the source has no other reader and its
  // positions fit. Whatever cannot be merged is left to EmitMoves. Constructs go first because
  // their positions can no longer change, while instructions can still be shifted into the space
  // that remains.
  void Coalesce(std::uint32_t c) {
    Node& n = m_.nodes[c];
    std::set<std::uint32_t> sources;
    for (unsigned p = 0; p < n.width; ++p) sources.insert(n.parts[p].node);
    // Gathers the positions that source s must fill. One negated part rules out the merge, because
    // a destination cannot negate; the sign needs a move with a negated source.
    auto positionsOf = [&](std::uint32_t s) {
      unsigned mask = 0;
      bool negated = false;
      for (unsigned p = 0; p < n.width; ++p) {
        if (n.parts[p].node != s) continue;
        mask |= 1u << p;
        negated = negated || n.parts[p].negate;
      }
      return std::make_pair(mask, negated);
    };
    unsigned occupied = 0;
    // First adopt earlier constructs whose placement is fixed.
    for (std::uint32_t s : sources) {
      const Node& src = m_.nodes[s];
      if (src.kind != NodeKind::Construct || consumers_[s].size() != 1) continue;
      const auto [mask, negated] = positionsOf(s);
      if (negated) continue;
      const int g = Find(s);
      bool ok = true;
      for (unsigned p = 0; p < n.width && ok; ++p) {
        // Each component must already sit where the reader wants it. Part 2 taking component 2 is
        // fine, but part 0 taking component 1 fails and costs a move.
        if ((mask & (1u << p)) && write_[s][p] != n.parts[p].comp[0]) ok = false;
      }
      // The whole group's writes count, not just the components read here, since instructions
      // merged into that construct would also overwrite those positions.
      const unsigned writes = groupWrites_[static_cast<std::size_t>(g)] | WrittenMask(s);
      if (!ok || (writes & occupied) != 0) continue;
      Merge(g, static_cast<int>(c), s, mask, writes);
      occupied |= writes;
    }
    // Then instructions that can write straight into the right positions.
    for (std::uint32_t s : sources) {
      const Node& src = m_.nodes[s];
      if ((src.kind != NodeKind::Op && src.kind != NodeKind::RelLoad) || consumers_[s].size() != 1) continue;
      if (Find(s) != static_cast<int>(s)) continue;
      const auto [mask, negated] = positionsOf(s);
      if (negated || (mask & occupied) != 0) continue;
      const OpClass cls = src.kind == NodeKind::RelLoad ? OpClass::Componentwise : ClassOf(src.opcode);
      bool ok = true;
      switch (cls) {
        case OpClass::Componentwise:
        case OpClass::Replicated: break;
        // The same write mask limit applies at the new place: an frc can be merged if it fills .y
        // or .xy of the reader.
        case OpClass::Frc: ok = mask == 0x2 || mask == 0x3; break;
        case OpClass::Fixed:
          for (unsigned p = 0; p < n.width; ++p) {
            if ((mask & (1u << p)) && n.parts[p].comp[0] != p) ok = false;
          }
          break;
      }
      if (src.kind == NodeKind::Op && ClassOf(src.opcode) == OpClass::Frc && !(mask == 0x2 || mask == 0x3)) ok = false;
      if (!ok) continue;
      // Replaces the default positions with the reader's. If parts 2 and 3 take components 0 and 1
      // of s, write_[s] becomes {-1, -1, 0, 1}, and EmitOp shifts the operand swizzles to match.
      write_[s] = {-1, -1, -1, -1};
      for (unsigned p = 0; p < n.width; ++p) {
        if (mask & (1u << p)) write_[s][p] = static_cast<std::int8_t>(n.parts[p].comp[0]);
      }
      Merge(static_cast<int>(s), static_cast<int>(c), s, mask, mask);
      occupied |= mask;
    }
  }

  unsigned WrittenMask(std::uint32_t node) const {
    unsigned mask = 0;
    for (unsigned p = 0; p < 4; ++p) {
      if (write_[node][p] >= 0) mask |= 1u << p;
    }
    return mask;
  }

  // Links always point from a source to its reader, so the reader stays the root. Marking the
  // parts in place keeps EmitMoves from copying a register onto itself.
  void Merge(int from, int into, std::uint32_t source, unsigned mask, unsigned writes) {
    group_[static_cast<std::size_t>(from)] = into;
    groupWrites_[static_cast<std::size_t>(into)] |= writes;
    Node& n = m_.nodes[static_cast<std::size_t>(into)];
    for (unsigned p = 0; p < n.width; ++p) {
      if ((mask & (1u << p)) && n.parts[p].node == source) inPlace_[static_cast<std::size_t>(into)][p] = true;
    }
  }

  // Linear scan over groups. A group lives from its first member's evaluation to the last write or
  // read, and takes the lowest free temporary when it starts. Groups rooted at an Output write to
  // an output register and take no temporary.
  void Allocate() {
    const std::size_t count = m_.nodes.size();
    std::vector<std::uint32_t> start(count, UINT32_MAX);
    std::vector<std::uint32_t> end(count, 0);
    std::vector<bool> hasGroup(count, false);
    for (std::uint32_t i : order_) {
      if (!Computed(m_.nodes[i]) && m_.nodes[i].kind != NodeKind::Output) continue;
      const auto g = static_cast<std::size_t>(Find(i));
      hasGroup[g] = true;
      start[g] = std::min(start[g], time_[i]);
      end[g] = std::max(end[g], time_[i]);
    }
    for (std::uint32_t i : order_) {
      const Node& n = m_.nodes[i];
      auto read = [&](std::uint32_t s) {
        if (!Computed(m_.nodes[s])) return;
        const auto g = static_cast<std::size_t>(Find(s));
        end[g] = std::max(end[g], time_[i]);
      };
      if (n.kind == NodeKind::Construct || n.kind == NodeKind::Output) {
        for (unsigned p = 0; p < n.width; ++p) {
          // Parts that are in place are already in this register, so they are no separate read.
          // Parts still to be moved keep their source alive until this node.
          if (!inPlace_[i][p]) read(n.parts[p].node);
        }
      } else {
        for (std::uint32_t s : Sources(n)) read(s);
      }
    }
    reg_.assign(count, -1);
    std::array<int, kTemps> owner{};
    owner.fill(-1);
    std::vector<std::vector<std::size_t>> endingAt(order_.size());
    for (std::size_t g = 0; g < count; ++g) {
      if (hasGroup[g] && !OutputGroup(g)) endingAt[end[g]].push_back(g);
    }
    auto release = [&](std::uint32_t t) {
      for (std::size_t g : endingAt[t]) {
        if (reg_[g] >= 0) owner[static_cast<std::size_t>(reg_[g])] = -1;
      }
    };
    for (std::uint32_t t = 0; t < order_.size(); ++t) {
      const std::uint32_t i = order_[t];
      const Node& n = m_.nodes[i];
      const auto g = static_cast<std::size_t>(Find(i));
      const bool starts = hasGroup[g] && start[g] == t && !OutputGroup(g);
      const bool single = n.kind == NodeKind::Op;
      // A single instruction reads its sources before it writes, so it may take over the register
      // of an operand that ends here. A Construct may need several moves, and the first could
      // overwrite a source of the second, so for it the registers are freed afterwards.
      if (starts && single) release(t);
      if (starts) {
        int chosen = -1;
        for (unsigned r = 0; r < kTemps; ++r) {
          if (owner[r] < 0) {
            chosen = static_cast<int>(r);
            break;
          }
        }
        if (chosen < 0) {
          Error(n.location, "the shader needs more than the 12 temporary registers (r0-r11) of vs_1_1; simplify the computation");
          return;
        }
        owner[static_cast<std::size_t>(chosen)] = static_cast<int>(g);
        reg_[g] = chosen;
      }
      if (!(starts && single)) release(t);
    }
  }

  // Expects a group root. A merge leads towards the reader, so the root is an Output exactly when
  // the group ends in an output register.
  bool OutputGroup(std::size_t g) const { return m_.nodes[g].kind == NodeKind::Output; }

  // ---- emission ----

  int ReadPosition(std::uint32_t node, unsigned comp) const {
    const Node& n = m_.nodes[node];
    if (n.kind == NodeKind::Input || n.kind == NodeKind::Uniform) return static_cast<int>(comp);
    for (unsigned p = 0; p < 4; ++p) {
      if (write_[node][p] == static_cast<int>(comp)) return static_cast<int>(p);
    }
    return 0;
  }

  sm1::SrcParam SourceRegister(std::uint32_t node) {
    const Node& n = m_.nodes[node];
    sm1::SrcParam s;
    if (n.kind == NodeKind::Input) {
      s.type = RegType::Input;
      s.index = n.reg;
    } else if (n.kind == NodeKind::Uniform) {
      s.type = RegType::Const;
      s.index = n.reg;
    } else {
      s.type = RegType::Temp;
      s.index = static_cast<std::uint16_t>(std::max(0, reg_[static_cast<std::size_t>(Find(node))]));
    }
    return s;
  }

  sm1::DstParam DestRegister(std::uint32_t node, unsigned mask) {
    const auto g = static_cast<std::size_t>(Find(node));
    sm1::DstParam d;
    d.mask = static_cast<std::uint8_t>(mask);
    if (OutputGroup(g)) {
      d.type = m_.nodes[g].outType;
      d.index = m_.nodes[g].outIndex;
    } else {
      d.type = RegType::Temp;
      d.index = static_cast<std::uint16_t>(std::max(0, reg_[g]));
    }
    return d;
  }

  // Builds a swizzle from the position read for each destination component, where -1 means unused.
  // Unused entries repeat the one before, and leading ones take the first used: {-1, 2, -1, 0}
  // becomes zzzx.
  static std::uint8_t Swizzle(const std::array<int, 4>& at) {
    std::array<unsigned, 4> s{};
    int last = -1;
    for (unsigned p = 0; p < 4; ++p) {
      if (at[p] >= 0) {
        last = at[p];
        break;
      }
    }
    for (unsigned p = 0; p < 4; ++p) {
      if (at[p] >= 0) last = at[p];
      s[p] = static_cast<unsigned>(std::max(0, last));
    }
    return sm1::MakeSwizzle(s[0], s[1], s[2], s[3]);
  }

  void Push(sm1::Instruction in, const Location& at) {
    in.line = at.line;
    in.column = at.column;
    result_.shader.instructions.push_back(in);
  }

  // Emits declarations, then defs, then the code in evaluation order. The limit checks add
  // diagnostics but leave the instructions in the result, so a caller must look at the diagnostics
  // before using the shader.
  void Emit() {
    sm1::Shader& shader = result_.shader;
    shader.version = sm1::Version::Vs11();
    std::vector<InputBinding> inputs;
    for (std::uint32_t i : order_) {
      if (m_.nodes[i].kind != NodeKind::Input) continue;
      for (const InputBinding& b : m_.inputs) {
        // Only inputs read by live code are declared. Several nodes may name the same register, so
        // a register already in the list is skipped.
        if (b.reg == m_.nodes[i].reg &&
            std::none_of(inputs.begin(), inputs.end(), [&](const InputBinding& x) { return x.reg == b.reg; })) {
          inputs.push_back(b);
        }
      }
    }
    std::sort(inputs.begin(), inputs.end(), [](const InputBinding& a, const InputBinding& b) { return a.reg < b.reg; });
    for (const InputBinding& b : inputs) {
      sm1::Instruction in;
      in.opcode = Opcode::Dcl;
      in.hasDst = true;
      in.usage = b.usage;
      in.usageIndex = b.usageIndex;
      in.dst.type = RegType::Input;
      in.dst.index = b.reg;
      Push(in, m_.entryLocation);
    }
    for (std::size_t r = 0; r < defs_.size(); ++r) {
      sm1::Instruction in;
      in.opcode = Opcode::Def;
      in.hasDst = true;
      in.dst.type = RegType::Const;
      in.dst.index = static_cast<std::uint16_t>(defBase_ + r);
      // Components of a def that hold no literal are written as zero.
      for (unsigned c = 0; c < 4; ++c) in.values[c] = c < defs_[r].used ? defs_[r].values[c] : 0.0f;
      Push(in, m_.entryLocation);
    }
    // The sum counts registers up to the highest in use, gaps included. With defs starting at c94,
    // three of them give 97 and exceed the limit.
    if (defBase_ + defs_.size() > kConstants) {
      Error(m_.entryLocation, "the shader needs " + std::to_string(defBase_ + defs_.size()) +
                                  " constant registers; vs_1_1 has 96 (c0-c95)");
    }
    // Remembers which value a0.x holds, so consecutive loads with the same index share one address
    // move. A node's value never changes once computed, so the match stays valid until another
    // index is loaded.
    int addressFrom = -1;
    std::uint8_t addressComp = 0;
    for (std::uint32_t i : order_) {
      const Node& n = m_.nodes[i];
      switch (n.kind) {
        case NodeKind::Op: EmitOp(i); break;
        case NodeKind::Construct:
        case NodeKind::Output: EmitMoves(i); break;
        case NodeKind::RelLoad: {
          const Operand& index = n.operands[0];
          const auto comp = static_cast<std::uint8_t>(ReadPosition(index.node, index.comp[0]));
          if (addressFrom != static_cast<int>(index.node) || addressComp != comp) {
            sm1::Instruction mova;
            // vs_1_1 has no separate mova instruction; the address register is written with a
            // plain mov.
            mova.opcode = Opcode::Mov;
            mova.hasDst = true;
            mova.srcCount = 1;
            mova.dst.type = RegType::Addr;
            mova.dst.index = 0;
            mova.dst.mask = 0x1;
            mova.src[0] = SourceRegister(index.node);
            mova.src[0].swizzle = sm1::ReplicateSwizzle(comp);
            Push(mova, n.location);
            addressFrom = static_cast<int>(index.node);
            addressComp = comp;
          }
          sm1::Instruction load;
          load.opcode = Opcode::Mov;
          load.hasDst = true;
          load.srcCount = 1;
          load.dst = DestRegister(i, WrittenMask(i));
          load.src[0].type = RegType::Const;
          load.src[0].index = n.reg;
          load.src[0].relative = true;
          std::array<int, 4> at{-1, -1, -1, -1};
          for (unsigned p = 0; p < 4; ++p) at[p] = write_[i][p];
          // The constant's components are routed to where the loaded value is placed. With write_
          // {-1, 0, 1, -1} the mask is .yz and the swizzle xxyy, so x lands in .y and y in .z.
          load.src[0].swizzle = Swizzle(at);
          Push(load, n.location);
          break;
        }
        default: break;
      }
    }
    const unsigned slots = sm1::CountSlots(shader);
    if (slots > kSlots) {
      Error(m_.entryLocation, "the shader needs " + std::to_string(slots) + " instruction slots; vs_1_1 allows 128");
    }
  }

  // Turns one node into one instruction. The destination mask comes from the placement, and each
  // operand's swizzle is rebuilt from where its source now lies.
  void EmitOp(std::uint32_t i) {
    const Node& n = m_.nodes[i];
    sm1::Instruction in;
    in.opcode = n.opcode;
    in.hasDst = true;
    in.srcCount = n.operandCount;
    const unsigned mask = WrittenMask(i);
    in.dst = DestRegister(i, mask);
    const OpClass cls = ClassOf(n.opcode);
    for (unsigned k = 0; k < n.operandCount; ++k) {
      const Operand& o = n.operands[k];
      sm1::SrcParam s = SourceRegister(o.node);
      s.modifier = o.negate ? sm1::SrcMod::Neg : sm1::SrcMod::None;
      std::array<int, 4> at{-1, -1, -1, -1};
      switch (cls) {
        case OpClass::Componentwise:
        case OpClass::Frc:
          for (unsigned p = 0; p < 4; ++p) {
            // Two mappings are chained: destination position to result component, then operand
            // component to source position. If .w holds component 1, whose operand comp is 0 and
            // lies at position 2, the w entry of the swizzle becomes z.
            if (write_[i][p] >= 0) at[p] = ReadPosition(o.node, o.comp[static_cast<std::size_t>(write_[i][p])]);
          }
          break;
        case OpClass::Replicated:
          if (n.opcode == Opcode::Dp3 || n.opcode == Opcode::Dp4) {
            // The swizzle entries of a dot product choose its inputs, not its result positions, so
            // they do not depend on the write mask.
            for (unsigned p = 0; p < o.width; ++p) at[p] = ReadPosition(o.node, o.comp[p]);
          } else {
            const int c = ReadPosition(o.node, o.comp[0]);
            at = {c, c, c, c};
          }
          break;
        case OpClass::Fixed:
          for (unsigned p = 0; p < o.width; ++p) at[p] = ReadPosition(o.node, o.comp[p]);
          break;
      }
      s.swizzle = Swizzle(at);
      in.src[k] = s;
    }
    Push(in, n.location);
  }

  // Writes the parts that were not merged, with one mov per source and sign. Parts {a.x, b.x, a.y,
  // -a.z} give a move to .xz from a, one to .y from b and one to .w from negated a.
  void EmitMoves(std::uint32_t i) {
    const Node& n = m_.nodes[i];
    std::vector<bool> done(n.width, false);
    for (unsigned p = 0; p < n.width; ++p) {
      // A negative write_ entry is a component that nobody reads, so no move is spent on it.
      if (done[p] || inPlace_[i][p] || write_[i][p] < 0) continue;
      const Operand& first = n.parts[p];
      unsigned mask = 0;
      std::array<int, 4> at{-1, -1, -1, -1};
      for (unsigned q = p; q < n.width; ++q) {
        const Operand& o = n.parts[q];
        if (done[q] || inPlace_[i][q] || write_[i][q] < 0 || o.node != first.node || o.negate != first.negate) continue;
        done[q] = true;
        mask |= 1u << q;
        at[q] = ReadPosition(o.node, o.comp[0]);
      }
      sm1::Instruction in;
      in.opcode = Opcode::Mov;
      in.hasDst = true;
      in.srcCount = 1;
      in.dst = DestRegister(i, mask);
      in.src[0] = SourceRegister(first.node);
      in.src[0].modifier = first.negate ? sm1::SrcMod::Neg : sm1::SrcMod::None;
      in.src[0].swizzle = Swizzle(at);
      Push(in, n.location);
    }
  }

  struct Def {
    std::array<float, 4> values{};
    unsigned used = 0;
  };

  Module m_;
  CodegenResult result_;
  std::vector<bool> live_;
  // Live nodes in evaluation order, with the read-port moves included; time_ is its inverse.
  std::vector<std::uint32_t> order_;
  std::vector<std::uint32_t> time_;
  std::vector<std::vector<std::uint32_t>> consumers_;
  std::vector<unsigned> needed_;
  // For each register position, the component of the node stored there, or -1 if the node does not
  // write it.
  std::vector<std::array<std::int8_t, 4>> write_;
  std::vector<int> group_;
  std::vector<std::array<bool, 4>> inPlace_;
  // Positions written by nodes merged into a root. The root's own positions are not included, so
  // Coalesce adds WrittenMask.
  std::vector<unsigned> groupWrites_;
  std::vector<bool> groupOutput_;
  // The temporary of each group, valid at the group's root only; -1 for the rest, output groups
  // among them.
  std::vector<int> reg_;
  std::vector<Def> defs_;
  std::map<unsigned, std::uint32_t> defNodes_;
  unsigned defBase_ = 0;
};

}  // namespace

CodegenResult Generate(Module module) { return Generator(std::move(module)).Run(); }

}  // namespace d3dx9::hlsl
