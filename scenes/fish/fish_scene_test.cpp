// The Fish scene on a device that draws nothing: what construction makes of the data files,
// the pose that Animate writes, and the device calls of whole frames read from the call trace.
#include "fish_scene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crt_random.h"
#include "d3d9_host.h"
#include "win32_host.h"

namespace fish {
namespace {

namespace fs = std::filesystem;

// Runs fn with the current directory set to dir, as the demo's start-up does for "data".
template <typename Fn>
void InDirectory(const fs::path& dir, Fn fn) {
  // current_path() returns an absolute path, so the way back works even when dir is relative, such
  // as "data". The current directory belongs to the whole process, and later relative paths count
  // on it being the build directory again.
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  fn();
  fs::current_path(saved);
}

// Splits at runs of white space, so "SetTexture 1 null" becomes three words with the call's name
// first. An empty line gives an empty list, which is why RenderFrame checks the size before it
// indexes.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// The four floats of a traced constant "(x y z w)".
std::vector<float> Floats(const std::string& text) {
  // Brackets turn into blanks wherever they stand, so "(50 0 0 1)" gives 50, 0, 0, 1. Several
  // registers in one text come out as one flat list, which is how the 16 floats of "complete" are
  // read.
  std::vector<float> values;
  std::string clean = text;
  for (char& c : clean) {
    if (c == '(' || c == ')') {
      c = ' ';
    }
  }
  std::istringstream in(clean);
  for (std::string word; in >> word;) {
    // The tests compare eye and aa for exact equality, so the traced text must carry enough digits
    // to give the same float back.
    values.push_back(std::strtof(word.c_str(), nullptr));
  }
  return values;
}

// The device state that matters to one traced draw.
struct Draw {
  std::string what;  // which mesh, by its vertex count
  // Keys are cull, z, src, dst, vs, ps and tex0 to tex2. Values are the trace's own spelling,
  // except that shaders and textures go through Name first.
  std::map<std::string, std::string> state;
  std::vector<float> eye;  // the fish shader's "eye" and "aa" registers at the draw
  std::vector<float> aa;
  std::vector<float> complete;  // its "complete" registers, 16 floats in register order
  bool poseWritten = false;  // the body's vertex buffer was unlocked since the previous draw
  bool completeSet = false;  // the fish shader's "complete" register was set since the previous draw
};

// All tests of this fixture share one scene and one device, built once. A test may leave any frame
// state behind, because RenderFrame renders a warm-up frame first, but it must put back whatever
// it changes in the scene's shapes.
class FishSceneTest : public ::testing::Test {
 protected:
  // The order matters: headless mode and the null backend are chosen before Create, the message
  // list is emptied and the generator seeded just before the scene is built, and both are read
  // straight after it. Only then are the resources bound to learn their names, since that needs
  // them loaded.
  static void SetUpTestSuite() {
    // The path is relative to the working directory. On this early return display_ and scene_ both
    // stay null, which TearDownTestSuite and SetUp test for.
    if (!fs::exists("data/fisk.ebr")) {
      return;  // SetUp skips every test with the reason
    }
    win32::SetHeadless(true);
    d3d9::SetBackendKind(d3d9::BackendKind::Null);
    display_ = new shell::Display;
    display_->Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    display_->aspect = 2.0f;  // as the frame loop sets it
    // Drops whatever creating the display may have reported, so messages_ holds only what the
    // scene's constructor shows.
    win32::ClearShownMessages();
    crt::srand(1);  // the generator as the process starts
    InDirectory("data", [] { scene_ = new FishScene; });
    messages_ = win32::ShownMessages();
    // The first number after construction. It reveals how many draws the constructor made, once a
    // test repeats the same seed and the speck field alone.
    nextRandom_ = crt::rand();
    IdentifyResources();
  }
  static void TearDownTestSuite() {
    if (display_ == nullptr) {
      return;
    }
    // The scene goes before the display, because its buffers, textures and shaders belong to the
    // device that Destroy takes down. The global device pointer is then cleared so that nothing
    // later can reach the old device.
    delete scene_;
    scene_ = nullptr;
    display_->Destroy();
    delete display_;
    display_ = nullptr;
    shell::device = nullptr;
  }
  void SetUp() override {
    if (scene_ == nullptr) {
      GTEST_SKIP() << "no data directory below the working directory (run from the build directory)";
    }
  }

  // The trace names of the scene's textures and shaders, learnt by binding each once.
  static void IdentifyResources() {
    // Keeps just the last line that the call traces and takes its last word as the object's name.
    // The call must therefore trace at least one line, or back() would run on an empty list.
    const auto traced = [](const auto& call) {
      std::string last;
      // The sink gets a view of the line, so it is copied into a string that outlives the call.
      d3d9::SetTraceSink(shell::device, [&last](std::string_view line) { last = line; });
      call();
      d3d9::SetTraceSink(shell::device, {});
      return Words(last).back();
    };
    // The bump entry uses bumpMap instead of image, because the bump map is what the fish draws
    // are expected to have in stage 1.
    const std::pair<const char*, IDirect3DTexture9*> textures[] = {
        {"horizon", scene_->horizonTexture.image},     {"horizonEnv", scene_->horizonEnvTexture.image},
        {"sand", scene_->sandTexture.image},           {"overlay", scene_->overlayTexture.image},
        {"fish", scene_->fishTexture.image},           {"fishDull", scene_->fishDullTexture.image},
        {"fishBump", scene_->fishBumpTexture.bumpMap}, {"caustics", scene_->causticsTexture.image},
        {"speck", scene_->speckTexture.image},
    };
    // Stage 0 serves for every texture: the traced name belongs to the texture, so the same entry
    // also translates bindings to stages 1 and 2.
    for (const auto& [name, texture] : textures) {
      names_[traced([texture] { shell::device->SetTexture(0, texture); })] = name;
    }
    // Undoes the bindings made for learning names, here and for the shaders below, since Render
    // expects no shader bound on entry.
    shell::device->SetTexture(0, nullptr);
    names_[traced([] { shell::device->SetVertexShader(scene_->fishShader.shader); })] = "fishVS";
    names_[traced([] { shell::device->SetVertexShader(scene_->waterShader.shader); })] = "waterVS";
    names_[traced([] { shell::device->SetPixelShader(scene_->fishPixelShader.shader); })] = "fishPS";
    shell::device->SetVertexShader(nullptr);
    shell::device->SetPixelShader(nullptr);
    // Unbinding is traced as "null". Translating it to "none" makes it match the starting state
    // that RenderFrame assumes.
    names_["null"] = "none";
  }

  // The trace shows register numbers, not constant names, so the number is looked up in the
  // shader's own constant table. For a constant that spans several registers, such as "complete",
  // this is the first of them.
  static UINT Register(gfx::VertexShader& shader, const char* name) {
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    shader.constantTable->GetConstantDesc(shader.constantTable->GetConstantByName(nullptr, name), &desc, &count);
    return desc.RegisterIndex;
  }

  // An unknown object keeps its traced name, so a failed comparison shows which stray texture or
  // shader was bound.
  static std::string Name(const std::string& traced) {
    const auto found = names_.find(traced);
    return found == names_.end() ? traced : found->second;
  }

  // Recognises a mesh by nothing but its vertex count, so the sky, water, fish and speck counts
  // must all differ, and none may be 4. With equal counts the first match in this order would win.
  // quads is the caller's count of four-vertex draws in the frame.
  std::string MeshOf(const std::string& vertexCount, int* quads) const {
    const int count = std::stoi(vertexCount);
    if (count == scene_->skyDome.VertexCount()) return "sky";
    if (count == scene_->waterPlane.VertexCount()) return "water";
    if (count == scene_->vertexCount) return "fish";
    if (count == 4 * kSpeckCount) return "specks";
    // Sand and overlay have the same count, so their order decides: the first quad of a frame is
    // the sand, and a later one the overlay.
    if (count == 4) return (*quads)++ == 0 ? "sand" : "overlay";
    // The count stays in the text, so an unexpected draw can be identified from the failure
    // message.
    return "? " + vertexCount;
  }

  // Renders one frame (after a frame at the same time, so the state it starts from is the one
  // a Fish frame leaves) and returns its draws and its trace.
  std::vector<Draw> RenderFrame(float t, float variant, std::vector<std::string>* lines = nullptr) {
    // No sink is set for this first frame, so the trace below holds the second frame alone.
    scene_->Render(display_, t, variant);
    std::vector<std::string> trace;
    d3d9::SetTraceSink(shell::device, [&trace](std::string_view line) { trace.emplace_back(line); });
    scene_->Render(display_, t, variant);
    d3d9::SetTraceSink(shell::device, {});

    // Kept as text because they are compared with words of the trace.
    const std::string eyeRegister = std::to_string(Register(scene_->fishShader, "eye"));
    const std::string aaRegister = std::to_string(Register(scene_->fishShader, "aa"));
    const std::string completeRegister = std::to_string(Register(scene_->fishShader, "complete"));
    // What the warm-up frame left (and every Fish frame leaves; another test checks it).
    std::map<std::string, std::string> state = {{"cull", "D3DCULL_NONE"}, {"z", "D3DZB_TRUE"}, {"vs", "none"},
                                                {"ps", "none"},           {"tex0", "none"},    {"tex1", "none"},
                                                {"tex2", "none"}};
    std::string bodyBuffer;  // the body's vertex buffer: the one the first fish draw uses
    // The vertex buffer bound last. The first fish draw reads it to find out which buffer is the
    // body's.
    std::string selected;
    std::vector<float> eye, aa, completeValues;
    // Both flags cover the stretch since the previous draw and are cleared after each one.
    bool unlocked = false, complete = false;
    int quads = 0;
    std::vector<Draw> draws;
    // Replays the trace as a small state machine: state calls update the running values, and each
    // DrawIndexedPrimitive takes a copy of them. Lines of other kinds are passed over.
    for (const std::string& line : trace) {
      const std::vector<std::string> w = Words(line);
      if (w.size() >= 3 && w[0] == "SetRenderState") {
        // Render states outside this table are ignored; a test that needs one reads it from the
        // device instead.
        const std::map<std::string, std::string> keys = {{"D3DRS_CULLMODE", "cull"},
                                                         {"D3DRS_ZENABLE", "z"},
                                                         {"D3DRS_SRCBLEND", "src"},
                                                         {"D3DRS_DESTBLEND", "dst"}};
        if (keys.count(w[1]) != 0) {
          state[keys.at(w[1])] = w[2];
        }
      } else if (w.size() >= 3 && w[0] == "SetTexture") {
        // The stage number becomes part of the key, so "SetTexture 1 null" stores "none" under
        // tex1.
        state["tex" + w[1]] = Name(w[2]);
      } else if (w.size() >= 2 && w[0] == "SetVertexShader") {
        state["vs"] = Name(w[1]);
      } else if (w.size() >= 2 && w[0] == "SetPixelShader") {
        state["ps"] = Name(w[1]);
      } else if (w.size() >= 2 && w[0] == "SetStreamSource") {
        selected = w[2];
      } else if (w.size() >= 2 && w[0] == "VertexBuffer.Unlock" && w[1] == bodyBuffer) {
        unlocked = true;
      } else if (w.size() >= 4 && w[0] == "SetVertexShaderConstantF" && state["vs"] == "fishVS") {
        // Register numbers mean something else under the water shader, so constants count only
        // while the fish shader is bound. The values start at the first opening bracket.
        const std::string values = line.substr(line.find('('));
        if (w[1] == eyeRegister) eye = Floats(values);
        if (w[1] == aaRegister) aa = Floats(values);
        if (w[1] == completeRegister) {
          complete = true;
          completeValues = Floats(values);
        }
      } else if (w.size() >= 7 && w[0] == "DrawIndexedPrimitive") {
        Draw draw;
        // Word 4 is the call's NumVertices argument, after the primitive type, the base vertex and
        // the lowest index.
        draw.what = MeshOf(w[4], &quads);
        draw.state = state;
        if (draw.what == "fish") {
          if (bodyBuffer.empty()) {
            bodyBuffer = selected;
            // Until now the body's buffer was unknown, so its unlock went by unnoticed in the
            // loop. The whole trace is searched instead; for this first fish, poseWritten
            // therefore means an unlock anywhere in the frame.
            unlocked = std::find(trace.begin(), trace.end(), "VertexBuffer.Unlock " + bodyBuffer) != trace.end();
          }
          // eye, aa and the "complete" values stay from draw to draw, as registers do, so a
          // constant set once still shows at every later fish. Only the two flags tell whether
          // something was written afresh.
          draw.eye = eye;
          draw.aa = aa;
          draw.complete = completeValues;
          draw.poseWritten = unlocked;
          draw.completeSet = complete;
        }
        // Cleared after every draw, not just fish, so an earlier pose or placement cannot count
        // for the next fish.
        unlocked = complete = false;
        draws.push_back(draw);
      }
    }
    if (lines != nullptr) {
      *lines = std::move(trace);
    }
    return draws;
  }

  // One draw as one line, so that a whole frame can be compared as a list of strings. A key
  // without a value prints "?". The blend factors have no starting value in RenderFrame, so the
  // frame must set them itself before its first draw to match.
  static std::string Summary(const Draw& d) {
    const auto get = [&d](const char* key) {
      const auto found = d.state.find(key);
      return found == d.state.end() ? std::string("?") : found->second;
    };
    return d.what + " vs=" + get("vs") + " ps=" + get("ps") + " " + get("cull") + " " + get("z") + " " +
           get("src") + "/" + get("dst") + " tex=" + get("tex0") + "," + get("tex1") + "," + get("tex2");
  }

  static std::vector<std::string> Summaries(const std::vector<Draw>& draws) {
    std::vector<std::string> lines;
    for (const Draw& d : draws) {
      lines.push_back(Summary(d));
    }
    return lines;
  }

  // The fish of this draw was placed by world: its "complete" is world x view x projection,
  // with the camera the frame leaves set. The shader's matrices are column-major, so register
  // i holds column i.
  static void ExpectPlacedAt(const Draw& draw, const D3DXMATRIX& world) {
    // Guards the indexing below. A fatal assertion leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(draw.complete.size(), 16u);
    D3DXMATRIX view, projection, worldView, expected;
    // Both transforms are read from the device now, not at the draw, so this must run before
    // another frame is rendered.
    shell::device->GetTransform(D3DTS_VIEW, &view);
    shell::device->GetTransform(D3DTS_PROJECTION, &projection);
    // Direct3D multiplies row vectors from the left, so world comes first, then view, then
    // projection.
    D3DXMatrixMultiply(&worldView, &world, &view);
    D3DXMatrixMultiply(&expected, &worldView, &projection);
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        const float value = expected.m[row][column];
        // Row 3, column 0, the x translation term, is element 4 * 0 + 3 = 3, the last float of the
        // first register. The tolerance grows with the value: 1e-4 at 0, and 0.1 at 999.
        EXPECT_NEAR(draw.complete[static_cast<std::size_t>(4 * column + row)], value, 1e-4 * (1.0 + std::abs(static_cast<double>(value))))
            << "row " << row << " column " << column;
      }
    }
  }
  static D3DXMATRIX Translation(const D3DXVECTOR3& at) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, at.x, at.y, at.z);
    return m;
  }

  // Null when the data directory was not found; scene_ is then null too.
  static shell::Display* display_;
  static FishScene* scene_;
  // What the loaders showed while the scene was built; an intact data directory leaves it empty.
  static std::vector<win32::ShownMessage> messages_;
  static int nextRandom_;
  // From the trace's name of a texture or shader to the short name used in the expected lines.
  static std::map<std::string, std::string> names_;
};

shell::Display* FishSceneTest::display_ = nullptr;
FishScene* FishSceneTest::scene_ = nullptr;
std::vector<win32::ShownMessage> FishSceneTest::messages_;
int FishSceneTest::nextRandom_ = 0;
std::map<std::string, std::string> FishSceneTest::names_;

TEST_F(FishSceneTest, ConstructionLoadsEverythingAndDrawsOnlyTheSpeckField) {
  // Every message becomes a failure of its own, so one run lists all the files that did not load.
  for (const win32::ShownMessage& message : messages_) {
    ADD_FAILURE() << message.caption << ": " << message.text;
  }
  // The same seed as in SetUpTestSuite. If the constructor had drawn one number more or less than
  // MakeSpeckField does, the next value here would differ from nextRandom_.
  crt::srand(1);
  const std::array<Speck, kSpeckCount> expected = MakeSpeckField();
  EXPECT_EQ(nextRandom_, crt::rand()) << "construction draws nothing from the generator after the field";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(scene_->specks[i].x, expected[i].x) << i;
    ASSERT_EQ(scene_->specks[i].y, expected[i].y) << i;
    ASSERT_EQ(scene_->specks[i].z, expected[i].z) << i;
  }
  // Each speck is a quad: four corners, and six indices for its two triangles.
  EXPECT_EQ(scene_->speckBatch.VertexCount(), 4 * kSpeckCount);
  EXPECT_EQ(scene_->speckBatch.IndexCount(), 6 * kSpeckCount);

  // The pose test below puts one synthetic delta on each of vertices 0 to 6, so a body with fewer
  // vertices would not do.
  ASSERT_GT(scene_->vertexCount, 7);
  EXPECT_EQ(scene_->mesh.VertexCount(), scene_->vertexCount);
  const auto count = static_cast<std::size_t>(scene_->vertexCount);
  for (const gfx::Shape* shape : {&scene_->work, &scene_->baseShape, &scene_->twistDelta, &scene_->leftFinDelta,
                                  &scene_->rightFinDelta, &scene_->dorsalFinsDelta, &scene_->mouthDelta,
                                  &scene_->bellyFinDelta, &scene_->frontFinDelta}) {
    EXPECT_EQ(shape->size(), count);
  }
  // Every pose file moves something.
  for (const gfx::Shape* delta : {&scene_->twistDelta, &scene_->leftFinDelta, &scene_->rightFinDelta,
                                  &scene_->dorsalFinsDelta, &scene_->mouthDelta, &scene_->bellyFinDelta,
                                  &scene_->frontFinDelta}) {
    // The largest coordinate change of any vertex. It would stay 0 if a pose file held the same
    // positions as the base shape.
    float largest = 0.0f;
    for (const gfx::Vertex& v : *delta) {
      largest = std::max({largest, std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    }
    EXPECT_GT(largest, 0.0f);
  }
  // The list type is spelled out because fishBumpTexture is of a derived type; a plain braced list
  // of mixed pointer types would not compile.
  for (const gfx::Texture* texture : std::initializer_list<const gfx::Texture*>{&scene_->overlayTexture, &scene_->sandTexture, &scene_->fishTexture,
                                      &scene_->fishDullTexture, &scene_->fishBumpTexture, &scene_->causticsTexture,
                                      &scene_->speckTexture, &scene_->horizonEnvTexture, &scene_->horizonTexture}) {
    EXPECT_NE(texture->image, nullptr);
    EXPECT_GT(texture->width, 8);
  }
  EXPECT_NE(scene_->fishShader.shader, nullptr);
  EXPECT_NE(scene_->waterShader.shader, nullptr);
  EXPECT_NE(scene_->fishPixelShader.shader, nullptr);
  EXPECT_EQ(scene_->material.Ambient.r, 1.0f);
  EXPECT_EQ(scene_->material.Diffuse.a, 1.0f);
  EXPECT_EQ(scene_->material.Specular.r, 0.0f);
  EXPECT_EQ(scene_->material.Power, 0.0f);
}

TEST_F(FishSceneTest, SkyDomeIsScaledThenMovedAndTheWaterPlaneMovedThenScaled) {
  gfx::Mesh dome, plane;
  InDirectory("data", [&] {
    // Untouched copies of the files, to set beside the meshes that the constructor edited.
    dome = gfx::Mesh::Load("skydome.ebr", 0);
    plane = gfx::Mesh::Load("waterplane.ebr", 0);
  });
  ASSERT_EQ(dome.VertexCount(), scene_->skyDome.VertexCount());
  ASSERT_EQ(plane.VertexCount(), scene_->waterPlane.VertexCount());
  ASSERT_GT(dome.VertexCount(), 0);
  ASSERT_GT(plane.VertexCount(), 0);

  const gfx::Vertex* file = dome.vertices.Lock();
  const gfx::Vertex* edited = scene_->skyDome.vertices.Lock();
  for (int i = 0; i < dome.VertexCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(edited[i].x, file[i].x * 8.0f);
    EXPECT_EQ(edited[i].y, file[i].y * 8.0f);
    // Scaled first, then moved: a file z of 10 ends at 680. The other order would give 610 * 8 =
    // 4880.
    EXPECT_EQ(edited[i].z, file[i].z * 8.0f + 600.0f);
    // Stops at the first bad vertex instead of reporting thousands. It leaves the loop, not the
    // test, so both buffers are still unlocked.
    if (HasFailure()) break;
  }
  scene_->skyDome.vertices.Unlock();
  dome.vertices.Unlock();

  // x and y stay as built; z is rewritten by every frame.
  file = plane.vertices.Lock();
  edited = scene_->waterPlane.vertices.Lock();
  bool sawOrigin = false;
  for (int i = 0; i < plane.VertexCount(); ++i) {
    SCOPED_TRACE(i);
    // Moved first, then scaled: a file x of 0 ends at -2500 and 250 ends at 0. The comparison is
    // exact, so the constructor must round in the same order; 10 * x - 2500 could differ in the
    // last bit.
    EXPECT_EQ(edited[i].x, (file[i].x - 250.0f) * 10.0f);
    EXPECT_EQ(edited[i].y, (file[i].y - 250.0f) * 10.0f);
    sawOrigin = sawOrigin || (file[i].x == 0.0f && file[i].y == 0.0f && edited[i].x == -2500.0f && edited[i].y == -2500.0f);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(sawOrigin) << "the file's corner (0, 0) ends at (-2500, -2500)";
  scene_->waterPlane.vertices.Unlock();
  plane.vertices.Unlock();
}

TEST_F(FishSceneTest, WaterHeightsAndNormalsAreRewrittenEveryFrame) {
  for (const auto& [t, variant] : {std::pair{0.0f, 0.0f}, std::pair{3.7f, 0.0f}, std::pair{30.0f, 10.0f}}) {
    SCOPED_TRACE(testing::Message() << "t " << t << " variant " << variant);
    scene_->Render(display_, t, variant);
    const gfx::Vertex* v = scene_->waterPlane.vertices.Lock();
    // Checks every 97th vertex, a sample spread over the plane.
    for (int i = 0; i < scene_->waterPlane.VertexCount(); i += 97) {
      // Recomputed from the vertex's own x and y, which no frame changes. A height left over from
      // another time or showing would not match.
      EXPECT_EQ(v[i].z, WaterHeight(v[i].x, v[i].y, t, variant > 5.0f));
      EXPECT_NEAR(std::sqrt(v[i].nx * v[i].nx + v[i].ny * v[i].ny + v[i].nz * v[i].nz), 1.0, 1e-5);
      // The sign is left open, so normals may point up or down. Above 0.5 means less than 60
      // degrees from the vertical.
      EXPECT_GT(std::abs(v[i].nz), 0.5f) << "a gentle surface: its normals are near vertical";
    }
    scene_->waterPlane.vertices.Unlock();
  }
}

TEST_F(FishSceneTest, AnimateAddsTheSevenDeltasWithTheirWeights) {
  // Synthetic shapes: delta k moves vertex k by 1 along x, so the pose shows each weight.
  const auto count = static_cast<std::size_t>(scene_->vertexCount);
  // The normals have length 2 on purpose: the mesh must show them as 1 and the work array still as
  // 2, which proves that only the mesh's copy is normalised.
  gfx::Shape base(count, gfx::Vertex{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f});
  std::vector<gfx::Shape> deltas(7, gfx::Shape(count, gfx::Vertex{}));
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    deltas[k][k].x = 1.0f;
  }
  // The same order as in pose() and atZero, with the mouth last. The class declares the mouth
  // before the belly and front fins, so the three lists here must be changed together.
  gfx::Shape* members[] = {&scene_->twistDelta,    &scene_->leftFinDelta, &scene_->rightFinDelta,
                           &scene_->dorsalFinsDelta, &scene_->bellyFinDelta, &scene_->frontFinDelta,
                           &scene_->mouthDelta};
  // After the swaps, base and deltas hold the real shapes until the end of the test.
  std::swap(scene_->baseShape, base);
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    std::swap(*members[k], deltas[k]);
  }

  const auto pose = [](const PoseWeights& w) {
    return std::vector<float>{w.twist, w.leftFin, w.rightFin, w.dorsalFins, w.bellyFin, w.frontFin, w.mouth};
  };
  // Written out as numbers, so this case does not lean on WeightsAt, unlike the other two.
  const std::vector<float> atZero = {0.0f, 0.4f, 0.4f, 0.3f, 0.0f, 0.0f, 0.5f};
  struct Case {
    const char* label;
    float t;
    FishRates rates;
    std::vector<float> weights;
  };
  const Case cases[] = {
      {"t = 0, all rates 1", 0.0f, kLeadingRates, atZero},
      {"t = 13.1, school row 3", 13.1f, kSchool[3].rates, pose(WeightsAt(13.1f, kSchool[3].rates))},
      {"t = 30, above the surface", 30.0f, kAboveSurfaceRates, pose(WeightsAt(30.0f, kAboveSurfaceRates))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    scene_->Animate(c.t, c.rates);
    const gfx::Vertex* v = scene_->mesh.vertices.Lock();
    for (std::size_t k = 0; k < 7; ++k) {
      // The base is 0 and only delta k touches vertex k, so its x is weight k itself: at t = 0,
      // vertex 1 stands at 0.4 and vertex 6 at 0.5.
      EXPECT_NEAR(scene_->work[k].x, c.weights[k], 1e-6) << "delta " << k;
      EXPECT_EQ(v[k].x, scene_->work[k].x) << "committed to the mesh";
      EXPECT_EQ(v[k].nz, 1.0f) << "normals renormalised";
      EXPECT_EQ(scene_->work[k].nz, 2.0f) << "the work array keeps its normals";
    }
    scene_->mesh.vertices.Unlock();
  }

  // Gives the shared scene its real shapes back. The checks above are all non-fatal, so a failure
  // still gets here.
  std::swap(scene_->baseShape, base);
  for (std::size_t k = 0; k < deltas.size(); ++k) {
    std::swap(*members[k], deltas[k]);
  }
}

TEST_F(FishSceneTest, BelowTheSurfaceBeforeTheSchool) {
  const CameraPose camera = CameraAt(5.0f, false);
  const std::vector<Draw> draws = RenderFrame(5.0f, 0.0f);
  const std::vector<std::string> expected = {
      "sky vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=horizon,none,none",
      "water vs=waterVS ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=horizonEnv,none,none",
      "fish vs=fishVS ps=fishPS D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ZERO tex=fish,fishBump,caustics",
      "specks vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=speck,none,none",
  };
  EXPECT_EQ(Summaries(draws), expected);
  // Stops before draws[2] is read if the frame came out shorter.
  ASSERT_EQ(draws.size(), 4u);
  EXPECT_EQ(draws[2].eye, (std::vector<float>{camera.eye.x, camera.eye.y, camera.eye.z, 0.0f}));
  EXPECT_EQ(draws[2].aa, (std::vector<float>{1.0f, 1.0f, 1.0f, 0.0f}));
  EXPECT_TRUE(draws[2].poseWritten);
  EXPECT_TRUE(draws[2].completeSet);
  ExpectPlacedAt(draws[2], Translation(D3DXVECTOR3(50.0f, 0.0f, 0.0f)));
}

TEST_F(FishSceneTest, TheSchoolJoinsAfterNineAndAHalfSeconds) {
  // 9.5 is exact in binary, so this tests the boundary itself: sky, water, leader and specks, four
  // draws.
  EXPECT_EQ(RenderFrame(9.5f, 0.0f).size(), 4u) << "no school at 9.5 exactly";
  const float t = 15.0f;
  const std::vector<Draw> draws = RenderFrame(t, 0.0f);
  std::vector<std::string> expected = {
      "sky vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=horizon,none,none",
      "water vs=waterVS ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=horizonEnv,none,none",
      "fish vs=fishVS ps=fishPS D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ZERO tex=fish,fishBump,caustics",
  };
  for (int row = 0; row < kSchoolSize; ++row) {
    expected.push_back(
        "fish vs=fishVS ps=fishPS D3DCULL_CCW D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ZERO tex=fishDull,fishBump,caustics");
  }
  expected.push_back("specks vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=speck,none,none");
  EXPECT_EQ(Summaries(draws), expected);
  const CameraPose camera = CameraAt(t, false);
  // Skips sky and water at the front and the specks at the end, which leaves the leader and the
  // twelve of the school.
  for (std::size_t i = 2; i + 1 < draws.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(draws[i].poseWritten) << "each fish is posed just before its draw";
    EXPECT_TRUE(draws[i].completeSet) << "and placed";
    EXPECT_EQ(draws[i].aa, (std::vector<float>{1.0f, 1.0f, 1.0f, 0.0f}));
    EXPECT_EQ(draws[i].eye, (std::vector<float>{camera.eye.x, camera.eye.y, camera.eye.z, 0.0f}));
  }
  ASSERT_EQ(draws.size(), 16u);
  ExpectPlacedAt(draws[2], Translation(LeadingFishPosition(t)));
  for (int row = 0; row < kSchoolSize; ++row) {
    SCOPED_TRACE(testing::Message() << "school row " << row);
    // Row 0 is draw 3 and row 11 is draw 14; the specks follow as draw 15.
    ExpectPlacedAt(draws[static_cast<std::size_t>(3 + row)], Translation(SchoolFishPosition(row, t)));
  }
  // The very next float after 9.5 already brings the school: 4 + 12 = 16 draws. It comes last
  // because a new frame replaces the camera that ExpectPlacedAt reads.
  EXPECT_EQ(RenderFrame(std::nextafter(9.5f, 10.0f), 0.0f).size(), 16u) << "the school right after 9.5";
}

TEST_F(FishSceneTest, TheSchoolFadesAfterTheLeaderStops) {
  struct Case {
    const char* label;
    float t;
    float variant;
    std::string blend;
  };
  const Case cases[] = {
      {"20.95 exactly: still opaque", 20.95f, 0.0f, "D3DBLEND_ONE/D3DBLEND_ZERO"},
      {"t = 21.45: half faded", 21.45f, 0.0f, "D3DBLEND_SRCCOLOR/D3DBLEND_INVSRCCOLOR"},
      {"second showing: below -1, unclamped", 30.0f, 10.0f, "D3DBLEND_SRCCOLOR/D3DBLEND_INVSRCCOLOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<Draw> draws = RenderFrame(c.t, c.variant);
    // The comparison is strict, so at 20.95 exactly the expected factor is 1 and the blend stays
    // opaque.
    const float f = c.t > 20.95f ? SchoolFade(c.t) : 1.0f;
    int fish = 0;
    for (const Draw& d : draws) {
      if (d.what != "fish") continue;
      // The leader is drawn before the school, so the first fish of the frame is the one that must
      // not fade.
      if (fish++ == 0) {
        EXPECT_EQ(d.aa, (std::vector<float>{1.0f, 1.0f, 1.0f, 0.0f})) << "the leader never fades";
        EXPECT_EQ(d.state.at("src") + "/" + d.state.at("dst"), "D3DBLEND_ONE/D3DBLEND_ZERO");
      } else {
        // f is compared as it is, so a negative factor late in the second showing must reach the
        // register without being clamped.
        EXPECT_EQ(d.aa, (std::vector<float>{f, f, f, 0.0f}));
        EXPECT_EQ(d.state.at("src") + "/" + d.state.at("dst"), c.blend);
      }
    }
    // The leader and twelve more: a fully faded school is still drawn.
    EXPECT_EQ(fish, 13);
  }
}

TEST_F(FishSceneTest, AboveTheSurfaceSandAndOverlayWithTheZBufferOffUntilTheFish) {
  const float t = 30.0f;
  const std::vector<Draw> draws = RenderFrame(t, 10.0f);
  std::vector<std::string> expected = {
      "sky vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=horizon,none,none",
      "sand vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=sand,none,none",
      "water vs=waterVS ps=none D3DCULL_NONE D3DZB_FALSE D3DBLEND_ONE/D3DBLEND_ONE tex=horizonEnv,none,none",
      "overlay vs=none ps=none D3DCULL_NONE D3DZB_FALSE D3DBLEND_ZERO/D3DBLEND_SRCCOLOR tex=overlay,none,none",
      "fish vs=fishVS ps=fishPS D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ZERO tex=fish,fishBump,caustics",
  };
  for (int row = 0; row < kSchoolSize; ++row) {
    expected.push_back("fish vs=fishVS ps=fishPS D3DCULL_CCW D3DZB_TRUE D3DBLEND_SRCCOLOR/D3DBLEND_INVSRCCOLOR "
                       "tex=fishDull,fishBump,caustics");
  }
  expected.push_back("specks vs=none ps=none D3DCULL_NONE D3DZB_TRUE D3DBLEND_ONE/D3DBLEND_ONE tex=speck,none,none");
  EXPECT_EQ(Summaries(draws), expected);

  // The leading fish: moved, then turned about its own y axis.
  D3DXMATRIX turn, move, world;
  // At t = 30 the turn is 0.9 radians and the position (30, 1100, -250).
  D3DXMatrixRotationYawPitchRoll(&turn, 0.03f * t, 0.0f, 0.0f);
  D3DXMatrixTranslation(&move, 30.0f, 30.0f * t + 200.0f, -250.0f);
  // With row vectors the left factor acts first, so the fish turns about its own origin and is
  // then carried to its place. Swapped, it would swing round the world's origin.
  D3DXMatrixMultiply(&world, &turn, &move);
  const CameraPose camera = CameraAt(t, true);
  ASSERT_GE(draws.size(), 5u);
  EXPECT_EQ(draws[4].eye, (std::vector<float>{camera.eye.x, camera.eye.y, camera.eye.z, 0.0f}));
  ExpectPlacedAt(draws[4], world);

  // Nothing of the above-surface frame survives into a frame below the surface.
  const std::vector<Draw> next = RenderFrame(5.0f, 0.0f);
  for (const Draw& d : next) {
    EXPECT_NE(d.what, "sand");
    EXPECT_NE(d.what, "overlay");
  }
}

TEST_F(FishSceneTest, FrameEndsWithoutShadersAndWithTheSpecksWorld) {
  // 10 exactly is the last moment at which the specks stand still with the world; the other two
  // are past it, one in each showing.
  for (const auto& [t, variant] : {std::pair{10.0f, 0.0f}, std::pair{15.0f, 0.0f}, std::pair{30.0f, 10.0f}}) {
    SCOPED_TRACE(testing::Message() << "t " << t << " variant " << variant);
    std::vector<std::string> trace;
    const std::vector<Draw> draws = RenderFrame(t, variant, &trace);
    EXPECT_EQ(trace.back(), "EndScene");
    EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [](const Draw& d) { return d.what == "specks"; }), 1);

    IDirect3DDevice9* device = shell::device;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    // GetVertexShader and its kin add a reference to what they return. The expected result is
    // null, so there is nothing to release.
    device->GetVertexShader(&vs);
    device->GetPixelShader(&ps);
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(ps, nullptr);
    for (DWORD stage = 0; stage < 3; ++stage) {
      IDirect3DBaseTexture9* texture = nullptr;
      device->GetTexture(stage, &texture);
      EXPECT_EQ(texture, nullptr) << "stage " << stage;
    }
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_ALPHABLENDENABLE, TRUE},        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ONE},       {D3DRS_ZENABLE, D3DZB_TRUE},
        {D3DRS_CULLMODE, D3DCULL_NONE},        {D3DRS_AMBIENT, shell::PackColor(0.6f, 0.6f, 0.6f, 1.0f)},
    };
    for (const auto& [state, value] : states) {
      // Read from the device, not from the trace, so states that RenderFrame does not follow, such
      // as the ambient colour, are covered too.
      DWORD actual = 0;
      device->GetRenderState(state, &actual);
      EXPECT_EQ(actual, value) << "state " << state;
    }
    D3DMATRIX world{};
    device->GetTransform(D3DTS_WORLD, &world);
    // _42 is the y translation of a row-vector matrix. The comparison is strict, so t = 10 still
    // expects 0.
    EXPECT_EQ(world._42, t > 10.0f ? SchoolCentreY(t) : 0.0f) << "the specks move with the school after 10 s";
    EXPECT_EQ(world._11, 1.0f);
  }
}

TEST_F(FishSceneTest, SpecksRiseAndWrapInOneBatch) {
  scene_->Render(display_, 5.0f, 0.0f);
  // The quads face the camera of the frame just rendered, so its view matrix gives the directions
  // to expect.
  D3DMATRIX view{};
  shell::device->GetTransform(D3DTS_VIEW, &view);
  const gfx::Vertex* v = scene_->speckBatch.vertices.Lock();
  for (int i = 0; i < kSpeckCount; i += 37) {
    SCOPED_TRACE(i);
    const Speck& speck = scene_->specks[static_cast<std::size_t>(i)];
    // Speck i owns vertices 4 * i to 4 * i + 3. The first is the speck's position itself, and the
    // quad extends from there instead of being centred on it.
    const gfx::Vertex& corner = v[4 * i];
    EXPECT_EQ(corner.x, speck.x);
    EXPECT_EQ(corner.y, speck.y);
    EXPECT_EQ(corner.z, SpeckHeight(speck.z, 5.0f));
    // The camera's right axis is the first column of the view matrix and its up axis the second,
    // so _11 is the x part of right and _32 the z part of up.
    EXPECT_NEAR(v[4 * i + 1].x - corner.x, 7.0f * view._11, 1e-3) << "7 units along the camera's right";
    EXPECT_NEAR(v[4 * i + 3].z - corner.z, 7.0f * view._32, 1e-3) << "and up";
  }
  scene_->speckBatch.vertices.Unlock();
}

// A data directory without the scene's files: messages, empty or grey objects, and frames that
// still run to their end.
TEST(FishSceneMissingData, ConstructsAndRendersWithoutItsFiles) {
  // This test stands outside the fixture, whose setup returns early when there is no data, so it
  // chooses headless mode and the null backend itself.
  win32::SetHeadless(true);
  d3d9::SetBackendKind(d3d9::BackendKind::Null);
  shell::Display display;
  display.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
  win32::ClearShownMessages();
  const fs::path empty = fs::temp_directory_path() / "quil-fish-empty-data";
  fs::create_directories(empty);
  {
    // Ends before display.Destroy(), so the scene releases its resources while the device still
    // exists.
    std::unique_ptr<FishScene> scene;
    InDirectory(empty, [&scene] { scene = std::make_unique<FishScene>(); });
    EXPECT_FALSE(win32::ShownMessages().empty());
    EXPECT_EQ(scene->vertexCount, 0);
    // One time for each kind of frame: the leader alone, the leader with the school, and the view
    // from above with sand and overlay.
    for (const auto& [t, variant] : {std::pair{5.0f, 0.0f}, std::pair{15.0f, 0.0f}, std::pair{30.0f, 10.0f}}) {
      std::vector<std::string> trace;
      d3d9::SetTraceSink(shell::device, [&trace](std::string_view line) { trace.emplace_back(line); });
      scene->Render(&display, t, variant);
      d3d9::SetTraceSink(shell::device, {});
      // Fatal, because back() on an empty trace would be undefined.
      ASSERT_FALSE(trace.empty());
      EXPECT_EQ(trace.back(), "EndScene");
    }
  }
  // Possible because InDirectory has already left the folder; Windows does not remove a process's
  // current directory.
  fs::remove_all(empty);
  display.Destroy();
  shell::device = nullptr;
}

}  // namespace
}  // namespace fish
