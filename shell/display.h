// The demo's one window and Direct3D device, and the small per-frame device-state operations
// that the scenes use: clearing, identity transforms, the camera, world rotation and
// translation, blending, the ambient colour and returning to fixed-function shading.
#pragma once

#include "d3d9.h"
#include "d3dx9.h"
#include "windows.h"

namespace shell {

// The process-wide Direct3D object and device, made by Display::Create and released by
// Display::Destroy. Every layer that draws uses them.
extern IDirect3D9* direct3d;
extern IDirect3DDevice9* device;

// The vertex processing behaviour flag that Display::Create passes to CreateDevice:
// D3DCREATE_HARDWARE_VERTEXPROCESSING unless the program chose software processing.
extern DWORD deviceBehaviorFlags;

// Packs red, green, blue, alpha (nominally 0..1) into 0xAARRGGBB: each component times 255,
// rounded to the nearest integer with ties to even, then clamped to 0..255 (NaN gives 0).
D3DCOLOR PackColor(float red, float green, float blue, float alpha);

class Display {
 public:
  // Window, Direct3D object and device; see the .cpp for the exact steps. A device that
  // cannot be created shows "failed to create stuff" and ends the process with code 1.
  void Create(HINSTANCE instance, int width, int height, int x, int y, bool fullScreen,
              const char* title);
  // As Create, but in an ordinary window with a title bar that can be resized (the picture is
  // scaled into it with its aspect kept), and a back buffer of width x height whatever the
  // desktop's size. The cursor stays.
  void CreateWindowed(HINSTANCE instance, int width, int height, const char* title);
  // Switches a window made by either Create between covering its display and an ordinary
  // window; the cursor is hidden while it covers the display. The device keeps its back
  // buffer and scales it into whatever the window shows.
  void SetFullScreen(bool fullScreen);
  bool IsFullScreen() const { return fullScreen_; }
  // Releases the device and the Direct3D object, shows the cursor again and destroys the
  // window.
  void Destroy();
  void ReleaseDevice();

  // Back to fixed-function shading: pixel shader, then vertex shader, set to null.
  void ClearShaders();
  // Clears the current viewport's colour to the packed colour and its depth to 1.
  void Clear(float red, float green, float blue, float alpha);
  void ResetWorldView();
  void ResetWorld();
  void ResetTransforms();
  // View from eye to target; projection with a 45 degree vertical field of view, the aspect
  // field, near 1 and far 10000.
  void SetCamera(float eyeX, float eyeY, float eyeZ, float targetX, float targetY, float targetZ,
                 float upX, float upY, float upZ);
  // As SetCamera with the given vertical field of view in degrees and aspect 4/3 always.
  void SetCameraFov(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                    float targetZ, float upX, float upY, float upZ, float degrees);
  // world <- R x world, R rotating about z by c, then about x by a, then about y by b.
  void RotateWorld(float a, float b, float c);
  // world <- T x world.
  void TranslateWorld(float x, float y, float z);
  // Alpha blending on with the given source and destination factors.
  void SetBlend(D3DBLEND source, D3DBLEND destination);
  void SetAmbient(float red, float green, float blue, float alpha);

  HWND window = nullptr;
  float aspect = 4.0f / 3.0f;

 private:
  void MakeWindow(HINSTANCE instance, DWORD style, int width, int height, int x, int y, const char* title);
  // Ends the process with code 1 after "failed to create stuff" when there is no device.
  void MakeDevice(D3DPRESENT_PARAMETERS* params);

  bool fullScreen_ = false;
};

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace shell
