// The subset of the Win32 interface that the demo is written against: base types, the window
// class and window, message boxes, the cursor, the asynchronous key state and the current
// directory. Implemented on SDL2 (see win32_window.cpp); the entry point WinMain is called
// from main() in win32_entry.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- base types ------------------------------------------------------------------------------
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using INT = int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using FLOAT = float;
using HRESULT = std::int32_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using HANDLE = void*;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using ATOM = WORD;
using SHORT = std::int16_t;
using LONGLONG = std::int64_t;
using QWORD = std::uint64_t;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Calling-convention markers of the original interface; they carry no meaning here.
#define WINAPI
#define CALLBACK
#define APIENTRY

struct HWND__;
struct HINSTANCE__;
struct HMENU__;
struct HICON__;
struct HBRUSH__;
using HWND = HWND__*;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
using HMENU = HMENU__*;
using HICON = HICON__*;
using HCURSOR = HICON;
using HBRUSH = HBRUSH__*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct POINT {
  LONG x;
  LONG y;
};

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

// Region data of Present's dirty region; never used by the demo, so it stays opaque.
struct RGNDATA;

union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

// ---- results ---------------------------------------------------------------------------------
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- window class and window ---------------------------------------------------------------
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
};

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;

constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_SYSKEYDOWN = 0x0104;  // a key pressed while Alt is held

// lParam bit 29 of a key message: Alt was down.
constexpr LPARAM KF_ALTDOWN_BIT = LPARAM{1} << 29;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

constexpr int GWL_STYLE = -16;

constexpr int SW_SHOW = 5;

// Resource identifiers are small integers carried in a pointer.
inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id)); }
inline const LPCSTR IDC_ARROW = MAKEINTRESOURCEA(32512);

// ---- message boxes ---------------------------------------------------------------------------
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr int IDOK = 1;

// ---- keys ------------------------------------------------------------------------------------
constexpr int VK_RETURN = 0x0D;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SPACE = 0x20;
constexpr int VK_PRIOR = 0x21;  // Page Up
constexpr int VK_NEXT = 0x22;   // Page Down
constexpr int VK_END = 0x23;
constexpr int VK_HOME = 0x24;
constexpr int VK_LEFT = 0x25;
constexpr int VK_UP = 0x26;
constexpr int VK_RIGHT = 0x27;
constexpr int VK_DOWN = 0x28;
constexpr int VK_F11 = 0x7A;
constexpr int VK_F12 = 0x7B;
constexpr int VK_OEM_PERIOD = 0xBE;  // the '.' key

// ---- functions -------------------------------------------------------------------------------
ATOM RegisterClassA(const WNDCLASSA* wndClass);
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursorName);
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The path of the running program's file (module must be null), cut to size - 1 characters
// and terminated; returns the characters written, 0 on failure.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);

// Shows the text on standard error always, and in a modal box where a display exists.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

// Returns the new display count; the cursor is shown while the count is 0 or more.
int ShowCursor(BOOL show);

// Bit 15 set: the key is down now; bit 0 set: it was pressed since the previous query.
// Reading the Escape key pumps the window's events: closing the window or an interrupt
// signal (Ctrl-C) counts as a press of Escape.
SHORT GetAsyncKeyState(int virtualKey);

BOOL SetCurrentDirectoryA(LPCSTR path);

void Sleep(DWORD milliseconds);

// The thread's next message, removed from the queue with PM_REMOVE. Only key presses are
// queued (WM_KEYDOWN, or WM_SYSKEYDOWN with KF_ALTDOWN_BIT set while Alt is held), for every
// window (`window` and the filter range are not used). Pumps the window's events first.
BOOL PeekMessageA(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);

// GWL_STYLE only: WS_POPUP makes the window cover its display (full screen), a style without
// it makes an ordinary resizable window of the size it was created with. Returns the previous
// style, 0 for a null window or another index.
LONG SetWindowLongA(HWND window, int index, LONG newLong);

// The program's entry point, defined by the demo.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);
