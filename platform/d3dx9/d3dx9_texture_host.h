// Host-side companion of D3DXCreateTextureFromFileA, which the original interface does not
// have: why the last load failed, in words, for the message that the caller shows.
#pragma once

#include <string>

namespace d3dx9 {

// The reason the most recent D3DXCreateTextureFromFileA call of this thread failed, e.g.
// "the file ends at byte 1078 inside the pixel rows (16384 bytes needed from byte 1078)";
// empty when that call succeeded. The file name is not part of it.
const std::string& LastTextureError();

// What the most recent D3DXCreateTextureFromFileA call of this thread read past when it
// succeeded: the signs of damage in the file (the image loaded whole but may not be what was
// written), joined by "; ", e.g. "Corrupt JPEG data: premature end of data segment"; empty
// when the file was sound or the call failed. The file name is not part of it.
const std::string& LastTextureWarning();

}  // namespace d3dx9
