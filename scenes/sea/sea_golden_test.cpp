// Golden frames of the Sea scene at music times 45 and 52 s (first appearance, cameras A and
// B) and 90 s (closing appearance), drawn through OpenGL in both vertex processing modes.
// Every Sea frame from the start of the show is run at 60 frames per second, drawing skipped
// but for the golden ones, so wave 1's direction and the blend state each frame leaves for
// the next are those of a real run. Frames of the other scenes are left out: they touch
// nothing the Sea scene owns, and a golden frame's only inherited state, the blend state of
// its sky dome, comes from the Sea frame just before it.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/sea/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include "sea_scene.h"
#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {45.0, 52.0, 90.0};

class SeaGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(SeaGoldenTest, FramesMatchTheGoldenPictures) {
  tools::CheckSceneGoldens<sea::SeaScene>({shell::SceneId::Sea, "sea", kGoldenTimes, "waterplane.ebr"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, SeaGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
