// Device resources kept in CPU memory: textures, vertex and index buffers, vertex declarations
// and shader token streams. Locks hand out that memory with tight pitches; an unlock bumps a
// content version, from which a backend knows what to upload before the next draw.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9.h"
#include "sm1_tokens.h"

namespace d3d9 {

class Device;

// Resources hold the device alive (a private reference) so that their device calls and
// backend notifications always find it; see Device::AddPrivateRef.
class DeviceChild {
 public:
  explicit DeviceChild(Device* device);
  ~DeviceChild();
  DeviceChild(const DeviceChild&) = delete;
  DeviceChild& operator=(const DeviceChild&) = delete;
  Device* Owner() const { return device_; }
  HRESULT GetOwner(IDirect3DDevice9** device) const;

 private:
  Device* device_;
};

// Bytes per texel of a texture format the device supports, or 0.
UINT BytesPerTexel(D3DFORMAT format);

// Reference counting shared by all resources. The device stays alive while they do.
std::uint64_t NextResourceId();

template <typename Interface>
class RefCounted : public Interface {
 public:
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  // Every resource gets a number, unique in the process, for traces and backend caches.
  std::uint64_t Id() const { return id_; }

 protected:
  RefCounted() : id_(NextResourceId()) {}
  virtual ~RefCounted() = default;

 private:
  ULONG refs_ = 1;
  std::uint64_t id_;
};

struct TextureLevel {
  UINT width = 0;
  UINT height = 0;
  std::vector<std::uint8_t> bytes;  // rows of width x bytes-per-texel, top row first
  std::uint64_t version = 0;        // bumped by every write unlock
  bool locked = false;
};

class Texture final : public RefCounted<IDirect3DTexture9> {
 public:
  Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
          D3DPOOL pool);
  ~Texture() override;

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return static_cast<DWORD>(levels_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* lockedRect, const RECT* rect, DWORD flags) override;
  HRESULT UnlockRect(UINT level) override;

  D3DFORMAT Format() const { return format_; }
  const std::vector<TextureLevel>& Levels() const { return levels_; }

 private:
  DeviceChild owner_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::vector<TextureLevel> levels_;
  std::vector<bool> lockReadOnly_;
};

class VertexBuffer final : public RefCounted<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);
  ~VertexBuffer() override;

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::uint64_t Version() const { return version_; }

 private:
  DeviceChild owner_;
  DWORD usage_;
  DWORD fvf_;
  D3DPOOL pool_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t version_ = 0;
  int lockCount_ = 0;
};

class IndexBuffer final : public RefCounted<IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);
  ~IndexBuffer() override;

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;

  D3DFORMAT Format() const { return format_; }
  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::uint64_t Version() const { return version_; }

  // Smallest and largest index among count indices from start; the caller has checked that
  // they lie in the buffer. Remembered until the contents or the range change.
  struct Range {
    UINT min = 0;
    UINT max = 0;
  };
  Range IndexRange(UINT start, UINT count) const;

 private:
  struct RangeCache {
    std::uint64_t version = ~std::uint64_t{0};
    UINT start = 0;
    UINT count = 0;
    Range range;
  };
  mutable RangeCache rangeCache_;
  DeviceChild owner_;
  DWORD usage_;
  D3DFORMAT format_;
  D3DPOOL pool_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t version_ = 0;
  int lockCount_ = 0;
};

class VertexDeclaration final : public RefCounted<IDirect3DVertexDeclaration9> {
 public:
  // elements: the declaration without its end marker.
  explicit VertexDeclaration(std::vector<D3DVERTEXELEMENT9> elements);

  HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
  const std::vector<D3DVERTEXELEMENT9>& Elements() const { return elements_; }

 private:
  std::vector<D3DVERTEXELEMENT9> elements_;
};

// A shader's token stream, from its version token to its end token, and its decoded program.
template <typename Interface>
class ShaderCode final : public RefCounted<Interface> {
 public:
  ShaderCode(std::vector<DWORD> tokens, sm1::Shader program)
      : tokens_(std::move(tokens)), program_(std::move(program)) {}

  HRESULT GetFunction(void* data, UINT* sizeOfData) override;
  const std::vector<DWORD>& Tokens() const { return tokens_; }
  const sm1::Shader& Program() const { return program_; }

 private:
  std::vector<DWORD> tokens_;
  sm1::Shader program_;
};

using VertexShader = ShaderCode<IDirect3DVertexShader9>;
using PixelShader = ShaderCode<IDirect3DPixelShader9>;

// Copies a shader-model-1 token stream up to and including its end token. Fails (empty) when
// the version token is not one of the accepted kinds or no end token comes within maxTokens.
// vertex: vs_1_1; pixel: ps_1_1 to ps_1_4.
std::vector<DWORD> CopyShaderTokens(const DWORD* function, bool vertex, std::size_t maxTokens = 1u << 16);

}  // namespace d3d9
