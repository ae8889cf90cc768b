/*
 * Blends poses on the CPU: each file is loaded as a full mesh, its vertices are copied into a
 * Shape, and the sums are built in the work array. A pose is made by Reset with a base shape,
 * AddDelta for each target, then Commit, which writes the result into the drawn mesh. Deltas are
 * measured against the mesh's current vertices, so they are loaded after LoadBase and before the
 * first Commit.
 */
#include "morph_mesh.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "display.h"

namespace gfx {
namespace {

// The copy outlives the mesh, so callers can pass a temporary from Mesh::Load whose buffers are
// released right after.
Shape ShapeOf(const Mesh& mesh) {
  Shape shape(static_cast<std::size_t>(mesh.vertices.count));
  if (const Vertex* v = mesh.vertices.Lock()) {
    std::copy(v, v + mesh.vertices.count, shape.begin());
    mesh.vertices.Unlock();
  }
  return shape;
}

}  // namespace

void MorphMesh::LoadBase(const char* baseFile) {
  mesh = Mesh::Load(baseFile, 0);
  vertexCount = mesh.vertices.count;
  work = LoadShape(baseFile);
  // Commit reads vertexCount records from work without a bounds check, so the sizes must agree
  // even if the second read of the file gave a different count.
  work.resize(static_cast<std::size_t>(vertexCount));
}

Shape MorphMesh::LoadShape(const char* path) const { return ShapeOf(Mesh::Load(path, 0)); }

Shape MorphMesh::LoadDelta(const char* path) const {
  const Shape target = ShapeOf(Mesh::Load(path, 0));
  // Starts as all zeros, so the early returns below hand back a delta that changes nothing at any
  // weight.
  Shape delta(static_cast<std::size_t>(vertexCount), Vertex{});
  if (target.empty()) {
    return delta;  // the reader has said what is wrong with the file
  }
  if (target.size() != delta.size()) {
    const std::string text = std::string(path) + ": " + std::to_string(target.size()) +
                             " vertices where the base mesh has " + std::to_string(vertexCount) +
                             "; this pose is left out";
    MessageBoxA(nullptr, text.c_str(), "Quil MorphMesh class", MB_OK);
    return delta;
  }
  const Shape base = ShapeOf(mesh);
  for (std::size_t i = 0; i < delta.size(); ++i) {
    delta[i].x = target[i].x - base[i].x;
    delta[i].y = target[i].y - base[i].y;
    delta[i].z = target[i].z - base[i].z;
    delta[i].nx = target[i].nx - base[i].nx;
    delta[i].ny = target[i].ny - base[i].ny;
    delta[i].nz = target[i].nz - base[i].nz;
  }
  return delta;
}

void MorphMesh::Reset(const Shape& shape) {
  // The shorter length bounds the loop; with a short shape, the remaining records of work keep
  // their old values.
  const std::size_t n = std::min(work.size(), shape.size());
  Vertex* out = work.data();
  const Vertex* in = shape.data();
  for (std::size_t i = 0; i < n; ++i) {
    out[i].x = in[i].x;
    out[i].y = in[i].y;
    out[i].z = in[i].z;
    out[i].nx = in[i].nx;
    out[i].ny = in[i].ny;
    out[i].nz = in[i].nz;
  }
}

void MorphMesh::AddDelta(const Shape& delta, float weight) {
  const std::size_t n = std::min(work.size(), delta.size());
  Vertex* out = work.data();
  const Vertex* d = delta.data();
  for (std::size_t i = 0; i < n; ++i) {
    // Calls accumulate: from z = 0, a delta of 2 at weight 0.5 gives 1, and a second such call
    // gives 2.
    out[i].x += weight * d[i].x;
    out[i].y += weight * d[i].y;
    out[i].z += weight * d[i].z;
    out[i].nx += weight * d[i].nx;
    out[i].ny += weight * d[i].ny;
    out[i].nz += weight * d[i].nz;
  }
}

void MorphMesh::Commit() {
  Vertex* v = mesh.vertices.Lock();
  if (v == nullptr) {
    return;
  }
  const Vertex* w = work.data();
  for (int i = 0; i < vertexCount; ++i) {
    v[i].x = w[i].x;
    v[i].y = w[i].y;
    v[i].z = w[i].z;
    // Blended unit normals get shorter: halfway between (1, 0, 0) and (0, 1, 0) lies (0.5, 0.5,
    // 0), of length 0.707, which is scaled back to (0.707, 0.707, 0).
    const float length = std::sqrt(w[i].nx * w[i].nx + w[i].ny * w[i].ny + w[i].nz * w[i].nz);
    if (length > 0.0f) {
      const float inverse = 1.0f / length;
      v[i].nx = w[i].nx * inverse;
      v[i].ny = w[i].ny * inverse;
      v[i].nz = w[i].nz * inverse;
    } else {
      v[i].nx = 0.0f;
      v[i].ny = 1.0f;
      v[i].nz = 0.0f;
    }
  }
  mesh.vertices.Unlock();
}

}  // namespace gfx
