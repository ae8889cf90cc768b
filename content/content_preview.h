// A contact sheet of the generated content for review at a glance: every image, pictures of
// every mesh from a few angles (drawn by a small software rasteriser of this tool, with faces
// that the demo would cull tinted red), and a spectrogram of the music.
#pragma once

#include <string>

#include "content_ebr.h"
#include "content_image.h"

namespace content {

// Draws a mesh seen from the direction (yaw, pitch in radians, about the up axis z, or y when
// yUp) into a size x size RGB image, lit from the viewer's upper left, optionally textured.
Image RenderMeshPicture(const MeshData& mesh, float yaw, float pitch, bool yUp, int size,
                        const Image* texture);

// Writes contact-sheet PNGs into directory (which must exist); false with *error set.
bool WritePreview(const std::string& directory, std::string* error);

}  // namespace content
