// Where each vertex attribute lies in stream 0, from the FVF or the vertex declaration in
// force. Both the OpenGL vertex stage and the CPU vertex stage read vertices through this.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "d3d9types.h"

namespace d3d9 {

struct DeviceState;

struct VertexAttribute {
  bool present = false;
  UINT offset = 0;      // bytes from the start of the vertex
  UINT components = 0;  // float components, or 4 for a D3DCOLOR
  bool packedColor = false;  // D3DCOLOR: BGRA bytes read as RGBA in 0..1
};

constexpr int kMaxTexCoordSets = 8;

struct VertexLayout {
  VertexAttribute position;   // 3 floats (XYZ) or 4 (XYZRHW, already transformed)
  bool pretransformed = false;
  VertexAttribute normal;
  VertexAttribute diffuse;
  VertexAttribute specular;
  std::array<VertexAttribute, kMaxTexCoordSets> texCoords{};
  UINT stride = 0;            // size implied by the FVF (0 for a declaration)
  bool valid = false;
  std::string problem;        // why not valid
};

// The layout of the FVF in force, or of the declaration when one is set.
VertexLayout LayoutFromState(const DeviceState& state);
VertexLayout LayoutFromFvf(DWORD fvf);
VertexLayout LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, std::size_t count);

// The attribute that a vertex shader input of this usage (D3DDECLUSAGE_*) and index reads;
// not present when the layout has none.
VertexAttribute AttributeForUsage(const VertexLayout& layout, std::uint8_t usage, std::uint8_t index);

}  // namespace d3d9
