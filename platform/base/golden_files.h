// Golden files of tests: expected outputs kept in the source tree beside their inputs, made
// again from what the code does now when QUIL_UPDATE_GOLDEN=1. Header-only, for tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// A path in the source tree: below $QUIL_SOURCE_DIR, or below the working directory without it.
inline std::filesystem::path SourceTreePath(const std::filesystem::path& relative) {
  const char* source = std::getenv("QUIL_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / relative;
}

// QUIL_UPDATE_GOLDEN=1: tests write what they produce instead of comparing it.
inline bool GoldenUpdateRequested() {
  const char* value = std::getenv("QUIL_UPDATE_GOLDEN");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// The bytes of a file as they are (empty when it cannot be read).
inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The files of a directory with this extension (".asm"), sorted; none when it cannot be read.
inline std::vector<std::filesystem::path> FilesWithExtension(const std::filesystem::path& directory,
                                                            std::string_view extension) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    if (entry.path().extension() == extension) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace base
