// Shader-model-1 programs translated to GLSL 4.50, with the same arithmetic as the CPU
// machines of platform/sm1 so that hardware and software vertex processing agree and pixel
// shaders match their reference evaluator.
//
// Interface of the translated programs:
//   vertex: inputs v# at attribute location #, constants `uniform vec4 c[256]`; outputs
//           v_diffuse (oD0), v_specular (oD1), v_texcoord[8] (oT#), both colours saturated;
//           gl_Position = oPos moved by Direct3D's pixel-centre offset (u_viewport).
//   pixel:  inputs v_diffuse, v_specular, v_texcoord[8]; `uniform vec4 u_psConstant[8]`
//           (already clamped to [-1, 1]), `uniform sampler2D u_sampler[8]`,
//           `uniform vec4 u_bumpMatrix[8]`, `uniform vec2 u_bumpLuminance[8]`,
//           `uniform float u_alphaReference`; output o_color = r0, after the alpha test.
#pragma once

#include <cstdint>
#include <string>

#include "sm1_tokens.h"

namespace d3d9 {

std::string VertexShaderGlsl(const sm1::Shader& shader);

// alphaFunc: D3DCMP_* of the alpha test, ALWAYS when it is off.
std::string PixelShaderGlsl(const sm1::Shader& shader, std::uint8_t alphaFunc);

// The GLSL pattern of an arithmetic instruction (sources $0, $1, $2), or null for instructions
// without one (matrices are built from the opcode table's rows and terms; bem and texture
// instructions by the pixel writer).
const char* ArithmeticGlsl(sm1::Opcode opcode);

}  // namespace d3d9
