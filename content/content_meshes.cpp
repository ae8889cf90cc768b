#include "content_meshes.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "content_images.h"
#include "content_noise.h"

namespace content {
namespace {

constexpr float kPi = 3.14159265f;

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Cross(Vec3 a, Vec3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 Normalise(Vec3 a) {
  const float length = std::sqrt(Dot(a, a));
  return length > 0.0f ? a * (1.0f / length) : a;
}
Vec3 Lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
Vec3 PositionOf(const MeshVertex& v) { return {v.x, v.y, v.z}; }

// Rotates p about the axis through pivot with unit direction axis by angle (right-hand rule).
Vec3 RotateAbout(Vec3 p, Vec3 pivot, Vec3 axis, float angle) {
  const Vec3 d = p - pivot;
  const float c = std::cos(angle);
  const float s = std::sin(angle);
  const Vec3 rotated = d * c + Cross(axis, d) * s + axis * (Dot(axis, d) * (1.0f - c));
  return pivot + rotated;
}

MeshVertex At(Vec3 p, float u, float v) { return {p.x, p.y, p.z, u, v}; }

// Adds face a-b-c wound so that its normal e1 x e2 points along toward.
void FaceToward(MeshData& mesh, std::int32_t a, std::int32_t b, std::int32_t c, Vec3 toward) {
  const auto& vs = mesh.vertices;
  const Vec3 pa = PositionOf(vs[static_cast<std::size_t>(a)]);
  const Vec3 n = Cross(PositionOf(vs[static_cast<std::size_t>(b)]) - pa,
                       PositionOf(vs[static_cast<std::size_t>(c)]) - pa);
  if (Dot(n, toward) >= 0.0f) {
    mesh.Face(a, b, c);
  } else {
    mesh.Face(a, c, b);
  }
}

void QuadToward(MeshData& mesh, std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d,
                Vec3 toward) {
  FaceToward(mesh, a, b, c, toward);
  FaceToward(mesh, a, c, d, toward);
}

// Sign-preserving power, for fuller (superelliptic) cross-sections.
float SignedPow(float v, float e) { return std::copysign(std::pow(std::fabs(v), e), v); }

}  // namespace

gfx::EbrObject ToEbrObject(const MeshData& mesh) {
  gfx::EbrObject object;
  object.name = mesh.name;
  object.vertices.reserve(mesh.vertices.size());
  for (const MeshVertex& v : mesh.vertices) {
    object.vertices.push_back({v.x, v.y, v.z, v.u, 1.0f - v.v});
  }
  object.faces = mesh.faces;
  return object;
}

MeshData MakePlanet() {
  constexpr int kAround = 48;
  constexpr int kPoleToPole = 24;
  constexpr float kRadius = 50.0f;
  MeshData mesh;
  mesh.name = "planet";
  // Rows run from the +y pole (v = 0) to the -y pole (v = 1); the seam column is doubled so
  // u runs from 0 to 1 without wrapping back.
  for (int row = 0; row <= kPoleToPole; ++row) {
    const float v = static_cast<float>(row) / kPoleToPole;
    const float polar = v * kPi;
    for (int col = 0; col <= kAround; ++col) {
      const float u = static_cast<float>(col) / kAround;
      const float azimuth = u * 2.0f * kPi;
      const Vec3 p{kRadius * std::sin(polar) * std::cos(azimuth), kRadius * std::cos(polar),
                   kRadius * std::sin(polar) * std::sin(azimuth)};
      // Pole vertices take the centre of their column so the texture does not shear there.
      const float uc = (row == 0 || row == kPoleToPole) ? (static_cast<float>(col) + 0.5f) / kAround : u;
      mesh.Add(At(p, uc, v));
    }
  }
  const auto index = [](int row, int col) { return row * (kAround + 1) + col; };
  for (int row = 0; row < kPoleToPole; ++row) {
    for (int col = 0; col < kAround; ++col) {
      const std::int32_t a = index(row, col);
      const std::int32_t b = index(row, col + 1);
      const std::int32_t c = index(row + 1, col + 1);
      const std::int32_t d = index(row + 1, col);
      const Vec3 centre = PositionOf(mesh.vertices[static_cast<std::size_t>(a)]) +
                          PositionOf(mesh.vertices[static_cast<std::size_t>(c)]);
      if (row != 0) {
        FaceToward(mesh, a, b, c, centre);
      }
      if (row != kPoleToPole - 1) {
        FaceToward(mesh, a, c, d, centre);
      }
    }
  }
  return mesh;
}

MeshData MakeWaterPlane() {
  constexpr int kCells = 80;
  constexpr float kSize = 500.0f;
  MeshData mesh;
  mesh.name = "waterplane";
  for (int j = 0; j <= kCells; ++j) {
    for (int i = 0; i <= kCells; ++i) {
      const float u = static_cast<float>(i) / kCells;
      const float v = static_cast<float>(j) / kCells;
      mesh.Add(At({u * kSize, v * kSize, 0.0f}, u, v));
    }
  }
  const auto index = [](int i, int j) { return j * (kCells + 1) + i; };
  for (int j = 0; j < kCells; ++j) {
    for (int i = 0; i < kCells; ++i) {
      // Alternate the diagonal so the grid has no directional bias under the waves.
      if (((i + j) & 1) == 0) {
        QuadToward(mesh, index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1), {0, 0, 1});
      } else {
        QuadToward(mesh, index(i + 1, j), index(i + 1, j + 1), index(i, j + 1), index(i, j), {0, 0, 1});
      }
    }
  }
  return mesh;
}

MeshData MakeSkyDome() {
  constexpr int kAround = 32;
  constexpr int kRows = 18;  // 10 degrees each, from the zenith to the nadir
  constexpr float kRadius = 1000.0f;
  // The sky images run from the zenith (v = 0) to kSkyImageLowestDegrees below the horizon
  // (v = 1). The dome goes on down to the nadir, closed, as a skirt in the images' last row:
  // the scenes squash the dome and look down on the sea's far edge, and the Fish scene looks
  // down through the water, so no black may show anywhere below the horizon.
  constexpr float kLastRow = 1.0f - 1.0f / 1024.0f;  // the centre of a 512-row image's last row
  MeshData mesh;
  mesh.name = "skydome";
  // Row 0 is the zenith and row kRows the nadir, each with one vertex per column at the
  // column's centre u.
  for (int row = 0; row <= kRows; ++row) {
    const float degrees = 90.0f - (static_cast<float>(row) / kRows) * 180.0f;
    const float v = std::min(kLastRow, (90.0f - degrees) / (90.0f - kSkyImageLowestDegrees));
    const float elevation = degrees * (kPi / 180.0f);
    const bool pole = row == 0 || row == kRows;
    for (int col = 0; col <= kAround; ++col) {
      const float u = static_cast<float>(col) / kAround;
      const float azimuth = u * 2.0f * kPi;
      const float around = pole ? 0.0f : kRadius * std::cos(elevation);
      const Vec3 p{around * std::cos(azimuth), around * std::sin(azimuth), kRadius * std::sin(elevation)};
      mesh.Add(At(p, pole ? (static_cast<float>(col) + 0.5f) / kAround : u, v));
    }
  }
  const auto index = [](int row, int col) { return row * (kAround + 1) + col; };
  for (int row = 0; row < kRows; ++row) {
    for (int col = 0; col < kAround; ++col) {
      const std::int32_t a = index(row, col);
      const std::int32_t b = index(row, col + 1);
      const std::int32_t c = index(row + 1, col + 1);
      const std::int32_t d = index(row + 1, col);
      // Seen from inside: normals point towards the centre.
      const Vec3 inward = (PositionOf(mesh.vertices[static_cast<std::size_t>(a)]) +
                           PositionOf(mesh.vertices[static_cast<std::size_t>(c)]) +
                           PositionOf(mesh.vertices[static_cast<std::size_t>(d)])) * -1.0f;
      if (row == 0) {
        FaceToward(mesh, a, c, d, inward);
      } else if (row == kRows - 1) {
        FaceToward(mesh, a, b, d, inward);  // c and d meet at the nadir
      } else {
        QuadToward(mesh, a, b, c, d, inward);
      }
    }
  }
  return mesh;
}

namespace {

// Adds a closed tube along +y from rings of points; rings[i][k] for k around. The ends are
// closed with fans to the given end points. Faces point away from each ring's centre.
void AddTube(MeshData& mesh, const std::vector<std::vector<Vec3>>& rings,
             const std::vector<Vec3>& centres, Vec3 startCap, const Vec3* endCap,
             const std::function<std::pair<float, float>(Vec3)>& uv) {
  const int around = static_cast<int>(rings[0].size());
  const auto first = static_cast<std::int32_t>(mesh.vertices.size());
  for (const auto& ring : rings) {
    for (const Vec3& p : ring) {
      const auto [u, v] = uv(p);
      mesh.Add(At(p, u, v));
    }
  }
  const auto index = [first, around](std::size_t ring, int k) {
    return first + static_cast<std::int32_t>(ring) * around + (k % around);
  };
  for (std::size_t i = 0; i + 1 < rings.size(); ++i) {
    for (int k = 0; k < around; ++k) {
      const Vec3 mid = (rings[i][static_cast<std::size_t>(k)] + rings[i + 1][static_cast<std::size_t>(k)]) * 0.5f;
      const Vec3 out = mid - (centres[i] + centres[i + 1]) * 0.5f;
      QuadToward(mesh, index(i, k), index(i + 1, k), index(i + 1, k + 1), index(i, k + 1), out);
    }
  }
  const auto [su, sv] = uv(startCap);
  const std::int32_t s = mesh.Add(At(startCap, su, sv));
  for (int k = 0; k < around; ++k) {
    FaceToward(mesh, s, index(0, k), index(0, k + 1), startCap - centres.front() + Vec3{0, -0.01f, 0});
  }
  if (endCap != nullptr) {
    const auto [eu, ev] = uv(*endCap);
    const std::int32_t e = mesh.Add(At(*endCap, eu, ev));
    for (int k = 0; k < around; ++k) {
      FaceToward(mesh, e, index(rings.size() - 1, k), index(rings.size() - 1, k + 1),
                 *endCap - centres.back() + Vec3{0, 0.01f, 0});
    }
  }
}

// A thin two-sided sheet from a grid of points grid[i][j] (i across rows, j along): one copy
// pushed out along +normal by thickness(i, j), wound to face +normal, and one along -normal.
void AddSheet(MeshData& mesh, const std::vector<std::vector<Vec3>>& grid, Vec3 normal,
              const std::function<float(std::size_t, std::size_t)>& thickness,
              const std::function<std::pair<float, float>(std::size_t, std::size_t)>& uv) {
  for (const float side : {1.0f, -1.0f}) {
    const auto first = static_cast<std::int32_t>(mesh.vertices.size());
    const std::size_t cols = grid[0].size();
    for (std::size_t i = 0; i < grid.size(); ++i) {
      for (std::size_t j = 0; j < cols; ++j) {
        const auto [u, v] = uv(i, j);
        mesh.Add(At(grid[i][j] + normal * (side * thickness(i, j)), u, v));
      }
    }
    const auto index = [first, cols](std::size_t i, std::size_t j) {
      return first + static_cast<std::int32_t>(i * cols + j);
    };
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
      for (std::size_t j = 0; j + 1 < cols; ++j) {
        QuadToward(mesh, index(i, j), index(i + 1, j), index(i + 1, j + 1), index(i, j + 1), normal * side);
      }
    }
  }
}

}  // namespace

MeshData MakeBird() {
  MeshData mesh;
  mesh.name = "bird";
  // Built facing +y with wings along x, then turned 45 degrees about z to face (-1, 1, 0).
  // Body: a spindle from the tail (y = -38) to the beak tip (y = 46).
  constexpr int kRings = 12;
  constexpr int kAround = 8;
  std::vector<std::vector<Vec3>> rings;
  std::vector<Vec3> centres;
  for (int i = 0; i < kRings; ++i) {
    const float t = static_cast<float>(i) / (kRings - 1);
    const float y = -34.0f + t * 74.0f;
    // Thick chest, slim neck, round head, then the beak.
    // sin(kPi) rounds to a tiny negative number, and pow of that is NaN: clamp at zero.
    float r = 7.0f * std::pow(std::max(0.0f, std::sin(kPi * std::min(1.0f, t / 0.75f))), 0.7f);
    if (t > 0.62f) {
      r = std::max(r, 4.2f * std::sqrt(std::max(0.0f, 1.0f - std::pow((t - 0.8f) / 0.14f, 2.0f))));
    }
    if (t > 0.9f) {
      r = 1.2f * (1.0f - t) / 0.1f + 0.3f;
    }
    r = std::max(r, 0.8f);
    const float zc = 1.5f * std::sin(kPi * t) + (t > 0.7f ? (t - 0.7f) * 8.0f : 0.0f);
    std::vector<Vec3> ring;
    for (int k = 0; k < kAround; ++k) {
      const float angle = 2.0f * kPi * static_cast<float>(k) / kAround;
      ring.push_back({r * std::cos(angle), y, zc + 0.85f * r * std::sin(angle)});
    }
    rings.push_back(ring);
    centres.push_back({0.0f, y, zc});
  }
  const auto flat = [](Vec3) { return std::pair<float, float>(0.5f, 0.5f); };
  const Vec3 beak{0.0f, 46.0f, 2.9f};
  AddTube(mesh, rings, centres, {0.0f, -36.0f, 0.0f}, &beak, flat);

  // Wings: span stations with leading edge, trailing edge and height (gull-wing bend).
  struct Station {
    float x, lead, trail, z, thick;
  };
  const Station stations[] = {
      {3.0f, 13.0f, -16.0f, 2.0f, 3.0f},  {20.0f, 15.0f, -13.0f, 4.5f, 2.4f},
      {40.0f, 17.0f, -9.0f, 7.0f, 1.8f},  {58.0f, 12.0f, -10.0f, 5.5f, 1.2f},
      {76.0f, 5.0f, -12.0f, 3.0f, 0.8f},  {92.0f, -4.0f, -14.0f, 0.5f, 0.4f},
      {100.0f, -13.0f, -15.0f, -0.5f, 0.1f}};
  for (const float side : {1.0f, -1.0f}) {
    // Three points across the chord (leading, mid, trailing) on top and on the bottom.
    std::vector<std::vector<Vec3>> top;
    std::vector<std::vector<Vec3>> bottom;
    for (const Station& s : stations) {
      const float mid = s.lead * 0.65f + s.trail * 0.35f;
      top.push_back({{side * s.x, s.lead, s.z}, {side * s.x, mid, s.z + s.thick * 0.6f},
                     {side * s.x, s.trail, s.z}});
      bottom.push_back({{side * s.x, s.lead, s.z}, {side * s.x, mid, s.z - s.thick * 0.4f},
                        {side * s.x, s.trail, s.z}});
    }
    // Each surface is one side of a sheet; the shared edges are separate vertices.
    for (int surface = 0; surface < 2; ++surface) {
      const auto& grid = surface == 0 ? top : bottom;
      const auto first = static_cast<std::int32_t>(mesh.vertices.size());
      for (const auto& row : grid) {
        for (const Vec3& p : row) {
          mesh.Add(At(p, 0.5f, 0.5f));
        }
      }
      for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
        for (std::size_t j = 0; j + 1 < 3; ++j) {
          const auto idx = [first](std::size_t a, std::size_t b) {
            return first + static_cast<std::int32_t>(a * 3 + b);
          };
          QuadToward(mesh, idx(i, j), idx(i + 1, j), idx(i + 1, j + 1), idx(i, j + 1),
                     {0.0f, 0.0f, surface == 0 ? 1.0f : -1.0f});
        }
      }
    }
  }
  // Tail: a fan spreading behind the body.
  std::vector<std::vector<Vec3>> tail;
  for (int i = 0; i < 2; ++i) {
    std::vector<Vec3> row;
    for (int j = 0; j < 5; ++j) {
      const float across = (static_cast<float>(j) / 4.0f) * 2.0f - 1.0f;
      row.push_back(i == 0 ? Vec3{across * 3.0f, -28.0f, 1.0f}
                           : Vec3{across * 11.0f, -48.0f + 4.0f * across * across, 0.5f});
    }
    tail.push_back(row);
  }
  AddSheet(mesh, tail, {0.0f, 0.0f, 1.0f}, [](std::size_t i, std::size_t) { return i == 0 ? 0.8f : 0.15f; },
           [](std::size_t, std::size_t) { return std::pair<float, float>(0.5f, 0.5f); });

  const float c = std::cos(kPi / 4.0f);
  const float s = std::sin(kPi / 4.0f);
  for (MeshVertex& v : mesh.vertices) {
    const float x = v.x * c - v.y * s;
    const float y = v.x * s + v.y * c;
    v.x = x;
    v.y = y;
  }
  return mesh;
}

namespace fish {

namespace {
float SOf(float y) { return (y - kTailY) / (kNoseY - kTailY); }
}  // namespace

Section BodySection(float y) {
  const float s = std::clamp(SOf(y), 0.0f, 1.0f);
  float h = 0.0f;
  if (s <= 0.55f) {
    h = 3.8f + (15.5f - 3.8f) * std::pow(std::sin(0.5f * kPi * s / 0.55f), 1.5f);
  } else {
    const float t = (s - 0.55f) / 0.45f;
    h = 15.5f * std::sqrt(std::max(0.0f, 1.0f - std::pow(t, 2.2f)));
  }
  const float centre = (1.0f - SmoothStep(0.75f, 1.0f, s)) * 0.8f * std::sin(kPi * s) +
                       SmoothStep(0.75f, 1.0f, s) * kMouthZ;
  const float width = h * (0.42f + 0.2f * SmoothStep(0.6f, 0.95f, s)) + 2.6f * SmoothStep(0.85f, 1.0f, s);
  return {centre + h * (1.0f + 0.08f * std::sin(kPi * s)), centre - h * 0.92f, centre,
          std::max(width, 1.2f * (1.0f - s) + 0.4f)};
}

}  // namespace fish

FishModel MakeFish() {
  using namespace fish;
  FishModel model;
  MeshData& mesh = model.body;
  mesh.name = "fisk";
  std::vector<FishVertexInfo>& info = model.info;
  // Posing data per vertex: a pivot (root point) for fins.
  std::vector<Vec3> pivots;
  const auto tag = [&](FishPart part, float a, float b, Vec3 pivot) {
    while (info.size() < mesh.vertices.size()) {
      info.push_back({part, a, b});
      pivots.push_back(pivot);
    }
  };
  const auto sideUv = [](Vec3 p) { return std::pair<float, float>(TextureU(p.y), TextureV(p.z)); };

  // Body: rings from the tail end (s = 0) to the lips (s = 1).
  constexpr int kRings = 30;
  constexpr int kAround = 24;
  std::vector<float> ringS;
  std::vector<std::vector<Vec3>> rings;
  std::vector<Vec3> centres;
  for (int i = 0; i < kRings; ++i) {
    const float t = static_cast<float>(i) / (kRings - 1);
    const float s = 0.45f * t + 0.55f * (1.0f - std::cos(kPi * t)) * 0.5f;
    const float y = kTailY + s * (kNoseY - kTailY);
    const Section section = BodySection(y);
    std::vector<Vec3> ring;
    for (int k = 0; k < kAround; ++k) {
      const float angle = 2.0f * kPi * static_cast<float>(k) / kAround;
      const float c = std::cos(angle);
      const float sn = std::sin(angle);
      const float up = sn >= 0.0f ? section.top - section.centre : section.centre - section.bottom;
      // The top and bottom points of the last ring meet on the lip line.
      const float z = section.centre + up * SignedPow(sn, 0.8f);
      ring.push_back({section.halfWidth * SignedPow(c, 0.85f), y, z});
    }
    ringS.push_back(s);
    rings.push_back(ring);
    centres.push_back({0.0f, y, section.centre});
  }
  // The last ring is the closed lip line, so only the tail end gets a cap.
  AddTube(mesh, rings, centres, {0.0f, kTailY - 1.0f, BodySection(kTailY).centre}, nullptr, sideUv);
  for (std::size_t i = 0; i < rings.size(); ++i) {
    for (int k = 0; k < kAround; ++k) {
      const float angle = 2.0f * kPi * static_cast<float>(k) / kAround;
      const bool lower = std::sin(angle) < -0.01f;
      info.push_back({lower && ringS[i] > 0.8f ? FishPart::kJaw : FishPart::kBody, ringS[i], 0.0f});
      pivots.push_back({});
    }
  }
  tag(FishPart::kBody, 0.0f, 0.0f, {});

  // Mouth cavity: from the upper and lower lip lines to a throat line behind them.
  {
    const std::size_t last = rings.size() - 1;
    const float throatY = kNoseY - 7.0f;
    std::vector<std::int32_t> throat;
    for (int k = 0; k <= kAround / 2; ++k) {
      const Vec3 lip = rings[last][static_cast<std::size_t>(k)];
      throat.push_back(mesh.Add(At({lip.x * 0.5f, throatY, kMouthZ}, kCavityU, kCavityV)));
    }
    tag(FishPart::kCavity, 0.0f, 0.0f, {});
    // Lip copies carry the cavity's texture coordinates (the body keeps its own lips).
    std::vector<std::int32_t> upper;
    std::vector<std::int32_t> lower;
    for (int k = 0; k <= kAround / 2; ++k) {
      const Vec3 top = rings[last][static_cast<std::size_t>(k)];
      const Vec3 bottom = rings[last][static_cast<std::size_t>((kAround - k) % kAround)];
      upper.push_back(mesh.Add(At(top, kCavityU, kCavityV)));
      tag(FishPart::kCavity, 0.0f, 0.0f, {});
      lower.push_back(mesh.Add(At(bottom, kCavityU, kCavityV)));
      tag(k == 0 || k == kAround / 2 ? FishPart::kCavity : FishPart::kJaw, 1.0f, 0.0f, {});
    }
    for (std::size_t k = 0; k + 1 < upper.size(); ++k) {
      QuadToward(mesh, upper[k], upper[k + 1], throat[k + 1], throat[k], {0.0f, 0.3f, -1.0f});
      QuadToward(mesh, lower[k], lower[k + 1], throat[k + 1], throat[k], {0.0f, 0.3f, 1.0f});
    }
  }

  // Fins in the y-z plane: grid[i][j], i from root (a = 0) to edge (a = 1), j across.
  const auto finThickness = [](float rootThickness) {
    return [rootThickness](std::size_t i, std::size_t) {
      return rootThickness * (1.0f - static_cast<float>(i) / 3.0f) + 0.06f;
    };
  };
  const auto sideGridUv = [&](const std::vector<std::vector<Vec3>>& grid) {
    return [&grid](std::size_t i, std::size_t j) {
      return std::pair<float, float>(TextureU(grid[i][j].y), TextureV(grid[i][j].z));
    };
  };
  constexpr int kFinRows = 4;
  const auto addFin = [&](FishPart part, int cols, const std::function<Vec3(float)>& root,
                          const std::function<Vec3(float, float)>& point, Vec3 normal, float thick,
                          bool tailB) {
    std::vector<std::vector<Vec3>> grid;
    for (int i = 0; i < kFinRows; ++i) {
      std::vector<Vec3> row;
      for (int j = 0; j < cols; ++j) {
        const float a = static_cast<float>(i) / (kFinRows - 1);
        const float b = static_cast<float>(j) / static_cast<float>(cols - 1);
        row.push_back(point(a, tailB ? b * 2.0f - 1.0f : b));
      }
      grid.push_back(row);
    }
    const auto first = mesh.vertices.size();
    AddSheet(mesh, grid, normal, finThickness(thick), sideGridUv(grid));
    for (std::size_t n = first; n < mesh.vertices.size(); ++n) {
      const std::size_t local = (n - first) % (grid.size() * static_cast<std::size_t>(cols));
      const float a = static_cast<float>(local / static_cast<std::size_t>(cols)) / (kFinRows - 1);
      float b = static_cast<float>(local % static_cast<std::size_t>(cols)) / static_cast<float>(cols - 1);
      if (tailB) {
        b = b * 2.0f - 1.0f;
      }
      info.push_back({part, a, b});
      pivots.push_back(root(b));
    }
  };

  // Tail fin: forked, from the peduncle back to y = -58.
  const float tailCentre = BodySection(kTailY).centre;
  const auto tailRoot = [tailCentre](float b) { return Vec3{0.0f, kTailY + 1.5f, tailCentre + 3.2f * b}; };
  addFin(FishPart::kTail, 9, tailRoot,
         [&](float a, float b) {
           const float length = 10.0f + 10.0f * std::pow(std::fabs(b), 1.4f);
           const Vec3 outer{0.0f, kTailY - 0.5f - length + 2.0f * b * b, tailCentre + 17.0f * b};
           return Lerp(tailRoot(b), outer, a);
         },
         {1.0f, 0.0f, 0.0f}, 0.5f, true);

  // Dorsal, belly and front fins: root along the outline, leaning back by lean radians.
  const auto outlineFin = [&](FishPart part, float s0, float s1, float height, float lean, bool top,
                              float heightPower) {
    const auto root = [=](float b) {
      const float y = kTailY + (s0 + (s1 - s0) * (1.0f - b)) * (kNoseY - kTailY);
      const Section section = BodySection(y);
      return Vec3{0.0f, y, top ? section.top - 0.8f : section.bottom + 0.8f};
    };
    addFin(part, 7, root,
           [=](float a, float b) {
             const float h = height * std::pow(1.0f - b, heightPower) + 1.5f;
             const Vec3 dir{0.0f, -std::sin(lean), top ? std::cos(lean) : -std::cos(lean)};
             return root(b) + dir * (a * (h + 0.8f));
           },
           {1.0f, 0.0f, 0.0f}, 0.35f, false);
  };
  // b = 0 is the front of each fin (its tallest edge).
  outlineFin(FishPart::kDorsal1, 0.42f, 0.66f, 11.0f, 0.75f, true, 0.8f);
  outlineFin(FishPart::kDorsal2, 0.17f, 0.29f, 5.5f, 0.8f, true, 0.7f);
  outlineFin(FishPart::kBelly, 0.13f, 0.29f, 8.0f, 0.75f, false, 0.8f);
  outlineFin(FishPart::kFront, 0.5f, 0.6f, 8.5f, 0.85f, false, 0.9f);

  // Pectoral fins behind the gills, lying back along the flanks; they take the tail fin's
  // part of the skin image.
  for (const float side : {1.0f, -1.0f}) {
    const float y = kTailY + 0.7f * (kNoseY - kTailY);
    const Section section = BodySection(y);
    const float zLow = section.centre - 0.55f * (section.centre - section.bottom);
    const auto root = [=](float b) {
      const float z = zLow + b * 4.5f;
      return Vec3{side * section.halfWidth * 0.8f, y - b * 1.0f, z};
    };
    const Vec3 back = Normalise({side * 0.32f, -1.0f, -0.25f});
    const Vec3 normal = Normalise(Cross(back, {0.0f, -0.2f, 1.0f})) * side;
    std::vector<std::vector<Vec3>> grid;
    for (int i = 0; i < kFinRows; ++i) {
      std::vector<Vec3> row;
      for (int j = 0; j < 5; ++j) {
        const float a = static_cast<float>(i) / (kFinRows - 1);
        const float b = static_cast<float>(j) / 4.0f;
        const float length = 14.0f * (0.55f + 0.45f * std::sin(kPi * (0.15f + 0.85f * b)));
        row.push_back(root(b) + back * (a * length) + Vec3{0.0f, 0.0f, (b - 0.5f) * 6.0f * a});
      }
      grid.push_back(row);
    }
    const auto first = mesh.vertices.size();
    AddSheet(mesh, grid, normal, finThickness(0.3f), [](std::size_t i, std::size_t j) {
      const float a = static_cast<float>(i) / (kFinRows - 1);
      const float b = static_cast<float>(j) / 4.0f;
      return std::pair<float, float>(TextureU(kTailY - 1.0f - a * 15.0f), TextureV(-7.0f + b * 14.0f));
    });
    for (std::size_t n = first; n < mesh.vertices.size(); ++n) {
      const std::size_t local = (n - first) % 20;
      const float b = static_cast<float>(local % 5) / 4.0f;
      info.push_back({side > 0.0f ? FishPart::kPecRight : FishPart::kPecLeft,
                      static_cast<float>(local / 5) / (kFinRows - 1), b});
      pivots.push_back(root(0.5f));
    }
  }

  // The posed copies.
  const auto pose = [&](const char* file, const std::function<Vec3(std::size_t, Vec3)>& move) {
    MeshData target = mesh;
    for (std::size_t n = 0; n < target.vertices.size(); ++n) {
      const Vec3 p = move(n, PositionOf(mesh.vertices[n]));
      target.vertices[n].x = p.x;
      target.vertices[n].y = p.y;
      target.vertices[n].z = p.z;
    }
    model.targets.emplace_back(file, std::move(target));
  };
  const auto partOf = [&](std::size_t n) { return info[n].part; };
  const float radians = kPi / 180.0f;

  // Body bent sideways: the tail swings to +x, the head a little the other way.
  pose("fisk_twist1.ebr", [&](std::size_t, Vec3 p) {
    constexpr float kBend = 6.0f;
    if (p.y < kBend) {
      const float t = (kBend - p.y) / (kBend - kMinY);
      p.x += 11.0f * t * t;
    } else {
      const float t = (p.y - kBend) / (kMaxY - kBend);
      p.x -= 2.0f * t * t;
    }
    return p;
  });
  // Pectoral fins spread away from the body about their roots (an upright axis).
  const auto pectoral = [&](FishPart part, float side, const char* file) {
    pose(file, [&, part, side](std::size_t n, Vec3 p) {
      if (partOf(n) != part) {
        return p;
      }
      return RotateAbout(p, pivots[n], Normalise({0.0f, 0.15f, 1.0f}), -side * 60.0f * radians);
    });
  };
  pectoral(FishPart::kPecLeft, -1.0f, "fisk_leftfinn.ebr");
  pectoral(FishPart::kPecRight, 1.0f, "fisk_rightfinn.ebr");
  // Dorsal fins stand up: turned forward about their root points and stretched.
  pose("fisk_ryggfinner.ebr", [&](std::size_t n, Vec3 p) {
    if (partOf(n) != FishPart::kDorsal1 && partOf(n) != FishPart::kDorsal2) {
      return p;
    }
    const Vec3 raised = RotateAbout(p, pivots[n], {1.0f, 0.0f, 0.0f}, -30.0f * radians);
    return pivots[n] + (raised - pivots[n]) * 1.3f;
  });
  // Mouth open: the lower jaw turns down about a hinge behind the lips.
  pose("fisk_munn.ebr", [&](std::size_t n, Vec3 p) {
    if (partOf(n) != FishPart::kJaw) {
      return p;
    }
    const float hingeY = kTailY + 0.8f * (kNoseY - kTailY);
    const float weight = SmoothStep(0.8f, 0.9f, info[n].a);
    return RotateAbout(p, {0.0f, hingeY, kMouthZ}, {1.0f, 0.0f, 0.0f}, -28.0f * radians * weight);
  });
  // Belly fin swings sideways about its root line.
  pose("fisk_bellyfinn.ebr", [&](std::size_t n, Vec3 p) {
    if (partOf(n) != FishPart::kBelly) {
      return p;
    }
    return RotateAbout(p, pivots[n], {0.0f, 1.0f, 0.0f}, 45.0f * radians);
  });
  // Front fin swings forward about its root.
  pose("fisk_frontfinn.ebr", [&](std::size_t n, Vec3 p) {
    if (partOf(n) != FishPart::kFront) {
      return p;
    }
    return RotateAbout(p, pivots[n], {1.0f, 0.0f, 0.0f}, 35.0f * radians);
  });
  return model;
}

}  // namespace content
