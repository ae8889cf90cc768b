// Many small textured squares that face the camera, drawn with one call: one mesh of N
// independent quads whose corners the caller places every frame between Lock and Unlock.
#pragma once

#include "mesh.h"

namespace gfx {

class BillboardBatch : public Mesh {
 public:
  // quadCount quads (1 to 16384): vertices 4i..4i+3 and indices 6i..6i+5 belong to quad i,
  // whose indices are 4i, 4i+1, 4i+2, 4i, 4i+2, 4i+3.
  explicit BillboardBatch(int quadCount);

  void Lock();
  // Quad i with its lower-left corner (as the camera sees it) at (x, y, z), size x size world
  // units along the camera's right and up axes, read from the device's view transform.
  // Only between Lock and Unlock; an index outside the batch is ignored.
  void SetQuad(int i, float x, float y, float z, float size);
  void Unlock();

  // The camera's right and up axes in world space: the first and second columns of the view
  // transform.
  static void GetCameraRight(float* x, float* y, float* z);
  static void GetCameraUp(float* x, float* y, float* z);

  Vertex* locked = nullptr;
};

}  // namespace gfx
