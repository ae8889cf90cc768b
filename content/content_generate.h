// The data directory: every generated file, by name, and the writer of the whole set.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "content_image.h"

namespace content {

struct GeneratedFile {
  std::string name;                 // file name inside the data directory
  std::function<Bytes()> generate;  // deterministic: the same bytes on every call
};

// Every generated file of the data directory (shader sources are copied separately).
std::vector<GeneratedFile> DataFiles();

// Generates every file of DataFiles() into directory, which must exist, on WorkerCount()
// threads; the output does not depend on the scheduling. False with *error set
// on the first file that cannot be generated or written.
bool GenerateAll(const std::string& directory, std::string* error);

// Generates only the named files of DataFiles() into directory; false with *error set on an
// unknown name or a failure.
bool GenerateSome(const std::string& directory, const std::vector<std::string>& names,
                  std::string* error);

}  // namespace content
