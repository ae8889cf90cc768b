// Golden frames of the Planet scene at music times 5, 20, 30, 120 and 128 s. The show's replay
// brings each golden frame the state of a run of every frame from 0 at 60 frames per second:
// the camera carried from frame to frame (and from the first appearance into the second), and
// the material the frame before leaves for the first draw. A golden frame's spectrum is the
// music's at its time. The CPU backend draws the pictures exactly in both vertex processing
// modes; OpenGL within a tolerance.
//
// QUIL_UPDATE_GOLDEN=1 rewrites the pictures in scenes/planet/golden (QUIL_SOURCE_DIR) from the
// CPU backend.
#include <gtest/gtest.h>

#include "scene_golden_replay.h"

namespace {

constexpr double kGoldenTimes[] = {5.0, 20.0, 30.0, 120.0, 128.0};

// At 5 s the planet fills much of the picture with its bump-mapped surface (texbem with the
// identity matrix over the moving bump map): there a small difference in the offsets moves the
// lookup in the surface texture, and OpenGL differs from the CPU backend by more than the
// tolerance in 3673 pixels (largest difference 242), in both modes.
constexpr tools::GlAllowance kGlAllowances[] = {{5.0, 4000}};

tools::SceneGoldens PlanetGoldens() {
  tools::SceneGoldens goldens{shell::SceneId::Planet, "planet", kGoldenTimes, "planetview2.ebr"};
  goldens.glAllowances = kGlAllowances;
  return goldens;
}

TEST(PlanetGoldenTest, CpuBackendDrawsThePicturesExactlyInBothModes) {
  tools::CheckCpuSceneGoldens(PlanetGoldens());
}

class PlanetGlGoldenTest : public ::testing::TestWithParam<bool> {};

TEST_P(PlanetGlGoldenTest, GlBackendMatchesThePictures) { tools::CheckGlSceneGoldens(PlanetGoldens(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(VertexProcessing, PlanetGlGoldenTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& mode) {
                           return mode.param ? "Software" : "Hardware";
                         });

}  // namespace
