// Pixel semantics of the software rasterizer: coverage, interpolation, stages, sampling, tests
// and blending, and the equality of its instruction sets and thread counts.
#include "cpu_raster.h"

#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cpu_internal.h"
#include "d3d9types.h"
#include "sm1_text.h"
#include "sm1_pixel_machine.h"

namespace d3d9::cpu {
namespace {

// Test vertices: clip position, diffuse, specular, texture coordinate sets 0 and 1.
constexpr std::uint32_t kStride = 20;

// Twenty floats in a row: position at float 0, diffuse at 4, specular at 8, tex0 at 12 and tex1 at
// 16. Triangles passes the last two offsets as literals, so a moved or added field needs changes
// there as well. The defaults are an opaque white diffuse, a black specular and w = 1, so a vertex
// that sets nothing but its position draws white.
struct Vertex {
  float position[4] = {0, 0, 0, 1};
  float diffuse[4] = {1, 1, 1, 1};
  float specular[4] = {0, 0, 0, 1};
  float tex0[4] = {0, 0, 0, 1};
  float tex1[4] = {0, 0, 0, 1};
};
// The renderer walks the vertices as a plain float array with this stride, so padding or an extra
// member would shift the vertices after the first.
static_assert(sizeof(Vertex) == kStride * sizeof(float));

// Components are not masked: a value above 255 would spill into the channel above it, so callers
// keep each in 0..255.
std::uint32_t Argb(unsigned a, unsigned r, unsigned g, unsigned b) { return (a << 24) | (r << 16) | (g << 8) | b; }
// The shift picks the channel: 24 is alpha, 16 red, 8 green, 0 blue. The per-channel loops in the
// tests step through the same four values.
unsigned Channel(std::uint32_t c, int shift) { return (c >> shift) & 0xFFu; }

class Canvas {
 public:
  // The options are the thread count followed by the instruction set. One thread is the default;
  // tests about threading or a certain instruction set pass their own.
  Canvas(int width, int height, RendererOptions options = {1, InstructionSet::Auto})
      : width_(width), height_(height), renderer_(options) {
    // Both buffers get their final size before SetTarget takes their addresses. Resizing either
    // later would leave the renderer with a dangling pointer; refilling them in place, as the
    // clear tests do, is fine.
    color.assign(static_cast<std::size_t>(width * height), 0u);
    depth.assign(static_cast<std::size_t>(width * height), 1.0f);
    // The two pitches count elements, not bytes, and equal the width, so rows follow each other
    // without a gap and y * width + x finds a pixel. The last flag says that the target stores
    // alpha.
    renderer_.SetTarget({color.data(), depth.data(), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height), static_cast<std::size_t>(width),
                         static_cast<std::size_t>(width), true});
    // Position and size of the whole target, then the depth range 0..1. With this range the z
    // given to At is the value that lands in the depth buffer.
    state.viewport = {0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0.0f, 1.0f};
    // Without culling, tests may list their vertices in either winding; CullModes sets the mode it
    // needs.
    state.cullMode = D3DCULL_NONE;
    // Fixed-function defaults: stage 0 MODULATE texture and current, the rest disabled.
    state.stages[0].colorOp = D3DTOP_MODULATE;
    // Alpha comes from the texture alone here, so the second alpha argument has no effect until a
    // test selects an operation that reads it.
    state.stages[0].alphaOp = D3DTOP_SELECTARG1;
    state.stages[0].colorArg[1] = D3DTA_TEXTURE;
    state.stages[0].alphaArg[1] = D3DTA_TEXTURE;
    state.stages[0].colorArg[2] = D3DTA_CURRENT;
    state.stages[0].alphaArg[2] = D3DTA_CURRENT;
    // Stage i reads coordinate set i, so a texture on stage 1 is sampled with tex1. Triangles
    // supplies sets 0 and 1.
    for (int i = 0; i < kStageCount; ++i) {
      state.stages[static_cast<std::size_t>(i)].texCoordSet = static_cast<std::uint8_t>(i);
    }
  }

  // A vertex at pixel position (x, y) with depth z and perspective w.
  static Vertex At(float x, float y, float z, float w, int width, int height) {
    // Runs the viewport transform backwards and multiplies by w, so that the perspective division
    // gives back the requested pixel. With width 16, x = 4 becomes 4 * 2 / 16 - 1 = -0.5; for w =
    // 4 the clip x is -2, and -2 / 4 = -0.5 lands on pixel 4 again. The y axis is flipped because
    // clip space points up and rows count down.
    Vertex v;
    v.position[0] = (x * 2.0f / static_cast<float>(width) - 1.0f) * w;
    v.position[1] = (1.0f - y * 2.0f / static_cast<float>(height)) * w;
    v.position[2] = z * w;
    v.position[3] = w;
    return v;
  }
  // Positions refer to the full canvas, so a test that narrows the viewport has to give clip
  // coordinates itself.
  Vertex At(float x, float y, float z = 0.5f, float w = 1.0f) const { return At(x, y, z, w, width_, height_); }

  void Triangles(const std::vector<Vertex>& vertices) {
    std::vector<std::uint16_t> indices(vertices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
      indices[i] = static_cast<std::uint16_t>(i);
    }
    VertexData data;
    data.floats = vertices.front().position;
    data.count = static_cast<std::uint32_t>(vertices.size());
    data.stride = kStride;
    data.texCoord[0] = 12;
    data.texCoord[1] = 16;
    data.texCoord[2] = thirdCoordinates;
    IndexData index;
    index.indices = indices.data();
    index.triangleCount = static_cast<std::uint32_t>(vertices.size() / 3);
    renderer_.Draw(state, data, index);
  }

  // A rectangle of pixel corners (x1, y1)-(x2, y2) with texture coordinates (u1, v1)-(u2, v2),
  // every vertex like `base` otherwise.
  void Rect(float x1, float y1, float x2, float y2, const Vertex& base = Vertex{}, float u1 = 0, float v1 = 0,
            float u2 = 1, float v2 = 1, float z = 0.5f) {
    // Takes position and the first two texture coordinates from the arguments and the rest from
    // `base`. A position set in `base` is therefore overwritten, while its third and fourth
    // texture coordinates survive.
    auto corner = [&](float x, float y, float u, float v) {
      Vertex c = base;
      const Vertex p = At(x, y, z);
      std::copy(p.position, p.position + 4, c.position);
      c.tex0[0] = c.tex1[0] = u;
      c.tex0[1] = c.tex1[1] = v;
      return c;
    };
    const Vertex a = corner(x1, y1, u1, v1);
    const Vertex b = corner(x2, y1, u2, v1);
    const Vertex c = corner(x2, y2, u2, v2);
    const Vertex d = corner(x1, y2, u1, v2);
    // Two triangles that share the diagonal from a to c, both clockwise on the screen. The fill
    // rule has to give the pixels on that diagonal to one of them; blending tests would show a
    // pixel drawn twice.
    Triangles({a, b, c, a, c, d});
  }

  // Where coordinate set 2 lies in a vertex (-1: none, read as (0, 0, 0, 1)).
  std::int32_t thirdCoordinates = -1;

  // Flags 3 are D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, so colour and depth are cleared together over
  // the whole canvas.
  void Clear(std::uint32_t c, float z = 1.0f) { renderer_.Clear(0, 0, width_, height_, 3, c, z); }

  // Makes the target one without alpha (X8R8G8B8): blending reads its alpha as 1.
  void WithoutAlpha() {
    renderer_.SetTarget({color.data(), depth.data(), static_cast<std::uint32_t>(width_),
                         static_cast<std::uint32_t>(height_), static_cast<std::size_t>(width_),
                         static_cast<std::size_t>(width_), false});
  }

  // Texture from 0xAARRGGBB texels (A8R8G8B8) or raw bytes of another format.
  void SetTexture(int stage, Texture& texture, std::uint32_t format, const void* bytes, std::uint32_t width,
                  std::uint32_t height, std::uint32_t bytesPerTexel, std::uint64_t version = 1) {
    // A single level whose rows are tightly packed, with the pitch in bytes. A caller that changes
    // the texels of the same texture passes a different version, as the texture change tests do.
    Texture::Level level{width, height, width * bytesPerTexel, static_cast<const std::uint8_t*>(bytes), version};
    // A failed assertion returns from this helper alone: the texture stays unbound and the calling
    // test carries on with its failure recorded.
    ASSERT_TRUE(renderer_.UpdateTexture(texture, format, std::span<const Texture::Level>(&level, 1)));
    // The state holds just the address, so the Texture object has to outlive the draws that are
    // made with it.
    state.textures[static_cast<std::size_t>(stage)] = &texture;
  }

  // Draws are recorded and carried out later, so the buffer is up to date only after Finish.
  // Calling this between draws also forces the earlier ones to completion.
  std::uint32_t Pixel(int x, int y) {
    renderer_.Finish();
    return color[static_cast<std::size_t>(y * width_ + x)];
  }
  float Depth(int x, int y) {
    renderer_.Finish();
    return depth[static_cast<std::size_t>(y * width_ + x)];
  }
  Renderer& renderer() { return renderer_; }
  void Finish() { renderer_.Finish(); }

  // Tests change this between draws without finishing in between, so they rely on each draw using
  // the state as it was at its Draw call.
  DrawState state;
  std::vector<std::uint32_t> color;
  std::vector<float> depth;

 private:
  int width_;
  int height_;
  // Declared after the two buffers and therefore destroyed before them, so the memory of the
  // target is still there while the renderer shuts down.
  Renderer renderer_;
};

// Compares channel by channel, since a difference of one in the blue byte and one in the alpha
// byte are equally small but far apart as 32-bit numbers. Failures do not stop the test, so
// several channels may be reported at once.
void ExpectNear(std::uint32_t actual, std::uint32_t expected, unsigned tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>(Channel(actual, shift));
    const int e = static_cast<int>(Channel(expected, shift));
    EXPECT_LE(std::abs(a - e), static_cast<int>(tolerance))
        << std::hex << "actual 0x" << actual << " expected 0x" << expected << " (shift " << std::dec << shift << ")";
  }
}

TEST(CpuRasterTest, ClearIsLimitedToItsRectangle) {
  Canvas canvas(64, 32);
  // Background values that differ from the clear values in both buffers, so a pixel that is missed
  // and one that is cleared by mistake both show.
  std::fill(canvas.color.begin(), canvas.color.end(), 0x11223344u);
  std::fill(canvas.depth.begin(), canvas.depth.end(), 0.5f);
  canvas.renderer().Clear(8, 4, 20, 10, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF00FF00u, 1.0f);
  canvas.Finish();
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The rectangle runs from the left and top, included, to the right and bottom, excluded:
      // columns 8 to 19 and rows 4 to 9.
      const bool inside = x >= 8 && x < 20 && y >= 4 && y < 10;
      ASSERT_EQ(canvas.color[static_cast<std::size_t>(y * 64 + x)], inside ? 0xFF00FF00u : 0x11223344u) << x << "," << y;
      ASSERT_EQ(canvas.depth[static_cast<std::size_t>(y * 64 + x)], inside ? 1.0f : 0.5f);
    }
  }
}

// Clears one after another, across tiles (128 x 64 pixels): each pixel ends with the last
// clear that covers it in each buffer, whether the later one covers the earlier in part, in
// whole, or in one buffer only.
TEST(CpuRasterTest, ClearsInSequenceLeaveTheLastOfEachBuffer) {
  // One call of Clear: left, top, right and bottom with the last two excluded, and flags where 3
  // means both buffers. A colour or depth whose flag is not set must have no effect.
  struct Step {
    int rect[4];
    std::uint32_t flags;
    std::uint32_t color;
    float z;
  };
  // The first case overwrites rows 20 to 69 and leaves bands of the first clear above and below.
  // The second replaces depth alone over the same rectangle, so the first colour must survive. The
  // third covers a colour-only clear completely, then recolours columns 70 to 79, which lie inside
  // one tile column, while the depth of the second clear stays at 0.2.
  const std::vector<std::vector<Step>> cases = {
      {{{0, 0, 150, 90}, 3, 0xFF000001u, 0.1f}, {{0, 20, 150, 70}, 3, 0xFF000002u, 0.2f}},
      {{{0, 0, 150, 90}, 3, 0xFF000001u, 0.1f}, {{0, 0, 150, 90}, D3DCLEAR_ZBUFFER, 0, 0.2f}},
      {{{10, 0, 140, 90}, D3DCLEAR_TARGET, 0xFF000001u, 0.1f}, {{0, 0, 150, 90}, 3, 0xFF000002u, 0.2f},
       {{70, 5, 80, 85}, D3DCLEAR_TARGET, 0xFF000003u, 0.3f}},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "case " << n);
    // At 150 x 90 the target spans three tile columns and two tile rows, the last of each only
    // partly filled, and two threads share them.
    Canvas canvas(150, 90, {2, InstructionSet::Auto});
    std::fill(canvas.color.begin(), canvas.color.end(), 0x11223344u);
    std::fill(canvas.depth.begin(), canvas.depth.end(), 0.5f);
    for (const Step& step : cases[n]) {
      canvas.renderer().Clear(step.rect[0], step.rect[1], step.rect[2], step.rect[3], step.flags, step.color, step.z);
    }
    canvas.Finish();
    for (int y = 0; y < 90; ++y) {
      for (int x = 0; x < 150; ++x) {
        std::uint32_t color = 0x11223344u;
        float z = 0.5f;
        // Replays the steps for one pixel in order and tracks colour and depth separately, which
        // is the plain definition the renderer's result has to equal.
        for (const Step& step : cases[n]) {
          if (x >= step.rect[0] && x < step.rect[2] && y >= step.rect[1] && y < step.rect[3]) {
            color = (step.flags & D3DCLEAR_TARGET) != 0 ? step.color : color;
            z = (step.flags & D3DCLEAR_ZBUFFER) != 0 ? step.z : z;
          }
        }
        ASSERT_EQ(canvas.color[static_cast<std::size_t>(y * 150 + x)], color) << x << "," << y;
        ASSERT_EQ(canvas.depth[static_cast<std::size_t>(y * 150 + x)], z) << x << "," << y;
      }
    }
  }
}

// Pixel centres sit on integer coordinates; edges through them belong to the left and top
// sides only, so rectangles that share edges cover every pixel exactly once.
TEST(CpuRasterTest, FillRuleAndPixelCentres) {
  // A rectangle covers the columns x with x1 <= x < x2, so the first is x1 rounded up and the end
  // is x2 rounded up; rows work alike. For example 1.9 to 3.1 gives columns 2 and 3, and 4.1 to
  // 4.9 gives 5 to 5, which is empty.
  struct Case {
    float x1, y1, x2, y2;
    int px1, py1, px2, py2;  // covered pixels [px1, px2) x [py1, py2)
  };
  const Case cases[] = {
      {2.0f, 2.0f, 6.0f, 6.0f, 2, 2, 6, 6},
      {2.5f, 2.5f, 6.5f, 6.5f, 3, 3, 7, 7},
      {1.9f, 3.0f, 3.1f, 4.0f, 2, 3, 4, 4},
      {4.0f, 4.0f, 4.4f, 9.0f, 4, 4, 5, 9},
      {4.1f, 4.0f, 4.9f, 9.0f, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
    Canvas canvas(16, 16);
    // Additive blending counts coverage. A quarter of 255 is 63.75 and is stored as 0x40, so a
    // pixel hit once reads 0x40 in each channel and one hit twice, on the shared diagonal for
    // instance, would read 0x80.
    canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    Vertex v;
    std::fill(v.diffuse, v.diffuse + 4, 0.25f);
    canvas.Rect(c.x1, c.y1, c.x2, c.y2, v);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= c.px1 && x < c.px2 && y >= c.py1 && y < c.py2;
        ASSERT_EQ(canvas.Pixel(x, y), inside ? 0x40404040u : 0u) << x << "," << y;
      }
    }
  }
}

TEST(CpuRasterTest, SharedEdgesOfAFanCoverEachPixelOnce) {
  // One tile, and a fan over many tiles whose thin triangles cross tiles they cover no pixel
  // of, next to tiles they cover whole.
  struct Case {
    int size;
    float cx, cy, radius;
    int triangles;
  };
  for (const Case& c : {Case{40, 20.3f, 19.7f, 15.0f, 12}, Case{330, 163.3f, 171.6f, 150.0f, 40}}) {
    SCOPED_TRACE(c.size);
    Canvas canvas(c.size, c.size);
    canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    Vertex base;
    std::fill(base.diffuse, base.diffuse + 4, 0.25f);
    std::vector<Vertex> fan;
    for (int i = 0; i < c.triangles; ++i) {
      const float a0 = static_cast<float>(i) * 6.2831853f / static_cast<float>(c.triangles);
      const float a1 = static_cast<float>(i + 1) * 6.2831853f / static_cast<float>(c.triangles);
      for (const auto& [x, y] : {std::pair{c.cx, c.cy}, std::pair{c.cx + c.radius * std::cos(a0), c.cy + c.radius * std::sin(a0)},
                                 std::pair{c.cx + c.radius * std::cos(a1), c.cy + c.radius * std::sin(a1)}}) {
        Vertex v = base;
        const Vertex p = canvas.At(x, y);
        std::copy(p.position, p.position + 4, v.position);
        fan.push_back(v);
      }
    }
    canvas.Triangles(fan);
    canvas.Finish();
    // The polygon lies between its inner circle and the circle through its corners.
    const float inner = c.radius * std::cos(3.14159265f / static_cast<float>(c.triangles));
    for (int y = 0; y < c.size; ++y) {
      for (int x = 0; x < c.size; ++x) {
        const std::uint32_t pixel = canvas.color[static_cast<std::size_t>(y * c.size + x)];
        ASSERT_TRUE(pixel == 0u || pixel == 0x40404040u) << std::hex << pixel << " at " << std::dec << x << "," << y;
        const float distance = std::hypot(static_cast<float>(x) - c.cx, static_cast<float>(y) - c.cy);
        if (distance < inner - 0.5f) {
          ASSERT_EQ(pixel, 0x40404040u) << x << "," << y;
        } else if (distance > c.radius + 0.5f) {
          ASSERT_EQ(pixel, 0u) << x << "," << y;
        }
      }
    }
  }
}

TEST(CpuRasterTest, CullModes) {
  for (std::uint32_t cull : {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}) {
    Canvas canvas(8, 8);
    canvas.state.cullMode = cull;
    // Clockwise on the screen (y grows downwards).
    canvas.Triangles({canvas.At(0, 0), canvas.At(8, 0), canvas.At(0, 8)});
    // Counter-clockwise.
    canvas.Triangles({canvas.At(8, 8), canvas.At(8, 1), canvas.At(1, 8)});
    // The two triangles do not overlap: the first lies where x + y is below 8, the second where x
    // + y is above 9. Pixel (1, 1) therefore reports on the clockwise one and pixel (7, 7) on the
    // other, and a culled triangle leaves the initial 0.
    EXPECT_EQ(canvas.Pixel(1, 1), cull == D3DCULL_CW ? 0u : 0xFFFFFFFFu) << cull;
    EXPECT_EQ(canvas.Pixel(7, 7), cull == D3DCULL_CCW ? 0u : 0xFFFFFFFFu) << cull;
  }
}

// Texture coordinates follow the perspective: along a quad whose right side is four times as
// far, u = 0.5 falls at 80% of the width on the screen, not at the middle.
TEST(CpuRasterTest, PerspectiveCorrectInterpolation) {
  Canvas canvas(100, 4);
  Texture texture;
  // Two texels side by side put the change from black to white at u = 0.5, so the position of that
  // change on the screen shows how u was interpolated.
  const std::uint32_t texels[2] = {0xFF000000u, 0xFFFFFFFFu};
  canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels, 2, 1, 4);
  std::vector<Vertex> v(4);
  v[0] = canvas.At(0, 0, 0.5f, 1.0f);
  // At the fraction t of the width, u / w is t / 4 and 1 / w is 1 - 0.75 t. Their quotient is 0.5
  // at t = 0.8, which is column 80. Interpolating u without the perspective would put the change
  // at column 50 and turn pixel 75 white.
  v[1] = canvas.At(100, 0, 0.5f, 4.0f);
  v[2] = canvas.At(100, 4, 0.5f, 4.0f);
  v[3] = canvas.At(0, 4, 0.5f, 1.0f);
  v[1].tex0[0] = v[2].tex0[0] = 1.0f;
  canvas.Triangles({v[0], v[1], v[2], v[0], v[2], v[3]});
  EXPECT_EQ(canvas.Pixel(75, 2), 0xFF000000u);
  EXPECT_EQ(canvas.Pixel(79, 2), 0xFF000000u);
  EXPECT_EQ(canvas.Pixel(81, 2), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.Pixel(85, 2), 0xFFFFFFFFu);
}

// A triangle that reaches behind the eye is clipped at the near plane; one far outside the
// guard band still covers the screen exactly once.
TEST(CpuRasterTest, ClippingAtTheNearPlaneAndTheGuardBand) {
  {
    Canvas canvas(32, 32);
    // Clip space: the left vertex lies behind the near plane (z < 0), the right ones in front.
    Vertex a, b, c;
    const float left[4] = {-1.0f, 0.0f, -1.0f, 1.0f};
    const float top[4] = {1.0f, 1.0f, 1.0f, 2.0f};
    const float bottom[4] = {1.0f, -1.0f, 1.0f, 2.0f};
    std::copy(left, left + 4, a.position);
    std::copy(top, top + 4, b.position);
    std::copy(bottom, bottom + 4, c.position);
    canvas.Triangles({a, b, c});
    canvas.Finish();
    // The near plane z = 0 meets both edges from the left vertex half way in clip space, at
    // (0, +-0.5, 0, 1.5): x = 16 on the screen. Only pixels right of it are drawn.
    EXPECT_EQ(canvas.Pixel(17, 16), 0xFFFFFFFFu);
    // The right side has x / w = 1 / 2, which is column (0.5 + 1) * 16 = 24 on the screen, so
    // column 23 is the last one the triangle covers.
    EXPECT_EQ(canvas.Pixel(23, 16), 0xFFFFFFFFu);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 16; ++x) {
        ASSERT_EQ(canvas.Pixel(x, y), 0u) << x << "," << y;
      }
    }
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        // Pixels outside the triangle still hold the initial depth 1, and those inside must stay
        // within the range. A vertex made by the clipper with a depth below 0 would show here.
        const float d = canvas.Depth(x, y);
        ASSERT_TRUE(d >= 0.0f && d <= 1.0f) << d;
      }
    }
  }
  {
    Canvas canvas(32, 32);
    // If clipping splits the huge triangle into pieces, pieces that overlap would add up to 0x80
    // and a seam between them would leave 0.
    canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    Vertex a, b, c;
    const float p0[4] = {-1e6f, -1e6f, 0.5f, 1.0f};
    const float p1[4] = {1e6f, -1e6f, 0.5f, 1.0f};
    const float p2[4] = {0.0f, 1e6f, 0.5f, 1.0f};
    std::copy(p0, p0 + 4, a.position);
    std::copy(p1, p1 + 4, b.position);
    std::copy(p2, p2 + 4, c.position);
    for (Vertex* v : {&a, &b, &c}) {
      std::fill(v->diffuse, v->diffuse + 4, 0.25f);
    }
    canvas.Triangles({a, b, c});
    canvas.Finish();
    for (std::uint32_t p : canvas.color) {
      ASSERT_EQ(p, 0x40404040u);
    }
  }
  {
    // Not-a-number and infinite positions draw nothing and do no harm.
    Canvas canvas(16, 16);
    Vertex a = canvas.At(0, 0), b = canvas.At(16, 0), c = canvas.At(0, 16);
    // One vertex gets a NaN x and another an infinite w, so both triangles drawn below contain
    // both kinds of bad value, once in each winding.
    b.position[0] = std::nanf("");
    c.position[3] = INFINITY;
    canvas.Triangles({a, b, c, a, c, b});
    canvas.Finish();
    SUCCEED();
  }
  {
    // Entirely behind the eye: nothing.
    Canvas canvas(16, 16);
    // Dividing by w = -1 would put these vertices at ordinary places on the screen with a depth of
    // 0.5. The sign of w is what tells that they are behind the eye, so it has to be examined
    // before the division.
    Vertex a = canvas.At(0, 0, 0.5f, -1.0f);
    Vertex b = canvas.At(16, 0, 0.5f, -1.0f);
    Vertex c = canvas.At(0, 16, 0.5f, -1.0f);
    canvas.Triangles({a, b, c});
    canvas.Finish();
    for (std::uint32_t p : canvas.color) {
      ASSERT_EQ(p, 0u);
    }
  }
}

// Vertices shared by many triangles are placed on the screen once a draw: the same vertex data
// drawn through two viewports lands in each of them.
TEST(CpuRasterTest, SameVerticesThroughTwoViewports) {
  Canvas canvas(64, 32);
  canvas.Clear(0xFF000000u);
  TextureStage& stage = canvas.state.stages[0];
  // Colour and alpha come straight from the vertices, so no texture coordinates are needed in the
  // vertex data below.
  stage.colorOp = stage.alphaOp = D3DTOP_SELECTARG1;
  stage.colorArg[1] = stage.alphaArg[1] = D3DTA_DIFFUSE;
  // The whole viewport, as two triangles sharing a diagonal.
  std::vector<Vertex> corners(4);
  const float clip[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
  for (int k = 0; k < 4; ++k) {
    corners[static_cast<std::size_t>(k)].position[0] = clip[k][0];
    corners[static_cast<std::size_t>(k)].position[1] = clip[k][1];
    corners[static_cast<std::size_t>(k)].position[2] = 0.5f;
    corners[static_cast<std::size_t>(k)].diffuse[1] = 0.0f;
    corners[static_cast<std::size_t>(k)].diffuse[2] = 0.0f;
  }
  // Corners 0 and 2 are used by both triangles. Triangles() would give each use a vertex of its
  // own, which is why this test fills in the draw data itself.
  const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  VertexData data;
  data.floats = corners.front().position;
  data.count = 4;
  data.stride = kStride;
  IndexData index;
  index.indices = indices;
  index.triangleCount = 2;
  canvas.state.viewport = {0, 0, 32, 32, 0.0f, 1.0f};
  canvas.renderer().Draw(canvas.state, data, index);
  canvas.state.viewport = {32, 0, 32, 32, 0.0f, 1.0f};
  // The vertex and index memory is the same as in the draw before, and just the viewport has
  // moved. Screen positions kept from the first draw would paint the left half again and leave the
  // columns from 32 on black.
  canvas.renderer().Draw(canvas.state, data, index);
  // Columns 31 and 32 lie on either side of the border between the viewports, 0 and 63 at the
  // outer edges.
  for (const int x : {0, 31, 32, 63}) {
    for (const int y : {0, 31}) {
      EXPECT_EQ(canvas.Pixel(x, y), 0xFFFF0000u) << x << ", " << y;
    }
  }
}

// A triangle that names a vertex past the vertex data is skipped, the others drawn; with no
// vertex data at all nothing is read. The data here is exactly as long as it is said to be, so
// that the sanitizers see any read past it.
// Three vertices, exactly as many floats as they take: the top left half of an 8x8 canvas.
struct CornerVertices {
  explicit CornerVertices(const Canvas& canvas) {
    for (const Vertex& v : {canvas.At(0, 0), canvas.At(8, 0), canvas.At(0, 8)}) {
      floats.insert(floats.end(), v.position, v.position + kStride);
    }
    data.floats = floats.data();
    data.count = 3;
    data.stride = kStride;
  }
  std::vector<float> floats;
  VertexData data;
};

TEST(CpuRasterTest, TrianglesNamingVerticesOutsideTheDataAreSkipped) {
  Canvas canvas(8, 8);
  canvas.Clear(0u);
  const CornerVertices corners(canvas);
  VertexData data = corners.data;
  const std::uint16_t indices[6] = {0, 1, 3, 0, 1, 2};
  canvas.renderer().Draw(canvas.state, data, IndexData{indices, true, 2, 0});
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(canvas.Pixel(7, 7), 0u);

  canvas.Clear(0u);
  std::vector<float> position(corners.floats.begin(), corners.floats.begin() + 4);
  data.floats = position.data();
  data.count = 0;
  canvas.renderer().Draw(canvas.state, data, IndexData{indices + 3, true, 1, 0});
  EXPECT_EQ(canvas.Pixel(1, 1), 0u);
}

// A caller may give the indices' span, which the renderer then does not look for: triangles
// naming an index outside it are skipped, and one reaching past the data is not believed.
TEST(CpuRasterTest, IndexSpanGivenByTheCaller) {
  struct Case {
    std::uint32_t lowest, highest;
    bool drawn;
  };
  const Case cases[] = {{0, 2, true}, {0, 1, false}, {1, 2, false}, {0, 3, true}, {0, 100000, true}};
  for (const InstructionSet set : {InstructionSet::Sse2, InstructionSet::Auto}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "span " << c.lowest << "-" << c.highest
                                      << (set == InstructionSet::Sse2 ? ", SSE2" : ""));
      Canvas canvas(8, 8, {1, set});
      canvas.Clear(0u);
      const CornerVertices corners(canvas);
      const std::uint16_t indices[3] = {0, 1, 2};
      IndexData index{indices, true, 1, 0};
      index.lowest = c.lowest;
      index.highest = c.highest;
      canvas.renderer().Draw(canvas.state, corners.data, index);
      EXPECT_EQ(canvas.Pixel(1, 1), c.drawn ? 0xFFFFFFFFu : 0u);
    }
  }
}

TEST(CpuRasterTest, DepthTestAndViewportDepthRange) {
  Canvas canvas(16, 16);
  // With this range a vertex depth z is stored as 0.25 + 0.5 z: 0.2 becomes 0.35, 0.8 becomes 0.65
  // and 0.9 becomes 0.7.
  canvas.state.viewport.minZ = 0.25f;
  canvas.state.viewport.maxZ = 0.75f;
  canvas.Clear(0, 1.0f);
  Vertex red;
  red.diffuse[1] = red.diffuse[2] = 0.0f;
  Vertex green;
  green.diffuse[0] = green.diffuse[2] = 0.0f;
  canvas.Rect(0, 0, 16, 16, red, 0, 0, 1, 1, 0.2f);    // nearer, drawn first
  canvas.Rect(0, 0, 8, 16, green, 0, 0, 1, 1, 0.8f);   // farther: hidden
  canvas.Rect(8, 0, 16, 16, green, 0, 0, 1, 1, 0.2f);  // equal: LESSEQUAL passes
  EXPECT_EQ(canvas.Pixel(4, 4), 0xFFFF0000u);
  EXPECT_EQ(canvas.Pixel(12, 4), 0xFF00FF00u);
  EXPECT_FLOAT_EQ(canvas.Depth(4, 4), 0.25f + 0.2f * 0.5f);
  // Depth writes off keep the buffer; the test off draws regardless.
  canvas.state.depthWrite = false;
  canvas.state.depthFunc = D3DCMP_ALWAYS;
  // Its depth of 0.7 lies behind the stored 0.35, so LESSEQUAL would hide it; ALWAYS lets the
  // colour through while the depth buffer keeps 0.35.
  canvas.Rect(0, 0, 4, 4, green, 0, 0, 1, 1, 0.9f);
  EXPECT_EQ(canvas.Pixel(1, 1), 0xFF00FF00u);
  EXPECT_FLOAT_EQ(canvas.Depth(1, 1), 0.35f);
  canvas.state.depthEnable = false;
  // Writes are turned on again on purpose: with the test disabled, the buffer must still not
  // receive 0.7.
  canvas.state.depthWrite = true;
  canvas.Rect(12, 12, 16, 16, red, 0, 0, 1, 1, 0.9f);
  EXPECT_EQ(canvas.Pixel(13, 13), 0xFFFF0000u);
  EXPECT_FLOAT_EQ(canvas.Depth(13, 13), 0.35f);  // no test: no write either
}

TEST(CpuRasterTest, AlphaTestComparesEightBitAlpha) {
  // The comparison reads as alpha, function, reference. GREATER with 127 passes because 128 > 127,
  // and GREATER with 128 fails.
  struct Case {
    std::uint32_t func;
    std::uint32_t ref;
    bool drawn;
  };
  // Diffuse alpha 0.5 becomes 128.
  const Case cases[] = {
      {D3DCMP_GREATER, 127, true},  {D3DCMP_GREATER, 128, false}, {D3DCMP_GREATEREQUAL, 128, true},
      {D3DCMP_LESS, 128, false},    {D3DCMP_LESSEQUAL, 128, true}, {D3DCMP_EQUAL, 128, true},
      {D3DCMP_NOTEQUAL, 128, false}, {D3DCMP_NEVER, 0, false},    {D3DCMP_ALWAYS, 255, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "func " << c.func << " ref " << c.ref);
    Canvas canvas(8, 8);
    canvas.state.alphaTest = true;
    canvas.state.alphaFunc = c.func;
    canvas.state.alphaRef = c.ref;
    Vertex v;
    // 0.5 * 255 = 127.5 rounds up to 128. The references 127 and 128 therefore tell apart a test
    // on the rounded byte from one on the float or on a truncated value.
    v.diffuse[3] = 0.5f;
    canvas.Rect(0, 0, 8, 8, v);
    EXPECT_EQ(canvas.Pixel(3, 3), c.drawn ? 0x80FFFFFFu : 0u);
    // A rejected pixel must leave depth alone too: it keeps the initial 1 instead of taking the
    // rectangle's 0.5.
    EXPECT_EQ(canvas.Depth(3, 3), c.drawn ? 0.5f : 1.0f);
  }
}

// Reference blend factor for one channel on the scale 0..255, where 255 stands for one. s, d and k
// are the source, destination and constant values of that channel, sa and da the two alphas. In
// the alpha channel s and d are the alphas themselves, so the colour factors turn into alpha
// factors there.
std::uint32_t Factor(std::uint32_t factor, unsigned s, unsigned sa, unsigned d, unsigned da, unsigned k, bool alpha) {
  switch (factor) {
    case D3DBLEND_ZERO: return 0;
    case D3DBLEND_ONE: return 255;
    case D3DBLEND_SRCCOLOR: return s;
    case D3DBLEND_INVSRCCOLOR: return 255 - s;
    case D3DBLEND_SRCALPHA: return sa;
    case D3DBLEND_INVSRCALPHA: return 255 - sa;
    case D3DBLEND_DESTALPHA: return da;
    case D3DBLEND_INVDESTALPHA: return 255 - da;
    case D3DBLEND_DESTCOLOR: return d;
    case D3DBLEND_INVDESTCOLOR: return 255 - d;
    // The saturating factor is the smaller of source alpha and inverse destination alpha for the
    // colours, but one for alpha. With the values used below that is min(150, 255 - 96) = 150.
    case D3DBLEND_SRCALPHASAT: return alpha ? 255 : std::min(sa, 255 - da);
    case D3DBLEND_BLENDFACTOR: return k;
    case D3DBLEND_INVBLENDFACTOR: return 255 - k;
    // Reached by the two BOTH factors when they are given for the destination, since the loop
    // leaves them out for the source only. The expected result there is a factor of one.
    default: return 255;
  }
}

TEST(CpuRasterTest, EveryBlendFactorAndOperation) {
  const std::uint32_t dst = Argb(0x60, 0x20, 0x90, 0xF0);
  const std::uint32_t blendFactor = Argb(0x33, 0x44, 0x99, 0xEE);
  const float src[4] = {200 / 255.0f, 100 / 255.0f, 10 / 255.0f, 150 / 255.0f};
  const std::uint32_t src8 = Argb(150, 200, 100, 10);
  // Into a target without alpha too: its alpha reads 255 and is stored as 255, and the
  // source alpha still weighs the colours where a factor reads it.
  for (const bool targetAlpha : {true, false}) {
    for (std::uint32_t op = D3DBLENDOP_ADD; op <= D3DBLENDOP_MAX; ++op) {
      for (std::uint32_t s = D3DBLEND_ZERO; s <= D3DBLEND_INVBLENDFACTOR; ++s) {
        for (std::uint32_t d = D3DBLEND_ZERO; d <= D3DBLEND_INVBLENDFACTOR; ++d) {
          if (s == D3DBLEND_BOTHSRCALPHA || s == D3DBLEND_BOTHINVSRCALPHA) {
            continue;  // checked below as the pair they stand for
          }
          SCOPED_TRACE(testing::Message() << "op " << op << " src " << s << " dst " << d << " alpha " << targetAlpha);
          Canvas canvas(4, 2);
          if (!targetAlpha) {
            canvas.WithoutAlpha();
          }
          canvas.Clear(dst);
          canvas.state.blend = {true, s, d, op, false, 2, 1, 1, blendFactor};
          Vertex v;
          std::copy(src, src + 4, v.diffuse);
          canvas.Rect(0, 0, 4, 2, v);
          const unsigned da = targetAlpha ? Channel(dst, 24) : 255u;
          std::uint32_t expected = targetAlpha ? 0u : 0xFF000000u;
          for (int shift = 0; shift < (targetAlpha ? 32 : 24); shift += 8) {
            const bool alpha = shift == 24;
            const unsigned sc = Channel(src8, shift), dc = Channel(dst, shift);
            const unsigned fs = Factor(s, sc, Channel(src8, 24), dc, da, Channel(blendFactor, shift), alpha);
            const unsigned fd = Factor(d, sc, Channel(src8, 24), dc, da, Channel(blendFactor, shift), alpha);
            const int ts = static_cast<int>(MulDiv255(sc, fs));
            const int td = static_cast<int>(MulDiv255(dc, fd));
            int c = 0;
            switch (op) {
              case D3DBLENDOP_ADD: c = std::min(ts + td, 255); break;
              case D3DBLENDOP_SUBTRACT: c = std::max(ts - td, 0); break;
              case D3DBLENDOP_REVSUBTRACT: c = std::max(td - ts, 0); break;
              case D3DBLENDOP_MIN: c = static_cast<int>(std::min(sc, dc)); break;
              default: c = static_cast<int>(std::max(sc, dc)); break;
            }
            expected |= static_cast<std::uint32_t>(c) << shift;
          }
          ASSERT_EQ(canvas.Pixel(1, 1), expected) << std::hex << canvas.Pixel(1, 1) << " vs " << expected;
        }
      }
    }
  }
  // BOTHSRCALPHA is SRCALPHA, INVSRCALPHA; the separate alpha factors apply to alpha alone.
  Canvas canvas(4, 2);
  canvas.Clear(dst);
  canvas.state.blend = {true, D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, true, D3DBLEND_ZERO,
                        D3DBLEND_ONE, D3DBLENDOP_ADD, 0};
  Vertex v;
  std::copy(src, src + 4, v.diffuse);
  canvas.Rect(0, 0, 4, 2, v);
  std::uint32_t expected = Channel(dst, 24) << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    expected |= (MulDiv255(Channel(src8, shift), 150) + MulDiv255(Channel(dst, shift), 105)) << shift;
  }
  EXPECT_EQ(canvas.Pixel(0, 0), expected);
}

TEST(CpuRasterTest, ColourWriteMaskAndTargetsWithoutAlpha) {
  Canvas canvas(4, 2);
  canvas.Clear(Argb(0x11, 0x22, 0x33, 0x44));
  canvas.state.colorWriteMask = 1u | 4u;  // red and blue
  Vertex v;
  canvas.Rect(0, 0, 4, 2, v);
  // White is written where the mask allows it; alpha and green keep the cleared 0x11 and 0x33.
  EXPECT_EQ(canvas.Pixel(0, 0), Argb(0x11, 0xFF, 0x33, 0xFF));

  std::vector<std::uint32_t> color(8, 0u);
  // Canvas sets up its target with a depth buffer and stored alpha, so this case needs its own
  // renderer: no depth pointer, a depth pitch of 0 and the alpha flag off.
  Renderer renderer({1});
  renderer.SetTarget({color.data(), nullptr, 4, 2, 4, 0, false});
  DrawState state;
  state.viewport = {0, 0, 4, 2, 0, 1};
  state.stages[0].colorOp = D3DTOP_SELECTARG1;
  state.stages[0].colorArg[1] = D3DTA_DIFFUSE;
  state.stages[0].alphaOp = D3DTOP_SELECTARG1;
  state.stages[0].alphaArg[1] = D3DTA_DIFFUSE;
  // The memory holds 0 in the alpha byte. Taken at its word, a factor of destination alpha would
  // turn the white source black, so the white result shows that the target's alpha counts as one.
  state.blend = {true, D3DBLEND_DESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD};
  Vertex quad[6];
  const float xy[6][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, 1}, {1, -1}, {-1, -1}};
  for (int i = 0; i < 6; ++i) {
    quad[i].position[0] = xy[i][0];
    quad[i].position[1] = xy[i][1];
    quad[i].position[2] = 0.5f;
    // With a source alpha of 0 the blended alpha is 0 as well, so a stored 255 cannot come from
    // the blend.
    quad[i].diffuse[3] = 0.0f;
  }
  const std::uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
  VertexData data;
  data.floats = quad[0].position;
  data.count = 6;
  data.stride = kStride;
  renderer.Draw(state, data, {indices, true, 2, 0});
  renderer.Finish();
  // Destination alpha reads 1 and the stored alpha is 255.
  EXPECT_EQ(color[0], 0xFFFFFFFFu);
}

// Each texture-stage operation on diffuse D, texture T and factor F, checked against its
// formula. The texture is one texel, so sampling adds no error.
TEST(CpuRasterTest, TextureStageOperations) {
  const float D[4] = {0.8f, 0.4f, 0.2f, 0.6f};
  const float T[4] = {0.6f, 0.5f, 1.0f, 0.4f};
  const float F[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  // The texture keeps eight bits a channel, so the expected values must start from what it can
  // hold. Of the channels of T just green changes: 0.5 * 255 = 127.5 becomes 128, or about 0.502.
  // D and F reach the stages as floats and are not rounded.
  auto q = [](float x) { return std::round(x * 255.0f) / 255.0f; };
  const float Tq[4] = {q(T[0]), q(T[1]), q(T[2]), q(T[3])};
  // arg0 is the third operand, which MULTIPLYADD and LERP read; the other rows leave it at 0.
  // Colour and alpha operations get the same arguments. The expected values are in the order red,
  // green, blue, alpha and may lie outside 0..1, because they are clamped before the comparison.
  struct Case {
    const char* name;
    std::uint8_t op;
    std::uint8_t arg0, arg1, arg2;
    std::uint8_t alphaOp;
    float expected[4];
  };
  const std::uint8_t tex = D3DTA_TEXTURE, dif = D3DTA_DIFFUSE, tf = D3DTA_TFACTOR;
  const std::uint8_t cur = D3DTA_CURRENT;
  // A literal 1.0 or 0.0 in an expected result mostly marks a channel that saturates. The blue of
  // modulate4x is 4 * 1.0 * 0.6 = 2.4 and clamps to 1; the red of subtract is 0.6 - 0.8 and clamps
  // to 0.
  const Case cases[] = {
      {"modulate", D3DTOP_MODULATE, 0, tex, dif, D3DTOP_MODULATE,
       {Tq[0] * D[0], Tq[1] * D[1], Tq[2] * D[2], Tq[3] * D[3]}},
      {"modulate2x", D3DTOP_MODULATE2X, 0, tex, dif, D3DTOP_SELECTARG2, {2 * Tq[0] * D[0], 2 * Tq[1] * D[1], 2 * Tq[2] * D[2], D[3]}},
      {"modulate4x", D3DTOP_MODULATE4X, 0, tex, tf, D3DTOP_SELECTARG1, {4 * Tq[0] * F[0], 4 * Tq[1] * F[1], 1.0f, Tq[3]}},
      {"add", D3DTOP_ADD, 0, tex, dif, D3DTOP_ADD, {1.0f, Tq[1] + D[1], 1.0f, 1.0f}},
      {"addsigned", D3DTOP_ADDSIGNED, 0, tex, dif, D3DTOP_ADDSIGNED,
       {Tq[0] + D[0] - 0.5f, Tq[1] + D[1] - 0.5f, 0.7f, Tq[3] + D[3] - 0.5f}},
      {"addsigned2x", D3DTOP_ADDSIGNED2X, 0, tex, tf, D3DTOP_SELECTARG2,
       {2 * (Tq[0] + F[0] - 0.5f), 2 * (Tq[1] + F[1] - 0.5f), 1.0f, F[3]}},
      {"subtract", D3DTOP_SUBTRACT, 0, tex, dif, D3DTOP_SUBTRACT, {0.0f, Tq[1] - D[1], Tq[2] - D[2], 0.0f}},
      {"addsmooth", D3DTOP_ADDSMOOTH, 0, tex, dif, D3DTOP_SELECTARG1,
       {Tq[0] + D[0] - Tq[0] * D[0], Tq[1] + D[1] - Tq[1] * D[1], 1.0f, Tq[3]}},
      {"blenddiffusealpha", D3DTOP_BLENDDIFFUSEALPHA, 0, tex, tf, D3DTOP_BLENDDIFFUSEALPHA,
       {F[0] + (Tq[0] - F[0]) * D[3], F[1] + (Tq[1] - F[1]) * D[3], F[2] + (Tq[2] - F[2]) * D[3],
        F[3] + (Tq[3] - F[3]) * D[3]}},
      {"blendtexturealpha", D3DTOP_BLENDTEXTUREALPHA, 0, dif, tf, D3DTOP_SELECTARG1,
       {F[0] + (D[0] - F[0]) * Tq[3], F[1] + (D[1] - F[1]) * Tq[3], F[2] + (D[2] - F[2]) * Tq[3], D[3]}},
      {"blendfactoralpha", D3DTOP_BLENDFACTORALPHA, 0, tex, dif, D3DTOP_SELECTARG1,
       {D[0] + (Tq[0] - D[0]) * F[3], D[1] + (Tq[1] - D[1]) * F[3], D[2] + (Tq[2] - D[2]) * F[3], Tq[3]}},
      {"blendtexturealphapm", D3DTOP_BLENDTEXTUREALPHAPM, 0, tf, dif, D3DTOP_SELECTARG1,
       {F[0] + D[0] * (1 - Tq[3]), F[1] + D[1] * (1 - Tq[3]), F[2] + D[2] * (1 - Tq[3]), F[3]}},
      {"blendcurrentalpha", D3DTOP_BLENDCURRENTALPHA, 0, tex, tf, D3DTOP_SELECTARG1,
       {F[0] + (Tq[0] - F[0]) * D[3], F[1] + (Tq[1] - F[1]) * D[3], F[2] + (Tq[2] - F[2]) * D[3], Tq[3]}},
      {"modulatealpha_addcolor", D3DTOP_MODULATEALPHA_ADDCOLOR, 0, tf, tex, D3DTOP_SELECTARG1,
       {F[0] + F[3] * Tq[0], F[1] + F[3] * Tq[1], 1.0f, F[3]}},
      {"modulatecolor_addalpha", D3DTOP_MODULATECOLOR_ADDALPHA, 0, tf, tex, D3DTOP_SELECTARG1,
       {F[0] * Tq[0] + F[3], F[1] * Tq[1] + F[3], 1.0f, F[3]}},
      {"modulateinvalpha_addcolor", D3DTOP_MODULATEINVALPHA_ADDCOLOR, 0, tf, tex, D3DTOP_SELECTARG1,
       {(1 - F[3]) * Tq[0] + F[0], (1 - F[3]) * Tq[1] + F[1], (1 - F[3]) * Tq[2] + F[2], F[3]}},
      {"modulateinvcolor_addalpha", D3DTOP_MODULATEINVCOLOR_ADDALPHA, 0, tf, tex, D3DTOP_SELECTARG1,
       {(1 - F[0]) * Tq[0] + F[3], 1.0f, (1 - F[2]) * Tq[2] + F[3], F[3]}},
      {"dotproduct3", D3DTOP_DOTPRODUCT3, 0, tex, dif, D3DTOP_SELECTARG1,
       {0.0f, 0.0f, 0.0f, 0.0f}},  // filled below
      {"multiplyadd", D3DTOP_MULTIPLYADD, tf, tex, dif, D3DTOP_MULTIPLYADD,
       {F[0] + Tq[0] * D[0], F[1] + Tq[1] * D[1], F[2] + Tq[2] * D[2], 1.0f}},
      {"lerp", D3DTOP_LERP, tf, tex, dif, D3DTOP_LERP,
       {D[0] + (Tq[0] - D[0]) * F[0], D[1] + (Tq[1] - D[1]) * F[1], D[2] + (Tq[2] - D[2]) * F[2],
        D[3] + (Tq[3] - D[3]) * F[3]}},
      {"complement", D3DTOP_SELECTARG1, 0, tex | D3DTA_COMPLEMENT, dif, D3DTOP_SELECTARG1,
       {1 - Tq[0], 1 - Tq[1], 1 - Tq[2], 1 - Tq[3]}},
      {"alphareplicate", D3DTOP_SELECTARG1, 0, tex | D3DTA_ALPHAREPLICATE, dif, D3DTOP_SELECTARG1,
       {Tq[3], Tq[3], Tq[3], Tq[3]}},
      {"current is diffuse", D3DTOP_SELECTARG1, 0, cur, tex, D3DTOP_SELECTARG2, {D[0], D[1], D[2], Tq[3]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(4, 2);
    Texture texture;
    // Packs T by the same rounding as q, so that the texel and Tq stand for the same numbers.
    const std::uint32_t texel = Argb(static_cast<unsigned>(std::lround(T[3] * 255)), static_cast<unsigned>(std::lround(T[0] * 255)),
                                     static_cast<unsigned>(std::lround(T[1] * 255)), static_cast<unsigned>(std::lround(T[2] * 255)));
    canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, &texel, 1, 1, 4);
    std::copy(F, F + 4, canvas.state.textureFactor);
    TextureStage& st = canvas.state.stages[0];
    st.colorOp = c.op;
    st.colorArg[0] = c.arg0;
    st.colorArg[1] = c.arg1;
    st.colorArg[2] = c.arg2;
    st.alphaOp = c.alphaOp;
    st.alphaArg[0] = c.arg0;
    st.alphaArg[1] = c.arg1;
    st.alphaArg[2] = c.arg2;
    Vertex v;
    std::copy(D, D + 4, v.diffuse);
    canvas.Rect(0, 0, 4, 2, v);
    float e[4];
    std::copy(c.expected, c.expected + 4, e);
    // The dot product of the signed colours goes to all four channels, alpha included, whatever
    // alphaOp says. Here it is about 0.2 * 0.6 + 0.004 * -0.2 + 1 * -0.6 = -0.48, so the clamped
    // result is 0 throughout, even in alpha, where the stage selects the texture.
    if (c.op == D3DTOP_DOTPRODUCT3) {
      float d = 0;
      for (int i = 0; i < 3; ++i) {
        d += (Tq[i] * 2 - 1) * (D[i] * 2 - 1);
      }
      std::fill(e, e + 4, d);
    }
    auto to8 = [](float x) { return static_cast<unsigned>(std::floor(std::clamp(x, 0.0f, 1.0f) * 255.0f + 0.5f)); };
    // One step of tolerance, since the stages may round a value near one half to the other side
    // than this float calculation does.
    ExpectNear(canvas.Pixel(1, 1), Argb(to8(e[3]), to8(e[0]), to8(e[1]), to8(e[2])), 1);
  }
}

// A stage that reads a missing texture ends the cascade; TEMP collects a result; specular is
// added at the end.
TEST(CpuRasterTest, StageCascadeRules) {
  Vertex v;
  v.diffuse[0] = 0.2f;
  v.diffuse[1] = 0.4f;
  v.diffuse[2] = 0.6f;
  v.specular[0] = 0.5f;
  {
    Canvas canvas(4, 2);  // default stage 0 without a texture: the diffuse colour
    // This stage would double the colour to 102, 204 and a saturated 255. Since the cascade ends
    // at stage 0, which finds no texture, the plain diffuse 51, 102, 153 has to come out.
    canvas.state.stages[1].colorOp = D3DTOP_ADD;
    canvas.state.stages[1].colorArg[1] = D3DTA_CURRENT;
    canvas.state.stages[1].colorArg[2] = D3DTA_CURRENT;
    canvas.Rect(0, 0, 4, 2, v);
    EXPECT_EQ(canvas.Pixel(0, 0), Argb(255, 51, 102, 153));
  }
  {
    Canvas canvas(4, 2);
    canvas.state.stages[0] = {};
    canvas.state.stages[0].colorOp = D3DTOP_SELECTARG1;
    canvas.state.stages[0].colorArg[1] = D3DTA_TFACTOR;
    canvas.state.stages[0].alphaOp = D3DTOP_SELECTARG1;
    canvas.state.stages[0].alphaArg[1] = D3DTA_DIFFUSE;
    // The factor 0.2 goes to TEMP, which leaves CURRENT at the diffuse colour. Stage 1 can then
    // add the two: 0.2 + (0.2, 0.4, 0.6) = (0.4, 0.6, 0.8).
    canvas.state.stages[0].resultArg = D3DTA_TEMP;
    canvas.state.stages[1].colorOp = D3DTOP_ADD;
    canvas.state.stages[1].colorArg[1] = D3DTA_TEMP;
    canvas.state.stages[1].colorArg[2] = D3DTA_CURRENT;
    canvas.state.stages[1].alphaOp = D3DTOP_SELECTARG1;
    canvas.state.stages[1].alphaArg[1] = D3DTA_CURRENT;
    // Stage 2 reads a texture that is not there: it and stage 3 take no part.
    canvas.state.stages[2].colorOp = D3DTOP_SELECTARG1;
    canvas.state.stages[2].colorArg[1] = D3DTA_TEXTURE;
    canvas.state.stages[3].colorOp = D3DTOP_SELECTARG1;
    canvas.state.stages[3].colorArg[1] = D3DTA_SPECULAR;
    const float factor[4] = {0.2f, 0.2f, 0.2f, 0.2f};
    std::copy(factor, factor + 4, canvas.state.textureFactor);
    // Adds the specular red of 0.5 after the last active stage: 0.4 + 0.5 = 0.9, and 0.9 * 255 =
    // 229.5 gives the expected 230. Stage 3 would have replaced the colour by the specular alone,
    // so it shows if the cascade runs on too far.
    canvas.state.specularEnable = true;
    canvas.Rect(0, 0, 4, 2, v);
    EXPECT_EQ(canvas.Pixel(0, 0), Argb(255, 230, 153, 204));
  }
}

// Stage 0 bump-maps stage 1: (du, dv) times stage 0's matrix moves stage 1's coordinates; the
// luminance variant scales stage 1's colour.
TEST(CpuRasterTest, BumpEnvironmentMapping) {
  for (bool luminance : {false, true}) {
    SCOPED_TRACE(luminance ? "luminance" : "plain");
    Canvas canvas(8, 8);
    Texture bump, colours;
    const std::uint8_t duDv[2] = {64, 0};  // du = 64/127, dv = 0
    canvas.SetTexture(0, bump, D3DFMT_V8U8, duDv, 1, 1, 2);
    const std::uint32_t texels[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    canvas.SetTexture(1, colours, D3DFMT_A8R8G8B8, texels, 4, 1, 4);
    // In the fixed-function stages the matrix and the luminance values belong to the stage that
    // holds the bump map, not to the one whose coordinates are moved.
    TextureStage& s0 = canvas.state.stages[0];
    s0.colorOp = luminance ? D3DTOP_BUMPENVMAPLUMINANCE : D3DTOP_BUMPENVMAP;
    s0.bumpMatrix[0] = 1.0f;  // u' = u + du
    s0.luminanceScale = 0.5f;
    s0.luminanceOffset = 0.0f;
    TextureStage& s1 = canvas.state.stages[1];
    s1.colorOp = D3DTOP_SELECTARG1;
    s1.colorArg[1] = D3DTA_TEXTURE;
    s1.alphaOp = D3DTOP_SELECTARG1;
    s1.alphaArg[1] = D3DTA_TEXTURE;
    // Every pixel samples u = 0.1 (texel 0) before the offset of about 0.5 (texel 2).
    canvas.Rect(0, 0, 8, 8, Vertex{}, 0.1f, 0.5f, 0.1f, 0.5f);
    // The luminance of a V8U8 texel is 1: the scale is saturate(1 * 0.5 + 0) = 0.5.
    EXPECT_EQ(canvas.Pixel(4, 4), luminance ? Argb(128, 0, 0, 128) : 0xFF0000FFu);
  }
}

struct AddressCase {
  std::uint32_t mode;
  int expected[16];  // texel index per pixel, -1: the border colour
};

// Sixteen pixels sample u = -1 + (x + 0.5) / 4 on a four-texel row, point-sampled.
TEST(CpuRasterTest, AddressingModes) {
  // Pixel x falls into texel x - 4 before addressing, so the row asks for texels -4 to 11. MIRROR
  // folds texel -4 to 3 and repeats the fold on the right as well; MIRRORONCE folds the same way
  // on the left but stays at texel 3 from pixel 7 on.
  const AddressCase cases[] = {
      {D3DTADDRESS_WRAP, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
      {D3DTADDRESS_MIRROR, {3, 2, 1, 0, 0, 1, 2, 3, 3, 2, 1, 0, 0, 1, 2, 3}},
      {D3DTADDRESS_CLAMP, {0, 0, 0, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
      {D3DTADDRESS_BORDER, {-1, -1, -1, -1, 0, 1, 2, 3, -1, -1, -1, -1, -1, -1, -1, -1}},
      {D3DTADDRESS_MIRRORONCE, {3, 2, 1, 0, 0, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
  };
  const std::uint32_t texels[4] = {0xFF100000u, 0xFF200000u, 0xFF300000u, 0xFF400000u};
  const std::uint32_t border = 0xFF0000EEu;
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    Canvas canvas(16, 2);
    Texture texture;
    canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels, 4, 1, 4);
    canvas.state.samplers[0].addressU = c.mode;
    canvas.state.samplers[0].borderColor = border;
    canvas.state.stages[0].colorArg[2] = D3DTA_TFACTOR;  // white
    // Starting half a pixel to the left puts the pixel centres in the middle of texels: u at pixel
    // x is -1 + (x + 0.5) * 4 / 16. Starting at 0 would sample exactly on the texel borders, where
    // rounding decides.
    canvas.Rect(-0.5f, 0, 15.5f, 2, Vertex{}, -1.0f, 0.5f, 3.0f, 0.5f);
    for (int x = 0; x < 16; ++x) {
      const int e = c.expected[x];
      EXPECT_EQ(canvas.Pixel(x, 0), e < 0 ? border : texels[e]) << x;
    }
  }
}

// Linear filtering weighs the four nearest texel centres with 8-bit weights; MIPFILTER picks
// levels by the footprint of a pixel.
TEST(CpuRasterTest, LinearFilteringAndMipLevels) {
  {
    Canvas canvas(8, 2);
    Texture texture;
    const std::uint32_t texels[2] = {0xFF000000u, 0xFFFF0000u};
    canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels, 2, 1, 4);
    // Two texels over eight pixels is a footprint of a quarter texel, so the magnifying filter is
    // the one that applies.
    canvas.state.samplers[0].magFilter = D3DTEXF_LINEAR;
    canvas.state.samplers[0].addressU = D3DTADDRESS_CLAMP;
    // u at pixel x is x / 8 (+ 1/16 for the centre): texel space s = 2u - 0.5.
    canvas.Rect(0, 0, 8, 2, Vertex{}, 0.0f, 0.5f, 1.0f, 0.5f);
    canvas.Finish();
    for (int x = 0; x < 8; ++x) {
      // At x = 4, s = 2 * 0.5 - 0.5 = 0.5, half way between the texels, which gives a red of about
      // 127. Below 0 and above 1 the clamped address repeats an end texel, hence the clamp of the
      // weight.
      const float s = 2.0f * (static_cast<float>(x) / 8.0f) - 0.5f;
      const float w = std::clamp(s, 0.0f, 1.0f);
      const auto red = static_cast<int>(Channel(canvas.Pixel(x, 0), 16));
      EXPECT_NEAR(red, 255.0f * w, 2.0f) << x;
    }
  }
  {
    // Three levels, 4x4 red, 2x2 green, 1x1 blue: a texture squeezed 4:1 reads level 2.
    Canvas canvas(8, 8);
    Texture texture;
    std::vector<std::uint32_t> l0(16, 0xFFFF0000u), l1(4, 0xFF00FF00u), l2(1, 0xFF0000FFu);
    // Width, height, pitch in bytes, texels and version of each level. One plain colour a level
    // makes the chosen level readable from the pixel.
    const Texture::Level levels[3] = {{4, 4, 16, reinterpret_cast<const std::uint8_t*>(l0.data()), 1},
                                      {2, 2, 8, reinterpret_cast<const std::uint8_t*>(l1.data()), 1},
                                      {1, 1, 4, reinterpret_cast<const std::uint8_t*>(l2.data()), 1}};
    ASSERT_TRUE(canvas.renderer().UpdateTexture(texture, D3DFMT_A8R8G8B8, levels));
    canvas.state.textures[0] = &texture;
    canvas.state.stages[0].colorArg[2] = D3DTA_TFACTOR;
    struct Case {
      std::uint32_t mipFilter;
      float texelsPerPixel;
      std::uint32_t expected;
    };
    // The level is the base 2 logarithm of the footprint: 1 gives level 0, 2 gives 1, 4 gives 2. A
    // footprint of 16 would ask for level 4 and has to stop at the last one, level 2. With NONE
    // the footprint does not matter and level 0 is read.
    const Case cases[] = {
        {D3DTEXF_NONE, 2.0f, 0xFFFF0000u}, {D3DTEXF_POINT, 1.0f, 0xFFFF0000u}, {D3DTEXF_POINT, 2.0f, 0xFF00FF00u},
        {D3DTEXF_POINT, 4.0f, 0xFF0000FFu}, {D3DTEXF_POINT, 16.0f, 0xFF0000FFu},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "mip " << c.mipFilter << " footprint " << c.texelsPerPixel);
      canvas.state.samplers[0].mipFilter = c.mipFilter;
      // The rectangle is eight pixels wide and the texture four texels, so a span of coordinates s
      // gives s * 4 / 8 texels a pixel. For a footprint of 2 the span is 4.
      const float span = c.texelsPerPixel * 8.0f / 4.0f;
      // The rectangles share one depth, so each later one replaces the picture of the case before
      // under the default LESSEQUAL test.
      canvas.Rect(0, 0, 8, 8, Vertex{}, 0, 0, span, span);
      EXPECT_EQ(canvas.Pixel(3, 3), c.expected);
    }
    // Linear between levels 0 and 1 at a footprint of sqrt(2) texels: half way.
    canvas.state.samplers[0].mipFilter = D3DTEXF_LINEAR;
    const float span = std::sqrt(2.0f) * 2.0f;
    canvas.Rect(0, 0, 8, 8, Vertex{}, 0, 0, span, span);
    // The level is log2(sqrt(2)) = 0.5, so red and green mix in equal parts. The tolerance leaves
    // room for an approximate logarithm in the level.
    ExpectNear(canvas.Pixel(3, 3), Argb(255, 128, 127, 0), 3);
  }
}

TEST(CpuRasterTest, TextureFormats) {
  struct Case {
    std::uint32_t format;
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
  };
  // Texels are given as bytes in memory order, lowest first: 0x30, 0x20, 0x10, 0x00 is blue,
  // green, red and the unused byte, which must read as an opaque alpha. The two R5G6B5 bytes form
  // 0xF81F, and its five-bit 31 must widen to a full 255.
  const Case cases[] = {
      {D3DFMT_X8R8G8B8, {0x30, 0x20, 0x10, 0x00}, 0xFF102030u},
      {D3DFMT_R5G6B5, {0x1F, 0xF8}, 0xFFFF00FFu},  // red 31, green 0, blue 31
      {D3DFMT_L8, {0x7F}, 0xFF7F7F7Fu},
      // V8U8 read as a colour: du = 127 -> 1, dv = -128 -> -1 (0 after the clamp), blue 1.
      {D3DFMT_V8U8, {0x7F, 0x80}, 0xFFFF00FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format);
    Canvas canvas(4, 2);
    Texture texture;
    canvas.SetTexture(0, texture, c.format, c.bytes.data(), 1, 1, static_cast<std::uint32_t>(c.bytes.size()));
    canvas.state.stages[0].colorArg[2] = D3DTA_TFACTOR;
    canvas.Rect(0, 0, 4, 2);
    EXPECT_EQ(canvas.Pixel(1, 1), c.expected);
  }
  Renderer renderer({1});
  Texture texture;
  const std::uint8_t bytes[4] = {};
  const Texture::Level level{1, 1, 4, bytes, 1};
  // An unknown format is refused through the return value, and the texture stays empty.
  EXPECT_FALSE(renderer.UpdateTexture(texture, 999u, std::span<const Texture::Level>(&level, 1)));
  EXPECT_TRUE(texture.Empty());
}

// Draws are recorded and drawn later: a texture changed between two draws must still show its
// first contents in the first draw.
TEST(CpuRasterTest, TextureChangedBetweenTwoDraws) {
  Canvas canvas(8, 2);
  Texture texture;
  const std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u;
  canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, &red, 1, 1, 4, 1);
  canvas.Rect(0, 0, 4, 2);
  // The new version number marks the contents as changed. The first rectangle has been recorded
  // but nothing has called Finish yet, so its texels must not be overwritten under it.
  canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, &green, 1, 1, 4, 2);
  canvas.Rect(4, 0, 8, 2);
  EXPECT_EQ(canvas.Pixel(1, 1), red);
  EXPECT_EQ(canvas.Pixel(6, 1), green);
}

// A pixel program assembled from its text, and the shader the lanes run it from.
struct Program {
  explicit Program(const char* text) : assembled(sm1::Assemble(text)) {
    if (assembled.shader.has_value()) {
      program = sm1::PixelProgram::Create(*assembled.shader, &error);
    }
  }
  bool Ready() const { return program.has_value(); }
  void Use(DrawState& state) const {
    state.pixelProgram = &*program;
    state.pixelShader = &*assembled.shader;
  }
  sm1::AssembleResult assembled;
  std::string error;
  std::optional<sm1::PixelProgram> program;
};

// A submitted frame is drawn while the next is recorded: a texture changed meanwhile gives the
// submitted frame its old texels and the next frame its new ones, through a fixed-function
// stage and through a program, over several frames (the texture's copies alternate).
TEST(CpuRasterTest, TextureChangedWhileASubmittedFrameDraws) {
  const Program program("ps.1.1\ntex t0\nmov r0, t0\n");
  ASSERT_TRUE(program.Ready()) << program.error;
  const std::uint32_t colors[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  for (bool useProgram : {false, true}) {
    SCOPED_TRACE(useProgram ? "program" : "fixed function");
    const int size = 1024;  // many tiles and layers, so that the workers are still drawing
    Canvas canvas(size, size, {2, InstructionSet::Auto});
    if (useProgram) {
      program.Use(canvas.state);
    }
    Texture texture;
    canvas.Clear(0xFF000000u);
    // Frame k covers the columns from 0 to size - 32 k with colour k: the strips it leaves keep
    // the colours of the frames before.
    for (int k = 0; k < 4; ++k) {
      canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, &colors[k], 1, 1, 4, static_cast<std::uint64_t>(k + 1));
      for (int layer = 0; layer < 8; ++layer) {
        canvas.Rect(0, 0, static_cast<float>(size - 32 * k), static_cast<float>(size));
      }
      canvas.renderer().Submit();
    }
    canvas.Finish();
    for (int k = 0; k < 4; ++k) {
      const int x = size - 32 * k - 16;
      EXPECT_EQ(canvas.color[static_cast<std::size_t>(100 * size + x)], colors[k]) << "frame " << k;
    }
  }
}

// A frame submitted while the workers already draw it (a clear of part of the target, and the
// triangles of each publication, are drawn at once): they finish it where they are while the
// next is recorded. Frame k clears the columns up to 256 - 16 k and adds 2 + k layers of 1 per
// channel everywhere, so a triangle drawn twice or left out shows, and so does any difference
// from one thread.
TEST(CpuRasterTest, FrameSubmittedWhileTheWorkersDrawIt) {
  constexpr int kSize = 256;
  constexpr int kFrames = 4;
  auto draw = [](int threads) {
    Canvas canvas(kSize, kSize, {threads, InstructionSet::Auto});
    canvas.Clear(0xFF000000u);
    canvas.Finish();
    canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    Vertex one;
    std::fill(one.diffuse, one.diffuse + 3, 1.0f / 255.0f);
    for (int k = 0; k < kFrames; ++k) {
      canvas.renderer().Clear(0, 0, kSize - 16 * k, kSize - 1, D3DCLEAR_TARGET, 0xFF000000u, 1.0f);
      canvas.renderer().FinishSubmitted();  // the frame before: from now on this one is drawn as recorded
      for (int layer = 0; layer < 2 + k; ++layer) {
        // 512 triangles a layer, two a draw: each draw is published as it is recorded.
        for (int y = 0; y < kSize; y += 16) {
          for (int x = 0; x < kSize; x += 16) {
            canvas.Rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + 16),
                        static_cast<float>(y + 16), one);
          }
        }
      }
      canvas.renderer().Submit();
    }
    canvas.Finish();
    return canvas.color;
  };
  const std::vector<std::uint32_t> one = draw(1);
  // The columns frame k cleared last hold the layers of frames k and after.
  unsigned layers = 0;
  for (int k = kFrames - 1; k >= 0; --k) {
    layers += 2 + static_cast<unsigned>(k);
    const int x = kSize - 16 * k - 8;
    EXPECT_EQ(one[static_cast<std::size_t>(100 * kSize + x)], Argb(255, layers, layers, layers)) << "frame " << k;
  }
  EXPECT_EQ(one[static_cast<std::size_t>((kSize - 1) * kSize + 8)], Argb(255, layers, layers, layers))
      << "the row no clear covers";
  for (const int threads : {2, 3}) {
    EXPECT_TRUE(draw(threads) == one) << threads << " threads";
  }
}

// Scaling for presentation: a GPU's linear filter (pixel centres, clamped edges, 8-bit
// weights), the same bytes on every instruction set and thread count.
TEST(CpuRasterTest, CopyOnSeveralThreadsCopiesEveryByte) {
  // Sizes around the threads' share and none at all, each into a buffer with a guard byte.
  for (const std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                  std::size_t{3 * 65536 + 7}}) {
    std::vector<std::uint8_t> from(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      from[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const int threads : {1, 3}) {
      std::vector<std::uint8_t> to(bytes + 1, 0xEE);
      Renderer renderer({threads, InstructionSet::Auto});
      renderer.Copy(from.data(), bytes, to.data());
      EXPECT_TRUE(std::equal(from.begin(), from.end(), to.begin())) << bytes << " bytes, " << threads << " threads";
      EXPECT_EQ(to[bytes], 0xEE) << bytes << " bytes, " << threads << " threads";
    }
  }
}

// A read-back of a submitted frame is copied tile by tile as the tiles are finished: every
// pixel must arrive, from the tiles the frame drew into and from those it left alone, and
// nothing past the picture; draws recorded after the frame was submitted are in the copy too.
TEST(CpuRasterTest, ReadBackOfASubmittedFrameHoldsEveryTile) {
  constexpr int kW = 301, kH = 139;  // tiles of every shape: whole, cut at the right, at the bottom
  const std::size_t pixels = std::size_t{kW} * kH;
  for (const int threads : {1, 2, 3}) {
    Canvas canvas(kW, kH, {threads, InstructionSet::Auto});
    canvas.Clear(0xFF102030u);
    canvas.Finish();
    canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    Vertex grey;
    std::fill(grey.diffuse, grey.diffuse + 3, 0.25f);
    for (int frame = 0; frame < 3; ++frame) {
      // Frame 0 draws into the top left tile only; the others into many tiles, overlapping.
      const int count = frame == 0 ? 1 : 40;
      for (int k = 0; k < count; ++k) {
        const float x = static_cast<float>((k * 37) % (kW - 20));
        const float y = static_cast<float>((k * 23 + frame * 11) % (kH - 20));
        canvas.Rect(x, y, x + 20 + static_cast<float>(k % 7) * 9, y + 20, grey);
      }
      canvas.renderer().Submit();
      if (frame == 2) {
        canvas.Rect(0, 0, kW, kH, grey);  // recorded after the frame was submitted
      }
      std::vector<std::uint32_t> copy(pixels + 1, 0xDEADBEEFu);
      canvas.renderer().Copy(canvas.color.data(), pixels * sizeof(std::uint32_t), copy.data());
      canvas.Finish();
      EXPECT_TRUE(std::equal(canvas.color.begin(), canvas.color.end(), copy.begin()))
          << threads << " threads, frame " << frame;
      EXPECT_EQ(copy[pixels], 0xDEADBEEFu) << threads << " threads, frame " << frame;
      // The same read-back again, of the finished frame.
      std::vector<std::uint32_t> again(pixels, 0u);
      canvas.renderer().Copy(canvas.color.data(), pixels * sizeof(std::uint32_t), again.data());
      EXPECT_EQ(again, canvas.color) << threads << " threads, frame " << frame;
    }
    EXPECT_NE(canvas.color[0], 0xFF102030u);
    EXPECT_EQ(canvas.color[pixels - 1], Argb(255, 0x10 + 0x40, 0x20 + 0x40, 0x30 + 0x40));
  }
}

// Scaling for presentation: a GPU's linear filter (pixel centres, clamped edges, 8-bit
// weights), the same bytes on every instruction set and thread count.
TEST(CpuRasterTest, ScaleFiltersLinearlyBetweenPixelCentres) {
  const std::uint32_t black = 0xFF000000u, white = 0xFFFFFFFFu;
  const std::uint32_t pair[2] = {black, white};
  std::uint32_t wide[4] = {};
  Renderer renderer({1, InstructionSet::Auto});
  // Source pixels, width, height and pitch, then the same for the destination, with pitches in
  // pixels. Destination pixel i samples at (i + 0.5) * 2 / 4 - 0.5, which gives -0.25, 0.25, 0.75
  // and 1.25 for the four pixels.
  renderer.Scale(pair, 2, 1, 2, wide, 4, 1, 4);
  EXPECT_EQ(wide[0], black);       // before the first centre: the edge texel
  EXPECT_EQ(wide[1], 0xFF3F3F3Fu);  // a quarter of the way: 255 * 64 / 256
  EXPECT_EQ(wide[2], 0xFFBFBFBFu);  // three quarters: 255 * 192 / 256
  EXPECT_EQ(wide[3], white);
  // Another size on the same renderer: its own tables, here a copy.
  std::uint32_t same[2] = {};
  // At equal size the sampling position is exactly i and the weight 0. Tables left from the 2 to 4
  // scaling would give a gray second pixel instead.
  renderer.Scale(pair, 2, 1, 2, same, 2, 1, 2);
  EXPECT_EQ(same[0], black);
  EXPECT_EQ(same[1], white);

  // Odd sizes up and down against a reference of the same arithmetic.
  std::mt19937 random(5);
  const int width = 37, height = 23;
  std::vector<std::uint32_t> source(static_cast<std::size_t>(width * height));
  for (std::uint32_t& p : source) {
    p = static_cast<std::uint32_t>(random());
  }
  // The two weights add up to 256 and the shift rounds down, so a weight of 0 returns a and a
  // weight of 256 returns b unchanged. The rounding is part of the expected bytes.
  auto lerp = [](std::uint32_t a, std::uint32_t b, std::uint32_t w) {
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const std::uint32_t ca = (a >> shift) & 0xFFu, cb = (b >> shift) & 0xFFu;
      out |= ((ca * (256u - w) + cb * w) >> 8) << shift;
    }
    return out;
  };
  // Finds the two source pixels around the centre of destination pixel i and the weight of the
  // second. Beyond the first or last centre both indices clamp to the same pixel, so the weight no
  // longer matters: for 2 to 4, i = 0 gives the position -0.25 and the indices 0 and 0. A fraction
  // just below 1 may round to the weight 256.
  auto split = [](int i, int from, int to, int* first, int* second, std::uint32_t* weight) {
    const double position = (i + 0.5) * from / to - 0.5;
    const double floor = std::floor(position);
    *first = std::clamp(static_cast<int>(floor), 0, from - 1);
    *second = std::clamp(static_cast<int>(floor) + 1, 0, from - 1);
    *weight = static_cast<std::uint32_t>(std::lround((position - floor) * 256.0));
  };
  // SSE2 is the baseline; the wider sets join only where the processor has them, because their
  // code would fault elsewhere.
  std::vector<InstructionSet> sets = {InstructionSet::Sse2};
  if (ProcessorHasAvx2()) {
    sets.push_back(InstructionSet::Avx2);
  }
  if (ProcessorHasAvx512()) {
    sets.push_back(InstructionSet::Avx512);
  }
  for (const auto& [toWidth, toHeight] : {std::pair{101, 59}, std::pair{19, 7}, std::pair{37, 23}}) {
    std::vector<std::uint32_t> expected(static_cast<std::size_t>(toWidth * toHeight));
    for (int y = 0; y < toHeight; ++y) {
      int y0, y1;
      std::uint32_t wy;
      split(y, height, toHeight, &y0, &y1, &wy);
      for (int x = 0; x < toWidth; ++x) {
        int x0, x1;
        std::uint32_t wx;
        split(x, width, toWidth, &x0, &x1, &wx);
        auto at = [&](int px, int py) { return source[static_cast<std::size_t>(py * width + px)]; };
        // Columns are blended first, then the two results across. Each blend rounds down, so the
        // other order could differ in the last bit.
        expected[static_cast<std::size_t>(y * toWidth + x)] =
            lerp(lerp(at(x0, y0), at(x0, y1), wy), lerp(at(x1, y0), at(x1, y1), wy), wx);
      }
    }
    if (toWidth == width) {
      EXPECT_EQ(expected, source) << "the same size is a copy";
    }
    for (InstructionSet set : sets) {
      for (int threads : {1, 2}) {
        SCOPED_TRACE(std::to_string(toWidth) + "x" + std::to_string(toHeight) + " " + InstructionSetName(set) + " " +
                     std::to_string(threads) + " threads");
        Renderer scaler({threads, set});
        // A pitch wider than the picture: the pixels beyond each row stay untouched.
        const std::size_t pitch = static_cast<std::size_t>(toWidth) + 3;
        std::vector<std::uint32_t> out(pitch * static_cast<std::size_t>(toHeight), 0x12345678u);
        scaler.Scale(source.data(), width, height, width, out.data(), toWidth, toHeight, pitch);
        for (int y = 0; y < toHeight; ++y) {
          // Runs over the full pitch, so the three pixels after each row are checked for the fill
          // value as well.
          for (int x = 0; x < static_cast<int>(pitch); ++x) {
            const std::uint32_t got = out[static_cast<std::size_t>(y) * pitch + static_cast<std::size_t>(x)];
            const std::uint32_t want =
                x < toWidth ? expected[static_cast<std::size_t>(y * toWidth + x)] : 0x12345678u;
            ASSERT_EQ(got, want) << "at " << x << ", " << y;
          }
        }
      }
    }
  }
}

// ps_1_x programs run per pixel with the stage textures and constants.
TEST(CpuRasterTest, PixelProgram) {
  const sm1::AssembleResult assembled =
      sm1::Assemble("ps.1.1\ntex t0\nmul r0, t0, v0\nadd r0.rgb, r0, c0\n");
  ASSERT_TRUE(assembled.shader.has_value());
  std::string error;
  const std::optional<sm1::PixelProgram> program = sm1::PixelProgram::Create(*assembled.shader, &error);
  ASSERT_TRUE(program.has_value()) << error;
  Canvas canvas(8, 4);
  Texture texture;
  const std::uint32_t texel = 0xFF808080u;
  canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, &texel, 1, 1, 4);
  canvas.state.pixelProgram = &*program;
  canvas.state.pixelShader = &*assembled.shader;
  // The expected red is 128 / 255 + 0.25 = 0.752, which is 192. Green has a constant of 0 and a
  // diffuse of 0.5, so it is 64, and blue saturates. The add writes rgb only, so alpha stays the
  // product 1 * 1.
  canvas.state.pixelConstants[0][0] = 0.25f;
  canvas.state.pixelConstants[0][2] = 2.0f;  // clamped to 1
  Vertex v;
  v.diffuse[1] = 0.5f;
  canvas.Rect(0, 0, 8, 4, v);
  // (128/255, 128/255, 128/255, 1) x (1, 0.5, 1, 1) + (0.25, 0, 1)
  ExpectNear(canvas.Pixel(2, 2), Argb(255, 192, 64, 255), 1);
}

// Programs run over SIMD lanes give each pixel the bits the reference machine gives it.
TEST(CpuRasterTest, PixelProgramsOverLanesMatchTheReference) {
  const char* programs[] = {
      "ps.1.1\ntex t0\ntex t1\nmul r0, t0, t1\nmad_sat r0.rgb, v0, c0, r0\n+mov r0.a, v1.a\n",
      "ps.1.1\ndef c1, 0.5, 0.25, 1, 0.75\ntex t0\ntexbem t1, t0\nlrp r0, c1, t1, v0\n",
      "ps.1.1\ntex t0\ntexbeml t1, t0\nadd_d2 r0, t1, -v0_bias\n",
      "ps.1.1\ntexcoord t0\ntexkill t1\nmov r0, v0\ncnd r0, r0.a, t0, v1\n",
      "ps.1.2\ntex t0\ncmp r0, t0_bias, v0, 1-v1\n",
      "ps.1.3\ntex t0\ntex t1\ndp3_sat r0, t0_bx2, t1_bx2\nmul_x4 r0, r0, v0\n",
      "ps.1.4\ntexld r0, t0\ntexcrd r1.rgb, t1\nmul r0, r0, v0\nadd r0.rgb, r0, r1\n",
      // r1 as the instruction issued with its first write reads it: still zero.
      "ps.1.1\ntex t0\nmul r1.rgb, t0, v1\n+mov r1.a, r1.b\nadd r0, r1, v0\n",
      // Compiled in when every stage they sample magnifies linearly and wraps.
      "ps.1.1\ntex t0\ntexbem t1, t0\nmad r0, t1, v0, v1\n",
      "ps.1.1\ntex t0\ntex t1\ntexbem t2, t1\nmul r0, t0, v0\nmad r0, t2, v1, r0\n",
  };
  std::mt19937 random(11);
  std::vector<std::uint32_t> texels(16 * 8);
  for (std::uint32_t& t : texels) {
    t = static_cast<std::uint32_t>(random());
  }
  std::vector<InstructionSet> sets = {InstructionSet::Sse2};
  if (ProcessorHasAvx2()) {
    sets.push_back(InstructionSet::Avx2);
  }
  if (ProcessorHasAvx512()) {
    sets.push_back(InstructionSet::Avx512);
  }
  for (const char* text : programs) {
    SCOPED_TRACE(text);
    const sm1::AssembleResult assembled = sm1::Assemble(text);
    ASSERT_TRUE(assembled.shader.has_value()) << sm1::FormatDiagnostics("program", assembled.diagnostics);
    std::string error;
    const std::optional<sm1::PixelProgram> program =
        sm1::PixelProgram::Create(*assembled.shader, &error);
    ASSERT_TRUE(program.has_value()) << error;
    // Linear both ways on stage 0 and point on stage 1, then linear magnification with point
    // minification, wrapping, on both: the choice programs sample with in a loop of its own.
    // On a target with alpha and on one without, where no pixel reads the program's alpha.
    for (int sampling = 0; sampling < 2; ++sampling)
    for (const bool targetAlpha : {true, false})
    for (InstructionSet set : sets) {
      SCOPED_TRACE(sampling == 0 ? "linear and point" : "linear magnification, point minification");
      SCOPED_TRACE(targetAlpha ? "target with alpha" : "target without alpha");
      std::vector<std::uint32_t> pictures[2];
      for (int lanes = 0; lanes < 2; ++lanes) {
        Canvas canvas(37, 21, {1, set});
        if (!targetAlpha) {
          canvas.WithoutAlpha();
        }
        Texture textures[3];
        canvas.SetTexture(0, textures[0], D3DFMT_A8R8G8B8, texels.data(), 16, 8, 4);
        canvas.SetTexture(1, textures[1], D3DFMT_A8R8G8B8, texels.data() + 8, 8, 8, 4);
        canvas.SetTexture(2, textures[2], D3DFMT_A8R8G8B8, texels.data() + 4, 4, 16, 4);
        canvas.thirdCoordinates = 14;  // tex0's z and w, then tex1's x and y
        if (sampling == 0) {
          canvas.state.samplers[0].magFilter = canvas.state.samplers[0].minFilter = D3DTEXF_LINEAR;
        } else {
          for (SamplerState& sampler : canvas.state.samplers) {
            sampler.magFilter = D3DTEXF_LINEAR;
            sampler.minFilter = D3DTEXF_POINT;
          }
        }
        canvas.state.stages[1].bumpMatrix[0] = 0.3f;
        canvas.state.stages[1].bumpMatrix[3] = -0.2f;
        canvas.state.stages[2].bumpMatrix[1] = -0.4f;
        canvas.state.stages[2].bumpMatrix[2] = 0.6f;
        canvas.state.stages[1].luminanceScale = 0.7f;
        canvas.state.stages[1].luminanceOffset = 0.1f;
        canvas.state.pixelConstants[0][0] = 0.5f;
        canvas.state.pixelConstants[0][1] = -0.25f;
        canvas.state.pixelProgram = &*program;
        canvas.state.pixelShader = lanes != 0 ? &*assembled.shader : nullptr;
        std::vector<Vertex> v(4);
        v[0] = canvas.At(0, 0, 0.5f, 1.0f);
        v[1] = canvas.At(37, 0, 0.5f, 2.5f);
        v[2] = canvas.At(37, 21, 0.5f, 2.5f);
        v[3] = canvas.At(0, 21, 0.5f, 1.0f);
        for (std::size_t i = 0; i < 4; ++i) {
          for (int c = 0; c < 4; ++c) {
            // Some beyond [0, 1], which programs saturate as they read them.
            v[i].diffuse[c] = static_cast<float>((i * 4 + static_cast<std::size_t>(c)) % 7) / 6.0f * 1.4f - 0.2f;
            v[i].specular[c] = 1.0f - v[i].diffuse[c];
          }
          v[i].tex0[0] = static_cast<float>(i % 2) * 1.7f - 0.3f;
          v[i].tex0[1] = static_cast<float>(i / 2) * 1.3f;
          v[i].tex1[0] = static_cast<float>(i) * 0.4f - 0.5f;
          v[i].tex1[1] = 0.8f - static_cast<float>(i) * 0.3f;
          v[i].tex1[2] = 0.5f;
          v[i].tex0[2] = 0.9f - static_cast<float>(i) * 0.6f;
          v[i].tex0[3] = static_cast<float>(i % 3) * 0.7f;
        }
        canvas.Triangles({v[0], v[1], v[2], v[0], v[2], v[3]});
        canvas.Finish();
        pictures[lanes] = canvas.color;
      }
      EXPECT_EQ(pictures[0], pictures[1]);
      EXPECT_GT(std::count_if(pictures[1].begin(), pictures[1].end(), [](std::uint32_t c) { return c != 0u; }),
                static_cast<std::ptrdiff_t>(pictures[1].size() / 3));
    }
  }
}

// A program's pixels are shaded in batches that span a draw's triangles; each triangle still
// meets the depth and colour that the triangles before it left.
TEST(CpuRasterTest, OverlappingTrianglesOfOneProgramDrawMeetInTheirOrder) {
  const Program program("ps.1.1\nmov r0, v0\n");
  ASSERT_TRUE(program.Ready()) << program.error;
  for (const bool blend : {false, true}) {
    SCOPED_TRACE(blend ? "added" : "depth tested");
    Canvas canvas(16, 16);
    canvas.Clear(0xFF000000u, 1.0f);
    program.Use(canvas.state);
    if (blend) {
      canvas.state.depthEnable = false;
      canvas.state.blend = BlendState{true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    }
    // Small triangles over the same pixels, one after the other in one draw: near red, then
    // farther green and blue, hidden where depth is tested.
    std::vector<Vertex> triangles;
    const float depths[3] = {0.2f, 0.8f, 0.5f};
    for (int y = 0; y < 16; y += 4) {
      for (int x = 0; x < 16; x += 4) {
        for (int layer = 0; layer < 3; ++layer) {
          Vertex colour;
          for (int c = 0; c < 3; ++c) {
            colour.diffuse[c] = c == layer ? 0.5f : 0.0f;
          }
          for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{4, 4}, std::pair{0, 0},
                                       std::pair{4, 4}, std::pair{0, 4}}) {
            Vertex v = colour;
            const Vertex p = canvas.At(static_cast<float>(x + dx), static_cast<float>(y + dy), depths[layer]);
            std::copy(p.position, p.position + 4, v.position);
            triangles.push_back(v);
          }
        }
      }
    }
    canvas.Triangles(triangles);
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{5, 9}, std::pair{15, 15}}) {
      // Depth tested: the red. Added: all three halves.
      EXPECT_EQ(canvas.Pixel(x, y), blend ? Argb(255, 128, 128, 128) : Argb(255, 128, 0, 0)) << x << "," << y;
    }
  }
}

// A program draw is tested against depth before it shades, and again after (once, before, when
// it is compiled in): for every comparison, layers nearer and farther than what is stored, drawn
// before or after each other in one draw and over two draws, it must leave the colour and depth
// the fixed-function stages leave (which test once).
TEST(CpuRasterTest, ProgramsAndFixedStagesMeetDepthAlike) {
  // The second program gives the diffuse colour too: a white texel times it, plus no specular.
  const Program programs[] = {Program("ps.1.1\nmov r0, v0\n"),
                              Program("ps.1.1\ntex t0\ntexbem t1, t0\nmad r0, t1, v0, v1\n")};
  const std::uint32_t white = 0xFFFFFFFFu;
  // Depths of the layers over each 4x4 square, in their order: the first draw, then the second.
  const float first[4] = {0.3f, 0.7f, 0.5f, 0.2f};
  const float second[3] = {0.6f, 0.3f, 0.2f};
  auto layers = [](Canvas& canvas, const float* depths, int count, int shade) {
    std::vector<Vertex> triangles;
    for (int y = 0; y < 16; y += 4) {
      for (int x = 0; x < 16; x += 4) {
        for (int layer = 0; layer < count; ++layer) {
          Vertex colour;
          for (int c = 0; c < 3; ++c) {
            colour.diffuse[c] = static_cast<float>((layer + shade + c) % 4) / 4.0f;
          }
          // Half the squares' layers are level, half tilt a little, so that their depths cross.
          const float tilt = (x + y) % 8 == 0 ? 0.0f : (x % 8 == 0 ? 0.05f : -0.05f);
          for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{4, 4}, std::pair{0, 0},
                                       std::pair{4, 4}, std::pair{0, 4}}) {
            Vertex v = colour;
            const float z = depths[layer] + tilt * static_cast<float>(dx - 2) / 2.0f;
            const Vertex p = canvas.At(static_cast<float>(x + dx), static_cast<float>(y + dy), z);
            std::copy(p.position, p.position + 4, v.position);
            triangles.push_back(v);
          }
        }
      }
    }
    canvas.Triangles(triangles);
  };
  for (const Program& program : programs)
  for (std::uint32_t func = D3DCMP_NEVER; func <= D3DCMP_ALWAYS; ++func) {
    for (const bool write : {true, false}) {
      ASSERT_TRUE(program.Ready()) << program.error;
      SCOPED_TRACE(testing::Message() << program.assembled.shader->instructions.size() << " instructions, D3DCMP "
                                      << func << (write ? ", depth written" : ", depth kept"));
      Canvas byProgram(16, 16);
      Canvas byStages(16, 16);
      for (Canvas* canvas : {&byProgram, &byStages}) {
        canvas->Clear(0xFF000000u, 0.5f);
        canvas->state.depthFunc = func;
        canvas->state.depthWrite = write;
        canvas->state.stages[0].colorOp = D3DTOP_SELECTARG1;
        canvas->state.stages[0].colorArg[1] = D3DTA_DIFFUSE;
        canvas->state.stages[0].alphaArg[1] = D3DTA_DIFFUSE;
      }
      program.Use(byProgram.state);
      Texture textures[2];
      for (int stage = 0; stage < 2; ++stage) {
        byProgram.SetTexture(stage, textures[stage], D3DFMT_A8R8G8B8, &white, 1, 1, 4);
        byProgram.state.samplers[static_cast<std::size_t>(stage)].magFilter = D3DTEXF_LINEAR;
      }
      for (Canvas* canvas : {&byProgram, &byStages}) {
        layers(*canvas, first, 4, 0);
        layers(*canvas, second, 3, 1);
        canvas->Finish();
      }
      EXPECT_EQ(byProgram.color, byStages.color);
      EXPECT_EQ(byProgram.depth, byStages.depth);
    }
  }
}

// Many overlapping, textured, blended triangles; the picture must be the same bytes on every
// instruction set and thread count.
std::vector<std::uint32_t> DrawBusyScene(RendererOptions options) {
  constexpr int kW = 203, kH = 151;  // odd: quads at the right and bottom edges reach past the target
  Canvas canvas(kW, kH, options);
  canvas.Clear(0xFF203040u, 1.0f);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  Texture textures[2];
  std::vector<std::uint32_t> texels(64 * 64);
  for (std::uint32_t& t : texels) {
    t = static_cast<std::uint32_t>(random());
  }
  const Texture::Level levels[2] = {{64, 64, 256, reinterpret_cast<const std::uint8_t*>(texels.data()), 1},
                                    {32, 32, 256, reinterpret_cast<const std::uint8_t*>(texels.data()), 1}};
  EXPECT_TRUE(canvas.renderer().UpdateTexture(textures[0], D3DFMT_A8R8G8B8, levels));
  EXPECT_TRUE(canvas.renderer().UpdateTexture(textures[1], D3DFMT_A8R8G8B8, std::span(levels, 1)));
  for (int draw = 0; draw < 40; ++draw) {
    DrawState& s = canvas.state;
    s.textures[0] = &textures[draw % 2];
    s.samplers[0].magFilter = draw % 3 == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    s.samplers[0].minFilter = draw % 4 == 0 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    s.samplers[0].mipFilter = draw % 5 == 0 ? D3DTEXF_NONE : draw % 5 < 3 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    s.samplers[0].addressU = static_cast<std::uint32_t>(1 + draw % 5);
    s.samplers[0].addressV = static_cast<std::uint32_t>(1 + (draw / 5) % 5);
    s.blend = draw % 2 == 0 ? BlendState{true, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD}
                            : BlendState{true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
    std::vector<Vertex> triangles;
    for (int t = 0; t < 10; ++t) {
      for (int k = 0; k < 3; ++k) {
        const float w = 0.5f + 3.0f * unit(random);
        Vertex v = canvas.At(unit(random) * 260 - 30, unit(random) * 210 - 30, unit(random), w, kW, kH);
        for (float& c : v.diffuse) {
          c = unit(random);
        }
        v.tex0[0] = unit(random) * 4 - 2;
        v.tex0[1] = unit(random) * 4 - 2;
        triangles.push_back(v);
      }
    }
    canvas.Triangles(triangles);
    if (draw % 9 == 4) {
      // A clear between draws, of part of the target.
      canvas.renderer().Clear(20 + draw, 10, 150, 90 + draw, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030u, 0.6f);
    }
  }
  // A draw long enough to be handed to the workers in parts: strips of small depth-tested
  // triangles over the whole target, back and forth.
  std::vector<Vertex> strips;
  for (int pass = 0; pass < 2; ++pass) {
    for (int y = 0; y < kH; y += 3) {
      for (int x = 0; x < kW; x += 3) {
        const float z = 0.3f + 0.4f * unit(random);
        Vertex c;
        for (float& channel : c.diffuse) {
          channel = unit(random);
        }
        for (const auto& [dx, dy] : {std::pair{0, 0}, std::pair{4, 0}, std::pair{0, 4}}) {
          Vertex v = c;
          const Vertex p = canvas.At(static_cast<float>(x + dx), static_cast<float>(y + dy), z, 1.0f, kW, kH);
          std::copy(p.position, p.position + 4, v.position);
          strips.push_back(v);
        }
      }
    }
  }
  canvas.state.blend = BlendState{};
  canvas.state.textures[0] = nullptr;
  canvas.Triangles(strips);
  canvas.Finish();
  return canvas.color;
}

TEST(CpuRasterTest, SameBytesOnEveryInstructionSetAndThreadCount) {
  const std::vector<std::uint32_t> reference = DrawBusyScene({1, InstructionSet::Sse2});
  std::size_t drawn = 0;
  for (std::uint32_t c : reference) {
    // Counts pixels that differ from the colour the scene is cleared to. More than half must
    // differ, or the comparisons below would mostly compare background.
    drawn += c != 0xFF203040u ? 1 : 0;
  }
  EXPECT_GT(drawn, reference.size() / 2);
  EXPECT_EQ(DrawBusyScene({2, InstructionSet::Sse2}), reference);
  EXPECT_EQ(DrawBusyScene({3, InstructionSet::Sse2}), reference);
  if (!ProcessorHasAvx2()) {
    // Skipping ends the test here, after the SSE2 comparisons across thread counts have already
    // run.
    GTEST_SKIP() << "no AVX2 on this processor";
  }
  EXPECT_EQ(DrawBusyScene({1, InstructionSet::Avx2}), reference);
  EXPECT_EQ(DrawBusyScene({2, InstructionSet::Avx2}), reference);
  if (!ProcessorHasAvx512()) {
    GTEST_SKIP() << "no AVX-512 on this processor";
  }
  EXPECT_EQ(DrawBusyScene({1, InstructionSet::Avx512}), reference);
  EXPECT_EQ(DrawBusyScene({2, InstructionSet::Avx512}), reference);
}

// Shared vertices anywhere in clip space (behind the eye, past the near and far planes, far
// outside the guard band, on the screen's half subpixels and on whole pixels, not numbers),
// drawn by indices through an offset viewport with a depth range, as triangles of both windings
// and none (a corner named twice), culled as `cull` says: the colour and depth bytes must be the
// same on every instruction set and thread count.
std::pair<std::vector<std::uint32_t>, std::vector<float>> DrawSharedVerticesAnywhere(RendererOptions options,
                                                                                      std::uint32_t cull) {
  constexpr int kW = 97, kH = 83;
  Canvas canvas(kW, kH, options);
  canvas.Clear(0xFF000000u, 1.0f);
  canvas.state.viewport = {5, 3, 83, 71, 0.25f, 0.75f};
  canvas.state.cullMode = cull;
  canvas.state.depthEnable = true;
  canvas.state.depthWrite = true;
  canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // 53 vertices and 4 more: not a whole number of sixteens.
  std::vector<Vertex> vertices(53);
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    Vertex& v = vertices[i];
    const float w = i % 11 == 3 ? -0.5f - unit(random) : 0.05f + 3.0f * unit(random);
    const float reach = i % 7 == 2 ? 4000.0f : 1.4f;
    v.position[0] = (unit(random) * 2 - 1) * reach * w;
    v.position[1] = (unit(random) * 2 - 1) * reach * w;
    v.position[2] = (unit(random) * 1.4f - 0.2f) * w;
    v.position[3] = w;
    if (i % 13 == 5) {
      // On a half subpixel of the viewport: x = 5 + (1 + x / w) * 41.5 = 5 + 33 / 32.
      v.position[0] = (33.0f / 32.0f / 41.5f - 1.0f) * w;
    }
    if (i % 5 == 1) {
      // On the whole pixels of a small grid: edges along the rows and columns, for the fill rule.
      const float px = static_cast<float>(10 + 20 * (i % 4));
      const float py = static_cast<float>(8 + 16 * (i % 3));
      v.position[0] = ((px - 5.0f) / 41.5f - 1.0f) * w;
      v.position[1] = (1.0f - (py - 3.0f) / 35.5f) * w;
    }
    for (float& c : v.diffuse) {
      c = 0.1f + 0.2f * unit(random);
    }
  }
  vertices[17].position[1] = std::nanf("");
  vertices[29].position[3] = INFINITY;
  // A rectangle on whole pixels, split along a diagonal, in both windings: its top edge is
  // drawn, its bottom one not, and the diagonal's pixels once per triangle pair.
  const std::uint16_t rectangle = static_cast<std::uint16_t>(vertices.size() + 4);
  for (const auto& [px, py] : {std::pair{20.0f, 20.0f}, {60.0f, 20.0f}, {60.0f, 50.0f}, {20.0f, 50.0f}}) {
    Vertex v;
    v.position[0] = (px - 5.0f) / 41.5f - 1.0f;
    v.position[1] = 1.0f - (py - 3.0f) / 35.5f;
    v.position[2] = 0.5f;
    std::fill(v.diffuse, v.diffuse + 4, 0.2f);
    vertices.push_back(v);
  }
  std::vector<std::uint16_t> indices;
  for (const int k : {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2}) {
    indices.push_back(static_cast<std::uint16_t>(rectangle + k));
  }
  for (int t = 0; t < 300; ++t) {
    for (int k = 0; k < 3; ++k) {
      // Biased by 4 below: 0-3 name no vertex, and their triangles are skipped.
      indices.push_back(static_cast<std::uint16_t>(random() % (vertices.size() + 4)));
    }
    if (t % 17 == 0) {
      indices.back() = indices[indices.size() - 2];
    }
  }
  VertexData data;
  data.floats = vertices.front().position;
  data.count = static_cast<std::uint32_t>(vertices.size());
  data.stride = kStride;
  canvas.renderer().Draw(canvas.state, data,
                         IndexData{indices.data(), true, static_cast<std::uint32_t>(indices.size() / 3), -4});
  canvas.Finish();
  return {canvas.color, canvas.depth};
}

TEST(CpuRasterTest, ProjectionAndSetUpAreTheSameOnEveryInstructionSetAndThreadCount) {
  std::vector<InstructionSet> sets = {InstructionSet::Sse2};
  if (ProcessorHasAvx2()) {
    sets.push_back(InstructionSet::Avx2);
  }
  if (ProcessorHasAvx512()) {
    sets.push_back(InstructionSet::Avx512);
  }
  for (const std::uint32_t cull : {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW}) {
    const auto reference = DrawSharedVerticesAnywhere({1, InstructionSet::Sse2}, cull);
    std::size_t drawn = 0;
    for (std::uint32_t c : reference.first) {
      drawn += c != 0xFF000000u ? 1 : 0;
    }
    EXPECT_GT(drawn, reference.first.size() / 4) << "cull " << cull;
    for (InstructionSet set : sets) {
      for (int threads : {1, 2}) {
        const auto here = DrawSharedVerticesAnywhere({threads, set}, cull);
        const std::string what = std::string(InstructionSetName(set)) + ", " + std::to_string(threads) +
                                 " threads, cull " + std::to_string(cull);
        EXPECT_EQ(here.first, reference.first) << what;
        EXPECT_TRUE(std::equal(here.second.begin(), here.second.end(), reference.second.begin(), [](float a, float b) {
          return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
        })) << what;
      }
    }
  }
}

// The AVX-512 row copy against a plain reading of what it does: every component from its
// vertex float or its default, rows back to back from any start, nothing written around them.
TEST(CpuRasterTest, RowCopyTakesEachComponentFromItsVertexOrItsDefault) {
  if (!ProcessorHasAvx512()) {
    GTEST_SKIP() << "no AVX-512 on this processor";
  }
  struct Case {
    std::size_t stride;
    std::vector<std::int32_t> source;
  };
  const Case cases[] = {
      {7, {4, 5, 6, -1}},                                            // shorter than a vector
      {21, {0, 20, -1, 12, 13, 19, 16, 3}},                          // past the first sixteen
      {40, {31, 30, 29, -1, -1, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2}},  // sixteen components
      {44, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},  // two vectors a row
      {47, {46, 33, -1, 0, 31, 32, 15, 16, 40, 41, 42, 43, 44, 45, 1, 2, 3, -1, 39, 38, 37, 36, 35, 34,
            30, 29, 28, 27, 26, 25, 24, 23}},  // 32 components from all three vectors of a vertex
  };
  for (const Case& c : cases) {
    const int components = static_cast<int>(c.source.size());
    std::vector<float> fallback(c.source.size());
    for (std::size_t k = 0; k < fallback.size(); ++k) {
      fallback[k] = 100.0f + static_cast<float>(k);
    }
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{300}}) {
      std::vector<float> vertices(std::max<std::size_t>(count, 1) * c.stride);
      for (std::size_t i = 0; i < vertices.size(); ++i) {
        vertices[i] = static_cast<float>(i);
      }
      for (const bool stream : {false, true}) {
        // Three guard floats before the rows: a start that is not a line's.
        std::vector<float> out(3 + count * c.source.size() + 3, -1.0f);
        ASSERT_TRUE(CopyRowsAvx512({vertices.data(), c.stride, count, components, c.source.data(), fallback.data(),
                                    out.data() + 3, stream}));
        _mm_sfence();
        for (std::size_t i = 0; i < out.size(); ++i) {
          float expected = -1.0f;
          if (i >= 3 && i < 3 + count * c.source.size()) {
            const std::size_t v = (i - 3) / c.source.size();
            const std::size_t k = (i - 3) % c.source.size();
            expected = c.source[k] < 0 ? fallback[k] : vertices[v * c.stride + static_cast<std::size_t>(c.source[k])];
          }
          ASSERT_EQ(out[i], expected) << "stride " << c.stride << ", " << count << " vertices, float " << i
                                      << (stream ? ", streamed" : "");
        }
      }
    }
  }
  // Rows it does not take: more than 32 components, or one past a vertex's first 48 floats.
  const std::vector<std::int32_t> many(33, 0);
  const std::vector<float> defaults(33, 0.0f);
  std::vector<float> vertex(64, 1.0f), out(64, 0.0f);
  EXPECT_FALSE(CopyRowsAvx512({vertex.data(), 64, 1, 33, many.data(), defaults.data(), out.data(), false}));
  const std::int32_t far[1] = {48};
  EXPECT_FALSE(CopyRowsAvx512({vertex.data(), 64, 1, 1, far, defaults.data(), out.data(), false}));
}

// std::mt19937 is specified to give the same sequence for the same seed everywhere, so a failure
// can be repeated.
std::vector<std::uint32_t> RandomTexels(unsigned seed, std::size_t count) {
  std::mt19937 random(seed);
  std::vector<std::uint32_t> texels(count);
  for (std::uint32_t& t : texels) {
    t = static_cast<std::uint32_t>(random());
  }
  return texels;
}

// A program that writes its stage 0 texture as it is: set without its decoded shader, the
// reference machine runs it, so that its samples are the scalar sampler's.
std::optional<sm1::PixelProgram> TextureCopyProgram() {
  const sm1::AssembleResult assembled = sm1::Assemble("ps.1.1\ntex t0\nmov r0, t0\n");
  if (!assembled.shader.has_value()) {
    return std::nullopt;
  }
  std::string error;
  return sm1::PixelProgram::Create(*assembled.shader, &error);
}

// The vector samplers and the scalar one that pixel programs use agree bit for bit.
TEST(CpuRasterTest, VectorAndScalarSamplersAgree) {
  const std::vector<std::uint32_t> texels = RandomTexels(3, 8 * 4);
  const std::optional<sm1::PixelProgram> program = TextureCopyProgram();
  ASSERT_TRUE(program.has_value());
  for (std::uint32_t mode = D3DTADDRESS_WRAP; mode <= D3DTADDRESS_MIRRORONCE; ++mode) {
    for (std::uint32_t filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " filter " << filter);
      std::vector<std::uint32_t> pictures[2];
      for (int viaProgram = 0; viaProgram < 2; ++viaProgram) {
        Canvas canvas(37, 23);
        Texture texture;
        canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels.data(), 8, 4, 4);
        // Both address modes, the magnifying and then the minifying filter, no mip-maps, and at
        // the end the border colour that BORDER must return in both paths.
        canvas.state.samplers[0] = {mode, mode, filter, filter, D3DTEXF_NONE, 0, 0.0f, 0xFF123456u};
        // The texture factor is white, so the stage multiplies by one and its result is the bare
        // sample, as in the program.
        canvas.state.stages[0].colorArg[2] = D3DTA_TFACTOR;
        canvas.state.stages[0].alphaArg[2] = D3DTA_TFACTOR;
        canvas.state.pixelProgram = viaProgram != 0 ? &*program : nullptr;
        // The coordinates leave 0..1 on both sides in both directions, so the five modes give
        // different pictures, and the odd size of 37 x 23 leaves incomplete groups of pixels at
        // the edges.
        canvas.Rect(0, 0, 37, 23, Vertex{}, -1.3f, -0.7f, 2.1f, 1.9f);
        canvas.Finish();
        pictures[viaProgram] = canvas.color;
      }
      EXPECT_EQ(pictures[0], pictures[1]);
    }
  }
}

// A single MODULATE of the texture and a white diffuse colour writes the filtered texel words as
// they are; the same stage reading the diffuse through CURRENT goes through the general
// cascade's arithmetic. The two must give the same bytes for every filter, level choice, alpha
// source and texture format, with and without an alpha test.
TEST(CpuRasterTest, WhiteModulateCopiesTheTexelsTheGeneralCascadeGives) {
  const std::vector<std::uint32_t> texels = RandomTexels(5, 16 * 8 + 8 * 4);
  std::vector<std::uint8_t> luminance(16 * 8 + 8 * 4);
  for (std::size_t i = 0; i < luminance.size(); ++i) {
    luminance[i] = static_cast<std::uint8_t>(texels[i] >> 8);
  }
  struct Filter {
    std::uint32_t min, mag, mip;
  };
  const Filter filters[] = {{D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                            {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_NONE},
                            {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_NONE},
                            {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_POINT},
                            {D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR}};
  struct Alpha {
    std::uint8_t op, arg1, arg2;
    float diffuseAlpha;
  };
  // Constant alphas whose 8-bit values end in fractions of 0.2 and 0.15: rounding them wrongly
  // shows.
  const Alpha alphas[] = {{D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, 0.44f},
                          {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_CURRENT, 0.3f},
                          {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0.33f},
                          {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 1.0f},
                          {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0.6f}};
  for (const std::uint32_t format : {D3DFMT_A8R8G8B8, D3DFMT_L8}) {
    for (const Filter& filter : filters) {
      for (const Alpha& alpha : alphas) {
        for (const bool alphaTest : {false, true}) {
          SCOPED_TRACE(testing::Message() << "format " << format << " filters " << filter.min << filter.mag
                                          << filter.mip << " alpha op " << int{alpha.op} << " test " << alphaTest);
          std::vector<std::uint32_t> pictures[2];
          for (int general = 0; general < 2; ++general) {
            Canvas canvas(41, 29);
            canvas.Clear(0x80402010u);
            Texture texture;
            const bool argb = format == D3DFMT_A8R8G8B8;
            const auto* bytes0 = argb ? reinterpret_cast<const std::uint8_t*>(texels.data()) : luminance.data();
            const std::uint32_t size = argb ? 4 : 1;
            const Texture::Level levels[2] = {{16, 8, 16 * size, bytes0, 1},
                                              {8, 4, 8 * size, bytes0 + 16 * 8 * size, 1}};
            ASSERT_TRUE(canvas.renderer().UpdateTexture(texture, format, levels));
            canvas.state.textures[0] = &texture;
            canvas.state.samplers[0].minFilter = filter.min;
            canvas.state.samplers[0].magFilter = filter.mag;
            canvas.state.samplers[0].mipFilter = filter.mip;
            TextureStage& stage = canvas.state.stages[0];
            stage.colorArg[1] = D3DTA_TEXTURE;
            stage.colorArg[2] = general != 0 ? D3DTA_CURRENT : D3DTA_DIFFUSE;
            stage.alphaOp = alpha.op;
            stage.alphaArg[1] = alpha.arg1;
            stage.alphaArg[2] = alpha.arg2;
            canvas.state.alphaTest = alphaTest;
            canvas.state.alphaFunc = D3DCMP_GREATER;
            canvas.state.alphaRef = 100;
            // A quad in perspective: its footprint crosses one texel per pixel.
            Vertex v[4] = {canvas.At(0, 0, 0.5f, 1.0f), canvas.At(41, 0, 0.5f, 3.0f), canvas.At(41, 29, 0.5f, 3.0f),
                           canvas.At(0, 29, 0.5f, 1.0f)};
            const float uv[4][2] = {{-0.4f, 0.1f}, {3.3f, 0.2f}, {3.1f, 2.9f}, {-0.2f, 3.2f}};
            for (int k = 0; k < 4; ++k) {
              std::fill(v[k].diffuse, v[k].diffuse + 3, 1.0f);
              v[k].diffuse[3] = alpha.diffuseAlpha;
              v[k].tex0[0] = uv[k][0];
              v[k].tex0[1] = uv[k][1];
            }
            canvas.Triangles({v[0], v[1], v[2], v[0], v[2], v[3]});
            canvas.Finish();
            pictures[general] = canvas.color;
          }
          EXPECT_EQ(pictures[0], pictures[1]);
        }
      }
    }
  }
}

// The specular colour is added to the stage's clamped result: a bump map's negative red reads 0
// before the sum, in the single-stage path and in the general cascade alike.
TEST(CpuRasterTest, SpecularIsAddedToTheClampedStageResult) {
  for (const std::uint8_t arg2 : {std::uint8_t{D3DTA_DIFFUSE}, std::uint8_t{D3DTA_CURRENT}}) {
    SCOPED_TRACE(testing::Message() << "arg2 " << int{arg2});
    Canvas canvas(4, 4);
    Texture texture;
    const std::int8_t duDv[2] = {-64, 64};  // -0.504 and 0.504; blue and alpha read 1
    canvas.SetTexture(0, texture, D3DFMT_V8U8, duDv, 1, 1, 2);
    canvas.state.stages[0].colorArg[2] = arg2;
    canvas.state.specularEnable = true;
    Vertex v;
    const float specular[4] = {0.5f, 0.25f, 0.25f, 1.0f};
    std::copy(specular, specular + 4, v.specular);
    canvas.Rect(0, 0, 4, 4, v);
    EXPECT_EQ(canvas.Pixel(1, 1), Argb(255, 128, 192, 255)) << std::hex << canvas.Pixel(1, 1);
  }
}

// A draw whose vertices share one diffuse colour reads it without interpolating: the bytes are
// those of the same draw with a vertex of another colour that no triangle uses (which makes the
// colour interpolated), through the general cascade and the single-stage path, near and far
// planes clipping both.
TEST(CpuRasterTest, ConstantDiffuseGivesTheInterpolatedBytes) {
  const std::vector<std::uint32_t> texels = RandomTexels(9, 8 * 8);
  for (const std::uint8_t arg2 : {std::uint8_t{D3DTA_DIFFUSE}, std::uint8_t{D3DTA_CURRENT}}) {
    SCOPED_TRACE(testing::Message() << "arg2 " << int{arg2});
    std::vector<std::uint32_t> pictures[2];
    for (int unusedVertex = 0; unusedVertex < 2; ++unusedVertex) {
      Canvas canvas(33, 27);
      Texture texture;
      canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels.data(), 8, 8, 4);
      canvas.state.samplers[0].magFilter = D3DTEXF_LINEAR;
      canvas.state.stages[0].colorArg[2] = arg2;
      canvas.state.stages[0].alphaOp = D3DTOP_MODULATE;
      canvas.state.stages[0].alphaArg[2] = arg2;
      canvas.state.blend = {true, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD};
      // Through the near plane (z < 0) at one corner and past the far plane at another.
      std::vector<Vertex> vertices = {canvas.At(-3, -2, -0.4f, 1.0f), canvas.At(36, 1, 0.5f, 2.0f),
                                      canvas.At(30, 30, 1.3f, 1.5f), canvas.At(2, 25, 0.2f, 0.7f)};
      const float uv[4][2] = {{0.0f, 0.0f}, {2.5f, 0.3f}, {2.2f, 3.1f}, {0.1f, 2.7f}};
      for (std::size_t k = 0; k < vertices.size(); ++k) {
        const float shade[4] = {0.7f, 0.35f, 0.9f, 0.6f};
        std::copy(shade, shade + 4, vertices[k].diffuse);
        vertices[k].tex0[0] = uv[k][0];
        vertices[k].tex0[1] = uv[k][1];
      }
      if (unusedVertex != 0) {
        Vertex other = vertices[0];
        other.diffuse[0] = 0.1f;
        vertices.push_back(other);
      }
      const std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
      VertexData data;
      data.floats = vertices.front().position;
      data.count = static_cast<std::uint32_t>(vertices.size());
      data.stride = kStride;
      data.texCoord[0] = 12;
      canvas.renderer().Draw(canvas.state, data, IndexData{indices, true, 2, 0});
      canvas.Finish();
      pictures[unusedVertex] = canvas.color;
    }
    EXPECT_EQ(pictures[0], pictures[1]);
    EXPECT_NE(std::count(pictures[0].begin(), pictures[0].end(), 0u), static_cast<std::ptrdiff_t>(pictures[0].size()));
  }
}


// The kernels choose between the minifying and magnifying filters by comparing the squared
// footprint's bits with those of 1 instead of taking its logarithm: the two must agree on every
// float, specials included.
TEST(CpuRasterTest, LogarithmIsPositiveExactlyAboveOne) {
  // Half the logarithm of the squared footprint is the logarithm of the footprint itself.
  // 0x3F800000 is 1.0f, and the bits of positive floats order like integers. Negative values have
  // the top bit set and become negative integers, so they never count as above one; infinity and a
  // NaN without the sign bit do.
  auto check = [](std::uint32_t bits) {
    const float x = std::bit_cast<float>(bits);
    const bool positive = Log2Approx(x) * 0.5f > 0.0f;
    const bool above = static_cast<std::int32_t>(bits) > 0x3F800000;
    ASSERT_EQ(positive, above) << std::hex << "bits 0x" << bits;
  };
  // Both zeros, the smallest and largest denormal, the neighbours of 1 and 1 itself, the largest
  // finite value, infinity, a NaN of either sign, minus infinity and -1.
  for (std::uint32_t bits : {0u, 0x80000000u, 1u, 0x007FFFFFu, 0x3F7FFFFFu, 0x3F800000u, 0x3F800001u, 0x7F7FFFFFu,
                             0x7F800000u, 0x7FC00000u, 0xFFC00000u, 0xFF800000u, 0xBF800000u}) {
    check(bits);
  }
  // Tests each float from 0.9375 up to 1.125, about two million, because an approximate logarithm
  // is likeliest to get its sign wrong next to one.
  for (std::uint32_t bits = 0x3F700000u; bits < 0x3F900000u; ++bits) {
    check(bits);
  }
  // The counter has 64 bits so that it can pass 0xFFFFFFFF and end the loop; a 32-bit one would
  // wrap round for ever. The odd step gives about a million samples with varied low bits over the
  // whole range.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 4099) {
    check(static_cast<std::uint32_t>(bits));
  }
}

// With a point minifying filter and a linear magnifying one and no mip-maps, each quad filters by
// its footprint: drawn by the stages and by the reference machine, footprints below, at and
// above one texel a pixel (and a perspective rectangle that crosses over) give the same bytes.
TEST(CpuRasterTest, FilterChoiceAtEveryFootprintMatchesTheReference) {
  const std::vector<std::uint32_t> texels = RandomTexels(5, 16 * 16);
  const std::optional<sm1::PixelProgram> program = TextureCopyProgram();
  ASSERT_TRUE(program.has_value());
  std::vector<std::uint32_t> pictures[2];
  for (int viaProgram = 0; viaProgram < 2; ++viaProgram) {
    Canvas canvas(64, 48);
    Texture texture;
    canvas.SetTexture(0, texture, D3DFMT_A8R8G8B8, texels.data(), 16, 16, 4);
    // Linear when magnifying and point when minifying, so a wrong choice of filter changes the
    // bytes. A footprint of exactly one has the logarithm 0, which is not positive, and counts as
    // magnifying.
    canvas.state.samplers[0] = {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTEXF_LINEAR, D3DTEXF_POINT, D3DTEXF_NONE, 0,
                                0.0f, 0};
    canvas.state.stages[0].colorArg[2] = D3DTA_TFACTOR;
    canvas.state.stages[0].alphaArg[2] = D3DTA_TFACTOR;
    canvas.state.pixelProgram = viaProgram != 0 ? &*program : nullptr;
    // 16 texels over 16 pixels is a footprint of exactly one; the others are 0.5, 0.98 and 3.
    canvas.Rect(0, 0, 16, 16, Vertex{}, 0.0f, 0.0f, 1.0f, 1.0f);
    canvas.Rect(16, 0, 32, 16, Vertex{}, 0.0f, 0.0f, 0.5f, 0.5f);
    canvas.Rect(32, 0, 48, 16, Vertex{}, 0.25f, 0.0f, 0.25f + 0.98f, 0.98f);
    canvas.Rect(48, 0, 64, 16, Vertex{}, 0.0f, 0.0f, 3.0f, 3.0f);
    // Here u runs over 80 texels in 64 columns, while w grows from 1 to 4. The horizontal
    // footprint rises from about 0.31 texels a pixel at the left to 5 at the right, so the filter
    // has to change inside a triangle. Vertically it stays at one texel, 32 over 32 rows.
    Vertex near = canvas.At(0, 16, 0.5f, 1.0f);
    Vertex farRight = canvas.At(64, 16, 0.5f, 4.0f);
    Vertex farBottom = canvas.At(64, 48, 0.5f, 4.0f);
    Vertex nearBottom = canvas.At(0, 48, 0.5f, 1.0f);
    near.tex0[0] = 0.0f;
    farRight.tex0[0] = 5.0f;
    farBottom.tex0[0] = 5.0f;
    farBottom.tex0[1] = 2.0f;
    nearBottom.tex0[1] = 2.0f;
    canvas.Triangles({near, farRight, farBottom, near, farBottom, nearBottom});
    canvas.Finish();
    pictures[viaProgram] = canvas.color;
  }
  // Compared without tolerance: one quad that picks the other filter in either path is enough to
  // fail.
  EXPECT_EQ(pictures[0], pictures[1]);
}

}  // namespace
}  // namespace d3d9::cpu
