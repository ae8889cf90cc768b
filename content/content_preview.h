// A contact sheet of the generated content for review at a glance: every image (images.png),
// every mesh from a few angles and the fish in each of its poses (meshes.png, drawn through the
// project's own Direct3D 9 device, headless, with the faces the demo would cull tinted red) and
// a spectrogram of the music (music.png).
#pragma once

#include <string>

namespace content {

// Writes the contact-sheet PNGs into directory, creating it when missing; false with *error
// set (a directory or file that cannot be written, no device for the mesh pictures).
bool WritePreview(const std::string& directory, std::string* error);

}  // namespace content
