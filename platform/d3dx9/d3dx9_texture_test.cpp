// D3DXCreateTextureFromFileA against known texels: BMP variants laid out by hand, PNG and
// JPEG written with libpng and libjpeg; the mip chain; and damaged files of every kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "d3d9_test_support.h"
#include "d3dx9.h"
#include "d3dx9_image.h"
#include "d3dx9_image_test_files.h"
#include "d3dx9_texture_host.h"

namespace {

using d3dx9::testing::Argb;
using d3dx9::testing::Bmp;
using d3dx9::testing::EncodeJpeg;
using d3dx9::testing::EncodePng;
using d3dx9::testing::StoredRows;
using Bytes = std::vector<std::uint8_t>;

// What level 0 of a loaded texture holds.
struct Level {
  UINT width = 0;
  UINT height = 0;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  Bytes texels;  // tight rows, top first
};

// Gives each test its own device and temporary folder, and turns a load into a plain Level value
// so that tests compare bytes and need not manage texture references.
class TextureFile : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    ASSERT_NE(device_, nullptr);
    // The running test's name is part of the path, so differently named tests do not share files.
    folder_ = std::filesystem::temp_directory_path() /
              ("quil-d3dx9-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    device_->Release();
  }

  // The stream is a temporary, so it is flushed and closed at the end of the statement, before the
  // path is returned. Opening truncates, so a shorter file written under the same name keeps no
  // tail of the earlier one.
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (folder_ / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Copies one level out so that it can be examined after the texture is gone. It uses EXPECT
  // because the ASSERT macros cannot be used in a function that returns a value.
  static Level Read(IDirect3DTexture9* texture, UINT level) {
    Level out;
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(texture->GetLevelDesc(level, &desc), D3D_OK);
    out.width = desc.Width;
    out.height = desc.Height;
    out.format = desc.Format;
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
    // Takes Pitch * Height bytes, padding included. Comparing the result with tight rows therefore
    // relies on the device's pitch being exactly the row size, for example 5 bytes for a 5-wide L8
    // level.
    out.texels.assign(bytes, bytes + static_cast<std::size_t>(locked.Pitch) * desc.Height);
    texture->UnlockRect(level);
    return out;
  }

  // Loads the bytes as a file; level 0 of the texture, or a level with width 0 on failure.
  Level Load(const Bytes& bytes, HRESULT* result = nullptr) {
    // Starts as null, so a failed load that leaves the pointer alone is recognised below and comes
    // back as an empty Level.
    IDirect3DTexture9* texture = nullptr;
    const HRESULT hr = D3DXCreateTextureFromFileA(device_, Write("image", bytes).c_str(), &texture);
    // Passing a result pointer means that the caller judges the outcome; without one, anything but
    // success fails the test with the loader's own reason.
    if (result != nullptr) {
      *result = hr;
    } else {
      EXPECT_EQ(hr, D3D_OK) << d3dx9::LastTextureError();
    }
    if (texture == nullptr) {
      return {};
    }
    // The texels are copied before the release, which may destroy the texture.
    Level level = Read(texture, 0);
    texture->Release();
    return level;
  }

  IDirect3DDevice9* device_ = nullptr;
  std::filesystem::path folder_;
};

// ---- BMP --------------------------------------------------------------------------------------

struct BmpCase {
  const char* label;
  Bmp bmp;
  UINT width, height;
  D3DFORMAT format;
  Bytes texels;
};

// Builds the table of valid BMP files. Most of the cases store the same picture in different ways,
// so they share one set of expected texels and differ only in header, row order or padding.
std::vector<BmpCase> BmpCases() {
  // A 3 x 2 picture (rows of 9 bytes, padded to 12), top row red green blue, bottom row
  // white black grey, in file order blue, green, red.
  const Bytes rgb24 = {0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 0, 0, 0, 128, 128, 128};
  // The top byte is 0xFF in every texel, although the format is X8R8G8B8 and has no alpha; the
  // loader is expected to fill it.
  const Bytes expected24 = Argb({0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu, 0xFF000000u, 0xFF808080u});
  // The same picture with an alpha byte that the texture ignores.
  Bytes rgb32;
  // The fourth byte runs 0, 40, 80, up to 200 and is never 0xFF, so a loader that copied it
  // through would not match the expected texels.
  for (std::size_t i = 0; i < 6; ++i) {
    rgb32.insert(rgb32.end(), {rgb24[3 * i], rgb24[3 * i + 1], rgb24[3 * i + 2], static_cast<std::uint8_t>(i * 40)});
  }
  // 5 x 2 grey indices (rows of 5 bytes, padded to 8).
  const Bytes grey = {0, 1, 127, 128, 255, 200, 100, 50, 25, 3};
  // Colour palette: luminance (77 R + 150 G + 29 B + 128) >> 8.
  const std::vector<std::uint32_t> colors = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu, 0x000000u, 0x406080u};
  const Bytes indices = {0, 1, 2, 3, 4, 5};
  // The weights add up to 256, so white stays at (256 * 255 + 128) >> 8 = 255. Pure green gives
  // (150 * 255 + 128) >> 8 = 38378 >> 8 = 149.
  const Bytes luminance = {77, 149, 29, 255, 0, 90};  // 0x406080: (77*64 + 150*96 + 29*128 + 128) >> 8 = 90

  std::vector<BmpCase> cases;
  // The last argument of StoredRows has to agree with the sign of the height: false with a
  // positive height for rows stored bottom-up, true with a negative one for rows stored top-down.
  cases.push_back({"24-bit bottom-up, padded rows", {.width = 3, .height = 2, .pixels = StoredRows(rgb24, 9, false)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  cases.push_back({"24-bit top-down", {.width = 3, .height = -2, .pixels = StoredRows(rgb24, 9, true)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  cases.push_back({"32-bit, alpha byte ignored", {.width = 3, .height = 2, .bitCount = 32, .pixels = StoredRows(rgb32, 12, false)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  // Compression 3 stores explicit channel masks. These masks describe the same byte order as plain
  // 32-bit pixels, so the result is the same picture; other masks are refused in the damaged-file
  // test.
  cases.push_back({"32-bit with plain bit-field masks",
                   {.width = 3, .height = -2, .bitCount = 32, .compression = 3,
                    .masks = {0xFF0000u, 0xFF00u, 0xFFu}, .pixels = StoredRows(rgb32, 12, true)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  cases.push_back({"24-bit with a 124-byte header", {.width = 3, .height = 2, .headerSize = 124, .pixels = StoredRows(rgb24, 9, false)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  cases.push_back({"24-bit with a 12-byte header", {.width = 3, .height = 2, .headerSize = 12, .pixels = StoredRows(rgb24, 9, false)},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  // A grey entry v comes out of the luminance formula as (256 * v + 128) >> 8 = v, so the expected
  // texels are the indices themselves.
  cases.push_back({"8-bit grey palette: the index exactly",
                   {.width = 5, .height = 2, .bitCount = 8, .palette = d3dx9::testing::GreyPalette(), .pixels = StoredRows(grey, 5, false)},
                   5, 2, D3DFMT_L8, grey});
  cases.push_back({"8-bit grey palette, top-down",
                   {.width = 5, .height = -2, .bitCount = 8, .palette = d3dx9::testing::GreyPalette(), .pixels = StoredRows(grey, 5, true)},
                   5, 2, D3DFMT_L8, grey});
  // The file has only 6 palette entries instead of 256, so the pixel rows start earlier; the
  // colours are reduced to one luminance byte each.
  cases.push_back({"8-bit colour palette of 6 entries: luminance",
                   {.width = 3, .height = 2, .bitCount = 8, .colorsUsed = 6, .palette = colors, .pixels = StoredRows(indices, 3, false)},
                   3, 2, D3DFMT_L8, luminance});
  // Index 0 is the only entry, white, and gives 255. Index 7 has no entry and gives 0 instead of
  // failing the load. The last two bytes only pad the row to 4.
  cases.push_back({"8-bit index past a short palette reads black",
                   {.width = 2, .height = 1, .bitCount = 8, .colorsUsed = 1, .palette = {0xFFFFFFu}, .pixels = {0, 7, 0, 0}},
                   2, 1, D3DFMT_L8, {255, 0}});
  // Each row is 9 bytes padded to 12. Erasing 3 bytes ends the file right after the last pixel,
  // and the load must still succeed.
  cases.push_back({"last row without its padding",
                   {.width = 3, .height = 2, .pixels = [&] { Bytes p = StoredRows(rgb24, 9, false); p.erase(p.end() - 3, p.end()); return p; }()},
                   3, 2, D3DFMT_X8R8G8B8, expected24});
  return cases;
}

// Load is called without a result pointer, so each case also has to succeed; the trace label names
// the case in any failure.
TEST_F(TextureFile, BmpVariantsGiveTheirTexels) {
  for (const BmpCase& c : BmpCases()) {
    SCOPED_TRACE(c.label);
    const Level level = Load(d3dx9::testing::Encode(c.bmp));
    EXPECT_EQ(level.width, c.width);
    EXPECT_EQ(level.height, c.height);
    EXPECT_EQ(level.format, c.format);
    EXPECT_EQ(level.texels, c.texels);
  }
}

// ---- PNG --------------------------------------------------------------------------------------

TEST_F(TextureFile, PngColourTypesGiveTheirTexels) {
  // The format is part of the expectation: files with an alpha channel or a tRNS chunk become
  // A8R8G8B8, the others X8R8G8B8, grey and palette images included.
  struct Case {
    const char* label;
    Bytes file;
    D3DFORMAT format;
    Bytes texels;
  };
  const Bytes rgbRows = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};  // 2 x 2
  const Bytes rgb = Argb({0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFF0A141Eu});
  // Alpha values 0, 128, 255 and 40 end up in the top byte of the texels. The first pixel keeps
  // its red at alpha 0, so colours must not be multiplied by alpha.
  const Bytes rgbaRows = {255, 0, 0, 0, 0, 255, 0, 128, 0, 0, 255, 255, 10, 20, 30, 40};
  const Bytes rgba = Argb({0x00FF0000u, 0x8000FF00u, 0xFF0000FFu, 0x280A141Eu});
  // PNG stores 16-bit samples with the high byte first, so each pixel takes six bytes here.
  const Bytes rgb16Rows = {0xFF, 0xFF, 0, 0, 0, 0, 0x80, 0x00, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0, 0, 0, 0, 0, 0};
  // 16 to 8 bits: v * 255 / 65535 rounded: 0x8000 -> 128, 0x1234 -> 18, 0x5678 -> 86, 0x9ABC -> 154.
  const Bytes rgb16 = Argb({0xFFFF0000u, 0xFF800000u, 0xFF12569Au, 0xFF000000u});
  const std::vector<std::uint32_t> palette = {0x102030u, 0xFFFFFFu, 0x00FF00u};
  const Bytes indexRows = {0x01, 0x20};  // 2 bits a pixel: 0 1 / 0 2
  // Samples below 8 bits are packed from the high end: row 0x10 holds indices 0 and 1, row 0x20
  // holds 0 and 2, and 0x40 at 1 bit is black, then white. The grey tRNS key {0, 200} is one
  // 16-bit value that matches the second pixel and makes it transparent. For a palette, tRNS lists
  // one alpha per entry.
  const std::vector<Case> cases = {
      {"RGB 8-bit", EncodePng(2, 2, PNG_COLOR_TYPE_RGB, 8, rgbRows), D3DFMT_X8R8G8B8, rgb},
      {"RGB 8-bit interlaced", EncodePng(2, 2, PNG_COLOR_TYPE_RGB, 8, rgbRows, {}, {}, true), D3DFMT_X8R8G8B8, rgb},
      {"RGBA 8-bit", EncodePng(2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, rgbaRows), D3DFMT_A8R8G8B8, rgba},
      {"RGB 16-bit", EncodePng(2, 2, PNG_COLOR_TYPE_RGB, 16, rgb16Rows), D3DFMT_X8R8G8B8, rgb16},
      {"grey 8-bit", EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}), D3DFMT_X8R8G8B8, Argb({0xFF070707u, 0xFFC8C8C8u})},
      {"grey 1-bit", EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x40}), D3DFMT_X8R8G8B8, Argb({0xFF000000u, 0xFFFFFFFFu})},
      {"grey with a tRNS key", EncodePng(2, 1, PNG_COLOR_TYPE_GRAY, 8, {7, 200}, {}, {0, 200}), D3DFMT_A8R8G8B8,
       Argb({0xFF070707u, 0x00C8C8C8u})},
      {"palette 2-bit", EncodePng(2, 2, PNG_COLOR_TYPE_PALETTE, 2, {0x10, 0x20}, palette), D3DFMT_X8R8G8B8,
       Argb({0xFF102030u, 0xFFFFFFFFu, 0xFF102030u, 0xFF00FF00u})},
      {"palette with tRNS alpha", EncodePng(2, 2, PNG_COLOR_TYPE_PALETTE, 2, {0x10, 0x20}, palette, {0x80, 0xFF, 0}),
       D3DFMT_A8R8G8B8, Argb({0x80102030u, 0xFFFFFFFFu, 0x80102030u, 0x0000FF00u})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Stops here when the encoder produced nothing, so that a failure further down concerns the
    // loader and not the test's own input.
    ASSERT_FALSE(c.file.empty());
    const Level level = Load(c.file);
    EXPECT_EQ(level.format, c.format);
    EXPECT_EQ(level.texels, c.texels);
  }
}

// ---- JPEG -------------------------------------------------------------------------------------

// Flat 16 x 16 blocks survive JPEG coding nearly unchanged at quality 100.
TEST_F(TextureFile, JpegColourAndGreyGiveTheirTexels) {
  // One colour for each 16 x 16 quarter, in the order top left, top right, bottom left, bottom
  // right.
  const std::uint32_t colors[4] = {0xC02010u, 0x20C040u, 0x3050D0u, 0x808080u};
  Bytes rgb(32 * 32 * 3);
  Bytes grey(32 * 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // Row 20, column 5 gives (20 / 16) * 2 + 5 / 16 = 2, the bottom left colour.
      const std::uint32_t c = colors[(y / 16) * 2 + x / 16];
      const std::size_t i = static_cast<std::size_t>(y * 32 + x);
      rgb[3 * i] = static_cast<std::uint8_t>(c >> 16);
      rgb[3 * i + 1] = static_cast<std::uint8_t>(c >> 8);
      rgb[3 * i + 2] = static_cast<std::uint8_t>(c);
      // The grey picture reuses the green byte of each colour, which is why the grey comparison
      // below expects expected[1] in all three channels.
      grey[i] = static_cast<std::uint8_t>(c >> 8);
    }
  }
  for (int components : {3, 1}) {
    SCOPED_TRACE(components == 3 ? "colour" : "grey");
    const Level level = Load(EncodeJpeg(32, 32, components, components == 3 ? rgb : grey));
    // These have to stop the test: a failed load returns an empty texel vector, and the indexing
    // below would run past it.
    ASSERT_EQ(level.width, 32u);
    ASSERT_EQ(level.height, 32u);
    EXPECT_EQ(level.format, D3DFMT_X8R8G8B8);
    for (int block = 0; block < 4; ++block) {
      // Picks the texel at the middle of the block, away from the edges where JPEG coding blends
      // neighbouring colours. Block 3 gives (16 + 8) * 32 + 16 + 8 = 792.
      const std::size_t i = static_cast<std::size_t>(((block / 2) * 16 + 8) * 32 + (block % 2) * 16 + 8);
      const std::uint32_t c = colors[block];
      // Listed as blue, green, red, the order of the bytes in the texture's memory.
      const int expected[3] = {static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c >> 16)};
      for (int channel = 0; channel < 3; ++channel) {
        const int want = components == 3 ? expected[channel] : expected[1];
        // JPEG is lossy even at this quality, so each channel may be off by up to 3.
        EXPECT_NEAR(level.texels[4 * i + static_cast<std::size_t>(channel)], want, 3) << "block " << block << " channel " << channel;
      }
      EXPECT_EQ(level.texels[4 * i + 3], 0xFF);
    }
  }
}

// ---- mip chain --------------------------------------------------------------------------------

TEST_F(TextureFile, FullMipChainByBoxFilterRoundingHalfUp) {
  // 4 x 2 grey: level 1 is 2 x 1, level 2 is 1 x 1.
  const Bytes grey = {0, 1, 10, 20, 1, 2, 30, 41};
  IDirect3DTexture9* texture = nullptr;
  // The rows can be given as they are: four 8-bit pixels already fill a multiple of 4 bytes, and
  // the negative height stores them top first.
  const Bmp bmp{.width = 4, .height = -2, .bitCount = 8, .palette = d3dx9::testing::GreyPalette(), .pixels = grey};
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, Write("mips.bmp", d3dx9::testing::Encode(bmp)).c_str(), &texture), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 3u);
  const Level one = Read(texture, 1);
  EXPECT_EQ(one.width, 2u);
  EXPECT_EQ(one.height, 1u);
  EXPECT_EQ(one.texels, (Bytes{1, 25}));  // (0+1+1+2+2)/4 = 1 rounded half up; (10+20+30+41+2)/4 = 25
  // Level 1 is a single row, so the filter uses that row as both top and bottom, which is why each
  // of its texels is counted twice.
  const Level two = Read(texture, 2);
  EXPECT_EQ(two.texels, (Bytes{13}));  // (1 + 1 + 25 + 25 + 2) / 4 = 13
  // The pointer is used again for the next file, so this reference has to be dropped first.
  texture->Release();

  // An odd side: 3 x 3 to 1 x 1 from the top-left 2 x 2 block; 32-bit channels each alone.
  const Bytes rgb = {10, 20, 30, 11, 21, 31, 99, 99, 99, 12, 22, 32, 13, 23, 33, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  // The 99s fill the right column and the bottom row. They must have no influence on the 1 x 1
  // level, so any filter that read them would give a larger value.
  const Bmp odd{.width = 3, .height = -3, .pixels = StoredRows(rgb, 9, true)};
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, Write("odd.bmp", d3dx9::testing::Encode(odd)).c_str(), &texture), D3D_OK);
  // Halving rounds down, so 3 x 3 goes straight to 1 x 1 and the chain has two levels.
  ASSERT_EQ(texture->GetLevelCount(), 2u);
  // The blue channel sums 10 + 11 + 12 + 13 = 46, and (46 + 2) >> 2 = 12. The filled top byte
  // stays 0xFF when averaged with itself.
  EXPECT_EQ(Read(texture, 1).texels, (Bytes{12, 22, 32, 0xFF}));  // 46/4 = 11.5 -> 12
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  texture->Release();
}

// ---- damaged files ----------------------------------------------------------------------------

TEST_F(TextureFile, DamagedFilesFailWithAReasonAndNoTexture) {
  const Bytes rgb24(3 * 2 * 2, 0x55);
  // The sound file that the BMP cases are derived from. It has 70 bytes: 14 of file header, 40 of
  // bitmap header and two rows of 6 bytes padded to 8.
  const Bmp good{.width = 2, .height = 2, .pixels = StoredRows(rgb24, 6, false)};
  const Bytes goodBmp = d3dx9::testing::Encode(good);
  // Changes a copy, so each case differs from the sound file only in the fields that its function
  // sets.
  auto withBmp = [&](auto change) {
    Bmp bmp = good;
    change(bmp);
    return d3dx9::testing::Encode(bmp);
  };
  const Bytes png = EncodePng(16, 16, PNG_COLOR_TYPE_RGB, 8, Bytes(16 * 16 * 3, 0x42));
  Bytes badCrc = png;
  // Signature, chunk length, chunk type and width take the first 20 bytes, so this is the first
  // byte of the height. The stored checksum no longer matches, and that is the reason the load has
  // to give.
  badCrc[20] ^= 0x01;  // inside the IHDR data
  Bytes jpegPixels(64 * 64 * 3);
  for (std::size_t i = 0; i < jpegPixels.size(); ++i) {
    // The cast keeps i * 7 modulo 256, which gives a busy picture. It needs many more coded bytes
    // than a flat one, so that half of the file still ends within the scan.
    jpegPixels[i] = static_cast<std::uint8_t>(i * 7);
  }
  const Bytes jpeg = EncodeJpeg(64, 64, 3, jpegPixels);

  struct Case {
    const char* label;
    Bytes file;
    HRESULT result;
    // Only a part of the expected message; the comparison is a substring search, so the wording
    // around it may change.
    const char* reason;
  };
  // The result codes separate two kinds of refusal: D3DXERR_INVALIDDATA for content that is broken
  // or unknown, D3DERR_NOTAVAILABLE for images that are well formed but of an unsupported kind or
  // size. The side limit is 8192 inclusive: 8193 is too wide, while the 8192 x 8192 case passes
  // that check and fails because its rows are not in the file.
  const std::vector<Case> cases = {
      {"empty file", {}, D3DXERR_INVALIDDATA, "the file is empty"},
      {"text", {'h', 'e', 'l', 'l', 'o'}, D3DXERR_INVALIDDATA, "not a JPEG, PNG or BMP image"},
      {"BMP cut in the header", Bytes(goodBmp.begin(), goodBmp.begin() + 20), D3DXERR_INVALIDDATA,
       "the file ends at byte 20 inside the bitmap header"},
      {"BMP cut in the pixel rows", Bytes(goodBmp.begin(), goodBmp.end() - 4), D3DXERR_INVALIDDATA,
       "inside the pixel rows"},
      {"BMP cut in the palette",
       [&] { Bytes b = withBmp([](Bmp& m) { m.bitCount = 8; m.palette = d3dx9::testing::GreyPalette(); }); b.resize(100); return b; }(),
       D3DXERR_INVALIDDATA, "inside the palette"},
      {"BMP data offset past the end", [&] { Bytes b = withBmp([](Bmp& m) { m.dataOffset = 1000; }); b.resize(70); return b; }(),
       D3DXERR_INVALIDDATA, "the pixel rows should start at byte 1000, past the end of the file at byte 70"},
      {"BMP of zero width", withBmp([](Bmp& m) { m.width = 0; }), D3DXERR_INVALIDDATA, "a size of 0 x 2"},
      {"BMP of two planes", withBmp([](Bmp& m) { m.planes = 2; }), D3DXERR_INVALIDDATA, "2 planes"},
      {"BMP header of 20 bytes", withBmp([](Bmp& m) { m.headerSize = 20; }), D3DXERR_INVALIDDATA, "no known BMP header size"},
      {"BMP with 300 palette entries", withBmp([](Bmp& m) { m.bitCount = 8; m.colorsUsed = 300; }), D3DXERR_INVALIDDATA,
       "300 palette entries"},
      {"BMP run-length encoded", withBmp([](Bmp& m) { m.bitCount = 8; m.compression = 1; }), D3DERR_NOTAVAILABLE,
       "compression 1 (run-length encoded) is not supported"},
      {"BMP 32-bit with other masks", withBmp([](Bmp& m) { m.bitCount = 32; m.compression = 3; m.masks = {0xFFu, 0xFF00u, 0xFF0000u}; }),
       D3DERR_NOTAVAILABLE, "compression 3"},
      {"BMP 16-bit", withBmp([](Bmp& m) { m.bitCount = 16; }), D3DERR_NOTAVAILABLE, "16-bit BMP files are not supported"},
      {"BMP 4-bit", withBmp([](Bmp& m) { m.bitCount = 4; }), D3DERR_NOTAVAILABLE, "4-bit BMP files are not supported"},
      {"BMP 1-bit", withBmp([](Bmp& m) { m.bitCount = 1; }), D3DERR_NOTAVAILABLE, "1-bit BMP files are not supported"},
      {"BMP too wide", withBmp([](Bmp& m) { m.width = 8193; }), D3DERR_NOTAVAILABLE, "larger than 8192 on a side"},
      {"BMP too tall, top-down", withBmp([](Bmp& m) { m.height = -9000; }), D3DERR_NOTAVAILABLE, "2 x 9000 pixels"},
      {"BMP claiming huge rows", withBmp([](Bmp& m) { m.width = 8192; m.height = 8192; }), D3DXERR_INVALIDDATA,
       "inside the pixel rows"},
      {"PNG cut in half", Bytes(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2)), D3DXERR_INVALIDDATA,
       "damaged PNG file"},
      {"PNG signature only", Bytes(png.begin(), png.begin() + 8), D3DXERR_INVALIDDATA, "the file ends before the image data does"},
      {"PNG with a bad header CRC", badCrc, D3DXERR_INVALIDDATA, "CRC error"},
      {"PNG too wide", EncodePng(9000, 1, PNG_COLOR_TYPE_GRAY, 8, Bytes(9000, 0)), D3DERR_NOTAVAILABLE, "9000 x 1 pixels"},
      {"JPEG cut in the scan", Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2)),
       D3DXERR_INVALIDDATA, "the file ends before the image data does"},
      {"JPEG cut in the header", Bytes(jpeg.begin(), jpeg.begin() + 30), D3DXERR_INVALIDDATA,
       "the file ends before the image data does"},
      {"JPEG with an unknown marker", [&] { Bytes b = jpeg; b[3] = 0x02; return b; }(), D3DXERR_INVALIDDATA,
       "damaged JPEG file: Unsupported marker type 0x02"},
      {"JPEG too wide", EncodeJpeg(9000, 8, 1, Bytes(9000 * 8, 0)), D3DERR_NOTAVAILABLE, "9000 x 8 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Handing this to Load turns off its own check for success, since each case here must fail.
    HRESULT result = D3D_OK;
    const Level level = Load(c.file, &result);
    EXPECT_EQ(result, c.result) << d3dx9::LastTextureError();
    // Load returns a width of 0 only when no texture came back, so this checks that the failed
    // call produced none.
    EXPECT_EQ(level.width, 0u);
    EXPECT_NE(d3dx9::LastTextureError().find(c.reason), std::string::npos) << d3dx9::LastTextureError();
  }
}

// Damage that a decoder reads past: the image loads whole, with the same texels as the sound
// file where the damage is outside the pixels, and the decoder's words are kept for the caller.
TEST_F(TextureFile, DamageThatDecodesLoadsAndIsReported) {
  Bytes jpegPixels(32 * 32 * 3);
  for (std::size_t i = 0; i < jpegPixels.size(); ++i) {
    jpegPixels[i] = static_cast<std::uint8_t>(i * 5);
  }
  const Bytes jpeg = EncodeJpeg(32, 32, 3, jpegPixels);
  Bytes jpegExtraBytes = jpeg;  // stray bytes before the end-of-image marker
  // A JPEG ends with the two-byte marker FF D9, so inserting two bytes before the end puts the
  // stray bytes after the coded scan and in front of that marker.
  jpegExtraBytes.insert(jpegExtraBytes.end() - 2, {1, 2, 3, 4, 5, 6, 7, 8});

  const Bytes png = EncodePng(8, 8, PNG_COLOR_TYPE_RGB, 8, Bytes(8 * 8 * 3, 0x42));
  Bytes pngBadTextCrc = png;  // a tEXt chunk whose checksum is wrong, after the header chunk
  // One whole chunk: a length of 5, the type tEXt, the keyword "a" with its zero, the text "bcd",
  // then a checksum of zeros that does not match. The chunk is optional to a decoder, so the image
  // can still load with a warning.
  const Bytes text = {0, 0, 0, 5, 't', 'E', 'X', 't', 'a', 0, 'b', 'c', 'd', 0, 0, 0, 0};
  // The signature takes 8 bytes and the header chunk 4 + 4 + 13 + 4 = 25, so 33 is the first place
  // after them, where another chunk may start.
  pngBadTextCrc.insert(pngBadTextCrc.begin() + 33, text.begin(), text.end());

  const Bmp bmp{.width = 2, .height = 2, .pixels = StoredRows(Bytes(12, 0x55), 6, false)};
  const Bytes goodBmp = d3dx9::testing::Encode(bmp);
  Bytes bmpFileSize = goodBmp;
  // The true size is 70 or 0x46; flipping this bit leaves 0x06, the 6 bytes named in the expected
  // warning.
  bmpFileSize[2] ^= 0x40;  // the file header's size field
  Bytes bmpImageSize = goodBmp;
  // Two rows of 8 bytes make 16 or 0x10; the flipped bit turns it into 0x50, the 80 bytes named in
  // the expected warning.
  bmpImageSize[34] ^= 0x40;  // the bitmap header's image size field
  Bytes bmpShortOffset = goodBmp;
  // The rows should start at byte 54. From 30 the 16 bytes end at 46, which is 24 short of the
  // 70-byte file. Header bytes are then read as pixels, so this case cannot expect the same
  // texels.
  bmpShortOffset[10] = 30;  // rows start inside the header and end 24 bytes early

  struct Case {
    const char* label;
    // A reference to one of the byte vectors above, which have to outlive the table; the damaged
    // file is held by value.
    const Bytes& sound;
    Bytes damaged;
    bool sameTexels;
    const char* warning;
  };
  const std::vector<Case> cases = {
      {"JPEG with bytes before its end marker", jpeg, jpegExtraBytes, true,
       "Corrupt JPEG data: "},
      {"JPEG with bytes before its end marker, libjpeg's words", jpeg, jpegExtraBytes, true,
       "extraneous bytes before marker 0xd9"},
      {"PNG with a bad text chunk checksum", png, pngBadTextCrc, true, "PNG warning: tEXt: CRC error"},
      {"BMP whose file size field disagrees", goodBmp, bmpFileSize, true,
       "the file header gives a file size of 6 bytes, but the file has 70"},
      {"BMP whose image size field disagrees", goodBmp, bmpImageSize, true,
       "the bitmap header gives an image size of 80 bytes, but the pixel rows take 16"},
      {"BMP whose rows start early", goodBmp, bmpShortOffset, false, "the pixel rows end at byte 46, 24 bytes before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Level sound = Load(c.sound);
    // The sound file must load without any warning, so the one checked below can only come from
    // the damage.
    EXPECT_EQ(d3dx9::LastTextureWarning(), "");
    // Starts as a failure, so the ASSERT below passes only if the load really reported success.
    HRESULT result = E_FAIL;
    const Level damaged = Load(c.damaged, &result);
    ASSERT_EQ(result, D3D_OK) << d3dx9::LastTextureError();
    EXPECT_NE(d3dx9::LastTextureWarning().find(c.warning), std::string::npos) << d3dx9::LastTextureWarning();
    EXPECT_EQ(damaged.width, sound.width);
    if (c.sameTexels) {
      EXPECT_EQ(damaged.texels, sound.texels);
    }
  }
  // A failed load reports no warning.
  HRESULT result = D3D_OK;
  // The first 200 bytes are not enough for an image. The last case above left a warning on this
  // thread, so an empty string afterwards also shows that each call clears the old one.
  Load(Bytes(jpegExtraBytes.begin(), jpegExtraBytes.begin() + 200), &result);
  EXPECT_NE(result, D3D_OK);
  EXPECT_EQ(d3dx9::LastTextureWarning(), "");
}

// Covers the ways to fail before any decoding starts, and checks that none of them writes to the
// caller's pointer.
TEST_F(TextureFile, MissingFilesAndBadArgumentsLeaveTheOutPointerAlone) {
  // A made-up address that is only compared, never followed. Unlike null, it tells a pointer that
  // was left alone from one that was reset.
  auto* const sentinel = reinterpret_cast<IDirect3DTexture9*>(std::uintptr_t{0x1234});
  IDirect3DTexture9* texture = sentinel;
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, (folder_ / "missing.png").string().c_str(), &texture), D3DXERR_INVALIDDATA);
  // The text in brackets comes from strerror, so the exact words depend on the platform's C
  // library.
  EXPECT_NE(d3dx9::LastTextureError().find("cannot open the file (No such file or directory)"), std::string::npos)
      << d3dx9::LastTextureError();
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, folder_.string().c_str(), &texture), D3DXERR_INVALIDDATA);
  EXPECT_NE(d3dx9::LastTextureError().find("it is a directory"), std::string::npos) << d3dx9::LastTextureError();
  // There is no file named x.png in the folder set up here, and the expected code is
  // D3DERR_INVALIDCALL: the arguments are checked before the file is opened.
  EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, "x.png", &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, nullptr, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, sentinel);
  EXPECT_EQ(D3DXCreateTextureFromFileA(device_, "x.png", nullptr), D3DERR_INVALIDCALL);
  // A success clears the reason.
  const Bmp bmp{.width = 1, .height = 1, .pixels = {1, 2, 3, 0}};
  // The call before this one failed and left a reason behind, which the check below expects to be
  // gone. The load replaces the sentinel with a real texture, so only now may the pointer be
  // released.
  ASSERT_EQ(D3DXCreateTextureFromFileA(device_, Write("ok.bmp", d3dx9::testing::Encode(bmp)).c_str(), &texture), D3D_OK);
  EXPECT_EQ(d3dx9::LastTextureError(), "");
  texture->Release();
}

}  // namespace
