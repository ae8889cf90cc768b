// The music: a synthesised arrangement on the demo's schedule, encoded to MP3.
#pragma once

#include <vector>

#include "content_image.h"

namespace content {

constexpr int kMusicRate = 44100;

// Interleaved stereo samples of the whole piece (left, right, ...), peak at most -1 dBFS.
std::vector<float> RenderMusic();

// MP3 (LAME, 44100 Hz stereo, constant bit rate) of interleaved stereo samples; empty on
// failure.
Bytes EncodeMp3(const std::vector<float>& interleaved);

}  // namespace content
