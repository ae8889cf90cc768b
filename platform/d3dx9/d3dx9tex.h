// D3DX texture loading: a texture from a JPEG, PNG or BMP image file.
#pragma once

#include "d3d9.h"

// The file's bytes are not a readable image, or are damaged or cut short.
constexpr HRESULT D3DXERR_INVALIDDATA = static_cast<HRESULT>(0x88760B59u);

// Reads the image file at srcFile (the kind is recognised by its first bytes, not by its name)
// into a new texture of the file's own size (no rescaling), with the full mipmap chain down to
// 1x1 and pool D3DPOOL_MANAGED, so every level can be locked and read. Formats:
//   JPEG                              -> D3DFMT_X8R8G8B8
//   PNG without alpha or tRNS          -> D3DFMT_X8R8G8B8
//   PNG with an alpha channel or tRNS  -> D3DFMT_A8R8G8B8
//   BMP, 8 bits per pixel (palette)    -> D3DFMT_L8, the luminance of each palette entry
//   BMP, 24 or 32 bits per pixel       -> D3DFMT_X8R8G8B8
// X8R8G8B8 texels are written with X = 0xFF.
// Results: D3D_OK with *texture holding one reference for the caller; D3DERR_INVALIDCALL for a
// null device, file name or out pointer; D3DXERR_INVALIDDATA for a file that cannot be read,
// is not one of the three kinds, or is damaged or cut short; D3DERR_NOTAVAILABLE for a valid
// file of a variant this loader does not read (compressed or 1-, 4- or 16-bit BMP, CMYK JPEG)
// or a side over 8192 texels; E_OUTOFMEMORY; or the device's CreateTexture failure. On failure
// *texture is left unchanged.
HRESULT D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR srcFile, IDirect3DTexture9** texture);
