// Golden frames of the Fish scene at music times 62, 70 and 78 s (first showing: the lone
// fish, the school arriving, the school before it fades) and 105 s (second showing, above the
// surface). The show's replay brings each golden frame the state of a run of every frame from
// 0 at 60 frames per second: the water normals that each Fish frame carries into the next.
// The CPU backend draws the pictures exactly in both vertex processing modes; OpenGL within a
// tolerance.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/fish/golden (QUIL_SOURCE_DIR) from the
// CPU backend.
#include <gtest/gtest.h>

#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {62.0, 70.0, 78.0, 105.0};

tools::SceneGoldens FishGoldens() { return {shell::SceneId::Fish, "fish", kGoldenTimes, "fisk.ebr"}; }

TEST(FishGoldenTest, CpuBackendDrawsThePicturesExactlyInBothModes) { tools::CheckCpuSceneGoldens(FishGoldens()); }

class FishGlGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(FishGlGoldenTest, GlBackendMatchesThePictures) { tools::CheckGlSceneGoldens(FishGoldens(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(VertexProcessing, FishGlGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
