// D3DX shader functions over the compiler (hlsl_compiler.h), the assembler (sm1_text.h) and
// the constant table format (d3dx9_shader_ctab.h).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdio>

#include "d3dx9shader.h"
#include "d3dx9_shader_ctab.h"
#include "hlsl_compiler.h"
#include "sm1_text.h"

namespace {

using d3dx9::ConstantInfo;
using d3dx9::ConstantTableInfo;

// A block of bytes whose lifetime is its reference count. The count starts at one, and that first
// reference belongs to whoever receives the pointer. The private destructor keeps instances off
// the stack, so Release is the way to destroy one.
class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(std::vector<unsigned char> data) : data_(std::move(data)) {}
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The result of the atomic decrement is kept in a local because refs_ is gone after the
    // delete, and just one caller can see it reach zero.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID GetBufferPointer() override { return data_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(data_.size()); }

 private:
  ~Buffer() = default;
  std::vector<unsigned char> data_;
  std::atomic<ULONG> refs_{1};
};

ID3DXBuffer* MakeBuffer(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return new Buffer(std::vector<unsigned char>(bytes, bytes + size));
}

// The extra byte copies the terminating zero, so callers can read the buffer as a C string; a text
// of 10 characters gives a buffer of 11 bytes.
ID3DXBuffer* MakeTextBuffer(const std::string& text) { return MakeBuffer(text.c_str(), text.size() + 1); }

// Pairs the parsed constants with the encoded table they belong to. The setters look a constant up
// by handle, lay its values out in registers of four floats and pass them to Write, which picks
// the vertex or pixel call. Names, defaults and the creator string are handed out as pointers into
// info_, so they last only as long as the table, and info_ must not change after construction.
class ConstantTable final : public ID3DXConstantTable {
 public:
  ConstantTable(ConstantTableInfo info, std::vector<std::uint32_t> payload)
      : info_(std::move(info)), payload_(std::move(payload)) {
    // The upper half of a version token is 0xFFFF for pixel shaders and 0xFFFE for vertex shaders,
    // so 0xFFFF0101 selects pixel. The test reads info_ because the info parameter has already
    // been moved from.
    pixel_ = (info_.version & 0xFFFF0000u) == 0xFFFF0000u;
  }

  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID GetBufferPointer() override { return payload_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(payload_.size() * sizeof(std::uint32_t)); }

  HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* desc) override {
    if (desc == nullptr) return D3DERR_INVALIDCALL;
    desc->Creator = info_.creator.c_str();
    desc->Version = info_.version;
    desc->Constants = static_cast<UINT>(info_.constants.size());
    return D3D_OK;
  }

  HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* desc, UINT* count) override {
    const ConstantInfo* c = Find(constant);
    if (c == nullptr || count == nullptr) return D3DERR_INVALIDCALL;
    // count is read as the capacity of desc and then set to the number of descriptions, which is
    // one. A null desc or a capacity of zero fills nothing but still reports that one.
    if (desc != nullptr && *count >= 1) {
      desc->Name = c->name.c_str();
      desc->RegisterSet = static_cast<D3DXREGISTER_SET>(c->registerSet);
      desc->RegisterIndex = c->registerIndex;
      desc->RegisterCount = c->registerCount;
      desc->Class = static_cast<D3DXPARAMETER_CLASS>(c->parameterClass);
      desc->Type = static_cast<D3DXPARAMETER_TYPE>(c->parameterType);
      desc->Rows = c->rows;
      desc->Columns = c->columns;
      desc->Elements = c->elements;
      desc->StructMembers = 0;
      // This is the packed size of the values, not of the registers: a float3 gives 4 * 1 * 3 * 1
      // = 12 bytes although it occupies a 16-byte register.
      desc->Bytes = 4u * c->rows * c->columns * c->elements;
      desc->DefaultValue = c->defaults.empty() ? nullptr : c->defaults.data();
    }
    *count = 1;
    return D3D_OK;
  }

  D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) override {
    if (parent != nullptr || name == nullptr) return nullptr;
    const ConstantInfo* c = Find(name);
    // The handle is the address of the stored name itself, which lets Find recognise it later
    // without comparing text.
    return c != nullptr ? c->name.c_str() : nullptr;
  }

  HRESULT SetDefaults(IDirect3DDevice9* device) override {
    if (device == nullptr) return D3DERR_INVALIDCALL;
    for (const ConstantInfo& c : info_.constants) {
      // Constants without a default keep whatever the device holds, and other register sets are
      // passed over because Write reaches float registers only. The defaults must hold four floats
      // for each register written.
      if (c.defaults.empty() || c.registerSet != D3DXRS_FLOAT4) continue;
      Write(device, c.registerIndex, c.defaults.data(), c.registerCount);
    }
    return D3D_OK;
  }

  HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, const void* data, UINT bytes) override {
    const ConstantInfo* c = Find(constant);
    if (device == nullptr || c == nullptr || data == nullptr) return D3DERR_INVALIDCALL;
    // The division drops a trailing partial float, so 10 bytes give two values. Copying with
    // memcpy puts no alignment demand on data.
    std::vector<float> values(bytes / sizeof(float));
    std::memcpy(values.data(), data, values.size() * sizeof(float));
    return SetFloats(device, *c, values.data(), static_cast<UINT>(values.size()));
  }

  HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, FLOAT value) override {
    return SetFloatArray(device, constant, &value, 1);
  }

  HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const FLOAT* values, UINT count) override {
    const ConstantInfo* c = Find(constant);
    if (device == nullptr || c == nullptr || values == nullptr) return D3DERR_INVALIDCALL;
    return SetFloats(device, *c, values, count);
  }

  HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) override {
    return SetVectorArray(device, constant, vector, 1);
  }

  HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors, UINT count) override {
    const ConstantInfo* c = Find(constant);
    if (device == nullptr || c == nullptr || vectors == nullptr) return D3DERR_INVALIDCALL;
    // Extra vectors are cut off so they cannot run into the registers of the next constant. With
    // fewer vectors than registers, the remaining registers are left as they are, whereas
    // SetFloats fills its remainder with zeros.
    const UINT registers = std::min<UINT>(count, c->registerCount);
    std::vector<float> data(std::size_t{registers} * 4);
    for (UINT i = 0; i < registers; ++i) {
      data[i * 4 + 0] = vectors[i].x;
      data[i * 4 + 1] = vectors[i].y;
      data[i * 4 + 2] = vectors[i].z;
      data[i * 4 + 3] = vectors[i].w;
    }
    Write(device, c->registerIndex, data.data(), registers);
    return D3D_OK;
  }

  HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) override {
    return SetMatrixImpl(device, constant, matrix, false);
  }

  HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) override {
    return SetMatrixImpl(device, constant, matrix, true);
  }

 private:
  ~ConstantTable() = default;

  // A handle may be an address handed out by this table or simply the text of a name. Addresses
  // are tried first, in a pass of their own, so a handle from GetConstantByName finds its exact
  // entry; the second pass compares characters and returns the first entry of that name. A handle
  // that matches neither way gives null.
  const ConstantInfo* Find(D3DXHANDLE handle) const {
    if (handle == nullptr) return nullptr;
    for (const ConstantInfo& c : info_.constants) {
      if (c.name.c_str() == handle) return &c;
    }
    for (const ConstantInfo& c : info_.constants) {
      if (c.name == handle) return &c;
    }
    return nullptr;
  }

  void Write(IDirect3DDevice9* device, UINT start, const float* data, UINT registers) const {
    if (registers == 0) return;
    if (pixel_) {
      device->SetPixelShaderConstantF(start, data, registers);
    } else {
      device->SetVertexShaderConstantF(start, data, registers);
    }
  }

  // Floats in the constant's declared order (rows of each element), spread over its registers.
  HRESULT SetFloats(IDirect3DDevice9* device, const ConstantInfo& c, const float* values, UINT count) const {
    // The whole constant is written each time, so components that receive no value, such as the
    // fourth of a float3 or those past a short input, are sent as zero.
    std::vector<float> data(std::size_t{c.registerCount} * 4, 0.0f);
    const bool columns = c.parameterClass == D3DXPC_MATRIX_COLUMNS;
    const unsigned perElement = static_cast<unsigned>(c.rows) * c.columns;
    // Array elements start at equal register distances: two elements over 8 registers begin at 0
    // and 4.
    const unsigned registersPerElement =
        c.elements > 0 ? static_cast<unsigned>(c.registerCount) / c.elements : c.registerCount;
    UINT used = 0;
    for (unsigned e = 0; e < c.elements && used < count; ++e) {
      for (unsigned k = 0; k < perElement && used < count; ++k, ++used) {
        // k counts row by row, and a column-major constant swaps the roles of register and
        // component. For 4 rows by 3 columns, k = 5 is row 1, column 2, so it goes to register 2,
        // component 1, which is data[9]. Zero columns make perElement zero, so these divisions are
        // not reached.
        const unsigned r = k / c.columns;
        const unsigned col = k % c.columns;
        const unsigned reg = e * registersPerElement + (columns ? col : r);
        const unsigned comp = columns ? r : col;
        // A constant can own fewer registers than its declared shape needs. Values beyond them are
        // dropped, yet used still advances, so the following values keep their places.
        if (reg < c.registerCount) data[reg * 4 + comp] = values[used];
      }
    }
    Write(device, c.registerIndex, data.data(), c.registerCount);
    return D3D_OK;
  }

  // Shared by both matrix setters; the transpose flag only swaps the indices used to read the
  // source. The register layout still follows the constant's own class, so the two choices are
  // independent. For a column-major float4x4 without transpose, the x translation m[3][0] lands in
  // register 0, component 3.
  HRESULT SetMatrixImpl(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix, bool transpose) const {
    const ConstantInfo* c = Find(constant);
    if (device == nullptr || c == nullptr || matrix == nullptr) return D3DERR_INVALIDCALL;
    auto at = [&](unsigned r, unsigned col) { return transpose ? matrix->m[col][r] : matrix->m[r][col]; };
    const bool columns = c->parameterClass == D3DXPC_MATRIX_COLUMNS;
    // The source has four rows and columns, so at most four registers are filled, even when the
    // constant is an array with more.
    const unsigned registers = std::min<unsigned>(c->registerCount, 4);
    std::vector<float> data(std::size_t{registers} * 4, 0.0f);
    for (unsigned reg = 0; reg < registers; ++reg) {
      for (unsigned comp = 0; comp < 4; ++comp) {
        const unsigned r = columns ? comp : reg;
        const unsigned col = columns ? reg : comp;
        // Cells outside the declared shape stay zero: for a float3x3 the fourth component of each
        // register is 0, whatever the source matrix holds there.
        if (r < std::max<unsigned>(c->rows, 1) && col < std::max<unsigned>(c->columns, 1)) data[reg * 4 + comp] = at(r, col);
      }
    }
    Write(device, c->registerIndex, data.data(), registers);
    return D3D_OK;
  }

  ConstantTableInfo info_;
  // Kept beside info_ because GetBufferPointer hands out these encoded words directly.
  std::vector<std::uint32_t> payload_;
  bool pixel_ = false;
  std::atomic<ULONG> refs_{1};
};

// Reads the file in chunks and appends them to text. On failure error gets a finished message
// line, and text may hold a partial read, so it is only meaningful when the result is true.
bool ReadFile(LPCSTR path, std::string& text, std::string& error) {
  if (path == nullptr) {
    error = "no file name given\n";
    return false;
  }
  // Binary mode keeps the bytes as they are on disk, without newline translation.
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::string(path) + ": error: cannot open the file (missing or unreadable)\n";
    return false;
  }
  text.clear();
  char chunk[8192];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
  // fread returns zero both at the end of the file and on an error, so ferror tells them apart,
  // and it has to be asked before fclose ends the stream.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    error = std::string(path) + ": error: cannot read the file\n";
    return false;
  }
  return true;
}

// Hands the caller the buffer's single reference, or releases it when the caller passed no place
// to store it; without that release the buffer would leak.
void SetOut(LPD3DXBUFFER* out, ID3DXBuffer* buffer) {
  if (out != nullptr) {
    *out = buffer;
  } else if (buffer != nullptr) {
    buffer->Release();
  }
}

// Returns E_FAIL so that a caller can report and leave in one statement.
HRESULT Fail(LPD3DXBUFFER* errors, const std::string& text) {
  SetOut(errors, MakeTextBuffer(text));
  return E_FAIL;
}

// Compiles the source, embeds the constant table in the instruction stream as a comment, then
// encodes the stream into tokens. The optional ConstantTable object is built from the same data,
// so it matches the embedded copy.
HRESULT CompileText(const std::string& source, const std::string& fileName, const D3DXMACRO* defines,
                    LPD3DXINCLUDE include, LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                    LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable) {
  // The outputs are cleared before anything can fail, so each error return below leaves shader and
  // constantTable null.
  if (shader != nullptr) *shader = nullptr;
  if (errorMsgs != nullptr) *errorMsgs = nullptr;
  if (constantTable != nullptr) *constantTable = nullptr;
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  // A macro list ends with an entry whose Name is null, so a list holding just that entry counts
  // as no macros.
  if ((defines != nullptr && defines->Name != nullptr) || include != nullptr) {
    return Fail(errorMsgs, fileName + ": error: macros and include handlers are not supported\n");
  }
  d3dx9::hlsl::CompileOptions options;
  options.entry = functionName != nullptr ? functionName : "main";
  options.profile = profile != nullptr ? profile : "";
  options.rowMajorDefault = (flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0;
  d3dx9::hlsl::CompileResult result = d3dx9::hlsl::Compile(source, options);
  if (!result.shader) {
    return Fail(errorMsgs, sm1::FormatDiagnostics(fileName, result.diagnostics));
  }
  ConstantTableInfo table;
  table.creator = "Quil HLSL compiler";
  table.target = options.profile;
  table.version = result.shader->version.Token();
  table.constants = d3dx9::ConstantsOfUniforms(result.constants);
  std::vector<std::uint32_t> payload = d3dx9::BuildConstantTable(table);
  sm1::Shader& code = *result.shader;
  sm1::Instruction comment;
  comment.opcode = sm1::Opcode::Comment;
  // The index is taken before push_back, so it names the entry about to be added: with two
  // comments present it is 2.
  comment.commentIndex = static_cast<std::uint32_t>(code.comments.size());
  // The payload is copied here rather than moved because the ConstantTable below still needs it.
  code.comments.push_back(payload);
  std::vector<sm1::Instruction> instructions;
  instructions.reserve(code.instructions.size() + 1);
  // The comment goes ahead of the compiled instructions, whose own order is unchanged.
  instructions.push_back(comment);
  for (const auto& in : code.instructions) instructions.push_back(in);
  code.instructions = std::move(instructions);
  const std::vector<std::uint32_t> tokens = sm1::Encode(code);
  *shader = MakeBuffer(tokens.data(), tokens.size() * sizeof(std::uint32_t));
  // table and payload are moved from here, so this has to stay their last use.
  if (constantTable != nullptr) *constantTable = new ConstantTable(std::move(table), std::move(payload));
  return D3D_OK;
}

// Follows the same output rules as CompileText, but the source is assembled directly and no
// constant table is added.
HRESULT AssembleText(const std::string& source, const std::string& fileName, const D3DXMACRO* defines,
                     LPD3DXINCLUDE include, LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs) {
  if (shader != nullptr) *shader = nullptr;
  if (errorMsgs != nullptr) *errorMsgs = nullptr;
  if (shader == nullptr) return D3DERR_INVALIDCALL;
  if ((defines != nullptr && defines->Name != nullptr) || include != nullptr) {
    return Fail(errorMsgs, fileName + ": error: macros and include handlers are not supported\n");
  }
  const sm1::AssembleResult result = sm1::Assemble(source);
  if (!result.shader) {
    return Fail(errorMsgs, sm1::FormatDiagnostics(fileName, result.diagnostics));
  }
  const std::vector<std::uint32_t> tokens = sm1::Encode(*result.shader);
  *shader = MakeBuffer(tokens.data(), tokens.size() * sizeof(std::uint32_t));
  return D3D_OK;
}

}  // namespace

HRESULT D3DXCompileShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                                   LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                                   LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable) {
  std::string text;
  std::string error;
  if (!ReadFile(srcFile, text, error)) {
    // CompileText, which normally clears the outputs, is not reached on this path, so they are
    // cleared here.
    if (shader != nullptr) *shader = nullptr;
    if (constantTable != nullptr) *constantTable = nullptr;
    if (errorMsgs != nullptr) *errorMsgs = nullptr;
    return Fail(errorMsgs, error);
  }
  // srcFile cannot be null here since ReadFile rejects that, so turning it into a string is valid.
  return CompileText(text, srcFile, defines, include, functionName, profile, flags, shader, errorMsgs, constantTable);
}

HRESULT D3DXCompileShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include,
                          LPCSTR functionName, LPCSTR profile, DWORD flags, LPD3DXBUFFER* shader,
                          LPD3DXBUFFER* errorMsgs, LPD3DXCONSTANTTABLE* constantTable) {
  if (srcData == nullptr) return D3DERR_INVALIDCALL;
  // The explicit length means the source needs no terminating zero. "memory" takes the place of a
  // file name in diagnostics.
  return CompileText(std::string(srcData, srcDataLen), "memory", defines, include, functionName, profile, flags,
                     shader, errorMsgs, constantTable);
}

// The flags argument is unnamed because assembling ignores it.
HRESULT D3DXAssembleShaderFromFileA(LPCSTR srcFile, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD,
                                    LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs) {
  std::string text;
  std::string error;
  if (!ReadFile(srcFile, text, error)) {
    if (shader != nullptr) *shader = nullptr;
    if (errorMsgs != nullptr) *errorMsgs = nullptr;
    return Fail(errorMsgs, error);
  }
  return AssembleText(text, srcFile, defines, include, shader, errorMsgs);
}

HRESULT D3DXAssembleShader(LPCSTR srcData, UINT srcDataLen, const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD,
                           LPD3DXBUFFER* shader, LPD3DXBUFFER* errorMsgs) {
  if (srcData == nullptr) return D3DERR_INVALIDCALL;
  return AssembleText(std::string(srcData, srcDataLen), "memory", defines, include, shader, errorMsgs);
}

// Recovers the table from shader bytecode alone. The payload is encoded again from the parsed
// info, and the caller receives a new object with one reference. If no table is obtained the
// result is E_FAIL and the output stays null.
HRESULT D3DXGetShaderConstantTable(const DWORD* function, LPD3DXCONSTANTTABLE* constantTable) {
  if (constantTable == nullptr) return D3DERR_INVALIDCALL;
  *constantTable = nullptr;
  if (function == nullptr) return D3DERR_INVALIDCALL;
  std::string error;
  // Compiled code ends with the end token; the bound only stops a runaway scan.
  const auto info = d3dx9::FindConstantTable(function, std::size_t{1} << 20, &error);
  if (!info) return E_FAIL;
  std::vector<std::uint32_t> payload = d3dx9::BuildConstantTable(*info);
  *constantTable = new ConstantTable(*info, std::move(payload));
  return D3D_OK;
}

HRESULT D3DXCreateBuffer(DWORD numBytes, LPD3DXBUFFER* buffer) {
  if (buffer == nullptr) return D3DERR_INVALIDCALL;
  *buffer = new Buffer(std::vector<unsigned char>(numBytes, 0));
  return D3D_OK;
}
