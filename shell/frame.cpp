/*
 * Draws the show frame by frame: a black clear, the scene that the schedule picks for the time,
 * then Present. RunFrameLoop feeds DrawFrame with times from the caller's clock and counts the
 * frames. The viewport and aspect left by BeginFrame are in force when a scene renders.
 */
#include "frame.h"

#include "fish_scene.h"
#include "planet_scene.h"
#include "schedule.h"
#include "sea_scene.h"

namespace shell {

void BeginFrame(Display& display) {
  const D3DVIEWPORT9 fullScreen{0, 0, 800, 600, 0.0f, 1.0f};
  device->SetViewport(&fullScreen);
  display.aspect = 4.0f / 3.0f;
  // Must precede the letterbox viewport, which would confine the clear and leave rows 0..99 and
  // 500..599 uncleared.
  display.Clear(0.0f, 0.0f, 0.0f, 0.0f);
  const D3DVIEWPORT9 letterbox{0, 100, 800, 400, 0.0f, 1.0f};
  device->SetViewport(&letterbox);
  display.aspect = 2.0f;
}

void DrawFrame(Display& display, Scenes& scenes, float t) {
  BeginFrame(display);
  const ScheduledScene scheduled = SelectScene(t);
  switch (scheduled.scene) {
    case SceneId::Planet:
      scenes.planet.Render(&display, scheduled.localTime, scheduled.variant);
      break;
    case SceneId::Sea:
      scenes.sea.Render(&display, scheduled.localTime, scheduled.variant);
      break;
    case SceneId::Fish:
      scenes.fish.Render(&display, scheduled.localTime, scheduled.variant);
      break;
    case SceneId::None:
      break;
  }
  device->Present(nullptr, nullptr, nullptr, nullptr);
}

LoopResult RunFrameLoop(Display& display, Scenes& scenes, const std::function<float()>& clock,
                        const std::function<void()>& updateSpectrum) {
  LoopResult result;
  float t = 0.0f;
  // Here t is still the previous frame's time.
  while (GetAsyncKeyState(VK_ESCAPE) == 0 && static_cast<double>(t) < kShowEnd) {
    t = clock();
    updateSpectrum();
    DrawFrame(display, scenes, t);
    ++result.frames;
    result.lastTime = t;
  }
  return result;
}

}  // namespace shell
