/*
 * Implements a Direct3D 9 device as a state machine in front of a pluggable backend. A typical
 * setter traces the call, validates its arguments, stores the value in state_ and tells preparer_
 * which derived data has gone stale. DrawIndexedPrimitive then checks the bound buffers against
 * the requested range, has preparer_ turn state_ into a PreparedDraw and passes that to backend_.
 * Draws are accepted only between BeginScene and EndScene. Bound resources are held by reference
 * count, and the device itself lives until both its public and its private counts reach zero.
 */
#include "d3d9_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d3d9_trace.h"
#include "d3d9_vertex_layout.h"
#include "sm1_validator.h"

namespace d3d9 {
namespace {

// Index of a transform in the state, or -1 for one the device does not keep.
D3DMATRIX* TransformSlot(DeviceState& state, D3DTRANSFORMSTATETYPE type) {
  // Yields a pointer into the caller's state, so Set, Get and MultiplyTransform share one lookup
  // and can write through the result. The texture enumerators are consecutive, which lets a
  // subtraction serve as the array index: D3DTS_TEXTURE2 selects textureTransforms[2].
  switch (type) {
    case D3DTS_WORLD: return &state.world;
    case D3DTS_VIEW: return &state.view;
    case D3DTS_PROJECTION: return &state.projection;
    case D3DTS_TEXTURE0:
    case D3DTS_TEXTURE1:
    case D3DTS_TEXTURE2:
    case D3DTS_TEXTURE3:
    case D3DTS_TEXTURE4:
    case D3DTS_TEXTURE5:
    case D3DTS_TEXTURE6:
    case D3DTS_TEXTURE7:
      return &state.textureTransforms[type - D3DTS_TEXTURE0];
  }
  // Anything else, such as the further world matrices used for vertex blending, has no slot.
  // Callers must test for null before they dereference.
  return nullptr;
}

// a x b for row vectors: (a x b)[i][j] = sum_k a[i][k] b[k][j].
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
  // The product is built in a local, so the caller may assign it back over one of the operands, as
  // MultiplyTransform does with its slot.
  D3DMATRIX out{};
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                    a.m[i][3] * b.m[3][j];
    }
  }
  return out;
}

// Points a binding slot at another object and moves the reference count along with it: the slot
// owns one reference to whatever it holds. Null is allowed on both sides, so the same helper
// binds, replaces and unbinds.
template <typename T>
void Rebind(T*& slot, T* object) {
  if (slot == object) {
    return;
  }
  // The new object gains its reference before the old one loses its own. If releasing the old
  // object drops the last other reference to the new one, the new one still survives.
  if (object != nullptr) {
    object->AddRef();
  }
  if (slot != nullptr) {
    slot->Release();
  }
  slot = object;
}

// Gets from a public interface pointer to this library's own class. The result is also null when
// the object is of some other class, so setters compare it with the original pointer: null in and
// null out means unbind, non-null in and null out means a foreign object to refuse.
template <typename Core, typename Interface>
Core* CoreOf(Interface* object) {
  return object == nullptr ? nullptr : dynamic_cast<Core*>(object);
}

// Gives trace lines a number for a resource, with 0 standing for nothing bound.
template <typename Core>
std::uint64_t IdOf(const Core* object) {
  return object == nullptr ? 0 : object->Id();
}

// Guards the indexing of stageStates. Textures and samplers are bounded by kSamplerCount instead,
// so the two limits must not be swapped.
bool ValidStage(DWORD stage) { return stage < kTextureStageCount; }

}  // namespace

// The empty braces zero all sixteen elements, which leaves just the diagonal to set.
D3DMATRIX IdentityMatrix() {
  D3DMATRIX m{};
  m._11 = m._22 = m._33 = m._44 = 1.0f;
  return m;
}

// Fills in the values of a fresh device from the state tables. Arrays are zeroed first, so an
// entry with no table row reads as 0 rather than as leftover data. Bound resources and
// softwareVertexProcessing are not touched; a caller has to deal with those itself.
void ResetToDefaults(DeviceState* state, bool autoDepthStencil, UINT targetWidth,
                     UINT targetHeight) {
  state->renderStates.fill(0);
  for (const RenderStateInfo& info : kRenderStates) {
    state->renderStates[info.state] = info.defaultValue;
  }
  // Depends on how the device was created, so it has to come after the table loop, which would
  // otherwise overwrite it.
  state->renderStates[D3DRS_ZENABLE] = autoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  for (DWORD stage = 0; stage < kTextureStageCount; ++stage) {
    state->stageStates[stage].fill(0);
    for (const TextureStageStateInfo& info : kTextureStageStates) {
      // Stage 0 has its own default column because it starts out differently from the stages after
      // it.
      state->stageStates[stage][info.type] = stage == 0 ? info.defaultStage0 : info.defaultOtherStages;
    }
    // The default is the stage's own number, which a table with one column for all later stages
    // cannot express: stage 3 reads coordinate set 3.
    state->stageStates[stage][D3DTSS_TEXCOORDINDEX] = stage;
  }
  for (auto& sampler : state->samplerStates) {
    sampler.fill(0);
    for (const SamplerStateInfo& info : kSamplerStates) {
      sampler[info.type] = info.defaultValue;
    }
  }
  state->world = state->view = state->projection = IdentityMatrix();
  state->textureTransforms.fill(IdentityMatrix());
  state->material = D3DMATERIAL9{};
  // Covers the whole target with the full 0 to 1 depth range, which also satisfies the limits
  // SetViewport enforces.
  state->viewport = D3DVIEWPORT9{0, 0, targetWidth, targetHeight, 0.0f, 1.0f};
  state->fvf = 0;
  state->streamOffset = 0;
  state->streamStride = 0;
  state->vertexConstants.fill(Vec4{});
  state->pixelConstants.fill(Vec4{});
}

// Takes a reference on the parent IDirect3D9, which the destructor gives back, and takes over the
// backend. The parameter is empty once moved from, so the body has to go through backend_.
Device::Device(IDirect3D9* direct3d, std::unique_ptr<Backend> backend, const TargetDesc& target,
               bool autoDepthStencil, bool softwareVertexProcessing)
    : direct3d_(direct3d), backend_(std::move(backend)), target_(target) {
  direct3d_->AddRef();
  ResetToDefaults(&state_, autoDepthStencil, target.width, target.height);
  state_.softwareVertexProcessing = softwareVertexProcessing;
  // The callback captures this, so whatever keeps a copy of it must not call it after the device
  // is gone. The vertex stage and preparer_ both receive it.
  LogOnceFunction log = [this](const std::string& message) { LogOnce(message); };
  // Vertices are processed on the CPU if the application asked for that or if the backend cannot
  // do it. The backend's stage is chosen only when software processing is off and
  // RunsVertexStage() is true.
  std::unique_ptr<VertexStage> vertexStage = softwareVertexProcessing || !backend_->RunsVertexStage()
                                                 ? CreateCpuVertexStage(log)
                                                 : CreateBackendVertexStage();
  preparer_ = std::make_unique<DrawPreparer>(std::move(vertexStage), log);
}

Device::~Device() { direct3d_->Release(); }

ULONG Device::AddRef() { return ++publicRefs_; }

// Drops a public reference. At zero the bindings are let go, but the object stays alive while
// private references remain; ReleasePrivateRef then finishes the job. A call at zero returns at
// once, since decrementing an unsigned count would wrap to a huge value.
ULONG Device::Release() {
  if (publicRefs_ == 0) {
    return 0;
  }
  // Kept in a local because DestroyIfUnused may delete the object, after which publicRefs_ can no
  // longer be read for the return value.
  const ULONG left = --publicRefs_;
  if (left == 0) {
    ReleaseBindings();
    DestroyIfUnused();
  }
  return left;
}

// The private counterpart of Release. It leaves the bindings alone, because Release has already
// dropped them by the time the public count is zero.
void Device::ReleasePrivateRef() {
  --privateRefs_;
  DestroyIfUnused();
}

// The single place where the device deletes itself, reached from both kinds of release. The
// destroying_ flag stops a second delete if tearing down members brings control back here. Callers
// must not touch members afterwards.
void Device::DestroyIfUnused() {
  if (publicRefs_ == 0 && privateRefs_ == 0 && !destroying_) {
    destroying_ = true;
    delete this;
  }
}

void Device::ReleaseBindings() {
  // Resources released here may drop the last private reference: keep the object until done.
  ++privateRefs_;
  // The template argument is spelled out because T cannot be deduced from a bare nullptr.
  for (Texture*& texture : state_.textures) {
    Rebind<Texture>(texture, nullptr);
  }
  Rebind<VertexBuffer>(state_.streamSource, nullptr);
  Rebind<IndexBuffer>(state_.indices, nullptr);
  Rebind<VertexDeclaration>(state_.declaration, nullptr);
  Rebind<VertexShader>(state_.vertexShader, nullptr);
  Rebind<PixelShader>(state_.pixelShader, nullptr);
  // A plain decrement instead of ReleasePrivateRef, so the device is not deleted in here. Release
  // makes that decision right after this returns.
  --privateRefs_;
}

void Device::LogOnce(const std::string& message) { logOnce_(message); }

// ---- frame -----------------------------------------------------------------------------------

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetViewport").Arg(TraceViewport(viewport)).Line());
  }
  if (viewport == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // Summed in 64 bits so that large values cannot wrap past the bounds test: X = 0xFFFFFFFF with
  // Width = 2 gives 0x100000001, where 32 bits would give 1.
  const std::uint64_t right = static_cast<std::uint64_t>(viewport->X) + viewport->Width;
  const std::uint64_t bottom = static_cast<std::uint64_t>(viewport->Y) + viewport->Height;
  // The depth limits are written as a negated "inside the range" test so that NaN, which fails
  // every comparison, is refused too. MinZ and MaxZ are checked separately, with no demand on
  // their order.
  if (viewport->Width == 0 || viewport->Height == 0 || right > target_.width ||
      bottom > target_.height || !(viewport->MinZ >= 0.0f && viewport->MinZ <= 1.0f) ||
      !(viewport->MaxZ >= 0.0f && viewport->MaxZ <= 1.0f)) {
    return D3DERR_INVALIDCALL;
  }
  state_.viewport = *viewport;
  preparer_->MarkDirty(kDirtyFixedConstants | kDirtyOutput);
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (viewport == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *viewport = state_.viewport;
  return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z,
                      DWORD stencil) {
  if (Tracing()) {
    TraceLine(TraceBuilder("Clear")
                  .Arg(count)
                  .Arg(rects == nullptr ? "null" : "rects")
                  .Arg(TraceHex(flags))
                  .Arg(TraceHex(color))
                  .Arg(z)
                  .Arg(stencil)
                  .Line());
  }
  // At least one flag is required and unknown bits are refused. A non-zero count needs a rectangle
  // array to go with it.
  constexpr DWORD kKnownFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
  if ((count != 0 && rects == nullptr) || (flags & ~kKnownFlags) != 0 || flags == 0) {
    return D3DERR_INVALIDCALL;
  }
  // Which planes can be cleared follows from the target's depth format. D3DFMT_D24S8 is the one
  // format treated as having stencil.
  const bool hasDepth = target_.depthFormat != D3DFMT_UNKNOWN;
  const bool hasStencil = target_.depthFormat == D3DFMT_D24S8;
  // The z value matters only when depth is being cleared, so an odd z in a colour-only clear is
  // accepted. NaN fails the range test.
  if (((flags & D3DCLEAR_ZBUFFER) != 0 && !hasDepth) ||
      ((flags & D3DCLEAR_STENCIL) != 0 && !hasStencil) ||
      ((flags & D3DCLEAR_ZBUFFER) != 0 && !(z >= 0.0f && z <= 1.0f))) {
    return D3DERR_INVALIDCALL;
  }
  // Clears are confined to the viewport. SetViewport keeps X + Width and Y + Height within the
  // target, so these sums do not wrap.
  const D3DVIEWPORT9& vp = state_.viewport;
  const D3DRECT viewportRect{static_cast<LONG>(vp.X), static_cast<LONG>(vp.Y),
                             static_cast<LONG>(vp.X + vp.Width), static_cast<LONG>(vp.Y + vp.Height)};
  // Placed after validation, so a device that skips drawing still returns the same error codes as
  // one that draws.
  if (skipDrawing_) {
    return D3D_OK;
  }
  // No rectangles means the whole viewport, even if a rects pointer was passed along.
  if (count == 0) {
    backend_->Clear(viewportRect, flags, color, z, stencil);
    return D3D_OK;
  }
  // Each rectangle is intersected with the viewport. With a 640 x 480 viewport at the origin, x
  // 600..700 and y -10..20 becomes x 600..640 and y 0..20.
  for (DWORD i = 0; i < count; ++i) {
    const D3DRECT clipped{std::max(rects[i].x1, viewportRect.x1), std::max(rects[i].y1, viewportRect.y1),
                          std::min(rects[i].x2, viewportRect.x2), std::min(rects[i].y2, viewportRect.y2)};
    // A rectangle that is empty or wholly outside ends up with its left edge at or past its right,
    // or its top at or past its bottom. It is skipped without failing the call.
    if (clipped.x1 < clipped.x2 && clipped.y1 < clipped.y2) {
      backend_->Clear(clipped, flags, color, z, stencil);
    }
  }
  return D3D_OK;
}

// Scenes do not nest: a second call before EndScene fails and leaves the open scene as it was. The
// flag is what DrawIndexedPrimitive checks; Clear and Present do not look at it.
HRESULT Device::BeginScene() {
  if (Tracing()) {
    TraceLine("BeginScene");
  }
  if (inScene_) {
    return D3DERR_INVALIDCALL;
  }
  inScene_ = true;
  return D3D_OK;
}

HRESULT Device::EndScene() {
  if (Tracing()) {
    TraceLine("EndScene");
  }
  if (!inScene_) {
    return D3DERR_INVALIDCALL;
  }
  inScene_ = false;
  return D3D_OK;
}

HRESULT Device::Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                        const RGNDATA* dirtyRegion) {
  if (Tracing()) {
    TraceLine("Present");
  }
  // The extra arguments are noted in the log and otherwise ignored, so such a call still succeeds.
  if (sourceRect != nullptr || destRect != nullptr || destWindowOverride != nullptr ||
      dirtyRegion != nullptr) {
    LogOnce("Present with rectangles, a window override or a region: presenting the whole back buffer");
  }
  if (!skipDrawing_) {
    backend_->Present();
  }
  return D3D_OK;
}

// ---- transforms ------------------------------------------------------------------------------

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetTransform").Arg(TransformName(state).value_or("D3DTS_?")).Arg(TraceMatrix(matrix)).Line());
  }
  // Looked up before the arguments are judged, so that an unsupported transform is logged even
  // when the matrix is null as well. A null matrix for a supported transform fails without a log
  // entry.
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (matrix == nullptr || slot == nullptr) {
    if (slot == nullptr) {
      LogOnce("SetTransform of an unsupported transform " + std::to_string(state));
    }
    return D3DERR_INVALIDCALL;
  }
  *slot = *matrix;
  // World, view, projection and texture matrices share this one flag, so changing one marks the
  // fixed-function constants as a whole.
  preparer_->MarkDirty(kDirtyFixedConstants);
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE state, D3DMATRIX* matrix) {
  if (Tracing()) {
    TraceLine(TraceBuilder("GetTransform").Arg(TransformName(state).value_or("D3DTS_?")).Line());
  }
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (matrix == nullptr || slot == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *matrix = *slot;
  return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
  if (Tracing()) {
    TraceLine(TraceBuilder("MultiplyTransform").Arg(TransformName(state).value_or("D3DTS_?")).Arg(TraceMatrix(matrix)).Line());
  }
  // The new matrix goes on the left of the stored one. With row vectors it therefore acts first:
  // if the slot translates x by 5 and the argument scales by 2, a point at x = 1 goes to 2 and
  // then to 7. The reverse order would give 12.
  D3DMATRIX* slot = TransformSlot(state_, state);
  if (matrix == nullptr || slot == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *slot = Multiply(*matrix, *slot);
  preparer_->MarkDirty(kDirtyFixedConstants);
  return D3D_OK;
}

// ---- fixed-function state --------------------------------------------------------------------

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  const RenderStateInfo* info = FindRenderState(state);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetRenderState")
                  .Arg(info != nullptr ? std::string(info->name) : "D3DRS(" + std::to_string(state) + ")")
                  .Arg(info != nullptr ? FormatStateValue(info->kind, value) : std::to_string(value))
                  .Line());
  }
  // The table lookup also guards the array access below: a state without a table row never reaches
  // renderStates as an index.
  if (info == nullptr) {
    LogOnce("SetRenderState of unknown state " + std::to_string(state));
    return D3DERR_INVALIDCALL;
  }
  // Writing the value already stored marks nothing, which spares applications that set the same
  // states repeatedly from needless rebuilding at the next draw.
  if (state_.renderStates[state] != value) {
    state_.renderStates[state] = value;
    preparer_->MarkDirty(kDirtyOnRenderState);
  }
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (value == nullptr || FindRenderState(state) == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *value = state_.renderStates[state];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  const TextureStageStateInfo* info = FindTextureStageState(type);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetTextureStageState")
                  .Arg(stage)
                  .Arg(info != nullptr ? std::string(info->name) : "D3DTSS(" + std::to_string(type) + ")")
                  .Arg(info != nullptr ? FormatStateValue(info->kind, value) : std::to_string(value))
                  .Line());
  }
  // Both indexes are checked before stageStates is touched: the type through its table, the stage
  // through ValidStage.
  if (info == nullptr || !ValidStage(stage)) {
    return D3DERR_INVALIDCALL;
  }
  if (state_.stageStates[stage][type] != value) {
    state_.stageStates[stage][type] = value;
    preparer_->MarkDirty(kDirtyOnStageState);
  }
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (value == nullptr || FindTextureStageState(type) == nullptr || !ValidStage(stage)) {
    return D3DERR_INVALIDCALL;
  }
  *value = state_.stageStates[stage][type];
  return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const SamplerStateInfo* info = FindSamplerState(type);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetSamplerState")
                  .Arg(sampler)
                  .Arg(info != nullptr ? std::string(info->name) : "D3DSAMP(" + std::to_string(type) + ")")
                  .Arg(info != nullptr ? FormatStateValue(info->kind, value) : std::to_string(value))
                  .Line());
  }
  if (info == nullptr || sampler >= kSamplerCount) {
    if (sampler >= kSamplerCount) {
      LogOnce("SetSamplerState of unsupported sampler " + std::to_string(sampler));
    }
    return D3DERR_INVALIDCALL;
  }
  // Dirtiness is tracked per sampler here, so a change to one does not mark the others.
  if (state_.samplerStates[sampler][type] != value) {
    state_.samplerStates[sampler][type] = value;
    preparer_->MarkSamplerDirty(sampler);
  }
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (value == nullptr || FindSamplerState(type) == nullptr || sampler >= kSamplerCount) {
    return D3DERR_INVALIDCALL;
  }
  *value = state_.samplerStates[sampler][type];
  return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* material) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetMaterial").Arg(TraceMaterial(material)).Line());
  }
  if (material == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  state_.material = *material;
  preparer_->MarkDirty(kDirtyFixedConstants);
  return D3D_OK;
}

HRESULT Device::GetMaterial(D3DMATERIAL9* material) {
  if (material == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *material = state_.material;
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  Texture* core = CoreOf<Texture>(texture);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetTexture").Arg(stage).Arg(TraceResource("tex", IdOf(core))).Line());
  }
  // Textures are bounded by the sampler count, not the stage count. A non-null object that is not
  // a Texture is refused before the present binding is disturbed, while null is a valid way to
  // unbind.
  if (stage >= kSamplerCount || (texture != nullptr && core == nullptr)) {
    return D3DERR_INVALIDCALL;
  }
  if (state_.textures[stage] != core) {
    Rebind(state_.textures[stage], core);
    preparer_->MarkDirty(kDirtyTextures);
  }
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (texture == nullptr || stage >= kSamplerCount) {
    return D3DERR_INVALIDCALL;
  }
  Texture* bound = state_.textures[stage];
  // The caller receives its own reference and has to release it. An empty stage succeeds and
  // yields null.
  if (bound != nullptr) {
    bound->AddRef();
  }
  *texture = bound;
  return D3D_OK;
}

// ---- resources -------------------------------------------------------------------------------

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) {
  if (Tracing()) {
    TraceLine(TraceBuilder("CreateVertexBuffer").Arg(length).Arg(TraceHex(usage)).Arg(TraceHex(fvf)).Arg(PoolName(pool)).Line());
  }
  // Scratch memory cannot back a vertex buffer, and values above D3DPOOL_SCRATCH are not pools at
  // all. On failure the caller's output pointer is left unwritten.
  if (vertexBuffer == nullptr || length == 0 || sharedHandle != nullptr || pool == D3DPOOL_SCRATCH ||
      pool > D3DPOOL_SCRATCH) {
    return D3DERR_INVALIDCALL;
  }
  *vertexBuffer = new VertexBuffer(this, length, usage, fvf, pool);
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) {
  if (Tracing()) {
    TraceLine(TraceBuilder("CreateIndexBuffer").Arg(length).Arg(TraceHex(usage)).Arg(FormatName(format)).Arg(PoolName(pool)).Line());
  }
  // Restricting the format to these two lets DrawIndexedPrimitive treat anything that is not
  // INDEX16 as four bytes per index.
  if (indexBuffer == nullptr || length == 0 || sharedHandle != nullptr ||
      (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) || pool == D3DPOOL_SCRATCH ||
      pool > D3DPOOL_SCRATCH) {
    return D3DERR_INVALIDCALL;
  }
  *indexBuffer = new IndexBuffer(this, length, usage, format, pool);
  return D3D_OK;
}

HRESULT Device::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                              D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* sharedHandle) {
  if (Tracing()) {
    TraceLine(TraceBuilder("CreateTexture").Arg(width).Arg(height).Arg(levels).Arg(TraceHex(usage)).Arg(FormatName(format)).Arg(PoolName(pool)).Line());
  }
  constexpr UINT kMaxTextureSide = 8192;
  // D3DPOOL_SCRATCH itself is allowed for textures, unlike for the two buffer types; only values
  // beyond it are refused.
  if (texture == nullptr || sharedHandle != nullptr || width == 0 || height == 0 ||
      width > kMaxTextureSide || height > kMaxTextureSide || pool > D3DPOOL_SCRATCH) {
    return D3DERR_INVALIDCALL;
  }
  // A texel size of zero is how an unsupported format shows itself.
  if (BytesPerTexel(format) == 0) {
    LogOnce(std::string("CreateTexture with unsupported format ") + FormatName(format));
    return D3DERR_INVALIDCALL;
  }
  // Counts the mip levels down to 1 x 1 by halving the longer side with rounding down. A 256 x 64
  // texture has 9 levels; a longest side of 100 goes 100, 50, 25, 12, 6, 3, 1 and has 7.
  UINT fullChain = 1;
  for (UINT side = std::max(width, height); side > 1; side /= 2) {
    ++fullChain;
  }
  // Zero asks for the full chain, and a request for too many levels is cut to it instead of
  // failing.
  if (levels == 0 || levels > fullChain) {
    levels = fullChain;
  }
  *texture = new Texture(this, width, height, levels, usage, format, pool);
  return D3D_OK;
}

// ---- geometry and drawing --------------------------------------------------------------------

HRESULT Device::SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData,
                                UINT offsetInBytes, UINT stride) {
  VertexBuffer* core = CoreOf<VertexBuffer>(streamData);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetStreamSource").Arg(streamNumber).Arg(TraceResource("vb", IdOf(core))).Arg(offsetInBytes).Arg(stride).Line());
  }
  if (streamNumber != 0) {
    LogOnce("SetStreamSource on a stream other than 0");
    return D3DERR_INVALIDCALL;
  }
  if (streamData != nullptr && core == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  Rebind(state_.streamSource, core);
  // Offset and stride are stored without a check against the buffer, because either may be
  // replaced before the next draw. DrawIndexedPrimitive tests them each time.
  state_.streamOffset = offsetInBytes;
  state_.streamStride = stride;
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetFVF").Arg(TraceHex(fvf)).Line());
  }
  // The code and the declaration are alternative sources of the vertex layout, so a non-zero FVF
  // unbinds the declaration. Zero clears the FVF and leaves a bound declaration in place.
  state_.fvf = fvf;
  preparer_->MarkDirty(kDirtyLayout);
  if (fvf != 0) {
    // An FVF replaces the vertex declaration in force.
    Rebind<VertexDeclaration>(state_.declaration, nullptr);
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (fvf == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *fvf = state_.fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                        IDirect3DVertexDeclaration9** declaration) {
  if (Tracing()) {
    TraceLine("CreateVertexDeclaration");
  }
  if (elements == nullptr || declaration == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  std::vector<D3DVERTEXELEMENT9> list;
  // Copies elements up to the end marker, whose Stream is 0xFF and which is not stored itself. The
  // index limit bounds the read if the caller forgot the marker.
  for (int i = 0;; ++i) {
    if (i >= MAXD3DDECLLENGTH) {
      return D3DERR_INVALIDCALL;
    }
    if (elements[i].Stream == 0xFF) {
      break;
    }
    // The type enumerators run from the float types through D3DCOLOR to UBYTE4, so one comparison
    // refuses the later ones, such as SHORT2. UNUSED has a higher value and needs its own
    // exception.
    if (elements[i].Type > D3DDECLTYPE_UBYTE4 && elements[i].Type != D3DDECLTYPE_UNUSED) {
      LogOnce("CreateVertexDeclaration with an unsupported element type");
      return D3DERR_INVALIDCALL;
    }
    list.push_back(elements[i]);
  }
  *declaration = new VertexDeclaration(std::move(list));
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  VertexDeclaration* core = CoreOf<VertexDeclaration>(declaration);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetVertexDeclaration").Arg(TraceResource("decl", IdOf(core))).Line());
  }
  if (declaration != nullptr && core == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // Null unbinds the declaration and leaves the FVF as it is; only a real declaration resets it to
  // 0.
  Rebind(state_.declaration, core);
  preparer_->MarkDirty(kDirtyLayout);
  if (core != nullptr) {
    state_.fvf = 0;  // a declaration replaces the FVF in force
  }
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indexData) {
  IndexBuffer* core = CoreOf<IndexBuffer>(indexData);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetIndices").Arg(TraceResource("ib", IdOf(core))).Line());
  }
  if (indexData != nullptr && core == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  Rebind(state_.indices, core);
  return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex,
                                     UINT minVertexIndex, UINT numVertices, UINT startIndex,
                                     UINT primCount) {
  if (Tracing()) {
    TraceLine(TraceBuilder("DrawIndexedPrimitive")
                  .Arg(type == D3DPT_TRIANGLELIST ? "D3DPT_TRIANGLELIST" : "D3DPT_?")
                  .Arg(baseVertexIndex)
                  .Arg(minVertexIndex)
                  .Arg(numVertices)
                  .Arg(startIndex)
                  .Arg(primCount)
                  .Line());
  }
  // These cheap checks come first, and the ones below rely on them: both buffers are dereferenced
  // without further tests.
  if (!inScene_ || state_.indices == nullptr || state_.streamSource == nullptr || primCount == 0) {
    return D3DERR_INVALIDCALL;
  }
  if (type != D3DPT_TRIANGLELIST) {
    LogOnce("DrawIndexedPrimitive of a primitive type other than triangle lists");
    return D3DERR_INVALIDCALL;
  }
  const std::size_t indexSize = state_.indices->Format() == D3DFMT_INDEX16 ? 2 : 4;
  const std::size_t indexEnd = (static_cast<std::size_t>(startIndex) + 3u * primCount) * indexSize;
  if (indexEnd > state_.indices->Bytes().size()) {
    return D3DERR_INVALIDCALL;
  }
  // The layout comes from the FVF or declaration in force. It is needed before the vertex range
  // can be judged, since it tells how many bytes of a vertex are read.
  const VertexLayout& layout = preparer_->Layout(state_);
  if (!layout.valid) {
    LogOnce("DrawIndexedPrimitive with " + layout.problem);
    return D3DERR_INVALIDCALL;
  }
  // Every vertex the indices reach must lie inside the vertex buffer: never read past it.
  const IndexBuffer::Range range = state_.indices->IndexRange(startIndex, 3u * primCount);
  // Grows to the distance from the start of a vertex to the end of its furthest attribute. Three
  // position floats at 0, a packed colour at 12 and two texture coordinates at 16 end at 12, 16
  // and 24, so the extent is 24. Absent attributes do not count.
  std::size_t vertexExtent = 0;
  auto extend = [&vertexExtent](const VertexAttribute& a) {
    if (a.present) {
      vertexExtent = std::max<std::size_t>(vertexExtent, a.offset + (a.packedColor ? 4u : a.components * 4u));
    }
  };
  extend(layout.position);
  extend(layout.normal);
  extend(layout.diffuse);
  extend(layout.specular);
  for (const VertexAttribute& a : layout.texCoords) {
    extend(a);
  }
  // Signed 64-bit arithmetic, because the base may be negative: a base of -10 with a smallest
  // index of 4 gives -6, which is then refused.
  const long long firstVertex = static_cast<long long>(baseVertexIndex) + range.min;
  const long long lastVertex = static_cast<long long>(baseVertexIndex) + range.max;
  const std::size_t bufferSize = state_.streamSource->Bytes().size();
  // The last vertex needs only its extent, not a full stride: offset 0, last vertex 9, stride 32
  // and extent 24 require 9 x 32 + 24 = 312 bytes, not 320. The negative test stands before the
  // cast of lastVertex to an unsigned type, which would turn a negative number into a huge one.
  if (state_.streamStride == 0 || firstVertex < 0 ||
      static_cast<std::size_t>(state_.streamOffset) + static_cast<std::size_t>(lastVertex) * state_.streamStride +
              vertexExtent > bufferSize) {
    LogOnce("DrawIndexedPrimitive reading vertices outside the vertex buffer");
    return D3DERR_INVALIDCALL;
  }
  if (skipDrawing_) {
    return D3D_OK;
  }
  // The minimum and maximum are passed as they occur in the index buffer, with the base handed
  // over separately and not yet added.
  const DrawRange drawRange{startIndex, primCount, baseVertexIndex, range.min, range.max};
  // Prepare may return null, in which case nothing is drawn and the call still reports success.
  if (const PreparedDraw* draw = preparer_->Prepare(state_, target_, drawRange)) {
    backend_->Draw(*draw);
  }
  return D3D_OK;
}

// ---- shaders ---------------------------------------------------------------------------------

std::optional<sm1::Shader> Device::DecodeShader(const std::vector<DWORD>& tokens) {
  // Shared by both kinds of shader. Tokens must first decode and then pass validation; a single
  // diagnostic rejects the shader, and only the first one is logged. An empty list fails without a
  // log entry.
  if (tokens.empty()) {
    return std::nullopt;
  }
  sm1::DecodeResult decoded = sm1::Decode(tokens);
  if (!decoded.shader) {
    LogOnce("a shader's tokens do not decode: " + decoded.error);
    return std::nullopt;
  }
  const std::vector<sm1::Diagnostic> problems = sm1::Validate(*decoded.shader);
  if (!problems.empty()) {
    LogOnce("a shader breaks the rules of its version: " + problems.front().message);
    return std::nullopt;
  }
  return std::move(decoded.shader);
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (Tracing()) {
    TraceLine("CreateVertexShader");
  }
  if (shader == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // The program is decoded from the copied tokens before they are moved, since the new shader
  // object takes over both. A shader that fails leaves the caller's pointer unwritten.
  std::vector<DWORD> tokens = CopyShaderTokens(function, /*vertex=*/true);
  std::optional<sm1::Shader> program = DecodeShader(tokens);
  if (!program) {
    return D3DERR_INVALIDCALL;
  }
  *shader = new VertexShader(std::move(tokens), std::move(*program));
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  VertexShader* core = CoreOf<VertexShader>(shader);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetVertexShader").Arg(TraceResource("vs", IdOf(core))).Line());
  }
  if (shader != nullptr && core == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // Null unbinds the shader. The old shader's reference is dropped here, so it may be destroyed at
  // this point if the application has already released it.
  Rebind(state_.vertexShader, core);
  preparer_->MarkDirty(kDirtyVertexKey);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (shader == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // As with GetTexture, the caller gets a reference of its own, or null if no shader is set.
  if (state_.vertexShader != nullptr) {
    state_.vertexShader->AddRef();
  }
  *shader = state_.vertexShader;
  return D3D_OK;
}

namespace {

// Copies whole four-float registers after a range check that cannot wrap. Testing start first
// keeps registerCount - start from going below zero; with 32 registers and start 30, a count of 2
// passes and 3 fails. Adding start and count instead could overflow for a huge count.
HRESULT CopyConstantsIn(Vec4* registers, UINT registerCount, UINT start, const float* data,
                        UINT count) {
  if (data == nullptr || start > registerCount || count > registerCount - start) {
    return D3DERR_INVALIDCALL;
  }
  // Relies on Vec4 being exactly four packed floats, the form in which the API delivers its
  // constants.
  std::memcpy(registers + start, data, static_cast<std::size_t>(count) * sizeof(Vec4));
  return D3D_OK;
}

// The reverse copy under the same range rule. When the range is refused, the caller's memory is
// left untouched.
HRESULT CopyConstantsOut(const Vec4* registers, UINT registerCount, UINT start, float* data,
                         UINT count) {
  if (data == nullptr || start > registerCount || count > registerCount - start) {
    return D3DERR_INVALIDCALL;
  }
  std::memcpy(data, registers + start, static_cast<std::size_t>(count) * sizeof(Vec4));
  return D3D_OK;
}

// Writes each register as a bracketed group, as in "(1 0 0 0) (0 1 0 0)". It reads four floats per
// register, so data must hold 4 x count of them; a count of 0 gives an empty text.
std::string TraceConstants(const float* data, UINT count) {
  if (data == nullptr) {
    return "null";
  }
  std::string text;
  for (UINT i = 0; i < count; ++i) {
    text += i == 0 ? "(" : " (";
    for (int c = 0; c < 4; ++c) {
      text += TraceFloat(data[i * 4 + static_cast<UINT>(c)]);
      text += c < 3 ? " " : ")";
    }
  }
  return text;
}

}  // namespace

HRESULT Device::SetVertexShaderConstantF(UINT startRegister, const float* constantData,
                                         UINT vector4fCount) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetVertexShaderConstantF").Arg(startRegister).Arg(vector4fCount).Arg(TraceConstants(constantData, vector4fCount)).Line());
  }
  // Marked before the range check, so a refused call sets the flag as well, although the registers
  // keep their values.
  preparer_->MarkDirty(kDirtyVertexConstants);
  return CopyConstantsIn(state_.vertexConstants.data(), kVertexShaderConstantCount, startRegister,
                         constantData, vector4fCount);
}

HRESULT Device::GetVertexShaderConstantF(UINT startRegister, float* constantData,
                                         UINT vector4fCount) {
  return CopyConstantsOut(state_.vertexConstants.data(), kVertexShaderConstantCount, startRegister,
                          constantData, vector4fCount);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (Tracing()) {
    TraceLine("CreatePixelShader");
  }
  if (shader == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // The flag tells the token copier which kind of shader to expect; decoding and validation then
  // take the same path as for vertex shaders.
  std::vector<DWORD> tokens = CopyShaderTokens(function, /*vertex=*/false);
  std::optional<sm1::Shader> program = DecodeShader(tokens);
  if (!program) {
    return D3DERR_INVALIDCALL;
  }
  *shader = new PixelShader(std::move(tokens), std::move(*program));
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  PixelShader* core = CoreOf<PixelShader>(shader);
  if (Tracing()) {
    TraceLine(TraceBuilder("SetPixelShader").Arg(TraceResource("ps", IdOf(core))).Line());
  }
  if (shader != nullptr && core == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  Rebind(state_.pixelShader, core);
  // Marks the pixel side alone; SetVertexShader has a separate flag, so swapping one shader does
  // not by itself mark the other's key.
  preparer_->MarkDirty(kDirtyPixelKey);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (shader == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  if (state_.pixelShader != nullptr) {
    state_.pixelShader->AddRef();
  }
  *shader = state_.pixelShader;
  return D3D_OK;
}

HRESULT Device::SetPixelShaderConstantF(UINT startRegister, const float* constantData,
                                        UINT vector4fCount) {
  if (Tracing()) {
    TraceLine(TraceBuilder("SetPixelShaderConstantF").Arg(startRegister).Arg(vector4fCount).Arg(TraceConstants(constantData, vector4fCount)).Line());
  }
  // Pixel constants have their own flag and register limit, separate from the vertex ones.
  preparer_->MarkDirty(kDirtyPixelConstants);
  return CopyConstantsIn(state_.pixelConstants.data(), kPixelShaderConstantCount, startRegister,
                         constantData, vector4fCount);
}

HRESULT Device::GetPixelShaderConstantF(UINT startRegister, float* constantData,
                                        UINT vector4fCount) {
  return CopyConstantsOut(state_.pixelConstants.data(), kPixelShaderConstantCount, startRegister,
                          constantData, vector4fCount);
}

// Recovers the concrete device from the public interface. The result is null both for a null
// pointer and for a device of another class, and no reference is added.
Device* DeviceFromInterface(IDirect3DDevice9* device) {
  return device == nullptr ? nullptr : dynamic_cast<Device*>(device);
}

}  // namespace d3d9
