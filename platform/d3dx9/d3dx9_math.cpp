/*
 * Builds 4x4 transform matrices for row vectors, so translation sits in the fourth row and a
 * product a x b applies a first. The builders write through the caller's out pointer and return
 * that pointer, which lets calls nest. Look-at takes its axes from the vector helpers, while
 * rotation and multiply go through Product. Product fills a local matrix and returns it, so the
 * out of a multiply may also be one of its inputs.
 */
#include <cmath>

#include "d3dx9math.h"

namespace {

D3DXVECTOR3 Subtract(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}

D3DXVECTOR3 Cross(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Each component divided by the length; a zero vector stays zero.
D3DXVECTOR3 Normalize(const D3DXVECTOR3& v) {
  const float length = std::sqrt(Dot(v, v));
  if (length == 0.0f) {
    return {0.0f, 0.0f, 0.0f};
  }
  return {v.x / length, v.y / length, v.z / length};
}

D3DXMATRIX Product(const D3DXMATRIX& a, const D3DXMATRIX& b) {
  D3DXMATRIX out;
  for (unsigned i = 0; i < 4; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      out.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] +
                    a.m[i][3] * b.m[3][j];
    }
  }
  return out;
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  *out = D3DXMATRIX{};
  out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up) {
  const D3DXVECTOR3 z = Normalize(Subtract(*at, *eye));
  const D3DXVECTOR3 x = Normalize(Cross(*up, z));
  // z and x are already perpendicular unit vectors, so y comes out with length one and needs no
  // Normalize.
  const D3DXVECTOR3 y = Cross(z, x);
  out->_11 = x.x;
  out->_12 = y.x;
  out->_13 = z.x;
  out->_14 = 0.0f;
  out->_21 = x.y;
  out->_22 = y.y;
  out->_23 = z.y;
  out->_24 = 0.0f;
  out->_31 = x.z;
  out->_32 = y.z;
  out->_33 = z.z;
  out->_34 = 0.0f;
  out->_41 = -Dot(x, *eye);
  out->_42 = -Dot(y, *eye);
  out->_43 = -Dot(z, *eye);
  out->_44 = 1.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf) {
  const float c = 1.0f / std::tan(fovy / 2.0f);
  *out = D3DXMATRIX{};
  out->_11 = c / aspect;
  out->_22 = c;
  // With w = z, depth runs from 0 at zn to 1 at zf: at z = zf the sum is zf * (zf - zn) / (zf -
  // zn) = zf, and dividing by w gives 1. zn and zf must differ.
  out->_33 = zf / (zf - zn);
  out->_34 = 1.0f;
  out->_43 = -zn * zf / (zf - zn);
  return out;
}

// A row vector meets the leftmost factor first, so roll is applied, then pitch, then yaw.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll) {
  D3DXMATRIX rx;
  D3DXMATRIX ry;
  D3DXMATRIX rz;
  D3DXMatrixIdentity(&rx);
  D3DXMatrixIdentity(&ry);
  D3DXMatrixIdentity(&rz);
  const float cp = std::cos(pitch);
  const float sp = std::sin(pitch);
  rx._22 = cp;
  rx._23 = sp;
  rx._32 = -sp;
  rx._33 = cp;
  const float cy = std::cos(yaw);
  const float sy = std::sin(yaw);
  ry._11 = cy;
  ry._13 = -sy;
  ry._31 = sy;
  ry._33 = cy;
  const float cr = std::cos(roll);
  const float sr = std::sin(roll);
  rz._11 = cr;
  rz._12 = sr;
  rz._21 = -sr;
  rz._22 = cr;
  *out = Product(Product(rz, rx), ry);
  return out;
}

D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z) {
  D3DXMatrixIdentity(out);
  out->_41 = x;
  out->_42 = y;
  out->_43 = z;
  return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  *out = Product(*a, *b);
  return out;
}
