/*
 * Creates an OpenGL context either on an SDL window or, when the handle has none, headless through
 * EGL's surfaceless platform. The factory at the end picks the class, runs its Create once and
 * hands out the object only if that succeeded, with the context already current. Both classes
 * share the currentContext pointer: MakeCurrent skips the driver call when the pointer already
 * names the object, and the destructors clear it. A context made current by any other route would
 * leave that pointer stale.
 */
#include "d3d9_gl_context.h"

#include <SDL.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstring>

#include "win32_window.h"

namespace d3d9 {
namespace {

// The context current on this thread, so that switching between devices stays cheap.
const GlContext* currentContext = nullptr;

// Matches whole space-separated words, since a plain substring search would accept a longer name.
// Looking for "EGL_KHR_image" in "EGL_KHR_image_base EGL_KHR_image", the hit at offset 0 is
// followed by '_' and rejected, and the one at offset 19 ends the string and counts. A null list,
// which eglQueryString returns on failure, holds no extensions.
bool HasExtension(const char* list, const char* name) {
  if (list == nullptr) {
    return false;
  }
  const std::size_t length = std::strlen(name);
  for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + 1, name)) {
    const bool startOk = p == list || p[-1] == ' ';
    const bool endOk = p[length] == ' ' || p[length] == '\0';
    if (startOk && endOk) {
      return true;
    }
  }
  return false;
}

class EglSurfacelessContext final : public GlContext {
 public:
  ~EglSurfacelessContext() override {
    if (context_ != EGL_NO_CONTEXT) {
      // EGL puts off destroying a context that is still current, so it is released first. Clearing
      // the pointer also keeps a later object allocated at the same address from passing for
      // current and skipping its switch.
      if (currentContext == this) {
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        currentContext = nullptr;
      }
      eglDestroyContext(display_, context_);
    }
  }

  bool Create(std::string* error) {
    // Client extensions are queried without a display, so this works before any display is
    // initialised.
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
      *error = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
      return false;
    }
    display_ = SharedDisplay();
    if (display_ == EGL_NO_DISPLAY) {
      *error = "eglInitialize failed on the surfaceless platform";
      return false;
    }
    // eglCreateContext builds for the API bound at that moment, and EGL starts out with OpenGL ES,
    // so this must come first.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
      *error = "eglBindAPI(EGL_OPENGL_API) failed";
      return false;
    }
    // Stays null when the display supports EGL_KHR_no_config_context, where null means a context
    // without a config.
    EGLConfig config = nullptr;
    const char* displayExtensions = eglQueryString(display_, EGL_EXTENSIONS);
    if (!HasExtension(displayExtensions, "EGL_KHR_no_config_context")) {
      const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
      EGLint count = 0;
      // eglChooseConfig can succeed with zero matches, hence the separate test of count.
      if (eglChooseConfig(display_, configAttributes, &config, 1, &count) != EGL_TRUE || count < 1) {
        *error = "no EGL config for desktop OpenGL";
        return false;
      }
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                        EGL_CONTEXT_MINOR_VERSION, 5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
      *error = "eglCreateContext for OpenGL 4.5 core failed";
      return false;
    }
    MakeCurrent();
    return true;
  }

  void MakeCurrent() override {
    if (currentContext != this) {
      eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_);
      currentContext = this;
    }
  }
  void DrawableSize(int* width, int* height) override {
    *width = 0;
    *height = 0;
  }
  void SwapBuffers() override {}
  bool HasWindow() const override { return false; }
  std::string Kind() const override { return "EGL headless"; }

 private:
  // One display for the process: initialising it is costly and terminating it would pull the
  // rug from under other live devices.
  static EGLDisplay SharedDisplay() {
    // The initialiser runs once, on first use. A failure is kept too, so later calls get
    // EGL_NO_DISPLAY without another attempt.
    static EGLDisplay display = [] {
      EGLDisplay d = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      EGLint major = 0;
      EGLint minor = 0;
      if (d == EGL_NO_DISPLAY || eglInitialize(d, &major, &minor) != EGL_TRUE) {
        return EGL_NO_DISPLAY;
      }
      return d;
    }();
    return display;
  }

  EGLDisplay display_ = EGL_NO_DISPLAY;
  EGLContext context_ = EGL_NO_CONTEXT;
};

class SdlWindowContext final : public GlContext {
 public:
  explicit SdlWindowContext(SDL_Window* window) : window_(window) {}
  ~SdlWindowContext() override {
    if (context_ != nullptr) {
      if (currentContext == this) {
        currentContext = nullptr;
      }
      SDL_GL_DeleteContext(context_);
    }
  }

  bool Create(bool fullScreen, bool vsync, std::string* error) {
    if (fullScreen) {
      // Cover the desktop first: without a window manager the full-screen request below
      // changes nothing on screen, and the picture must still fill it.
      SDL_Rect bounds;
      if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds) == 0) {
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
      }
      if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        // A window that cannot go full screen still shows the picture.
        SDL_Log("full screen refused: %s", SDL_GetError());
      }
    }
    context_ = SDL_GL_CreateContext(window_);
    if (context_ == nullptr) {
      *error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
      return false;
    }
    // SDL_GL_CreateContext leaves the new context current, so only the record needs updating. The
    // swap interval applies to the current context and so has to be set after creation.
    currentContext = this;
    SDL_GL_SetSwapInterval(vsync ? 1 : 0);
    return true;
  }

  void MakeCurrent() override {
    if (currentContext != this) {
      SDL_GL_MakeCurrent(window_, context_);
      currentContext = this;
    }
  }
  void DrawableSize(int* width, int* height) override { SDL_GL_GetDrawableSize(window_, width, height); }
  void SwapBuffers() override { SDL_GL_SwapWindow(window_); }
  bool HasWindow() const override { return true; }
  std::string Kind() const override { return "SDL window"; }

 private:
  // Not owned: the destructor deletes only the GL context, so the window must outlive this object.
  SDL_Window* window_;
  SDL_GLContext context_ = nullptr;
};

}  // namespace

std::unique_ptr<GlContext> CreateGlContext(HWND window, bool fullScreen, bool vsync, std::string* error) {
  // The handle is dereferenced only after this test passes. The headless branch ignores fullScreen
  // and vsync.
  if (win32::HasSdlWindow(window)) {
    auto context = std::make_unique<SdlWindowContext>(window->sdlWindow);
    if (!context->Create(fullScreen, vsync, error)) {
      return nullptr;
    }
    return context;
  }
  auto context = std::make_unique<EglSurfacelessContext>();
  // On failure the half-built object is destroyed on return and the reason is left in *error, so
  // error must not be null.
  if (!context->Create(error)) {
    return nullptr;
  }
  return context;
}

}  // namespace d3d9
