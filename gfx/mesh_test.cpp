// Meshes: quads, normals, edits and drawing.
#include <gtest/gtest.h>

#include <cmath>

#include "gfx_test_support.h"
#include "mesh.h"

namespace {

using gfx::Mesh;
using gfx::Vertex;

class MeshTest : public gfx::testing::DeviceTest {
 protected:
  // Returns a copy, so a test can compare values after the buffer is unlocked. A failed lock gives
  // an empty vector, which is why tests that index the result check its size first.
  static std::vector<Vertex> Vertices(const Mesh& mesh) {
    std::vector<Vertex> out;
    if (const Vertex* v = mesh.vertices.Lock()) {
      out.assign(v, v + mesh.vertices.count);
      mesh.vertices.Unlock();
    }
    return out;
  }
  static std::vector<std::uint16_t> Indices(const Mesh& mesh) {
    std::vector<std::uint16_t> out;
    if (const std::uint16_t* i = mesh.indices.Lock()) {
      out.assign(i, i + mesh.indices.count);
      mesh.indices.Unlock();
    }
    return out;
  }
  // A mesh of the given positions and triangles, every normal seeded with `normal`.
  static Mesh MakeMesh(const std::vector<std::array<float, 3>>& positions, const std::vector<std::uint16_t>& indices,
                       std::array<float, 3> normal = {0.0f, 1.0f, 0.0f}) {
    // The counts are passed as given, so a caller must supply indices in threes and below the
    // number of positions. Texture coordinates start at 0.
    Mesh mesh(gfx::VertexBuffer(static_cast<int>(positions.size())), gfx::IndexBuffer(static_cast<int>(indices.size())));
    Vertex* v = mesh.vertices.Lock();
    for (std::size_t i = 0; i < positions.size(); ++i) {
      v[i] = {positions[i][0], positions[i][1], positions[i][2], normal[0], normal[1], normal[2], 0.0f, 0.0f};
    }
    mesh.vertices.Unlock();
    std::uint16_t* index = mesh.indices.Lock();
    std::copy(indices.begin(), indices.end(), index);
    mesh.indices.Unlock();
    return mesh;
  }
};

TEST_F(MeshTest, QuadLayout) {
  Mesh quad;
  quad.CreateQuad(-1.0f, -1.0f, 2.0f, 2.0f);
  const std::vector<Vertex> v = Vertices(quad);
  ASSERT_EQ(v.size(), 4u);
  // Each row is x, y, z, nx, ny, nz, u, v. The third vertex is (-1 + 2, -1 + 2) = (1, 1) with v =
  // 0, because v falls from 1 at the lower edge to 0 at the upper one.
  const float expected[4][8] = {{-1, -1, 0, 0, 0, 1, 0, 1},
                                {1, -1, 0, 0, 0, 1, 1, 1},
                                {1, 1, 0, 0, 0, 1, 1, 0},
                                {-1, 1, 0, 0, 0, 1, 0, 0}};
  for (std::size_t i = 0; i < 4; ++i) {
    const float actual[8] = {v[i].x, v[i].y, v[i].z, v[i].nx, v[i].ny, v[i].nz, v[i].u, v[i].v};
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(actual[c], expected[i][c]) << "vertex " << i << " field " << c;
    }
  }
  EXPECT_EQ(Indices(quad), (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
}

TEST_F(MeshTest, RebuiltQuadReplacesItsBuffersAndZeroSizeStillDraws) {
  Mesh quad;
  quad.CreateQuad(0.0f, 0.0f, 1.0f, 1.0f);
  // With no width or height the four corners coincide at (5, 5). Any value left from the first
  // quad would lie between 0 and 1 and fail the checks below.
  quad.CreateQuad(5.0f, 5.0f, 0.0f, 0.0f);
  for (const Vertex& v : Vertices(quad)) {
    EXPECT_EQ(v.x, 5.0f);
    EXPECT_EQ(v.y, 5.0f);
  }
  StartTrace();
  shell::device->BeginScene();
  quad.Draw();
  shell::device->EndScene();
  const std::vector<std::string> trace = StopTrace();
  // Entry 0 is BeginScene and entry 5 EndScene, which leaves four calls for the draw itself.
  ASSERT_EQ(trace.size(), 6u);
  // The number after vb# differs from buffer to buffer, so only the text before it and the offset
  // and stride after it are compared.
  EXPECT_EQ(trace[1].rfind("SetStreamSource 0 vb#", 0), 0u);
  EXPECT_EQ(trace[1].substr(trace[1].size() - 5), " 0 32");
  EXPECT_EQ(trace[2], "SetFVF 0x00000112");
  EXPECT_EQ(trace[3].rfind("SetIndices ib#", 0), 0u);
  // After the base vertex and lowest index, both 0, come 4 vertices, start index 0 and 2
  // triangles, from 6 indices / 3.
  EXPECT_EQ(trace[4], "DrawIndexedPrimitive D3DPT_TRIANGLELIST 0 0 4 0 2");
}

TEST_F(MeshTest, EmptyBuffersMakeAMeshThatDrawsNothing) {
  // Covers both ways to get no buffer: a count of zero and a negative count.
  Mesh empty(gfx::VertexBuffer(0), gfx::IndexBuffer(-3));
  EXPECT_EQ(empty.vertices.buffer, nullptr);
  EXPECT_EQ(empty.VertexCount(), 0);
  StartTrace();
  empty.Draw();
  // The edits run inside the trace too, so a device call made by any of the three would show up.
  empty.ComputeNormals();
  empty.Scale(2.0f);
  EXPECT_TRUE(StopTrace().empty());
}

TEST_F(MeshTest, NormalsAddToTheSeedAndAreNotCleared) {
  // One triangle in the xy plane (face normal +z) and a fourth vertex no triangle uses.
  Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2});
  mesh.ComputeNormals();
  std::vector<Vertex> v = Vertices(mesh);
  // The seed (0, 1, 0) plus the face normal (0, 0, 1) is (0, 1, 1), of length sqrt(2), so both
  // components become about 0.707.
  const float s = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(v[0].ny, s, 1e-6f);
  EXPECT_NEAR(v[0].nz, s, 1e-6f);
  EXPECT_EQ(v[3].ny, 1.0f);  // untouched by any face: (0, 1, 0) stays
  // A second call adds the face normal again to last call's unit normal.
  mesh.ComputeNormals();
  v = Vertices(mesh);
  // Now the sum is (0, 0.707, 1.707), of length about 1.848, which gives roughly (0, 0.383,
  // 0.924). The normal leans further towards the face with each call, so a caller that wants fresh
  // normals has to reset them first.
  const float length = std::sqrt(s * s + (s + 1.0f) * (s + 1.0f));
  EXPECT_NEAR(v[1].ny, s / length, 1e-6f);
  EXPECT_NEAR(v[1].nz, (s + 1.0f) / length, 1e-6f);
}

TEST_F(MeshTest, ZeroNormalSumGetsADefinedUnitNormal) {
  // The seed (0, 0, -1) cancels the triangle's face normal (0, 0, 1) at every corner.
  Mesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, {0.0f, 0.0f, -1.0f});
  // The edges (1, 0, 0) and (0, 1, 0) give exactly (0, 0, 1), so the sum is exactly zero and the
  // results can be compared without a tolerance.
  mesh.ComputeNormals();
  for (const Vertex& v : Vertices(mesh)) {
    EXPECT_EQ(v.nx, 0.0f);
    EXPECT_EQ(v.ny, 1.0f);
    EXPECT_EQ(v.nz, 0.0f);
  }
}

TEST_F(MeshTest, EditsAndTheirOrder) {
  // The triangle 0 1 1 has no area; it only keeps the index count a multiple of 3, as the edits
  // work on vertices alone.
  Mesh mesh = MakeMesh({{250, 250, 1}, {0, 0, 2}}, {0, 1, 1});
  mesh.Translate(-250.0f, -250.0f, 0.0f);
  // Scaling after the move also scales the offset: the second vertex goes 0 - 250 = -250, then x
  // 10 = -2500. In the other order it would end at -250, and the first at 2250 instead of 0.
  mesh.Scale(10.0f);
  std::vector<Vertex> v = Vertices(mesh);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(0).x, 0.0f);
  EXPECT_EQ(v[0].z, 10.0f);
  EXPECT_EQ(v[1].x, -2500.0f);
  EXPECT_EQ(v[1].y, -2500.0f);
  // The second vertex's z runs 2 x 10 x 0.5 = 10, while x and y are meant to stay.
  mesh.ScaleZ(0.5f);
  {
    // MakeMesh leaves u and v at 0, where a scale could not be seen, so nonzero values are written
    // first.
    Vertex* w = mesh.vertices.Lock();
    ASSERT_NE(w, nullptr);
    w[0].u = 0.25f;
    w[0].v = 0.5f;
    mesh.vertices.Unlock();
  }
  mesh.ScaleTexCoords(4.0f);
  v = Vertices(mesh);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.at(1).z, 10.0f);
  EXPECT_EQ(v[0].u, 1.0f);
  EXPECT_EQ(v[0].v, 2.0f);
  EXPECT_EQ(v[0].ny, 1.0f);  // edits leave normals alone
}

}  // namespace
