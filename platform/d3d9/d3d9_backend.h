// The narrow interface between the device core, which owns every piece of Direct3D state, and
// what turns commands into pixels. The core checks arguments and keeps state; a backend only
// executes what the core prepared (d3d9_prepared_draw.h). Backends: OpenGL (d3d9_gl_backend.cpp)
// and Null (keeps nothing, draws nothing).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "d3d9.h"
#include "d3d9_host.h"
#include "d3d9_prepared_draw.h"

namespace d3d9 {

// What a backend needs to know about the render target it draws into.
struct TargetDesc {
  UINT width = 0;
  UINT height = 0;
  D3DFORMAT colorFormat = D3DFMT_X8R8G8B8;
  D3DFORMAT depthFormat = D3DFMT_UNKNOWN;  // UNKNOWN: no depth-stencil buffer
  bool vsync = true;
  bool fullScreen = false;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Clears rect (pixels of the render target, already clipped to the viewport, x2/y2
  // exclusive) of the buffers in flags (D3DCLEAR_*).
  virtual void Clear(const D3DRECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
  // Draws a prepared draw; its pointers stay valid during the call only.
  virtual void Draw(const PreparedDraw& draw) = 0;
  // True when the backend runs vertex programs and the fixed-function vertex stage itself
  // (hardware vertex processing); otherwise the core transforms every draw's vertices.
  virtual bool RunsVertexStage() const = 0;
  // Shows the back buffer (window) or finishes the frame (headless).
  virtual void Present() = 0;
  virtual void ReadBackBuffer(BackBufferImage* image) = 0;
  // Returns once every command so far has executed.
  virtual void Finish() = 0;
  // A resource with this id is gone; drop whatever the backend keeps for it.
  virtual void ForgetResource(std::uint64_t id) = 0;
  virtual std::string Description() const = 0;
  // Whether the drawing runs on the processor through a general-purpose software renderer
  // (OpenGL on llvmpipe, softpipe or swrast), where the device's own rasterizer is faster.
  virtual bool DrawsInGeneralSoftware() const { return false; }
  // "gl", "cpu" or "null".
  virtual const char* Name() const = 0;
};

std::unique_ptr<Backend> CreateNullBackend(const TargetDesc& target);

// For a window with an SDL window behind it, an OpenGL context on that window; for a headless
// window, a surfaceless EGL context. Null with *error set when no context can be made.
std::unique_ptr<Backend> CreateGlBackend(HWND window, const TargetDesc& target, std::string* error);

// The tile rasterizer drawing into memory; presents to the window's SDL window when it has one.
// Null with *error set when the window cannot show it.
std::unique_ptr<Backend> CreateCpuBackend(HWND window, const TargetDesc& target, std::string* error);

}  // namespace d3d9
