// The meshes of the data directory. Positions are in the demo's units; every builder is
// deterministic and uses no randomness.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ebr_format.h"

namespace content {

// v is the coordinate the texture is sampled at (0 = top row of the image). The demo's reader
// flips v when it loads a file, so ToEbrObject stores 1 - v.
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

// The mesh as the .ebr writer takes it: the same positions, u and faces, and 1 - v.
gfx::EbrObject ToEbrObject(const MeshData& mesh);

MeshData MakePlanet();      // UV sphere, radius 50, poles on the y axis
MeshData MakeWaterPlane();  // grid over x, y in [0, 500], z = 0
MeshData MakeSkyDome();     // dome of radius 1000 around the origin, z up, seen from inside
MeshData MakeBird();        // gliding bird, wingspan 200, flying towards (-1, 1, 0)

// What a fish vertex belongs to, for posing and for painting the skin.
enum class FishPart { kBody, kJaw, kCavity, kTail, kDorsal1, kDorsal2, kBelly, kFront, kPecLeft, kPecRight };

struct FishVertexInfo {
  FishPart part = FishPart::kBody;
  float a = 0.0f;  // fins: 0 at the root, 1 at the outer edge
  float b = 0.0f;  // fins: across the fin, 0 to 1 (tail: -1 to 1)
};

struct FishModel {
  MeshData body;
  std::vector<FishVertexInfo> info;  // one per vertex of body
  // The posed copies, same vertices in the same order: file name and mesh.
  std::vector<std::pair<std::string, MeshData>> targets;
};

FishModel MakeFish();

// The fish's side view as texture coordinates: u along y (tail to head), v down z.
namespace fish {
constexpr float kMinY = -60.0f;
constexpr float kMaxY = 52.0f;
constexpr float kTopZ = 28.0f;
constexpr float kBottomZ = -28.0f;
constexpr float kTailY = -38.0f;  // end of the body at the tail
constexpr float kNoseY = 50.0f;
constexpr float kMouthZ = -2.5f;
inline float TextureU(float y) { return (y - kMinY) / (kMaxY - kMinY); }
inline float TextureV(float z) { return (kTopZ - z) / (kTopZ - kBottomZ); }
inline float YFromU(float u) { return kMinY + u * (kMaxY - kMinY); }
inline float ZFromV(float v) { return kTopZ - v * (kTopZ - kBottomZ); }
// The body outline at y (between kTailY and kNoseY): back, belly and half width.
struct Section {
  float top;
  float bottom;
  float centre;
  float halfWidth;
};
Section BodySection(float y);
// Texture coordinates of the mouth's inside (a dark swatch of the skin image).
constexpr float kCavityU = 0.96f;
constexpr float kCavityV = 0.95f;
}  // namespace fish

}  // namespace content
