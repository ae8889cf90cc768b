/*
 * Builds shaders from text files and puts them on the device together with their constants. A
 * constructor compiles or assembles once, and a failure is shown in a message box and leaves the
 * shader pointer null. Apply is then called before drawing: for a vertex shader it passes on the
 * device's current transforms, so these have to be set first. Each object owns its interfaces and
 * releases them when destroyed, so it must go before the device does.
 */
#include "shader_program.h"

#include <cstring>
#include <string>

#include "display.h"

namespace gfx {

// The byte offsets follow the fields: 3 floats of position end at 12, 3 of normal at 24, and 2 of
// texture coordinate at 32, the stride of the vertex buffers. A change to Vertex has to be
// repeated here.
const D3DVERTEXELEMENT9 VertexElements[4] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

namespace {

// The text of an error buffer, or a line that names the file when the tool gave none.
std::string ErrorText(ID3DXBuffer* errors, const char* path) {
  if (errors != nullptr && errors->GetBufferSize() > 0) {
    const auto* text = static_cast<const char*>(errors->GetBufferPointer());
    // strnlen stops at the terminator if the buffer holds one and at the buffer's end if not.
    return std::string(text, strnlen(text, errors->GetBufferSize()));
  }
  return std::string(path) + ": the shader could not be built";
}

}  // namespace

VertexShader::VertexShader(const char* path, const char* entryPoint, const char* projection, const char* view,
                           const char* world, const char* complete)
    : projectionName(projection), viewName(view), worldName(world), completeName(complete) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT result =
      D3DXCompileShaderFromFileA(path, nullptr, nullptr, entryPoint, "vs_1_1", 0, &code, &errors, &constantTable);
  if (FAILED(result)) {
    const std::string text = ErrorText(errors, path);
    MessageBoxA(nullptr, text.c_str(), "Quil VertexShader class", MB_OK);
  } else {
    // The device keeps its own copy of the bytecode, so code can be released below.
    shell::device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    shell::device->CreateVertexDeclaration(VertexElements, &declaration);
  }
  if (code != nullptr) {
    code->Release();
  }
  // Needed after a success too, since the compiler can return warnings in this buffer.
  if (errors != nullptr) {
    errors->Release();
  }
}

VertexShader::~VertexShader() {
  if (constantTable != nullptr) {
    constantTable->Release();
  }
  if (declaration != nullptr) {
    declaration->Release();
  }
  if (shader != nullptr) {
    shader->Release();
  }
}

void VertexShader::SetMatrices(const char* projection, const char* view, const char* world, const char* complete) {
  D3DXMATRIX projectionMatrix;
  D3DXMATRIX viewMatrix;
  D3DXMATRIX worldMatrix;
  shell::device->GetTransform(D3DTS_PROJECTION, &projectionMatrix);
  shell::device->GetTransform(D3DTS_VIEW, &viewMatrix);
  shell::device->GetTransform(D3DTS_WORLD, &worldMatrix);
  // Tested only after the transforms are read, so a failed compile makes the same three
  // GetTransform calls as a good one.
  if (constantTable == nullptr) {
    return;
  }
  if (projection != nullptr) {
    constantTable->SetMatrix(shell::device, projection, &projectionMatrix);
  }
  if (view != nullptr) {
    constantTable->SetMatrix(shell::device, view, &viewMatrix);
  }
  if (world != nullptr) {
    constantTable->SetMatrix(shell::device, world, &worldMatrix);
  }
  if (complete != nullptr) {
    D3DXMATRIX worldView;
    // D3DX matrices act on row vectors, so the transform applied first stands on the left: world,
    // then view, then projection.
    D3DXMatrixMultiply(&worldView, &worldMatrix, &viewMatrix);
    D3DXMATRIX all;
    D3DXMatrixMultiply(&all, &worldView, &projectionMatrix);
    constantTable->SetMatrix(shell::device, complete, &all);
  }
}

void VertexShader::SetVector(const char* name, const D3DXVECTOR3& value) {
  if (constantTable == nullptr) {
    return;
  }
  const D3DXVECTOR4 vector{value.x, value.y, value.z, 0.0f};
  constantTable->SetVector(shell::device, name, &vector);
}

void VertexShader::Apply() {
  SetMatrices(projectionName, viewName, worldName, completeName);
  if (constantTable != nullptr) {
    // Writes the initial values from the source over what the constants held. A value given by
    // SetVector to a constant with an initial value therefore lasts only if it is set after Apply.
    constantTable->SetDefaults(shell::device);
  }
  shell::device->SetVertexShader(shader);
  shell::device->SetVertexDeclaration(declaration);
}

PixelShader::PixelShader(const char* path) {
  // 32 floats make 8 registers of 4 components.
  for (float& constant : constants) {
    constant = 1.0f;
  }
  // Code and errors go into members and stay there until the destructor, unlike in VertexShader.
  const HRESULT result = D3DXAssembleShaderFromFileA(path, nullptr, nullptr, 0, &code, &errors);
  if (result != D3D_OK) {
    const std::string text = ErrorText(errors, path);
    MessageBoxA(nullptr, text.c_str(), "BAH!", MB_OK);
    return;
  }
  shell::device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
}

PixelShader::~PixelShader() {
  if (shader != nullptr) {
    shader->Release();
  }
  if (errors != nullptr) {
    errors->Release();
  }
  if (code != nullptr) {
    code->Release();
  }
}

void PixelShader::Apply() {
  // The count 8 is in registers of four floats, so the whole array is sent.
  shell::device->SetPixelShaderConstantF(0, constants, 8);
  shell::device->SetPixelShader(shader);
}

}  // namespace gfx
