#include "sea_scene.h"

namespace sea {

SeaScene::SeaScene() = default;

// The scene's drawing is not built yet: an empty scene between BeginScene and EndScene.
void SeaScene::Render(shell::Display* /*display*/, float /*t*/, float /*variant*/) {
  shell::device->BeginScene();
  shell::device->EndScene();
}

}  // namespace sea
