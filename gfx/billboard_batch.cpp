/*
 * Keeps a mesh of camera-facing quads whose indices are written once and whose vertices are
 * refilled between Lock and Unlock. SetQuad writes through the pointer held by that lock and takes
 * its axes from the device's current view matrix, so the view must be set before the quads are
 * filled.
 */
#include "billboard_batch.h"

#include "display.h"

namespace gfx {

// Indices are 16 bits wide: 16384 quads use vertices 0 to 65535, the most they can address. A
// count outside 1 to 16384 asks for empty buffers.
BillboardBatch::BillboardBatch(int quadCount)
    : Mesh(VertexBuffer(quadCount > 0 && quadCount <= 16384 ? 4 * quadCount : 0),
           IndexBuffer(quadCount > 0 && quadCount <= 16384 ? 6 * quadCount : 0)) {
  if (std::uint16_t* index = indices.Lock()) {
    for (int i = 0; i < indices.count / 6; ++i) {
      // Two triangles share the diagonal from corner 0 to corner 2: quad 2 gets 8, 9, 10 and 8,
      // 10, 11.
      const auto base = static_cast<std::uint16_t>(4 * i);
      std::uint16_t* quad = index + 6 * i;
      quad[0] = base;
      quad[1] = static_cast<std::uint16_t>(base + 1);
      quad[2] = static_cast<std::uint16_t>(base + 2);
      quad[3] = base;
      quad[4] = static_cast<std::uint16_t>(base + 2);
      quad[5] = static_cast<std::uint16_t>(base + 3);
    }
    indices.Unlock();
  }
}

void BillboardBatch::Lock() { locked = vertices.Lock(); }

void BillboardBatch::Unlock() {
  // Clearing the pointer makes a repeated Unlock harmless and stops SetQuad from writing to
  // unlocked memory.
  if (locked != nullptr) {
    vertices.Unlock();
    locked = nullptr;
  }
}

// Direct3D multiplies row vectors, so a view matrix holds the camera's world-space axes in its
// columns: right in the first, up in the second.
void BillboardBatch::GetCameraRight(float* x, float* y, float* z) {
  D3DMATRIX view{};
  shell::device->GetTransform(D3DTS_VIEW, &view);
  *x = view._11;
  *y = view._21;
  *z = view._31;
}

void BillboardBatch::GetCameraUp(float* x, float* y, float* z) {
  D3DMATRIX view{};
  shell::device->GetTransform(D3DTS_VIEW, &view);
  *x = view._12;
  *y = view._22;
  *z = view._32;
}

void BillboardBatch::SetQuad(int i, float x, float y, float z, float size) {
  // With 8 vertices, quads 0 and 1 pass and 2 is ignored.
  if (locked == nullptr || i < 0 || 4 * i >= vertices.count) {
    return;
  }
  float rx, ry, rz, ux, uy, uz;
  GetCameraRight(&rx, &ry, &rz);
  GetCameraUp(&ux, &uy, &uz);
  // The given point is the lower left corner, not the centre; the quad extends by size along right
  // and up.
  Vertex* v = locked + 4 * i;
  v[0].x = x;
  v[0].y = y;
  v[0].z = z;
  v[0].u = 0.0f;
  v[0].v = 1.0f;
  v[1].x = x + size * rx;
  v[1].y = y + size * ry;
  v[1].z = z + size * rz;
  v[1].u = 1.0f;
  v[1].v = 1.0f;
  v[2].x = x + size * (rx + ux);
  v[2].y = y + size * (ry + uy);
  v[2].z = z + size * (rz + uz);
  v[2].u = 1.0f;
  v[2].v = 0.0f;
  v[3].x = x + size * ux;
  v[3].y = y + size * uy;
  v[3].z = z + size * uz;
  v[3].u = 0.0f;
  v[3].v = 0.0f;
}

}  // namespace gfx
