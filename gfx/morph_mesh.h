// A mesh posed by blending one base shape with weighted deltas toward target shapes, all read
// from .ebr files that hold the same vertices in the same order.
#pragma once

#include <vector>

#include "mesh.h"
#include "vertex.h"

namespace gfx {

// Positions and normals of one pose, or the difference of two poses; one record per vertex,
// of which only x, y, z, nx, ny, nz are used. Owned by whoever made it.
using Shape = std::vector<Vertex>;

class MorphMesh {
 public:
  // Empty until LoadBase: a scene may draw its random numbers and make other objects first.
  MorphMesh() = default;

  // Reads object 0 of the base file into the drawn mesh, then the work array in its pose.
  void LoadBase(const char* baseFile);

  // Positions and normals of object 0 of the file, normals as the mesh reader computes them.
  Shape LoadShape(const char* path) const;
  // Object 0 of the file minus what the mesh holds now; made before the first Commit, while
  // the mesh holds the base pose. A file with another vertex count gives a message and a
  // zero delta.
  Shape LoadDelta(const char* path) const;

  // work = the shape's positions and normals.
  void Reset(const Shape& shape);
  // work += weight x delta, for the six components of every vertex.
  void AddDelta(const Shape& delta, float weight);
  // Writes work into the mesh: positions as they are, normals normalised ((0, 1, 0) for a
  // zero normal). Texture coordinates stay as loaded; work keeps its unnormalised normals.
  void Commit();

  Mesh mesh;
  int vertexCount = 0;
  Shape work;
};

}  // namespace gfx
