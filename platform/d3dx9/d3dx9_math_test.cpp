// Matrix builders against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>

#include "d3dx9math.h"

namespace {

void ExpectMatrixNear(const D3DXMATRIX& actual, const float (&expected)[4][4], float tolerance = 1e-6f) {
  for (unsigned r = 0; r < 4; ++r) {
    for (unsigned c = 0; c < 4; ++c) {
      EXPECT_NEAR(actual(r, c), expected[r][c], tolerance) << "row " << r << " column " << c;
    }
  }
}

TEST(D3dxMatrix, LookAtFromPlusXTowardsOrigin) {
  // Eye at (10, 0, 0) looking at the origin, up +y: z = (-1, 0, 0), x = up x z = (0, 0, 1),
  // y = z x x = (0, 1, 0); translation row (-x.eye, -y.eye, -z.eye) = (0, 0, 10).
  const D3DXVECTOR3 eye(10.0f, 0.0f, 0.0f);
  const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
  const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
  D3DXMATRIX view;
  EXPECT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
  const float expected[4][4] = {{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 10, 1}};
  ExpectMatrixNear(view, expected);
}

TEST(D3dxMatrix, LookAtNormalisesAndStaysOrthonormal) {
  const D3DXVECTOR3 eye(80.0f, 80.0f, 0.0f);
  const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
  const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
  D3DXMATRIX view;
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  // The eye maps to the origin of view space.
  for (unsigned c = 0; c < 3; ++c) {
    const float v = eye.x * view(0, c) + eye.y * view(1, c) + eye.z * view(2, c) + view(3, c);
    EXPECT_NEAR(v, 0.0f, 1e-4f);
  }
  const float s = 1.0f / std::sqrt(2.0f);
  EXPECT_NEAR(view(0, 2), -s, 1e-6f);  // z.x
  EXPECT_NEAR(view(1, 2), -s, 1e-6f);  // z.y
  // x = up x z = (0, 0, s), normalised (0, 0, 1): its z lands in row 2, column 0.
  EXPECT_NEAR(view(2, 0), 1.0f, 1e-6f);
}

TEST(D3dxMatrix, PerspectiveFov) {
  D3DXMATRIX projection;
  const float fovy = 3.14159265f / 2.0f;  // cot(45 degrees) = 1
  D3DXMatrixPerspectiveFovLH(&projection, fovy, 2.0f, 1.0f, 10000.0f);
  const float q = 10000.0f / 9999.0f;
  const float expected[4][4] = {{0.5f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, q, 1}, {0, 0, -q, 0}};
  ExpectMatrixNear(projection, expected, 1e-6f);
}

TEST(D3dxMatrix, YawPitchRollComposition) {
  const float a = 0.3f;  // pitch
  const float b = 0.7f;  // yaw
  const float c = -1.1f; // roll
  D3DXMATRIX r;
  D3DXMatrixRotationYawPitchRoll(&r, b, a, c);
  // Rz(c) Rx(a) Ry(b), multiplied out by hand.
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  const float cc = std::cos(c), sc = std::sin(c);
  const float expected[4][4] = {
      {cc * cb + sc * sa * sb, sc * ca, -cc * sb + sc * sa * cb, 0},
      {-sc * cb + cc * sa * sb, cc * ca, sc * sb + cc * sa * cb, 0},
      {ca * sb, -sa, ca * cb, 0},
      {0, 0, 0, 1}};
  ExpectMatrixNear(r, expected, 1e-6f);
}

TEST(D3dxMatrix, SingleAxisRotationsFollowTheRowConvention) {
  D3DXMATRIX r;
  const float half = 3.14159265f / 2.0f;
  // Yaw of 90 degrees takes +x to -z: Ry row 0 = (cos, 0, -sin).
  D3DXMatrixRotationYawPitchRoll(&r, half, 0.0f, 0.0f);
  EXPECT_NEAR(r(0, 2), -1.0f, 1e-6f);
  // Pitch of 90 degrees takes +y to +z: Rx row 1 = (0, cos, sin).
  D3DXMatrixRotationYawPitchRoll(&r, 0.0f, half, 0.0f);
  EXPECT_NEAR(r(1, 2), 1.0f, 1e-6f);
  // Roll of 90 degrees takes +x to +y: Rz row 0 = (cos, sin, 0).
  D3DXMatrixRotationYawPitchRoll(&r, 0.0f, 0.0f, half);
  EXPECT_NEAR(r(0, 1), 1.0f, 1e-6f);
}

TEST(D3dxMatrix, TranslationAndMultiplyInPlace) {
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 1.0f, 2.0f, 3.0f);
  const float expectedT[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1}};
  ExpectMatrixNear(t, expectedT, 0.0f);
  D3DXMATRIX s;
  D3DXMatrixIdentity(&s);
  s(0, 0) = 2.0f;
  s(1, 1) = 2.0f;
  s(2, 2) = 2.0f;
  // out may be an input: t = t x s scales the translation too.
  D3DXMatrixMultiply(&t, &t, &s);
  const float expectedTS[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {2, 4, 6, 1}};
  ExpectMatrixNear(t, expectedTS, 0.0f);
  D3DXMATRIX u;
  D3DXMatrixTranslation(&u, 1.0f, 2.0f, 3.0f);
  D3DXMatrixMultiply(&u, &s, &u);  // s x t: scale first, then move
  const float expectedST[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}};
  ExpectMatrixNear(u, expectedST, 0.0f);
}

}  // namespace
