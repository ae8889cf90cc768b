/*
 * Turns lists of named triangle meshes into .ebr bytes and back. Writing builds the whole file in
 * memory and stores it in one go. Reading walks the objects from the front, because an object's
 * size is known only from the counts at its start. A cursor carries the position and the first
 * error through the walk; the decoder tests it before using counts and reports the error in one
 * place at the end. Fields are copied in the machine's own byte order, so the little-endian layout
 * relies on a little-endian machine.
 */
#include "ebr_format.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace gfx {
namespace {

void PutInt(std::vector<std::uint8_t>& out, std::int32_t value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

// Copies the bit pattern, so a value read back through Cursor::Float is exactly the one written.
void PutFloat(std::vector<std::uint8_t>& out, float value) {
  std::uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  out.insert(out.end(), bytes, bytes + 4);
}

// A bounds-checked reader over the file's bytes; the first error wins.
class Cursor {
 public:
  // Keeps a pointer to the caller's bytes without copying them, so they must outlive the cursor.
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // Checks that a block fits without moving the position. After any earlier error it returns false
  // at once, so a chain of reads can run on and be tested later.
  bool Need(std::uint64_t bytes, const std::string& what) {
    if (!ok_) {
      return false;
    }
    // The offset never passes the size, so the subtraction cannot wrap, whereas offset plus a huge
    // count might. With 40 bytes and the offset at 19, 21 remain and a block of 60 is refused.
    if (bytes > size_ - offset_) {
      Fail("the file ends at byte " + std::to_string(size_) + " inside " + what + " (" + std::to_string(bytes) +
           " bytes needed from byte " + std::to_string(offset_) + ")");
      return false;
    }
    return true;
  }
  // Gives 0 when the bytes are missing, which looks like a stored 0, so callers test Ok before
  // they trust a count.
  std::int32_t Int(const std::string& what) {
    std::int32_t value = 0;
    if (Need(4, what)) {
      std::memcpy(&value, data_ + offset_, 4);
      offset_ += 4;
    }
    return value;
  }
  // Does no check of its own: the caller must have passed the whole block through Need. The same
  // holds for Take and Skip.
  float Float() {
    float value = 0.0f;
    std::memcpy(&value, data_ + offset_, 4);
    offset_ += 4;
    return value;
  }
  const std::uint8_t* Take(std::size_t bytes) {
    const std::uint8_t* at = data_ + offset_;
    offset_ += bytes;
    return at;
  }
  void Skip(std::size_t bytes) { offset_ += bytes; }
  void Fail(const std::string& message) {
    if (ok_) {
      ok_ = false;
      error_ = message;
    }
  }
  std::size_t Offset() const { return offset_; }
  bool Ok() const { return ok_; }
  const std::string& Error() const { return error_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t offset_ = 0;
  bool ok_ = true;
  std::string error_;
};

// A name of exactly 256 bytes is accepted. The limit is also spelled out in the decoder's message,
// so change both.
constexpr std::int32_t kMaxNameLength = 256;

}  // namespace

// Writes what it is given without judging it: face indices past the vertices or an overlong name
// go out as they are, and the tests build damaged files that way.
std::vector<std::uint8_t> EncodeEbr(const std::vector<EbrObject>& objects) {
  std::vector<std::uint8_t> out;
  PutInt(out, static_cast<std::int32_t>(objects.size()));
  for (const EbrObject& object : objects) {
    PutInt(out, static_cast<std::int32_t>(object.vertices.size()));
    PutInt(out, static_cast<std::int32_t>(object.faces.size()));
    PutInt(out, static_cast<std::int32_t>(object.name.size()));
    out.insert(out.end(), object.name.begin(), object.name.end());
    for (const EbrVertex& v : object.vertices) {
      PutFloat(out, v.x);
      PutFloat(out, v.y);
      PutFloat(out, v.z);
      PutFloat(out, v.u);
      PutFloat(out, v.v);
    }
    for (const auto& face : object.faces) {
      PutInt(out, face[0]);
      PutInt(out, face[1]);
      PutInt(out, face[2]);
    }
  }
  return out;
}

bool WriteEbrFile(const std::string& path, const std::vector<EbrObject>& objects, std::string* error) {
  const std::vector<std::uint8_t> bytes = EncodeEbr(objects);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), std::fclose);
  // A null file ends the condition before fwrite, and unique_ptr does not call fclose on null. The
  // byte count is at least 4, since even an empty list stores its object count.
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Writes *error on failure only. A failure in the faces comes after the name and vertices are
// stored, so *object may be partly filled when this returns false.
bool DecodeEbrObject(const std::uint8_t* data, std::size_t size, int objectIndex, EbrObject* object,
                     std::string* error) {
  Cursor cursor(data, size);
  const std::int32_t objectCount = cursor.Int("the object count");
  // Testing Ok first lets a file too short for the count report that instead of a bad index. A
  // negative object count is caught here too, as any index from 0 up is beyond it.
  if (cursor.Ok() && (objectIndex < 0 || objectIndex >= objectCount)) {
    cursor.Fail("object " + std::to_string(objectIndex) + " was asked for, but the file holds " +
                std::to_string(objectCount) + (objectCount == 1 ? " object" : " objects"));
  }
  for (int i = 0; cursor.Ok() && i <= objectIndex; ++i) {
    const std::string label = "object " + std::to_string(i);
    const std::size_t start = cursor.Offset();
    const std::int32_t vertexCount = cursor.Int("the vertex count of " + label);
    const std::int32_t faceCount = cursor.Int("the face count of " + label);
    const std::int32_t nameLength = cursor.Int("the name length of " + label);
    if (!cursor.Ok()) {
      break;
    }
    // Has to come before the casts to unsigned below, where -1 would turn into an enormous size.
    if (vertexCount < 0 || faceCount < 0 || nameLength < 0) {
      cursor.Fail("negative count in the header of " + label + " at byte " + std::to_string(start));
      break;
    }
    if (nameLength > kMaxNameLength) {
      cursor.Fail("the name of " + label + " is " + std::to_string(nameLength) + " bytes long (256 at most)");
      break;
    }
    // Every count is checked against the bytes that remain before anything is allocated.
    const std::uint64_t vertexBytes = static_cast<std::uint64_t>(vertexCount) * 20u;
    // The product is taken in 64 bits: 0x7FFFFFFF faces need 25,769,803,764 bytes, which would
    // wrap in 32.
    const std::uint64_t faceBytes = static_cast<std::uint64_t>(faceCount) * 12u;
    if (!cursor.Need(static_cast<std::uint64_t>(nameLength), "the name of " + label)) {
      break;
    }
    const std::uint8_t* name = cursor.Take(static_cast<std::size_t>(nameLength));
    if (!cursor.Need(vertexBytes, "the vertices of " + label)) {
      break;
    }
    if (i < objectIndex) {
      cursor.Skip(static_cast<std::size_t>(vertexBytes));
      if (cursor.Need(faceBytes, "the faces of " + label)) {
        cursor.Skip(static_cast<std::size_t>(faceBytes));
      }
      // If the faces did not fit, the loop condition sees the error and ends the walk.
      continue;
    }
    object->name.assign(reinterpret_cast<const char*>(name), static_cast<std::size_t>(nameLength));
    object->vertices.resize(static_cast<std::size_t>(vertexCount));
    for (EbrVertex& v : object->vertices) {
      v.x = cursor.Float();
      v.y = cursor.Float();
      v.z = cursor.Float();
      v.u = cursor.Float();
      v.v = cursor.Float();
    }
    if (!cursor.Need(faceBytes, "the faces of " + label)) {
      break;
    }
    object->faces.resize(static_cast<std::size_t>(faceCount));
    // Indices are stored as read; they are not compared with the vertex count here.
    for (auto& face : object->faces) {
      face[0] = cursor.Int("a face");
      face[1] = cursor.Int("a face");
      face[2] = cursor.Int("a face");
    }
  }
  if (!cursor.Ok()) {
    *error = cursor.Error();
    return false;
  }
  return true;
}

}  // namespace gfx
