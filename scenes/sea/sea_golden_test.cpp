// Golden frames of the Sea scene at music times 45 and 52 s (first appearance, cameras A and
// B) and 90 s (closing appearance). The show's replay brings each golden frame the state of a
// run of every frame from 0 at 60 frames per second: wave 1's direction, and the blend state
// the frame before leaves for the sky dome. The CPU backend draws the pictures exactly in both
// vertex processing modes; OpenGL within a tolerance.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/sea/golden (QUIL_SOURCE_DIR) from the
// CPU backend.
#include <gtest/gtest.h>

#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {45.0, 52.0, 90.0};

tools::SceneGoldens SeaGoldens() { return {shell::SceneId::Sea, "sea", kGoldenTimes, "waterplane.ebr"}; }

TEST(SeaGoldenTest, CpuBackendDrawsThePicturesExactlyInBothModes) { tools::CheckCpuSceneGoldens(SeaGoldens()); }

class SeaGlGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(SeaGlGoldenTest, GlBackendMatchesThePictures) { tools::CheckGlSceneGoldens(SeaGoldens(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(VertexProcessing, SeaGlGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
