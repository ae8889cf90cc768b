#include "content_preview.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "content_images.h"
#include "content_meshes.h"
#include "content_music.h"
#include "content_text.h"

namespace content {
namespace {

struct P3 {
  float x, y, z;
};

P3 Sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 CrossP(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float DotP(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

void Paste(Image& sheet, const Image& tile, int left, int top) {
  for (int y = 0; y < tile.height && top + y < sheet.height; ++y) {
    for (int x = 0; x < tile.width && left + x < sheet.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        sheet.At(left + x, top + y, c) = tile.At(x, y, tile.channels == 1 ? 0 : c);
      }
    }
  }
}

Image Thumbnail(const Image& image, int width) {
  const int height = std::max(1, image.height * width / image.width);
  Image out(width, height, 3);
  const float step = static_cast<float>(image.width) / static_cast<float>(width);
  const int taps = std::max(1, static_cast<int>(step));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j) {
          for (int i = 0; i < taps; ++i) {
            const int sx = std::min(image.width - 1, static_cast<int>(static_cast<float>(x) * step) + i);
            const int sy = std::min(image.height - 1, static_cast<int>(static_cast<float>(y) * step) + j);
            sum += image.At(sx, sy, image.channels == 1 ? 0 : c);
          }
        }
        out.At(x, y, c) = sum / static_cast<float>(taps * taps);
      }
    }
  }
  return out;
}

void Label(Image& sheet, const Font* font, const std::string& text, int x, int baseline) {
  if (font == nullptr) {
    return;
  }
  Image coverage(sheet.width, sheet.height, 1);
  font->Draw(coverage, text, static_cast<float>(x), static_cast<float>(baseline), 14, 0.0f);
  for (int y = std::max(0, baseline - 16); y < std::min(sheet.height, baseline + 6); ++y) {
    for (int px = x; px < sheet.width; ++px) {
      const float a = coverage.At(px, y);
      for (int c = 0; c < 3; ++c) {
        sheet.At(px, y, c) = sheet.At(px, y, c) * (1.0f - a) + a * 0.9f;
      }
    }
  }
}

}  // namespace

Image RenderMeshPicture(const MeshData& mesh, float yaw, float pitch, bool yUp, int size,
                        const Image* texture) {
  constexpr int kSuper = 2;
  const int n = size * kSuper;
  Image colour(n, n, 3);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      colour.At(x, y, 0) = 0.12f;
      colour.At(x, y, 1) = 0.13f;
      colour.At(x, y, 2) = 0.16f;
    }
  }
  std::vector<float> depth(static_cast<std::size_t>(n * n), std::numeric_limits<float>::max());
  // Camera basis: forward points from the camera into the scene.
  const float cy = std::cos(yaw);
  const float sy = std::sin(yaw);
  const float cp = std::cos(pitch);
  const float sp = std::sin(pitch);
  std::vector<P3> view;
  P3 lo{1e9f, 1e9f, 1e9f};
  P3 hi{-1e9f, -1e9f, -1e9f};
  for (const MeshVertex& v : mesh.vertices) {
    // Map to a z-up frame, turn by yaw about z, tilt by pitch; view along +y of the result.
    const P3 p = yUp ? P3{v.x, -v.z, v.y} : P3{v.x, v.y, v.z};
    const P3 r{p.x * cy - p.y * sy, p.x * sy + p.y * cy, p.z};
    const P3 q{r.x, r.y * cp - r.z * sp, r.y * sp + r.z * cp};
    view.push_back(q);
    lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
    hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
  }
  const float extent = std::max(hi.x - lo.x, hi.z - lo.z) * 1.08f;
  const float scale = static_cast<float>(n) / std::max(extent, 1e-6f);
  const float midX = (lo.x + hi.x) * 0.5f;
  const float midZ = (lo.z + hi.z) * 0.5f;
  const P3 light = [] {
    const P3 l{-0.5f, -0.6f, 0.62f};
    const float len = std::sqrt(DotP(l, l));
    return P3{l.x / len, l.y / len, l.z / len};
  }();
  for (const auto& face : mesh.faces) {
    P3 s[3];
    float u[3];
    float tv[3];
    for (int k = 0; k < 3; ++k) {
      const auto index = static_cast<std::size_t>(face[static_cast<std::size_t>(k)]);
      const P3 q = view[index];
      s[k] = {(q.x - midX) * scale + static_cast<float>(n) * 0.5f,
              (midZ - q.z) * scale + static_cast<float>(n) * 0.5f, q.y};
      u[k] = mesh.vertices[index].u;
      tv[k] = mesh.vertices[index].v;
    }
    const P3 a = view[static_cast<std::size_t>(face[0])];
    P3 normal = CrossP(Sub(view[static_cast<std::size_t>(face[1])], a), Sub(view[static_cast<std::size_t>(face[2])], a));
    const float length = std::sqrt(DotP(normal, normal));
    if (length <= 0.0f) {
      continue;
    }
    normal = {normal.x / length, normal.y / length, normal.z / length};
    // The viewer is at -y; a face whose normal points there is one the demo keeps.
    const bool front = normal.y < 0.0f;
    const float shade = 0.25f + 0.75f * std::max(0.0f, DotP(normal, light) * (front ? 1.0f : -1.0f));
    const float area = (s[1].x - s[0].x) * (s[2].y - s[0].y) - (s[1].y - s[0].y) * (s[2].x - s[0].x);
    if (std::fabs(area) < 1e-9f) {
      continue;
    }
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].x, s[1].x, s[2].x}))));
    const int x1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({s[0].x, s[1].x, s[2].x}))));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min({s[0].y, s[1].y, s[2].y}))));
    const int y1 = std::min(n - 1, static_cast<int>(std::ceil(std::max({s[0].y, s[1].y, s[2].y}))));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float px = static_cast<float>(x) + 0.5f;
        const float py = static_cast<float>(y) + 0.5f;
        const float w0 = ((s[1].x - px) * (s[2].y - py) - (s[1].y - py) * (s[2].x - px)) / area;
        const float w1 = ((s[2].x - px) * (s[0].y - py) - (s[2].y - py) * (s[0].x - px)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) {
          continue;
        }
        const float z = w0 * s[0].z + w1 * s[1].z + w2 * s[2].z;
        float& d = depth[static_cast<std::size_t>(y * n + x)];
        if (z >= d) {
          continue;
        }
        d = z;
        float rgb[3] = {0.8f, 0.8f, 0.8f};
        if (texture != nullptr) {
          const float tu = w0 * u[0] + w1 * u[1] + w2 * u[2];
          const float tvv = w0 * tv[0] + w1 * tv[1] + w2 * tv[2];
          for (int c = 0; c < 3; ++c) {
            rgb[c] = texture->SampleWrap(tu * static_cast<float>(texture->width),
                                         tvv * static_cast<float>(texture->height), texture->channels == 1 ? 0 : c);
          }
        }
        if (!front) {
          rgb[0] = 0.9f;
          rgb[1] *= 0.3f;
          rgb[2] *= 0.3f;
        }
        for (int c = 0; c < 3; ++c) {
          colour.At(x, y, c) = rgb[c] * shade;
        }
      }
    }
  }
  return Downsample(colour, kSuper);
}

bool WritePreview(const std::string& directory, std::string* error) {
  std::string fontError;
  const std::unique_ptr<Font> font = Font::Open(FontDirectory() + "/DejaVuSans.ttf", &fontError);

  // Sheet 1: every image.
  {
    const std::vector<ImageAsset> assets = ImageAssets();
    constexpr int kColumns = 5;
    constexpr int kCell = 300;
    constexpr int kThumb = 280;
    const int rows = (static_cast<int>(assets.size()) + kColumns - 1) / kColumns;
    Image sheet(kColumns * kCell, rows * (kCell / 2 + 60), 3);
    for (std::size_t i = 0; i < assets.size(); ++i) {
      const int col = static_cast<int>(i) % kColumns;
      const int row = static_cast<int>(i) / kColumns;
      const Image image = assets[i].make();
      const int left = col * kCell + 10;
      const int top = row * (kCell / 2 + 60) + 24;
      const int width = image.width >= image.height * 2 ? kThumb : kThumb / 2;
      Paste(sheet, Thumbnail(image, width), left, top);
      Label(sheet, font.get(), assets[i].name + " " + std::to_string(image.width) + "x" +
                                   std::to_string(image.height), left, top - 6);
    }
    if (!WriteFile(directory + "/images.png", EncodePng(sheet), error)) {
      return false;
    }
  }

  // Sheet 2: meshes from four angles; the fish in every pose at its extreme weight.
  {
    constexpr int kSize = 240;
    struct Row {
      std::string name;
      MeshData mesh;
      bool yUp;
      bool textured;
    };
    std::vector<Row> rows = {{"planetview2.ebr", MakePlanet(), true, false},
                             {"skydome.ebr", MakeSkyDome(), false, false},
                             {"fugl.ebr", MakeBird(), false, false}};
    const FishModel fish = MakeFish();
    rows.push_back({"fisk.ebr", fish.body, false, true});
    const float extremes[] = {2.0f, 0.8f, 0.7f, 0.6f, 1.0f, 0.5f, 0.8f};
    for (std::size_t t = 0; t < fish.targets.size(); ++t) {
      MeshData posed = fish.body;
      for (std::size_t v = 0; v < posed.vertices.size(); ++v) {
        const float w = extremes[t];
        posed.vertices[v].x += w * (fish.targets[t].second.vertices[v].x - fish.body.vertices[v].x);
        posed.vertices[v].y += w * (fish.targets[t].second.vertices[v].y - fish.body.vertices[v].y);
        posed.vertices[v].z += w * (fish.targets[t].second.vertices[v].z - fish.body.vertices[v].z);
      }
      rows.push_back({fish.targets[t].first + " x" + std::to_string(extremes[t]).substr(0, 3),
                      posed, false, true});
    }
    const Image skin = MakeFishSkin(false);
    const float angles[][2] = {{0.0f, 0.0f}, {1.5708f, 0.0f}, {0.7f, 0.5f}, {2.6f, -0.6f}, {0.0f, 1.5f}};
    Image sheet(5 * kSize, static_cast<int>(rows.size()) * (kSize + 24), 3);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      for (int a = 0; a < 5; ++a) {
        const Image picture = RenderMeshPicture(rows[r].mesh, angles[a][0], angles[a][1], rows[r].yUp,
                                                kSize, rows[r].textured ? &skin : nullptr);
        Paste(sheet, picture, a * kSize, static_cast<int>(r) * (kSize + 24) + 24);
      }
      Label(sheet, font.get(), rows[r].name, 8, static_cast<int>(r) * (kSize + 24) + 18);
    }
    if (!WriteFile(directory + "/meshes.png", EncodePng(sheet), error)) {
      return false;
    }
  }

  // Sheet 3: spectrogram of the music (1024-point frames, log magnitude, low to high).
  {
    const std::vector<float> music = RenderMusic();
    const std::size_t frames = music.size() / 2;
    constexpr int kWidth = 1360;
    constexpr int kBins = 256;
    Image sheet(kWidth, kBins, 3);
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t start = frames * static_cast<std::size_t>(x) / kWidth;
      for (int bin = 0; bin < kBins; ++bin) {
        // Bins on a logarithmic frequency axis from 30 Hz to 16 kHz.
        const float freq = 30.0f * std::pow(16000.0f / 30.0f, static_cast<float>(bin) / kBins);
        float re = 0.0f;
        float im = 0.0f;
        constexpr int kN = 1024;
        for (int i = 0; i < kN && start + static_cast<std::size_t>(i) < frames; ++i) {
          const std::size_t k = (start + static_cast<std::size_t>(i)) * 2;
          const float s = 0.5f * (music[k] + music[k + 1]);
          const float w = 0.5f - 0.5f * std::cos(6.2831853f * static_cast<float>(i) / kN);
          const float phase = 6.2831853f * freq * static_cast<float>(i) / kMusicRate;
          re += s * w * std::cos(phase);
          im -= s * w * std::sin(phase);
        }
        const float db = 20.0f * std::log10(std::sqrt(re * re + im * im) / (kN / 4) + 1e-6f);
        const float level = std::clamp((db + 80.0f) / 80.0f, 0.0f, 1.0f);
        sheet.At(x, kBins - 1 - bin, 0) = std::clamp(level * 2.0f - 0.6f, 0.0f, 1.0f);
        sheet.At(x, kBins - 1 - bin, 1) = std::clamp(level * 1.6f - 0.3f, 0.0f, 1.0f) * 0.8f;
        sheet.At(x, kBins - 1 - bin, 2) = std::clamp(level * 1.5f, 0.0f, 1.0f) * (1.0f - level * 0.5f);
      }
    }
    if (!WriteFile(directory + "/music.png", EncodePng(sheet), error)) {
      return false;
    }
  }
  return true;
}

}  // namespace content
