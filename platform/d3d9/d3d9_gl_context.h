// An OpenGL 4.5 core context to draw with: surfaceless EGL for headless devices, or the SDL
// window's own context. Only the OpenGL backend uses it.
#pragma once

#include <memory>
#include <string>

#include "windows.h"

namespace d3d9 {

class GlContext {
 public:
  virtual ~GlContext() = default;
  // Makes this context current on the calling thread if it is not already.
  virtual void MakeCurrent() = 0;
  // Pixel size of the window's drawable; 0 x 0 when there is no window.
  virtual void DrawableSize(int* width, int* height) = 0;
  // Shows the window's back buffer; nothing for a headless context.
  virtual void SwapBuffers() = 0;
  virtual bool HasWindow() const = 0;
  virtual std::string Kind() const = 0;
};

// A context for the window: on its SDL window when it has one (full screen on the desktop if
// asked), else surfaceless EGL. Null with *error set on failure.
std::unique_ptr<GlContext> CreateGlContext(HWND window, bool fullScreen, bool vsync, std::string* error);

}  // namespace d3d9
