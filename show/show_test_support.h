// Test fixture of the show: a headless display and device, and the three scenes loaded from
// the build's data directory as the demo loads them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "d3d9_host.h"
#include "display.h"
#include "show.h"
#include "win32_host.h"

namespace show::testing {

class ShowFixture : public ::testing::Test {
 protected:
  void Create(d3d9::BackendKind backend, bool software = false) {
    win32::SetHeadless(true);
    d3d9::SetBackendKind(backend);
    shell::deviceBehaviorFlags = software ? D3DCREATE_SOFTWARE_VERTEXPROCESSING : D3DCREATE_HARDWARE_VERTEXPROCESSING;
    display_.Create(GetModuleHandleA(nullptr), 800, 600, 0, 0, true, "Quil Test");
    ASSERT_NE(shell::device, nullptr);
    // The scenes load their files from the data directory, as the demo's start-up does.
    const std::filesystem::path start = std::filesystem::current_path();
    const bool inData = SetCurrentDirectoryA("data") != FALSE;
    show_ = std::make_unique<Show>(display_);
    if (inData) {
      std::filesystem::current_path(start);
    }
  }
  void TearDown() override {
    show_.reset();
    if (shell::device != nullptr) {
      display_.Destroy();
      shell::device = nullptr;
    }
    shell::deviceBehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
  }
  static bool HaveData() { return std::filesystem::exists("data/music.mp3"); }

  shell::Display display_;
  std::unique_ptr<Show> show_;
};

}  // namespace show::testing
