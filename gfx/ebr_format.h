// The .ebr mesh file: little-endian fields, no header, no padding.
//   file:   int32 objectCount, then the objects one after the other
//   object: int32 vertexCount, int32 faceCount, int32 nameLength, nameLength bytes of name,
//           vertexCount x (float32 x, y, z, u, v), faceCount x (int32 index0, index1, index2)
// Used by the mesh reader, by the content generator (writing) and by tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gfx {

struct EbrVertex {
  float x;
  float y;
  float z;
  float u;
  float v;
};

struct EbrObject {
  std::string name;
  std::vector<EbrVertex> vertices;
  std::vector<std::array<std::int32_t, 3>> faces;
};

std::vector<std::uint8_t> EncodeEbr(const std::vector<EbrObject>& objects);

// False with *error set ("cannot write FILE") when the file cannot be written whole.
bool WriteEbrFile(const std::string& path, const std::vector<EbrObject>& objects, std::string* error);

// Reads object objectIndex (counted from 0), walking the objects before it. Bytes after the
// object are not looked at. False with *error naming the fault and its byte offset, e.g.
// "the file ends at byte 40 inside the vertices of object 0 (60 bytes needed)".
bool DecodeEbrObject(const std::uint8_t* data, std::size_t size, int objectIndex, EbrObject* object,
                     std::string* error);

}  // namespace gfx
