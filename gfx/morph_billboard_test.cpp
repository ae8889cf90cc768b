// Morph targets and billboard batches.
#include <gtest/gtest.h>

#include <cmath>

#include "billboard_batch.h"
#include "gfx_test_support.h"
#include "morph_mesh.h"

namespace {

using gfx::EbrObject;
using gfx::Vertex;

// A small tent: four vertices, two triangles; `lift` raises the ridge.
EbrObject Tent(float lift) {
  // Vertices 0 and 1 stay at z = 0, while 2 and 3 take z = lift. Two tents therefore share vertex
  // order, faces and texture coordinates and differ in pose alone, as morph targets must.
  EbrObject object;
  object.name = "tent";
  object.vertices = {{0, 0, 0, 0.1f, 0.2f}, {1, 0, 0, 0.3f, 0.4f}, {0.5f, 1, lift, 0.5f, 0.6f}, {0.5f, -1, lift, 0.7f, 0.8f}};
  object.faces = {{0, 1, 2}, {1, 0, 3}};
  return object;
}

class MorphTest : public gfx::testing::DeviceTest {
 protected:
  // Reads the mesh's vertex buffer rather than the work array, so it shows the blend only once
  // Commit has run.
  std::vector<Vertex> Committed(const gfx::MorphMesh& morph) {
    std::vector<Vertex> out;
    const Vertex* v = morph.mesh.vertices.Lock();
    out.assign(v, v + morph.mesh.vertices.count);
    morph.mesh.vertices.Unlock();
    return out;
  }
};

TEST_F(MorphTest, ResetAddAndCommitIdentities) {
  const std::string base = WriteEbr("base.ebr", {Tent(0.0f)});
  const std::string raised = WriteEbr("raised.ebr", {Tent(2.0f)});
  gfx::MorphMesh morph;
  morph.LoadBase(base.c_str());
  ASSERT_EQ(morph.vertexCount, 4);
  const gfx::Shape baseShape = morph.LoadShape(base.c_str());
  // A file subtracted from its own pose gives zero in each component. All deltas here are loaded
  // before the first Commit, because LoadDelta subtracts what the mesh holds at that moment.
  const gfx::Shape same = morph.LoadDelta(base.c_str());
  for (const Vertex& d : same) {
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.nz, 0.0f);
  }
  const gfx::Shape delta = morph.LoadDelta(raised.c_str());
  // Taken while the mesh still holds the pose as loaded, as the reference for the checks after
  // each Commit.
  const std::vector<Vertex> before = Committed(morph);
  const gfx::Shape target = morph.LoadShape(raised.c_str());

  // The base shape alone reproduces the base pose, unit normals unchanged.
  morph.Reset(baseShape);
  morph.Commit();
  std::vector<Vertex> pose = Committed(morph);
  for (std::size_t i = 0; i < pose.size(); ++i) {
    // Commit normalises again, which can change the last bits of a normal that already has unit
    // length, so the comparison allows for rounding.
    EXPECT_FLOAT_EQ(pose[i].z, before[i].z);
    EXPECT_FLOAT_EQ(pose[i].nz, before[i].nz);
  }
  // Weight 1 reaches the target; texture coordinates stay as loaded.
  morph.Reset(baseShape);
  morph.AddDelta(delta, 1.0f);
  morph.Commit();
  pose = Committed(morph);
  for (std::size_t i = 0; i < pose.size(); ++i) {
    // Base + 1 x (target - base) equals the target only up to rounding, hence the tolerance.
    EXPECT_NEAR(pose[i].z, target[i].z, 1e-6f);
    EXPECT_NEAR(pose[i].ny, target[i].ny, 1e-6f);
    EXPECT_EQ(pose[i].u, before[i].u);
    EXPECT_EQ(pose[i].v, before[i].v);
  }
  // Weight 0 changes nothing; -1 moves away from the target by as much.
  morph.Reset(baseShape);
  morph.AddDelta(delta, 0.0f);
  // Reads work directly, so no Commit is needed. Vertex 2 has base z 0 and delta z 2: weight 0
  // leaves 0, and weight -1 then gives 0 - 2 = -2.
  EXPECT_EQ(morph.work[2].z, 0.0f);
  morph.AddDelta(delta, -1.0f);
  EXPECT_FLOAT_EQ(morph.work[2].z, -2.0f);
}

TEST_F(MorphTest, TargetWithAnotherVertexCountIsLeftOut) {
  const std::string base = WriteEbr("base.ebr", {Tent(0.0f)});
  EbrObject small = Tent(1.0f);
  // The last face, {1, 0, 3}, has to go along with vertex 3. If it stayed, Mesh::Load would reject
  // the file for naming a vertex that does not exist, and the count comparison would never be
  // reached.
  small.vertices.pop_back();
  small.faces.pop_back();
  const std::string other = WriteEbr("other.ebr", {small});
  gfx::MorphMesh morph;
  morph.LoadBase(base.c_str());
  // Drops earlier messages, so the count of 1 below belongs to LoadDelta alone.
  win32::ClearShownMessages();
  const gfx::Shape delta = morph.LoadDelta(other.c_str());
  // The rejected target still gives one record per base vertex, so a scene can blend it like any
  // other delta, with no effect.
  ASSERT_EQ(delta.size(), 4u);
  for (const Vertex& d : delta) {
    EXPECT_EQ(d.z, 0.0f);
  }
  ASSERT_EQ(win32::ShownMessages().size(), 1u);
  EXPECT_NE(win32::ShownMessages()[0].text.find("3 vertices where the base mesh has 4"), std::string::npos);
}

class BillboardTest : public gfx::testing::DeviceTest {};

TEST_F(BillboardTest, IndexPatternAndCornersUnderAnIdentityView) {
  // Two quads take 8 vertices and 12 indices. The second quad repeats the first one's pattern with
  // 4 added, so quad q uses vertices 4q to 4q + 3.
  gfx::BillboardBatch batch(2);
  std::uint16_t* index = batch.indices.Lock();
  EXPECT_EQ(std::vector<std::uint16_t>(index, index + 12),
            (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
  batch.indices.Unlock();
  batch.Lock();
  batch.SetQuad(0, 0.0f, 0.0f, 0.0f, 2.0f);
  batch.SetQuad(7, 1.0f, 1.0f, 1.0f, 1.0f);  // outside the batch: ignored
  batch.Unlock();
  const Vertex* v = batch.vertices.Lock();
  // Each row is x, y, z, u, v. The given position is the quad's first corner, not its centre: size
  // 2 along the right and up axes puts the opposite corner at (2, 2, 0).
  const float corners[4][5] = {{0, 0, 0, 0, 1}, {2, 0, 0, 1, 1}, {2, 2, 0, 1, 0}, {0, 2, 0, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(v[i].x, corners[i][0]);
    EXPECT_EQ(v[i].y, corners[i][1]);
    EXPECT_EQ(v[i].z, corners[i][2]);
    EXPECT_EQ(v[i].u, corners[i][3]);
    EXPECT_EQ(v[i].v, corners[i][4]);
  }
  for (int i = 4; i < 8; ++i) {  // never placed: all at the origin
    EXPECT_EQ(v[i].x, 0.0f);
    EXPECT_EQ(v[i].y, 0.0f);
  }
  batch.vertices.Unlock();
}

TEST_F(BillboardTest, QuadsTurnWithTheCameraAboutItsViewingAxis) {
  // A view rotated 90 degrees about z: the camera's right axis is world +y, its up axis -x.
  D3DMATRIX view{};
  view._12 = -1.0f;  // column 0 = (_11, _21, _31) = (0, 1, 0): right
  view._21 = 1.0f;   // column 1 = (_12, _22, _32) = (-1, 0, 0): up
  view._33 = 1.0f;
  view._44 = 1.0f;
  // Set before the batch is made and locked, so the quad is placed with the turned camera.
  shell::device->SetTransform(D3DTS_VIEW, &view);
  gfx::BillboardBatch batch(1);
  batch.Lock();
  batch.SetQuad(0, 0.0f, 0.0f, 0.0f, 1.0f);
  batch.Unlock();
  const Vertex* v = batch.vertices.Lock();
  ASSERT_NE(v, nullptr);
  // Corner 1 is the position plus right x size, (0, 1, 0); corner 3 is the position plus up x
  // size, (-1, 0, 0). A quad that ignored the view would have them at (1, 0, 0) and (0, 1, 0).
  EXPECT_EQ(v[1].x, 0.0f);
  EXPECT_EQ(v[1].y, 1.0f);
  EXPECT_EQ(v[3].x, -1.0f);
  EXPECT_EQ(v[3].y, 0.0f);
  batch.vertices.Unlock();
}

}  // namespace
