// The Sea scene on a device that draws nothing: what construction makes of the data files,
// the processor work of a frame (moving bump map, wave surface), and the device calls of
// whole frames read back from the call trace.
#include "sea_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "d3d9_host.h"
#include "sea_motion.h"
#include "win32_host.h"

namespace sea {
namespace {

namespace fs = std::filesystem;

// Relative file names opened by fn resolve against dir while it runs, since the working directory
// belongs to the whole process. Restoring it is a plain statement after the call, so fn has to
// return normally.
template <typename Fn>
void InDirectory(const fs::path& dir, Fn fn) {
  const fs::path saved = fs::current_path();
  fs::current_path(dir);
  fn();
  fs::current_path(saved);
}

// Splits on runs of whitespace, so trace lines are read by word position: word 0 is the call and
// the arguments follow. A blank line gives an empty list, so front, back and indexing are valid
// only where the line is known to have words.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// Every number in text, brackets, parentheses and semicolons being separators.
std::vector<float> Floats(std::string text) {
  for (char& c : text) {
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == ';') {
      c = ' ';
    }
  }
  std::istringstream in(text);
  std::vector<float> values;
  for (std::string word; in >> word;) {
    // strtof gives 0 for a word that is not a number instead of failing, so callers first cut the
    // line down to its bracketed part. Otherwise the call name and the arguments before the
    // bracket would shift every value.
    values.push_back(std::strtof(word.c_str(), nullptr));
  }
  return values;
}

// The floats of a record of floats, field by field, for comparing whole records.
template <typename T>
std::vector<float> FieldsOf(const T& value) {
  // With a size that is not a whole number of floats, the division below would drop the trailing
  // bytes and leave them out of the comparison. The bytes are copied unconverted, so the type must
  // hold nothing but floats.
  static_assert(sizeof(T) % sizeof(float) == 0);
  std::vector<float> fields(sizeof(T) / sizeof(float));
  std::memcpy(fields.data(), &value, sizeof(T));
  return fields;
}

// Reads the numbers from the first '[' on, row by row: value 6 lands in row 1, column 2. Values
// missing at the end become 0. The line must contain a '[', because substr throws when find has no
// match.
D3DXMATRIX MatrixOf(const std::string& line) {
  const std::vector<float> v = Floats(line.substr(line.find('[')));
  D3DXMATRIX m;
  for (int i = 0; i < 16; ++i) {
    m.m[i / 4][i % 4] = i < static_cast<int>(v.size()) ? v[static_cast<std::size_t>(i)] : 0.0f;
  }
  return m;
}

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, const char* what) {
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      const float e = expected.m[row][column];
      // The tolerance grows with the expected value, because single precision error does too: an
      // expected 0 allows 0.0001, an expected 160 allows 0.0161.
      EXPECT_NEAR(actual.m[row][column], e, 1e-4 * (1.0 + std::abs(static_cast<double>(e))))
          << what << " row " << row << " column " << column;
    }
  }
}

// The reference view is left-handed with z as the up axis, computed from the pose alone so that it
// does not depend on what the scene passed to the device.
D3DXMATRIX ViewOf(const CameraPose& pose) {
  const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &pose.eye, &pose.target, &up);
  return view;
}

D3DXMATRIX ProjectionOf(const CameraPose& pose) {
  D3DXMATRIX projection;
  // The pose holds its field of view in degrees. The aspect is a fixed 4/3 and not
  // display_->aspect, which the suite sets to 2, so a frame that took its projection from the
  // display would fail the comparison.
  D3DXMatrixPerspectiveFovLH(&projection, pose.fov * 3.14159265f / 180.0f, 4.0f / 3.0f, 1.0f, 10000.0f);
  return projection;
}

// The bird's world: turned about its own y, then moved into place.
D3DXMATRIX BirdWorld(float t) {
  D3DXMATRIX turn, move, world;
  D3DXMatrixRotationYawPitchRoll(&turn, BirdTurn(t), 0.0f, 0.0f);
  const D3DXVECTOR3 at = BirdPosition(t);
  D3DXMatrixTranslation(&move, at.x, at.y, at.z);
  // Direct3D multiplies row vectors from the left, so the matrix applied first stands first. With
  // the factors swapped, the bird would swing around the world origin instead of turning in place.
  D3DXMatrixMultiply(&world, &turn, &move);
  return world;
}

// The sum of the four waves at rest position (X, Y), in double precision from the published
// table, at wave time 4 t.
struct SurfacePoint {
  double x, y, z, nx, ny, nz;
};
// The expected surface is worked out here without calling the scene's own wave code, so a mistake
// there cannot hide in both. The x direction of wave 1 is a parameter because closing frames
// change it from the square root of 2.3 to 0.4.
SurfacePoint Gerstner(double X, double Y, double t, double wave1DirectionX) {
  struct W {
    double q, w, a, s, dx, dy;
  };
  // The directions are not unit vectors: the first has squared length 1.85 + 2.12 = 3.97. Their
  // length therefore scales both the phase and the sideways shift, and normalizing them would give
  // another surface.
  const W waves[] = {{0.61, 0.033, 3.0, 1.0, 1.3601471, 1.4560219},
                     {0.81, 0.005, 17.0, 0.8, wave1DirectionX, 1.3416407},
                     {0.65, 0.0391, 2.5, 1.3, 1.2649111, 1.5491934},
                     {0.27, 0.0891, 2.0, 1.5, 0.8944272, 0.6324555}};
  // The sum starts from the undisturbed plane at height -15 with its normal pointing along +z.
  // Each wave then adds its share to both the position and the normal.
  SurfacePoint p{X, Y, -15.0, 0.0, 0.0, 1.0};
  for (const W& k : waves) {
    // The phase is in radians and takes wave time as four times the frame time: at t = 7.3, the
    // first wave with s = 1 has advanced by 29.2.
    const double theta = k.w * (k.dx * X + k.dy * Y) + k.s * 4.0 * t;
    p.x += k.dx * k.q * k.a * std::cos(theta);
    p.y += k.dy * k.q * k.a * std::cos(theta);
    p.z += k.a * std::sin(theta);
    // The normal terms carry an extra factor k.w because they come from the slope of the wave, the
    // derivative of the displacement by rest position. All waves use the rest position X, Y, not
    // the partly displaced p.
    p.nx -= k.dx * k.w * k.a * std::cos(theta);
    p.ny -= k.dy * k.w * k.a * std::cos(theta);
    p.nz -= k.q * k.w * k.a * std::sin(theta);
  }
  // The summed normal is not of unit length, so it is normalized once after all four waves. Doing
  // so inside the loop would weight the waves by their order.
  const double length = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
  p.nx /= length;
  p.ny /= length;
  p.nz /= length;
  return p;
}

// The device state that matters to one traced draw.
struct Draw {
  std::string what;  // which mesh, by its vertex count
  D3DXMATRIX world, view, projection;
  std::map<std::string, std::string> states;  // render states and "s NAME" stage states
  std::string tex0, tex1, vs, ps, material;
  std::map<int, std::vector<float>> constants;  // vertex shader registers
  std::map<int, std::size_t> constantLine;      // the trace line that last set each register
  std::size_t vertexShaderLine = 0;             // the trace line that set the vertex shader

  std::string Blend() const {
    const auto get = [this](const char* key) {
      const auto found = states.find(key);
      // A state that was neither in force before the frame nor set during it shows as "?", so a
      // comparison fails with a readable summary instead of matching by accident.
      return found == states.end() ? std::string("?") : found->second;
    };
    return get("D3DRS_ALPHABLENDENABLE") + " " + get("D3DRS_SRCBLEND") + "/" + get("D3DRS_DESTBLEND");
  }
  std::string Summary() const {
    return what + " vs=" + vs + " ps=" + ps + " tex=" + tex0 + "," + tex1 + " " + Blend();
  }
};

// The raw trace lines of one frame, and its draws in the order they were issued. Each draw is a
// full copy of the state at its call, so later state changes do not alter it.
struct Frame {
  std::vector<std::string> trace;
  std::vector<Draw> draws;
};

// All tests share one device and one scene, because both are built once for the suite. Between
// tests only the wave table is reset; device state, vertex data and bump texels stay as the
// previous test left them, so a test must render or set what it depends on.
class SeaSceneTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fs::exists("data/waterplane.ebr")) {
      return;  // SetUp skips every test with the reason
    }
    // Headless mode and the Null back end are chosen ahead of Create, so that the display is
    // brought up under both settings.
    win32::SetHeadless(true);
    d3d9::SetBackendKind(d3d9::BackendKind::Null);
    display_ = new shell::Display;
    display_->Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    display_->aspect = 2.0f;  // as the frame loop sets it
    // Emptying the list just before construction means that messages_ holds only what the scene's
    // constructor reported.
    win32::ClearShownMessages();
    InDirectory("data", [] { scene_ = new SeaScene; });
    messages_ = win32::ShownMessages();
    // The copy has to be taken before the first Render, because each frame rewrites the water
    // vertices. If the lock gives null, the copy stays empty and the rest plane test stops at its
    // size check.
    const gfx::Vertex* water = scene_->waterMesh->vertices.Lock();
    if (water != nullptr) {
      waterAsBuilt_.assign(water, water + scene_->waterMesh->VertexCount());
      scene_->waterMesh->vertices.Unlock();
    }
    // The wave table is kept separately because SetUp replaces scene_->waves before each test,
    // which would hide what the constructor made.
    wavesAsBuilt_ = scene_->waves;
    IdentifyResources();
  }
  static void TearDownTestSuite() {
    if (display_ == nullptr) {
      return;
    }
    // The scene goes before the display, since its textures, buffers and shaders were created on
    // the display's device.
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
    scene_->waves = MakeWaveTable();  // every test starts before the closing appearance
  }

  // The sink writes into a local vector by reference, so it is removed before the function
  // returns; left in place, the next device call would write to a dead object. Traced calls must
  // not be nested, because the inner one removes the outer sink.
  static std::vector<std::string> Traced(const std::function<void()>& call) {
    std::vector<std::string> lines;
    d3d9::SetTraceSink(shell::device, [&lines](std::string_view line) { lines.emplace_back(line); });
    call();
    d3d9::SetTraceSink(shell::device, {});
    return lines;
  }

  // The trace names of the scene's textures and shaders, learnt by binding each once.
  static void IdentifyResources() {
    // Makes one binding call and takes the last word of its last trace line, which is the name the
    // trace gives the bound object. The call has to produce at least one line.
    const auto name = [](const std::function<void()>& call) { return Words(Traced(call).back()).back(); };
    const std::pair<const char*, IDirect3DTexture9*> textures[] = {
        {"horizon2", scene_->horizon2Texture->image}, {"horizon", scene_->horizonTexture->image},
        {"envMap2", scene_->envMap2->image},          {"envMap", scene_->envMap->image},
        {"bump", scene_->bumpTexture->bumpMap},       {"bumpImage", scene_->bumpTexture->image},
        {"source1", scene_->bumpSource1->image},      {"source2", scene_->bumpSource2->image},
    };
    for (const auto& [label, texture] : textures) {
      names_[name([texture] { shell::device->SetTexture(0, texture); })] = label;
    }
    // The bindings made only to learn names are undone, so the first test does not start with a
    // leftover texture or shader.
    shell::device->SetTexture(0, nullptr);
    names_[name([] { shell::device->SetVertexShader(scene_->waterShader->shader); })] = "waterVS";
    names_[name([] { shell::device->SetPixelShader(scene_->waterPixelShader->shader); })] = "waterPS";
    shell::device->SetVertexShader(nullptr);
    shell::device->SetPixelShader(nullptr);
    names_["null"] = "none";
    // Recording the lines of an identity bump matrix lets a later test compare the traced words
    // directly, without knowing how the trace writes a float stored in a DWORD.
    identityBumpMatrix_ = Traced([] { gfx::Texture::SetBumpMatrix(1, 1.0f, 0.0f, 0.0f, 1.0f); });
  }

  // An object that was not learnt keeps its raw trace name, so an unexpected binding shows up in
  // the failed summary instead of being dropped.
  static std::string Name(const std::string& traced) {
    const auto found = names_.find(traced);
    return found == names_.end() ? traced : found->second;
  }

  // The register of a constant of the water shader; -1 when the shader does not declare it.
  static int Register(const char* name) {
    D3DXHANDLE handle = scene_->waterShader->constantTable->GetConstantByName(nullptr, name);
    if (handle == nullptr) {
      return -1;
    }
    D3DXCONSTANT_DESC desc{};
    // GetConstantDesc takes the capacity of the array in count and writes back how many entries it
    // filled; there is room for one here.
    UINT count = 1;
    scene_->waterShader->constantTable->GetConstantDesc(handle, &desc, &count);
    return static_cast<int>(desc.RegisterIndex);
  }

  // A traced draw does not say which mesh it belongs to, so the vertex count serves as the key.
  // This works only while the three counts differ, which the construction test checks.
  static std::string MeshOf(int vertexCount) {
    if (vertexCount == scene_->skyDome->VertexCount()) return "sky";
    if (vertexCount == scene_->waterMesh->VertexCount()) return "sea";
    if (vertexCount == scene_->birdMesh->VertexCount()) return "bird";
    return "? " + std::to_string(vertexCount);
  }

  // The device's state as the trace would name it, for the calls a frame may rely on without
  // making them: each value is set again, unchanged, to read its traced form.
  static Draw StateInForce() {
    IDirect3DDevice9* device = shell::device;
    // Only transforms, four render states, two textures and the shaders are filled in. Material,
    // shader constants and stage states stay empty, so a later expectation on one of those holds
    // only if the frame set it itself.
    Draw state;
    device->GetTransform(D3DTS_WORLD, &state.world);
    device->GetTransform(D3DTS_VIEW, &state.view);
    device->GetTransform(D3DTS_PROJECTION, &state.projection);
    for (const D3DRENDERSTATETYPE rs : {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND, D3DRS_AMBIENT}) {
      DWORD value = 0;
      device->GetRenderState(rs, &value);
      const std::vector<std::string> w = Words(Traced([&] { device->SetRenderState(rs, value); }).back());
      state.states[w[1]] = w[2];
    }
    for (const DWORD stage : {0u, 1u}) {
      IDirect3DBaseTexture9* texture = nullptr;
      device->GetTexture(stage, &texture);
      (stage == 0 ? state.tex0 : state.tex1) = Name(Words(Traced([&] { device->SetTexture(stage, texture); }).back())[2]);
      // GetTexture adds a reference to what it returns, and the shader getters below do the same.
      // Without the release, each snapshot would keep the resource alive past the scene's
      // deletion.
      if (texture != nullptr) texture->Release();
    }
    IDirect3DVertexShader9* vs = nullptr;
    device->GetVertexShader(&vs);
    state.vs = Name(Words(Traced([&] { device->SetVertexShader(vs); }).back())[1]);
    if (vs != nullptr) vs->Release();
    IDirect3DPixelShader9* ps = nullptr;
    device->GetPixelShader(&ps);
    state.ps = Name(Words(Traced([&] { device->SetPixelShader(ps); }).back())[1]);
    if (ps != nullptr) ps->Release();
    return state;
  }

  // Runs `before` untraced (the frame ahead of this one), then traces one frame and reads
  // its draws from the trace.
  static Frame RenderFrame(float t, float variant, const std::function<void()>& before) {
    before();
    // The snapshot is taken after the preceding frame and before the traced one. State that the
    // traced frame silently inherits is then still known when its first draw is recorded.
    Draw state = StateInForce();
    Frame frame;
    frame.trace = Traced([&] { scene_->Render(display_, t, variant); });
    // Replays the trace line by line into one running state. That state carries over from draw to
    // draw, as it does on the device, and a draw call copies it.
    for (std::size_t i = 0; i < frame.trace.size(); ++i) {
      const std::string& line = frame.trace[i];
      const std::vector<std::string> w = Words(line);
      if (w.empty()) continue;
      if (w[0] == "SetTransform" && w.size() >= 3) {
        const D3DXMATRIX m = MatrixOf(line);
        if (w[1] == "D3DTS_WORLD") state.world = m;
        if (w[1] == "D3DTS_VIEW") state.view = m;
        if (w[1] == "D3DTS_PROJECTION") state.projection = m;
      } else if (w[0] == "MultiplyTransform" && w.size() >= 3 && w[1] == "D3DTS_WORLD") {
        const D3DXMATRIX m = MatrixOf(line);
        D3DXMATRIX product;
        // MultiplyTransform puts the new matrix on the left of the current one, so it acts on the
        // vertices first. The factors are in that order here to match the device.
        D3DXMatrixMultiply(&product, &m, &state.world);
        state.world = product;
      } else if (w[0] == "SetRenderState" && w.size() >= 3) {
        state.states[w[1]] = w[2];
      } else if (w[0] == "SetTextureStageState" && w.size() >= 4) {
        // The key is the stage number and the state name joined by a blank, which keeps the same
        // state on stages 0 and 1 apart and matches the key built from identityBumpMatrix_.
        state.states[w[1] + " " + w[2]] = w[3];
      } else if (w[0] == "SetTexture" && w.size() >= 3) {
        if (w[1] == "0") state.tex0 = Name(w[2]);
        if (w[1] == "1") state.tex1 = Name(w[2]);
      } else if (w[0] == "SetVertexShader" && w.size() >= 2) {
        state.vs = Name(w[1]);
        state.vertexShaderLine = i;
      } else if (w[0] == "SetPixelShader" && w.size() >= 2) {
        state.ps = Name(w[1]);
      } else if (w[0] == "SetMaterial") {
        state.material = line.substr(line.find('{'));
      } else if (w[0] == "SetVertexShaderConstantF" && w.size() >= 4) {
        const int start = std::stoi(w[1]);
        const int count = std::stoi(w[2]);
        const std::vector<float> values = Floats(line.substr(line.find('(')));
        // Each register takes four floats. A call with start 4 and count 2 puts values 0 to 3 in
        // register 4 and values 4 to 7 in register 5, so the line must hold at least 4 * count
        // numbers.
        for (int r = 0; r < count; ++r) {
          state.constants[start + r].assign(values.begin() + 4 * r, values.begin() + 4 * r + 4);
          // The line index is stored so that a test can check order as well as value: a constant
          // set after the shader has a larger index than vertexShaderLine.
          state.constantLine[start + r] = i;
        }
      } else if (w[0] == "DrawIndexedPrimitive" && w.size() >= 7) {
        Draw draw = state;
        // Word 4 is the vertex count of DrawIndexedPrimitive; the primitive type, base vertex and
        // minimum index come before it.
        draw.what = MeshOf(std::stoi(w[4]));
        frame.draws.push_back(draw);
      }
    }
    return frame;
  }

  // A frame that follows a Sea frame at the same time: the state it starts from is the one a
  // Sea frame leaves.
  static Frame RenderAfterSeaFrame(float t, float variant) {
    return RenderFrame(t, variant, [&] { scene_->Render(display_, t, variant); });
  }

  // waterMesh against the independent sum at a few vertices, for a frame at time t.
  static void ExpectSurface(float t, double wave1DirectionX) {
    const int count = scene_->waterMesh->VertexCount();
    const gfx::Vertex* water = scene_->waterMesh->vertices.Lock();
    const gfx::Vertex* rest = scene_->basePlane->vertices.Lock();
    // Samples both ends of the mesh and two places inside it; the 17 moves one of them off the
    // exact middle. For 10000 vertices the inner ones are 3333 and 5017. The mesh needs more than
    // 34 vertices for all indices to be in range.
    for (const int i : {0, 1, count / 3, count / 2 + 17, count - 2, count - 1}) {
      SCOPED_TRACE(testing::Message() << "vertex " << i << " at rest (" << rest[i].x << ", " << rest[i].y << ")");
      const SurfacePoint p = Gerstner(rest[i].x, rest[i].y, t, wave1DirectionX);
      EXPECT_NEAR(water[i].x, p.x, 5e-3);
      EXPECT_NEAR(water[i].y, p.y, 5e-3);
      EXPECT_NEAR(water[i].z, p.z, 5e-3);
      EXPECT_NEAR(water[i].nx, p.nx, 1e-4);
      EXPECT_NEAR(water[i].ny, p.ny, 1e-4);
      EXPECT_NEAR(water[i].nz, p.nz, 1e-4);
      const gfx::Vertex& built = waterAsBuilt_[static_cast<std::size_t>(i)];
      EXPECT_EQ(water[i].u, built.u) << "texture coordinates stay the file's";
      EXPECT_EQ(water[i].v, built.v);
    }
    scene_->basePlane->vertices.Unlock();
    scene_->waterMesh->vertices.Unlock();
  }

  static shell::Display* display_;
  static SeaScene* scene_;
  static std::vector<win32::ShownMessage> messages_;
  static std::vector<gfx::Vertex> waterAsBuilt_;
  static std::array<gfx::Wave, 4> wavesAsBuilt_;
  static std::map<std::string, std::string> names_;
  static std::vector<std::string> identityBumpMatrix_;
};

// Both pointers stay null when the data directory is missing. SetUp reads that as the sign to
// skip, and TearDownTestSuite as the sign that there is nothing to free.
shell::Display* SeaSceneTest::display_ = nullptr;
SeaScene* SeaSceneTest::scene_ = nullptr;
std::vector<win32::ShownMessage> SeaSceneTest::messages_;
std::vector<gfx::Vertex> SeaSceneTest::waterAsBuilt_;
std::array<gfx::Wave, 4> SeaSceneTest::wavesAsBuilt_;
std::map<std::string, std::string> SeaSceneTest::names_;
std::vector<std::string> SeaSceneTest::identityBumpMatrix_;

TEST_F(SeaSceneTest, ConstructionLoadsEverythingWithoutAMessage) {
  for (const win32::ShownMessage& message : messages_) {
    ADD_FAILURE() << message.caption << ": " << message.text;
  }
  for (const gfx::Mesh* mesh : {scene_->basePlane.get(), scene_->waterMesh.get(), scene_->skyDome.get(),
                                scene_->birdMesh.get()}) {
    EXPECT_GT(mesh->VertexCount(), 0);
    EXPECT_GT(mesh->IndexCount(), 0);
  }
  // The frame computes water vertex i from rest vertex i, so the two meshes must have the same
  // number of vertices.
  EXPECT_EQ(scene_->basePlane->VertexCount(), scene_->waterMesh->VertexCount());
  // The trace tells the three drawn meshes apart by their vertex counts.
  EXPECT_NE(scene_->skyDome->VertexCount(), scene_->waterMesh->VertexCount());
  EXPECT_NE(scene_->skyDome->VertexCount(), scene_->birdMesh->VertexCount());
  EXPECT_NE(scene_->birdMesh->VertexCount(), scene_->waterMesh->VertexCount());

  for (const gfx::Texture* texture : {scene_->horizon2Texture.get(), scene_->horizonTexture.get(), scene_->envMap2.get(),
                                      scene_->envMap.get(), scene_->bumpSource1.get(), scene_->bumpSource2.get(),
                                      scene_->bumpTexture.get()}) {
    EXPECT_NE(texture->image, nullptr);
    EXPECT_NE(texture->bumpMap, nullptr);
    EXPECT_GT(texture->width, 8);
  }
  EXPECT_NE(scene_->waterShader->shader, nullptr);
  EXPECT_NE(scene_->waterPixelShader->shader, nullptr);
  for (const float c : scene_->waterPixelShader->constants) {
    EXPECT_EQ(c, 1.0f);
  }
  EXPECT_GE(Register("eye"), 0) << "the water shader reads the eye";
  EXPECT_GE(Register("const_mount"), 0);

  const gfx::Material& bright = *scene_->brightMaterial;
  const gfx::Material& dark = *scene_->darkMaterial;
  const auto rgba = [](const D3DCOLORVALUE& c) { return std::vector<float>{c.r, c.g, c.b, c.a}; };
  const std::vector<float> white{1, 1, 1, 1}, black{0, 0, 0, 0};
  EXPECT_EQ(rgba(bright.Ambient), white);
  EXPECT_EQ(rgba(bright.Diffuse), white);
  EXPECT_EQ(rgba(bright.Specular), black);
  EXPECT_EQ(rgba(bright.Emissive), black);
  EXPECT_EQ(bright.Power, 0.0f);
  for (const D3DCOLORVALUE& c : {dark.Ambient, dark.Diffuse, dark.Specular, dark.Emissive}) {
    EXPECT_EQ(rgba(c), black);
  }
  EXPECT_EQ(dark.Power, 0.0f);

  // The constructor's table is compared field by field and exactly, since both sides should be
  // results of the same function.
  const std::array<gfx::Wave, 4> table = MakeWaveTable();
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(FieldsOf(wavesAsBuilt_[k]), FieldsOf(table[k])) << "wave " << k;
  }
}

TEST_F(SeaSceneTest, RestPlaneIsWarpedWhileTheWaterMeshKeepsTheFileUntilTheFirstFrame) {
  gfx::Mesh file;
  // A fresh load of the same file gives the untouched coordinates, against which both the warped
  // plane and the unwarped water mesh are measured.
  InDirectory("data", [&] { file = gfx::Mesh::Load("waterplane.ebr", 0); });
  ASSERT_EQ(file.VertexCount(), scene_->basePlane->VertexCount());
  ASSERT_EQ(waterAsBuilt_.size(), static_cast<std::size_t>(file.VertexCount()));
  const gfx::Vertex* read = file.vertices.Lock();
  const gfx::Vertex* rest = scene_->basePlane->vertices.Lock();
  int zeros = 0, edges = 0;
  for (int i = 0; i < file.VertexCount(); ++i) {
    SCOPED_TRACE(i);
    // The warp is 800 * (c / 500)^1.5, which pulls points towards 0 and stretches the far side. A
    // coordinate of 125 becomes 800 * 0.125 = 100, while 0 stays 0 and 500 becomes 800. A negative
    // coordinate would give NaN and fail the comparison.
    const auto warp = [](double c) { return 1.6 * 500.0 * std::pow(c / 500.0, 1.5); };
    EXPECT_NEAR(rest[i].x, warp(read[i].x), 1e-3);
    EXPECT_NEAR(rest[i].y, warp(read[i].y), 1e-3);
    EXPECT_EQ(rest[i].z, read[i].z) << "z is left alone";
    EXPECT_EQ(rest[i].u, read[i].u);
    EXPECT_EQ(rest[i].v, read[i].v);
    for (const auto& [before, after] : {std::pair{read[i].x, rest[i].x}, std::pair{read[i].y, rest[i].y}}) {
      if (before == 0.0f) {
        ++zeros;
        EXPECT_EQ(after, 0.0f) << "0 stays 0";
      }
      if (before == 500.0f) {
        ++edges;
        EXPECT_EQ(after, 800.0f) << "500 becomes 800";
      }
    }
    const gfx::Vertex& water = waterAsBuilt_[static_cast<std::size_t>(i)];
    EXPECT_EQ(FieldsOf(water), FieldsOf(read[i]))
        << "the water mesh as built is the file's object";
    // One wrong formula would fail at nearly every vertex, so the loop ends after the first bad
    // one to keep the output short.
    if (HasFailure()) break;
  }
  // The exact checks at 0 and 500 run only where the file has such coordinates. These counts make
  // sure that they ran at all.
  EXPECT_GT(zeros, 0) << "the grid has coordinates at 0";
  EXPECT_GT(edges, 0) << "the grid has coordinates at 500";
  scene_->basePlane->vertices.Unlock();
  file.vertices.Unlock();
}

TEST_F(SeaSceneTest, DomeAndBirdAreScaled) {
  gfx::Mesh dome, bird;
  InDirectory("data", [&] {
    dome = gfx::Mesh::Load("skydome.ebr", 0);
    bird = gfx::Mesh::Load("fugl.ebr", 0);
  });
  struct Case {
    const char* label;
    gfx::Mesh* file;
    gfx::Mesh* scaled;
    float xy;
    float z;
  };
  const Case cases[] = {{"dome: times 2, then z times 0.3", &dome, scene_->skyDome.get(), 2.0f, 0.3f},
                        {"bird: times 0.15", &bird, scene_->birdMesh.get(), 0.15f, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(c.file->VertexCount(), c.scaled->VertexCount());
    const gfx::Vertex* read = c.file->vertices.Lock();
    const gfx::Vertex* made = c.scaled->vertices.Lock();
    for (int i = 0; i < c.file->VertexCount(); ++i) {
      // The comparison is exact, so the factors are multiplied in the order of the scaling steps.
      // A dome vertex with z = 10 goes to 20 and then to 6; multiplying by 0.6 in one step could
      // round differently.
      EXPECT_EQ(made[i].x, read[i].x * c.xy) << i;
      EXPECT_EQ(made[i].y, read[i].y * c.xy) << i;
      EXPECT_EQ(made[i].z, read[i].z * c.xy * c.z) << i;
      if (HasFailure()) break;
    }
    c.scaled->vertices.Unlock();
    c.file->vertices.Unlock();
  }
}

TEST_F(SeaSceneTest, BumpHeightsAreCopiesOfTheSourcesAndMixedEveryFrame) {
  const std::pair<const gfx::Texture*, const std::vector<std::uint8_t>*> sources[] = {
      {scene_->bumpSource1.get(), &scene_->bumpTexels1}, {scene_->bumpSource2.get(), &scene_->bumpTexels2}};
  for (const auto& [source, copy] : sources) {
    ASSERT_EQ(copy->size(), 128u * 128u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->image->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 128; ++y) {
      // Rows are compared one at a time because the locked image may pad each row to a pitch wider
      // than 128 bytes, while the copy is packed tightly.
      const auto* row = static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch;
      ASSERT_TRUE(std::equal(row, row + 128, copy->begin() + y * 128)) << "row " << y;
    }
    source->image->UnlockRect(0);
  }
  EXPECT_NE(scene_->bumpTexels1, scene_->bumpTexels2);

  // The frame's mix: the first image scrolled by (a, s), the second by (c, f), averaged; at the
  // frame's own time t (not the waves' 4 t).
  for (const float t : {2.5f, 90.0f}) {
    SCOPED_TRACE(testing::Message() << "t " << t);
    // The variant follows the time, so the mix is checked once in each appearance.
    scene_->Render(display_, t, t > 50.0f ? 10.0f : 0.0f);
    // nearbyint follows the current rounding mode, by default to the nearest integer with ties to
    // even. At t = 2.5, a is 62 (from 62.5), s is 15, c is -75 and f is 85; rounding halves
    // upwards would move the first image by one texel.
    const auto round = [](float v) { return static_cast<int>(std::nearbyint(v)); };
    const int a = round(25.0f * t), s = round(25.0f * std::sin(t)), c = round(-30.0f * t), f = round(34.0f * t);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(scene_->bumpTexture->image->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    const auto* out = static_cast<const std::uint8_t*>(locked.pBits);
    const std::vector<std::uint8_t>& t1 = scene_->bumpTexels1;
    const std::vector<std::uint8_t>& t2 = scene_->bumpTexels2;
    // Steps of 7 and 5 check 19 rows by 26 columns, 494 texels spread over the image, instead of
    // all 16384.
    for (int y = 0; y < 128; y += 7) {
      for (int x = 0; x < 128; x += 5) {
        // The mask wraps a coordinate into 0 to 127, for negative offsets too: x = 0 with c = -75
        // reads column 53. The shift halves the sum and rounds down, so texels 255 and 254 give
        // 254.
        const int expected = (t2[static_cast<std::size_t>(((y + f) & 127) * 128 + ((x + c) & 127))] +
                              t1[static_cast<std::size_t>(((y + s) & 127) * 128 + ((x + a) & 127))]) >> 1;
        ASSERT_EQ(out[y * locked.Pitch + x], expected) << "texel " << x << ", " << y;
      }
    }
    scene_->bumpTexture->image->UnlockRect(0);
  }
}


TEST_F(SeaSceneTest, WaveSurfaceOfAFrameMatchesAnIndependentSum) {
  // The root is taken of the float 2.3f widened to double, so the reference starts from the same
  // rounded number as the scene's table and only the root itself is more precise.
  const double directionX = std::sqrt(static_cast<double>(2.3f));
  struct Case {
    const char* label;
    float t;
    float variant;
    double wave1DirectionX;
  };
  const Case cases[] = {
      {"first frame", 0.0f, 0.0f, directionX},
      {"first appearance", 7.3f, 0.0f, directionX},
      {"end of the first appearance", 19.2f, 0.0f, directionX},
      {"closing appearance: wave 1 turns", 90.0f, 10.0f, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    scene_->Render(display_, c.t, c.variant);
    ExpectSurface(c.t, c.wave1DirectionX);
    // The expected product is formed in float, like the stored one, so an exact comparison is
    // possible.
    EXPECT_EQ(scene_->waves[1].steepAmplitude, 0.81f * 17.0f) << "refreshed by the frame";
  }
}

TEST_F(SeaSceneTest, WaveOneKeepsItsClosingDirectionForTheRestOfTheRun) {
  scene_->Render(display_, 5.0f, 0.0f);
  EXPECT_EQ(scene_->waves[1].directionX, std::sqrt(2.3f)) << "unchanged by the first appearance";
  scene_->Render(display_, 86.4f, 10.0f);
  EXPECT_EQ(scene_->waves[1].directionX, 0.4f);
  // The order of the three frames is the point of the test: the change to 0.4 has to come from the
  // closing frame and then survive a frame of variant 0. SetUp undoes it for the next test.
  scene_->Render(display_, 5.0f, 0.0f);
  EXPECT_EQ(scene_->waves[1].directionX, 0.4f) << "a later frame of variant 0 does not turn it back";
  ExpectSurface(5.0f, 0.4);
  for (const std::size_t k : {0u, 2u, 3u}) {
    EXPECT_EQ(scene_->waves[k].directionX, MakeWaveTable()[k].directionX) << "wave " << k;
  }
}

// Every frame, in both appearances and on both sides of the camera change: what each of its
// three draws is drawn with.
TEST_F(SeaSceneTest, FramesDrawDomeSeaAndBirdWithTheirCamerasTexturesAndConstants) {
  struct Case {
    const char* label;
    float t;
    float variant;
    Camera sky;
    Camera sea;
    const char* skyTexture;
    const char* environment;
  };
  // The second and third cases use the largest float below 9.6 and 9.6 itself, which pins the
  // camera change to that exact value. In the closing cases the sky and the sea use different
  // cameras.
  const Case cases[] = {
      {"first appearance, camera A", 3.0f, 0.0f, Camera::A, Camera::A, "horizon2", "envMap2"},
      {"just before 9.6", std::nextafter(9.6f, 0.0f), 0.0f, Camera::A, Camera::A, "horizon2", "envMap2"},
      {"9.6 exactly: camera B", 9.6f, 0.0f, Camera::B, Camera::B, "horizon2", "envMap2"},
      {"camera B", 15.5f, 0.0f, Camera::B, Camera::B, "horizon2", "envMap2"},
      {"closing appearance begins", 86.4f, 10.0f, Camera::C, Camera::D, "horizon", "envMap"},
      {"closing appearance", 93.0f, 10.0f, Camera::C, Camera::D, "horizon", "envMap"},
  };
  const int eye = Register("eye");
  const int target = Register("target");  // the shader may leave it out
  const int mount = Register("const_mount");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Frame frame = RenderAfterSeaFrame(c.t, c.variant);
    // Blending is switched on, but the factors one and zero make the result equal to the source
    // colour, so each of the three draws overwrites what is behind it.
    const std::string blend = "TRUE D3DBLEND_ONE/D3DBLEND_ZERO";
    const std::vector<std::string> expected = {
        "sky vs=none ps=none tex=" + std::string(c.skyTexture) + ",none " + blend,
        "sea vs=waterVS ps=waterPS tex=bump," + std::string(c.environment) + " " + blend,
        "bird vs=none ps=none tex=none,none " + blend,
    };
    std::vector<std::string> summaries;
    for (const Draw& d : frame.draws) {
      summaries.push_back(d.Summary());
    }
    // An assertion and not an expectation, because the code below indexes draws 0 to 2 and reads
    // them by these roles.
    ASSERT_EQ(summaries, expected);
    // The draws are copied so that their maps can be read with operator[], which is not const. A
    // key that is absent then yields an empty value and fails the comparison.
    Draw sky = frame.draws[0];
    Draw sea = frame.draws[1];
    Draw bird = frame.draws[2];

    const CameraPose skyCamera = CameraAt(c.sky, c.t);
    const CameraPose seaCamera = CameraAt(c.sea, c.t);
    D3DXMATRIX domeTurn;
    // The third angle is the roll about z, the up axis here, so the dome turns by 3 radians, about
    // 172 degrees, without tilting.
    D3DXMatrixRotationYawPitchRoll(&domeTurn, 0.0f, 0.0f, 3.0f);
    ExpectMatrixNear(sky.world, IsClosing(c.variant) ? domeTurn : Identity(), "dome world");
    ExpectMatrixNear(sky.view, ViewOf(skyCamera), "dome view");
    ExpectMatrixNear(sky.projection, ProjectionOf(skyCamera), "dome projection");
    EXPECT_EQ(sky.states["D3DRS_AMBIENT"], "0xFFFFFFFF");
    EXPECT_EQ(sky.material, "{diffuse(1 1 1 1) ambient(1 1 1 1) specular(0 0 0 0) emissive(0 0 0 0) power 0}");

    ExpectMatrixNear(sea.world, Identity(), "sea world");
    ExpectMatrixNear(sea.view, ViewOf(seaCamera), "sea view");
    ExpectMatrixNear(sea.projection, ProjectionOf(seaCamera), "sea projection");
    // In each recorded line word 1 is the stage, word 2 the state and word 3 the value, so the
    // loop looks up what the sea was drawn with for each entry of the matrix.
    for (const std::string& line : identityBumpMatrix_) {
      const std::vector<std::string> w = Words(line);
      EXPECT_EQ(sea.states[w[1] + " " + w[2]], w[3]) << "stage 1 bump matrix (1, 0, 0, 1)";
    }
    // Constants are compared exactly, since the frame passes the camera's floats on without
    // further arithmetic; the fourth component is filled with 0.
    EXPECT_EQ(sea.constants[eye], (std::vector<float>{seaCamera.eye.x, seaCamera.eye.y, seaCamera.eye.z, 0.0f}));
    EXPECT_EQ(sea.constants[mount], (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_GT(sea.constantLine[eye], sea.vertexShaderLine) << "set after Apply";
    EXPECT_GT(sea.constantLine[mount], sea.vertexShaderLine) << "set after Apply";
    if (target >= 0) {
      EXPECT_EQ(sea.constants[target],
                (std::vector<float>{seaCamera.target.x, seaCamera.target.y, seaCamera.target.z, 0.0f}));
      EXPECT_GT(sea.constantLine[target], sea.vertexShaderLine);
    }

    ExpectMatrixNear(bird.world, BirdWorld(c.t), "bird world");
    ExpectMatrixNear(bird.view, ViewOf(seaCamera), "bird view");
    // _43 is the z translation, the height in this z-up world. At t = 3 the bird is at 160; from
    // 9.6 on, and in the closing appearance, it is at 100.
    EXPECT_EQ(bird.world._43, c.t < 9.6f && !IsClosing(c.variant) ? 160.0f : 100.0f) << "the bird's height";
    EXPECT_EQ(bird.states["D3DRS_AMBIENT"], "0x00000000");
    EXPECT_EQ(bird.material, "{diffuse(0 0 0 0) ambient(0 0 0 0) specular(0 0 0 0) emissive(0 0 0 0) power 0}");

    // The frame clears its viewport to transparent black, ends with EndScene and leaves the
    // present to the frame loop.
    ASSERT_GE(frame.trace.size(), 2u);
    EXPECT_EQ(frame.trace.back(), "EndScene");
    for (const std::string& line : frame.trace) {
      EXPECT_NE(Words(line).front(), "Present");
      if (Words(line).front() == "Clear") {
        // Word 4 of a Clear line is the colour, after the rectangle count, the rectangles and the
        // flags.
        EXPECT_EQ(Words(line)[4], "0x00000000") << line;
      }
      if (Words(line).front() == "SetTexture") {
        const std::string bound = Name(Words(line)[2]);
        EXPECT_NE(bound, "source1") << "the bump sources are never bound";
        EXPECT_NE(bound, "source2") << "the bump sources are never bound";
      }
    }
  }
}

// The dome is the frame's first draw and is drawn with whatever blend state the frame before
// left: no blend state is set ahead of it.
TEST_F(SeaSceneTest, DomeTakesTheBlendStateThePreviousFrameLeft) {
  struct Case {
    const char* label;
    std::function<void()> before;
    std::string blend;
  };
  const Case cases[] = {
      {"after a Sea frame", [] { scene_->Render(display_, 1.0f, 0.0f); }, "TRUE D3DBLEND_ONE/D3DBLEND_ZERO"},
      {"after an additive frame", [] { display_->SetBlend(D3DBLEND_ONE, D3DBLEND_ONE); },
       "TRUE D3DBLEND_ONE/D3DBLEND_ONE"},
      {"after blending was turned off",
       [] {
         // SetBlend switches blending on, so it has to be switched off afterwards. The factors
         // stay set, which lets the dome's inherited state be told apart from the other two cases.
         display_->SetBlend(D3DBLEND_DESTCOLOR, D3DBLEND_ZERO);
         shell::device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
       },
       "FALSE D3DBLEND_DESTCOLOR/D3DBLEND_ZERO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Frame frame = RenderFrame(2.0f, 0.0f, c.before);
    ASSERT_FALSE(frame.draws.empty());
    const Draw& sky = frame.draws[0];
    EXPECT_EQ(sky.what, "sky");
    // The scan stops at the first draw call, which is the dome. The substring BLEND covers the
    // enable switch and both factors in one search.
    for (const std::string& line : frame.trace) {
      if (Words(line).front() == "DrawIndexedPrimitive") break;
      EXPECT_EQ(line.find("BLEND"), std::string::npos) << line << " before the dome";
    }
    EXPECT_EQ(sky.Blend(), c.blend);
    EXPECT_EQ(frame.draws[1].Blend(), "TRUE D3DBLEND_ONE/D3DBLEND_ZERO") << "the sea sets its own";
  }
}

TEST_F(SeaSceneTest, FrameLeavesItsStatesBehind) {
  struct Case {
    const char* label;
    float t;
    float variant;
    DWORD cull;
  };
  const Case cases[] = {
      {"first appearance, culling off as found", 4.0f, 0.0f, D3DCULL_NONE},
      {"camera B, culling counter-clockwise as found", 12.0f, 0.0f, D3DCULL_CCW},
      {"closing appearance", 91.0f, 10.0f, D3DCULL_CW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The preparation leaves shaders and a stage 1 texture bound, so finding them null afterwards
    // shows that the frame cleared them. The cull mode differs in each case, which a frame forcing
    // one fixed mode could not satisfy.
    const Frame frame = RenderFrame(c.t, c.variant, [&c] {
      shell::device->SetRenderState(D3DRS_CULLMODE, c.cull);
      shell::device->SetVertexShader(scene_->waterShader->shader);  // to see them cleared
      shell::device->SetPixelShader(scene_->waterPixelShader->shader);
      shell::device->SetTexture(1, scene_->envMap->image);
    });
    for (const std::string& line : frame.trace) {
      EXPECT_EQ(line.find("D3DRS_CULLMODE"), std::string::npos) << line;
    }
    IDirect3DDevice9* device = shell::device;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    device->GetVertexShader(&vs);
    device->GetPixelShader(&ps);
    // The getters add a reference only to an object they return, so with the expected null there
    // is nothing to release.
    EXPECT_EQ(vs, nullptr);
    EXPECT_EQ(ps, nullptr);
    for (DWORD stage = 0; stage < 2; ++stage) {
      IDirect3DBaseTexture9* texture = nullptr;
      device->GetTexture(stage, &texture);
      EXPECT_EQ(texture, nullptr) << "stage " << stage;
    }
    const std::pair<D3DRENDERSTATETYPE, DWORD> states[] = {
        {D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_AMBIENT, 0x00000000u},   {D3DRS_CULLMODE, c.cull},
    };
    for (const auto& [state, value] : states) {
      DWORD actual = 0;
      device->GetRenderState(state, &actual);
      EXPECT_EQ(actual, value) << "state " << state;
    }
    DWORD colourOp = 0;
    device->GetTextureStageState(1, D3DTSS_COLOROP, &colourOp);
    EXPECT_EQ(colourOp, static_cast<DWORD>(D3DTOP_MODULATE)) << "stage 1 keeps the modulate set-up";
    D3DMATERIAL9 material{};
    device->GetMaterial(&material);
    // The cast picks out the plain D3DMATERIAL9 part of the scene's material, so both sides are
    // the same 17 floats.
    EXPECT_EQ(FieldsOf(material),
              FieldsOf(static_cast<const D3DMATERIAL9&>(*scene_->darkMaterial)));
    D3DXMATRIX world;
    device->GetTransform(D3DTS_WORLD, &world);
    // The bird is the last thing drawn, so its world matrix is the one still in force when the
    // frame ends.
    ExpectMatrixNear(world, BirdWorld(c.t), "world");
  }
}


// Without its files the scene says what is missing and still draws every frame: empty meshes
// draw nothing, grey textures stand in, and the bump heights are flat rather than read from
// an image too small for them.
TEST_F(SeaSceneTest, MissingFilesGiveMessagesAndTheFramesStillDraw) {
  // A directory created for this test and left empty makes every relative file name fail to open,
  // while the shared scene keeps its data.
  const fs::path empty = fs::temp_directory_path() / "quil-sea-empty-data";
  fs::create_directories(empty);
  // The list is emptied so that only this scene's messages are searched. The shared scene's
  // messages were copied during set-up and are not affected.
  win32::ClearShownMessages();
  SeaScene* bare = nullptr;
  InDirectory(empty, [&bare] { bare = new SeaScene; });
  const std::vector<win32::ShownMessage> shown = win32::ShownMessages();
  for (const char* file : {"waterplane.ebr", "skydome.ebr", "fugl.ebr", "horizon2.jpg", "horizon.jpg", "envmap2.jpg",
                           "envmap.jpg", "planetview_b1.bmp", "planetview_b2.bmp", "waterplane_vsh.txt",
                           "waterplane_psh.txt"}) {
    bool named = false;
    for (const win32::ShownMessage& message : shown) {
      // Looking for the file name inside the text leaves the wording of the message free, and one
      // message may name several files.
      named = named || message.text.find(file) != std::string::npos;
    }
    EXPECT_TRUE(named) << file << " is named in a message";
  }
  // The height arrays keep their full 128 by 128 size with zeros in them, so the per-frame mix can
  // still index any wrapped texel.
  EXPECT_EQ(bare->bumpTexels1, std::vector<std::uint8_t>(128 * 128, 0));
  EXPECT_EQ(bare->bumpTexels2, std::vector<std::uint8_t>(128 * 128, 0));
  EXPECT_EQ(bare->waterMesh->VertexCount(), 0);
  // The three times cover camera A, camera B and the closing appearance, so each path through a
  // frame runs once without its files. Reaching EndScene shows that the frame ran to its end.
  for (const auto& [t, variant] : {std::pair{3.0f, 0.0f}, std::pair{12.0f, 0.0f}, std::pair{90.0f, 10.0f}}) {
    const std::vector<std::string> trace = Traced([&] { bare->Render(display_, t, variant); });
    EXPECT_EQ(trace.back(), "EndScene");
  }
  // This scene is freed while the shared display still exists, because its resources were made on
  // that device.
  delete bare;
  fs::remove_all(empty);
}

}  // namespace
}  // namespace sea
