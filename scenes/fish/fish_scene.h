// The Fish scene: a fish that twists and moves its fins and mouth by blending seven shape
// deltas, joined after 9.5 s by a school of twelve, under a wave-animated water surface and a
// sky dome, with a thousand drifting specks; in its second showing the camera is above the
// surface and looks down onto a sand floor. Construction loads everything the scene will ever
// use; Render draws one complete frame between BeginScene and EndScene.
#pragma once

#include <array>

#include "billboard_batch.h"
#include "display.h"
#include "fish_motion.h"
#include "mesh.h"
#include "morph_mesh.h"
#include "shader_program.h"
#include "texture.h"

namespace fish {

// The morph base is the fish body: `mesh` is the one mesh every fish is drawn with.
class FishScene : public gfx::MorphMesh {
 public:
  // Needs the device and the data directory as the current directory. Everything is made in
  // the order of the members below, which fixes the order of the generator's draws (the speck
  // field comes first, before any other start-up code draws from it) and of any messages a
  // loader shows. A missing or damaged file gives that loader's message and an empty or grey
  // object; the scene still draws.
  FishScene();

  // One frame at local time t; a variant above 5 is the above-surface showing. Expects no
  // shader bound on entry (every Fish and Sea frame ends without one) and leaves: no shaders,
  // stages 0 to 2 without texture, additive blending, the z-buffer on, culling off, ambient
  // 0.6 grey, the specks' world transform.
  void Render(shell::Display* display, float t, float variant);
  // What a frame carries to the next one, without drawing: the water plane, whose normals
  // start each frame from the previous frame's. Render calls it once; a replay that skips a
  // frame calls it alone.
  void Advance(float t, float variant);

  // Poses the body mesh for a fish with these rates at time t: base shape plus the seven
  // weighted deltas, written into the mesh's vertex buffer.
  void Animate(float t, const FishRates& rates);

  // The processor work of a frame besides the poses, public for measuring: the water plane's
  // heights and normals at time t, in one lock of its vertex buffer; and the speck quads at
  // time t, facing the view transform that is set.
  void UpdateWater(float t, bool aboveSurface);
  void PlaceSpecks(float t);

  std::array<Speck, kSpeckCount> specks;  // fixed after construction
  gfx::BillboardBatch speckBatch;
  gfx::Shape baseShape;  // made after the body and the work array (see the constructor)
  gfx::Shape twistDelta;
  gfx::Shape leftFinDelta;
  gfx::Shape rightFinDelta;
  gfx::Shape dorsalFinsDelta;
  gfx::Shape mouthDelta;
  gfx::Shape bellyFinDelta;
  gfx::Shape frontFinDelta;
  gfx::Texture overlayTexture;
  gfx::Texture sandTexture;
  gfx::Texture fishTexture;      // the leading fish
  gfx::Texture fishDullTexture;  // the school
  struct BumpTexture : gfx::Texture {
    explicit BumpTexture(const char* path);  // loads the image and builds its bump map at once
  } fishBumpTexture;
  gfx::Texture causticsTexture;
  gfx::Texture speckTexture;
  gfx::Material material;  // white ambient and diffuse
  gfx::VertexShader fishShader;
  gfx::PixelShader fishPixelShader;
  gfx::VertexShader waterShader;
  gfx::Mesh skyDome;     // 8 p + (0, 0, 600) for every file position p
  gfx::Mesh waterPlane;  // 10 p - (2500, 2500, 0); z rewritten every frame
  gfx::Texture horizonEnvTexture;  // the water surface
  gfx::Texture horizonTexture;     // the sky dome

 private:
  // The body mesh and the work array from "fisk.ebr" (the morph base), then the base shape.
  gfx::Shape LoadBody();
  void DrawSky(shell::Display* display);
  void DrawFish(shell::Display* display, float t, bool aboveSurface, const CameraPose& camera);
  void DrawSpecks(shell::Display* display, float t);
};

}  // namespace fish
