// Golden frames of the Planet scene at music times 5, 20, 30, 120 and 128 s, drawn through
// OpenGL in both vertex processing modes. The show's replay brings each golden frame the
// state of a run of every frame from 0 at 60 frames per second: the camera carried from frame
// to frame (and from the first appearance into the second), and the material the frame
// before leaves for the first draw. A golden frame's spectrum is the music's at its time.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/planet/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {5.0, 20.0, 30.0, 120.0, 128.0};

class PlanetGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlanetGoldenTest, FramesMatchTheGoldenPictures) {
  tools::SceneGoldens goldens{shell::SceneId::Planet, "planet", kGoldenTimes, "planetview2.ebr"};
  // The two vertex processing modes differ by rounding along a few triangle edges only (a
  // handful of pixels, by up to 42 in one channel).
  goldens.tolerance = 6;
  goldens.pixelBudget = 600;
  tools::CheckSceneGoldens(goldens, GetParam());
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, PlanetGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Software" : "Hardware";
                         });

}  // namespace
