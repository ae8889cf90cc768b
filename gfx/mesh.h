// Vertex and index buffers in the one vertex layout, and the indexed triangle list that pairs
// them. Vertex data live in system memory and are rewritten by the CPU whenever a shape moves.
#pragma once

#include <cstdint>

#include "d3d9.h"
#include "vertex.h"

namespace gfx {

// Owns a vertex buffer of count vertices (usage 0, FVF 0x112, system memory), zero-filled.
// A count of 0 or less makes no buffer: such an object draws nothing.
class VertexBuffer {
 public:
  VertexBuffer() = default;
  explicit VertexBuffer(int vertexCount);
  ~VertexBuffer();
  VertexBuffer(VertexBuffer&& other) noexcept;
  VertexBuffer& operator=(VertexBuffer&& other) noexcept;
  VertexBuffer(const VertexBuffer&) = delete;
  VertexBuffer& operator=(const VertexBuffer&) = delete;

  // Stream 0 with stride 32 and FVF 0x112.
  void Select() const;
  // The whole buffer, locked with flags 0; null when there is no buffer. Unlock after use.
  Vertex* Lock() const;
  void Unlock() const;

  IDirect3DVertexBuffer9* buffer = nullptr;
  int count = 0;
};

// Owns a 16-bit index buffer of count indices (usage 0, default pool), zero-filled.
class IndexBuffer {
 public:
  IndexBuffer() = default;
  explicit IndexBuffer(int indexCount);
  ~IndexBuffer();
  IndexBuffer(IndexBuffer&& other) noexcept;
  IndexBuffer& operator=(IndexBuffer&& other) noexcept;
  IndexBuffer(const IndexBuffer&) = delete;
  IndexBuffer& operator=(const IndexBuffer&) = delete;

  std::uint16_t* Lock() const;
  void Unlock() const;

  IDirect3DIndexBuffer9* buffer = nullptr;
  int count = 0;
};

// An indexed triangle list. Every index is below the vertex count; the index count is a
// multiple of 3. A mesh has no transform, material or texture of its own.
class Mesh {
 public:
  Mesh() = default;
  Mesh(VertexBuffer vertexBuffer, IndexBuffer indexBuffer);

  // Reads object objectIndex of an .ebr file and computes its normals. A file that cannot be
  // read or is malformed shows a message naming the file and the fault and gives an empty
  // mesh, which draws nothing.
  static Mesh Load(const char* path, int objectIndex);

  // Replaces the buffers with a 4-vertex, 6-index quad in the plane z = 0 from (x, y) to
  // (x + width, y + height); v runs from 1 at y to 0 at y + height; indices 0 1 2 0 2 3.
  void CreateQuad(float x, float y, float width, float height);
  // Adds each triangle's unnormalised face normal (e1 x e2) to its corners' normals, then
  // normalises every normal. The sums start from the normals the vertices hold. A vertex whose
  // sum is the zero vector gets (0, 1, 0).
  void ComputeNormals();
  void Scale(float factor);
  void ScaleZ(float factor);
  void ScaleTexCoords(float factor);
  void Translate(float dx, float dy, float dz);
  // Draws all triangles with whatever transforms, textures, shaders and states are set.
  void Draw() const;

  int VertexCount() const { return vertices.count; }
  int IndexCount() const { return indices.count; }

  VertexBuffer vertices;
  IndexBuffer indices;
};

}  // namespace gfx
