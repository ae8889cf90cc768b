#include "planet_scene.h"

namespace planet {

PlanetScene::PlanetScene() = default;

// The scene's drawing is not built yet: an empty scene between BeginScene and EndScene.
void PlanetScene::Render(shell::Display* /*display*/, float /*t*/, float /*variant*/) {
  shell::device->BeginScene();
  shell::device->EndScene();
}

}  // namespace planet
