// What the scenes make of the content: the overlay image has no edge to show, the light seen
// from below the water has no sharp step to break into teeth, the sea's far edge takes the
// colour of the sky behind it, and the Fish scene's water surface fades out before its edges.
// The images are read from the data directory as the demo reads them; the water is shaded by
// its own shader sources, compiled and run on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "d3dx9_image.h"
#include "d3dx9_shader_ctab.h"
#include "d3dx9math.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"
#include "sm1_pixel_machine.h"
#include "sm1_vertex_machine.h"

namespace {

namespace fs = std::filesystem;
using namespace d3dx9;

const fs::path kData = QUIL_DATA_DIR;
constexpr float kPi = 3.14159265f;

std::string ReadText(const fs::path& path) {
  std::string text;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    ADD_FAILURE() << "cannot read " << path;
    return text;
  }
  char chunk[8192];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    text.append(chunk, n);
  }
  std::fclose(file);
  return text;
}

// An image of the data directory as 8-bit red, green, blue.
struct Rgb8Image {
  int width = 0;
  int height = 0;
  std::vector<std::array<std::uint8_t, 3>> texels;

  const std::array<std::uint8_t, 3>& At(int x, int y) const {
    return texels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }

  // Bilinear sample with wrapping at texture coordinates (u, v), as 0..1 floats: texel centres
  // at (i + 0.5) / size, as the device samples.
  std::array<float, 3> Sample(float u, float v) const {
    const float x = u * static_cast<float>(width) - 0.5f;
    const float y = v * static_cast<float>(height) - 0.5f;
    const int x0 = static_cast<int>(std::floor(x));
    const int y0 = static_cast<int>(std::floor(y));
    const float fx = x - static_cast<float>(x0);
    const float fy = y - static_cast<float>(y0);
    const auto wrap = [](int i, int n) { return ((i % n) + n) % n; };
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
      const auto texel = [&](int i, int j) {
        return static_cast<float>(At(wrap(i, width), wrap(j, height))[static_cast<std::size_t>(c)]) / 255.0f;
      };
      const float top = texel(x0, y0) * (1.0f - fx) + texel(x0 + 1, y0) * fx;
      const float bottom = texel(x0, y0 + 1) * (1.0f - fx) + texel(x0 + 1, y0 + 1) * fx;
      out[static_cast<std::size_t>(c)] = top * (1.0f - fy) + bottom * fy;
    }
    return out;
  }
};

Rgb8Image LoadImage(const std::string& name) {
  const std::string bytes = ReadText(kData / name);
  DecodedImage decoded;
  ImageError error;
  Rgb8Image image;
  const bool ok = DecodeImage(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), decoded, &error);
  EXPECT_TRUE(ok) << name << ": " << error.message;
  if (!ok || decoded.format == D3DFMT_L8) {
    ADD_FAILURE() << name << ": not a colour image";
    return image;
  }
  image.width = static_cast<int>(decoded.width);
  image.height = static_cast<int>(decoded.height);
  for (std::size_t i = 0; i + 3 < decoded.texels.size(); i += 4) {
    // Memory order blue, green, red, alpha.
    image.texels.push_back({decoded.texels[i + 2], decoded.texels[i + 1], decoded.texels[i]});
  }
  return image;
}

TEST(ContentLook, OverlayIsWhiteAllRoundItsBorder) {
  // The Fish scene multiplies the picture by lik.jpg on a quad that moves and changes size: a
  // border of anything but white would draw the quad's edges across the picture. The outer
  // four texels all round cover what filtering reads at the quad's edges, wrap included.
  const Rgb8Image overlay = LoadImage("lik.jpg");
  ASSERT_EQ(overlay.width, 512);
  constexpr int kBand = 4;
  int darkest = 255;
  for (int y = 0; y < overlay.height; ++y) {
    for (int x = 0; x < overlay.width; ++x) {
      const bool border = x < kBand || y < kBand || x >= overlay.width - kBand || y >= overlay.height - kBand;
      if (border) {
        for (const std::uint8_t c : overlay.At(x, y)) {
          darkest = std::min(darkest, int{c});
        }
      }
    }
  }
  EXPECT_GE(darkest, 254);
  // Inside, it still shades the picture.
  const auto& middle = overlay.At(256, 256);
  EXPECT_LT(int{middle[1]}, 250);
}

TEST(ContentLook, HorizonEnvironmentHasNoSharpStep) {
  // The water seen from below looks horizon-env.jpg up through coordinates that the moving
  // normals bend and that are interpolated across large triangles; any sharp step in the image
  // shows as jagged teeth. Neighbouring texels, wrap-around included, differ by little.
  const Rgb8Image env = LoadImage("horizon-env.jpg");
  ASSERT_EQ(env.width, 512);
  constexpr int kLargestStep = 8;  // of 255, per channel; a sharp window rim or cloud edge steps by tens
  int largest = 0;
  int atX = 0;
  int atY = 0;
  for (int y = 0; y < env.height; ++y) {
    for (int x = 0; x < env.width; ++x) {
      const auto& texel = env.At(x, y);
      const auto& right = env.At((x + 1) % env.width, y);
      const auto& below = env.At(x, (y + 1) % env.height);
      for (std::size_t c = 0; c < 3; ++c) {
        const int step = std::max(std::abs(int{texel[c]} - int{right[c]}), std::abs(int{texel[c]} - int{below[c]}));
        if (step > largest) {
          largest = step;
          atX = x;
          atY = y;
        }
      }
    }
  }
  EXPECT_LE(largest, kLargestStep) << "at texel " << atX << ", " << atY;
  // It is still a window of light in darker water, not a flat colour.
  const auto& centre = env.At(256, 256);
  const auto& corner = env.At(0, 0);
  EXPECT_GT(int{centre[0]} + centre[1] + centre[2], int{corner[0]} + corner[1] + corner[2] + 200);
}

// ---- the sea's far edge against the sky ---------------------------------------------------

struct Camera {
  D3DXVECTOR3 eye;
  D3DXVECTOR3 target;
  float fovDegrees = 0.0f;
  float aspect = 4.0f / 3.0f;

  D3DXMATRIX View() const {
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    D3DXMATRIX view;
    D3DXMatrixLookAtLH(&view, &eye, &target, &up);
    return view;
  }
  D3DXMATRIX ViewProjection() const {
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, fovDegrees * kPi / 180.0f, aspect, 1.0f, 10000.0f);
    D3DXMATRIX view = View();
    D3DXMATRIX product;
    D3DXMatrixMultiply(&product, &view, &projection);
    return product;
  }
};

// One frame of the Sea scene as its cameras see it: the sky dome is drawn from `sky`, the sea
// from `sea` (the closing appearance draws them from two heights).
struct SeaView {
  const char* label;
  Camera sky;
  Camera sea;
  const char* skyImage;
  const char* environment;
};

SeaView FirstAppearance(float t) {
  const float s = std::sin(t);
  const D3DXVECTOR3 eye(-30.0f - 30.0f * s, -30.0f - 30.0f * s, t < 9.6f ? 200.0f : 100.0f + 0.1f / (t + 5.0f));
  const D3DXVECTOR3 target(150.0f + 30.0f * s, 150.0f + 30.0f * (t < 9.6f ? std::sin(0.88f * t) : s), 70.0f + 5.0f * s);
  const Camera camera{eye, target, t < 9.6f ? 34.0f : 38.0f};
  return {"first appearance", camera, camera, "horizon2.jpg", "envmap2.jpg"};
}

SeaView ClosingAppearance(float t) {
  const float s = std::sin(t);
  const D3DXVECTOR3 target(150.0f + 30.0f * s, 150.0f + 30.0f * std::sin(0.88f * t), 70.0f + 5.0f * s);
  const Camera sky{{-30.0f - 30.0f * s, -30.0f - 30.0f * s, 146.0f}, target, 34.0f};
  const Camera sea{{-30.0f - 30.0f * s, -30.0f - 30.0f * s, 156.0f}, target, 34.0f};
  return {"closing appearance", sky, sea, "horizon.jpg", "envmap.jpg"};
}

// A water surface's shaders, compiled and assembled from the data directory, with their
// constants: the sea's pair, or the Fish scene's vertex shader alone.
class WaterShaders {
 public:
  bool Load(const std::string& vertexFile, const std::string& pixelFile, std::string* error) {
    const hlsl::CompileResult compiled = hlsl::Compile(ReadText(kData / vertexFile), {});
    if (!compiled.shader) {
      *error = sm1::FormatDiagnostics(vertexFile, compiled.diagnostics);
      return false;
    }
    constants_ = ConstantsOfUniforms(compiled.constants);
    vertex_ = sm1::VertexProgram::Create(*compiled.shader, error);
    if (pixelFile.empty()) {
      return vertex_.has_value();
    }
    const sm1::AssembleResult assembled = sm1::Assemble(ReadText(kData / pixelFile));
    if (!assembled.shader) {
      *error = sm1::FormatDiagnostics(pixelFile, assembled.diagnostics);
      return false;
    }
    pixel_ = sm1::PixelProgram::Create(*assembled.shader, error);
    return vertex_.has_value() && pixel_.has_value();
  }

  // The constant registers as the scenes leave them for the draw: the source's initial
  // values, then world (identity), complete, eye and, where declared, target and
  // const_mount.
  void SetFrame(const Camera& camera) {
    registers_.assign(96 * 4, 0.0f);
    for (const ConstantInfo& c : constants_) {
      std::copy(c.defaults.begin(), c.defaults.end(), registers_.begin() + c.registerIndex * 4);
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    SetMatrix("world", identity);
    SetMatrix("complete", camera.ViewProjection());
    SetVector("eye", {camera.eye.x, camera.eye.y, camera.eye.z, 0.0f});
    SetVector("target", {camera.target.x, camera.target.y, camera.target.z, 0.0f});
    SetVector("const_mount", {1.0f, 0.0f, 0.0f, 0.0f});
  }

  // Runs the vertex shader on one vertex.
  void Shade(const D3DXVECTOR3& position, const D3DXVECTOR3& normal, float u, float v,
             float (&out)[sm1::kVertexOutputCount][4]) const {
    float inputs[16][4] = {};
    for (auto& in : inputs) in[3] = 1.0f;
    for (const sm1::InputDeclaration& d : vertex_->Inputs()) {
      float* in = inputs[d.reg];
      if (d.usage == D3DDECLUSAGE_POSITION) {
        std::copy_n(&position.x, 3, in);
      } else if (d.usage == D3DDECLUSAGE_NORMAL) {
        std::copy_n(&normal.x, 3, in);
      } else if (d.usage == D3DDECLUSAGE_TEXCOORD) {
        in[0] = u;
        in[1] = v;
      }
    }
    vertex_->RunOne(registers_, inputs, out);
  }

  // The pixel shader's colour for a vertex's outputs (as if the pixel lay on the vertex), the
  // environment map on stage 1 and the bump map on stage 0 reading a steep slope.
  std::array<float, 3> PixelColour(const float (&vertex)[sm1::kVertexOutputCount][4], const Rgb8Image& environment) const {
    sm1::PixelInputs in;
    std::copy_n(vertex[sm1::kOutD0], 4, in.color[0]);
    std::copy_n(vertex[sm1::kOutD1], 4, in.color[1]);
    std::copy_n(vertex[sm1::kOutT0], 4, in.texcoord[0]);
    std::copy_n(vertex[sm1::kOutT0 + 1], 4, in.texcoord[1]);
    for (auto& c : in.constants) std::fill_n(c, 4, 1.0f);
    in.stages[1].bumpMatrix[0] = 1.0f;
    in.stages[1].bumpMatrix[3] = 1.0f;
    in.sampler = [](void* user, unsigned stage, const float coord[4], float rgba[4]) {
      if (stage == 0) {
        const float slope[4] = {0.15f, -0.15f, 0.0f, 1.0f};
        std::copy_n(slope, 4, rgba);
        return;
      }
      const auto colour = static_cast<const Rgb8Image*>(user)->Sample(coord[0], coord[1]);
      std::copy_n(colour.begin(), 3, rgba);
      rgba[3] = 1.0f;
    };
    in.samplerUser = const_cast<Rgb8Image*>(&environment);
    const sm1::PixelResult result = pixel_->Run(in);
    return {std::clamp(result.color[0], 0.0f, 1.0f), std::clamp(result.color[1], 0.0f, 1.0f),
            std::clamp(result.color[2], 0.0f, 1.0f)};
  }

 private:
  const ConstantInfo* Find(const std::string& name) const {
    for (const ConstantInfo& c : constants_) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
  // As the constant table lays a matrix out: by columns for a column-major one.
  void SetMatrix(const std::string& name, const D3DXMATRIX& m) {
    const ConstantInfo* c = Find(name);
    ASSERT_NE(c, nullptr) << name;
    const bool columns = c->parameterClass == 3;
    for (unsigned r = 0; r < 4; ++r) {
      for (unsigned k = 0; k < 4; ++k) {
        const unsigned reg = c->registerIndex + (columns ? k : r);
        registers_[reg * 4 + (columns ? r : k)] = m(r, k);
      }
    }
  }
  void SetVector(const std::string& name, std::array<float, 4> value) {
    const ConstantInfo* c = Find(name);
    if (c != nullptr) std::copy(value.begin(), value.end(), registers_.begin() + c->registerIndex * 4);
  }

  std::vector<ConstantInfo> constants_;
  std::vector<float> registers_;
  std::optional<sm1::VertexProgram> vertex_;
  std::optional<sm1::PixelProgram> pixel_;
};

// Where the dome's picture is seen at clip position `clip` of the sea camera: the sky image's
// texture coordinates of the dome point on that line of sight from the sky camera. The Sea
// scene's dome is the skydome mesh scaled by 2, then 0.3 in z: an ellipsoid of radius 2000
// around and 600 up, whose v runs linearly in the mesh's elevation from the zenith (0) to
// 50 degrees below the horizon (1).
std::array<float, 2> DomeCoordinates(const SeaView& view, const float (&clip)[4]) {
  const float aspect = 4.0f / 3.0f;
  const float cotangent = 1.0f / std::tan(view.sky.fovDegrees * kPi / 360.0f);
  // The sky camera's direction through the same point of the picture.
  const float nx = clip[0] / clip[3];
  const float ny = clip[1] / clip[3];
  const D3DXMATRIX m = view.sky.View();
  const float vx = nx * aspect / cotangent;
  const float vy = ny / cotangent;
  // The view matrix's columns are the camera's axes in the world.
  const float dx = vx * m(0, 0) + vy * m(0, 1) + m(0, 2);
  const float dy = vx * m(1, 0) + vy * m(1, 1) + m(1, 2);
  const float dz = vx * m(2, 0) + vy * m(2, 1) + m(2, 2);
  const D3DXVECTOR3& e = view.sky.eye;
  // |(p.x, p.y) / 2000, p.z / 600| = 1 along p = e + s d.
  const float a = (dx * dx + dy * dy) / (2000.0f * 2000.0f) + dz * dz / (600.0f * 600.0f);
  const float b = 2.0f * ((e.x * dx + e.y * dy) / (2000.0f * 2000.0f) + e.z * dz / (600.0f * 600.0f));
  const float c = (e.x * e.x + e.y * e.y) / (2000.0f * 2000.0f) + e.z * e.z / (600.0f * 600.0f) - 1.0f;
  const float s = (-b + std::sqrt(b * b - 4.0f * a * c)) / (2.0f * a);
  const float px = e.x + s * dx;
  const float py = e.y + s * dy;
  const float pz = e.z + s * dz;
  const float elevation = std::atan2(pz / 600.0f, std::sqrt(px * px + py * py) / 2000.0f) * 180.0f / kPi;
  const float v = std::min((90.0f - elevation) / 140.0f, 1.0f - 1.0f / 1024.0f);
  // The closing dome is turned about z; below the horizon the images are the same all round,
  // so u is taken as if it were not.
  float u = std::atan2(py, px) / (2.0f * kPi);
  u -= std::floor(u);
  return {u, v};
}

TEST(ContentLook, SeaFarEdgeTakesTheColourOfTheSkyBehindIt) {
  // Along the sea's far edges (x or y = 800 after the scene's warp), on crests and in troughs,
  // the colour the sea's shaders give must match the sky image where the dome shows right
  // behind that point: otherwise the edge shows as a plateau against the sky. The bound is
  // a few levels of 255, about what the JPEG sky carries on a flat colour.
  constexpr float kLargestDifference = 6.0f / 255.0f;
  WaterShaders shaders;
  std::string error;
  ASSERT_TRUE(shaders.Load("waterplane_vsh.txt", "waterplane_psh.txt", &error)) << error;
  const SeaView views[] = {FirstAppearance(1.6f), FirstAppearance(8.0f), FirstAppearance(12.0f),
                           FirstAppearance(17.3f), ClosingAppearance(88.0f), ClosingAppearance(92.0f),
                           ClosingAppearance(95.5f)};
  for (const SeaView& view : views) {
    SCOPED_TRACE(std::string(view.label) + " eye z " + std::to_string(view.sea.eye.z) + " target x " +
                 std::to_string(view.sea.target.x));
    const Rgb8Image sky = LoadImage(view.skyImage);
    const Rgb8Image environment = LoadImage(view.environment);
    shaders.SetFrame(view.sea);
    int inView = 0;
    for (int k = 0; k <= 32; ++k) {
      const float along = 800.0f * static_cast<float>(k) / 32.0f;
      for (const D3DXVECTOR3 edge : {D3DXVECTOR3(800.0f, along, 0.0f), D3DXVECTOR3(along, 800.0f, 0.0f)}) {
        for (const float height : {-25.0f, 25.0f}) {
          const D3DXVECTOR3 position(edge.x, edge.y, height);
          float out[sm1::kVertexOutputCount][4];
          shaders.Shade(position, D3DXVECTOR3(0.3f, -0.2f, 0.93f), edge.x / 800.0f, edge.y / 800.0f, out);
          const float* clip = out[sm1::kOutPos];
          if (clip[3] <= 0.0f || std::fabs(clip[0]) > clip[3] || std::fabs(clip[1]) > clip[3]) {
            continue;  // outside the picture
          }
          ++inView;
          const auto sea = shaders.PixelColour(out, environment);
          const auto uv = DomeCoordinates(view, out[sm1::kOutPos]);
          const auto behind = sky.Sample(uv[0], uv[1]);
          for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_NEAR(sea[c], behind[c], kLargestDifference)
                << "channel " << c << " at (" << position.x << ", " << position.y << ", " << position.z
                << "), sky v " << uv[1];
          }
        }
      }
    }
    EXPECT_GT(inView, 8);
  }
}

// The Fish scene's camera (eye, target; 45 degrees, the letterbox's aspect) at local time t.
Camera FishCamera(float t, bool aboveSurface) {
  if (aboveSurface) {
    return {{-20.0f, 50.0f * t - 40.0f, 300.0f}, {30.0f, 30.0f * t + 200.0f, -250.0f}, 45.0f, 2.0f};
  }
  D3DXVECTOR3 eye;
  if (t < 9.5f) {
    const float a = 0.45f * t;
    const float r = 500.0f - 55.0f * t;
    eye = D3DXVECTOR3(r * std::sin(a) + 100.0f * std::cos(a), r * std::cos(a) - 100.0f * std::sin(a), 65.0f * t - 500.0f);
  } else if (t < 19.2f) {
    const float a = 0.1f * (t - 10.0f);
    const float m = 10.0f * (t - 19.2f) - 200.0f;
    const float l = t - 134.4f + 170.0f;
    eye = D3DXVECTOR3(m * std::cos(a) + l * std::sin(a), l * std::cos(a) - m * std::sin(a), -220.0f);
  } else {
    eye = D3DXVECTOR3(550.0f - 50.0f * (t - 19.2f), 114.0f * (t - 5.0f) - 350.0f, 60.0f * (t - 19.2f) - 100.0f);
  }
  const D3DXVECTOR3 target = t < 9.5f    ? D3DXVECTOR3(10.0f * t, 0.0f, 0.0f)
                             : t < 21.95f ? D3DXVECTOR3(0.0f, 120.0f * (t - 5.0f) - 600.0f, 0.0f)
                                          : D3DXVECTOR3(0.0f, 1434.0f, 0.0f);
  return {eye, target, 45.0f, 2.0f};
}

TEST(ContentLook, FishWaterSurfaceFadesOutBeforeItsEdges) {
  // The Fish scene adds its water surface (a square of side 5000 around the origin, at height
  // 500 below it or -380 in the second showing) to the picture: wherever an edge of it is in
  // view, the shader's colour must be nothing, or the edge shows as a line across the water.
  constexpr float kLargest = 2.0f / 255.0f;
  WaterShaders shaders;
  std::string error;
  ASSERT_TRUE(shaders.Load("fiskevann_vsh.txt", "", &error)) << error;
  const D3DXVECTOR3 tilted(0.2f, -0.1f, 0.975f);
  int inView = 0;
  for (const bool above : {false, true}) {
    const float height = above ? -380.0f : 500.0f;
    for (float t = above ? 23.4f : 0.0f; t < (above ? 42.6f : 28.8f); t += 0.8f) {
      const Camera camera = FishCamera(t, above);
      SCOPED_TRACE((above ? "above the surface, t " : "below the surface, t ") + std::to_string(t));
      shaders.SetFrame(camera);
      float out[sm1::kVertexOutputCount][4];
      // Right over (or under) the eye the surface does show.
      shaders.Shade(D3DXVECTOR3(camera.eye.x, camera.eye.y, height), tilted, 0.5f, 0.5f, out);
      EXPECT_GT(std::max({out[sm1::kOutD0][0], out[sm1::kOutD0][1], out[sm1::kOutD0][2]}), above ? 0.03f : 0.3f);
      for (int k = 0; k <= 50; ++k) {
        const float along = -2500.0f + 100.0f * static_cast<float>(k);
        for (const D3DXVECTOR3 edge : {D3DXVECTOR3(-2500.0f, along, height), D3DXVECTOR3(2500.0f, along, height),
                                       D3DXVECTOR3(along, -2500.0f, height), D3DXVECTOR3(along, 2500.0f, height)}) {
          shaders.Shade(edge, tilted, 0.0f, 0.0f, out);
          const float* clip = out[sm1::kOutPos];
          if (clip[3] <= 0.0f || std::fabs(clip[0]) > clip[3] || std::fabs(clip[1]) > clip[3]) {
            continue;  // outside the picture
          }
          ++inView;
          for (int c = 0; c < 3; ++c) {
            ASSERT_LE(out[sm1::kOutD0][c], kLargest) << "at (" << edge.x << ", " << edge.y << ")";
          }
        }
      }
    }
  }
  EXPECT_GT(inView, 20);
}

}  // namespace
