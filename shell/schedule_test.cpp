/*
 * Checks the schedule from two sides: a table of times at and near the bounds, and the list of
 * section starts against the rows SelectScene switches at. The expected local times repeat its
 * single-precision subtractions, which is why they can be compared exactly.
 */
#include "schedule.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using shell::SceneId;

TEST(Schedule, RowsBoundsAndLocalTimes) {
  struct Case {
    float t;
    SceneId scene;
    float localTime;
    float variant;
  };
  const Case cases[] = {
      {0.0f, SceneId::Planet, 0.0f, 0.0f},
      {38.39f, SceneId::Planet, 38.39f, 0.0f},
      {38.4f, SceneId::Sea, 38.4f - 38.4f, 0.0f},
      {50.0f, SceneId::Sea, 50.0f - 38.4f, 0.0f},
      {57.6f, SceneId::Fish, 0.0f, 0.0f},
      {86.39f, SceneId::Fish, 86.39f - 57.6f, 0.0f},
      {86.4f, SceneId::Sea, 86.4f, 10.0f},   // the raw music time
      {95.99f, SceneId::Sea, 95.99f, 10.0f},
      {96.0f, SceneId::Fish, (96.0f - 57.6f) - 15.0f, 10.0f},  // about 23.4
      {115.19f, SceneId::Fish, (115.19f - 57.6f) - 15.0f, 10.0f},
      {115.2f, SceneId::Planet, 0.0f, 10.0f},
      {133.9f, SceneId::Planet, 133.9f - 115.2f, 10.0f},
      {134.72f, SceneId::Planet, 134.72f - 115.2f, 10.0f},
      {134.73f, SceneId::None, 0.0f, 0.0f},
      {500.0f, SceneId::None, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const shell::ScheduledScene s = shell::SelectScene(c.t);
    EXPECT_EQ(s.scene, c.scene);
    EXPECT_EQ(s.localTime, c.localTime);
    EXPECT_EQ(s.variant, c.variant);
  }
  // A tolerance is needed here: the two float subtractions need not round to the float nearest
  // 23.4.
  EXPECT_NEAR(shell::SelectScene(96.0f).localTime, 23.4f, 1e-5f);
}

TEST(Schedule, SectionsBeginWhereTheSceneOrVariantChanges) {
  float previous = -1.0f;
  for (float start : shell::kSectionStarts) {
    SCOPED_TRACE(start);
    EXPECT_GT(start, previous);
    const shell::ScheduledScene at = shell::SelectScene(start);
    if (start > 0.0f) {
      // The largest float below the start must fall in the row before; a start listed even
      // slightly late would see the same row on both sides.
      const shell::ScheduledScene before = shell::SelectScene(std::nextafter(start, 0.0f));
      EXPECT_TRUE(at.scene != before.scene || at.variant != before.variant);
    }
    previous = start;
  }
}

}  // namespace
