// Mesh::Load: one object of an .ebr file into a mesh, normals computed.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "display.h"
#include "ebr_format.h"
#include "mesh.h"

namespace gfx {
namespace {

constexpr std::size_t kMaxFileBytes = 256u << 20;  // far above any mesh the demo reads

// Reads in 64 KiB pieces and appends them to *bytes, so the caller passes an empty vector. On
// false, *error holds the reason and *bytes may hold part of the file. The unique_ptr closes the
// file on each return and skips fclose when the open failed.
bool ReadFile(const char* path, std::vector<std::uint8_t>* bytes, std::string* error) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (file == nullptr) {
    *error = "the file cannot be opened";
    return false;
  }
  std::uint8_t chunk[65536];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    // Tested before the insert, so the vector never grows past the limit.
    if (bytes->size() + got > kMaxFileBytes) {
      *error = "the file is larger than 256 MiB";
      return false;
    }
    bytes->insert(bytes->end(), chunk, chunk + got);
  }
  // fread returns 0 both at the end of the file and on a read error; only ferror tells them apart.
  if (std::ferror(file.get()) != 0) {
    *error = "the file cannot be read";
    return false;
  }
  return true;
}

Mesh Fail(const char* path, const std::string& error) {
  const std::string text = std::string(path) + ": " + error;
  MessageBoxA(nullptr, text.c_str(), "Quil Mesh class", MB_OK);
  return Mesh();
}

}  // namespace

// Checks the whole object before making a buffer, so a rejected file never leaves a half-filled
// mesh.
Mesh Mesh::Load(const char* path, int objectIndex) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  EbrObject object;
  if (!ReadFile(path, &bytes, &error) || !DecodeEbrObject(bytes.data(), bytes.size(), objectIndex, &object, &error)) {
    return Fail(path, error);
  }
  const std::string label = "object " + std::to_string(objectIndex);
  if (object.vertices.empty() || object.faces.empty()) {
    return Fail(path, label + " has no " + (object.vertices.empty() ? "vertices" : "faces"));
  }
  // Exactly 65536 vertices pass, since their highest index, 65535, still fits 16 bits.
  if (object.vertices.size() > 65536) {
    return Fail(path, label + " has " + std::to_string(object.vertices.size()) +
                          " vertices; 16-bit indices reach 65536 at most");
  }
  // Only the low 16 bits of each index are kept; what remains must name a vertex.
  std::vector<std::uint16_t> narrowed(object.faces.size() * 3);
  for (std::size_t k = 0; k < object.faces.size(); ++k) {
    for (std::size_t corner = 0; corner < 3; ++corner) {
      // An index of 65538 (0x10002) becomes 2 and passes if there are at least 3 vertices. The
      // message below prints the index as the file gave it.
      const auto index = static_cast<std::uint16_t>(static_cast<std::uint32_t>(object.faces[k][corner]) & 0xFFFFu);
      if (index >= object.vertices.size()) {
        return Fail(path, "face " + std::to_string(k) + " of " + label + " names vertex " +
                              std::to_string(object.faces[k][corner]) + " of " +
                              std::to_string(object.vertices.size()));
      }
      narrowed[k * 3 + corner] = index;
    }
  }

  Mesh mesh(VertexBuffer(static_cast<int>(object.vertices.size())), IndexBuffer(static_cast<int>(narrowed.size())));
  if (Vertex* v = mesh.vertices.Lock()) {
    for (std::size_t i = 0; i < object.vertices.size(); ++i) {
      const EbrVertex& in = object.vertices[i];
      // Texture v is flipped, so 0.25 in the file becomes 0.75. The normal (0, 1, 0) is a seed
      // that ComputeNormals adds to, so changing it changes the lighting of the loaded mesh.
      v[i] = {in.x, in.y, in.z, 0.0f, 1.0f, 0.0f, in.u, 1.0f - in.v};
    }
    mesh.vertices.Unlock();
  }
  if (std::uint16_t* i = mesh.indices.Lock()) {
    std::copy(narrowed.begin(), narrowed.end(), i);
    mesh.indices.Unlock();
  }
  // Needs positions and indices in place and both buffers unlocked, so it comes last.
  mesh.ComputeNormals();
  return mesh;
}

}  // namespace gfx
