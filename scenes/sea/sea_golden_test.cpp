// Golden frames of the Sea scene at music times 45 and 52 s (first appearance, cameras A and
// B) and 90 s (closing appearance), drawn through OpenGL in both vertex processing modes.
// The show's replay brings each golden frame the state of a run of every frame from 0 at 60
// frames per second: wave 1's direction, and the blend state the frame before leaves for the
// sky dome.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/sea/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {45.0, 52.0, 90.0};

class SeaGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(SeaGoldenTest, FramesMatchTheGoldenPictures) {
  tools::CheckSceneGoldens({shell::SceneId::Sea, "sea", kGoldenTimes, "waterplane.ebr"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, SeaGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
