// Textures in the sampling layout, and the scalar sampler that pixel programs use. The SIMD
// samplers in cpu_pipeline.inl follow exactly the same arithmetic, step for step.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "cpu_internal.h"
#include "d3d9types.h"

namespace d3d9::cpu {

// Only the first of the two copies is allocated here; Flip allocates the other on first use, so a
// texture that never flips holds one.
Texture::Texture() { copies_[0] = std::make_unique<Data>(); }
Texture::~Texture() = default;

bool Texture::SupportsFormat(std::uint32_t d3dFormat) {
  switch (d3dFormat) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R5G6B5:
    case D3DFMT_L8:
    case D3DFMT_V8U8: return true;
    default: return false;
  }
}

bool Texture::IsBumpMap() const { return data().signedRG; }
bool Texture::Empty() const { return data().levelCount == 0; }

// Toggles current_ between 0 and 1 and leaves the copy that was current untouched. The returned
// copy still holds its own older texels and level versions, so passing it to ConvertTexture
// converts whatever changed since that copy was last filled.
Texture::Data& Texture::Flip() {
  current_ ^= 1;
  if (copies_[current_] == nullptr) {
    copies_[current_] = std::make_unique<Data>();
  }
  return *copies_[current_];
}

namespace {

std::uint32_t BytesPerTexel(std::uint32_t format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_V8U8: return 2;
    // ConvertTexture tests SupportsFormat before the pitch check, so within it this case means
    // D3DFMT_L8.
    default: return 1;
  }
}

// Repeating the top bits in the low ones maps the full range exactly: 0 stays 0 and 31 becomes 248
// | 7 = 255, where a plain shift would stop at 248.
std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

// Unpacks each format to one 32-bit layout, alpha in the top byte, then red, green and blue, which
// Decode relies on. The memcpy reads put no alignment demand on src.
void ConvertRow(std::uint32_t format, const std::uint8_t* src, std::uint32_t* dst, std::int32_t width) {
  for (std::int32_t x = 0; x < width; ++x) {
    std::uint32_t texel = 0;
    switch (format) {
      case D3DFMT_A8R8G8B8: std::memcpy(&texel, src + 4 * x, 4); break;
      case D3DFMT_X8R8G8B8:
        std::memcpy(&texel, src + 4 * x, 4);
        // The X byte carries no meaning in the source, so alpha is forced to 255.
        texel |= 0xFF000000u;
        break;
      case D3DFMT_R5G6B5: {
        std::uint16_t v = 0;
        std::memcpy(&v, src + 2 * x, 2);
        // For example, 0xF800 has red 31 and the rest 0, giving 0xFFFF0000.
        texel = 0xFF000000u | (Expand5((v >> 11) & 31u) << 16) | (Expand6((v >> 5) & 63u) << 8) | Expand5(v & 31u);
        break;
      }
      case D3DFMT_L8: {
        const std::uint32_t l = src[x];
        texel = 0xFF000000u | (l << 16) | (l << 8) | l;
        break;
      }
      case D3DFMT_V8U8: {
        // Signed bytes biased by 128 so that filtering can treat them as unsigned.
        const std::uint32_t du = src[2 * x] ^ 0x80u;
        const std::uint32_t dv = src[2 * x + 1] ^ 0x80u;
        // The first source byte lands in red and the second in green; the unused blue and alpha
        // are filled with 255.
        texel = 0xFF0000FFu | (du << 16) | (dv << 8);
        break;
      }
      default: break;
    }
    dst[x] = texel;
  }
}

}  // namespace

// Brings data up to date with levels, rewriting only what differs. Invalid input empties data and
// returns false; the zero levelCount then forces a full layout on the next valid call.
bool ConvertTexture(Texture::Data& data, std::uint32_t format, std::span<const Texture::Level> levels) {
  const bool valid = Texture::SupportsFormat(format) && !levels.empty() && levels.size() <= kMaxLevels &&
                     std::all_of(levels.begin(), levels.end(), [format](const Texture::Level& l) {
                       return l.bytes != nullptr && l.width > 0 && l.height > 0 && l.width <= 8192 &&
                              l.height <= 8192 && l.pitch >= l.width * BytesPerTexel(format);
                     });
  if (!valid) {
    data.levelCount = 0;
    data.texels.clear();
    return false;
  }
  // A change of format, level count or any size moves or reinterprets the stored texels, so
  // matching versions alone can't justify keeping them.
  bool relayout = data.format != format || data.levelCount != static_cast<int>(levels.size());
  for (std::size_t i = 0; i < levels.size() && !relayout; ++i) {
    relayout = data.levels[i].width != static_cast<std::int32_t>(levels[i].width) ||
               data.levels[i].height != static_cast<std::int32_t>(levels[i].height);
  }
  if (relayout) {
    std::size_t total = 0;
    for (std::size_t i = 0; i < levels.size(); ++i) {
      LevelLayout& layout = data.levels[i];
      layout.width = static_cast<std::int32_t>(levels[i].width);
      layout.height = static_cast<std::int32_t>(levels[i].height);
      layout.offset = static_cast<std::int32_t>(total);
      // Marks the level as unconverted, since the assign below zeroes its texels. Callers must not
      // use the all-ones value as a real version, or the level would be skipped.
      layout.version = ~std::uint64_t{0};
      data.widths[i] = levels[i].width;
      data.heights[i] = levels[i].height;
      data.offsets[i] = static_cast<std::uint32_t>(total);
      // Levels are packed back to back: sizes 4x4, 2x2 and 1x1 get offsets 0, 16 and 20, for a
      // total of 21 texels.
      total += static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.height);
    }
    // One spare texel so that vector loads at the last texel stay inside.
    data.texels.assign(total + 8, 0u);
    data.levelCount = static_cast<int>(levels.size());
    data.format = format;
    data.signedRG = format == D3DFMT_V8U8;
    data.powerOfTwo = std::all_of(levels.begin(), levels.end(), [](const Texture::Level& l) {
      return std::has_single_bit(l.width) && std::has_single_bit(l.height);
    });
    // Counting trailing zeros gives log2 only for a power of two (256 gives 8, but 96 gives 5), so
    // use this only where powerOfTwo is true.
    data.log2Width0 = std::countr_zero(levels[0].width);
  }
  for (std::size_t i = 0; i < levels.size(); ++i) {
    LevelLayout& layout = data.levels[i];
    // Equal versions mean the bytes are not looked at, so a caller must change the version
    // whenever it changes the contents.
    if (layout.version == levels[i].version) {
      continue;
    }
    for (std::int32_t y = 0; y < layout.height; ++y) {
      // Source rows advance by pitch in bytes and may have padding; destination rows are tightly
      // packed, width texels apart.
      ConvertRow(format, levels[i].bytes + static_cast<std::size_t>(y) * levels[i].pitch,
                 data.texels.data() + layout.offset + static_cast<std::ptrdiff_t>(y) * layout.width, layout.width);
    }
    layout.version = levels[i].version;
  }
  return true;
}

// Splits x into 2^exponent * (1 + t) and approximates log2(1 + t) with a cubic that has no
// constant term, so powers of two are exact: 8 gives 3. For 6, exponent is 2 and t is 0.5, giving
// about 2.576 against a true 2.585.
float Log2Approx(float x) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
  const std::int32_t exponent = static_cast<std::int32_t>((bits >> 23) & 0xFFu) - 127;
  const float t = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u) - 1.0f;
  float p = t * 0.2751052f;
  p = p + -0.7181452f;
  p = p * t;
  p = p + 1.4425449f;
  p = p * t;
  // Zero, denormals and negatives count as a very small footprint.
  return exponent == -127 || (bits >> 31) != 0 ? -64.0f : p + static_cast<float>(exponent);
}

namespace {

// x > lo ? x : lo, then x < hi ? x : hi: the order of the vector max/min (NaN gives lo).
float ClampLikeSimd(float x, float lo, float hi) {
  x = x > lo ? x : lo;
  return x < hi ? x : hi;
}

// Maps any texel index into 0..n-1. The border flag is set but never cleared, so one flag can
// collect the result of both axes.
std::int32_t Address(std::int32_t i, std::int32_t n, std::uint32_t mode, bool* border) {
  switch (mode) {
    case D3DTADDRESS_MIRROR: {
      const std::int32_t period = 2 * n;
      std::int32_t m = i % period;
      m = m < 0 ? m + period : m;
      // With n = 4 the period is 8: index 4 reflects to 3, and -1 becomes 7 and then 0.
      return m >= n ? period - 1 - m : m;
    }
    case D3DTADDRESS_CLAMP: return std::clamp(i, 0, n - 1);
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= n) {
        *border = true;
        return 0;
      }
      return i;
    // Reflects once about zero and then clamps: with n = 4, -1 gives 0, -4 gives 3 and -9 also
    // gives 3.
    case D3DTADDRESS_MIRRORONCE: return std::clamp(i < 0 ? -1 - i : i, 0, n - 1);
    default: {
      // Wraps, and also takes every mode not listed above. C++ remainder keeps the sign of i,
      // hence the correction: with n = 4, -1 gives 3.
      std::int32_t m = i % n;
      return m < 0 ? m + n : m;
    }
  }
}

// The two weights sum to 256, so a channel sum is at most 255 * 256 and fits 16 bits. Equal inputs
// come back unchanged and w = 0 returns a exactly; otherwise the result is truncated, so 0 and 255
// at w = 128 give 127.
std::uint32_t Lerp8(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  // Per channel (a (256 - w) + b w) >> 8, as the vector code computes it in 16-bit lanes.
  const std::uint32_t wa = 256u - w;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const std::uint32_t ca = (a >> shift) & 0xFFu;
    const std::uint32_t cb = (b >> shift) & 0xFFu;
    out |= (((ca * wa + cb * w) >> 8) & 0xFFu) << shift;
  }
  return out;
}

void Decode(std::uint32_t texel, bool signedRG, float rgba[4]) {
  const float r = static_cast<float>(static_cast<std::int32_t>((texel >> 16) & 0xFFu));
  const float g = static_cast<float>(static_cast<std::int32_t>((texel >> 8) & 0xFFu));
  const float b = static_cast<float>(static_cast<std::int32_t>(texel & 0xFFu));
  const float a = static_cast<float>(static_cast<std::int32_t>(texel >> 24));
  if (signedRG) {
    const float sr = (r - 128.0f) * kInv127;
    const float sg = (g - 128.0f) * kInv127;
    // Byte 128 is zero, and byte 0 stands for -128, which would fall slightly below -1 without
    // this limit.
    rgba[0] = sr > -1.0f ? sr : -1.0f;
    rgba[1] = sg > -1.0f ? sg : -1.0f;
  } else {
    rgba[0] = r * kInv255;
    rgba[1] = g * kInv255;
  }
  rgba[2] = b * kInv255;
  rgba[3] = a * kInv255;
}

// Point and linear sampling share one path that fetches a 2x2 block. For point sampling both
// weights are 0, so the blends return texel[0][0] unchanged.
void SampleLevel(const Texture::Data& texture, const SamplerState& sampler, int level, bool linear, float u,
                 float v, float rgba[4]) {
  const LevelLayout& l = texture.levels[static_cast<std::size_t>(level)];
  // The clamp keeps the later conversion to int in range, even for NaN. The half texel puts sample
  // points at texel centres: width 4 and u = 0.5 give s = 1.5, an even blend of texels 1 and 2.
  const float s = ClampLikeSimd(u * static_cast<float>(l.width), -4194304.0f, 4194304.0f) - (linear ? 0.5f : 0.0f);
  const float t = ClampLikeSimd(v * static_cast<float>(l.height), -4194304.0f, 4194304.0f) - (linear ? 0.5f : 0.0f);
  const float fs = std::floor(s);
  const float ft = std::floor(t);
  const auto i0 = static_cast<std::int32_t>(fs);
  const auto j0 = static_cast<std::int32_t>(ft);
  const std::uint32_t wx = linear ? static_cast<std::uint32_t>(static_cast<std::int32_t>((s - fs) * 256.0f)) : 0u;
  const std::uint32_t wy = linear ? static_cast<std::uint32_t>(static_cast<std::int32_t>((t - ft) * 256.0f)) : 0u;
  std::uint32_t texel[2][2];
  for (int dy = 0; dy < 2; ++dy) {
    for (int dx = 0; dx < 2; ++dx) {
      bool border = false;
      const std::int32_t x = Address(i0 + dx, l.width, sampler.addressU, &border);
      const std::int32_t y = Address(j0 + dy, l.height, sampler.addressV, &border);
      // The border colour stands in for a packed texel, so it is filtered with its neighbours and
      // decoded like them.
      texel[dy][dx] = border ? sampler.borderColor
                             : texture.texels[static_cast<std::size_t>(l.offset + y * l.width + x)];
    }
  }
  const std::uint32_t top = Lerp8(texel[0][0], texel[0][1], wx);
  const std::uint32_t bottom = Lerp8(texel[1][0], texel[1][1], wx);
  Decode(Lerp8(top, bottom, wy), texture.signedRG, rgba);
}

}  // namespace

// Picks the filter and mip levels from lambda plus the bias, then leaves the fetching to
// SampleLevel. A texture with no levels reads as opaque black.
void SampleScalar(const Texture::Data& texture, const SamplerState& sampler, float u, float v, float lambda,
                  float rgba[4]) {
  if (texture.levelCount == 0) {
    rgba[0] = rgba[1] = rgba[2] = 0.0f;
    rgba[3] = 1.0f;
    return;
  }
  float lod = lambda + sampler.mipLodBias;
  const float minLod = static_cast<float>(sampler.maxMipLevel);
  // maxMipLevel is the finest level allowed, so it bounds lod from below. A value of 1 or more
  // therefore always selects the minification filter.
  lod = lod > minLod ? lod : minLod;
  const bool minify = lod > 0.0f;
  // Filters numbered above D3DTEXF_LINEAR, such as anisotropic, are sampled as linear.
  const bool linear = minify ? sampler.minFilter >= D3DTEXF_LINEAR : sampler.magFilter >= D3DTEXF_LINEAR;
  const int last = texture.levelCount - 1;
  if (!minify || sampler.mipFilter == D3DTEXF_NONE || last == 0) {
    SampleLevel(texture, sampler, 0, linear, u, v, rgba);
    return;
  }
  if (sampler.mipFilter == D3DTEXF_POINT) {
    // The nearest level: ceil(lod + 1/2) - 1 for lod > 1/2.
    int level = 0;
    if (lod > 0.5f) {
      // Exact halves go to the finer level: 1.5 gives 1, while 1.6 gives 2. Comparing as float
      // before the cast keeps a huge lod from overflowing int.
      const float c = std::ceil(lod + 0.5f) - 1.0f;
      level = c < static_cast<float>(last) ? static_cast<int>(c) : last;
    }
    SampleLevel(texture, sampler, level, linear, u, v, rgba);
    return;
  }
  const float fl = std::floor(lod);
  // Past this test level + 1 is a valid index, which the second fetch below needs.
  if (fl >= static_cast<float>(last)) {
    SampleLevel(texture, sampler, last, linear, u, v, rgba);
    return;
  }
  const int level = static_cast<int>(fl);
  const float f = lod - fl;
  float a[4];
  float b[4];
  SampleLevel(texture, sampler, level, linear, u, v, a);
  SampleLevel(texture, sampler, level + 1, linear, u, v, b);
  for (int i = 0; i < 4; ++i) {
    // Mip levels are blended as decoded floats, not in 8-bit steps: lod 1.25 takes three quarters
    // of level 1 and one quarter of level 2.
    rgba[i] = a[i] + (b[i] - a[i]) * f;
  }
}

}  // namespace d3d9::cpu
