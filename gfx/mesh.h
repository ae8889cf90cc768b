// Vertex and index buffers in the one vertex layout, and the indexed triangle list that pairs
// them. Vertex data live in system memory and are rewritten by the CPU whenever a shape moves.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "d3d9.h"
#include "vertex.h"

namespace gfx {

// Owns one device buffer of `count` elements and releases it when destroyed; movable, not
// copyable. Lock gives the whole buffer (flags 0), or null when there is none.
template <typename Interface, typename Element>
class DeviceBuffer {
 public:
  DeviceBuffer() = default;
  ~DeviceBuffer() {
    if (buffer != nullptr) {
      buffer->Release();
    }
  }
  DeviceBuffer(DeviceBuffer&& other) noexcept
      : buffer(std::exchange(other.buffer, nullptr)), count(std::exchange(other.count, 0)) {}
  DeviceBuffer& operator=(DeviceBuffer&& other) noexcept {
    if (this != &other) {
      if (buffer != nullptr) {
        buffer->Release();
      }
      buffer = std::exchange(other.buffer, nullptr);
      count = std::exchange(other.count, 0);
    }
    return *this;
  }

  Element* Lock() const {
    void* data = nullptr;
    if (buffer == nullptr || buffer->Lock(0, 0, &data, 0) != D3D_OK) {
      return nullptr;
    }
    return static_cast<Element*>(data);
  }
  void Unlock() const {
    if (buffer != nullptr) {
      buffer->Unlock();
    }
  }

  Interface* buffer = nullptr;
  int count = 0;

 protected:
  // Takes a newly created buffer of `elements` elements and fills it with zero bytes.
  void Adopt(Interface* created, int elements) {
    buffer = created;
    count = elements;
    if (Element* data = Lock()) {
      std::memset(static_cast<void*>(data), 0, static_cast<std::size_t>(elements) * sizeof(Element));
      Unlock();
    }
  }
};

// A vertex buffer of count vertices (usage 0, FVF 0x112, system memory), zero-filled. A count
// of 0 or less makes no buffer: such an object draws nothing.
class VertexBuffer : public DeviceBuffer<IDirect3DVertexBuffer9, Vertex> {
 public:
  VertexBuffer() = default;
  explicit VertexBuffer(int vertexCount);
  // Stream 0 with stride 32 and FVF 0x112.
  void Select() const;
};

// A 16-bit index buffer of count indices (usage 0, default pool), zero-filled.
class IndexBuffer : public DeviceBuffer<IDirect3DIndexBuffer9, std::uint16_t> {
 public:
  IndexBuffer() = default;
  explicit IndexBuffer(int indexCount);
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
