// Host-side controls of the device that the original interface does not have: the backend to
// draw with, reading back the back buffer, and the call trace. Used by tools and tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "d3d9.h"

namespace d3d9 {

enum class BackendKind {
  // QUIL_BACKEND (cpu, gl or null) when set, else gl on a GPU, or cpu where OpenGL is a
  // software renderer (llvmpipe, softpipe, swrast) or no OpenGL context can be made.
  Automatic,
  OpenGL,     // draws through OpenGL 4.5 (EGL headless, or the window's SDL context)
  Cpu,        // the device's own tile rasterizer, into memory
  Null,       // keeps all state and draws nothing: for testing the device core
};

// The backend of devices created from now on. Automatic unless set.
void SetBackendKind(BackendKind kind);

// "cpu", "gl" or "null" as BackendKind; false for any other text.
bool ParseBackendKind(std::string_view name, BackendKind* kind);

// The short name of the backend a device draws with: "gl", "cpu" or "null" ("none" for a null
// device). Tools print it.
std::string BackendName(IDirect3DDevice9* device);

// The back buffer as 32-bit 0xAARRGGBB values, row 0 at the top, width x height entries.
// An X8R8G8B8 back buffer reads with alpha 0xFF.
struct BackBufferImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)]; }
};

// D3DERR_INVALIDCALL for a null device or image; the Null backend reads all zeros.
HRESULT ReadBackBuffer(IDirect3DDevice9* device, BackBufferImage* image);

// Receives one line per device call while set: the call's name and its arguments, e.g.
// "SetRenderState D3DRS_CULLMODE D3DCULL_NONE". An empty function turns tracing off.
using TraceSink = std::function<void(std::string_view line)>;
void SetTraceSink(IDirect3DDevice9* device, TraceSink sink);

// Writes a line of the caller's into the trace (frame markers and the like), if tracing.
void TraceNote(IDirect3DDevice9* device, std::string_view note);

// While skipping, Clear, draws and Present change no pixel: everything else (state, resources,
// locks, the trace) goes on as usual. Lets a tool replay frames whose pictures it does not
// need at the cost of the CPU work alone.
void SetDrawSkipping(IDirect3DDevice9* device, bool skip);

// Blocks until everything drawn so far is in the back buffer (for timing).
void FinishDrawing(IDirect3DDevice9* device);

// A one-line description of what draws, e.g. "OpenGL 4.5 (llvmpipe), EGL headless".
std::string BackendDescription(IDirect3DDevice9* device);

}  // namespace d3d9
