// Writes 0xAARRGGBB pixels (row 0 at the top) to a PNG file, dropping alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace base {

// False with *error set when the file cannot be written.
bool WritePngRgb(const std::string& path, int width, int height,
                 const std::vector<std::uint32_t>& pixels, std::string* error);

}  // namespace base
