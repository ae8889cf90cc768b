// Win32 window, message box, cursor, key state and directory functions on SDL2.
#include <SDL.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "win32_host.h"
#include "win32_window.h"
#include "windows.h"

namespace {

// Keeps one process-wide record that the Win32 calls read and change, starting SDL only when a
// call needs it. Keys arrive by two routes: injected presses wait in a list for GetAsyncKeyState,
// while SDL events pass through PumpEvents, which latches Escape and queues messages for
// PeekMessageA. Both calls pump first, so a program must keep calling one of them to notice keys,
// a closed window or an interrupt. The signal handler normally just sets a flag, which the next
// pump turns into Escape held down.
struct Win32State {
  bool headless = false;
  // Set on the first attempt, whatever its outcome, so a failed start is neither retried nor
  // reported again.
  bool videoTried = false;
  bool videoReady = false;
  // Keyed by an own copy of the class name. The stored WNDCLASSA is a shallow copy, so its string
  // pointers still refer to the caller's memory.
  std::map<std::string, WNDCLASSA> classes;
  std::vector<win32::ShownMessage> messages;
  // Presses from InjectKeyPress; each stays here until a query for that same key removes it.
  std::vector<int> injectedKeys;
  int cursorCount = 0;
  int liveWindows = 0;
  bool eventsReady = false;    // SDL's event queue runs (with video, or alone for injection)
  std::deque<MSG> keyMessages; // key presses not yet taken by PeekMessageA
  bool escapeLatched = false;  // a press seen since the last query
  bool closeRequested = false; // window closed or interrupted: stays pressed
  int quitCode = 0;
  bool quitPosted = false;
};

// The record is built on the first call and returned by reference, so every caller changes the
// same one.
Win32State& State() {
  static Win32State state;
  return state;
}

volatile std::sig_atomic_t interrupted = 0;  // the signal's number once one came
// Raised by MessageBoxA around the modal box and read by the handler; volatile sig_atomic_t is a
// type that a signal handler may portably write and the main code may read.
volatile std::sig_atomic_t messageBoxShowing = 0;

// A modal message box runs its own event loop, which never returns to the frame loop that
// reads `interrupted`: while one is up, an interrupt ends the process at once, with the
// shell's code for death by that signal.
extern "C" void OnInterrupt(int signal) {
  interrupted = signal;
  if (messageBoxShowing != 0) {
    // _exit skips atexit handlers and stream flushing, which are not allowed inside a signal
    // handler. SIGINT is 2, giving code 130; SIGTERM is 15, giving 143.
    _exit(128 + signal);
  }
}

// Called at the start of window creation, message boxes and both input queries, so whichever comes
// first installs the handler; call_once makes the later calls cheap.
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
    // Must come before SDL starts, or SDL may install its own SIGINT and SIGTERM handling.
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
        // Shut the driver down before setting the error text, so that the message printed below
        // gives this reason and not one left by the shutdown.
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

// The virtual key of an SDL key, 0 for keys the demo does not know.
int VirtualKeyOf(SDL_Keycode key) {
  // SDL's letter codes are lower-case ASCII and virtual keys are upper-case, so the offset from
  // 'a' is added to 'A': SDLK_c gives 'A' + 2, which is 'C'.
  if (key >= SDLK_a && key <= SDLK_z) {
    return 'A' + static_cast<int>(key - SDLK_a);
  }
  if (key >= SDLK_0 && key <= SDLK_9) {
    return '0' + static_cast<int>(key - SDLK_0);
  }
  switch (key) {
    case SDLK_RETURN: return VK_RETURN;
    // Both Enter keys share one virtual key, so the reverse mapping in SdlKeyOf can only give back
    // the main one.
    case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_F11: return VK_F11;
    case SDLK_F12: return VK_F12;
    case SDLK_PERIOD: return VK_OEM_PERIOD;
    default: return 0;
  }
}

// Reverse of VirtualKeyOf for injected keys. An unlisted key becomes SDLK_UNKNOWN, which
// VirtualKeyOf turns into 0, so QueueKey drops it and no message appears.
SDL_Keycode SdlKeyOf(int virtualKey) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    return SDLK_a + (virtualKey - 'A');
  }
  if (virtualKey >= '0' && virtualKey <= '9') {
    return SDLK_0 + (virtualKey - '0');
  }
  switch (virtualKey) {
    case VK_RETURN: return SDLK_RETURN;
    case VK_ESCAPE: return SDLK_ESCAPE;
    case VK_SPACE: return SDLK_SPACE;
    case VK_PRIOR: return SDLK_PAGEUP;
    case VK_NEXT: return SDLK_PAGEDOWN;
    case VK_END: return SDLK_END;
    case VK_HOME: return SDLK_HOME;
    case VK_LEFT: return SDLK_LEFT;
    case VK_UP: return SDLK_UP;
    case VK_RIGHT: return SDLK_RIGHT;
    case VK_DOWN: return SDLK_DOWN;
    case VK_F11: return SDLK_F11;
    case VK_F12: return SDLK_F12;
    case VK_OEM_PERIOD: return SDLK_PERIOD;
    default: return SDLK_UNKNOWN;
  }
}

// SDL's event queue without a display, for injected events.
bool EnsureEvents() {
  Win32State& state = State();
  if (!state.eventsReady) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Unlike the video start, a failure here is not remembered: the next injection tries again.
    state.eventsReady = SDL_InitSubSystem(SDL_INIT_EVENTS) == 0;
  }
  return state.eventsReady;
}

void QueueKey(const SDL_KeyboardEvent& key) {
  Win32State& state = State();
  const int virtualKey = VirtualKeyOf(key.keysym.sym);
  // The latch keeps a short press that begins and ends between two queries from being lost.
  if (virtualKey == VK_ESCAPE) {
    state.escapeLatched = true;
  }
  if (virtualKey == 0) {
    return;
  }
  const bool alt = (key.keysym.mod & KMOD_ALT) != 0;
  MSG message{};
  message.message = alt ? WM_SYSKEYDOWN : WM_KEYDOWN;
  message.wParam = static_cast<WPARAM>(virtualKey);
  // Bit 0 is a repeat count of 1, bit 30 marks an auto-repeat of a held key and bit 29 marks Alt.
  // A fresh Alt+Return gives 0x20000001, a repeated key without Alt 0x40000001.
  message.lParam = 1 | (key.repeat != 0 ? LPARAM{1} << 30 : 0) | (alt ? KF_ALTDOWN_BIT : 0);
  message.time = key.timestamp;
  state.keyMessages.push_back(message);
}

void PumpEvents() {
  Win32State& state = State();
  // Checked before the early return below, so an interrupt counts even when SDL was never started,
  // as in a headless run.
  if (interrupted != 0) {
    state.closeRequested = true;
  }
  if (!state.videoReady && !state.eventsReady) {
    return;
  }
  SDL_Event event;
  // Empties SDL's queue on every call. Events without a case here are discarded, so another reader
  // of the same queue would miss them.
  while (SDL_PollEvent(&event) != 0) {
    switch (event.type) {
      case SDL_QUIT:
        state.closeRequested = true;
        break;
      case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
          // Closing the window sends no WM_CLOSE to the window procedure; the program learns of it
          // through Escape. Nothing resets this flag, so the key stays down.
          state.closeRequested = true;
        }
        break;
      case SDL_KEYDOWN:
        QueueKey(event.key);
        break;
      default:
        break;
    }
  }
}

}  // namespace

namespace win32 {

// Changes only the flag, which window creation and message boxes consult when called; windows that
// already exist keep the form they were made in.
void SetHeadless(bool headless) { State().headless = headless; }
bool IsHeadless() { return State().headless; }
// Refers to the live list, so later message boxes and ClearShownMessages change what the caller
// sees.
const std::vector<ShownMessage>& ShownMessages() { return State().messages; }
void ClearShownMessages() { State().messages.clear(); }
void InjectKeyPress(int virtualKey) { State().injectedKeys.push_back(virtualKey); }

// Builds the event a keyboard would cause and sends it through SDL's queue, so that translation,
// Escape latching and message order run the same code as real input.
void InjectKeyEvent(int virtualKey, bool altDown) {
  if (!EnsureEvents()) {
    std::fprintf(stderr, "quil: SDL events: %s\n", SDL_GetError());
    return;
  }
  // Zeroed, so the repeat field is 0 and the event counts as a fresh press.
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.type = SDL_KEYDOWN;
  event.key.state = SDL_PRESSED;
  event.key.keysym.sym = SdlKeyOf(virtualKey);
  event.key.keysym.scancode = SDL_GetScancodeFromKey(event.key.keysym.sym);
  event.key.keysym.mod = altDown ? KMOD_LALT : KMOD_NONE;
  SDL_PushEvent(&event);
}
int CursorDisplayCount() { return State().cursorCount; }
int LiveWindowCount() { return State().liveWindows; }

}  // namespace win32

ATOM RegisterClassA(const WNDCLASSA* wndClass) {
  if (wndClass == nullptr || wndClass->lpszClassName == nullptr) {
    return 0;
  }
  // emplace leaves an existing entry untouched, so a second registration cannot replace the window
  // procedure of the first.
  auto [it, inserted] = State().classes.emplace(wndClass->lpszClassName, *wndClass);
  if (!inserted) {
    return 0;  // a class of that name exists already
  }
  // The size already includes the new class, so the first one gets 0xC001. A successful result
  // therefore differs from the failure value 0.
  return static_cast<ATOM>(0xC000u + State().classes.size());
}

// Makes a window of a registered class, returning null when the class is unknown, no display opens
// or SDL refuses. The live count rises only on success. The caller owns the record and releases it
// with DestroyWindow.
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
  // Copied from the class and possibly null. Creation itself sends the procedure no message.
  window->procedure = cls->second.lpfnWndProc;
  window->style = style;
  if (state.headless) {
    ++state.liveWindows;
    return window;
  }
  if (!EnsureVideo()) {
    delete window;
    return nullptr;
  }
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  // WS_POPUP takes precedence; otherwise all bits of WS_OVERLAPPEDWINDOW must be present for a
  // resizable window.
  if ((style & WS_POPUP) != 0) {
    flags |= SDL_WINDOW_BORDERLESS;
  } else if ((style & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW) {
    flags |= SDL_WINDOW_RESIZABLE;
    // Position (0, 0) is taken as no preference and centred. Only the parameters change; the
    // record keeps 0, 0.
    if (x == 0 && y == 0) {
      x = y = static_cast<int>(SDL_WINDOWPOS_CENTERED);
    }
  }
  if ((style & WS_VISIBLE) == 0) {
    flags |= SDL_WINDOW_HIDDEN;
  }
  // The device asks for an OpenGL 4.5 core context on this window.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // Like the context version, this must be set before SDL_CreateWindow, because the window's pixel
  // format is chosen at creation.
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  window->sdlWindow = SDL_CreateWindow(window->title.c_str(), x, y, width, height, flags);
  if (window->sdlWindow == nullptr) {
    std::fprintf(stderr, "quil: SDL_CreateWindow: %s\n", SDL_GetError());
    delete window;
    return nullptr;
  }
  ++state.liveWindows;
  return window;
}

BOOL DestroyWindow(HWND window) {
  if (window == nullptr) {
    return FALSE;
  }
  if (window->procedure != nullptr) {
    // Sent first, while the record and its SDL window are still intact, so the procedure can use
    // the handle.
    window->procedure(window, WM_DESTROY, 0, 0);
  }
  if (window->sdlWindow != nullptr) {
    SDL_DestroyWindow(window->sdlWindow);
  }
  // Every copy of the handle dangles from here on.
  delete window;
  --State().liveWindows;
  return TRUE;
}

// Closing is the only default action: WM_CLOSE destroys the window, which in turn sends WM_DESTROY
// to its procedure. Other messages are ignored and yield 0.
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
  // Only the address matters: it is non-null and the same on each call, whatever module name is
  // given.
  static char moduleToken;
  return reinterpret_cast<HMODULE>(&moduleToken);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module != nullptr || fileName == nullptr || size == 0) {
    return 0;
  }
  // readlink writes no terminator and cuts long paths silently, so one byte is held back. With
  // size 1 it is offered no room, fails, and the result is an empty string and 0.
  const ssize_t length = readlink("/proc/self/exe", fileName, size - 1);
  if (length <= 0) {
    fileName[0] = '\0';
    return 0;
  }
  fileName[length] = '\0';
  return static_cast<DWORD>(length);
}

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT /*type*/) {
  // Windows titles a box without a caption "Error".
  const std::string shownCaption = caption != nullptr ? caption : "Error";
  const std::string shownText = text != nullptr ? text : "";
  Win32State& state = State();
  InstallInterruptHandler();
  // Recorded before any attempt to show the box, so headless runs and runs without a display keep
  // the message too.
  state.messages.push_back({shownCaption, shownText});
  if (shownCaption.empty()) {
    std::fprintf(stderr, "quil: %s\n", shownText.c_str());
  } else {
    std::fprintf(stderr, "quil: %s: %s\n", shownCaption.c_str(), shownText.c_str());
  }
  // The box may block for long, and the _exit paths do not flush streams, so the text must be out
  // by now.
  std::fflush(stderr);
  if (!state.headless && EnsureVideo()) {
    SDL_Window* parent = win32::HasSdlWindow(owner) ? owner->sdlWindow : nullptr;
    // Raise the flag first, then check for an interrupt. A signal before this line is caught by
    // the check, and one after it ends the process in the handler; the other order would leave a
    // gap between them.
    messageBoxShowing = 1;
    if (interrupted != 0) {
      _exit(128 + interrupted);  // interrupted before the box came up: it would wait in vain
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, shownCaption.c_str(), shownText.c_str(), parent);
    messageBoxShowing = 0;
  }
  // The answer is the same whether or not a box was shown.
  return IDOK;
}

int ShowCursor(BOOL show) {
  Win32State& state = State();
  // Calls nest: from 0, two hides give -2, and it takes two shows to bring the cursor back.
  state.cursorCount += show != FALSE ? 1 : -1;
  if (state.videoReady) {
    SDL_ShowCursor(state.cursorCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
  }
  return state.cursorCount;
}

// Pumps first, then combines injected presses, the Escape latch and the held state into one
// result. For keys other than Escape only injected presses count, so a real key press is seen
// through PeekMessageA instead.
SHORT GetAsyncKeyState(int virtualKey) {
  Win32State& state = State();
  InstallInterruptHandler();
  PumpEvents();
  bool pressedSince = false;
  for (auto it = state.injectedKeys.begin(); it != state.injectedKeys.end(); ++it) {
    if (*it == virtualKey) {
      // Removes one entry per query, so two injected presses of a key are reported by two calls.
      // The erase invalidates the iterator, so the loop must end here.
      state.injectedKeys.erase(it);
      pressedSince = true;
      break;
    }
  }
  bool down = false;
  if (virtualKey == VK_ESCAPE) {
    pressedSince = pressedSince || state.escapeLatched;
    // Cleared once read, so a press is reported a single time; an injected press and a latched one
    // in the same query merge into one.
    state.escapeLatched = false;
    if (state.videoReady) {
      // SDL updates this array while events are processed, so it is current only because
      // PumpEvents ran above.
      const Uint8* keys = SDL_GetKeyboardState(nullptr);
      down = keys != nullptr && keys[SDL_SCANCODE_ESCAPE] != 0;
    }
    // A closed window or an interrupt keeps Escape held down.
    down = down || state.closeRequested;
  }
  // Escape held since a new press gives 0x8001; a closed window without a press gives 0x8000,
  // which is negative as a SHORT, so callers should test bits or compare with 0.
  unsigned result = (down ? 0x8000u : 0u) | (pressedSince ? 1u : 0u);
  return static_cast<SHORT>(result);
}

BOOL PeekMessageA(LPMSG message, HWND /*window*/, UINT /*filterMin*/, UINT /*filterMax*/, UINT removeFlags) {
  Win32State& state = State();
  InstallInterruptHandler();
  PumpEvents();
  // The pump has already run, so even a null message pointer lets Escape and close requests
  // through, and no message is removed.
  if (message == nullptr || state.keyMessages.empty()) {
    return FALSE;
  }
  *message = state.keyMessages.front();
  if ((removeFlags & PM_REMOVE) != 0) {
    state.keyMessages.pop_front();
  }
  return TRUE;
}

LONG SetWindowLongA(HWND window, int index, LONG newLong) {
  if (window == nullptr || index != GWL_STYLE) {
    return 0;
  }
  const auto previous = static_cast<LONG>(window->style);
  // The record is updated for headless windows too, so the next call returns this style as the
  // previous one.
  window->style = static_cast<DWORD>(newLong);
  if (window->sdlWindow != nullptr) {
    if ((window->style & WS_POPUP) != 0) {
      // Cover the display first: without a window manager the full-screen request alone
      // changes nothing on screen.
      SDL_Rect bounds;
      // Uses the display the window is on now. If its bounds cannot be read, the full-screen
      // request is still made.
      if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window->sdlWindow), &bounds) == 0) {
        SDL_SetWindowBordered(window->sdlWindow, SDL_FALSE);
        SDL_SetWindowPosition(window->sdlWindow, bounds.x, bounds.y);
        SDL_SetWindowSize(window->sdlWindow, bounds.w, bounds.h);
      }
      SDL_SetWindowFullscreen(window->sdlWindow, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
      // Leave full screen first, so that the border, size and position below apply to an ordinary
      // window.
      SDL_SetWindowFullscreen(window->sdlWindow, 0);
      SDL_SetWindowBordered(window->sdlWindow, SDL_TRUE);
      SDL_SetWindowResizable(window->sdlWindow, SDL_TRUE);
      // The record still holds the size from creation, since the full-screen branch does not write
      // to it.
      SDL_SetWindowSize(window->sdlWindow, window->width, window->height);
      SDL_SetWindowPosition(window->sdlWindow, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
  }
  return previous;
}

// Changes the directory of the whole process, so relative paths opened afterwards start from the
// new one.
BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (path == nullptr) {
    return FALSE;
  }
  return chdir(path) == 0 ? TRUE : FALSE;
}

// Blocks the calling thread without pumping events; keys and close requests wait until the next
// input query.
void Sleep(DWORD milliseconds) { SDL_Delay(milliseconds); }
