/*
 * Keeps textures, buffers, declarations and shader tokens in CPU vectors; locks hand out pointers
 * straight into them. Texture and buffer storage gets its size at construction and keeps it, so a
 * locked pointer stays valid while the resource lives. New contents count as changed only at the
 * unlock, which raises a version. Textures allow one lock per level, while buffers count nested
 * locks. Textures and buffers hold a private device reference through DeviceChild, so their
 * destructors can still tell the device to forget their id.
 */
#include "d3d9_resources.h"

#include <algorithm>
#include <cstring>

#include "d3d9_device.h"
#include "d3d9_trace.h"

namespace d3d9 {

// One counter outside the RefCounted template, so that a texture and a buffer do not share an id;
// a static inside the template would count per interface. It is atomic, so two threads cannot draw
// the same number.
std::uint64_t NextResourceId() {
  static std::atomic<std::uint64_t> next{1};
  return next++;
}

UINT BytesPerTexel(D3DFORMAT format) {
  switch (format) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
      return 4;
    case D3DFMT_R5G6B5:
    case D3DFMT_V8U8:
      return 2;
    case D3DFMT_L8:
      return 1;
    default:
      return 0;
  }
}

DeviceChild::DeviceChild(Device* device) : device_(device) { device_->AddPrivateRef(); }

DeviceChild::~DeviceChild() { device_->ReleasePrivateRef(); }

// Hands out a public reference, which the caller has to release; the private one taken at
// construction stays untouched.
HRESULT DeviceChild::GetOwner(IDirect3DDevice9** device) const {
  if (device == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  device_->AddRef();
  *device = device_;
  return D3D_OK;
}

// ---- Texture ---------------------------------------------------------------------------------

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool)
    : owner_(device), usage_(usage), format_(format), pool_(pool) {
  const UINT bytesPerTexel = BytesPerTexel(format);
  UINT w = width;
  UINT h = height;
  // Each level halves the one before, rounded down and not below 1: 8x2 with three levels gives
  // 8x2, 4x1 and 2x1. The texels start at zero.
  for (UINT level = 0; level < levels; ++level) {
    TextureLevel data;
    data.width = w;
    data.height = h;
    data.bytes.assign(static_cast<std::size_t>(w) * h * bytesPerTexel, 0);
    levels_.push_back(std::move(data));
    w = std::max(1u, w / 2);
    h = std::max(1u, h / 2);
  }
  lockReadOnly_.assign(levels_.size(), false);
}

// The id is withdrawn in the destructor body because members are destroyed after it, so owner_
// still holds the device here. The two buffer destructors rely on the same order.
Texture::~Texture() { owner_.Owner()->ForgetResource(Id()); }

HRESULT Texture::GetDevice(IDirect3DDevice9** device) { return owner_.GetOwner(device); }

HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (level >= levels_.size() || desc == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  desc->Format = format_;
  desc->Type = D3DRTYPE_SURFACE;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->MultiSampleType = D3DMULTISAMPLE_NONE;
  desc->MultiSampleQuality = 0;
  desc->Width = levels_[level].width;
  desc->Height = levels_[level].height;
  return D3D_OK;
}

HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) {
  Device* device = owner_.Owner();
  // Traced before the checks, so calls that fail are in the trace too.
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("Texture.LockRect")
                          .Arg(TraceResource("tex", Id()))
                          .Arg(level)
                          .Arg(rect == nullptr ? std::string("null")
                                               : "{" + std::to_string(rect->left) + " " +
                                                     std::to_string(rect->top) + " " +
                                                     std::to_string(rect->right) + " " +
                                                     std::to_string(rect->bottom) + "}")
                          .Arg(TraceHex(flags))
                          .Line());
  }
  if (level >= levels_.size() || lockedRect == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  TextureLevel& data = levels_[level];
  // A level holds one lock at a time, even for rectangles that do not overlap; other levels stay
  // free.
  if (data.locked) {
    return D3DERR_INVALIDCALL;
  }
  const UINT bytesPerTexel = BytesPerTexel(format_);
  const UINT pitch = data.width * bytesPerTexel;
  std::size_t offset = 0;
  if (rect != nullptr) {
    // The negative tests come before the casts, which would turn -1 into a huge unsigned number.
    // An empty rectangle fails as well, while a null one skips this and locks the whole level.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right ||
        rect->top >= rect->bottom || static_cast<UINT>(rect->right) > data.width ||
        static_cast<UINT>(rect->bottom) > data.height) {
      return D3DERR_INVALIDCALL;
    }
    // A partial lock keeps the pitch of the full row. In a 32-bit level 4 texels wide the pitch is
    // 16, and a rectangle at left 1, top 2 starts at 2 x 16 + 1 x 4 = 36.
    offset = static_cast<std::size_t>(rect->top) * pitch +
             static_cast<std::size_t>(rect->left) * bytesPerTexel;
  }
  data.locked = true;
  // UnlockRect gets no flags, so it learns from here whether to raise the version.
  lockReadOnly_[level] = (flags & D3DLOCK_READONLY) != 0;
  lockedRect->Pitch = static_cast<INT>(pitch);
  lockedRect->pBits = data.bytes.data() + offset;
  return D3D_OK;
}

HRESULT Texture::UnlockRect(UINT level) {
  Device* device = owner_.Owner();
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("Texture.UnlockRect").Arg(TraceResource("tex", Id())).Arg(level).Line());
  }
  if (level >= levels_.size() || !levels_[level].locked) {
    return D3DERR_INVALIDCALL;
  }
  levels_[level].locked = false;
  if (!lockReadOnly_[level]) {
    ++levels_[level].version;
  }
  return D3D_OK;
}

// ---- VertexBuffer ----------------------------------------------------------------------------

namespace {

// Resolves a buffer lock range; SizeToLock 0 means to the end.
bool LockRange(std::size_t length, UINT offset, UINT size, std::size_t* begin) {
  // An offset equal to the length passes when size is 0. With a length of 100, offset 60 and size
  // 40 fit and size 41 does not. The size serves only this check: the caller gets a start and no
  // limit.
  if (offset > length) {
    return false;
  }
  if (size != 0 && static_cast<std::size_t>(offset) + size > length) {
    return false;
  }
  *begin = offset;
  return true;
}

}  // namespace

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : owner_(device), usage_(usage), fvf_(fvf), pool_(pool), bytes_(length, 0) {}

VertexBuffer::~VertexBuffer() { owner_.Owner()->ForgetResource(Id()); }

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** device) { return owner_.GetOwner(device); }

HRESULT VertexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  Device* device = owner_.Owner();
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("VertexBuffer.Lock")
                          .Arg(TraceResource("vb", Id()))
                          .Arg(offsetToLock)
                          .Arg(sizeToLock)
                          .Arg(TraceHex(flags))
                          .Line());
  }
  std::size_t begin = 0;
  if (data == nullptr || !LockRange(bytes_.size(), offsetToLock, sizeToLock, &begin)) {
    return D3DERR_INVALIDCALL;
  }
  // Locks nest: each adds one, and Unlock fails once the count is back at zero. The flags reach
  // only the trace, so a read-only lock raises the version on release like any other.
  ++lockCount_;
  *data = bytes_.data() + begin;
  return D3D_OK;
}

HRESULT VertexBuffer::Unlock() {
  Device* device = owner_.Owner();
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("VertexBuffer.Unlock").Arg(TraceResource("vb", Id())).Line());
  }
  if (lockCount_ == 0) {
    return D3DERR_INVALIDCALL;
  }
  --lockCount_;
  ++version_;
  return D3D_OK;
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (desc == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  desc->Format = D3DFMT_UNKNOWN;
  desc->Type = D3DRTYPE_VERTEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = static_cast<UINT>(bytes_.size());
  desc->FVF = fvf_;
  return D3D_OK;
}

// ---- IndexBuffer -----------------------------------------------------------------------------

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : owner_(device), usage_(usage), format_(format), pool_(pool), bytes_(length, 0) {}

IndexBuffer::~IndexBuffer() { owner_.Owner()->ForgetResource(Id()); }

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** device) { return owner_.GetOwner(device); }

HRESULT IndexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  Device* device = owner_.Owner();
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("IndexBuffer.Lock")
                          .Arg(TraceResource("ib", Id()))
                          .Arg(offsetToLock)
                          .Arg(sizeToLock)
                          .Arg(TraceHex(flags))
                          .Line());
  }
  std::size_t begin = 0;
  if (data == nullptr || !LockRange(bytes_.size(), offsetToLock, sizeToLock, &begin)) {
    return D3DERR_INVALIDCALL;
  }
  ++lockCount_;
  *data = bytes_.data() + begin;
  return D3D_OK;
}

HRESULT IndexBuffer::Unlock() {
  Device* device = owner_.Owner();
  if (device->Tracing()) {
    device->TraceLine(TraceBuilder("IndexBuffer.Unlock").Arg(TraceResource("ib", Id())).Line());
  }
  if (lockCount_ == 0) {
    return D3DERR_INVALIDCALL;
  }
  --lockCount_;
  ++version_;
  return D3D_OK;
}

// Scans the indices and remembers one result, keyed by version, start and count; another range
// replaces it. The cache starts with version ~0, which a fresh buffer's version 0 does not match.
// Writes through an open lock go unnoticed until Unlock raises version_. The start is in indices,
// not bytes.
IndexBuffer::Range IndexBuffer::IndexRange(UINT start, UINT count) const {
  if (rangeCache_.version == version_ && rangeCache_.start == start && rangeCache_.count == count) {
    return rangeCache_.range;
  }
  // Starts inverted so that the first index sets both ends: 5, 2, 9 gives 2 to 9. With count 0
  // nothing narrows it, and the minimum is set to 0 below, giving 0 to 0.
  Range range{~0u, 0};
  if (format_ == D3DFMT_INDEX16) {
    for (UINT i = 0; i < count; ++i) {
      std::uint16_t index;
      std::memcpy(&index, bytes_.data() + (static_cast<std::size_t>(start) + i) * 2, 2);
      range.min = std::min<UINT>(range.min, index);
      range.max = std::max<UINT>(range.max, index);
    }
  } else {
    for (UINT i = 0; i < count; ++i) {
      std::uint32_t index;
      std::memcpy(&index, bytes_.data() + (static_cast<std::size_t>(start) + i) * 4, 4);
      range.min = std::min<UINT>(range.min, index);
      range.max = std::max<UINT>(range.max, index);
    }
  }
  if (count == 0) {
    range.min = 0;
  }
  rangeCache_ = {version_, start, count, range};
  return range;
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (desc == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  desc->Format = format_;
  desc->Type = D3DRTYPE_INDEXBUFFER;
  desc->Usage = usage_;
  desc->Pool = pool_;
  desc->Size = static_cast<UINT>(bytes_.size());
  return D3D_OK;
}

// ---- VertexDeclaration -----------------------------------------------------------------------

VertexDeclaration::VertexDeclaration(std::vector<D3DVERTEXELEMENT9> elements)
    : elements_(std::move(elements)) {}

// The returned count includes the end marker. Its incoming value is not read, so the array needs
// room for one element more than the declaration has; a first call with null elements gives that
// number.
HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  if (count == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  *count = static_cast<UINT>(elements_.size() + 1);
  if (elements != nullptr) {
    std::copy(elements_.begin(), elements_.end(), elements);
    elements[elements_.size()] = D3DDECL_END();
  }
  return D3D_OK;
}

// ---- shaders ---------------------------------------------------------------------------------

template <typename Interface>
HRESULT ShaderCode<Interface>::GetFunction(void* data, UINT* sizeOfData) {
  if (sizeOfData == nullptr) {
    return D3DERR_INVALIDCALL;
  }
  // Sizes are in bytes. A null data pointer asks for the size; otherwise a buffer that is too
  // small fails without being written, and *sizeOfData stays as given.
  const UINT size = static_cast<UINT>(tokens_.size() * sizeof(DWORD));
  if (data == nullptr) {
    *sizeOfData = size;
    return D3D_OK;
  }
  if (*sizeOfData < size) {
    return D3DERR_INVALIDCALL;
  }
  std::memcpy(data, tokens_.data(), size);
  return D3D_OK;
}

// GetFunction is defined only in this source, so both interfaces are instantiated here for other
// sources to link.
template class ShaderCode<IDirect3DVertexShader9>;
template class ShaderCode<IDirect3DPixelShader9>;

std::vector<DWORD> CopyShaderTokens(const DWORD* function, bool vertex, std::size_t maxTokens) {
  constexpr DWORD kEndToken = 0x0000FFFFu;
  constexpr DWORD kCommentOpcode = 0xFFFEu;
  if (function == nullptr) {
    return {};
  }
  const DWORD version = function[0];
  // The high half tells vertex from pixel shaders and the low bytes are major and minor:
  // 0xFFFE0101 is vs_1_1, 0xFFFF0104 is ps_1_4.
  const DWORD kind = version >> 16;
  const DWORD major = (version >> 8) & 0xFFu;
  const DWORD minor = version & 0xFFu;
  const bool accepted = vertex ? (kind == 0xFFFEu && major == 1 && minor == 1)
                               : (kind == 0xFFFFu && major == 1 && minor >= 1 && minor <= 4);
  if (!accepted) {
    return {};
  }
  std::vector<DWORD> tokens{version};
  std::size_t i = 1;
  while (i < maxTokens) {
    const DWORD token = function[i];
    tokens.push_back(token);
    ++i;
    // Tested only at token boundaries, so an end pattern among a comment's words does not stop the
    // copy.
    if (token == kEndToken) {
      return tokens;
    }
    if ((token & 0xFFFFu) == kCommentOpcode) {
      // A comment carries its length in DWORDs in bits 16..30; its words are copied unread.
      const std::size_t words = (token >> 16) & 0x7FFFu;
      // Checked before copying, so that the read stays within maxTokens: 0x0003FFFE announces 3
      // words, and with only 2 left the stream is refused.
      if (i + words > maxTokens) {
        return {};
      }
      tokens.insert(tokens.end(), function + i, function + i + words);
      i += words;
    }
  }
  return {};
}

}  // namespace d3d9
