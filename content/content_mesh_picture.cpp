/*
 * Draws a mesh as a small still picture through Direct3D 9 and hands it back as a float image.
 * Create makes a window and a device once, and each Render call then reuses them for one mesh and
 * view. Render fits the mesh into the picture with a parallel projection, works out normals and
 * light on the CPU, draws the kept faces and then the culled ones in a red tint, and reads the
 * back buffer without presenting it. Both report failure through the error string, which the
 * caller must supply.
 */
#include "content_mesh_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "d3d9.h"
#include "d3d9_host.h"
#include "win32_host.h"
#include "windows.h"

namespace content {
namespace {

// Laid out as kPictureFvf describes it: position, normal, colour, one texture coordinate pair, 36
// bytes without gaps. The array is copied raw into the vertex buffer, so a field added or moved
// here needs the same change in the format.
struct PictureVertex {
  float x, y, z;
  float nx, ny, nz;
  D3DCOLOR colour;
  float u, v;
};
constexpr DWORD kPictureFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1;

using Mat3 = std::array<std::array<float, 3>, 3>;  // row r, column c: maps column vectors

// Releases a COM-style object when the scope ends.
template <typename T>
struct Released {
  T* object = nullptr;
  ~Released() {
    if (object != nullptr) {
      object->Release();
    }
  }
};

// The cast to unsigned makes the signed code print as plain hex, so E_FAIL from CreateTexture
// reads "CreateTexture failed (0x80004005)". Text beyond 95 characters is cut off.
std::string HresultText(const char* call, HRESULT hr) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (0x%08X)", call, static_cast<unsigned>(hr));
  return text;
}

// World to the device's left-handed view space (x right, y up, z away from the viewer). The
// mesh is first brought to z up, then turned by yaw about z and tilted by pitch; the viewer
// looks along +y of the result with z up, which is a proper rotation (no mirroring), so the
// winding on screen is the one the demo sees.
Mat3 ViewRotation(MeshView view, bool yUp) {
  const float cy = std::cos(view.yaw);
  const float sy = std::sin(view.yaw);
  const float cp = std::cos(view.pitch);
  const float sp = std::sin(view.pitch);
  Mat3 m{};
  // Each unit axis is sent through the turns, and its image becomes one column of the matrix. With
  // z up and both angles zero, world +x lands on view -x (left on screen), +y points into the
  // depth and +z goes up. A positive pitch brings the top of the mesh towards the viewer, so it is
  // seen from above.
  for (int axis = 0; axis < 3; ++axis) {
    const float e[3] = {axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
    // A y-up mesh gets a quarter turn about x, (x, y, z) to (x, -z, y), rather than a swap of y
    // and z, which would mirror it and reverse the winding.
    const float p[3] = {e[0], yUp ? -e[2] : e[1], yUp ? e[1] : e[2]};
    const float r[3] = {p[0] * cy - p[1] * sy, p[0] * sy + p[1] * cy, p[2]};
    const float q[3] = {r[0], r[1] * cp - r[2] * sp, r[1] * sp + r[2] * cp};
    m[0][static_cast<std::size_t>(axis)] = -q[0];
    m[1][static_cast<std::size_t>(axis)] = q[2];
    m[2][static_cast<std::size_t>(axis)] = q[1];
  }
  return m;
}

std::array<float, 3> Apply(const Mat3& m, const float p[3]) {
  return {m[0][0] * p[0] + m[0][1] * p[1] + m[0][2] * p[2], m[1][0] * p[0] + m[1][1] * p[1] + m[1][2] * p[2],
          m[2][0] * p[0] + m[2][1] * p[1] + m[2][2] * p[2]};
}

// Rounds to the nearest step, so 0.5 gives 128. The clamp comes before the cast because converting
// a float outside the byte range is undefined: 1.2 gives 255 and -0.1 gives 0.
std::uint8_t ToByte(float value) {
  return static_cast<std::uint8_t>(std::clamp(value * 255.0f + 0.5f, 0.0f, 255.0f));
}

D3DCOLOR Colour(float r, float g, float b) { return D3DCOLOR_ARGB(255, ToByte(r), ToByte(g), ToByte(b)); }

}  // namespace

// Owns the window and the device drawn into it. The back buffer is size * supersample pixels on
// each side, so 256 with a factor of 2 renders at 512.
struct MeshPictureRenderer::Device {
  HWND window = nullptr;
  IDirect3DDevice9* device = nullptr;
  int size = 0;
  int supersample = 1;

  // The device goes first because it was created on the window. Either may still be null when
  // Create gives up half way.
  ~Device() {
    if (device != nullptr) {
      device->Release();
    }
    if (window != nullptr) {
      DestroyWindow(window);
    }
  }
};

MeshPictureRenderer::MeshPictureRenderer(std::unique_ptr<Device> device) : device_(std::move(device)) {}
// Defined here, where Device is a complete type, as unique_ptr needs in order to delete it.
MeshPictureRenderer::~MeshPictureRenderer() = default;

// Returns null with *error set on failure; whatever was made up to then is freed by the destructor
// of the local state.
std::unique_ptr<MeshPictureRenderer> MeshPictureRenderer::Create(int size, int supersample, std::string* error) {
  auto state = std::make_unique<Device>();
  state->size = size;
  state->supersample = supersample;
  const int side = size * supersample;
  win32::SetHeadless(true);
  WNDCLASSA windowClass{};
  windowClass.lpszClassName = "quil-content";
  // The result is not looked at here; the null check on the window below catches a class that
  // cannot be used.
  RegisterClassA(&windowClass);
  state->window = CreateWindowExA(0, "quil-content", "quil-content", WS_POPUP, 0, 0, side, side, nullptr, nullptr,
                                  nullptr, nullptr);
  if (state->window == nullptr) {
    *error = "cannot create a headless window for the mesh pictures";
    return nullptr;
  }
  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  if (direct3d == nullptr) {
    *error = "cannot start Direct3D for the mesh pictures";
    return nullptr;
  }
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = static_cast<UINT>(side);
  params.BackBufferHeight = static_cast<UINT>(side);
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  // The depth buffer comes with the device, and both drawing passes in Render depend on it.
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  const HRESULT hr = direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, state->window,
                                            D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &state->device);
  // Released whether or not the call succeeded, as a Direct3D 9 device keeps its own reference to
  // the object that made it.
  direct3d->Release();
  if (FAILED(hr) || state->device == nullptr) {
    *error = "cannot create the Direct3D device for the mesh pictures: " + HresultText("CreateDevice", hr);
    // Cleared so that the destructor of the state destroys just the window.
    state->device = nullptr;
    return nullptr;
  }
  return std::unique_ptr<MeshPictureRenderer>(new MeshPictureRenderer(std::move(state)));
}

// Picture is written only as the last step, so a failed call leaves the caller's image as it was.
// Texture may be null, which gives plain grey faces.
bool MeshPictureRenderer::Render(const MeshData& mesh, MeshView view, bool yUp, const Image* texture, Image* picture,
                                 std::string* error) {
  IDirect3DDevice9* device = device_->device;
  const int side = device_->size * device_->supersample;
  const std::size_t count = mesh.vertices.size();
  // Without a vertex the bounds below would keep their extreme starting values, and without a face
  // there would be nothing to put in the index buffer.
  if (count == 0 || mesh.faces.empty()) {
    *error = "mesh " + mesh.name + " has nothing to draw";
    return false;
  }

  // Fit the view-space bounds into the picture with a small margin.
  const Mat3 rotation = ViewRotation(view, yUp);
  // Starting at the largest float, with hi at its negative, lets the first vertex set both bounds.
  std::array<float, 3> lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::max()};
  std::array<float, 3> hi{-lo[0], -lo[1], -lo[2]};
  for (const MeshVertex& v : mesh.vertices) {
    const float p[3] = {v.x, v.y, v.z};
    const std::array<float, 3> q = Apply(rotation, p);
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], q[k]);
      hi[k] = std::max(hi[k], q[k]);
    }
  }
  // Clip space is 2 wide, and the larger of width and height sets one scale for both axes, which
  // keeps the proportions. An extent of 2 gives 2 / 2.16, about 0.926, so the mesh spans -0.926 to
  // 0.926. The 1e-6 avoids a division by zero.
  const float scale = 2.0f / (std::max({hi[0] - lo[0], hi[1] - lo[1], 1e-6f}) * 1.08f);
  // Depth has to land inside 0 to 1 or the faces are clipped. With the 2 percent added here and
  // the offset in nearZ, the nearest vertex gets 0.01 and the farthest about 0.99. The minimum
  // covers a flat mesh seen face on.
  const float depth = std::max(hi[2] - lo[2], 1e-3f) * 1.02f;
  const float nearZ = lo[2] - depth * 0.01f;
  const float midX = (lo[0] + hi[0]) * 0.5f;
  const float midY = (lo[1] + hi[1]) * 0.5f;
  // Row-vector convention: clip = (x, y, z, 1) x camera.
  D3DMATRIX camera{};
  // The rotation is written transposed, since it maps column vectors and Direct3D multiplies row
  // vectors. The last column stays 0, 0, 0, 1, so w is 1 and there is no perspective.
  for (int i = 0; i < 3; ++i) {
    const auto column = static_cast<std::size_t>(i);
    camera.m[i][0] = rotation[0][column] * scale;
    camera.m[i][1] = rotation[1][column] * scale;
    camera.m[i][2] = rotation[2][column] / depth;
  }
  camera.m[3][0] = -midX * scale;
  camera.m[3][1] = -midY * scale;
  camera.m[3][2] = -nearZ / depth;
  camera.m[3][3] = 1.0f;
  D3DMATRIX identity{};
  for (int i = 0; i < 4; ++i) {
    identity.m[i][i] = 1.0f;
  }

  // Smoothed normals: the sum of the faces' e1 x e2 around each vertex (outward by the
  // meshes' winding rule), weighted by area.
  std::vector<std::array<float, 3>> normals(count, {0.0f, 0.0f, 0.0f});
  for (const auto& face : mesh.faces) {
    for (const std::int32_t index : face) {
      // Checked before the face is used, because the indices address the vertex and normal arrays
      // here and go unchanged into the index buffer later.
      if (index < 0 || static_cast<std::size_t>(index) >= count) {
        *error = "mesh " + mesh.name + " has a face index outside its vertices";
        return false;
      }
    }
    const MeshVertex& a = mesh.vertices[static_cast<std::size_t>(face[0])];
    const MeshVertex& b = mesh.vertices[static_cast<std::size_t>(face[1])];
    const MeshVertex& c = mesh.vertices[static_cast<std::size_t>(face[2])];
    const float e1[3] = {b.x - a.x, b.y - a.y, b.z - a.z};
    const float e2[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    // Left unnormalised on purpose: its length is twice the area of the triangle, so legs of 2 and
    // 3 at a right angle add a vector of length 6. A face with no area adds nothing.
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    for (const std::int32_t index : face) {
      for (std::size_t k = 0; k < 3; ++k) {
        normals[static_cast<std::size_t>(index)][k] += n[k];
      }
    }
  }
  // Vertices at the same place (a seam of the texture, a pole) share their normal when they
  // face the same way; the two sides of a thin fin do not.
  {
    // Places are compared on a grid far finer than any edge: sin and cos put the two ends of
    // a seam a rounding error apart.
    float extent = 0.0f;
    for (const MeshVertex& v : mesh.vertices) {
      extent = std::max({extent, std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
    }
    // The cell is a ten-thousandth of the largest coordinate, so snapped values stay within -10000
    // to 10000. With an extent of 1, 0.99999 and 1.00001 both snap to 10000 and count as one
    // place.
    const float cell = std::max(extent, 1e-6f) * 1e-4f;
    const auto snap = [cell](float value) { return static_cast<long long>(std::lround(value / cell)); };
    std::map<std::array<long long, 3>, std::vector<std::size_t>> places;
    for (std::size_t i = 0; i < count; ++i) {
      const MeshVertex& v = mesh.vertices[i];
      places[{snap(v.x), snap(v.y), snap(v.z)}].push_back(i);
    }
    // Sums go into a copy while the comparisons read the untouched normals, so the result does not
    // depend on the order of the vertices in a group.
    std::vector<std::array<float, 3>> shared = normals;
    for (const auto& entry : places) {
      const std::vector<std::size_t>& group = entry.second;
      for (const std::size_t i : group) {
        for (const std::size_t j : group) {
          const auto& a = normals[i];
          const auto& b = normals[j];
          if (j != i && a[0] * b[0] + a[1] * b[1] + a[2] * b[2] > 0.0f) {
            for (std::size_t k = 0; k < 3; ++k) {
              shared[i][k] += b[k];
            }
          }
        }
      }
    }
    normals = std::move(shared);
  }
  // The light at the viewer's upper left, slightly in front, taken back to world space.
  const float toLightView[3] = {-0.45f, 0.6f, -0.66f};
  float light[3] = {0.0f, 0.0f, 0.0f};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      // Multiplying by the transpose undoes the rotation, because the inverse of a rotation is its
      // transpose. The view vector has a negative z, which is towards the viewer.
      light[c] += rotation[r][c] * toLightView[r];
    }
  }
  const float lightLength = std::sqrt(light[0] * light[0] + light[1] * light[1] + light[2] * light[2]);

  // Vertices 0..count-1 for the kept faces, count..2 count-1 (tinted, lit from behind) for the
  // culled ones.
  std::vector<PictureVertex> vertices(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    const MeshVertex& v = mesh.vertices[i];
    std::array<float, 3> n = normals[i];
    const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A vertex that no face uses, or whose faces cancel out, has a zero sum; a fixed direction
    // avoids dividing by zero.
    n = length > 0.0f ? std::array<float, 3>{n[0] / length, n[1] / length, n[2] / length}
                      : std::array<float, 3>{0.0f, 0.0f, 1.0f};
    const float facing = (n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / lightLength;
    // A quarter of the light is ambient and the rest depends on the angle. Facing the light fully
    // gives 1.0 in front and 0.25 behind; edge on, both are 0.25.
    const float front = 0.25f + 0.75f * std::max(0.0f, facing);
    const float back = 0.25f + 0.75f * std::max(0.0f, -facing);
    // The colour is multiplied with the texture later, so a textured mesh starts from white to
    // keep the brightness of its skin.
    const float grey = texture != nullptr ? 1.0f : 0.82f;
    vertices[i] = {v.x, v.y, v.z, n[0], n[1], n[2], Colour(grey * front, grey * front, grey * front), v.u, v.v};
    vertices[count + i] = {v.x,   v.y,  v.z,  -n[0], -n[1], -n[2], Colour(0.95f * back, 0.3f * back, 0.28f * back),
                           v.u, v.v};
  }

  Released<IDirect3DVertexBuffer9> vertexBuffer;
  Released<IDirect3DIndexBuffer9> indexBuffer;
  Released<IDirect3DTexture9> skin;
  const auto vertexBytes = static_cast<UINT>(vertices.size() * sizeof(PictureVertex));
  const auto indexBytes = static_cast<UINT>(mesh.faces.size() * 3 * sizeof(std::uint32_t));
  HRESULT hr = device->CreateVertexBuffer(vertexBytes, 0, kPictureFvf, D3DPOOL_MANAGED, &vertexBuffer.object, nullptr);
  if (FAILED(hr)) {
    *error = HresultText("CreateVertexBuffer", hr);
    return false;
  }
  hr = device->CreateIndexBuffer(indexBytes, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &indexBuffer.object, nullptr);
  if (FAILED(hr)) {
    *error = HresultText("CreateIndexBuffer", hr);
    return false;
  }
  void* data = nullptr;
  if (FAILED(vertexBuffer.object->Lock(0, 0, &data, 0))) {
    *error = "cannot lock the vertex buffer of the mesh pictures";
    return false;
  }
  std::memcpy(data, vertices.data(), vertexBytes);
  vertexBuffer.object->Unlock();
  if (FAILED(indexBuffer.object->Lock(0, 0, &data, 0))) {
    *error = "cannot lock the index buffer of the mesh pictures";
    return false;
  }
  // Faces are copied as they lie in memory, three 32-bit indices each. They were checked to be
  // non-negative, so signed and unsigned values have the same bits.
  std::memcpy(data, mesh.faces.data(), indexBytes);
  indexBuffer.object->Unlock();

  if (texture != nullptr) {
    hr = device->CreateTexture(static_cast<UINT>(texture->width), static_cast<UINT>(texture->height), 1, 0,
                               D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &skin.object, nullptr);
    D3DLOCKED_RECT locked{};
    // The creation result is tested first, so that a texture that was not made is never locked.
    if (FAILED(hr) || FAILED(skin.object->LockRect(0, &locked, nullptr, 0))) {
      *error = HresultText("CreateTexture", hr);
      return false;
    }
    for (int y = 0; y < texture->height; ++y) {
      // Pitch counts bytes and may be larger than width * 4, so each row is located from the start
      // of the locked memory.
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) +
                                                   static_cast<std::ptrdiff_t>(y) * locked.Pitch);
      for (int x = 0; x < texture->width; ++x) {
        // A single-channel texture repeats its value in red, green and blue; otherwise channels 0,
        // 1 and 2 are read, so there must be at least three.
        const int g = texture->channels == 1 ? 0 : 1;
        const int b = texture->channels == 1 ? 0 : 2;
        row[x] = Colour(texture->At(x, y, 0), texture->At(x, y, g), texture->At(x, y, b));
      }
    }
    skin.object->UnlockRect(0);
  }

  device->SetTransform(D3DTS_WORLD, &identity);
  // The camera matrix goes all the way to clip space, which is why world and projection are
  // identity.
  device->SetTransform(D3DTS_VIEW, &camera);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  // The light is already in the vertex colours, so the device must not light them again.
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  // Set anew on each call, because the second pass leaves the device with the stricter comparison.
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  device->SetTexture(0, skin.object);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetStreamSource(0, vertexBuffer.object, 0, sizeof(PictureVertex));
  device->SetFVF(kPictureFvf);
  device->SetIndices(indexBuffer.object);
  // Depth is cleared to 1.0, the far end, so every fitted vertex lies in front of the background.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Colour(0.12f, 0.13f, 0.16f), 1.0f, 0);
  device->BeginScene();
  const auto faces = static_cast<UINT>(mesh.faces.size());
  // The faces the demo keeps, then the ones it culls (counter-clockwise on screen).
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(count), 0, faces);
  if (SUCCEEDED(hr)) {
    // Where a culled face lies exactly on a kept one (the edge of a thin fin), the kept wins.
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    // The base vertex is added to each index, so index 5 picks vertex count + 5, the tinted copy
    // of the same corner.
    hr = device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(count), 0, static_cast<UINT>(count), 0,
                                      faces);
  }
  // Runs even after a failed draw, so the scene is closed and the device ready for the next call.
  device->EndScene();
  // Unbinding drops the references the device holds, so the buffers and the texture can go when
  // their holders leave scope.
  device->SetTexture(0, nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  if (FAILED(hr)) {
    *error = HresultText("DrawIndexedPrimitive", hr);
    return false;
  }

  d3d9::BackBufferImage back;
  hr = d3d9::ReadBackBuffer(device, &back);
  // The size must match because the loops below read side by side pixels.
  if (FAILED(hr) || back.width != side || back.height != side) {
    *error = HresultText("ReadBackBuffer", hr);
    return false;
  }
  // Holds the picture at render size, with 0 to 255 mapped to 0 to 1. It is passed through
  // Downsample only when the factor is above 1.
  Image full(side, side, 3);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const std::uint32_t argb = back.At(x, y);
      full.At(x, y, 0) = static_cast<float>((argb >> 16) & 0xFF) / 255.0f;
      full.At(x, y, 1) = static_cast<float>((argb >> 8) & 0xFF) / 255.0f;
      full.At(x, y, 2) = static_cast<float>(argb & 0xFF) / 255.0f;
    }
  }
  *picture = device_->supersample > 1 ? Downsample(full, device_->supersample) : full;
  return true;
}

}  // namespace content
