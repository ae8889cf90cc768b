#include "fish_scene.h"

namespace fish {

FishScene::FishScene() = default;

// The scene's drawing is not built yet: an empty scene between BeginScene and EndScene.
void FishScene::Render(shell::Display* /*display*/, float /*t*/, float /*variant*/) {
  shell::device->BeginScene();
  shell::device->EndScene();
}

}  // namespace fish
