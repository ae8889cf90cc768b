// The window record behind an HWND, shared with the device layer, which needs the SDL window
// to create its OpenGL context on. Internal to the platform layers.
#pragma once

#include <string>

#include "windows.h"

struct SDL_Window;

struct HWND__ {
  SDL_Window* sdlWindow = nullptr;  // null for a headless window
  std::string title;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool fullScreen = false;
  DWORD style = 0;
  WNDPROC procedure = nullptr;
};

namespace win32 {

// True when the window shows on a real display (an SDL window backs it).
inline bool HasSdlWindow(HWND window) { return window != nullptr && window->sdlWindow != nullptr; }

}  // namespace win32
