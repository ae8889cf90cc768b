// D3DX shader functions: compiling HLSL (vs_1_1), assembling shader model 1 text, buffers
// and constant tables. Compiled code is a Direct3D 9 token stream whose constant table sits
// in a 'CTAB' comment right after the version token.
#pragma once

#include "d3d9.h"
#include "d3dx9math.h"

// A constant's name, or a handle returned by GetConstantByName (which is the same text).
using D3DXHANDLE = LPCSTR;

struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
using LPD3DXMACRO = D3DXMACRO*;

// Include handlers are not supported: every function here takes null for one.
class ID3DXInclude;
using LPD3DXINCLUDE = ID3DXInclude*;

// Compile flags.
constexpr DWORD D3DXSHADER_PACKMATRIX_ROWMAJOR = 1u << 3;
constexpr DWORD D3DXSHADER_PACKMATRIX_COLUMNMAJOR = 1u << 4;

// A block of bytes: compiled code (a DWORD token stream) or zero-terminated message text.
class ID3DXBuffer : public IUnknown {
 public:
  virtual LPVOID GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;

 protected:
  ~ID3DXBuffer() = default;
};
using LPD3DXBUFFER = ID3DXBuffer*;

enum D3DXREGISTER_SET {
  D3DXRS_BOOL = 0,
  D3DXRS_INT4 = 1,
  D3DXRS_FLOAT4 = 2,
  D3DXRS_SAMPLER = 3,
};

enum D3DXPARAMETER_CLASS {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
};

enum D3DXPARAMETER_TYPE {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
};

struct D3DXCONSTANTTABLE_DESC {
  LPCSTR Creator;
  DWORD Version;
  UINT Constants;
};

struct D3DXCONSTANT_DESC {
  LPCSTR Name;
  D3DXREGISTER_SET RegisterSet;
  UINT RegisterIndex;
  UINT RegisterCount;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT StructMembers;
  UINT Bytes;
  const void* DefaultValue;  // RegisterCount * 4 floats, or null
};

// The constants of a compiled shader. Every Set* takes the device and the constant's name and
// writes the shader constant registers of the table's shader kind (vertex or pixel); a name
// the shader does not read fails with D3DERR_INVALIDCALL and writes nothing.
class ID3DXConstantTable : public ID3DXBuffer {
 public:
  virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) = 0;
  // `count` in: room in `desc`; out: entries written (1).
  virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) = 0;
  // Null when there is no such constant. Nested constants (struct members) do not exist
  // here, so `parent` must be null.
  virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) = 0;
  // Writes the initial values declared in the source; constants without one are left alone.
  virtual HRESULT SetDefaults(IDirect3DDevice9* device) = 0;
  // Up to RegisterCount * 4 floats, register by register.
  virtual HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, const void* data, UINT bytes) = 0;
  virtual HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, FLOAT value) = 0;
  virtual HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const FLOAT* values, UINT count) = 0;
  // The four components go to the constant's first register.
  virtual HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) = 0;
  virtual HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors, UINT count) = 0;
  // `matrix` is the logical matrix (element _rc at row r, column c). A column_major constant
  // receives its columns (register i = column i), a row_major one its rows; only the
  // constant's registers and components are written (padding components become 0).
  virtual HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) = 0;
  // As SetMatrix with the transpose of `matrix`.
  virtual HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) = 0;

 protected:
  ~ID3DXConstantTable() = default;
};
using LPD3DXCONSTANTTABLE = ID3DXConstantTable*;

// Compiles the HLSL file `srcFile` for `profile` ("vs_1_1"), entry function `functionName`.
// On success *shader holds the tokens and *constantTable (when asked for) the constants; on
// failure the result is negative and *errorMsgs (when asked for) holds one
// "file(line,col): error: message" line per error. A missing file is an error naming it.
// `defines` and `include` must be null.
HRESULT D3DXCompileShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                   LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                                   LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable);

// As D3DXCompileShaderFromFileA on `srcDataLen` bytes of source; messages name "memory".
HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable);

// Assembles vs.1.1 or ps.1.1-ps.1.4 text. Errors as for D3DXCompileShaderFromFileA.
HRESULT D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD flags,
                                    LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs);

HRESULT D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                           DWORD flags, LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs);

// The constant table in the 'CTAB' comment of compiled code; D3DXERR_INVALIDDATA-style
// failure (E_FAIL) when the code has none or it is damaged.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* constantTable);

HRESULT D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER* buffer);
