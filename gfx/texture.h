// Textures: an image file loaded into a Direct3D texture plus its same-sized bump-map
// companion, bound to texture stages with a fixed stage set-up; and the material record of
// lit fixed-function drawing.
#pragma once

#include "d3d9.h"

namespace gfx {

// Owns both textures and releases them when destroyed. Uses shell::device.
class Texture {
 public:
  // Loads the image with D3DXCreateTextureFromFileA, reads its level-0 size and creates
  // bumpMap (V8U8, one level, managed pool, same size; contents undefined until BuildBumpMap).
  // A file that cannot be loaded (missing, cut short, damaged, not an image, over 8192 on a
  // side) shows a message box naming the file and the reason, and the image is an 8 x 8 mid
  // grey (0x808080) X8R8G8B8 texture with a full mip chain, so drawing goes on. Without a
  // device there is nothing to load into: both textures stay null and the sizes 0.
  explicit Texture(const char* path);
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  // image to stage s with the modulate set-up, the identity bump matrix on s and linear
  // magnification; remembers s.
  void Bind(int s);
  // image to stage s with the modulate set-up and linear magnification; s's bump matrix is
  // left as it is; remembers s.
  void BindImage(int s);
  // bumpMap to stage s with the modulate set-up and linear magnification; remembers s.
  void BindBumpMap(int s);
  // No texture on the stage that was bound last (stage 0 before any bind).
  void Unbind();
  // Stage `stage`: COLOROP MODULATE, COLORARG1 TEXTURE, COLORARG2 DIFFUSE, ALPHAOP DISABLE.
  void SetModulate();
  // BUMPENVMAT00, 01, 10 and 11 of stage s, as the floats' bit patterns.
  static void SetBumpMatrix(int s, float m00, float m01, float m10, float m11);
  // Fills bumpMap from level 0 of image by forward differences: for texel (x, y) with height
  // c, right neighbour r = h((x + 1) mod width, y) and lower neighbour b = h(x, (y + 1) mod
  // height), du = c - r and dv = c - b, each clamped to -127..127 and stored as a two's-
  // complement byte (du first). Heights are the bytes of an L8 image and the luminance
  // (77 R + 150 G + 29 B + 128) >> 8 of a 32-bit one; any other format gives a flat map. The
  // modulo is exact for every size, so the last column compares with the first and the last
  // row with the first. One pass, integer arithmetic, no allocation.
  void BuildBumpMap();

  IDirect3DTexture9* image = nullptr;
  IDirect3DTexture9* bumpMap = nullptr;
  int height = 0;
  int width = 0;
  int stage = 0;
};

// A D3DMATERIAL9 (Diffuse, Ambient, Specular, Emissive, Power) for SetMaterial, from an
// ambient and a diffuse colour, each red, green, blue, alpha; specular and emissive are
// (0, 0, 0, 0) and the power 0.
struct Material : D3DMATERIAL9 {
  Material(float ambientRed, float ambientGreen, float ambientBlue, float ambientAlpha, float diffuseRed,
           float diffuseGreen, float diffuseBlue, float diffuseAlpha);
};

}  // namespace gfx
