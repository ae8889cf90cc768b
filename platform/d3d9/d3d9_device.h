// The device core: a shadow of every piece of Direct3D 9 state, answered from CPU memory, with
// argument checks at the boundary and a trace of every call. Drawing goes to a Backend.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base_util.h"
#include "d3d9.h"
#include "d3d9_backend.h"
#include "d3d9_draw_preparer.h"
#include "d3d9_host.h"
#include "d3d9_resources.h"
#include "d3d9_state_tables.h"

namespace d3d9 {

// Everything a draw depends on. Bound resources are held with a reference by the device.
struct DeviceState {
  // Indexed by the raw D3DRS_ value. Float states are kept as their bits, so a D3DRS_FOGEND of
  // 1.0f is stored as 0x3F800000.
  std::array<DWORD, kRenderStateCount> renderStates{};
  std::array<std::array<DWORD, kTextureStageStateCount>, kTextureStageCount> stageStates{};
  std::array<std::array<DWORD, kSamplerStateCount>, kSamplerCount> samplerStates{};
  D3DMATRIX world{};
  D3DMATRIX view{};
  D3DMATRIX projection{};
  std::array<D3DMATRIX, 8> textureTransforms{};
  D3DMATERIAL9 material{};
  D3DVIEWPORT9 viewport{};
  // Raw pointers: copying or destroying a DeviceState neither adds nor drops a reference. Null
  // means nothing is bound. The array has one entry per sampler, not per texture stage.
  std::array<Texture*, kSamplerCount> textures{};
  VertexBuffer* streamSource = nullptr;
  UINT streamOffset = 0;
  UINT streamStride = 0;
  IndexBuffer* indices = nullptr;
  DWORD fvf = 0;
  VertexDeclaration* declaration = nullptr;  // null while an FVF is in force
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  // One Vec4 per shader register, so register n is element n, not float n.
  std::array<Vec4, kVertexShaderConstantCount> vertexConstants{};
  std::array<Vec4, kPixelShaderConstantCount> pixelConstants{};
  bool softwareVertexProcessing = false;

  // These three accessors do not check their index, so the caller must pass a state, stage or type
  // that lies inside the arrays.
  DWORD RenderState(D3DRENDERSTATETYPE state) const { return renderStates[state]; }
  DWORD StageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const { return stageStates[stage][type]; }
  DWORD SamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const { return samplerStates[sampler][type]; }
};

// The state right after CreateDevice, without bound resources.
void ResetToDefaults(DeviceState* state, bool autoDepthStencil, UINT targetWidth, UINT targetHeight);

// Needed because a D3DMATRIX initialised with {} is all zeros, while a fresh device has to report
// ones on the diagonal.
D3DMATRIX IdentityMatrix();

class Device final : public IDirect3DDevice9 {
 public:
  // Takes over the backend. The new device already carries one public reference, which belongs to
  // whoever receives the pointer.
  Device(IDirect3D9* direct3d, std::unique_ptr<Backend> backend, const TargetDesc& target,
         bool autoDepthStencil, bool softwareVertexProcessing);

  ULONG AddRef() override;
  ULONG Release() override;

  // A rectangle that leaves the target is refused and the old one stays: on a target 800 wide, X 0
  // with Width 801 gives D3DERR_INVALIDCALL.
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  // count and rects must agree; a count of 1 with null rects is refused.
  HRESULT Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                DWORD stencil) override;
  // Scenes do not nest: a second BeginScene before EndScene is refused, and so is an EndScene
  // without a BeginScene.
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const RGNDATA* dirtyRegion) override;

  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;
  HRESULT GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) override;
  // The given matrix goes on the left: new = matrix x current, so with row vectors it acts on a
  // point before the current transform does.
  HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) override;

  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetMaterial(const D3DMATERIAL9* material) override;
  HRESULT GetMaterial(D3DMATERIAL9* material) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  // The returned pointer carries a reference of its own, which the caller must release. With
  // nothing bound the result is null.
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;

  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                             IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                        D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) override;

  HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                          UINT stride) override;
  HRESULT SetFVF(DWORD fvf) override;
  HRESULT GetFVF(DWORD* fvf) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
  // primCount counts primitives, not indices: a triangle list with primCount 2 reads six indices
  // from startIndex on. baseVertexIndex is added to each index.
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                               UINT numVertices, UINT startIndex, UINT primCount) override;

  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  // The count is in registers of four floats: startRegister 4 with a count of 2 reads eight floats
  // and fills registers 4 and 5.
  HRESULT SetVertexShaderConstantF(UINT startRegister, const float* constantData,
                                   UINT vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT startRegister, float* constantData,
                                   UINT vector4fCount) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* constantData,
                                  UINT vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT startRegister, float* constantData,
                                  UINT vector4fCount) override;

  // Host side.
  const DeviceState& State() const { return state_; }
  const TargetDesc& Target() const { return target_; }
  Backend& GetBackend() { return *backend_; }
  // An empty sink turns tracing off, since Tracing and TraceLine both test the sink itself.
  void SetTraceSink(TraceSink sink) { traceSink_ = std::move(sink); }
  void SetDrawSkipping(bool skip) { skipDrawing_ = skip; }
  // Lets a caller ask before it builds a line; the check in TraceLine comes only after the text
  // has been made.
  bool Tracing() const { return static_cast<bool>(traceSink_); }
  void TraceLine(std::string_view line) {
    if (traceSink_) {
      traceSink_(line);
    }
  }
  // Writes an unexpected value to standard error the first time it is seen.
  void LogOnce(const std::string& message);

  // Resources keep the device object alive after its last public Release.
  void AddPrivateRef() { ++privateRefs_; }
  // Each AddPrivateRef needs exactly one of these. The device can end with the last one, so a
  // resource must not touch its device pointer afterwards.
  void ReleasePrivateRef();
  // Goes through backend_, so a resource has to call it while its private reference still keeps
  // the device alive.
  void ForgetResource(std::uint64_t id) { backend_->ForgetResource(id); }

 private:
  // Private, so outside code can neither delete a device nor put one on the stack; its life ends
  // through the reference counts.
  ~Device();
  // The decoded program of a token stream, checked against its version's rules.
  std::optional<sm1::Shader> DecodeShader(const std::vector<DWORD>& tokens);
  // The pointers in state_ are raw, so the references they stand for must be given back
  // explicitly.
  void ReleaseBindings();
  void DestroyIfUnused();

  IDirect3D9* direct3d_;
  // Declared before preparer_ and so destroyed after it, because members are destroyed in reverse
  // order.
  std::unique_ptr<Backend> backend_;
  TargetDesc target_;
  DeviceState state_;
  std::unique_ptr<DrawPreparer> preparer_;
  bool inScene_ = false;
  bool skipDrawing_ = false;
  // Starts at 1 for the pointer that CreateDevice hands out.
  ULONG publicRefs_ = 1;
  ULONG privateRefs_ = 0;
  bool destroying_ = false;
  TraceSink traceSink_;
  base::LogOnce logOnce_{"quil: d3d9"};
};

// The core object behind an interface pointer the device handed out, or null.
Device* DeviceFromInterface(IDirect3DDevice9* device);

}  // namespace d3d9
