// Test fixture of the Planet scene: a device in the shell's global and the scene loaded from
// the build's data directory, as the demo loads it (current directory "data" while it is
// constructed).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "d3d9_test_support.h"
#include "display.h"
#include "planet_scene.h"
#include "windows.h"

namespace planet::testing {

// Constructs the scene with "data" as the current directory, then restores the directory.
inline std::unique_ptr<PlanetScene> LoadPlanetScene() {
  const std::filesystem::path start = std::filesystem::current_path();
  SetCurrentDirectoryA("data");
  auto scene = std::make_unique<PlanetScene>();
  std::filesystem::current_path(start);
  return scene;
}

}  // namespace planet::testing
