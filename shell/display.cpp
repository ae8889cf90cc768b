/*
 * Opens a window with a Direct3D 9 device and wraps the device calls that drawing code repeats.
 * Both creation paths run MakeWindow first, which also obtains the Direct3D object, then fill in
 * the present parameters and pass them to MakeDevice, which needs that object and the window
 * handle. The device and the Direct3D object are globals shared by the whole process, while
 * window, aspect and full-screen flag belong to one Display. The drawing helpers use the device
 * without a null check, so they are valid only between a successful creation and Destroy.
 */
#include "display.h"

#include <cmath>
#include <cstdlib>

namespace shell {

IDirect3D9* direct3d = nullptr;
IDirect3DDevice9* device = nullptr;
DWORD deviceBehaviorFlags = D3DCREATE_HARDWARE_VERTEXPROCESSING;

namespace {

// Rounds first and clamps while still in float, because casting a negative or too large float to
// an unsigned integer is undefined. For example 0.4 scales to 102, and 1.2 scales to 306, which
// becomes 255.
DWORD PackComponent(float value) {
  const float scaled = std::nearbyint(value * 255.0f);  // the default rounding: ties to even
  // The negated form matters: a comparison with NaN is false, so a plain scaled <= 0 would let NaN
  // through to the cast.
  if (!(scaled > 0.0f)) {
    return 0;  // also NaN
  }
  if (scaled >= 255.0f) {
    return 255;
  }
  return static_cast<DWORD>(scaled);
}

constexpr float kQuarterPi = 3.14159265358979323846f / 4.0f;
// Pi in single precision divided by 180, as a double.
constexpr double kDegreesToRadians = 0.017453293005625408;

}  // namespace

D3DCOLOR PackColor(float red, float green, float blue, float alpha) {
  return (PackComponent(alpha) << 24) | (PackComponent(red) << 16) | (PackComponent(green) << 8) |
         PackComponent(blue);
}

// The default handling of a close request destroys the window, which arrives here as WM_DESTROY
// and puts WM_QUIT in the thread's message queue. Display::Destroy leads to the same message
// through DestroyWindow.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void Display::MakeWindow(HINSTANCE instance, DWORD style, int width, int height, int x, int y,
                         const char* title) {
  aspect = 4.0f / 3.0f;

  WNDCLASSA windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = nullptr;
  windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  // Without a background brush Windows does not paint over the client area between presented
  // frames.
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  // The title serves as class name and caption, so registration and the creation call below must
  // use the same string.
  windowClass.lpszClassName = title;
  RegisterClassA(&windowClass);

  // Width and height are the outer size. A WS_POPUP window has no frame, so its client area is
  // just as large; a WS_OVERLAPPEDWINDOW loses part of it to the title bar and borders.
  window = CreateWindowExA(0, title, title, style, x, y, width, height, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) {
    MessageBoxA(nullptr, "CreateWindowEx() failed", "", MB_OK);
  }

  direct3d = Direct3DCreate9(31);
  if (direct3d == nullptr) {
    // Without a Direct3D object no device can exist: the same end as a failed device.
    MessageBoxA(nullptr, "failed to create stuff", nullptr, MB_OK);
    std::exit(1);
  }
}

// The caller has already set the mode and the back buffer's size and format. The depth buffer
// requested here is needed by Clear, which clears colour and depth in one call.
void Display::MakeDevice(D3DPRESENT_PARAMETERS* params) {
  params->SwapEffect = D3DSWAPEFFECT_DISCARD;
  params->EnableAutoDepthStencil = TRUE;
  params->AutoDepthStencilFormat = D3DFMT_D24S8;

  if (direct3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, deviceBehaviorFlags,
                             params, &device) != D3D_OK) {
    MessageBoxA(nullptr, "failed to create stuff", nullptr, MB_OK);
    std::exit(1);
  }

  // Direct3D culls counter-clockwise triangles by default; with culling off, triangles are visible
  // from both sides whatever their winding.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
}

// Full screen takes the back buffer size from the arguments, windowed mode from the desktop:
// asking for 800 x 600 in a window on a 1920 x 1080 desktop gives an 800 x 600 window with a 1920
// x 1080 back buffer.
void Display::Create(HINSTANCE instance, int width, int height, int x, int y, bool fullScreen,
                     const char* title) {
  MakeWindow(instance, WS_POPUP | WS_VISIBLE, width, height, x, y, title);
  fullScreen_ = fullScreen;

  D3DPRESENT_PARAMETERS params{};
  D3DDISPLAYMODE mode{};
  if (fullScreen) {
    mode.Width = static_cast<UINT>(width);
    mode.Height = static_cast<UINT>(height);
    params.Windowed = FALSE;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    // ShowCursor moves a counter, and the cursor is visible while it is 0 or more. Destroy adds
    // one back.
    ShowCursor(FALSE);
  } else {
    direct3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
    params.Windowed = TRUE;
    params.BackBufferFormat = mode.Format;
  }
  params.BackBufferWidth = mode.Width;
  params.BackBufferHeight = mode.Height;
  MakeDevice(&params);
}

void Display::CreateWindowed(HINSTANCE instance, int width, int height, const char* title) {
  MakeWindow(instance, WS_OVERLAPPEDWINDOW | WS_VISIBLE, width, height, 0, 0, title);
  fullScreen_ = false;
  D3DPRESENT_PARAMETERS params{};
  params.Windowed = TRUE;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferWidth = static_cast<UINT>(width);
  params.BackBufferHeight = static_cast<UINT>(height);
  MakeDevice(&params);
}

void Display::SetFullScreen(bool fullScreen) {
  // Repeated requests must stop here, since each ShowCursor call counts: hiding twice would need
  // two shows to bring the cursor back.
  if (fullScreen == fullScreen_ || window == nullptr) {
    return;
  }
  fullScreen_ = fullScreen;
  SetWindowLongA(window, GWL_STYLE,
                 static_cast<LONG>(fullScreen ? WS_POPUP | WS_VISIBLE : WS_OVERLAPPEDWINDOW | WS_VISIBLE));
  ShowCursor(fullScreen ? FALSE : TRUE);
}

// The device goes before the window it presents into. ReleaseDevice uses both globals unchecked,
// so a successful creation must come first.
void Display::Destroy() {
  ReleaseDevice();
  ShowCursor(TRUE);
  if (window != nullptr) {
    DestroyWindow(window);
    window = nullptr;
  }
}

void Display::ReleaseDevice() {
  device->Release();
  direct3d->Release();
}

void Display::ClearShaders() {
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
}

void Display::Clear(float red, float green, float blue, float alpha) {
  // With no rectangles given, the viewport bounds the clear, so after BeginFrame the letterbox
  // bands are left alone.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, PackColor(red, green, blue, alpha),
                1.0f, 0);
}

void Display::ResetWorldView() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
}

// Starts the placement of a new object: TranslateWorld and RotateWorld multiply onto the matrix
// already set, so the previous object's placement would otherwise carry over.
void Display::ResetWorld() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_WORLD, &identity);
}

void Display::ResetTransforms() {
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
}

// The aspect is read during the call, so a later change has no effect until the camera is set
// again.
void Display::SetCamera(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                        float targetZ, float upX, float upY, float upZ) {
  const D3DXVECTOR3 eye(eyeX, eyeY, eyeZ);
  const D3DXVECTOR3 target(targetX, targetY, targetZ);
  const D3DXVECTOR3 up(upX, upY, upZ);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  device->SetTransform(D3DTS_VIEW, &view);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, kQuarterPi, aspect, 1.0f, 10000.0f);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

void Display::SetCameraFov(float eyeX, float eyeY, float eyeZ, float targetX, float targetY,
                           float targetZ, float upX, float upY, float upZ, float degrees) {
  const D3DXVECTOR3 eye(eyeX, eyeY, eyeZ);
  const D3DXVECTOR3 target(targetX, targetY, targetZ);
  const D3DXVECTOR3 up(upX, upY, upZ);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &target, &up);
  device->SetTransform(D3DTS_VIEW, &view);
  const auto fovy = static_cast<float>(static_cast<double>(degrees) * kDegreesToRadians);
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, fovy, 4.0f / 3.0f, 1.0f, 10000.0f);
  device->SetTransform(D3DTS_PROJECTION, &projection);
}

// The D3DX function takes yaw, pitch and roll, that is y, x and z, hence the order b, a, c.
// MultiplyTransform puts the new matrix to the left of the current one, so vertices meet it first
// and an earlier translation is applied after the turn.
void Display::RotateWorld(float a, float b, float c) {
  D3DXMATRIX rotation;
  D3DXMatrixRotationYawPitchRoll(&rotation, b, a, c);
  device->MultiplyTransform(D3DTS_WORLD, &rotation);
}

// Called after a rotation, this moves along the rotated axes: after a quarter roll that takes +x
// to +y, a translation by (1, 0, 0) shifts the object along +y.
void Display::TranslateWorld(float x, float y, float z) {
  D3DXMATRIX translation;
  D3DXMatrixTranslation(&translation, x, y, z);
  device->MultiplyTransform(D3DTS_WORLD, &translation);
}

// Blending stays enabled afterwards; no method of this class turns it off.
void Display::SetBlend(D3DBLEND source, D3DBLEND destination) {
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, source);
  device->SetRenderState(D3DRS_DESTBLEND, destination);
}

void Display::SetAmbient(float red, float green, float blue, float alpha) {
  device->SetRenderState(D3DRS_AMBIENT, PackColor(red, green, blue, alpha));
}

}  // namespace shell
