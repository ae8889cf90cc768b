// CPU execution of ps_1_1 to ps_1_4 programs.
//
// `PixelProgram` evaluates a pixel shader for one pixel: the reference against which
// translated pixel shaders are tested. Texture reads go through a callback.
#pragma once

#include <optional>
#include <string>

#include "sm1_tokens.h"

namespace sm1 {

// Samples texture stage `stage` at coordinates (u, v, w, q) into rgba.
using TextureSampler = void (*)(void* user, unsigned stage, const float coord[4], float rgba[4]);

struct PixelStageState {
  float bumpMatrix[4] = {0, 0, 0, 0};  // BUMPENVMAT00, 01, 10, 11
  float luminanceScale = 0;            // BUMPENVLSCALE
  float luminanceOffset = 0;           // BUMPENVLOFFSET
};

struct PixelInputs {
  float color[2][4] = {};     // v0 (diffuse), v1 (specular); clamped to [0, 1] when read
  float texcoord[8][4] = {};  // the interpolated oT0..oT7
  float constants[8][4] = {};  // c0..c7 as set; clamped to [-1, 1] when read
  PixelStageState stages[8];
  TextureSampler sampler = nullptr;  // null: every texture reads (0, 0, 0, 1)
  void* samplerUser = nullptr;
};

struct PixelResult {
  float color[4] = {};  // r0 (not clamped; the render target clamps)
  bool killed = false;  // texkill discarded the pixel
};

class PixelProgram {
 public:
  static std::optional<PixelProgram> Create(const Shader& shader, std::string* error);
  PixelResult Run(const PixelInputs& inputs) const;
  const Version& version() const { return shader_.version; }

 private:
  explicit PixelProgram(Shader shader) : shader_(std::move(shader)) {}
  Shader shader_;
};

}  // namespace sm1
