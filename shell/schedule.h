// The scene schedule: which scene draws at music time t, with which local time and variant.
// The schedule keeps no state; a time equal to a row's bound belongs to the later row.
#pragma once

namespace shell {

enum class SceneId { None, Planet, Sea, Fish };

struct ScheduledScene {
  SceneId scene = SceneId::None;
  float localTime = 0.0f;
  float variant = 0.0f;  // 0 on a scene's first appearance, 10 on its second
};

// All arithmetic in single precision, from the single-precision bounds.
ScheduledScene SelectScene(float t);

// The loop ends once the time of the frame just presented reaches this (a double).
inline constexpr double kShowEnd = 133.9;

// The music times at which SelectScene's rows begin, in show order: the sections of the
// show.
inline constexpr float kSectionStarts[] = {0.0f, 38.4f, 57.6f, 86.4f, 96.0f, 115.2f};

}  // namespace shell
