// One frame of the show and the frame loop, shared by the demo and the capture tool.
#pragma once

#include <functional>

#include "display.h"

namespace planet {
class PlanetScene;
}
namespace sea {
class SeaScene;
}
namespace fish {
class FishScene;
}

namespace shell {

struct Scenes {
  planet::PlanetScene& planet;
  sea::SeaScene& sea;
  fish::FishScene& fish;
};

// Clears the whole back buffer to black through a full-screen viewport (aspect 4/3), then
// sets the letterbox viewport, 800 x 400 from row 100 (aspect 2).
void BeginFrame(Display& display);

// BeginFrame, the scheduled scene's Render for t, and Present.
void DrawFrame(Display& display, Scenes& scenes, float t);

struct LoopResult {
  int frames = 0;          // frames drawn and presented
  float lastTime = 0.0f;   // the time of the last frame, 0 if none
};

// Runs frames until Escape is down or was pressed, or the last frame's time reached the end
// of the show. clock gives each frame's time; it is read once a frame, before the spectrum.
LoopResult RunFrameLoop(Display& display, Scenes& scenes, const std::function<float()>& clock,
                        const std::function<void()>& updateSpectrum);

}  // namespace shell
