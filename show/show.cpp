/*
 * Draws or merely advances one frame of the schedule, and moves the state that outlives a frame in
 * and out of the three scenes. Drawing and advancing choose the scene through the same SelectScene
 * lookup, so a time t reaches the same scene either way. Saving copies fields from the scene
 * objects and normals from a vertex buffer; restoring writes them back. All three scenes must be
 * loaded before a save or restore, since both read through the planet, sea and fish pointers.
 */
#include "show.h"

#include <algorithm>
#include <cstring>

#include "crt_random.h"
#include "fish_scene.h"
#include "planet_scene.h"
#include "schedule.h"
#include "sea_scene.h"

namespace show {
namespace {

bool SameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

}  // namespace

// Byte equality: a replay is exact only when every bit agrees (and -0 differs from 0).
bool CarriedState::operator==(const CarriedState& other) const {
  // The whole Wave structs are compared, steepAmplitude included. SaveCarried zeroes that field,
  // so what the last Sea frame left in it cannot make two saved states differ.
  return SameBytes(&planetEye, &other.planetEye, sizeof planetEye) &&
         SameBytes(&planetTarget, &other.planetTarget, sizeof planetTarget) &&
         SameBytes(&planetSpin, &other.planetSpin, sizeof planetSpin) &&
         SameBytes(seaWaves.data(), other.seaWaves.data(), sizeof seaWaves) && SameFishWater(other);
}

bool CarriedState::SameFishWater(const CarriedState& other) const {
  // States that share one vector, or both have none, are equal without reading a float.
  if (fishWaterNormals == other.fishWaterNormals) {
    return true;
  }
  // Two null pointers were accepted above, so here exactly one side lacks normals.
  if (fishWaterNormals == nullptr || other.fishWaterNormals == nullptr) {
    return false;
  }
  const std::vector<float>& mine = *fishWaterNormals;
  const std::vector<float>& theirs = *other.fishWaterNormals;
  // The sizes are compared first, so that memcmp never reads past the shorter vector.
  return mine.size() == theirs.size() && SameBytes(mine.data(), theirs.data(), mine.size() * sizeof(float));
}

void BeginFrame(shell::Display& display) {
  // A Direct3D clear reaches only the current viewport, and the previous frame left the letterbox
  // set. Without this step rows 0 to 99 and 500 to 599 would not be cleared.
  const D3DVIEWPORT9 fullScreen{0, 0, 800, 600, 0.0f, 1.0f};
  shell::device->SetViewport(&fullScreen);
  display.aspect = 4.0f / 3.0f;
  display.Clear(0.0f, 0.0f, 0.0f, 0.0f);
  const D3DVIEWPORT9 letterbox{0, 100, 800, 400, 0.0f, 1.0f};
  shell::device->SetViewport(&letterbox);
  display.aspect = 2.0f;
}

Show::Show(shell::Display& display) : display_(display) {
  // The Fish scene draws its speck field from the C runtime's generator as it loads: every show
  // starts the generator as a fresh process does, so that a second show in one process (a
  // benchmark's or a test's) loads the same field as the first.
  crt::srand(1);
  planet_ = std::make_unique<planet::PlanetScene>();
  fish_ = std::make_unique<fish::FishScene>();
  sea_ = std::make_unique<sea::SeaScene>();
  // Taken only after all three scenes exist, because SaveCarried reads from each of them.
  initial_ = SaveCarried();
}

Show::~Show() {
  // In the reverse of the loading order.
  sea_.reset();
  fish_.reset();
  planet_.reset();
}

void Show::DrawFrame(float t) {
  BeginFrame(display_);
  const shell::ScheduledScene scheduled = shell::SelectScene(t);
  switch (scheduled.scene) {
    case shell::SceneId::Planet:
      planet_->Render(&display_, scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::Sea:
      sea_->Render(&display_, scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::Fish:
      fish_->Render(&display_, scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::None:
      break;
  }
  // Reached for SceneId::None too, so a time without a scene still presents the cleared frame.
  shell::device->Present(nullptr, nullptr, nullptr, nullptr);
}

// Each scene's Advance has to leave the same carried state as its Render for the same time and
// variant; otherwise later frames would depend on whether this one was drawn.
void Show::AdvanceCarried(float t) {
  const shell::ScheduledScene scheduled = shell::SelectScene(t);
  switch (scheduled.scene) {
    case shell::SceneId::Planet:
      planet_->Advance(scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::Sea:
      sea_->Advance(scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::Fish:
      fish_->Advance(scheduled.localTime, scheduled.variant);
      break;
    case shell::SceneId::None:
      break;
  }
}

CarriedState Show::SaveCarried() const {
  CarriedState state;
  state.planetEye = planet_->eye;
  state.planetTarget = planet_->target;
  state.planetSpin = planet_->spin;
  state.seaWaves = sea_->waves;
  // Each Sea frame derives steepAmplitude afresh from the other fields before using it.
  for (gfx::Wave& wave : state.seaWaves) {
    wave.steepAmplitude = 0.0f;
  }
  const gfx::VertexBuffer& water = fish_->waterPlane.vertices;
  // If the lock yields no pointer, fishWaterNormals stays null and RestoreCarried then leaves the
  // water as it is.
  if (const gfx::Vertex* v = water.Lock()) {
    // Each save allocates its own vector, so two separate saves are compared by their bytes, not
    // by pointer. Vertex i fills elements 3i to 3i + 2: vertex 2 fills 6, 7 and 8.
    auto normals = std::make_shared<std::vector<float>>(3 * static_cast<std::size_t>(water.count));
    float* n = normals->data();
    for (int i = 0; i < water.count; ++i) {
      n[3 * i] = v[i].nx;
      n[3 * i + 1] = v[i].ny;
      n[3 * i + 2] = v[i].nz;
    }
    water.Unlock();
    state.fishWaterNormals = std::move(normals);
  }
  return state;
}

void Show::RestoreCarried(const CarriedState& state) {
  planet_->eye = state.planetEye;
  planet_->target = state.planetTarget;
  planet_->spin = state.planetSpin;
  sea_->waves = state.seaWaves;
  const gfx::VertexBuffer& water = fish_->waterPlane.vertices;
  // A state without normals, or with those of another vertex count, leaves the buffer untouched;
  // the size check also keeps the loop from reading past the vector.
  if (state.fishWaterNormals != nullptr && state.fishWaterNormals->size() == 3 * static_cast<std::size_t>(water.count)) {
    if (gfx::Vertex* v = water.Lock()) {
      const float* n = state.fishWaterNormals->data();
      for (int i = 0; i < water.count; ++i) {
        v[i].nx = n[3 * i];
        v[i].ny = n[3 * i + 1];
        v[i].nz = n[3 * i + 2];
      }
      water.Unlock();
    }
  }
}

}  // namespace show
