// Meshes in the demo's .ebr format: little-endian int32 object count, then per object int32
// vertex count, face count and name length, the name bytes, 20-byte vertex records
// (x, y, z, u, v as float32) and 12-byte face records (three int32 indices).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "content_image.h"

namespace content {

// v is the coordinate the texture is sampled at (0 = top row of the image). The reader of the
// demo flips v when it loads a file, so records store 1 - v.
struct MeshVertex {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float u = 0.0f;
  float v = 0.0f;
};

// Faces keep their corner order. The demo culls counter-clockwise faces, so the outside of a
// surface is wound clockwise as seen from outside; its normal e1 x e2 (e1 = B - A, e2 = C - A)
// then points outward.
struct MeshData {
  std::string name;
  std::vector<MeshVertex> vertices;
  std::vector<std::array<std::int32_t, 3>> faces;

  std::int32_t Add(const MeshVertex& vertex) {
    vertices.push_back(vertex);
    return static_cast<std::int32_t>(vertices.size() - 1);
  }
  void Face(std::int32_t a, std::int32_t b, std::int32_t c) { faces.push_back({a, b, c}); }
  // Two faces for the quad a-b-c-d (corners in order around it).
  void Quad(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    Face(a, b, c);
    Face(a, c, d);
  }
};

Bytes EncodeEbr(const std::vector<MeshData>& objects);

// Parses a whole file back (for tests and previews); false when the bytes are not a
// well-formed file.
bool DecodeEbr(const Bytes& bytes, std::vector<MeshData>* objects);

}  // namespace content
