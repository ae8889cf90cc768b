// The fish skin: the fish's side view painted in the texture space of its mesh (u along the
// body, v down from the back), fins drawn from the mesh's own fin triangles.
#include <algorithm>
#include <cmath>

#include "content_images.h"
#include "content_meshes.h"
#include "content_noise.h"
#include "content_random.h"

namespace content {
namespace {

struct Colour {
  float r, g, b;
};
Colour Mix(Colour a, Colour b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Colour Scale(Colour a, float s) { return {a.r * s, a.g * s, a.b * s}; }

constexpr int kWidth = 512;
constexpr int kHeight = 256;
constexpr int kSuper = 2;

// The colour of a fin at fin coordinates (a from root to edge, b across).
Colour FinColour(FishPart part, float a, float b, float y, float z) {
  const float rays = part == FishPart::kTail ? 9.0f : 6.0f;
  const float ray = std::pow(0.5f + 0.5f * std::cos(6.2831853f * b * rays), 2.0f);
  Colour c = Mix(Colour{0.5f, 0.5f, 0.38f}, Colour{0.78f, 0.62f, 0.45f}, a * 0.6f);
  c = Scale(c, (0.78f + 0.22f * ray) * (1.0f - 0.35f * a * a * a));
  // A few dark spots on the dorsal and tail fins, like the body's.
  if (part == FishPart::kTail || part == FishPart::kDorsal1) {
    const Cells cells = Cellular2(y * 0.45f, z * 0.45f, 0, 1201u);
    if (HashToUnit(cells.id) < 0.35f) {
      c = Scale(c, 1.0f - 0.45f * (1.0f - SmoothStep(0.12f, 0.22f, cells.f1)));
    }
  }
  return c;
}

Colour BodyColour(float y, float z, const fish::Section& s) {
  const float rel = (z - s.bottom) / std::max(s.top - s.bottom, 1e-3f);
  const Colour belly{0.93f, 0.92f, 0.88f};
  const Colour flank{0.62f, 0.67f, 0.6f};
  const Colour back{0.16f, 0.25f, 0.19f};
  Colour c = Mix(belly, flank, SmoothStep(0.08f, 0.5f, rel));
  c = Mix(c, back, SmoothStep(0.55f, 0.9f, rel));
  // A rose stripe along the flank, fading towards head and tail.
  const float along = SmoothStep(fish::kTailY, fish::kTailY + 12.0f, y) *
                      (1.0f - SmoothStep(fish::kNoseY - 22.0f, fish::kNoseY - 12.0f, y));
  const float stripe = std::exp(-std::pow((rel - 0.5f) / 0.085f, 2.0f)) * along;
  c = Mix(c, Colour{0.86f, 0.45f, 0.45f}, 0.5f * stripe);
  // Scales: offset rows of arcs, a faint sheen on each.
  const float cell = 2.1f;
  const float sy = y / cell;
  const float row = std::floor(z / cell);
  const float offset = std::fmod(row, 2.0f) == 0.0f ? 0.0f : 0.5f;
  const float fy = sy + offset - std::floor(sy + offset) - 0.5f;
  const float fz = z / cell - row - 0.5f;
  const float arc = std::sqrt(fy * fy + fz * fz);
  c = Scale(c, 0.93f + 0.1f * SmoothStep(0.32f, 0.48f, arc) * (1.0f - SmoothStep(0.48f, 0.6f, arc)));
  // Dark spots on the upper half.
  const Cells cells = Cellular2(y * 0.38f, z * 0.38f, 0, 1202u);
  if (HashToUnit(cells.id) < 0.55f) {
    const float spot = (1.0f - SmoothStep(0.13f, 0.22f, cells.f1)) * SmoothStep(0.45f, 0.62f, rel);
    c = Scale(c, 1.0f - 0.55f * spot);
  }
  // The lateral line.
  const float lateral = std::exp(-std::pow((rel - 0.56f) / 0.012f, 2.0f)) * along;
  c = Scale(c, 1.0f - 0.25f * lateral);
  // The gill cover: a curved dark edge, the head behind it a little golden.
  const float gillY = fish::kNoseY - 18.0f - 4.0f * std::pow((z - s.centre) / 12.0f, 2.0f);
  if (y > gillY) {
    c = Mix(c, Colour{0.75f, 0.66f, 0.45f}, 0.18f);
  }
  c = Scale(c, 1.0f - 0.45f * std::exp(-std::pow((y - gillY) / 0.35f, 2.0f)));
  // The mouth line.
  if (y > fish::kNoseY - 5.5f) {
    c = Scale(c, 1.0f - 0.7f * std::exp(-std::pow((z - fish::kMouthZ) / 0.35f, 2.0f)));
  }
  // The eye: golden iris, black pupil, a small highlight.
  const float eyeY = fish::kNoseY - 8.5f;
  const fish::Section eyeSection = fish::BodySection(eyeY);
  const float eyeZ = eyeSection.centre + 0.38f * (eyeSection.top - eyeSection.centre);
  const float d = std::hypot(y - eyeY, z - eyeZ);
  c = Mix(c, Colour{0.05f, 0.05f, 0.04f}, 1.0f - SmoothStep(3.0f, 3.3f, d));
  c = Mix(c, Colour{0.85f, 0.68f, 0.3f}, 1.0f - SmoothStep(2.5f, 2.8f, d));
  c = Mix(c, Colour{0.02f, 0.02f, 0.03f}, 1.0f - SmoothStep(1.45f, 1.7f, d));
  const float glint = std::hypot(y - eyeY - 0.6f, z - eyeZ - 0.6f);
  c = Mix(c, Colour{1.0f, 1.0f, 1.0f}, 1.0f - SmoothStep(0.35f, 0.55f, glint));
  // Soft shading towards the outline, where the side view wraps around the body.
  const float edge = std::min(rel, 1.0f - rel);
  return Scale(c, 0.78f + 0.22f * SmoothStep(0.0f, 0.25f, edge));
}

}  // namespace

Image MakeFishSkin(bool dull) {
  const int width = kWidth * kSuper;
  const int height = kHeight * kSuper;
  Image big(width, height, 3);
  const Colour background{0.45f, 0.44f, 0.34f};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      big.At(x, y, 0) = background.r;
      big.At(x, y, 1) = background.g;
      big.At(x, y, 2) = background.b;
    }
  }
  // Fins: the rest pose's fin triangles in texture space, coloured by their fin coordinates.
  const FishModel model = MakeFish();
  for (const auto& face : model.body.faces) {
    const auto i0 = static_cast<std::size_t>(face[0]);
    const FishPart part = model.info[i0].part;
    if (part != FishPart::kTail && part != FishPart::kDorsal1 && part != FishPart::kDorsal2 &&
        part != FishPart::kBelly && part != FishPart::kFront) {
      continue;
    }
    float px[3];
    float py[3];
    float fa[3];
    float fb[3];
    for (int k = 0; k < 3; ++k) {
      const auto index = static_cast<std::size_t>(face[static_cast<std::size_t>(k)]);
      px[k] = model.body.vertices[index].u * static_cast<float>(width);
      py[k] = model.body.vertices[index].v * static_cast<float>(height);
      fa[k] = model.info[index].a;
      fb[k] = model.info[index].b;
    }
    const float area = (px[1] - px[0]) * (py[2] - py[0]) - (py[1] - py[0]) * (px[2] - px[0]);
    if (std::fabs(area) < 1e-6f) {
      continue;
    }
    const int x0 = std::max(0, static_cast<int>(std::min({px[0], px[1], px[2]})));
    const int x1 = std::min(width - 1, static_cast<int>(std::max({px[0], px[1], px[2]})) + 1);
    const int y0 = std::max(0, static_cast<int>(std::min({py[0], py[1], py[2]})));
    const int y1 = std::min(height - 1, static_cast<int>(std::max({py[0], py[1], py[2]})) + 1);
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const float cx = static_cast<float>(x) + 0.5f;
        const float cy = static_cast<float>(y) + 0.5f;
        const float w0 = ((px[1] - cx) * (py[2] - cy) - (py[1] - cy) * (px[2] - cx)) / area;
        const float w1 = ((px[2] - cx) * (py[0] - cy) - (py[2] - cy) * (px[0] - cx)) / area;
        const float w2 = 1.0f - w0 - w1;
        if (w0 < 0.0f || w1 < 0.0f || w2 < 0.0f) {
          continue;
        }
        const float a = w0 * fa[0] + w1 * fa[1] + w2 * fa[2];
        const float b = w0 * fb[0] + w1 * fb[1] + w2 * fb[2];
        const Colour c = FinColour(part, a, b, fish::YFromU(cx / static_cast<float>(width)),
                                   fish::ZFromV(cy / static_cast<float>(height)));
        big.At(x, y, 0) = c.r;
        big.At(x, y, 1) = c.g;
        big.At(x, y, 2) = c.b;
      }
    }
  }
  // The body over the fins' roots, and the mouth's inside in its corner.
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
      const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
      if (u > fish::kCavityU - 0.04f && v > fish::kCavityV - 0.05f) {
        big.At(x, y, 0) = 0.3f;
        big.At(x, y, 1) = 0.06f;
        big.At(x, y, 2) = 0.07f;
        continue;
      }
      const float fy = fish::YFromU(u);
      const float fz = fish::ZFromV(v);
      if (fy < fish::kTailY - 0.5f || fy > fish::kNoseY) {
        continue;
      }
      const fish::Section s = fish::BodySection(fy);
      if (fz > s.top + 0.3f || fz < s.bottom - 0.3f) {
        continue;
      }
      const Colour c = BodyColour(fy, fz, s);
      big.At(x, y, 0) = c.r;
      big.At(x, y, 1) = c.g;
      big.At(x, y, 2) = c.b;
    }
  }
  Image skin = Downsample(big, kSuper);
  if (dull) {
    for (int y = 0; y < skin.height; ++y) {
      for (int x = 0; x < skin.width; ++x) {
        const float grey = 0.3f * skin.At(x, y, 0) + 0.59f * skin.At(x, y, 1) + 0.11f * skin.At(x, y, 2);
        const float tint[3] = {0.85f, 1.0f, 1.05f};
        for (int c = 0; c < 3; ++c) {
          skin.At(x, y, c) = 0.62f * (grey + 0.45f * (skin.At(x, y, c) - grey)) * tint[c];
        }
      }
    }
  }
  return skin;
}

}  // namespace content
