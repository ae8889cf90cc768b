// Type checking and lowering of HLSL to the value graph of hlsl_ir.h.
//
// vs_1_1 has no branches, loops or calls, so the lowering evaluates the program symbolically:
// every variable is bound to the graph values it holds; user functions are inlined at each
// call; loops are run at compile time (their conditions must fold to constants) and so
// unrolled; an `if` on a run-time condition lowers both branches and merges every variable
// that differs with a select. Arithmetic on literals is folded with the opcode table's
// arithmetic, the one the CPU machines use.
//
// This file: the program as a whole (top-level declarations, the entry function, its inputs
// and outputs by semantic) and the diagnostics every step reports through.

#include <cctype>
#include <string>

#include "hlsl_lowering.h"

namespace d3dx9::hlsl::lowering {

namespace {

std::string Upper(std::string s) {
  // The cast keeps toupper defined for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Splits a semantic into its upper-case name and trailing number: "texcoord3" gives TEXCOORD and
// 3, and "COLOR" gives COLOR and 0. Upper-casing here is what makes semantics case-insensitive for
// inputs and outputs alike.
std::pair<std::string, unsigned> SplitSemantic(const std::string& semantic) {
  std::string s = Upper(semantic);
  std::size_t end = s.size();
  while (end > 0 && std::isdigit(static_cast<unsigned char>(s[end - 1]))) --end;
  // At most four digits are converted, so stoul cannot go out of range however long the number is,
  // and the test on end ensures that it gets at least one digit.
  const unsigned index = end < s.size() ? static_cast<unsigned>(std::stoul(s.substr(end, 4))) : 0u;
  return {s.substr(0, end), index};
}

}  // namespace

// Declares the top-level items in source order, then lowers the entry function. It moves module_
// out on return, so a Lowerer serves for a single run.
Module Lowerer::Run(const std::string& entry) {
  scopes_.emplace_back();
  for (const TopLevel& top : program_.order) {
    // The try sits inside the loop so that an Abandon costs one declaration and the later ones
    // still get their errors reported. Exhausted ends the run, because the step budget is not
    // refilled.
    try {
      switch (top.kind) {
        case TopLevel::Kind::Struct: DeclareStruct(program_.structs[top.index]); break;
        case TopLevel::Kind::Variable: DeclareGlobal(program_.globals[top.index]); break;
        case TopLevel::Kind::Function: {
          const FunctionDecl& fn = program_.functions[top.index];
          // Overloads collect under one name as pointers into program_, which must therefore
          // outlive the lowering.
          functions_[fn.name].push_back(&fn);
          break;
        }
      }
    } catch (const Abandon&) {
    } catch (const Exhausted&) {
      return std::move(module_);
    }
  }
  const FunctionDecl* main = nullptr;
  for (const FunctionDecl& fn : program_.functions) {
    // Declarations without a body are passed over; if several definitions share the entry name,
    // the last one is used.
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
  } catch (const Exhausted&) {
  }
  return std::move(module_);
}

// Counts work done; a program that would unroll or inline without end is refused.
void Lowerer::Spend(std::uint64_t steps, const Location& at) {
  steps_ += steps;
  // The total runs over the whole program and is never reset; exactly kMaxLoweringSteps is still
  // accepted.
  if (steps_ > kMaxLoweringSteps) {
    Error(at, "the program is too large to unroll and inline (more than " + std::to_string(kMaxLoweringSteps) +
                  " steps); reduce its loop counts or calls");
    // Exhausted and not Abandon, since Run catches Abandon for each declaration and would carry
    // on.
    throw Exhausted{};
  }
}

// One step and one level of recursion: lowering an expression or a statement.
Nesting Lowerer::Enter(const Location& at) {
  // The caller must keep the returned Nesting in a named variable for as long as it recurses,
  // because its destructor lowers depth_ again. Both limits are checked before the guard exists,
  // so a throw here leaves depth_ unchanged.
  Spend(1, at);
  if (depth_ >= kMaxLoweringDepth) {
    Error(at, "expressions, statements and inlined calls nest more than " + std::to_string(kMaxLoweringDepth) +
                  " levels deep");
    throw Exhausted{};
  }
  return Nesting(depth_);
}

void Lowerer::Error(const Location& at, std::string message) {
  // An unrolled loop or a function inlined several times lowers the same source text again; an
  // identical message at the same place is kept once.
  for (const auto& d : diagnostics_) {
    if (d.line == at.line && d.column == at.column && d.message == message) return;
  }
  diagnostics_.push_back({at.line, at.column, std::move(message)});
}

// For errors after which the current work has no usable result. It does not return, so code after
// a call may rely on the condition that was checked.
void Lowerer::Fatal(const Location& at, std::string message) {
  Error(at, std::move(message));
  throw Abandon{};
}

std::optional<std::uint8_t> Lowerer::InputUsage(const std::string& name) {
  // The numbers are Direct3D 9's D3DDECLUSAGE values, so they must not be renumbered.
  static const std::map<std::string, std::uint8_t> kUsages = {
      {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3}, {"PSIZE", 4},
      {"TEXCOORD", 5}, {"TANGENT", 6},     {"BINORMAL", 7},     {"TESSFACTOR", 8}, {"POSITIONT", 9},
      {"COLOR", 10},   {"FOG", 11},        {"DEPTH", 12},       {"SAMPLE", 13}};
  const auto it = kUsages.find(name);
  if (it == kUsages.end()) return std::nullopt;
  return it->second;
}

// Gives the input the next free v# register, in the order the inputs are met, and records which
// usage and index feed it. The checks come before the binding is added, so a refused input takes
// up no register.
Value Lowerer::InputValue(const Type& t, const std::string& semantic, const Location& at) {
  if (t.kind != Type::Kind::Scalar && t.kind != Type::Kind::Vector) {
    Fatal(at, "input '" + semantic + "' of type '" + Spell(t) + "' is not supported; use a scalar or vector");
  }
  if (semantic.empty()) Fatal(at, "an input of the entry function has no semantic");
  const auto [name, index] = SplitSemantic(semantic);
  const auto usage = InputUsage(name);
  if (!usage || index > 15) Fatal(at, "unknown input semantic '" + semantic + "'");
  for (const InputBinding& b : module_.inputs) {
    // Compares the decoded usage and index, not the spelling, so "COLOR" and "color0" count as the
    // same input.
    if (b.usage == *usage && b.usageIndex == index) Fatal(at, "input semantic '" + semantic + "' is used twice");
  }
  if (module_.inputs.size() >= 16) Fatal(at, "more than 16 inputs");
  InputBinding b;
  // The register number is the binding's position in module_.inputs: the first input is v0, and
  // the limit of 16 makes v15 the last.
  b.reg = static_cast<std::uint16_t>(module_.inputs.size());
  b.usage = *usage;
  b.usageIndex = static_cast<std::uint8_t>(index);
  module_.inputs.push_back(b);
  Node n;
  n.kind = NodeKind::Input;
  n.reg = b.reg;
  Vec v;
  v.node = Add(n);
  // The node covers the full four-component register whatever the declared type; the swizzle below
  // narrows it, so a float2 is a two-component read of the same node.
  v.width = 4;
  Value out;
  out.type = t;
  out.vec = Swz(v, Iota(t.Width()));
  return out;
}

Value Lowerer::BindInputs(const Type& t, const std::string& semantic, const Location& at) {
  if (t.kind == Type::Kind::Struct) {
    Value v;
    v.type = t;
    const StructInfo& s = structs_[static_cast<std::size_t>(t.structId)];
    // Members bring their own semantics, so one given to the struct as a whole is not used. The
    // values are pushed in declaration order, which StoreOutputs relies on when it pairs members
    // by index.
    for (const auto& m : s.members) v.members.push_back(BindInputs(m.type, m.semantic, at));
    return v;
  }
  return InputValue(t, semantic, at);
}

// Mirror of BindInputs: walks structs down to scalars and vectors and adds one Output node for
// each. The caller passes the same seen set for all outputs of the function, so a clash between
// the return value and an out parameter is found too.
void Lowerer::StoreOutputs(const Value& v, const std::string& semantic, const Location& at, std::set<std::string>& seen) {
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
  // Built from the split form, so "TEXCOORD" and "texcoord0" share the key TEXCOORD0.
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
    // Only the first component is written for fog, and likewise for point size below, even if the
    // value is wider.
    width = 1;
  } else if (name == "PSIZE" && index == 0) {
    n.outType = sm1::RegType::RastOut;
    n.outIndex = sm1::kRastPts;
    width = 1;
  } else if (name == "COLOR" && index < 2) {
    n.outType = sm1::RegType::AttrOut;
    // The semantic's index is the register number within its file, so COLOR1 goes to output colour
    // 1; texture coordinates work the same way.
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
    // Each part reads a single component, so only comp[0] counts and the rest is filler. The
    // negation travels with the operand and needs no instruction of its own.
    n.parts[c] = Operand{s.node, {s.comp[0], 0, 0, 0}, 1, s.negate};
  }
  Add(n);
}

void Lowerer::LowerEntry(const FunctionDecl& fn) {
  scopes_.emplace_back();
  // Marks the entry function's own scope, which sits just above the global one pushed by Run.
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
      // Marked const because a uniform lives in a constant register, which the shader cannot
      // write.
      symbol.isConst = true;
      symbol.value = DeclareUniform(p, t);
    } else if (p.direction == ParamDirection::Out) {
      // An out parameter starts as zero, so the output has a defined value even if the body never
      // assigns it.
      symbol.value = ZeroValue(t);
      outs.push_back({p.name, p.semantic, p.location});
    } else {
      symbol.value = BindInputs(t, p.semantic, p.location);
      // An inout parameter uses its semantic twice: it is bound as an input here and stored as an
      // output after the body.
      if (p.direction == ParamDirection::InOut) outs.push_back({p.name, p.semantic, p.location});
    }
    Define(p.name, std::move(symbol), p.location);
  }
  const Type returnType = ResolveType(fn.returnType);
  Frame frame;
  frame.returnType = returnType;
  // The stack holds a pointer to this local, so the frame has to outlive its entry.
  frames_.push_back(&frame);
  const std::size_t errorsBefore = diagnostics_.size();
  Statement(*fn.body);
  frames_.pop_back();
  if (diagnostics_.size() != errorsBefore) return;  // outputs would only repeat those errors
  std::set<std::string> seen;
  if (returnType.kind != Type::Kind::Void) {
    if (!frame.returnValue) Fatal(fn.location, "'" + fn.name + "' must return a value");
    // A struct is exempt because its members carry the semantics; StoreOutputs checks each of
    // those.
    if (returnType.kind != Type::Kind::Struct && fn.semantic.empty()) {
      Fatal(fn.location, "the return value of '" + fn.name + "' has no semantic");
    }
    StoreOutputs(*frame.returnValue, fn.semantic, fn.location, seen);
  }
  for (const OutParam& o : outs) {
    // Looked up only now, after the body, so that the value stored is the one last assigned and
    // not the initial one.
    const Symbol* s = Lookup(o.name);
    StoreOutputs(s->value, o.semantic, o.location, seen);
  }
  // Checked last, since the position may come from the return value, a struct member or an out
  // parameter.
  if (!hasPosition_) Error(fn.location, "the entry function does not write a POSITION output");
}

}  // namespace d3dx9::hlsl::lowering

namespace d3dx9::hlsl {

// Each call gets a fresh Lowerer, so no scopes, step counts or registers carry over from one
// compilation to the next.
Module Lower(const Program& program, const std::string& entry, std::vector<sm1::Diagnostic>& diagnostics) {
  return lowering::Lowerer(program, diagnostics).Run(entry);
}

}  // namespace d3dx9::hlsl
