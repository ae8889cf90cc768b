// Win32 window, message box, cursor, key state and directory functions on SDL2.
#include <SDL.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32_host.h"
#include "win32_window.h"
#include "windows.h"

namespace {

struct Win32State {
  bool headless = false;
  bool videoTried = false;
  bool videoReady = false;
  std::map<std::string, WNDCLASSA> classes;
  std::vector<win32::ShownMessage> messages;
  std::vector<int> injectedKeys;
  int cursorCount = 0;
  bool escapeLatched = false;  // a press seen since the last query
  bool closeRequested = false; // window closed or interrupted: stays pressed
  int quitCode = 0;
  bool quitPosted = false;
};

Win32State& State() {
  static Win32State state;
  return state;
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

void InstallInterruptHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
}

// Starts SDL's video subsystem once; false when there is no display to open.
bool EnsureVideo() {
  Win32State& state = State();
  if (!state.videoTried) {
    state.videoTried = true;
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (std::getenv("WAYLAND_DISPLAY") == nullptr) {
      // Without a Wayland session, probing for one only prints noise.
      SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,kmsdrm");
    }
    state.videoReady = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (state.videoReady) {
      // SDL's offscreen and dummy drivers stand in when there is no display: no window
      // would ever be seen, so they count as none.
      const char* driver = SDL_GetCurrentVideoDriver();
      const std::string name = driver != nullptr ? driver : "";
      if (name == "offscreen" || name == "dummy") {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_SetError("no display (only SDL's %s video driver)", name.c_str());
        state.videoReady = false;
      }
    }
    if (!state.videoReady) {
      std::fprintf(stderr, "quil: no display: %s\n", SDL_GetError());
    }
  }
  return state.videoReady;
}

void PumpEvents() {
  Win32State& state = State();
  if (interrupted != 0) {
    state.closeRequested = true;
  }
  if (!state.videoReady) {
    return;
  }
  SDL_Event event;
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        state.closeRequested = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          state.closeRequested = true;
        }
        break;
      case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) {
          state.escapeLatched = true;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace

namespace win32 {

void SetHeadless(bool headless) { State().headless = headless; }
bool IsHeadless() { return State().headless; }
const std::vector<ShownMessage>& ShownMessages() { return State().messages; }
void ClearShownMessages() { State().messages.clear(); }
void InjectKeyPress(int virtualKey) { State().injectedKeys.push_back(virtualKey); }
int CursorDisplayCount() { return State().cursorCount; }

}  // namespace win32

ATOM RegisterClassA(const WNDCLASSA* wndClass) {
  if (wndClass == nullptr || wndClass->lpszClassName == nullptr) {
    return 0;
  }
  auto [it, inserted] = State().classes.emplace(wndClass->lpszClassName, *wndClass);
  if (!inserted) {
    return 0;  // a class of that name exists already
  }
  return static_cast<ATOM>(0xC000u + State().classes.size());
}

HWND CreateWindowExA(DWORD /*exStyle*/, LPCSTR className, LPCSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND /*parent*/, HMENU /*menu*/,
                     HINSTANCE /*instance*/, LPVOID /*param*/) {
  Win32State& state = State();
  InstallInterruptHandler();
  if (className == nullptr) {
    return nullptr;
  }
  auto cls = state.classes.find(className);
  if (cls == state.classes.end()) {
    return nullptr;
  }
  auto* window = new HWND__;
  window->title = windowName != nullptr ? windowName : "";
  window->x = x;
  window->y = y;
  window->width = width;
  window->height = height;
  window->procedure = cls->second.lpfnWndProc;
  if (state.headless) {
    return window;
  }
  if (!EnsureVideo()) {
    delete window;
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  if ((style & WS_POPUP) != 0) {
    flags |= SDL_WINDOW_BORDERLESS;
  }
  if ((style & WS_VISIBLE) == 0) {
    flags |= SDL_WINDOW_HIDDEN;
  }
  // The device asks for an OpenGL 4.5 core context on this window.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window->sdlWindow = SDL_CreateWindow(window->title.c_str(), x, y, width, height, flags);
  if (window->sdlWindow == nullptr) {
    std::fprintf(stderr, "quil: SDL_CreateWindow: %s\n", SDL_GetError());
    delete window;
    return nullptr;
  }
  return window;
}

BOOL DestroyWindow(HWND window) {
  if (window == nullptr) {
    return FALSE;
  }
  if (window->procedure != nullptr) {
    window->procedure(window, WM_DESTROY, 0, 0);
  }
  if (window->sdlWindow != nullptr) {
    SDL_DestroyWindow(window->sdlWindow);
  }
  delete window;
  return TRUE;
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
  if (message == WM_CLOSE) {
    DestroyWindow(window);
  }
  return 0;
}

void PostQuitMessage(int exitCode) {
  State().quitPosted = true;
  State().quitCode = exitCode;
}

HCURSOR LoadCursorA(HINSTANCE /*instance*/, LPCSTR cursorName) {
  // Only the system arrow exists; the handle is a token that nothing dereferences.
  return reinterpret_cast<HCURSOR>(const_cast<char*>(cursorName));
}

HMODULE GetModuleHandleA(LPCSTR /*moduleName*/) {
  static char moduleToken;
  return reinterpret_cast<HMODULE>(&moduleToken);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT /*type*/) {
  // Windows titles a box without a caption "Error".
  const std::string shownCaption = caption != nullptr ? caption : "Error";
  const std::string shownText = text != nullptr ? text : "";
  State().messages.push_back({shownCaption, shownText});
  if (shownCaption.empty()) {
    std::fprintf(stderr, "quil: %s\n", shownText.c_str());
  } else {
    std::fprintf(stderr, "quil: %s: %s\n", shownCaption.c_str(), shownText.c_str());
  }
  std::fflush(stderr);
  if (!State().headless && EnsureVideo()) {
    SDL_Window* parent = win32::HasSdlWindow(owner) ? owner->sdlWindow : nullptr;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, shownCaption.c_str(), shownText.c_str(), parent);
  }
  return IDOK;
}

int ShowCursor(BOOL show) {
  Win32State& state = State();
  state.cursorCount += show != FALSE ? 1 : -1;
  if (state.videoReady) {
    SDL_ShowCursor(state.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  }
  return state.cursorCount;
}

SHORT GetAsyncKeyState(int virtualKey) {
  Win32State& state = State();
  InstallInterruptHandler();
  PumpEvents();
  bool pressedSince = false;
  for (auto it = state.injectedKeys.begin(); it != state.injectedKeys.end(); ++it) {
    if (*it == virtualKey) {
      state.injectedKeys.erase(it);
      pressedSince = true;
      break;
    }
  }
  bool down = false;
  if (virtualKey == VK_ESCAPE) {
    pressedSince = pressedSince || state.escapeLatched;
    state.escapeLatched = false;
    if (state.videoReady) {
      const Uint8* keys = SDL_GetKeyboardState(nullptr);
      down = keys != nullptr && keys[SDL_SCANCODE_ESCAPE] != 0;
    }
    // A closed window or an interrupt keeps Escape held down.
    down = down || state.closeRequested;
  }
  unsigned result = (down ? 0x8000u : 0u) | (pressedSince ? 1u : 0u);
  return static_cast<SHORT>(result);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr) {
    return FALSE;
  }
  return chdir(path) == 0 ? TRUE : FALSE;
}
