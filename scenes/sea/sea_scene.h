// The Sea scene. Construction loads everything the scene will ever use; Render draws one
// complete frame between BeginScene and EndScene, at local time t, for variant 0 (first
// appearance) or 10 (second).
#pragma once

#include "display.h"

namespace sea {

class SeaScene {
 public:
  SeaScene();
  void Render(shell::Display* display, float t, float variant);
};

}  // namespace sea
