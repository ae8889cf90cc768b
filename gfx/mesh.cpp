/*
 * Creates vertex and index buffers on the global device, edits their contents in place and draws
 * them as indexed triangles. The device must therefore exist before a buffer is created or drawn.
 * Each edit locks a buffer, changes it and unlocks it, and does nothing when the lock gives null,
 * so a mesh whose buffers could not be created passes through all of them unchanged. Normals are
 * accumulated on top of those already stored, which makes the starting normals part of the result.
 */
#include "mesh.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "display.h"

namespace gfx {

// ---- buffers -------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(int vertexCount) {
  // Adopt is reached only with a positive count and a successful call; otherwise the object keeps
  // its initial, empty state.
  IDirect3DVertexBuffer9* created = nullptr;
  if (vertexCount > 0 &&
      shell::device->CreateVertexBuffer(static_cast<UINT>(vertexCount) * sizeof(Vertex), 0, kVertexFvf,
                                        D3DPOOL_SYSTEMMEM, &created, nullptr) == D3D_OK) {
    Adopt(created, vertexCount);
  }
}

// The stride and the vertex format both describe Vertex, so a change to its fields has to be
// matched in kVertexFvf.
void VertexBuffer::Select() const {
  shell::device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
  shell::device->SetFVF(kVertexFvf);
}

IndexBuffer::IndexBuffer(int indexCount) {
  // Indices are 16 bits wide, so they can name vertices 0 to 65535 at most.
  IDirect3DIndexBuffer9* created = nullptr;
  if (indexCount > 0 &&
      shell::device->CreateIndexBuffer(static_cast<UINT>(indexCount) * sizeof(std::uint16_t), 0, D3DFMT_INDEX16,
                                       D3DPOOL_DEFAULT, &created, nullptr) == D3D_OK) {
    Adopt(created, indexCount);
  }
}

// ---- Mesh ------------------------------------------------------------------------------------

Mesh::Mesh(VertexBuffer vertexBuffer, IndexBuffer indexBuffer)
    : vertices(std::move(vertexBuffer)), indices(std::move(indexBuffer)) {}

// Replaces both buffers with a rectangle in the plane z = 0, facing +z. The texture's v runs
// against y: it is 1 along the edge at y and 0 along the edge at y + height.
void Mesh::CreateQuad(float x, float y, float width, float height) {
  vertices = VertexBuffer(4);
  indices = IndexBuffer(6);
  if (Vertex* v = vertices.Lock()) {
    v[0] = {x, y, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f};
    v[1] = {x + width, y, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    v[2] = {x + width, y + height, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f};
    v[3] = {x, y + height, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    vertices.Unlock();
  }
  if (std::uint16_t* i = indices.Lock()) {
    const std::uint16_t pattern[6] = {0, 1, 2, 0, 2, 3};
    std::memcpy(i, pattern, sizeof pattern);
    indices.Unlock();
  }
}

namespace {

// Adds each triangle's face normal to the sums of its corners: sums holds 3 floats a vertex,
// indices are all below the vertex count. The sums live apart from the vertices, so the loop
// neither reloads positions after a store nor forwards through the 32-byte records.
void AddFaceNormals(const Vertex* __restrict vertices, const std::uint16_t* __restrict index,
                    int indexCount, float* __restrict sums) {
  for (int k = 0; k + 2 < indexCount; k += 3) {
    const int ia = index[k];
    const int ib = index[k + 1];
    const int ic = index[k + 2];
    const Vertex& a = vertices[ia];
    const Vertex& b = vertices[ib];
    const Vertex& c = vertices[ic];
    const float e1x = b.x - a.x, e1y = b.y - a.y, e1z = b.z - a.z;
    const float e2x = c.x - a.x, e2y = c.y - a.y, e2z = c.z - a.z;
    // The cross product is left at its full length, twice the triangle's area, so larger triangles
    // pull harder on the shared normals. Corners (0,0,0), (1,0,0), (0,1,0) give (0, 0, 1), and a
    // triangle without area adds nothing.
    const float nx = e1y * e2z - e1z * e2y;
    const float ny = e1z * e2x - e1x * e2z;
    const float nz = e1x * e2y - e1y * e2x;
    sums[3 * ia] += nx;
    sums[3 * ia + 1] += ny;
    sums[3 * ia + 2] += nz;
    sums[3 * ib] += nx;
    sums[3 * ib + 1] += ny;
    sums[3 * ib + 2] += nz;
    sums[3 * ic] += nx;
    sums[3 * ic + 1] += ny;
    sums[3 * ic + 2] += nz;
  }
}

}  // namespace

// Adds the face normals to the normals the vertices already hold, then scales each sum to length
// 1. A second call therefore starts from the first one's result and does not recompute from
// nothing.
void Mesh::ComputeNormals() {
  Vertex* v = vertices.Lock();
  const std::uint16_t* index = indices.Lock();
  if (v != nullptr && index != nullptr) {
    const int vertexCount = vertices.count;
    // Drops one or two leftover indices: 8 becomes 6.
    const int triangleIndices = indices.count - indices.count % 3;
    // Every index must name a vertex; one vectorisable pass checks them all, so the triangle
    // loop needs no test of its own.
    unsigned largest = 0;
    for (int k = 0; k < triangleIndices; ++k) {
      largest = index[k] > largest ? index[k] : largest;
    }
    // The sums start from the normals the vertices hold; the array grows once per thread.
    static thread_local std::vector<float> sums;
    // The values left from an earlier call do not matter, as the next loop overwrites every
    // element in use.
    sums.resize(static_cast<std::size_t>(vertexCount) * 3);
    float* n = sums.data();
    for (int i = 0; i < vertexCount; ++i) {
      n[3 * i] = v[i].nx;
      n[3 * i + 1] = v[i].ny;
      n[3 * i + 2] = v[i].nz;
    }
    // One index out of range leaves out all the triangles, not just its own; the stored normals
    // are still normalised below.
    if (triangleIndices > 0 && largest < static_cast<unsigned>(vertexCount)) {
      AddFaceNormals(v, index, triangleIndices, n);
    }
    for (int i = 0; i < vertexCount; ++i) {
      const float nx = n[3 * i];
      const float ny = n[3 * i + 1];
      const float nz = n[3 * i + 2];
      const float lengthSquared = nx * nx + ny * ny + nz * nz;
      const float zero = lengthSquared > 0.0f ? 0.0f : 1.0f;  // a zero sum becomes (0, 1, 0)
      // For a zero sum this is 1 / sqrt(0 + 1) = 1, so nothing is divided by zero and y ends as 0
      // + 1. A sum of (3, 0, 4) gives 1 / 5 and becomes (0.6, 0, 0.8). Arithmetic in place of a
      // branch keeps the loop easy to vectorise.
      const float inverse = 1.0f / std::sqrt(lengthSquared + zero);
      v[i].nx = nx * inverse;
      v[i].ny = ny * inverse + zero;
      v[i].nz = nz * inverse;
    }
  }
  // Either lock may have failed alone, so each buffer is unlocked on its own condition.
  if (index != nullptr) {
    indices.Unlock();
  }
  if (v != nullptr) {
    vertices.Unlock();
  }
}

void Mesh::Scale(float factor) {
  if (Vertex* v = vertices.Lock()) {
    for (int i = 0; i < vertices.count; ++i) {
      v[i].x *= factor;
      v[i].y *= factor;
      v[i].z *= factor;
    }
    vertices.Unlock();
  }
}

// Changes positions only; the stored normals stay as they are.
void Mesh::ScaleZ(float factor) {
  if (Vertex* v = vertices.Lock()) {
    for (int i = 0; i < vertices.count; ++i) {
      v[i].z *= factor;
    }
    vertices.Unlock();
  }
}

// With wrapped addressing, a factor of 2 makes the texture repeat twice as often.
void Mesh::ScaleTexCoords(float factor) {
  if (Vertex* v = vertices.Lock()) {
    for (int i = 0; i < vertices.count; ++i) {
      v[i].u *= factor;
      v[i].v *= factor;
    }
    vertices.Unlock();
  }
}

void Mesh::Translate(float dx, float dy, float dz) {
  if (Vertex* v = vertices.Lock()) {
    for (int i = 0; i < vertices.count; ++i) {
      v[i].x += dx;
      v[i].y += dy;
      v[i].z += dz;
    }
    vertices.Unlock();
  }
}

// Sets the buffers and the vertex format but no other state, so transforms, textures, blending and
// any vertex shader are those the caller has set.
void Mesh::Draw() const {
  if (vertices.buffer == nullptr || indices.buffer == nullptr) {
    return;  // an empty mesh (a file that did not load) draws nothing
  }
  vertices.Select();
  shell::device->SetIndices(indices.buffer);
  // The call takes a triangle count, not an index count: the 6 indices of a quad make 2.
  shell::device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(vertices.count), 0,
                                      static_cast<UINT>(indices.count / 3));
}

}  // namespace gfx
