/*
 * Converts meshes to and from .ebr bytes held in memory. EncodeEbr appends fields through PutI32
 * and PutF32, and DecodeEbr takes them back in the same order through a Reader that tracks the
 * offset. Field order, record sizes and the flip of v are written out in both functions, so a
 * change to one needs the matching change in the other.
 */
#include "content_ebr.h"

#include <cstring>

namespace content {
namespace {

// The cast to unsigned lets the shifts split the plain bit pattern, lowest byte first: 258 becomes
// 02 01 00 00.
void PutI32(Bytes& out, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((bits >> shift) & 0xFF));
  }
}

void PutF32(Bytes& out, float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  PutI32(out, static_cast<std::int32_t>(bits));
}

// Holds a reference, so the bytes must outlive it. offset_ never passes bytes_.size(), which keeps
// the subtractions from wrapping, and a failed read leaves it in place.
class Reader {
 public:
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  bool I32(std::int32_t* value) {
    if (bytes_.size() - offset_ < 4) {
      return false;
    }
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) {
      bits |= static_cast<std::uint32_t>(bytes_[offset_ + static_cast<std::size_t>(i)]) << (8 * i);
    }
    offset_ += 4;
    *value = static_cast<std::int32_t>(bits);
    return true;
  }
  bool F32(float* value) {
    std::int32_t bits = 0;
    if (!I32(&bits)) {
      return false;
    }
    std::memcpy(value, &bits, sizeof *value);
    return true;
  }
  bool Text(std::size_t length, std::string* text) {
    if (bytes_.size() - offset_ < length) {
      return false;
    }
    text->assign(bytes_.begin() + static_cast<std::ptrdiff_t>(offset_),
                 bytes_.begin() + static_cast<std::ptrdiff_t>(offset_ + length));
    offset_ += length;
    return true;
  }
  std::size_t Remaining() const { return bytes_.size() - offset_; }

 private:
  const Bytes& bytes_;
  std::size_t offset_ = 0;
};

}  // namespace

Bytes EncodeEbr(const std::vector<MeshData>& objects) {
  Bytes out;
  PutI32(out, static_cast<std::int32_t>(objects.size()));
  for (const MeshData& mesh : objects) {
    PutI32(out, static_cast<std::int32_t>(mesh.vertices.size()));
    PutI32(out, static_cast<std::int32_t>(mesh.faces.size()));
    PutI32(out, static_cast<std::int32_t>(mesh.name.size()));
    out.insert(out.end(), mesh.name.begin(), mesh.name.end());
    for (const MeshVertex& v : mesh.vertices) {
      PutF32(out, v.x);
      PutF32(out, v.y);
      PutF32(out, v.z);
      PutF32(out, v.u);
      // v = 0.25 goes out as 0.75, and DecodeEbr turns it back.
      PutF32(out, 1.0f - v.v);
    }
    for (const auto& face : mesh.faces) {
      for (const std::int32_t index : face) {
        PutI32(out, index);
      }
    }
  }
  return out;
}

bool DecodeEbr(const Bytes& bytes, std::vector<MeshData>* objects) {
  Reader reader(bytes);
  std::int32_t count = 0;
  if (!reader.I32(&count) || count < 0) {
    return false;
  }
  // Cleared only once the count is valid; a later failure leaves the meshes decoded so far.
  objects->clear();
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t vertexCount = 0;
    std::int32_t faceCount = 0;
    std::int32_t nameLength = 0;
    if (!reader.I32(&vertexCount) || !reader.I32(&faceCount) || !reader.I32(&nameLength) ||
        vertexCount < 0 || faceCount < 0 || nameLength < 0) {
      return false;
    }
    // Computed before the resizes, so that counts larger than the data are refused before memory
    // is allocated for them. A 4-byte name, 3 vertices and 1 face need 4 + 60 + 12 = 76 bytes.
    const std::size_t need = static_cast<std::size_t>(nameLength) +
                             20 * static_cast<std::size_t>(vertexCount) +
                             12 * static_cast<std::size_t>(faceCount);
    if (reader.Remaining() < need) {
      return false;
    }
    MeshData mesh;
    // The size check covers every read of this mesh from here on, so the results are ignored.
    reader.Text(static_cast<std::size_t>(nameLength), &mesh.name);
    mesh.vertices.resize(static_cast<std::size_t>(vertexCount));
    for (MeshVertex& v : mesh.vertices) {
      float storedV = 0.0f;
      reader.F32(&v.x);
      reader.F32(&v.y);
      reader.F32(&v.z);
      reader.F32(&v.u);
      reader.F32(&storedV);
      v.v = 1.0f - storedV;
    }
    mesh.faces.resize(static_cast<std::size_t>(faceCount));
    for (auto& face : mesh.faces) {
      for (std::int32_t& index : face) {
        reader.I32(&index);
      }
    }
    objects->push_back(std::move(mesh));
  }
  // Leftover bytes also make the file malformed, although objects is already filled.
  return reader.Remaining() == 0;
}

}  // namespace content
