// Pictures of meshes for the contact sheet, drawn through the project's own Direct3D 9 device
// (headless, fixed-function pipeline) so that they show the winding and texture coordinates as
// the demo's device sees them.
#pragma once

#include <memory>
#include <string>

#include "content_image.h"
#include "content_meshes.h"

namespace content {

// Where the viewer stands: turned by yaw about the up axis, raised by pitch (radians, positive
// looks down on the mesh). Yaw 0, pitch 0 looks along +y of a z-up mesh.
struct MeshView {
  float yaw = 0.0f;
  float pitch = 0.0f;
};

class MeshPictureRenderer {
 public:
  // A renderer of size x size pictures, drawn at supersample x that size and averaged down.
  // Creates the headless device; nullptr with *error set when it cannot.
  static std::unique_ptr<MeshPictureRenderer> Create(int size, int supersample, std::string* error);
  ~MeshPictureRenderer();
  MeshPictureRenderer(const MeshPictureRenderer&) = delete;
  MeshPictureRenderer& operator=(const MeshPictureRenderer&) = delete;

  // Draws mesh (up axis y when yUp, else z) fitted into the picture by an orthographic camera.
  // The device has no lights, so shading is a per-vertex colour computed here from smoothed
  // normals and a light at the viewer's upper left: 0.25 + 0.75 x max(0, N.L), times the
  // texture when one is given. Faces the demo keeps (clockwise on screen) draw in that colour;
  // faces it culls draw tinted red. False with *error set when the device refuses a call.
  bool Render(const MeshData& mesh, MeshView view, bool yUp, const Image* texture, Image* picture,
              std::string* error);

 private:
  struct Device;
  explicit MeshPictureRenderer(std::unique_ptr<Device> device);
  std::unique_ptr<Device> device_;
};

}  // namespace content
