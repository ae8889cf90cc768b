// Golden frames of the Fish scene at music times 62, 70 and 78 s (first showing: the lone
// fish, the school arriving, the school before it fades) and 105 s (second showing, above the
// surface), drawn through OpenGL in both vertex processing modes. Every Fish frame from the
// start of the show is run at 60 frames per second, drawing skipped but for the golden ones,
// so the water normals that each frame carries into the next are those of a real run. Frames
// of the other scenes are left out: they touch nothing the Fish scene owns, and every Fish
// frame sets the device state it draws with, relying only on the shaders being cleared, which
// its own frames do as the Sea's do.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/fish/golden (QUIL_SOURCE_DIR).
#include <gtest/gtest.h>

#include "fish_scene.h"
#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {62.0, 70.0, 78.0, 105.0};

class FishGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(FishGoldenTest, FramesMatchTheGoldenPictures) {
  tools::CheckSceneGoldens<fish::FishScene>({shell::SceneId::Fish, "fish", kGoldenTimes, "fisk.ebr"}, GetParam());
}

INSTANTIATE_TEST_SUITE_P(VertexProcessing, FishGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "Software" : "Hardware";
                         });

}  // namespace
