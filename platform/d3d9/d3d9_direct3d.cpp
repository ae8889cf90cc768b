// The Direct3D object: adapter queries and device creation.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "d3d9.h"
#include "d3d9_backend.h"
#include "d3d9_device.h"
#include "d3d9_host.h"
#include "win32_window.h"

namespace d3d9 {
namespace {

// One value for the whole process, created on first use and returned by reference so that
// SetBackendKind can assign to it.
BackendKind& SelectedBackend() {
  static BackendKind kind = BackendKind::Automatic;
  return kind;
}

// The backend to make: the program's choice, else QUIL_BACKEND, else the default.
BackendKind ResolveBackend(BackendKind chosen) {
  // An unset or empty variable leaves the choice Automatic, and so does an unknown name, because
  // ParseBackendKind writes only on success: "gl" gives OpenGL, while "GL" gives the message and
  // stays Automatic.
  if (chosen == BackendKind::Automatic) {
    const char* variable = std::getenv("QUIL_BACKEND");
    if (variable != nullptr && *variable != '\0' && !ParseBackendKind(variable, &chosen)) {
      // Kept across calls, so a program that creates several devices gets the message once.
      static bool said = false;
      if (!said) {
        std::fprintf(stderr, "quil: d3d9: QUIL_BACKEND is neither cpu, gl nor null; using the default\n");
        said = true;
      }
    }
  }
  return chosen;
}

// The size reported when SDL cannot tell the desktop's.
constexpr UINT kHeadlessWidth = 800;
constexpr UINT kHeadlessHeight = 600;

class Direct3D final : public IDirect3D9 {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is copied first, because refs_ no longer exists after delete this.
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }

  UINT GetAdapterCount() override { return 1; }

  HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override {
    if (adapter != D3DADAPTER_DEFAULT || mode == nullptr) {
      return D3DERR_INVALIDCALL;
    }
    mode->Width = kHeadlessWidth;
    mode->Height = kHeadlessHeight;
    mode->RefreshRate = 60;
    mode->Format = D3DFMT_X8R8G8B8;
    SDL_DisplayMode desktop;
    // The fallback values are already in place, so a failed query leaves a complete mode. SDL can
    // be asked only once its video part is running.
    if (SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      mode->Width = static_cast<UINT>(desktop.w);
      mode->Height = static_cast<UINT>(desktop.h);
      mode->RefreshRate = static_cast<UINT>(desktop.refresh_rate);
    }
    return D3D_OK;
  }

  HRESULT CreateDevice(UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow, DWORD behaviorFlags,
                       D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** result) override {
    // Checked on its own and then cleared, so that every later refusal leaves the caller with
    // null.
    if (result == nullptr) {
      return D3DERR_INVALIDCALL;
    }
    *result = nullptr;
    if (adapter != D3DADAPTER_DEFAULT || params == nullptr ||
        (deviceType != D3DDEVTYPE_HAL && deviceType != D3DDEVTYPE_REF)) {
      return D3DERR_INVALIDCALL;
    }
    // Exactly one vertex processing mode; mixed processing runs as hardware.
    const DWORD modes = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                         D3DCREATE_HARDWARE_VERTEXPROCESSING |
                                         D3DCREATE_MIXED_VERTEXPROCESSING);
    // The mask drops all other behaviour flags. With no mode set the rest is 0, and with two set
    // it equals no single flag, so both cases are refused.
    if (modes != D3DCREATE_SOFTWARE_VERTEXPROCESSING && modes != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        modes != D3DCREATE_MIXED_VERTEXPROCESSING) {
      return D3DERR_INVALIDCALL;
    }
    // The window in the parameters takes precedence over the focus window.
    HWND window = params->hDeviceWindow != nullptr ? params->hDeviceWindow : focusWindow;
    BackendKind kind = ResolveBackend(SelectedBackend());
    const bool nullBackend = kind == BackendKind::Null;
    // Automatic needs a window as well, since it can only end in OpenGL or the cpu backend.
    if (window == nullptr && !nullBackend) {
      return D3DERR_INVALIDCALL;
    }
    TargetDesc target;
    target.width = params->BackBufferWidth;
    target.height = params->BackBufferHeight;
    // If either side is zero, both come from the window: 640 by 0 in a 1024 by 768 window gives
    // 1024 by 768. Full screen and windowless devices must name their size.
    if (params->Windowed != FALSE && window != nullptr && (target.width == 0 || target.height == 0)) {
      target.width = static_cast<UINT>(window->width);
      target.height = static_cast<UINT>(window->height);
    }
    // Catches sizes that are still zero after the step above. 8192 is accepted and 8193 is not.
    if (target.width == 0 || target.height == 0 || target.width > 8192 || target.height > 8192) {
      return D3DERR_INVALIDCALL;
    }
    switch (params->BackBufferFormat) {
      case D3DFMT_X8R8G8B8:
      case D3DFMT_A8R8G8B8:
        target.colorFormat = params->BackBufferFormat;
        break;
      case D3DFMT_UNKNOWN:
        // An unknown format means no preference, which is allowed only in a window.
        if (params->Windowed == FALSE) {
          return D3DERR_INVALIDCALL;
        }
        target.colorFormat = D3DFMT_X8R8G8B8;
        break;
      default:
        return D3DERR_NOTAVAILABLE;
    }
    if (params->EnableAutoDepthStencil != FALSE) {
      if (params->AutoDepthStencilFormat != D3DFMT_D24S8 && params->AutoDepthStencilFormat != D3DFMT_D24X8 &&
          params->AutoDepthStencilFormat != D3DFMT_D16) {
        return D3DERR_NOTAVAILABLE;
      }
      target.depthFormat = params->AutoDepthStencilFormat;
    }
    // Only the immediate interval turns vsync off; parameters left at zero wait for the display.
    target.vsync = params->PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE;
    target.fullScreen = params->Windowed == FALSE;

    std::unique_ptr<Backend> backend;
    std::string error;
    if (nullBackend) {
      backend = CreateNullBackend(target);
    } else if (kind == BackendKind::OpenGL || kind == BackendKind::Automatic) {
      backend = CreateGlBackend(window, target, &error);
      // By default a GPU draws; where OpenGL is a software renderer or cannot be had, the
      // device's own rasterizer, which is faster than a general one on the processor.
      if (kind == BackendKind::Automatic && (backend == nullptr || backend->DrawsInGeneralSoftware())) {
        // Lets go of the OpenGL backend before the cpu backend is made for the same window.
        // Changing kind then sends control into the block below.
        backend.reset();
        kind = BackendKind::Cpu;
      } else if (backend == nullptr) {
        std::fprintf(stderr, "quil: d3d9: no OpenGL 4.5 device: %s\n", error.c_str());
        return D3DERR_NOTAVAILABLE;
      }
    }
    // A separate test, not an else branch, because it serves both an explicit cpu choice and the
    // fallback from Automatic.
    if (kind == BackendKind::Cpu) {
      backend = CreateCpuBackend(window, target, &error);
      if (backend == nullptr) {
        std::fprintf(stderr, "quil: d3d9: the cpu backend cannot show its pictures: %s\n", error.c_str());
        return D3DERR_NOTAVAILABLE;
      }
    }
    const bool software = modes == D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    *result = new Device(this, std::move(backend), target, params->EnableAutoDepthStencil != FALSE, software);
    return D3D_OK;
  }

 private:
  // The first reference belongs to the caller of Direct3DCreate9.
  ULONG refs_ = 1;
};

}  // namespace

// Takes effect at the next CreateDevice; existing devices keep their backend.
void SetBackendKind(BackendKind kind) { SelectedBackend() = kind; }

// The match is exact, including case. On failure kind is left untouched, which ResolveBackend
// relies on to keep Automatic.
bool ParseBackendKind(std::string_view name, BackendKind* kind) {
  if (name == "cpu") {
    *kind = BackendKind::Cpu;
  } else if (name == "gl") {
    *kind = BackendKind::OpenGL;
  } else if (name == "null") {
    *kind = BackendKind::Null;
  } else {
    return false;
  }
  return true;
}

std::string BackendName(IDirect3DDevice9* device) {
  Device* core = DeviceFromInterface(device);
  return core == nullptr ? std::string("none") : std::string(core->GetBackend().Name());
}

HRESULT ReadBackBuffer(IDirect3DDevice9* device, BackBufferImage* image) {
  Device* core = DeviceFromInterface(device);
  if (core == nullptr || image == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  core->GetBackend().ReadBackBuffer(image);
  return D3D_OK;
}

// A null device is ignored here and in the three functions that follow. An empty sink stops the
// trace.
void SetTraceSink(IDirect3DDevice9* device, TraceSink sink) {
  if (Device* core = DeviceFromInterface(device)) {
    core->SetTraceSink(std::move(sink));
  }
}

void SetDrawSkipping(IDirect3DDevice9* device, bool skip) {
  if (Device* core = DeviceFromInterface(device)) {
    core->SetDrawSkipping(skip);
  }
}

void FinishDrawing(IDirect3DDevice9* device) {
  if (Device* core = DeviceFromInterface(device)) {
    core->GetBackend().Finish();
  }
}

// Puts the caller's own text between the traced calls; without a sink it does nothing.
void TraceNote(IDirect3DDevice9* device, std::string_view note) {
  if (Device* core = DeviceFromInterface(device)) {
    core->TraceLine(note);
  }
}

std::string BackendDescription(IDirect3DDevice9* device) {
  Device* core = DeviceFromInterface(device);
  return core == nullptr ? std::string("no device") : core->GetBackend().Description();
}

}  // namespace d3d9

// The version argument is ignored. The object starts with one reference, which the caller gives
// back with Release.
IDirect3D9* Direct3DCreate9(UINT /*sdkVersion*/) { return new d3d9::Direct3D; }
