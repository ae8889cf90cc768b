// Vertex shaders compiled from high-level source for vs_1_1 and pixel shaders assembled from
// ps.1.x text, fed the device's transforms and named vectors and made current for drawing.
#pragma once

#include "d3dx9.h"

namespace gfx {

// The vertex layout of gfx::Vertex for vertex shaders: position, normal, one texture coordinate.
extern const D3DVERTEXELEMENT9 VertexElements[4];

class VertexShader {
 public:
  // Compiles path for "vs_1_1" with the given entry point. The four names are the constants
  // that receive the projection, view, world and world x view x projection matrices; a null
  // name is not set. The strings must outlive the object. A failed compile shows the compiler's
  // errors ("Quil VertexShader class") and leaves an object without shader, which draws with
  // the fixed-function pipeline.
  VertexShader(const char* path, const char* entryPoint, const char* projectionName,
               const char* viewName, const char* worldName, const char* completeName);
  ~VertexShader();
  VertexShader(const VertexShader&) = delete;
  VertexShader& operator=(const VertexShader&) = delete;

  // Reads the device's projection, view and world transforms and sets those whose name is not
  // null; the complete matrix is world x view x projection.
  void SetMatrices(const char* projection, const char* view, const char* world, const char* complete);
  // Sets (x, y, z, 0) under name; a name the shader does not declare is ignored.
  void SetVector(const char* name, const D3DXVECTOR3& value);
  // Matrices, then the source's initial values, then the shader and its declaration.
  void Apply();

  IDirect3DVertexShader9* shader = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ID3DXConstantTable* constantTable = nullptr;
  const char* projectionName;
  const char* viewName;
  const char* worldName;
  const char* completeName;
};

class PixelShader {
 public:
  // Assembles path; constants c0..c7 are all 1.0. A failed assembly shows the assembler's errors
  // ("BAH!") and leaves an object without shader.
  explicit PixelShader(const char* path);
  ~PixelShader();
  PixelShader(const PixelShader&) = delete;
  PixelShader& operator=(const PixelShader&) = delete;

  // Uploads the 8 constant registers from c0, then makes the shader current.
  void Apply();

  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  IDirect3DPixelShader9* shader = nullptr;
  float constants[32];
};

}  // namespace gfx
