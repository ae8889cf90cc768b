// A backend that draws nothing: the device core can be tested without a GPU or OpenGL.
#include <algorithm>

#include "d3d9_backend.h"

namespace d3d9 {
namespace {

class NullBackend final : public Backend {
 public:
  explicit NullBackend(const TargetDesc& target) : target_(target) {}

  void Clear(const D3DRECT&, DWORD, D3DCOLOR, float, DWORD) override {}
  void Draw(const PreparedDraw&) override {}
  // Claims the vertex stage for the backend, the VertexInput::Stream case; as Draw discards its
  // input, no vertex is transformed here.
  bool RunsVertexStage() const override { return true; }
  void Present() override {}
  void ReadBackBuffer(BackBufferImage* image) override {
    image->width = static_cast<int>(target_.width);
    image->height = static_cast<int>(target_.height);
    // assign replaces whatever a reused image held, leaving exactly width x height zeros: 640 x
    // 480 gives 307200. The cast makes the product a std::size_t.
    image->pixels.assign(static_cast<std::size_t>(target_.width) * target_.height, 0u);
  }
  void Finish() override {}
  void ForgetResource(std::uint64_t) override {}
  std::string Description() const override { return "null backend"; }
  const char* Name() const override { return "null"; }

 private:
  // Kept only for the size that ReadBackBuffer reports.
  TargetDesc target_;
};

}  // namespace

std::unique_ptr<Backend> CreateNullBackend(const TargetDesc& target) {
  return std::make_unique<NullBackend>(target);
}

}  // namespace d3d9
