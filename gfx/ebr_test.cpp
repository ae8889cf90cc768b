// The .ebr reader: the format's cases and damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gfx_test_support.h"
#include "mesh.h"

namespace {

using gfx::EbrObject;
using gfx::Mesh;
using gfx::Vertex;

// A right triangle in the plane z = 0 whose face normal is (0, 0, 1). The offset shifts it along
// x, so a test can tell which object was loaded.
EbrObject Triangle(const std::string& name, float offset = 0.0f) {
  EbrObject object;
  object.name = name;
  object.vertices = {{offset, 0, 0, 0.0f, 0.25f}, {offset + 1, 0, 0, 1.0f, 0.0f}, {offset, 1, 0, 0.0f, 1.0f}};
  object.faces = {{0, 1, 2}};
  return object;
}

class EbrTest : public gfx::testing::DeviceTest {
 protected:
  // Copies the vertices out so that the buffer is unlocked again before any check runs. The result
  // is empty when the lock fails.
  static std::vector<Vertex> Vertices(const Mesh& mesh) {
    std::vector<Vertex> out;
    if (const Vertex* v = mesh.vertices.Lock()) {
      out.assign(v, v + mesh.vertices.count);
      mesh.vertices.Unlock();
    }
    return out;
  }
};

TEST_F(EbrTest, OneObjectFileSizeAndContents) {
  // The object count takes 4 bytes, the three counts of the object 12, the name 3, the vertices 3
  // x 20 and the face 12.
  const std::vector<std::uint8_t> bytes = gfx::EncodeEbr({Triangle("abc")});
  EXPECT_EQ(bytes.size(), 91u);  // 4 + 12 + 3 + 60 + 12
  const std::string path = WriteBytes("one.ebr", bytes);
  Mesh mesh = Mesh::Load(path.c_str(), 0);
  ASSERT_EQ(mesh.VertexCount(), 3);
  ASSERT_EQ(mesh.IndexCount(), 3);
  const std::vector<Vertex> v = Vertices(mesh);
  EXPECT_EQ(v[0].u, 0.0f);
  // The file holds 0.25 and the mesh 1 - 0.25 = 0.75.
  EXPECT_EQ(v[0].v, 0.75f);  // v is flipped
  EXPECT_EQ(v[1].v, 1.0f);
  EXPECT_TRUE(win32::ShownMessages().empty());
}

TEST_F(EbrTest, SecondObjectAfterSkippingTheFirst) {
  EbrObject first = Triangle("first");
  // A fourth vertex makes the first object 12 + 5 + 80 + 12 = 109 bytes long, so the second starts
  // at byte 113. Stepping over it with a wrong size would not land on x = 10.
  first.vertices.push_back({9, 9, 9, 0, 0});
  const std::string path = WriteEbr("two.ebr", {first, Triangle("", 10.0f)});  // a name of 0 bytes
  Mesh mesh = Mesh::Load(path.c_str(), 1);
  ASSERT_EQ(mesh.VertexCount(), 3);
  EXPECT_EQ(Vertices(mesh)[0].x, 10.0f);
}

TEST_F(EbrTest, IndicesKeepTheirLowSixteenBitsAndUnusedVerticesKeepTheSeed) {
  EbrObject object = Triangle("narrow");
  object.vertices.push_back({5, 5, 5, 0, 0});  // used by no face
  // The mesh has four vertices, so this file loads only if the range check looks at the narrowed
  // index.
  object.faces = {{0, 65537, 2}};               // 65537 narrows to 1
  const std::string path = WriteEbr("narrow.ebr", {object});
  Mesh mesh = Mesh::Load(path.c_str(), 0);
  ASSERT_EQ(mesh.IndexCount(), 3);
  std::uint16_t* index = mesh.indices.Lock();
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index[1], 1);
  mesh.indices.Unlock();
  const std::vector<Vertex> v = Vertices(mesh);
  // No face adds to vertex 3, so normalising leaves its starting normal (0, 1, 0) as it was.
  EXPECT_EQ(v[3].nx, 0.0f);
  EXPECT_EQ(v[3].ny, 1.0f);
  EXPECT_EQ(v[3].nz, 0.0f);
  // A used vertex: (0, 1, 0) plus the face normal (0, 0, 1), normalised.
  EXPECT_NEAR(v[0].nz, 1.0f / std::sqrt(2.0f), 1e-6f);
}

// Runs a table of damaged files through Mesh::Load. Each must leave both buffers null and show
// exactly one message that names the file and the fault.
TEST_F(EbrTest, DamagedFilesGiveAMessageAndAnEmptyMesh) {
  const std::vector<std::uint8_t> good = gfx::EncodeEbr({Triangle("abc")});
  // Returns a patched copy and leaves the good bytes alone. In a one-object file the vertex count
  // is at byte 4, the face count at 8 and the name length at 12.
  auto withInt = [&good](std::size_t offset, std::int32_t value) {
    std::vector<std::uint8_t> bytes = good;
    std::memcpy(bytes.data() + offset, &value, 4);
    return bytes;
  };
  EbrObject noFaces = Triangle("abc");
  noFaces.faces.clear();
  EbrObject noVertices;
  // One face is present, so the missing vertices are the fault to report.
  noVertices.faces = {{0, 0, 0}};
  EbrObject badIndex = Triangle("abc");
  badIndex.faces = {{0, 1, 3}};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    int objectIndex;
    const char* expected;  // part of the message
  };
  // In the good file the vertices fill bytes 19 to 78 and the face bytes 79 to 90. Cutting at 40
  // therefore ends inside the vertices, and dropping the last byte ends inside the face. The two
  // largest counts must be refused by comparing sizes, before memory is requested for them.
  const std::vector<Case> cases = {
      {"empty file", {}, 0, "ends at byte 0"},
      {"ends inside the vertices", std::vector<std::uint8_t>(good.begin(), good.begin() + 40), 0, "vertices of object 0"},
      {"ends inside the faces", std::vector<std::uint8_t>(good.begin(), good.end() - 1), 0, "faces of object 0"},
      {"object index past the count", good, 1, "holds 1 object"},
      {"negative object index", good, -1, "holds 1 object"},
      {"no faces", gfx::EncodeEbr({noFaces}), 0, "has no faces"},
      {"no vertices", gfx::EncodeEbr({noVertices}), 0, "has no vertices"},
      {"face index past the vertices", gfx::EncodeEbr({badIndex}), 0, "names vertex 3 of 3"},
      {"name over 256 bytes", withInt(12, 257), 0, "257 bytes long"},
      {"negative vertex count", withInt(4, -1), 0, "negative count"},
      {"vertex count that overflows", withInt(4, 0x7FFFFFFF), 0, "vertices of object 0"},
      {"face count that overflows", withInt(8, 0x7FFFFFFF), 0, "faces of object 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for every case, so the count of one below belongs to this case alone.
    win32::ClearShownMessages();
    const std::string path = WriteBytes("bad.ebr", c.bytes);
    Mesh mesh = Mesh::Load(path.c_str(), c.objectIndex);
    EXPECT_EQ(mesh.vertices.buffer, nullptr);
    EXPECT_EQ(mesh.indices.buffer, nullptr);
    // Fatal, because the following checks read element 0.
    ASSERT_EQ(win32::ShownMessages().size(), 1u);
    EXPECT_EQ(win32::ShownMessages()[0].caption, "Quil Mesh class");
    EXPECT_NE(win32::ShownMessages()[0].text.find(path), std::string::npos);
    EXPECT_NE(win32::ShownMessages()[0].text.find(c.expected), std::string::npos) << win32::ShownMessages()[0].text;
  }
  // Drops the message of the last damaged file, which would otherwise be counted with the next
  // one.
  win32::ClearShownMessages();
  Mesh missing = Mesh::Load((folder_ / "missing.ebr").string().c_str(), 0);
  EXPECT_EQ(missing.VertexCount(), 0);
  ASSERT_EQ(win32::ShownMessages().size(), 1u);
  EXPECT_NE(win32::ShownMessages()[0].text.find("missing.ebr: the file cannot be opened"), std::string::npos);
}

}  // namespace
