// The CPU backend: the device's prepared draws go to the tile rasterizer (platform/d3d9/cpu),
// which draws into the back buffer and depth buffer kept here in memory. The core runs every
// draw's vertex stage on the CPU. Present hands the frame to the rasterizer's workers and
// returns, so that the next frame is prepared while they draw this one; in a window it first
// shows the frame drawn before, scaled with its aspect kept (black bars): into the window's
// own surface by the rasterizer's threads (no OpenGL involved, which on a machine without a
// GPU would scale on the processor too, more slowly), or where the window has no 32-bit surface
// through an SDL renderer. The window's surface is shown as soon as it is updated, so frames
// go to it at most once a display refresh, as a swap chain's default interval has them. A
// read-back waits for the drawing and copies.
#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base_util.h"
#include "cpu_raster.h"
#include "d3d9_backend.h"
#include "d3d9_present_pacing.h"
#include "sm1_pixel_machine.h"
#include "win32_window.h"

namespace d3d9 {
namespace {

// QUIL_CPU_SIMD (sse2, avx2 or avx512) narrows the rasterizer's instruction set (the vertex
// stage reads it too) and QUIL_CPU_THREADS (1 to 64) sets its thread count, to compare them; by
// default it takes the widest instruction set the processor has and a thread per processor.
cpu::RendererOptions RendererOptionsFromEnvironment() {
  cpu::RendererOptions options;
  const char* threads = std::getenv("QUIL_CPU_THREADS");
  if (threads != nullptr && *threads != '\0') {
    char* end = nullptr;
    const long count = std::strtol(threads, &end, 10);
    if (*end == '\0' && count >= 1 && count <= 64) {
      options.threads = static_cast<int>(count);
    } else {
      std::fprintf(stderr, "quil: d3d9: QUIL_CPU_THREADS is not a number from 1 to 64; one thread per processor\n");
    }
  }
  const char* simd = std::getenv("QUIL_CPU_SIMD");
  if (simd == nullptr || *simd == '\0') {
    return options;
  }
  const std::string_view name(simd);
  if (name == "sse2") {
    options.instructionSet = cpu::InstructionSet::Sse2;
  } else if (name == "avx2") {
    options.instructionSet = cpu::InstructionSet::Avx2;
  } else if (name == "avx512") {
    options.instructionSet = cpu::InstructionSet::Avx512;
  } else {
    std::fprintf(stderr, "quil: d3d9: QUIL_CPU_SIMD is neither sse2, avx2 nor avx512; using the widest\n");
  }
  return options;
}

// Memory on cache-line boundaries: the back buffer's rows (3,200 bytes at 800 pixels) then all
// start on one, where the rasterizer's clears store whole vectors past the caches.
template <typename T>
struct CacheLineAllocator {
  using value_type = T;
  static constexpr std::align_val_t kAlignment{64};
  CacheLineAllocator() = default;
  template <typename U>
  explicit CacheLineAllocator(const CacheLineAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kAlignment)); }
  void deallocate(T* p, std::size_t) { ::operator delete(p, kAlignment); }
  bool operator==(const CacheLineAllocator&) const { return true; }
};

class CpuBackend final : public Backend {
 public:
  CpuBackend(HWND window, const TargetDesc& target)
      : window_(win32::HasSdlWindow(window) ? window->sdlWindow : nullptr),
        target_(target),
        renderer_(RendererOptionsFromEnvironment()) {
    const std::size_t pixels = static_cast<std::size_t>(target.width) * target.height;
    color_.assign(pixels, 0u);
    if (target.depthFormat != D3DFMT_UNKNOWN) {
      depth_.assign(pixels, 1.0f);
    }
    cpu::Target t;
    t.color = color_.data();
    t.depth = depth_.empty() ? nullptr : depth_.data();
    t.width = target.width;
    t.height = target.height;
    t.colorPitch = target.width;
    t.depthPitch = target.width;
    t.hasAlpha = target.colorFormat == D3DFMT_A8R8G8B8;
    renderer_.SetTarget(t);
    // The back buffer starts black and depth 1, like a fresh swap chain.
    renderer_.Clear(0, 0, static_cast<int>(target.width), static_cast<int>(target.height),
                    D3DCLEAR_TARGET | (depth_.empty() ? 0u : static_cast<std::uint32_t>(D3DCLEAR_ZBUFFER)), 0u, 1.0f);
  }

  ~CpuBackend() override {
    renderer_.Finish();
    if (texture_ != nullptr) {
      SDL_DestroyTexture(texture_);
    }
    if (sdlRenderer_ != nullptr) {
      SDL_DestroyRenderer(sdlRenderer_);
    }
  }

  bool Init(std::string* error) {
    if (window_ == nullptr) {
      return true;
    }
    if (target_.fullScreen) {
      SDL_Rect bounds;
      if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &bounds) == 0) {
        SDL_SetWindowPosition(window_, bounds.x, bounds.y);
        SDL_SetWindowSize(window_, bounds.w, bounds.h);
      }
      SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    // The window system's own buffer (shared memory on X11), not one SDL keeps in an OpenGL
    // texture: where OpenGL is a software renderer, that costs more than drawing the frame.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (WindowSurface() != nullptr) {
      if (target_.vsync) {
        SDL_DisplayMode mode{};
        const bool known = SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(window_), &mode) == 0;
        pacer_.emplace(known ? mode.refresh_rate : 0);
      }
      return true;
    }
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    sdlRenderer_ = SDL_CreateRenderer(window_, -1, target_.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
    if (sdlRenderer_ == nullptr) {
      *error = std::string("SDL_CreateRenderer: ") + SDL_GetError();
      return false;
    }
    texture_ = SDL_CreateTexture(sdlRenderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                 static_cast<int>(target_.width), static_cast<int>(target_.height));
    if (texture_ == nullptr) {
      *error = std::string("SDL_CreateTexture: ") + SDL_GetError();
      return false;
    }
    return true;
  }

  void Clear(const D3DRECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD) override {
    const std::uint32_t drawn = flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER);
    if (drawn != 0) {
      renderer_.Clear(rect.x1, rect.y1, rect.x2, rect.y2, drawn, color, z);
    }
  }

  bool RunsVertexStage() const override { return false; }

  void Draw(const PreparedDraw& draw) override {
    if (draw.vertexInput != VertexInput::Transformed || draw.indices == nullptr) {
      return;
    }
    cpu::DrawState& s = state_;
    const FixedFunctionConstants& c = *draw.fixedConstants;
    s.pixelProgram = nullptr;
    s.pixelShader = nullptr;
    if (draw.pixelShader != nullptr) {
      s.pixelProgram = PixelProgramFor(*draw.pixelShader);
      s.pixelShader = &draw.pixelShader->Program();
      std::memcpy(s.pixelConstants, draw.pixelConstants, sizeof s.pixelConstants);
    }
    const PixelStageKey& key = draw.pixelKey;
    s.stageCount = key.stageCount;
    s.specularEnable = key.specularEnable;
    std::copy(std::begin(c.textureFactor), std::end(c.textureFactor), s.textureFactor);
    for (std::size_t n = 0; n < kStageCount; ++n) {
      cpu::TextureStage& stage = s.stages[n];
      const StageKey& k = key.stages[n];
      const bool inCascade = n < key.stageCount;
      stage.colorOp = inCascade ? k.colorOp : static_cast<std::uint8_t>(D3DTOP_DISABLE);
      stage.alphaOp = inCascade ? k.alphaOp : static_cast<std::uint8_t>(D3DTOP_DISABLE);
      std::copy(std::begin(k.colorArg), std::end(k.colorArg), stage.colorArg);
      std::copy(std::begin(k.alphaArg), std::end(k.alphaArg), stage.alphaArg);
      stage.resultArg = k.resultArg;
      // The vertex stage has put the set TEXCOORDINDEX names into register n.
      stage.texCoordSet = static_cast<std::uint8_t>(n);
      std::copy(std::begin(c.bumpMatrix[n]), std::end(c.bumpMatrix[n]), stage.bumpMatrix);
      stage.luminanceScale = c.bumpLuminance[n][0];
      stage.luminanceOffset = c.bumpLuminance[n][1];
      std::copy(std::begin(c.stageConstant[n]), std::end(c.stageConstant[n]), stage.constant);

      const PreparedTexture& texture = draw.textures[n];
      s.textures[n] = texture.texture != nullptr ? TextureFor(*texture.texture) : nullptr;
      cpu::SamplerState& sampler = s.samplers[n];
      sampler.addressU = texture.sampler.addressU;
      sampler.addressV = texture.sampler.addressV;
      sampler.magFilter = texture.sampler.magFilter;
      sampler.minFilter = texture.sampler.minFilter;
      sampler.mipFilter = texture.sampler.mipFilter;
      sampler.maxMipLevel = texture.sampler.maxMipLevel;
      sampler.mipLodBias = texture.sampler.mipLodBias;
      sampler.borderColor = texture.sampler.borderColor;
    }
    const OutputDesc& out = draw.output;
    s.cullMode = out.cull;
    s.viewport = {out.viewport.X, out.viewport.Y, out.viewport.Width, out.viewport.Height, out.viewport.MinZ,
                  out.viewport.MaxZ};
    s.depthEnable = out.depth.test;
    s.depthWrite = out.depth.write;
    s.depthFunc = out.depth.func;
    s.alphaTest = out.alphaFunc != D3DCMP_ALWAYS;
    s.alphaFunc = out.alphaFunc;
    s.alphaRef = out.alphaReference;
    s.blend.enable = out.blend.enable;
    s.blend.source = out.blend.source;
    s.blend.destination = out.blend.destination;
    s.blend.op = out.blend.op;
    s.blend.separateAlpha = true;  // the core has resolved the alpha factors
    s.blend.sourceAlpha = out.blend.sourceAlpha;
    s.blend.destinationAlpha = out.blend.destinationAlpha;
    s.blend.opAlpha = out.blend.opAlpha;
    s.blend.factor = out.blend.factor;
    s.colorWriteMask = out.colorWrite;

    const TransformedVertices& t = draw.transformed;
    cpu::VertexData vertices;
    vertices.floats = t.data;
    vertices.count = static_cast<std::uint32_t>(t.count);
    vertices.stride = static_cast<std::uint32_t>(t.floatsPerVertex);
    for (std::size_t n = 0; n < kTexCoordRegisterCount; ++n) {
      vertices.texCoord[n] = t.texCoordSlot[n] >= 0 ? 12 + 4 * t.texCoordSlot[n] : -1;
    }
    const IndexBuffer& indexBuffer = *draw.indices;
    const bool sixteenBit = indexBuffer.Format() == D3DFMT_INDEX16;
    cpu::IndexData indices;
    indices.indices = indexBuffer.Bytes().data() + static_cast<std::size_t>(draw.startIndex) * (sixteenBit ? 2u : 4u);
    indices.sixteenBit = sixteenBit;
    indices.triangleCount = draw.primitiveCount;
    indices.indexBias = static_cast<std::int64_t>(draw.baseVertexIndex) - t.firstVertex;
    indices.lowest = draw.minIndex;  // found by the device, which checks every draw's indices
    indices.highest = draw.maxIndex;
    renderer_.Draw(s, vertices, indices);
  }

  void Present() override {
    if (window_ == nullptr) {
      renderer_.Submit();
      ReportProblems();
      return;
    }
    // The window shows the frame submitted at the last Present: one frame behind, as a GPU
    // with a frame in flight is.
    renderer_.FinishSubmitted();
    if (sdlRenderer_ == nullptr) {
      SDL_Surface* surface = WindowSurface();
      if (surface != nullptr) {
        DrawIntoSurface(*surface);
      }
      renderer_.Submit();
      if (surface != nullptr) {
        if (pacer_) {
          // The workers draw the next frame meanwhile.
          std::this_thread::sleep_until(pacer_->Next(PresentPacer::Clock::now()));
        }
        SDL_UpdateWindowSurface(window_);
      }
    } else {
      SDL_UpdateTexture(texture_, nullptr, color_.data(), static_cast<int>(target_.width * 4));
      renderer_.Submit();
      int windowWidth = 0;
      int windowHeight = 0;
      SDL_GetRendererOutputSize(sdlRenderer_, &windowWidth, &windowHeight);
      const SDL_Rect destination = Letterbox(windowWidth, windowHeight);
      SDL_SetRenderDrawColor(sdlRenderer_, 0, 0, 0, 255);
      SDL_RenderClear(sdlRenderer_);
      SDL_RenderCopy(sdlRenderer_, texture_, nullptr, &destination);
      SDL_RenderPresent(sdlRenderer_);
    }
    ReportProblems();
  }

  void ReadBackBuffer(BackBufferImage* image) override {
    image->width = static_cast<int>(target_.width);
    image->height = static_cast<int>(target_.height);
    // An X8R8G8B8 target already holds alpha 0xFF: the rasterizer stores it so.
    image->pixels.resize(color_.size());
    renderer_.Copy(color_.data(), color_.size() * sizeof(std::uint32_t), image->pixels.data());
  }

  void Finish() override { renderer_.Finish(); }

  void ForgetResource(std::uint64_t id) override {
    auto it = textures_.find(id);
    if (it != textures_.end()) {
      renderer_.Finish();  // recorded draws may still read it
      textures_.erase(it);
    }
  }

  std::string Description() const override {
    const int threads = renderer_.ThreadCount();
    return std::string("CPU rasterizer (") + cpu::InstructionSetName(renderer_.ActiveInstructionSet()) + ", " +
           std::to_string(threads) + (threads == 1 ? " thread), " : " threads), ") +
           (window_ != nullptr ? "SDL window" : "headless");
  }
  const char* Name() const override { return "cpu"; }

 private:
  struct TextureEntry {
    cpu::Texture texture;
    std::vector<std::uint64_t> versions;
  };

  // The rasterizer's copy of the texture, converted again when a level changed.
  const cpu::Texture* TextureFor(const Texture& texture) {
    TextureEntry& entry = textures_[texture.Id()];
    const std::vector<TextureLevel>& levels = texture.Levels();
    bool changed = entry.versions.size() != levels.size();
    for (std::size_t i = 0; !changed && i < levels.size(); ++i) {
      changed = entry.versions[i] != levels[i].version;
    }
    if (changed) {
      levels_.clear();
      entry.versions.clear();
      const std::size_t bytesPerTexel = BytesPerTexel(texture.Format());
      for (const TextureLevel& level : levels) {
        levels_.push_back({level.width, level.height, level.width * bytesPerTexel, level.bytes.data(), level.version});
        entry.versions.push_back(level.version);
      }
      renderer_.UpdateTexture(entry.texture, texture.Format(), levels_);
    }
    return &entry.texture;
  }

  // The picture scaled to a window of this size with its aspect kept, centred.
  SDL_Rect Letterbox(int windowWidth, int windowHeight) const {
    const double scale = std::min(static_cast<double>(windowWidth) / target_.width,
                                  static_cast<double>(windowHeight) / target_.height);
    const int width = static_cast<int>(target_.width * scale + 0.5);
    const int height = static_cast<int>(target_.height * scale + 0.5);
    return {(windowWidth - width) / 2, (windowHeight - height) / 2, width, height};
  }

  // The window's surface when its pixels are 32-bit xRGB words, else null.
  SDL_Surface* WindowSurface() const {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || surface->format == nullptr) {
      return nullptr;
    }
    const std::uint32_t format = surface->format->format;
    const bool xrgb = format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888;
    return xrgb && surface->pitch % 4 == 0 ? surface : nullptr;
  }

  // The finished back buffer scaled into the surface; the bars are painted black whenever the
  // surface is new (the window was made or resized).
  void DrawIntoSurface(SDL_Surface& surface) {
    if (SDL_MUSTLOCK(&surface) && SDL_LockSurface(&surface) != 0) {
      return;
    }
    auto* pixels = static_cast<std::uint32_t*>(surface.pixels);
    const auto pitch = static_cast<std::size_t>(surface.pitch / 4);
    if (&surface != paintedSurface_ || surface.w != paintedWidth_ || surface.h != paintedHeight_) {
      for (int y = 0; y < surface.h; ++y) {
        std::fill_n(pixels + static_cast<std::size_t>(y) * pitch, surface.w, 0xFF000000u);
      }
      paintedSurface_ = &surface;
      paintedWidth_ = surface.w;
      paintedHeight_ = surface.h;
    }
    const SDL_Rect box = Letterbox(surface.w, surface.h);
    if (box.w > 0 && box.h > 0) {
      renderer_.Scale(color_.data(), static_cast<int>(target_.width), static_cast<int>(target_.height), target_.width,
                      pixels + static_cast<std::size_t>(box.y) * pitch + static_cast<std::size_t>(box.x), box.w, box.h,
                      pitch);
    }
    if (SDL_MUSTLOCK(&surface)) {
      SDL_UnlockSurface(&surface);
    }
  }

  const sm1::PixelProgram* PixelProgramFor(const PixelShader& shader) {
    auto found = pixelPrograms_.find(shader.Id());
    if (found == pixelPrograms_.end()) {
      std::string error;
      std::optional<sm1::PixelProgram> program = sm1::PixelProgram::Create(shader.Program(), &error);
      if (!program) {
        logOnce_("a pixel shader cannot run on the CPU: " + error);
      }
      found = pixelPrograms_.emplace(shader.Id(), std::move(program)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  void ReportProblems() {
    const std::string problems = renderer_.Problems();
    if (problems.size() == reportedProblems_) {
      return;
    }
    std::size_t start = reportedProblems_;
    while (start < problems.size()) {
      std::size_t end = problems.find('\n', start);
      if (end == std::string::npos) {
        end = problems.size();
      }
      if (end > start) {
        logOnce_(problems.substr(start, end - start));
      }
      start = end + 1;
    }
    reportedProblems_ = problems.size();
  }

  SDL_Window* window_;
  TargetDesc target_;
  std::vector<std::uint32_t, CacheLineAllocator<std::uint32_t>> color_;
  std::vector<float, CacheLineAllocator<float>> depth_;
  cpu::Renderer renderer_;
  cpu::DrawState state_;
  std::unordered_map<std::uint64_t, TextureEntry> textures_;
  std::unordered_map<std::uint64_t, std::optional<sm1::PixelProgram>> pixelPrograms_;
  std::vector<cpu::Texture::Level> levels_;
  SDL_Renderer* sdlRenderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  std::optional<PresentPacer> pacer_;  // frames into the window surface, with vertical sync
  const SDL_Surface* paintedSurface_ = nullptr;  // the surface whose bars are painted
  int paintedWidth_ = 0;
  int paintedHeight_ = 0;
  std::size_t reportedProblems_ = 0;
  base::LogOnce logOnce_{"quil: d3d9"};
};

}  // namespace

std::unique_ptr<Backend> CreateCpuBackend(HWND window, const TargetDesc& target, std::string* error) {
  auto backend = std::make_unique<CpuBackend>(window, target);
  if (!backend->Init(error)) {
    return nullptr;
  }
  return backend;
}

}  // namespace d3d9
