// The Sea scene: a sea surface moved by four Gerstner waves and shaded with a moving bump map
// and an environment map, under a flattened sky dome, with a bird crossing as a black
// silhouette. Construction loads everything the scene will ever use (the data directory must
// be the current directory and shell::device must exist); Render draws one complete frame
// between BeginScene and EndScene, at local time t, for variant 0 (first appearance) or 10
// (closing appearance). World z points up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "display.h"
#include "mesh.h"
#include "shader_program.h"
#include "texture.h"
#include "wave_surface.h"

namespace sea {

class SeaScene {
 public:
  // Makes the members in this order: basePlane (warped), waterMesh, the four sky and
  // environment textures, skyDome, the two bump sources with their height copies,
  // bumpTexture, birdMesh, darkMaterial, the dome's scaling, waves, brightMaterial,
  // waterShader, waterPixelShader. A missing or damaged file gives that loader's message and
  // an empty or grey object; the scene still draws.
  SeaScene();
  ~SeaScene();
  SeaScene(const SeaScene&) = delete;
  SeaScene& operator=(const SeaScene&) = delete;

  // One frame. A variant above 5 sets wave 1's directionX to 0.4 for good. The sky dome is
  // drawn with the blend state the previous frame left. Leaves: alpha blending on with ONE,
  // ZERO; no shaders; no texture on stages 0 and 1 (stage 1 keeps the modulate set-up);
  // ambient (0, 0, 0, 0); darkMaterial in force; the bird's world transform; the cull mode as
  // it found it.
  void Render(shell::Display* display, float t, float variant);
  // What a frame carries to the next one, without drawing: wave 1's direction. Render calls
  // it once; a replay that skips a frame calls it alone.
  void Advance(float t, float variant);

  // The processor work of a frame, public for measuring: the moving bump map at time t, and
  // the wave surface at time t (waves at phase 4 t) written into waterMesh from basePlane.
  void UpdateBumpMap(float t);
  void UpdateWaves(float t);

  std::unique_ptr<gfx::Mesh> basePlane;  // the rest positions of the waves, warped; never drawn
  std::unique_ptr<gfx::Mesh> waterMesh;  // positions and normals rewritten every frame
  std::unique_ptr<gfx::Mesh> skyDome;    // positions times 2, then z times 0.3
  std::unique_ptr<gfx::Mesh> birdMesh;   // positions times 0.15
  std::unique_ptr<gfx::Texture> horizon2Texture;  // sky of the first appearance
  std::unique_ptr<gfx::Texture> horizonTexture;   // sky of the closing appearance
  std::unique_ptr<gfx::Texture> envMap2;          // environment map of the first appearance
  std::unique_ptr<gfx::Texture> envMap;           // environment map of the closing appearance
  std::unique_ptr<gfx::Texture> bumpSource1;      // source of bumpTexels1 only, never drawn
  std::unique_ptr<gfx::Texture> bumpSource2;      // source of bumpTexels2 only, never drawn
  std::unique_ptr<gfx::Texture> bumpTexture;      // rewritten every frame by AnimateBumpMap
  std::array<gfx::Wave, 4> waves{};  // wave 1's directionX becomes 0.4 in the closing appearance
  std::unique_ptr<gfx::VertexShader> waterShader;
  std::unique_ptr<gfx::PixelShader> waterPixelShader;  // constants keep their 1.0
  std::unique_ptr<gfx::Material> brightMaterial;  // white ambient and diffuse: the dome
  std::unique_ptr<gfx::Material> darkMaterial;    // all black: the bird
  // Level-0 heights of the two sources, 128 rows of 128 bytes, copied at construction (all
  // zero when a source is not a 128 x 128 one-byte-per-texel image).
  std::vector<std::uint8_t> bumpTexels1;
  std::vector<std::uint8_t> bumpTexels2;
};

}  // namespace sea
