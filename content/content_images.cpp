#include "content_images.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "content_noise.h"
#include "content_random.h"
#include "content_text.h"

namespace content {
namespace {

constexpr float kPi = 3.14159265f;

struct Rgb {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float s) { return {a.r * s, a.g * s, a.b * s}; }
Rgb Mix(Rgb a, Rgb b, float t) { return a * (1.0f - t) + b * t; }

struct Dir {
  float x, y, z;
};
float Dot(Dir a, Dir b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Dir Normalised(Dir d) {
  const float l = std::sqrt(Dot(d, d));
  return {d.x / l, d.y / l, d.z / l};
}

void Put(Image& image, int x, int y, Rgb c) {
  image.At(x, y, 0) = c.r;
  image.At(x, y, 1) = c.g;
  image.At(x, y, 2) = c.b;
}

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Fills an image from a function of the pixel centre in [0, 1) x [0, 1).
template <typename F>
Image Fill(int width, int height, F colour) {
  Image image(width, height, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
      Put(image, x, y, colour(u, v));
    }
  }
  return image;
}

// A grey height map scaled so that its neighbour differences suit the demo's bump maps:
// the 99th percentile of |difference| becomes `steepness` grey levels, the mean 128.
Image NormaliseHeights(const Image& heights, float steepness) {
  std::vector<float> slopes;
  double mean = 0.0;
  for (int y = 0; y < heights.height; ++y) {
    for (int x = 0; x < heights.width; ++x) {
      const float c = heights.At(x, y);
      slopes.push_back(std::fabs(c - heights.At((x + 1) % heights.width, y)));
      slopes.push_back(std::fabs(c - heights.At(x, (y + 1) % heights.height)));
      mean += static_cast<double>(c);
    }
  }
  mean /= static_cast<double>(heights.width * heights.height);
  const auto p99 = slopes.begin() + static_cast<std::ptrdiff_t>(slopes.size() * 99 / 100);
  std::nth_element(slopes.begin(), p99, slopes.end());
  const float scale = steepness / 255.0f / std::max(*p99, 1e-6f);
  Image out(heights.width, heights.height, 1);
  for (int y = 0; y < heights.height; ++y) {
    for (int x = 0; x < heights.width; ++x) {
      out.At(x, y) = Clamp01(0.5f + (heights.At(x, y) - static_cast<float>(mean)) * scale);
    }
  }
  return out;
}

// ---- height maps ------------------------------------------------------------------------

Image MakeCraters() {
  constexpr int kSize = 128;
  Image h(kSize, kSize, 1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / kSize;
      const float v = (static_cast<float>(y) + 0.5f) / kSize;
      // Ridges: folded noise, sharp crests.
      const float ridge = 1.0f - std::fabs(Fbm2(u * 4.0f, v * 4.0f, 4, 4, 4, 0.5f, 11u));
      float height = 0.55f * ridge * ridge;
      // Craters at two sizes: a bowl inside a raised rim.
      const struct {
        int cells;
        float depth;
        std::uint32_t seed;
      } layers[] = {{5, 1.0f, 21u}, {11, 0.45f, 22u}};
      for (const auto& layer : layers) {
        const Cells cells = Cellular2(u * static_cast<float>(layer.cells), v * static_cast<float>(layer.cells),
                                      layer.cells, layer.seed);
        const float radius = 0.22f + 0.2f * HashToUnit(Mix64(cells.id ^ 77u));
        if (HashToUnit(cells.id) < 0.7f) {
          const float d = cells.f1 / radius;
          const float bowl = d < 1.0f ? -(1.0f - d * d) : 0.0f;
          const float rim = std::exp(-((d - 1.0f) * (d - 1.0f)) / 0.06f);
          height += layer.depth * (0.55f * bowl + 0.3f * rim);
        }
      }
      h.At(x, y) = height;
    }
  }
  return NormaliseHeights(Blur(h, 0.7f, true), 22.0f);
}

Image MakeRipples() {
  constexpr int kSize = 128;
  Image h(kSize, kSize, 1);
  // Integer wave vectors keep the sum periodic over the tile.
  const int waves[][2] = {{3, 1}, {-2, 3}, {1, -4}, {5, 2}, {-4, -3}};
  const float weights[] = {1.0f, 0.8f, 0.6f, 0.35f, 0.3f};
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / kSize;
      const float v = (static_cast<float>(y) + 0.5f) / kSize;
      const float warp = 0.9f * Fbm2(u * 3.0f, v * 3.0f, 3, 3, 3, 0.5f, 31u);
      float sum = 0.0f;
      for (int k = 0; k < 5; ++k) {
        const float phase = 2.0f * kPi * (static_cast<float>(waves[k][0]) * u + static_cast<float>(waves[k][1]) * v);
        sum += weights[k] * std::sin(phase + warp * static_cast<float>(k + 1));
      }
      h.At(x, y) = sum + 0.6f * Fbm2(u * 6.0f, v * 6.0f, 6, 6, 2, 0.5f, 32u);
    }
  }
  return NormaliseHeights(h, 14.0f);
}

Image MakeScales() {
  constexpr int kSize = 256;
  constexpr int kCell = 16;  // 16 scales across, 16 rows: the tile repeats exactly
  Image h(kSize, kSize, 1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float px = static_cast<float>(x) + 0.5f;
      const float py = static_cast<float>(y) + 0.5f;
      // Scales overlap towards +x: of the scales covering a point, the one with the largest
      // centre x lies on top.
      float best = -1e9f;
      float value = 0.0f;
      const int row = static_cast<int>(py / kCell);
      for (int r = row - 1; r <= row + 1; ++r) {
        const float offset = (r & 1) != 0 ? kCell * 0.5f : 0.0f;
        const int col = static_cast<int>((px - offset) / kCell);
        for (int c = col - 2; c <= col + 1; ++c) {
          const float cx = static_cast<float>(c) * kCell + offset + kCell * 0.5f;
          const float cy = static_cast<float>(r) * kCell + kCell * 0.5f;
          const float dx = (px - cx) / (kCell * 0.95f);
          const float dy = (py - cy) / (kCell * 0.75f);
          const float d = std::sqrt(dx * dx + dy * dy);
          if (d < 1.0f && dx < 0.55f && cx > best) {
            best = cx;
            // High along the exposed rear edge, sloping under the scale in front.
            value = 0.35f + 0.65f * (0.5f - 0.5f * dx) * std::sqrt(1.0f - d * d);
          }
        }
      }
      h.At(x, y) = value + 0.04f * Fbm2(px / 32.0f, py / 32.0f, 8, 8, 3, 0.5f, 41u);
    }
  }
  return NormaliseHeights(Blur(h, 0.8f, true), 18.0f);
}

// ---- skies ------------------------------------------------------------------------------

// The sea's colour at the horizon. The dome images hold it just below the horizon, and the sea's
// vertex shader (waterplane_vsh.txt, its "horizonColour") fades the far water into it, so the
// sea's far edge never shows against the sky in either appearance.
constexpr Rgb kSeaHorizon{0.08f, 0.17f, 0.25f};

struct SkyStyle {
  Rgb zenith;
  Rgb horizon;
  Rgb below;      // just below the horizon, down to about 24 degrees: the far sea
  Rgb deep;       // from about 50 degrees below the horizon down
  Dir sun;        // unit direction towards the sun
  Rgb sunColour;  // disc and glare
  float glare;    // width of the wide glow
  float clouds;   // cloud cover, 0 to 1
  Rgb cloudLit;
  Rgb cloudShade;
  std::uint32_t seed;
};

// Colour of the sky in direction d (z up). Below the horizon it turns into the far sea, from
// `haze` (the sine of an elevation above the horizon, for the domes) down to 1.7 degrees below,
// then into deep water further down.
Rgb Sky(const SkyStyle& s, Dir d, float haze = 0.0f) {
  const float e = d.z;
  const float up = Clamp01(e);
  Rgb sky = Mix(s.horizon, s.zenith, std::pow(up, 0.45f));
  const float toSun = Clamp01(Dot(d, s.sun));
  sky = sky + s.sunColour * (0.55f * std::pow(toSun, 1.0f / s.glare) + 0.35f * std::pow(toSun, 60.0f));
  // Clouds on a flat layer overhead; they thin out towards the horizon.
  if (s.clouds > 0.0f && e > 0.0f) {
    const float k = 1.0f / (e + 0.09f);
    const float px = d.x * k * 1.4f;
    const float py = d.y * k * 1.4f;
    // Far clouds are small on the screen: drop the octaves that would alias there.
    const int octaves = std::clamp(6 - static_cast<int>(std::log2(k * 0.8f + 1.0f)), 2, 6);
    const float n = Fbm2(px + 10.0f, py, 0, 0, octaves, 0.52f, s.seed);
    const float cover = SmoothStep(0.55f - s.clouds, 1.05f - s.clouds, n);
    const float fade = SmoothStep(0.03f, 0.35f, e);
    const float shade = SmoothStep(-0.2f, 0.6f, Fbm2(px + 10.3f, py + 0.2f, 0, 0, std::min(octaves, 4), 0.5f, s.seed + 5u));
    const Rgb cloud = Mix(s.cloudLit, s.cloudShade, shade * 0.7f) + s.sunColour * (0.35f * std::pow(toSun, 8.0f));
    sky = Mix(sky, cloud, cover * fade * 0.92f);
  }
  if (e < haze) {
    sky = Mix(sky, s.below, SmoothStep(haze, -0.03f, e));
    sky = Mix(sky, s.deep, SmoothStep(-0.4f, -0.77f, e));
  }
  return sky;
}

SkyStyle DaySky() {
  return {{0.16f, 0.36f, 0.72f}, {0.72f, 0.84f, 0.95f}, kSeaHorizon, kSeaHorizon,
          Normalised({0.5f, -0.7f, 0.5f}), {1.0f, 0.95f, 0.82f}, 0.12f, 0.5f,
          {1.0f, 1.0f, 1.0f}, {0.6f, 0.66f, 0.76f}, 101u};
}

// Also the Fish scene's dome, seen from under water: below the far sea it darkens to the deep.
SkyStyle DuskSky() {
  return {{0.1f, 0.1f, 0.3f}, {1.0f, 0.55f, 0.3f}, kSeaHorizon, {0.02f, 0.06f, 0.09f},
          Normalised({0.2f, 1.0f, 0.06f}), {1.0f, 0.62f, 0.3f}, 0.06f, 0.45f,
          {0.95f, 0.6f, 0.55f}, {0.3f, 0.22f, 0.38f}, 202u};
}

SkyStyle BrightSky() {
  return {{0.3f, 0.5f, 0.85f}, {1.0f, 0.82f, 0.6f}, {0.7f, 0.55f, 0.45f}, {0.7f, 0.55f, 0.45f},
          Normalised({-0.4f, 0.5f, 0.45f}), {1.0f, 0.92f, 0.75f}, 0.2f, 0.3f,
          {1.0f, 0.98f, 0.95f}, {0.75f, 0.72f, 0.8f}, 303u};
}

// The dome image: u around, v from the zenith (0) to kSkyImageLowestDegrees (1). The horizon
// is a soft haze about 4.5 degrees deep: the scenes sample the dome without filtering where
// they shrink it, and a sharp horizon would break into steps along its texel rows.
Image MakeDomeSky(const SkyStyle& style) {
  return Fill(1024, 512, [&](float u, float v) {
    const float elevation = (90.0f - v * (90.0f - kSkyImageLowestDegrees)) * (kPi / 180.0f);
    const float azimuth = u * 2.0f * kPi;
    const Dir d{std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                std::sin(elevation)};
    return Sky(style, d, 0.05f);
  });
}

// An environment map as the shaders read it: the upper hemisphere seen straight down its
// axis, the unit disc filling 85% of the image around the centre; outside the disc the
// horizon's colour blends into one even border colour, so the map wraps without a seam.
Image MakeEnvironment(const SkyStyle& style, Rgb border) {
  return Fill(512, 512, [&](float u, float v) {
    const float sx = (u * 2.0f - 1.0f) / 0.85f;
    const float sy = (v * 2.0f - 1.0f) / 0.85f;
    const float r = std::sqrt(sx * sx + sy * sy);
    const float rc = std::min(r, 1.0f);
    const float ex = r > 0.0f ? sx / r * rc : 0.0f;
    const float ey = r > 0.0f ? sy / r * rc : 0.0f;
    const Dir d{ex, ey, std::sqrt(std::max(0.0f, 1.0f - rc * rc))};
    return Mix(Sky(style, d), border, SmoothStep(1.0f, 1.17f, r));
  });
}

Image MakeUnderwaterSky() {
  // Looking up through the surface: the bright window of the sky inside the critical angle,
  // then the darker water that the surface reflects, on an even border so that the map wraps.
  // The water shader bends its lookup with the moving normals and its coordinates are
  // interpolated across large triangles, so every change here is wide and the image is soft:
  // a sharp rim would show as jagged teeth along the triangles.
  SkyStyle style = BrightSky();
  style.clouds = 0.0f;  // the dome's own clouds show through the surface
  style.sunColour = style.sunColour * 0.6f;  // a wide, gentle glow: the window is squeezed
  style.glare = 0.4f;
  const Rgb water{0.1f, 0.3f, 0.38f};
  const Image sharp = Fill(512, 512, [&](float u, float v) {
    const float sx = (u * 2.0f - 1.0f) / 0.85f;
    const float sy = (v * 2.0f - 1.0f) / 0.85f;
    const float r = std::sqrt(sx * sx + sy * sy);
    // The whole sky is squeezed into r < 0.9 (refraction); the water takes over from 0.3 on.
    const float rs = std::min(r / 0.9f, 1.0f);
    const Dir d{r > 0.0f ? sx / r * rs : 0.0f, r > 0.0f ? sy / r * rs : 0.0f,
                std::sqrt(std::max(0.0f, 1.0f - rs * rs))};
    const Rgb sky = Sky(style, d) * 1.05f;
    const float ripple = 0.5f + 0.5f * Fbm2(u * 4.0f, v * 4.0f, 4, 4, 2, 0.5f, 404u);
    const Rgb deep = water * (0.75f + 0.35f * ripple);
    return Mix(sky, deep, SmoothStep(0.3f, 1.05f, r));
  });
  return Blur(sharp, 5.0f, true);
}

// ---- space --------------------------------------------------------------------------------

// Unit direction of a point of the sphere mesh at texture (u, v): poles on the y axis.
Dir SphereDir(float u, float v) {
  const float polar = v * kPi;
  const float azimuth = u * 2.0f * kPi;
  return {std::sin(polar) * std::cos(azimuth), std::cos(polar), std::sin(polar) * std::sin(azimuth)};
}

// Stars: one candidate per cell of a 3D grid around the sphere, drawn as small Gaussians of
// angular size, so they stay round near the poles of the map.
float Stars(Dir d, float cellsPerUnit, float density, std::uint32_t seed, float pixelAngle) {
  const float gx = d.x * cellsPerUnit;
  const float gy = d.y * cellsPerUnit;
  const float gz = d.z * cellsPerUnit;
  const int ix = static_cast<int>(std::floor(gx));
  const int iy = static_cast<int>(std::floor(gy));
  const int iz = static_cast<int>(std::floor(gz));
  float sum = 0.0f;
  for (int k = -1; k <= 1; ++k) {
    for (int j = -1; j <= 1; ++j) {
      for (int i = -1; i <= 1; ++i) {
        const std::uint64_t h = HashInts(seed, ix + i, iy + j, iz + k);
        if (HashToUnit(h) > density) {
          continue;
        }
        const std::uint64_t h2 = Mix64(h);
        const std::uint64_t h3 = Mix64(h2);
        const Dir p = Normalised({(static_cast<float>(ix + i) + HashToUnit(h2)) / cellsPerUnit,
                                  (static_cast<float>(iy + j) + HashToUnit(h3)) / cellsPerUnit,
                                  (static_cast<float>(iz + k) + HashToUnit(Mix64(h3))) / cellsPerUnit});
        const float angle = std::acos(std::clamp(Dot(p, d), -1.0f, 1.0f));
        const float brightness = std::pow(HashToUnit(Mix64(h ^ 5u)), 3.0f);
        const float size = pixelAngle * (0.55f + 0.8f * brightness);
        sum += (0.15f + 0.85f * brightness) * std::exp(-angle * angle / (2.0f * size * size));
      }
    }
  }
  return sum;
}

Image MakeSpace() {
  constexpr int kWidth = 1024;
  const float pixelAngle = 2.0f * kPi / kWidth;
  return Fill(kWidth, 512, [&](float u, float v) {
    const Dir d = SphereDir(u, v);
    // Near the poles a texel spans less angle around, so stars keep their size on the sphere.
    const float around = std::max(std::sin(v * kPi), 0.05f);
    const float texel = pixelAngle * std::max(around, 0.5f);
    const float warpX = Fbm3(d.x * 2.0f, d.y * 2.0f, d.z * 2.0f, 3, 0.5f, 501u);
    const float neb = Fbm3(d.x * 2.5f + warpX, d.y * 2.5f, d.z * 2.5f - warpX, 6, 0.55f, 502u);
    const float neb2 = Fbm3(d.x * 3.0f, d.y * 3.0f + warpX, d.z * 3.0f, 5, 0.5f, 503u);
    const float band = std::exp(-std::pow((d.x * 0.35f + d.y * 0.8f + d.z * 0.48f) / 0.35f, 2.0f));
    const float cloud = Clamp01(neb * 0.8f + 0.25f) * (0.25f + band);
    Rgb colour = Mix(Rgb{0.12f, 0.05f, 0.2f}, Rgb{0.05f, 0.15f, 0.28f}, Clamp01(neb2 * 0.8f + 0.5f)) *
                 (cloud * 0.9f);
    const float stars = Stars(d, 20.0f, 0.15f, 504u, texel) * 1.3f + Stars(d, 45.0f, 0.08f, 505u, texel) * 0.5f +
                        Stars(d, 90.0f, 0.01f + 0.05f * band, 506u, texel) * 0.3f;
    const float tint = Fbm3(d.x * 30.0f, d.y * 30.0f, d.z * 30.0f, 1, 0.5f, 507u);
    colour = colour + Rgb{1.0f + 0.15f * tint, 0.95f, 1.0f - 0.15f * tint} * stars;
    return colour;
  });
}

Image MakeClouds(std::uint32_t seed, float scale, float cover, float warpAmount, float stretch) {
  return Fill(1024, 512, [&](float u, float v) {
    const Dir d = SphereDir(u, v);
    // Bands along the equator (the y axis is the pole): squeeze y.
    const float x = d.x * scale;
    const float y = d.y * scale * stretch;
    const float z = d.z * scale;
    const float wx = warpAmount * Fbm3(x * 0.7f, y * 0.7f, z * 0.7f, 4, 0.5f, seed + 1u);
    const float wz = warpAmount * Fbm3(x * 0.7f + 5.2f, y * 0.7f, z * 0.7f + 1.3f, 4, 0.5f, seed + 2u);
    const float n = Fbm3(x + wx, y, z + wz, 7, 0.55f, seed);
    const float c = SmoothStep(0.05f - cover, 0.75f - cover, n);
    const float detail = 0.8f + 0.2f * Fbm3(x * 6.0f, y * 6.0f, z * 6.0f, 3, 0.5f, seed + 3u);
    const float value = std::pow(c, 1.3f) * detail;
    return Rgb{value, value, value * 1.02f};
  });
}

// ---- text and marks -----------------------------------------------------------------------

std::unique_ptr<Font> LoadFont(const char* file) {
  std::string error;
  std::unique_ptr<Font> font = Font::Open(FontDirectory() + "/" + file, &error);
  if (font == nullptr) {
    throw std::runtime_error(error);
  }
  return font;
}

constexpr int kOverlayWidth = 1024;
constexpr int kOverlayHeight = 512;

// Coverage of the title lettering, shared by the title and its shadow image.
Image TitleCoverage() {
  Image coverage(kOverlayWidth, kOverlayHeight, 1);
  const auto font = LoadFont("DejaVuSans-ExtraLight.ttf");
  font->DrawCentred(coverage, "QUIL", 512.0f, 236.0f, 190, 46.0f);
  const auto small = LoadFont("DejaVuSans.ttf");
  small->DrawCentred(coverage, "a journey in three scenes", 512.0f, 300.0f, 24, 7.0f);
  return coverage;
}

// Light text on black: a soft coloured glow around crisp letters.
Image GlowText(const Image& coverage, Rgb core, Rgb glow) {
  const Image wide = Blur(coverage, 14.0f, false);
  const Image narrow = Blur(coverage, 3.0f, false);
  Image out(coverage.width, coverage.height, 3);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      const Rgb c = core * coverage.At(x, y) + glow * (0.6f * wide.At(x, y) + 0.5f * narrow.At(x, y));
      Put(out, x, y, {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b)});
    }
  }
  return out;
}

Image MakeTitle() { return GlowText(TitleCoverage(), {1.0f, 0.97f, 0.92f}, {0.35f, 0.55f, 0.9f}); }

Image MakeTitleShadow() {
  const Image shadow = Blur(TitleCoverage(), 12.0f, false);
  return Fill(kOverlayWidth, kOverlayHeight, [&](float u, float v) {
    const int x = std::min(kOverlayWidth - 1, static_cast<int>(u * kOverlayWidth));
    const int y = std::min(kOverlayHeight - 1, static_cast<int>(v * kOverlayHeight));
    const float dx = (u - 0.5f) * 2.0f;
    const float dy = (v - 0.5f) * 2.0f;
    const float vignette = 1.0f - 0.4f * std::pow(Clamp01((dx * dx + dy * dy) / 2.0f), 1.5f);
    const float value = vignette * (1.0f - 0.75f * Clamp01(shadow.At(x, y) * 1.6f));
    return Rgb{value, value, value};
  });
}

// A quill feather mark with the name beside it, drawn supersampled.
Image MakeLogo() {
  constexpr int kScale = 4;
  constexpr int kWidth = 256;
  constexpr int kHeight = 128;
  Image big(kWidth * kScale, kHeight * kScale, 1);
  const float s = static_cast<float>(kScale);
  for (int y = 0; y < big.height; ++y) {
    for (int x = 0; x < big.width; ++x) {
      // Feather coordinates: along the shaft t in [0, 1] from the nib, across w.
      const float px = (static_cast<float>(x) + 0.5f) / s;
      const float py = (static_cast<float>(y) + 0.5f) / s;
      const float ax = 30.0f;
      const float ay = 112.0f;
      const float bx = 92.0f;
      const float by = 14.0f;
      const float lx = bx - ax;
      const float ly = by - ay;
      const float len = std::sqrt(lx * lx + ly * ly);
      const float t = ((px - ax) * lx + (py - ay) * ly) / (len * len);
      const float bend = 9.0f * std::sin(kPi * Clamp01(t));
      const float w = ((px - ax) * ly - (py - ay) * lx) / len - bend;
      float value = 0.0f;
      if (t > 0.0f && t < 1.0f) {
        // Vane: widest two thirds up, with barbs cut by a few notches.
        const float half = 15.0f * std::pow(std::sin(kPi * Clamp01((t - 0.18f) / 0.82f)), 0.8f) *
                           (t > 0.18f ? 1.0f : 0.0f) * (w > 0.0f ? 1.0f : 0.8f);
        const float barbs = 0.75f + 0.25f * std::sin(t * 90.0f + std::fabs(w) * 0.9f);
        const float notch = (std::fabs(std::fmod(t * 7.3f + 0.3f, 1.0f) - 0.5f) < 0.03f && std::fabs(w) > half * 0.45f) ? 0.0f : 1.0f;
        if (std::fabs(w) < half) {
          value = 0.55f * barbs * notch * (0.6f + 0.4f * std::fabs(w) / std::max(half, 1e-3f));
        }
        if (std::fabs(w) < 1.1f) {
          value = 1.0f;  // the shaft
        }
      }
      big.At(x, y) = value;
    }
  }
  Image mark = Downsample(big, kScale);
  const auto font = LoadFont("DejaVuSans.ttf");
  Image text(kWidth, kHeight, 1);
  font->Draw(text, "quil", 112.0f, 82.0f, 54, 3.0f);
  const Image glow = Blur(mark, 5.0f, false);
  Image out(kWidth, kHeight, 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float m = mark.At(x, y);
      const float t = text.At(x, y);
      const Rgb c = Rgb{0.95f, 0.9f, 0.8f} * std::max(m, t * 0.92f) + Rgb{0.3f, 0.4f, 0.7f} * (glow.At(x, y) * 0.8f);
      Put(out, x, y, {Clamp01(c.r), Clamp01(c.g), Clamp01(c.b)});
    }
  }
  return out;
}

Image MakeGreets() {
  Image coverage(kOverlayWidth, kOverlayHeight, 1);
  const auto heading = LoadFont("DejaVuSans-ExtraLight.ttf");
  const auto body = LoadFont("DejaVuSans.ttf");
  heading->DrawCentred(coverage, "greetings", 512.0f, 196.0f, 72, 14.0f);
  const char* left[] = {"the night owls", "pixel gardeners", "tape loop society", "northern lights crew"};
  const char* right[] = {"polygon orchard", "the late shift", "fjord sound", "everyone at the party"};
  for (int i = 0; i < 4; ++i) {
    const float baseline = 268.0f + 44.0f * static_cast<float>(i);
    body->DrawCentred(coverage, left[i], 330.0f, baseline, 28, 2.0f);
    body->DrawCentred(coverage, right[i], 694.0f, baseline, 28, 2.0f);
  }
  return GlowText(coverage, {0.95f, 0.95f, 1.0f}, {0.9f, 0.5f, 0.3f});
}

Image MakeEndScreen() {
  Image coverage(kOverlayWidth, kOverlayHeight, 1);
  const auto heading = LoadFont("DejaVuSans-ExtraLight.ttf");
  const auto body = LoadFont("DejaVuSans.ttf");
  const auto bold = LoadFont("DejaVuSans-Bold.ttf");
  heading->DrawCentred(coverage, "QUIL", 512.0f, 150.0f, 100, 30.0f);
  const char* roles[] = {"code", "graphics", "music"};
  for (int i = 0; i < 3; ++i) {
    const float baseline = 225.0f + 40.0f * static_cast<float>(i);
    const float width = body->Measure(roles[i], 26, 2.0f);
    body->Draw(coverage, roles[i], 490.0f - width, baseline, 26, 2.0f);
    bold->Draw(coverage, "the Quil team", 530.0f, baseline, 26, 1.0f);
  }
  body->DrawCentred(coverage, "thanks for watching", 512.0f, 398.0f, 34, 5.0f);
  return GlowText(coverage, {1.0f, 0.98f, 0.95f}, {0.4f, 0.55f, 0.95f});
}

// ---- water, light, sand -------------------------------------------------------------------

Image MakeCaustics() {
  constexpr int kSize = 256;
  Image grey(kSize, kSize, 1);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / kSize;
      const float v = (static_cast<float>(y) + 0.5f) / kSize;
      float light = 0.0f;
      const struct {
        int cells;
        float weight;
        std::uint32_t seed;
      } layers[] = {{5, 1.0f, 601u}, {8, 0.55f, 602u}};
      for (const auto& layer : layers) {
        const float wu = u + 0.05f * Fbm2(u * 4.0f, v * 4.0f, 4, 4, 3, 0.5f, layer.seed + 10u);
        const float wv = v + 0.05f * Fbm2(u * 4.0f + 3.1f, v * 4.0f, 4, 4, 3, 0.5f, layer.seed + 11u);
        const float n = static_cast<float>(layer.cells);
        const Cells cells = Cellular2(wu * n, wv * n, layer.cells, layer.seed);
        const float edge = cells.f2 - cells.f1;
        light += layer.weight * std::exp(-edge * 9.0f);
      }
      grey.At(x, y) = light;
    }
  }
  const Image soft = Blur(grey, 1.0f, true);
  return Fill(kSize, kSize, [&](float u, float v) {
    const float value = Clamp01(std::pow(soft.SampleWrap(u * kSize, v * kSize) * 0.8f, 1.6f));
    return Rgb{0.75f, 0.95f, 1.0f} * value;
  });
}

Image MakeSpeck() {
  return Fill(64, 64, [](float u, float v) {
    const float dx = (u - 0.5f) * 2.0f;
    const float dy = (v - 0.5f) * 2.0f;
    const float r2 = dx * dx + dy * dy;
    // A Gaussian that reaches exactly zero at the inscribed circle.
    const float edge = std::exp(-1.0f / 0.08f);
    const float value = Clamp01((std::exp(-r2 / 0.08f) - edge) / (1.0f - edge)) +
                        0.25f * Clamp01(1.0f - std::sqrt(r2)) * Clamp01(1.0f - std::sqrt(r2));
    return Rgb{0.85f, 0.95f, 1.0f} * Clamp01(value);
  });
}

Image MakeSand() {
  constexpr int kSize = 256;
  return Fill(kSize, kSize, [](float u, float v) {
    // Ripples along a wave vector of whole periods; the crest lines meander with periodic noise.
    const float warp = 0.25f * Fbm2(u * 3.0f, v * 3.0f, 3, 3, 4, 0.5f, 701u);
    const float phase = 2.0f * kPi * (5.0f * u + 2.0f * v + warp);
    const float ripple = std::pow(0.5f + 0.5f * std::sin(phase + 0.6f * std::sin(phase)), 1.5f);
    const float grain = Fbm2(u * 64.0f, v * 64.0f, 64, 64, 2, 0.5f, 702u);
    const float patches = Fbm2(u * 4.0f, v * 4.0f, 4, 4, 4, 0.5f, 703u);
    const float value = 0.68f + 0.2f * ripple + 0.05f * grain + 0.08f * patches;
    const Rgb base{0.86f, 0.74f, 0.55f};
    return base * value + Rgb{0.04f, 0.03f, 0.0f} * grain;
  });
}

// Multiplies the picture above the surface: soft rippling light, darker towards the middle,
// and exactly white in a band all round the border, so the overlay quad's edges never show
// whatever its size and position.
Image MakeLightOverlay() {
  return Fill(512, 512, [](float u, float v) {
    const float a = Fbm2(u * 3.0f, v * 3.0f, 3, 3, 3, 0.45f, 801u);
    const float b = Fbm2(u * 5.0f + 2.0f, v * 5.0f, 5, 5, 2, 0.5f, 802u);
    const float ripple = 0.5f + 0.5f * std::sin(6.0f * a + 3.0f * b);
    const float edge = std::min(std::min(u, 1.0f - u), std::min(v, 1.0f - v));
    const float inside = SmoothStep(0.05f, 0.32f, edge);
    const float shade = inside * (0.04f + 0.14f * (1.0f - ripple));
    return Rgb{1.0f - shade * 1.2f, 1.0f - shade, 1.0f - shade};
  });
}

Image Grey(const Image& image) { return image; }

}  // namespace

std::vector<ImageAsset> ImageAssets() {
  return {
      {"planetview_b1.bmp", ImageFormat::kBmpGrey, [] { return Grey(MakeCraters()); }},
      {"planetview_b2.bmp", ImageFormat::kBmpGrey, [] { return Grey(MakeRipples()); }},
      {"fiskbump.bmp", ImageFormat::kBmpGrey, [] { return Grey(MakeScales()); }},
      {"envmap.jpg", ImageFormat::kJpeg, [] { return MakeEnvironment(BrightSky(), {0.85f, 0.7f, 0.55f}); }},
      {"envmap2.jpg", ImageFormat::kJpeg, [] { return MakeEnvironment(DaySky(), {0.7f, 0.8f, 0.9f}); }},
      {"rrrymden.jpg", ImageFormat::kJpeg, MakeSpace},
      {"planetview_skyer.jpg", ImageFormat::kJpeg, [] { return MakeClouds(901u, 2.2f, 0.12f, 1.2f, 2.2f); }},
      {"planetview_skyer2.jpg", ImageFormat::kJpeg, [] { return MakeClouds(902u, 3.5f, -0.05f, 0.6f, 1.3f); }},
      {"title.png", ImageFormat::kPng, MakeTitle},
      {"title_blur.jpg", ImageFormat::kJpeg, MakeTitleShadow},
      {"brastel.jpg", ImageFormat::kJpeg, MakeLogo},
      {"greets.png", ImageFormat::kPng, MakeGreets},
      {"endscreen.png", ImageFormat::kPng, MakeEndScreen},
      {"horizon2.jpg", ImageFormat::kJpeg, [] { return MakeDomeSky(DaySky()); }},
      {"horizon.jpg", ImageFormat::kJpeg, [] { return MakeDomeSky(DuskSky()); }},
      {"horizon-env.jpg", ImageFormat::kJpeg, MakeUnderwaterSky},
      {"fisk1.jpg", ImageFormat::kJpeg, [] { return MakeFishSkin(false); }},
      {"fisk1dull.jpg", ImageFormat::kJpeg, [] { return MakeFishSkin(true); }},
      {"fisk_caustics.jpg", ImageFormat::kJpeg, MakeCaustics},
      {"speccy.jpg", ImageFormat::kJpeg, MakeSpeck},
      {"sand.jpg", ImageFormat::kJpeg, MakeSand},
      {"lik.jpg", ImageFormat::kJpeg, MakeLightOverlay},
  };
}

Bytes EncodeAsset(const ImageAsset& asset, const Image& image) {
  switch (asset.format) {
    case ImageFormat::kJpeg: return EncodeJpeg(image, 92);
    case ImageFormat::kPng: return EncodePng(image);
    case ImageFormat::kBmpGrey: return EncodeBmpGrey(image);
  }
  return {};
}

}  // namespace content
