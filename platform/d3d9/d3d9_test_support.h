// Test helpers: a headless device with the demo's presentation parameters.
#pragma once

#include <string>

#include "d3d9.h"
#include "d3d9_host.h"
#include "win32_host.h"
#include "windows.h"

namespace d3d9::testing {

// A headless 800x600 X8R8G8B8 device with a D24S8 depth buffer. Release it when done.
inline IDirect3DDevice9* CreateTestDevice(BackendKind backend,
                                          DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
  win32::SetHeadless(true);
  SetBackendKind(backend);
  static HWND window = [] {
    WNDCLASSA windowClass{};
    windowClass.lpszClassName = "quil-test";
    RegisterClassA(&windowClass);
    return CreateWindowExA(0, "quil-test", "quil-test", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr,
                           nullptr, nullptr);
  }();
  IDirect3D9* direct3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = 800;
  params.BackBufferHeight = 600;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.SwapEffect = D3DSWAPEFFECT_DISCARD;
  params.EnableAutoDepthStencil = TRUE;
  params.AutoDepthStencilFormat = D3DFMT_D24S8;
  IDirect3DDevice9* device = nullptr;
  direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, behavior, &params, &device);
  direct3d->Release();
  return device;
}

// A backend and a vertex processing mode: the draw conformance tests run in each.
struct DrawMode {
  BackendKind backend = BackendKind::OpenGL;
  DWORD behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
};

inline constexpr DrawMode kDrawModes[] = {
    {BackendKind::OpenGL, D3DCREATE_HARDWARE_VERTEXPROCESSING},
    {BackendKind::OpenGL, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
    {BackendKind::Cpu, D3DCREATE_HARDWARE_VERTEXPROCESSING},
    {BackendKind::Cpu, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
};

// "GlHardware", "CpuSoftware", ...: a test name suffix.
inline std::string DrawModeName(const DrawMode& mode) {
  return std::string(mode.backend == BackendKind::Cpu ? "Cpu" : "Gl") +
         (mode.behavior == D3DCREATE_SOFTWARE_VERTEXPROCESSING ? "Software" : "Hardware");
}

}  // namespace d3d9::testing
