#include "content_music.h"
namespace content {
std::vector<float> RenderMusic() { return std::vector<float>(44100 * 2, 0.0f); }
Bytes EncodeMp3(const std::vector<float>&) { return {1}; }
}  // namespace content
