// Test fixture of the toolkit: a headless device in the shell's global, files in a temporary
// folder, and the device calls of a stretch of code.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "d3d9_host.h"
#include "d3d9_test_support.h"
#include "display.h"
#include "ebr_format.h"
#include "win32_host.h"

namespace gfx::testing {

class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::device = d3d9::testing::CreateTestDevice(d3d9::BackendKind::Null);
    ASSERT_NE(shell::device, nullptr);
    win32::ClearShownMessages();
    folder_ = std::filesystem::temp_directory_path() /
              ("quil-gfx-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::filesystem::remove_all(folder_);
    shell::device->Release();
    shell::device = nullptr;
  }

  std::string WriteEbr(const std::string& name, const std::vector<EbrObject>& objects) {
    const std::string path = (folder_ / name).string();
    std::string error;
    EXPECT_TRUE(WriteEbrFile(path, objects, &error)) << error;
    return path;
  }
  std::string WriteBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = (folder_ / name).string();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      ADD_FAILURE() << "cannot create " << path;
      return path;
    }
    if (!bytes.empty()) {  // an empty vector's data() may be null, which fwrite must not get
      std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fclose(file);
    return path;
  }
  void StartTrace() {
    trace_.clear();
    d3d9::SetTraceSink(shell::device, [this](std::string_view line) { trace_.emplace_back(line); });
  }
  std::vector<std::string> StopTrace() {
    d3d9::SetTraceSink(shell::device, {});
    return trace_;
  }

  std::filesystem::path folder_;
  std::vector<std::string> trace_;
};

}  // namespace gfx::testing
