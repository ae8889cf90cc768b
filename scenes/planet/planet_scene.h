// The Planet scene: a bump-mapped, environment-mapped planet under two additive cloud shells
// inside a star sphere, seen by a camera that flies in and then cuts between seeded
// viewpoints, with the title, the greetings and the end screen laid over it. Construction
// loads everything the scene will ever use (the data directory must be the current directory
// and shell::device must exist); Render draws one complete frame between BeginScene and
// EndScene, at local time t, for variant 0 (first appearance) or 10 (second).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "display.h"
#include "mesh.h"
#include "shader_program.h"
#include "texture.h"

namespace planet {

class PlanetScene {
 public:
  PlanetScene();
  ~PlanetScene();
  PlanetScene(const PlanetScene&) = delete;
  PlanetScene& operator=(const PlanetScene&) = delete;

  // One frame. Reads shell::Spectrum[5] when variant is 5 or more. Leaves alpha blending on
  // with ONE, ZERO; culling off; world, view and projection at identity; the last overlay
  // image on stage 0; no shaders; ambient (1, 1, 1, 1); `material` in force.
  void Render(shell::Display* display, float t, float variant);
  // What a frame at local time t carries to the next one, without drawing: the camera below.
  // Render calls it once; a replay that skips a frame calls it alone.
  void Advance(float t, float variant);

  std::unique_ptr<gfx::Texture> envMap;          // stage 1 of the planet
  std::unique_ptr<gfx::Texture> bumpTexture;     // rewritten every frame by AnimateBumpMap
  std::unique_ptr<gfx::Texture> spaceTexture;
  std::unique_ptr<gfx::Texture> endScreenImage;
  std::unique_ptr<gfx::Texture> greetsImage;
  std::unique_ptr<gfx::Texture> bumpSource1;     // source of bumpTexels1 only, never drawn
  std::unique_ptr<gfx::Texture> bumpSource2;     // source of bumpTexels2 only, never drawn
  std::unique_ptr<gfx::Texture> cloudTexture;
  std::unique_ptr<gfx::Texture> cloudTexture2;
  std::unique_ptr<gfx::Texture> titleImage;
  std::unique_ptr<gfx::Texture> titleBlurImage;
  std::unique_ptr<gfx::Texture> logoImage;
  // Level-0 heights of the two sources, 128 rows of 128 bytes, copied at construction (all
  // zero when a source is not a 128 x 128 one-byte-per-texel image).
  std::vector<std::uint8_t> bumpTexels1;
  std::vector<std::uint8_t> bumpTexels2;
  std::unique_ptr<gfx::Mesh> planetMesh;   // texture coordinates times 1.5
  std::unique_ptr<gfx::Mesh> cloudShell;   // positions times 1.02
  std::unique_ptr<gfx::Mesh> cloudShell2;  // positions times 1.04
  std::unique_ptr<gfx::Mesh> spaceSphere;  // positions times 20
  std::unique_ptr<gfx::VertexShader> planetShader;
  std::unique_ptr<gfx::VertexShader> skyShader;  // both cloud shells
  std::unique_ptr<gfx::PixelShader> planetPixelShader;
  std::unique_ptr<gfx::Material> material;  // white ambient and diffuse
  // The camera, carried from frame to frame and from the first appearance to the second.
  D3DXVECTOR3 eye{80.0f, 80.0f, 0.0f};
  D3DXVECTOR3 target{0.0f, 0.0f, 0.0f};
  D3DXVECTOR3 spin{0.0f, 0.0f, 0.0f};  // radians per second about x, y and z
  // The full-viewport overlay quad (-1, -1, 2, 2): the same every frame, so built once.
  gfx::Mesh overlayQuad;
};

}  // namespace planet
