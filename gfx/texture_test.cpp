// Texture and Material: bump maps from height maps, the stage set-ups of the bind operations,
// images that cannot be loaded, and loaded images drawn and read back.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "d3dx9_image_test_files.h"
#include "display.h"
#include "gfx_test_support.h"
#include "mesh.h"
#include "texture.h"
#include "win32_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using d3dx9::testing::Bmp;

// An 8-bit grey BMP of the given heights, rows top first.
Bytes GreyBmp(int width, int height, const Bytes& heights) {
  // A negative height in a BMP header means that the rows are stored top first, so heights[0]
  // becomes texel (0, 0) of the loaded image.
  return d3dx9::testing::Encode({.width = width,
                                 .height = -height,
                                 .bitCount = 8,
                                 .palette = d3dx9::testing::GreyPalette(),
                                 .pixels = d3dx9::testing::StoredRows(heights, static_cast<std::size_t>(width), true)});
}

// The bump map by definition: true modulo on both sides, clamped differences.
Bytes ExpectedBumpMap(int width, int height, const std::vector<int>& h) {
  Bytes out;
  // The wrap sits in the lookup itself, unlike the row pointers and separate last column of the
  // code under test, so a slip in one is not repeated in the other. In a 3 x 5 map at(3, 0) and
  // at(0, 5) both read h[0].
  auto at = [&](int x, int y) { return h[static_cast<std::size_t>((y % height) * width + (x % width))]; };
  auto clamp = [](int d) { return static_cast<std::uint8_t>(d > 127 ? 127 : (d < -127 ? -127 : d)); };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      out.push_back(clamp(at(x, y) - at(x + 1, y)));
      out.push_back(clamp(at(x, y) - at(x, y + 1)));
    }
  }
  return out;
}

Bytes LevelZero(IDirect3DTexture9* texture) {
  D3DSURFACE_DESC desc{};
  texture->GetLevelDesc(0, &desc);
  D3DLOCKED_RECT locked{};
  // This function returns a value, so the fatal ASSERT form, which needs a void function, cannot
  // be used here.
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
  // Copies Pitch * Height bytes, row padding included. The comparisons with packed data therefore
  // rely on a pitch equal to the row's own size; a 4 x 4 bump map gives 4 * 2 * 4 = 32 bytes.
  Bytes out(bytes, bytes + static_cast<std::size_t>(locked.Pitch) * desc.Height);
  texture->UnlockRect(0);
  return out;
}

class TextureTest : public gfx::testing::DeviceTest {
 protected:
  // Rewrites level 0 of an L8 texture's image, as the scenes do before BuildBumpMap.
  static void WriteHeights(gfx::Texture& texture, const Bytes& heights) {
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture.image->LockRect(0, &locked, nullptr, 0), D3D_OK);
    // The heights are copied as one run with no step per row, so they must be laid out as the
    // locked rows are. The 4 x 4 map of the caller is 16 bytes with a pitch of 4.
    std::copy(heights.begin(), heights.end(), static_cast<std::uint8_t*>(locked.pBits));
    texture.image->UnlockRect(0);
  }
  DWORD StageState(int stage, D3DTEXTURESTAGESTATETYPE type) {
    // Starts from a value that none of the tests expect, so a query that writes nothing shows up
    // as a mismatch and not as a plausible 0.
    DWORD value = 0xDEADBEEFu;
    shell::device->GetTextureStageState(static_cast<DWORD>(stage), type, &value);
    return value;
  }
  IDirect3DBaseTexture9* Bound(int stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    shell::device->GetTexture(static_cast<DWORD>(stage), &texture);
    if (texture != nullptr) {
      // GetTexture adds a reference that has to be given back. The returned pointer is therefore
      // not owned by the caller and serves for comparison.
      texture->Release();  // the texture objects keep it alive
    }
    return texture;
  }
};

// ---- bump maps --------------------------------------------------------------------------------

TEST_F(TextureTest, BumpMapsFromGreyHeightMaps) {
  struct Case {
    const char* label;
    int width, height;
    Bytes heights;
    Bytes expected;  // empty: the definition above
  };
  // The hand-written expectations fix the signs and the clamping without the reference function.
  // In the 2 x 1 map, texel 0 has du = 255 - 0, clamped to 127, and texel 1 has du = 0 - 255,
  // clamped to -127. Both have dv = 0, because a single row is its own lower neighbour.
  const std::vector<Case> cases = {
      {"flat map gives zeros", 4, 4, Bytes(16, 77), Bytes(32, 0)},
      {"255 beside 0 clamps to 127; 0 beside 255 to -127 (0x81)", 2, 1, {255, 0}, {127, 0, 0x81, 0}},
      {"255 above 0 clamps dv to 127", 1, 2, {255, 0}, {0, 127, 0, 0x81}},
      {"4 x 4: last column against the first, last row against the first", 4, 4,
       {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, {}},
      {"sides that are not powers of two wrap by true modulo", 3, 5,
       {5, 200, 17, 0, 255, 128, 64, 3, 99, 250, 1, 7, 33, 180, 42}, {}},
      {"one texel", 1, 1, {9}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gfx::Texture texture(WriteBytes("height.bmp", GreyBmp(c.width, c.height, c.heights)).c_str());
    // The sizes are asserted fatally before the map is compared, since a wrong size would make the
    // byte comparison meaningless.
    ASSERT_EQ(texture.width, c.width);
    ASSERT_EQ(texture.height, c.height);
    texture.BuildBumpMap();
    const std::vector<int> h(c.heights.begin(), c.heights.end());
    EXPECT_EQ(LevelZero(texture.bumpMap), c.expected.empty() ? ExpectedBumpMap(c.width, c.height, h) : c.expected);
  }
  // The 4 x 4 wrap by hand: texel (3, 0) du = 30 - 0, texel (0, 3) dv = 120 - 0.
  gfx::Texture texture(WriteBytes("wrap.bmp", GreyBmp(4, 4, cases[3].heights)).c_str());
  texture.BuildBumpMap();
  const Bytes map = LevelZero(texture.bumpMap);
  // Each texel takes two bytes, du then dv. Texel (3, 0) has index 3, so its du is byte 6; texel
  // (0, 3) has index 12, so its dv is byte 25. Byte 0 is 0 - 10 = -10, stored as 0xF6, which shows
  // that negative slopes survive as signed bytes.
  EXPECT_EQ(map[2 * 3], 30);
  EXPECT_EQ(map[2 * 12 + 1], 120);
  EXPECT_EQ(map[2 * 0], static_cast<std::uint8_t>(-10));
  EXPECT_TRUE(win32::ShownMessages().empty());
}

TEST_F(TextureTest, BumpMapFollowsRewrittenHeights) {
  gfx::Texture texture(WriteBytes("height.bmp", GreyBmp(4, 4, Bytes(16, 0))).c_str());
  Bytes heights(16);
  for (std::size_t i = 0; i < heights.size(); ++i) {
    // The largest value is 15 * 15 = 225, so no height overflows a byte. The uneven steps give a
    // different slope at each texel along a row, and the wrap from the last row to the first, 144
    // - 0, reaches the clamp.
    heights[i] = static_cast<std::uint8_t>(i * i);
  }
  // The file held zeros, so a map built from anything kept at load time would be flat. The
  // expected slopes appear only if BuildBumpMap reads the texture as it is now.
  WriteHeights(texture, heights);
  texture.BuildBumpMap();
  EXPECT_EQ(LevelZero(texture.bumpMap), ExpectedBumpMap(4, 4, std::vector<int>(heights.begin(), heights.end())));
}

TEST_F(TextureTest, ColourImagesMakeBumpMapsFromTheirLuminance) {
  // 2 x 2, top row red and white, bottom row black and grey 0x404040.
  const Bytes rows = {0, 0, 255, 255, 255, 255, 0, 0, 0, 64, 64, 64};
  // BMP texels are stored blue, green, red, so 0, 0, 255 is red; 6 is the length in bytes of a row
  // of two texels.
  gfx::Texture texture(WriteBytes("colour.bmp", d3dx9::testing::Encode(
                                                    {.width = 2, .height = -2,
                                                     .pixels = d3dx9::testing::StoredRows(rows, 6, true)}))
                           .c_str());
  texture.BuildBumpMap();
  // Luminance: red (77 * 255 + 128) >> 8 = 77, white 255, black 0, grey 64.
  EXPECT_EQ(LevelZero(texture.bumpMap), ExpectedBumpMap(2, 2, {77, 255, 0, 64}));
}

// ---- binding ----------------------------------------------------------------------------------

TEST_F(TextureTest, BindBumpMapThenBindOnTheNextStageSetsTheStages) {
  gfx::Texture bump(WriteBytes("bump.bmp", GreyBmp(4, 4, Bytes(16, 0))).c_str());
  gfx::Texture env(WriteBytes("env.bmp", GreyBmp(2, 2, Bytes(4, 0))).c_str());
  // Tracing starts after both constructors, so the calls that create the textures stay out of the
  // compared list.
  StartTrace();
  bump.BindBumpMap(0);
  env.Bind(1);
  const std::vector<std::string> trace = StopTrace();
  EXPECT_EQ(Bound(0), bump.bumpMap);
  EXPECT_EQ(Bound(1), env.image);
  EXPECT_EQ(bump.stage, 0);
  EXPECT_EQ(env.stage, 1);
  for (int stage : {0, 1}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(StageState(stage, D3DTSS_COLOROP), DWORD{D3DTOP_MODULATE});
    EXPECT_EQ(StageState(stage, D3DTSS_COLORARG1), D3DTA_TEXTURE);
    EXPECT_EQ(StageState(stage, D3DTSS_COLORARG2), D3DTA_DIFFUSE);
    EXPECT_EQ(StageState(stage, D3DTSS_ALPHAOP), DWORD{D3DTOP_DISABLE});
    DWORD filter = 0;
    shell::device->GetSamplerState(static_cast<DWORD>(stage), D3DSAMP_MAGFILTER, &filter);
    EXPECT_EQ(filter, DWORD{D3DTEXF_LINEAR});
  }
  EXPECT_EQ(StageState(1, D3DTSS_BUMPENVMAT00), std::bit_cast<DWORD>(1.0f));
  // 0.0f has a bit pattern of zero, so a plain 0u can be compared here, while 1.0f needs the bit
  // cast.
  EXPECT_EQ(StageState(1, D3DTSS_BUMPENVMAT01), 0u);
  EXPECT_EQ(StageState(1, D3DTSS_BUMPENVMAT10), 0u);
  EXPECT_EQ(StageState(1, D3DTSS_BUMPENVMAT11), std::bit_cast<DWORD>(1.0f));
  // The calls in their order; minification and mip filters are never set.
  std::vector<std::string> calls;
  for (const std::string& line : trace) {
    const std::size_t second = line.find(' ', line.find(' ') + 1);
    const std::size_t third = line.find(' ', second + 1);
    // Cuts the values off, as they are checked above: SetTexture lines keep the name and stage,
    // the others also the state's name. The trailing space in "SetTexture " matters, because
    // without it SetTextureStageState lines would match too.
    calls.push_back(line.rfind("SetTexture ", 0) == 0 ? line.substr(0, second) : line.substr(0, third));
  }
  // Six calls come from BindBumpMap and ten from Bind, which adds the four matrix entries before
  // the filter. The whole list is compared, so an added, dropped or reordered call fails the test.
  const std::vector<std::string> expected = {
      "SetTexture 0", "SetTextureStageState 0 D3DTSS_COLOROP", "SetTextureStageState 0 D3DTSS_COLORARG1",
      "SetTextureStageState 0 D3DTSS_COLORARG2", "SetTextureStageState 0 D3DTSS_ALPHAOP", "SetSamplerState 0 D3DSAMP_MAGFILTER",
      "SetTexture 1", "SetTextureStageState 1 D3DTSS_COLOROP", "SetTextureStageState 1 D3DTSS_COLORARG1",
      "SetTextureStageState 1 D3DTSS_COLORARG2", "SetTextureStageState 1 D3DTSS_ALPHAOP",
      "SetTextureStageState 1 D3DTSS_BUMPENVMAT00", "SetTextureStageState 1 D3DTSS_BUMPENVMAT01",
      "SetTextureStageState 1 D3DTSS_BUMPENVMAT10", "SetTextureStageState 1 D3DTSS_BUMPENVMAT11",
      "SetSamplerState 1 D3DSAMP_MAGFILTER"};
  EXPECT_EQ(calls, expected);
}

TEST_F(TextureTest, BindImageLeavesTheBumpMatrixAndUnbindClearsTheLastStage) {
  gfx::Texture texture(WriteBytes("image.bmp", GreyBmp(2, 2, Bytes(4, 0))).c_str());
  gfx::Texture other(WriteBytes("other.bmp", GreyBmp(2, 2, Bytes(4, 0))).c_str());
  // Four different values, none of them the identity's entry in its place, so both a reset and two
  // swapped entries would be noticed.
  gfx::Texture::SetBumpMatrix(2, 0.5f, -0.25f, 2.0f, 3.0f);
  texture.BindImage(2);
  EXPECT_EQ(Bound(2), texture.image);
  EXPECT_EQ(StageState(2, D3DTSS_BUMPENVMAT00), std::bit_cast<DWORD>(0.5f));
  EXPECT_EQ(StageState(2, D3DTSS_BUMPENVMAT01), std::bit_cast<DWORD>(-0.25f));
  EXPECT_EQ(StageState(2, D3DTSS_BUMPENVMAT10), std::bit_cast<DWORD>(2.0f));
  EXPECT_EQ(StageState(2, D3DTSS_BUMPENVMAT11), std::bit_cast<DWORD>(3.0f));

  // Unbind after BindBumpMap(1) clears stage 1 and leaves the others.
  other.BindImage(0);
  // The same object was bound to stage 2 before. It remembers just one stage, so this call
  // replaces 2 by 1; Unbind then clears stage 1, and the image stays bound on stage 2.
  texture.BindBumpMap(1);
  EXPECT_EQ(Bound(1), texture.bumpMap);
  texture.Unbind();
  EXPECT_EQ(Bound(1), nullptr);
  EXPECT_EQ(Bound(0), other.image);
  EXPECT_EQ(Bound(2), texture.image);
}

TEST(Material, HoldsAmbientAndDiffuseWithBlackSpecularAndEmissive) {
  const gfx::Material white(1, 1, 1, 1, 1, 1, 1, 1);
  for (const D3DCOLORVALUE& c : {white.Ambient, white.Diffuse}) {
    EXPECT_EQ(c.r, 1.0f);
    EXPECT_EQ(c.g, 1.0f);
    EXPECT_EQ(c.b, 1.0f);
    EXPECT_EQ(c.a, 1.0f);
  }
  for (const D3DCOLORVALUE& c : {white.Specular, white.Emissive}) {
    EXPECT_EQ(c.r, 0.0f);
    EXPECT_EQ(c.g, 0.0f);
    EXPECT_EQ(c.b, 0.0f);
    EXPECT_EQ(c.a, 0.0f);
  }
  EXPECT_EQ(white.Power, 0.0f);
  // Ambient is the first colour, diffuse the second.
  const gfx::Material mixed(0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f);
  EXPECT_EQ(mixed.Ambient.r, 0.1f);
  EXPECT_EQ(mixed.Ambient.a, 0.4f);
  EXPECT_EQ(mixed.Diffuse.r, 0.5f);
  EXPECT_EQ(mixed.Diffuse.a, 0.8f);
  // The pointer converts to the base type without a cast, so a Material can be passed straight to
  // SetMaterial.
  const D3DMATERIAL9* record = &mixed;  // what SetMaterial takes
  EXPECT_EQ(record->Diffuse.g, 0.6f);
}

// ---- files that cannot be loaded --------------------------------------------------------------

TEST_F(TextureTest, UnloadableFilesShowAMessageAndGiveAGreyPlaceholder) {
  // The truncated case cuts this file. Its two pixel rows are padded to 4 bytes each, 8 in total,
  // so dropping the last 5 bytes leaves the headers and palette whole and ends the file within the
  // first row.
  const Bytes good = GreyBmp(2, 2, Bytes(4, 0));
  struct Case {
    const char* label;
    std::string path;
    const char* reason;
  };
  // Each case expects its own reason, so an error text left over from the case before would be
  // caught. The 9000 x 4 file is given no pixels, so its size has to be refused before the missing
  // rows are noticed. The text file has a .png name, so the contents must decide.
  const std::vector<Case> cases = {
      {"missing", (folder_ / "missing.jpg").string(), "cannot open the file (No such file or directory)"},
      {"truncated", WriteBytes("cut.bmp", Bytes(good.begin(), good.end() - 5)), "inside the pixel rows"},
      {"too large", WriteBytes("huge.bmp", d3dx9::testing::Encode({.width = 9000, .height = 4})), "larger than 8192 on a side"},
      {"not an image", WriteBytes("text.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}),
       "not a JPEG, PNG or BMP image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case expects exactly one message, so those of the case before have to be removed first.
    win32::ClearShownMessages();
    gfx::Texture texture(c.path.c_str());
    ASSERT_EQ(win32::ShownMessages().size(), 1u);
    const win32::ShownMessage& message = win32::ShownMessages()[0];
    EXPECT_EQ(message.caption, "Quil Texture class");
    EXPECT_NE(message.text.find(c.path), std::string::npos) << message.text;
    EXPECT_NE(message.text.find(c.reason), std::string::npos) << message.text;
    // Fatal checks, because both pointers are dereferenced below.
    ASSERT_NE(texture.image, nullptr);
    ASSERT_NE(texture.bumpMap, nullptr);
    EXPECT_EQ(texture.width, 8);
    EXPECT_EQ(texture.height, 8);
    D3DSURFACE_DESC desc{};
    texture.image->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    // The full chain of an 8 x 8 texture: sides 8, 4, 2 and 1.
    EXPECT_EQ(texture.image->GetLevelCount(), 4u);
    const Bytes texels = LevelZero(texture.image);
    EXPECT_EQ(texels, d3dx9::testing::Argb(std::vector<std::uint32_t>(64, 0xFF808080u)));
    // Drawing and bump-map building go on.
    texture.BuildBumpMap();
    // A uniform image has no slopes: 8 * 8 texels of two bytes give 128 zeros. The bytes are
    // defined because BuildBumpMap writes them even when the result is flat.
    EXPECT_EQ(LevelZero(texture.bumpMap), Bytes(128, 0));
    texture.BindImage(0);
    EXPECT_EQ(Bound(0), texture.image);
  }
}

// A JPEG that libjpeg calls corrupt but decodes: drawn as read, with one message that names
// the file and gives libjpeg's words.
TEST_F(TextureTest, CorruptButDecodableJpegIsDrawnWithAMessage) {
  Bytes pixels(16 * 16 * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The value wraps modulo 256 over the 768 bytes, so the picture varies and cannot be mistaken
    // for the uniform placeholder.
    pixels[i] = static_cast<std::uint8_t>(i * 3);
  }
  Bytes jpeg = d3dx9::testing::EncodeJpeg(16, 16, 3, pixels);
  // A JPEG ends with the two-byte marker FF D9, so end() - 2 is the place just before it. The
  // picture data is complete by then, which is why the decoder warns about marker 0xd9 but still
  // delivers the image.
  jpeg.insert(jpeg.end() - 2, {1, 2, 3, 4, 5, 6, 7, 8});  // stray bytes before the end-of-image marker
  const std::string path = WriteBytes("corrupt.jpg", jpeg);
  win32::ClearShownMessages();
  gfx::Texture texture(path.c_str());
  ASSERT_EQ(win32::ShownMessages().size(), 1u);
  const win32::ShownMessage& message = win32::ShownMessages()[0];
  EXPECT_EQ(message.caption, "Quil Texture class");
  EXPECT_NE(message.text.find(path), std::string::npos) << message.text;
  EXPECT_NE(message.text.find("is damaged: Corrupt JPEG data: "), std::string::npos) << message.text;
  EXPECT_NE(message.text.find("extraneous bytes before marker 0xd9"), std::string::npos)
      << message.text;
  EXPECT_EQ(texture.width, 16);
  EXPECT_EQ(texture.height, 16);
  ASSERT_NE(texture.image, nullptr);
  // Together with the 16 x 16 size this shows that the decoded picture was kept and not replaced
  // by the grey placeholder.
  EXPECT_NE(LevelZero(texture.image), d3dx9::testing::Argb(std::vector<std::uint32_t>(256, 0xFF808080u)));
}

// A plain TEST without the device fixture, since it needs the global device to be null. The
// assertion on that also catches an earlier test that left its device behind.
TEST(TextureWithoutDevice, StaysEmptyWithoutCrashing) {
  win32::SetHeadless(true);
  win32::ClearShownMessages();
  ASSERT_EQ(shell::device, nullptr);
  gfx::Texture texture("anything.png");
  EXPECT_EQ(texture.image, nullptr);
  EXPECT_EQ(texture.bumpMap, nullptr);
  EXPECT_EQ(texture.width, 0);
  texture.BuildBumpMap();
  // The one message comes from the failed load. BuildBumpMap returns early on the null pointers
  // and adds none, and the constructor leaves before it tries to create a bump map.
  EXPECT_EQ(win32::ShownMessages().size(), 1u);
}

// Every image of the data directory loads without a message; the height maps make bump maps.
TEST_F(TextureTest, EveryImageOfTheDataDirectoryLoads) {
  // A relative path, so it depends on the working directory of the test run. A missing directory
  // skips the test instead of failing it.
  const std::filesystem::path data = "data";
  if (!std::filesystem::is_directory(data)) {
    GTEST_SKIP() << "no data directory beside the tests";
  }
  int loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".jpg" && extension != ".png" && extension != ".bmp") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    gfx::Texture texture(entry.path().string().c_str());
    EXPECT_TRUE(win32::ShownMessages().empty());
    EXPECT_GT(texture.width, 0);
    // A power of two has a single bit set, so clearing the lowest set bit leaves 0: 256 & 255 = 0,
    // but 6 & 5 = 4. Zero would pass as well, which is why the width is first checked to be
    // positive.
    EXPECT_EQ(texture.width & (texture.width - 1), 0) << "power-of-two width";
    EXPECT_EQ(texture.height & (texture.height - 1), 0) << "power-of-two height";
    D3DSURFACE_DESC desc{};
    texture.image->GetLevelDesc(0, &desc);
    // The BMP files here are expected to load as one-byte heights and the others as 32-bit colour,
    // which are two of the formats BuildBumpMap reads heights from.
    EXPECT_EQ(desc.Format, extension == ".bmp" ? D3DFMT_L8 : D3DFMT_X8R8G8B8);
    texture.BuildBumpMap();
    ++loaded;
  }
  // Without this a directory that holds no images would pass with nothing tested.
  EXPECT_GT(loaded, 0);
}

// ---- drawing ----------------------------------------------------------------------------------

// Loaded images drawn over the whole back buffer with Texture::BindImage through OpenGL, in
// both vertex processing modes, read back at the centres of 2 x 2 texel quarters.
class TextureDraw : public ::testing::TestWithParam<DWORD> {
 protected:
  void SetUp() override {
    shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::OpenGL, GetParam());
    ASSERT_NE(shell::device, nullptr);
    win32::ClearShownMessages();
    // The name of a parameterised test contains a slash, as in
    // LoadedImagesDrawWithBindImage/Hardware. The path therefore gains a nested folder, which
    // needs create_directories, and the two modes do not share files.
    folder_ = std::filesystem::temp_directory_path() /
              ("quil-gfx-draw-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    shell::device->Release();
    shell::device = nullptr;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (folder_ / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
  }
  std::filesystem::path folder_;
};

TEST_P(TextureDraw, LoadedImagesDrawWithBindImage) {
  // Quarters: top left, top right, bottom left, bottom right, as 0xRRGGBB.
  const std::uint32_t colors[4] = {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFF00u};
  Bytes rgb;
  for (std::uint32_t c : colors) {
    rgb.insert(rgb.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
  }
  // BMP stores blue first while the PNG and JPEG encoders are given red first, so the same four
  // colours are needed in both orders.
  Bytes bgr;
  for (std::uint32_t c : colors) {
    bgr.insert(bgr.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c >> 16)});
  }
  // The JPEG: 32 x 32 in flat 16 x 16 quarters.
  Bytes jpegPixels(32 * 32 * 3);
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    // Row and column are each halved to 0 or 1. For i = 528 the row is 16 and the column 16,
    // giving 1 * 2 + 1 = 3, the bottom right quarter. Quarters of 16 x 16 line up with the JPEG's
    // 8 x 8 blocks, so no block mixes two colours.
    const std::size_t quarter = (i / 32 / 16) * 2 + (i % 32) / 16;
    std::copy_n(rgb.begin() + static_cast<std::ptrdiff_t>(3 * quarter), 3, jpegPixels.begin() + static_cast<std::ptrdiff_t>(3 * i));
  }
  struct Case {
    const char* label;
    std::string path;
    bool grey;
  };
  // The 24-bit BMP has a positive height, so its rows are stored bottom first, while the grey one
  // is stored top first. Between them the two cases cover both row orders.
  const std::vector<Case> cases = {
      {"PNG", Write("quarters.png", d3dx9::testing::EncodePng(2, 2, PNG_COLOR_TYPE_RGB, 8, rgb)), false},
      {"BMP 24-bit", Write("quarters.bmp", d3dx9::testing::Encode({.width = 2, .height = 2,
                                                                   .pixels = d3dx9::testing::StoredRows(bgr, 6, false)})),
       false},
      {"JPEG", Write("quarters.jpg", d3dx9::testing::EncodeJpeg(32, 32, 3, jpegPixels)), false},
      {"BMP 8-bit grey", Write("grey.bmp", GreyBmp(2, 2, {40, 90, 160, 230})), true},
  };
  shell::Display display;
  display.ResetTransforms();
  // Full ambient light on a white material gives a vertex colour of 1 in each channel, so the
  // MODULATE set up by BindImage leaves the texel's colour unchanged.
  display.SetAmbient(1.0f, 1.0f, 1.0f, 1.0f);
  const gfx::Material white(1, 1, 1, 1, 1, 1, 1, 1);
  shell::device->SetMaterial(&white);
  // With culling off the result does not depend on the winding of the quad.
  shell::device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  gfx::Mesh quad;
  quad.CreateQuad(-1.0f, -1.0f, 2.0f, 2.0f);  // the whole viewport, v = 0 at the top
  const int greys[4] = {40, 90, 160, 230};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gfx::Texture texture(c.path.c_str());
    EXPECT_TRUE(win32::ShownMessages().empty());
    texture.BindImage(0);
    display.Clear(0, 0, 0, 1);
    shell::device->BeginScene();
    quad.Draw();
    shell::device->EndScene();
    d3d9::BackBufferImage image;
    ASSERT_EQ(d3d9::ReadBackBuffer(shell::device, &image), D3D_OK);
    // JPEG is lossy and gets a wider tolerance. The label is compared through std::string because
    // comparing two char pointers would compare addresses.
    const int tolerance = c.label == std::string("JPEG") ? 4 : 2;
    for (int quarter = 0; quarter < 4; ++quarter) {
      // The points lie at a quarter and three quarters of an 800 x 600 picture. On a 2 x 2 texture
      // these are the texel centres, where linear filtering takes a single texel; nearer the
      // middle it would blend neighbouring colours.
      const int x = quarter % 2 == 0 ? 200 : 600;
      const int y = quarter / 2 == 0 ? 150 : 450;
      // A grey level is spread to the three channels: 40 * 0x010101 = 0x282828. The loop below
      // compares channel by channel and leaves out the top byte.
      const std::uint32_t want = c.grey ? static_cast<std::uint32_t>(greys[quarter]) * 0x010101u : colors[quarter];
      const std::uint32_t got = image.At(x, y);
      for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFFu), static_cast<int>((want >> shift) & 0xFFu), tolerance)
            << "quarter " << quarter << " channel shift " << shift;
      }
    }
    // Clears the stage before the texture object is destroyed at the end of this pass, so the
    // device does not keep it bound into the next case.
    texture.Unbind();
  }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, and they must differ,
// so each flag is mapped to a word.
std::string ModeName(const ::testing::TestParamInfo<DWORD>& mode) {
  return mode.param == D3DCREATE_HARDWARE_VERTEXPROCESSING ? "Hardware" : "Software";
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, TextureDraw,
                         ::testing::Values(DWORD{D3DCREATE_HARDWARE_VERTEXPROCESSING}, DWORD{D3DCREATE_SOFTWARE_VERTEXPROCESSING}),
                         ModeName);

}  // namespace
