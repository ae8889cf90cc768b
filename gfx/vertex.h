// The one vertex layout of every mesh: position, normal and one texture coordinate, 32 bytes,
// flexible vertex format 0x112.
#pragma once

#include "d3d9.h"

namespace gfx {

struct Vertex {
  float x;
  float y;
  float z;
  float nx;
  float ny;
  float nz;
  float u;
  float v;
};

static_assert(sizeof(Vertex) == 32, "the vertex layout is 32 bytes");

constexpr DWORD kVertexFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;  // 0x112

}  // namespace gfx
