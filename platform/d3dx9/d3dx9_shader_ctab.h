// The compiler's constant table as stored in compiled code: a comment token whose payload
// starts with the FOURCC 'CTAB', then a 28-byte header, 20-byte constant entries, 16-byte type
// entries, names, the target and creator strings and the default values. Offsets inside are
// byte offsets from the header (the token after the FOURCC).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hlsl_ir.h"

namespace d3dx9 {

constexpr std::uint32_t kCtabFourCc = 0x42415443u;  // 'C','T','A','B'

struct ConstantInfo {
  std::string name;
  std::uint16_t registerSet = 2;  // D3DXRS_FLOAT4
  std::uint16_t registerIndex = 0;
  std::uint16_t registerCount = 0;
  std::uint16_t parameterClass = 0;
  std::uint16_t parameterType = 3;
  std::uint16_t rows = 1;
  std::uint16_t columns = 1;
  std::uint16_t elements = 1;
  std::vector<float> defaults;  // registerCount * 4 floats, or empty
};

// The constant-table records of a compiled program's uniforms (register set FLOAT4).
std::vector<ConstantInfo> ConstantsOfUniforms(std::span<const hlsl::UniformDecl> uniforms);

struct ConstantTableInfo {
  std::string creator;
  std::string target;
  std::uint32_t version = 0;
  std::vector<ConstantInfo> constants;
};

// The comment payload (FOURCC first), padded to whole tokens.
std::vector<std::uint32_t> BuildConstantTable(const ConstantTableInfo& table);

// Reads a payload built as above, bounds-checked; nullopt with `error` set when it is damaged.
std::optional<ConstantTableInfo> ParseConstantTable(std::span<const std::uint32_t> payload, std::string* error);

// Finds the 'CTAB' comment in a token stream (which must end with the end token within
// `maxTokens`) and parses it.
std::optional<ConstantTableInfo> FindConstantTable(const std::uint32_t* tokens, std::size_t maxTokens, std::string* error);

}  // namespace d3dx9
