// The show: the three scenes, loaded in the demo's order, and one frame of the schedule:
// the letterbox, the scheduled scene's Render, Present. Also what the scenes carry from
// frame to frame, as a value that can be saved and put back (see replay.h).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "d3dx9.h"
#include "display.h"
#include "wave_surface.h"

namespace planet {
class PlanetScene;
}
namespace sea {
class SeaScene;
}
namespace fish {
class FishScene;
}

namespace show {

// Everything a frame leaves for the frames after it, apart from the device's own state.
struct CarriedState {
  D3DXVECTOR3 planetEye{};
  D3DXVECTOR3 planetTarget{};
  D3DXVECTOR3 planetSpin{};
  std::array<gfx::Wave, 4> seaWaves{};  // steepAmplitude 0: a frame derives it
  // The normals of the Fish scene's water plane, x y z per vertex (its heights are made
  // afresh each frame). Shared between states that hold the same normals.
  std::shared_ptr<const std::vector<float>> fishWaterNormals;

  bool operator==(const CarriedState& other) const;
  bool SameFishWater(const CarriedState& other) const;
};

// Clears the whole back buffer to black through a full-screen viewport (aspect 4/3), then
// sets the letterbox viewport, 800 x 400 from row 100 (aspect 2).
void BeginFrame(shell::Display& display);

class Show {
 public:
  // Loads the Planet, Fish and Sea scenes in that order (their loaders' messages and the
  // generator's draws come in that order). The device must exist and the data directory must
  // be the current directory.
  explicit Show(shell::Display& display);
  ~Show();
  Show(const Show&) = delete;
  Show& operator=(const Show&) = delete;

  // BeginFrame, the scheduled scene's Render for music time t, and Present.
  void DrawFrame(float t);
  // What DrawFrame(t) carries to the next frame, without a device call that draws: the
  // scheduled scene's Advance.
  void AdvanceCarried(float t);

  CarriedState SaveCarried() const;
  void RestoreCarried(const CarriedState& state);
  // The carried state as loaded: that of frame 0.
  const CarriedState& initialCarried() const { return initial_; }

  shell::Display& display() { return display_; }
  planet::PlanetScene& planet() { return *planet_; }
  sea::SeaScene& sea() { return *sea_; }
  fish::FishScene& fish() { return *fish_; }

 private:
  shell::Display& display_;
  std::unique_ptr<planet::PlanetScene> planet_;
  std::unique_ptr<fish::FishScene> fish_;
  std::unique_ptr<sea::SeaScene> sea_;
  CarriedState initial_;
};

}  // namespace show
