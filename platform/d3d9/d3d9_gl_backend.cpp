// The OpenGL backend. The back buffer is an offscreen framebuffer whose memory row 0 is the
// top row of the picture, as in Direct3D: viewports and scissors use Direct3D's y directly,
// read-back needs no flip, and presenting to a window flips once in the blit.
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "d3d9_backend.h"
#include "d3d9_gl_context.h"

namespace d3d9 {
namespace {

// Compare-before-set cache of the GL state that the backend changes; it never calls glGet.
class GlStateCache {
 public:
  void Scissor(bool enabled, GLint x, GLint y, GLsizei w, GLsizei h) {
    if (enabled != scissorEnabled_) {
      enabled ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
      scissorEnabled_ = enabled;
    }
    if (enabled && (x != scissor_[0] || y != scissor_[1] || w != scissor_[2] || h != scissor_[3])) {
      glScissor(x, y, w, h);
      scissor_[0] = x;
      scissor_[1] = y;
      scissor_[2] = w;
      scissor_[3] = h;
    }
  }
  void ColorMask(unsigned mask) {
    if (mask != colorMask_) {
      glColorMask((mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0, (mask & 8u) != 0);
      colorMask_ = mask;
    }
  }
  void DepthMask(bool write) {
    if (write != depthMask_) {
      glDepthMask(write ? GL_TRUE : GL_FALSE);
      depthMask_ = write;
    }
  }
  void StencilMask(GLuint mask) {
    if (mask != stencilMask_) {
      glStencilMask(mask);
      stencilMask_ = mask;
    }
  }
  void DrawFramebuffer(GLuint framebuffer) {
    if (framebuffer != drawFramebuffer_) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      drawFramebuffer_ = framebuffer;
    }
  }
  void ReadFramebuffer(GLuint framebuffer) {
    if (framebuffer != readFramebuffer_) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
      readFramebuffer_ = framebuffer;
    }
  }

 private:
  bool scissorEnabled_ = false;
  GLint scissor_[4] = {-1, -1, -1, -1};
  unsigned colorMask_ = 0xFu;
  bool depthMask_ = true;
  GLuint stencilMask_ = 0xFFFFFFFFu;
  GLuint drawFramebuffer_ = 0;
  GLuint readFramebuffer_ = 0;
};

class GlBackend final : public Backend {
 public:
  GlBackend(std::unique_ptr<GlContext> context, const TargetDesc& target)
      : context_(std::move(context)), target_(target) {}

  ~GlBackend() override {
    context_->MakeCurrent();
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &colorBuffer_);
    glDeleteRenderbuffers(1, &depthBuffer_);
  }

  bool Init(std::string* error) {
    context_->MakeCurrent();
    if (epoxy_gl_version() < 45) {
      *error = "OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
               std::to_string(epoxy_gl_version() % 10) + " is older than 4.5";
      return false;
    }
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer_ = renderer != nullptr ? renderer : "unknown renderer";

    // Direct3D's conventions: upper-left origin and a 0..1 depth range in clip space.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);

    glGenRenderbuffers(1, &colorBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    // X8R8G8B8 has no alpha to keep: an RGB target reads and blends as alpha 1.
    const GLenum colorFormat = target_.colorFormat == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8;
    glRenderbufferStorage(GL_RENDERBUFFER, colorFormat, static_cast<GLsizei>(target_.width),
                          static_cast<GLsizei>(target_.height));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    if (target_.depthFormat != D3DFMT_UNKNOWN) {
      glGenRenderbuffers(1, &depthBuffer_);
      glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
      const bool stencil = target_.depthFormat == D3DFMT_D24S8 || target_.depthFormat == D3DFMT_D24X8;
      glRenderbufferStorage(GL_RENDERBUFFER, stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16,
                            static_cast<GLsizei>(target_.width), static_cast<GLsizei>(target_.height));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                GL_RENDERBUFFER, depthBuffer_);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *error = "the back buffer framebuffer is incomplete";
      return false;
    }
    cache_.DrawFramebuffer(framebuffer_);
    cache_.ReadFramebuffer(framebuffer_);
    // The back buffer starts black, depth 1, stencil 0, like a fresh swap chain.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepthf(1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return true;
  }

  void Clear(const D3DRECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    context_->MakeCurrent();
    cache_.DrawFramebuffer(framebuffer_);
    cache_.Scissor(true, rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1);
    GLbitfield bits = 0;
    if ((flags & D3DCLEAR_TARGET) != 0) {
      cache_.ColorMask(0xFu);
      glClearColor(static_cast<float>((color >> 16) & 0xFFu) / 255.0f,
                   static_cast<float>((color >> 8) & 0xFFu) / 255.0f,
                   static_cast<float>(color & 0xFFu) / 255.0f,
                   static_cast<float>((color >> 24) & 0xFFu) / 255.0f);
      bits |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_ZBUFFER) != 0) {
      cache_.DepthMask(true);
      glClearDepthf(z);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_STENCIL) != 0) {
      cache_.StencilMask(0xFFu);
      glClearStencil(static_cast<GLint>(stencil & 0xFFu));
      bits |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(bits);
  }

  void Draw(const DrawCall&) override {
    if (!drawWarned_) {
      drawWarned_ = true;
      std::fprintf(stderr, "quil: d3d9: this build does not draw primitives yet\n");
    }
  }

  void Present() override {
    context_->MakeCurrent();
    if (!context_->HasWindow()) {
      glFlush();
      return;
    }
    int windowWidth = 0;
    int windowHeight = 0;
    context_->DrawableSize(&windowWidth, &windowHeight);
    // Scale the picture to the window with its aspect kept; the rest of the window is black.
    const double scale = std::min(static_cast<double>(windowWidth) / target_.width,
                                  static_cast<double>(windowHeight) / target_.height);
    const int width = static_cast<int>(target_.width * scale + 0.5);
    const int height = static_cast<int>(target_.height * scale + 0.5);
    const int x = (windowWidth - width) / 2;
    const int y = (windowHeight - height) / 2;
    cache_.DrawFramebuffer(0);
    cache_.ReadFramebuffer(framebuffer_);
    cache_.Scissor(false, 0, 0, 0, 0);
    cache_.ColorMask(0xFu);
    glViewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Row 0 of the back buffer is the top of the picture; the window's row 0 is its bottom.
    glBlitFramebuffer(0, 0, static_cast<GLint>(target_.width), static_cast<GLint>(target_.height),
                      x, y + height, x + width, y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    context_->SwapBuffers();
    cache_.DrawFramebuffer(framebuffer_);
  }

  void ReadBackBuffer(BackBufferImage* image) override {
    context_->MakeCurrent();
    image->width = static_cast<int>(target_.width);
    image->height = static_cast<int>(target_.height);
    image->pixels.assign(static_cast<std::size_t>(target_.width) * target_.height, 0u);
    cache_.ReadFramebuffer(framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine.
    glReadPixels(0, 0, static_cast<GLsizei>(target_.width), static_cast<GLsizei>(target_.height),
                 GL_BGRA, GL_UNSIGNED_BYTE, image->pixels.data());
  }

  void ForgetResource(std::uint64_t) override {}

  std::string Description() const override {
    return "OpenGL (" + renderer_ + "), " + context_->Kind();
  }

 private:
  std::unique_ptr<GlContext> context_;
  TargetDesc target_;
  GlStateCache cache_;
  std::string renderer_;
  GLuint framebuffer_ = 0;
  GLuint colorBuffer_ = 0;
  GLuint depthBuffer_ = 0;
  bool drawWarned_ = false;
};

}  // namespace

std::unique_ptr<Backend> CreateGlBackend(HWND window, const TargetDesc& target, std::string* error) {
  std::unique_ptr<GlContext> context = CreateGlContext(window, target.fullScreen, target.vsync, error);
  if (context == nullptr) {
    return nullptr;
  }
  auto backend = std::make_unique<GlBackend>(std::move(context), target);
  if (!backend->Init(error)) {
    return nullptr;
  }
  return backend;
}

}  // namespace d3d9
