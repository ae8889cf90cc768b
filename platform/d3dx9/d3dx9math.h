// D3DX matrix and vector types and the matrix builders the demo uses. Matrices are 4x4
// single-precision, row-major, for row vectors (p' = p x M), left-handed. Every builder
// computes in single precision and returns its out argument.
#pragma once

#include "d3d9types.h"

struct D3DXVECTOR3 : public D3DVECTOR {
  D3DXVECTOR3() = default;
  D3DXVECTOR3(float vx, float vy, float vz) : D3DVECTOR{vx, vy, vz} {}
};

struct D3DXVECTOR4 {
  float x;
  float y;
  float z;
  float w;
};

struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  float& operator()(unsigned row, unsigned column) { return m[row][column]; }
  float operator()(unsigned row, unsigned column) const { return m[row][column]; }
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);

// z = normalise(at - eye), x = normalise(up x z), y = z x x;
// rows (x.x y.x z.x 0), (x.y y.y z.y 0), (x.z y.z z.z 0), (-x.eye -y.eye -z.eye 1).
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);

// c = cot(fovy / 2): rows (c/aspect 0 0 0), (0 c 0 0), (0 0 zf/(zf-zn) 1), (0 0 -zn zf/(zf-zn) 0).
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovy, float aspect, float zn, float zf);

// Rz(roll) x Rx(pitch) x Ry(yaw): roll about z first, then pitch about x, then yaw about y.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll);

// The identity with fourth row (x, y, z, 1).
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);

// out = a x b; out may be a or b.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b);
