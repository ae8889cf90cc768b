// The compiler's intermediate form between lowering and code generation: a list of value
// nodes in evaluation order, each a vector of 1 to 4 float components. Operands read chosen
// components of earlier nodes (swizzle) with an optional negation, which is what shader
// model 1 source parameters can express for free. Matrices, structs and arrays are gone by
// now: the lowering splits them into vectors.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hlsl_lexer.h"
#include "sm1_tokens.h"

namespace d3dx9::hlsl {

enum class NodeKind : std::uint8_t {
  Input,      // input register v#, 4 components
  Uniform,    // constant register c#, 4 components (tentative number, see Module::uniforms)
  Literal,    // compile-time value
  Op,         // one shader model 1 instruction
  Construct,  // a vector assembled from components of other nodes
  RelLoad,    // c[a0.x + reg], the address taken from operand 0 (rounded down)
  Output,     // writes its parts to an output register
};

struct Operand {
  std::uint32_t node = 0;
  std::array<std::uint8_t, 4> comp{0, 1, 2, 3};  // the node's component for each position
  std::uint8_t width = 0;
  bool negate = false;
};

struct Node {
  NodeKind kind = NodeKind::Literal;
  std::uint8_t width = 4;
  sm1::Opcode opcode = sm1::Opcode::Nop;
  std::uint8_t operandCount = 0;
  std::array<Operand, 3> operands{};  // Op sources; RelLoad: the scalar index
  std::array<Operand, 4> parts{};     // Construct and Output: one single-component operand each
  std::uint16_t reg = 0;              // Input v#, Uniform c#, RelLoad base c#
  std::array<float, 4> values{};      // Literal
  sm1::RegType outType = sm1::RegType::RastOut;  // Output register
  std::uint16_t outIndex = 0;
  Location location;                  // where the value came from, for diagnostics
};

// How a uniform is described in the constant table (the D3DXPARAMETER_CLASS and _TYPE values).
struct UniformDecl {
  std::string name;
  std::uint16_t parameterClass = 0;  // 0 scalar, 1 vector, 2 matrix rows, 3 matrix columns
  std::uint16_t parameterType = 3;   // 1 bool, 2 int, 3 float
  std::uint16_t rows = 1;
  std::uint16_t columns = 1;
  std::uint16_t elements = 1;
  std::uint16_t base = 0;            // first register (final after code generation)
  std::uint16_t count = 0;           // registers used
  bool bound = false;                // placed by `: register(cN)`
  std::vector<float> defaults;       // count * 4 floats, register-shaped; empty for none
  Location location;
};

struct InputBinding {
  std::uint16_t reg = 0;
  std::uint8_t usage = 0;
  std::uint8_t usageIndex = 0;
};

struct Module {
  std::vector<Node> nodes;
  std::vector<UniformDecl> uniforms;  // in declaration order; unbound ones tentatively from c96
  std::vector<InputBinding> inputs;
  Location entryLocation;
};

struct CodegenResult {
  sm1::Shader shader;
  std::vector<UniformDecl> uniforms;  // only those the code reads, with final registers
  std::vector<sm1::Diagnostic> diagnostics;
};

// Dead-code elimination, placement of literals in `def` constants, read-port legalisation,
// register allocation (r0-r11) and instruction selection. Reports programs that exceed the
// vs_1_1 limits (12 temporaries, 96 constants, 128 instruction slots).
CodegenResult Generate(Module module);

}  // namespace d3dx9::hlsl

namespace d3dx9::hlsl {

struct Program;

// Type checking and lowering of the entry function `entry` (user functions inlined, loops
// unrolled, branches flattened into selects) to a Module. Errors are appended to
// `diagnostics`; the Module is meaningful only when none were added.
Module Lower(const Program& program, const std::string& entry, std::vector<sm1::Diagnostic>& diagnostics);

}  // namespace d3dx9::hlsl
