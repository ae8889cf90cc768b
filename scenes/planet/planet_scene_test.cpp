// One Planet frame's device calls against the frame order (blend states, ambient values, which
// texture on which stage, shaders bound and cleared, cull modes, draws), the states the frame
// leaves behind, and a data directory with nothing in it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "music.h"
#include "planet_test_support.h"
#include "win32_host.h"

namespace {

using Lines = std::vector<std::string>;

// Checks whole frames by their device calls. The device and the scene are made once for the suite;
// each test traces a Render through TraceRender, which reduces the trace to readable lines, and
// compares it by ExpectSameLines with a list put together from the step builders below.
class PlanetFrameTest : public ::testing::Test {
 protected:
  // The order matters: loading the scene needs shell::device, and NameResources needs the loaded
  // scene.
  static void SetUpTestSuite() {
    shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    ASSERT_NE(shell::device, nullptr);
    // release() hands ownership to the static raw pointer, which TearDownTestSuite deletes.
    scene_ = planet::testing::LoadPlanetScene().release();
    NameResources();
  }
  // Deletes the scene while its device still exists, then drops the device. Both pointers go back
  // to null, so a later suite starts by making its own.
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
    shell::device->Release();
    shell::device = nullptr;
  }
  void SetUp() override {
    display_.aspect = 2.0f;
    // The spectrum is global and outlives a test, so a bin set by one test must not brighten the
    // next one's frames.
    shell::Spectrum[5] = 0.0f;
  }

  // Learns the trace names ("tex#7", "vs#3", "vb#9") of the scene's resources by setting each
  // once while tracing.
  static void NameResources() {
    names_.clear();
    // Runs set with a sink in place, takes the resource's id out of the traced call and files name
    // under it. The set function must make at least one device call, since the first word is read
    // without a check.
    auto learn = [](const std::string& name, auto set) {
      std::string seen;
      d3d9::SetTraceSink(shell::device, [&seen](std::string_view line) {
        // One set may trace several calls, as selecting a vertex buffer can; the first is the one
        // that carries the id.
        if (seen.empty()) {
          seen = std::string(line);
        }
      });
      set();
      // The sink refers to the local string seen, so it has to be removed before learn returns.
      d3d9::SetTraceSink(shell::device, {});
      // The first call made: the resource is the last word of SetTexture, SetVertexShader and
      // SetPixelShader, the second of SetStreamSource's arguments.
      std::vector<std::string> words;
      std::size_t start = 0;
      // Splits at single spaces: "SetTexture 0 tex#7" gives three words, the last being the id. At
      // the last word find returns npos, min turns that into the line's length, and start then
      // passes the end and stops the loop.
      while (start < seen.size()) {
        const std::size_t end = std::min(seen.find(' ', start), seen.size());
        words.push_back(seen.substr(start, end - start));
        start = end + 1;
      }
      // In "SetStreamSource 0 vb#9 ..." word 1 is the stream number and word 2 the buffer; more
      // arguments follow, so the last word would not do.
      const std::string id = words[0] == "SetStreamSource" ? words[2] : words.back();
      names_[id] = name;
    };
    planet::PlanetScene& s = *scene_;
    // The two bump sources are left out because no frame binds them.
    const std::pair<const char*, gfx::Texture*> textures[] = {
        {"envMap", s.envMap.get()},           {"bumpTexture", s.bumpTexture.get()},
        {"spaceTexture", s.spaceTexture.get()}, {"endScreenImage", s.endScreenImage.get()},
        {"greetsImage", s.greetsImage.get()}, {"cloudTexture", s.cloudTexture.get()},
        {"cloudTexture2", s.cloudTexture2.get()}, {"titleImage", s.titleImage.get()},
        {"titleBlurImage", s.titleBlurImage.get()}, {"logoImage", s.logoImage.get()},
    };
    for (const auto& [name, texture] : textures) {
      learn(name, [texture] { shell::device->SetTexture(0, texture->image); });
    }
    // A bump texture holds two device textures, image and bumpMap. Naming them apart lets the
    // expected frame insist that the planet is drawn with bumpMap on stage 0.
    learn("bumpTexture.bumpMap", [&s] { shell::device->SetTexture(0, s.bumpTexture->bumpMap); });
    learn("planetShader", [&s] { shell::device->SetVertexShader(s.planetShader->shader); });
    learn("skyShader", [&s] { shell::device->SetVertexShader(s.skyShader->shader); });
    learn("planetPixelShader", [&s] { shell::device->SetPixelShader(s.planetPixelShader->shader); });
    // A draw call does not name its mesh, so a mesh is known by the vertex buffer it selects.
    learn("spaceSphere", [&s] { s.spaceSphere->vertices.Select(); });
    learn("planetMesh", [&s] { s.planetMesh->vertices.Select(); });
    learn("cloudShell", [&s] { s.cloudShell->vertices.Select(); });
    learn("cloudShell2", [&s] { s.cloudShell2->vertices.Select(); });
    learn("overlayQuad", [&s] { s.overlayQuad.vertices.Select(); });
    // Unbinds what the learning left on stage 0 and in the shader slots, so that the first traced
    // frame does not start with it.
    shell::device->SetTexture(0, nullptr);
    shell::device->SetVertexShader(nullptr);
    shell::device->SetPixelShader(nullptr);
  }

  // An id that was not learned comes back unchanged. That keeps "null" readable and leaves the
  // logo quad, built during the frame, as its raw "vb#N".
  std::string Named(const std::string& id) const {
    const auto it = names_.find(id);
    return it != names_.end() ? it->second : id;
  }

  // The frame's calls that the frame order speaks of, with resources by name; a draw is
  // "Draw <mesh>", the mesh named by the vertex buffer selected for it ("Draw vb#N" for a quad
  // built during the frame); transforms by name only.
  Lines TraceRender(float t, float variant) {
    Lines raw;
    // Recording is limited to the Render call; filtering waits until the sink is gone.
    d3d9::SetTraceSink(shell::device, [&raw](std::string_view line) { raw.emplace_back(line); });
    scene_->Render(&display_, t, variant);
    d3d9::SetTraceSink(shell::device, {});
    Lines kept;
    // The vertex buffer selected last, remembered from line to line, because the draw that uses it
    // comes as a later call.
    std::string stream;
    auto startsWith = [](const std::string& line, const char* prefix) { return line.rfind(prefix, 0) == 0; };
    auto lastWord = [](const std::string& line) { return line.substr(line.rfind(' ') + 1); };
    auto withoutLastWord = [](const std::string& line) { return line.substr(0, line.rfind(' ') + 1); };
    for (const std::string& line : raw) {
      if (startsWith(line, "SetStreamSource")) {
        // Finds the second argument: in "SetStreamSource 0 vb#9 ..." the second space is at 17, so
        // from is 18 and the text up to the next space is "vb#9".
        const std::size_t from = line.find(' ', line.find(' ') + 1) + 1;
        stream = line.substr(from, line.find(' ', from) - from);
      } else if (startsWith(line, "DrawIndexedPrimitive")) {
        kept.push_back("Draw " + Named(stream));
      } else if (startsWith(line, "SetTexture ") || startsWith(line, "SetVertexShader ") ||
                 startsWith(line, "SetPixelShader ")) {
        // Swaps just the id, so "SetTexture 0 tex#7" becomes "SetTexture 0 envMap". The space
        // after "SetTexture" in the test above keeps SetTextureStageState lines out of this
        // branch.
        kept.push_back(withoutLastWord(line) + Named(lastWord(line)));
      } else if (startsWith(line, "SetTransform") || startsWith(line, "MultiplyTransform")) {
        // Which transform, and for a set whether it is the identity; the values themselves are
        // the camera's and the rotations' business.
        const std::string head = line.substr(0, line.find(" [") );
        const bool identity = line.ends_with("[1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 1]");
        // A multiply never gets the identity mark, so its line reads the same at t = 0, where the
        // rotation is the identity, as at any other time.
        kept.push_back(startsWith(line, "SetTransform") && identity ? head + " identity" : head);
      } else if (startsWith(line, "Clear") || line == "BeginScene" || line == "EndScene" ||
                 startsWith(line, "SetMaterial") || startsWith(line, "SetRenderState D3DRS_ALPHABLENDENABLE") ||
                 startsWith(line, "SetRenderState D3DRS_SRCBLEND") ||
                 startsWith(line, "SetRenderState D3DRS_DESTBLEND") ||
                 startsWith(line, "SetRenderState D3DRS_AMBIENT") ||
                 startsWith(line, "SetRenderState D3DRS_CULLMODE") ||
                 startsWith(line, "SetTextureStageState 1 D3DTSS_BUMPENVMAT")) {
        // These lines stay as traced, values included, so colours, blend factors and the four bump
        // matrix entries are compared exactly. Calls matching no branch are dropped.
        kept.push_back(line);
      }
    }
    return kept;
  }

  // The three lines one SetBlend call traces. They are expected again at each call, even when the
  // blend does not change.
  static Lines Blend(const char* source, const char* destination) {
    return {"SetRenderState D3DRS_ALPHABLENDENABLE TRUE", std::string("SetRenderState D3DRS_SRCBLEND ") + source,
            std::string("SetRenderState D3DRS_DESTBLEND ") + destination};
  }
  static void Append(Lines* lines, const Lines& more) { lines->insert(lines->end(), more.begin(), more.end()); }

  // Steps 2 to 13: clear, space, planet, the two cloud shells, the overlay blend and culling.
  static Lines SceneUpToOverlays() {
    // Serves every t and variant: up to the overlays Render makes the same calls, and the values
    // that change with time sit in transforms, whose numbers TraceRender drops. Clear's colour (0,
    // 0, 0, 1) packs with alpha first, as 0xFF000000.
    Lines lines = {
        "Clear 0 null 0x00000003 0xFF000000 1 0",
        "BeginScene",
        "SetTransform D3DTS_WORLD identity",
        "SetTransform D3DTS_VIEW identity",
        "SetTransform D3DTS_VIEW",  // the camera
        "SetTransform D3DTS_PROJECTION",
        "MultiplyTransform D3DTS_WORLD",  // about y by 0.2 t
        "SetRenderState D3DRS_AMBIENT 0xFFFFFFFF",
        "SetTexture 0 spaceTexture",
        "Draw spaceSphere",
        "SetVertexShader planetShader",
        "SetTexture 0 bumpTexture.bumpMap",
        "SetTexture 1 envMap",
        "SetTextureStageState 1 D3DTSS_BUMPENVMAT00 1",
        "SetTextureStageState 1 D3DTSS_BUMPENVMAT01 0",
        "SetTextureStageState 1 D3DTSS_BUMPENVMAT10 0",
        "SetTextureStageState 1 D3DTSS_BUMPENVMAT11 1",
        "SetPixelShader planetPixelShader",
        "SetMaterial {diffuse(1 1 1 1) ambient(1 1 1 1) specular(0 0 0 0) emissive(0 0 0 0) power 0}",
        "Draw planetMesh",
        "SetTexture 0 null",
        "SetTexture 1 null",
        "SetVertexShader null",
        "SetPixelShader null",
    };
    Append(&lines, Blend("D3DBLEND_ONE", "D3DBLEND_ONE"));
    // The ambient values include alpha: 0.6 x 255 = 153 = 0x99 and 0.4 x 255 = 102 = 0x66 in all
    // four channels. The sky shader is expected twice because Render applies it again after
    // turning the world.
    Append(&lines, {
                       "SetRenderState D3DRS_CULLMODE D3DCULL_CCW",
                       "MultiplyTransform D3DTS_WORLD",  // about x by 0.12 t
                       "SetVertexShader skyShader",
                       "SetTexture 0 cloudTexture",
                       "SetRenderState D3DRS_AMBIENT 0x99999999",
                       "Draw cloudShell",
                       "SetTexture 0 null",
                       "MultiplyTransform D3DTS_WORLD",  // about x by 0.08 t and z by 0.09 t
                       "SetVertexShader skyShader",
                       "SetTexture 0 cloudTexture2",
                       "SetRenderState D3DRS_AMBIENT 0x66666666",
                       "Draw cloudShell2",
                       "SetTexture 0 null",
                       "SetVertexShader null",
                   });
    Append(&lines, Blend("D3DBLEND_ONE", "D3DBLEND_ONE"));
    lines.push_back("SetRenderState D3DRS_CULLMODE D3DCULL_NONE");
    return lines;
  }

  // Projection is included here, unlike in the frame's opening reset, which is followed by the
  // camera's own view and projection.
  static Lines ResetTransforms() {
    return {"SetTransform D3DTS_WORLD identity", "SetTransform D3DTS_VIEW identity",
            "SetTransform D3DTS_PROJECTION identity"};
  }

  // Step 16.
  static Lines OverlayStart() {
    // The ambient line appears on both sides of the blend because Render sets it twice, and the
    // trace shows both calls.
    Lines lines = ResetTransforms();
    lines.push_back("SetRenderState D3DRS_AMBIENT 0xFFFFFFFF");
    Append(&lines, Blend("D3DBLEND_ONE", "D3DBLEND_ONE"));
    lines.push_back("SetRenderState D3DRS_AMBIENT 0xFFFFFFFF");
    return lines;
  }

  // Step 18.
  static Lines Finish() {
    Lines lines = Blend("D3DBLEND_ONE", "D3DBLEND_ZERO");
    lines.push_back("EndScene");
    return lines;
  }

  // No blend lines are needed: the ONE, ONE from OverlayStart is still in force when the title is
  // drawn.
  static Lines Title() {
    return {"SetTexture 0 titleImage", "Draw overlayQuad"};
  }

  static Lines Greetings(const char* ambient, const char* image) {
    Lines lines = {std::string("SetRenderState D3DRS_AMBIENT ") + ambient, std::string("SetTexture 0 ") + image};
    Append(&lines, Blend("D3DBLEND_DESTCOLOR", "D3DBLEND_ONE"));
    lines.push_back("Draw overlayQuad");
    Append(&lines, Blend("D3DBLEND_ONE", "D3DBLEND_ONE"));
    lines.push_back("Draw overlayQuad");
    lines.push_back("SetRenderState D3DRS_AMBIENT 0xFFFFFFFF");
    return lines;
  }

  static void ExpectSameLines(const Lines& actual, const Lines& expected) {
    // Runs to the longer list, so a call missing from the end or one too many is reported against
    // "(none)".
    const std::size_t n = std::max(actual.size(), expected.size());
    for (std::size_t i = 0; i < n; ++i) {
      const std::string a = i < actual.size() ? actual[i] : "(none)";
      const std::string e = i < expected.size() ? expected[i] : "(none)";
      if (a != e) {
        ADD_FAILURE() << "call " << i << ": got \"" << a << "\", expected \"" << e << "\"";
        return;  // later lines follow from the first difference
      }
    }
  }

  // Static because gtest's suite-level set-up is static and gives each test a fresh fixture
  // object. A raw pointer leaves the time of deletion to TearDownTestSuite, before the device
  // goes.
  static planet::PlanetScene* scene_;
  static std::map<std::string, std::string> names_;
  shell::Display display_;
};

planet::PlanetScene* PlanetFrameTest::scene_ = nullptr;
std::map<std::string, std::string> PlanetFrameTest::names_;

// At t = 5 with variant 0 both conditions of the title block hold (t below 19.2, variant below 5),
// so the block stands between the scene and the common overlay start.
TEST_F(PlanetFrameTest, TitleFrame) {
  const Lines actual = TraceRender(5.0f, 0.0f);
  Lines expected = SceneUpToOverlays();
  // The title block: the logo added, then the picture multiplied by the blurred title.
  Append(&expected, ResetTransforms());
  Append(&expected, {"SetRenderState D3DRS_AMBIENT 0xFFFFFFFF", "SetTexture 0 logoImage"});
  // Guards the index below: expected.size() is the position of the call after SetTexture
  // logoImage, which should be the logo's draw.
  ASSERT_GT(actual.size(), expected.size());
  const std::string logoDraw = actual[expected.size()];
  EXPECT_EQ(logoDraw.rfind("Draw vb#", 0), 0u) << "the logo quad is built for the frame: " << logoDraw;
  // The buffer's number cannot be known beforehand, so once its form is checked the traced line
  // itself goes into the expected list.
  expected.push_back(logoDraw);
  expected.push_back("SetTexture 0 titleBlurImage");
  // The return to ONE, ONE is not listed here, as OverlayStart already begins with the transforms
  // and that blend.
  Append(&expected, Blend("D3DBLEND_DESTCOLOR", "D3DBLEND_ZERO"));
  expected.push_back("Draw overlayQuad");
  Append(&expected, OverlayStart());
  Append(&expected, Title());
  Append(&expected, Finish());
  ExpectSameLines(actual, expected);
}

TEST_F(PlanetFrameTest, CutFrameHasTheTitleAddedButNoTitleBlock) {
  // 19.2f is the same float Render compares with, so it is the first time at which t < 19.2f
  // fails; the other two lie well inside the cuts.
  for (float t : {19.2f, 25.0f, 38.3f}) {
    SCOPED_TRACE(t);
    Lines expected = SceneUpToOverlays();
    Append(&expected, OverlayStart());
    Append(&expected, Title());
    Append(&expected, Finish());
    ExpectSameLines(TraceRender(t, 0.0f), expected);
  }
}

// Greetings until 9.6, then the end screen; the brightness 10 x Spectrum[5] + 0.6 packed with
// clamping, so a loud bin is full white.
TEST_F(PlanetFrameTest, GreetingsAndEndScreenFollowTheSpectrum) {
  struct Case {
    const char* label;
    float t;
    float bin;
    const char* ambient;
    const char* image;
  };
  // The grey is 10 x bin + 0.6: a bin of 0.02 gives 0.8, and 0.8 x 255 = 204 = 0xCC; 0.06 gives
  // 1.2, held at 0xFF. Alpha is passed as 1, hence the leading FF. 9.5 and 9.6 lie on either side
  // of the image change.
  const Case cases[] = {
      {"silent greetings at 0.6", 1.0f, 0.0f, "0xFF999999", "greetsImage"},
      {"0.04 gives exactly white", 5.0f, 0.04f, "0xFFFFFFFF", "greetsImage"},
      {"0.06 clamps to white", 9.5f, 0.06f, "0xFFFFFFFF", "greetsImage"},
      {"end screen from 9.6", 9.6f, 0.0f, "0xFF999999", "endScreenImage"},
      {"end screen at the end of the show", 18.7f, 0.02f, "0xFFCCCCCC", "endScreenImage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    shell::Spectrum[5] = c.bin;
    Lines expected = SceneUpToOverlays();
    Append(&expected, OverlayStart());
    Append(&expected, Greetings(c.ambient, c.image));
    Append(&expected, Finish());
    // Variant 10 keeps the title block out even though each t here is below 19.2.
    ExpectSameLines(TraceRender(c.t, 10.0f), expected);
  }
}

// Reads the states back from the device after Render, where the tests above look at the order of
// calls. The four cases cover the title, cut, greetings and end screen branches.
TEST_F(PlanetFrameTest, LeavesTheStatesItNames) {
  struct Case {
    const char* label;
    float t;
    float variant;
    gfx::Texture* lastOverlay;
  };
  const Case cases[] = {
      {"title frame", 3.0f, 0.0f, scene_->titleImage.get()},
      {"cut frame", 30.0f, 0.0f, scene_->titleImage.get()},
      {"greetings frame", 4.0f, 10.0f, scene_->greetsImage.get()},
      {"end screen frame", 15.0f, 10.0f, scene_->endScreenImage.get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Whatever the frame before left.
    shell::device->SetVertexShader(scene_->skyShader->shader);
    // Render never sets CW, so finding NONE afterwards shows that the frame set the cull mode
    // itself and did not inherit it.
    shell::device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    scene_->Render(&display_, c.t, c.variant);
    IDirect3DDevice9* device = shell::device;
    DWORD value = 0;
    device->GetRenderState(D3DRS_ALPHABLENDENABLE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(TRUE));
    device->GetRenderState(D3DRS_SRCBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ONE));
    device->GetRenderState(D3DRS_DESTBLEND, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DBLEND_ZERO));
    device->GetRenderState(D3DRS_CULLMODE, &value);
    EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_NONE));
    device->GetRenderState(D3DRS_AMBIENT, &value);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // The overlays need identity transforms, and nothing after them changes the three, so they
    // must read back exactly as 1 and 0.
    for (D3DTRANSFORMSTATETYPE transform : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
      D3DMATRIX m{};
      device->GetTransform(transform, &m);
      for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
          EXPECT_EQ(m.m[row][column], row == column ? 1.0f : 0.0f) << "transform " << transform;
        }
      }
    }
    IDirect3DBaseTexture9* stage0 = nullptr;
    device->GetTexture(0, &stage0);
    EXPECT_EQ(stage0, c.lastOverlay->image);
    if (stage0 != nullptr) {
      // GetTexture adds a reference for its caller, which is given back here; the comparison above
      // needs just the pointer.
      stage0->Release();
    }
    // Stage 1 held envMap for the planet and must be empty again by the end of the frame.
    IDirect3DBaseTexture9* stage1 = nullptr;
    device->GetTexture(1, &stage1);
    EXPECT_EQ(stage1, nullptr);
    IDirect3DVertexShader9* vertexShader = nullptr;
    device->GetVertexShader(&vertexShader);
    EXPECT_EQ(vertexShader, nullptr);
    IDirect3DPixelShader9* pixelShader = nullptr;
    device->GetPixelShader(&pixelShader);
    EXPECT_EQ(pixelShader, nullptr);
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    // Compares the whole structure bit by bit. The cast picks out the D3DMATERIAL9 part of the
    // scene's material, the same part Render passes to SetMaterial.
    EXPECT_EQ(std::memcmp(&material, static_cast<const D3DMATERIAL9*>(scene_->material.get()), sizeof material), 0);
  }
}

// Every file missing: each load says so, the bump-map heights are flat, and frames still draw
// from BeginScene to EndScene without touching memory they do not own.
TEST(PlanetSceneData, EmptyDataDirectoryIsReportedAndFramesStillDraw) {
  // Not part of the fixture: this test has to construct its own scene while the empty directory is
  // current, so it makes and releases its own device.
  shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
  ASSERT_NE(shell::device, nullptr);
  const std::filesystem::path start = std::filesystem::current_path();
  const std::filesystem::path empty = std::filesystem::temp_directory_path() / "quil-planet-empty-data";
  std::filesystem::create_directories(empty);
  // The scene opens its files by relative name, so changing the current directory is enough to
  // make each of them missing.
  std::filesystem::current_path(empty);
  // Drops messages from earlier loads, so those counted below belong to this scene.
  win32::ClearShownMessages();
  auto scene = std::make_unique<planet::PlanetScene>();
  // Goes back before the directory is removed and before the checks, so a failed check cannot
  // leave later tests in the wrong place.
  std::filesystem::current_path(start);
  std::filesystem::remove_all(empty);

  bool heightsReported = false;
  for (const win32::ShownMessage& message : win32::ShownMessages()) {
    // Matches the text CopyHeights builds; the escaped quote is the one that closes the path.
    heightsReported |= message.text.find("planetview_b1.bmp\" is not a 128 x 128 image") != std::string::npos;
  }
  EXPECT_TRUE(heightsReported);
  // The constructor makes twelve textures, counting bumpTexture, which loads the first bump file a
  // second time. The bound is a minimum because the height reports, at least, come on top.
  EXPECT_GE(win32::ShownMessages().size(), 12u);  // at least one a texture
  EXPECT_EQ(scene->bumpTexels1, std::vector<std::uint8_t>(128 * 128, 0));

  shell::Display display;
  display.aspect = 2.0f;
  for (float variant : {0.0f, 10.0f}) {
    // Variant 0 passes through the title block, a cut and the title block again with the cut's
    // target and spin still held; variant 10 draws the greetings once and the end screen twice.
    for (float t : {1.0f, 20.0f, 12.0f}) {
      Lines lines;
      d3d9::SetTraceSink(shell::device, [&lines](std::string_view line) { lines.emplace_back(line); });
      scene->Render(&display, t, variant);
      d3d9::SetTraceSink(shell::device, {});
      ASSERT_FALSE(lines.empty());
      // EndScene is the last device call in Render, so finding it last shows that the frame ran to
      // its end.
      EXPECT_EQ(lines.back(), "EndScene");
    }
  }
  // Same order as in the fixture: the scene goes before its device.
  scene.reset();
  shell::device->Release();
  shell::device = nullptr;
}

}  // namespace
