/*
 * Keeps OpenGL copies of Direct3D textures and buffers, and builds programs from GLSL source. Both
 * caches map a resource id to a GL name and the content version last uploaded: Get creates the
 * object on first use, uploads what differs and returns the name, while Forget and the destructors
 * delete it. LinkProgram compiles two shaders, links them and records the uniform locations. The
 * GL calls here need the context that owns the objects to be current on the calling thread.
 */
#include "d3d9_gl_objects.h"

namespace d3d9 {
namespace {

// The first three fields are the storage format and the layout of the client bytes; swizzle names,
// for r, g, b and a in turn, the stored channel or constant a shader sees.
struct TextureFormat {
  GLenum internalFormat;
  GLenum format;
  GLenum type;
  GLint swizzle[4];
};

// How each Direct3D format is stored and read: X8 reads alpha 1; L8 reads (L, L, L, 1);
// V8U8 is signed, du in red and dv in green, blue and alpha 1.
bool FormatOf(D3DFORMAT format, TextureFormat* out) {
  switch (format) {
    // A little-endian 0xAARRGGBB value lies in memory as B, G, R, A, so 0xFF112233 is the bytes 33
    // 22 11 FF, which GL_BGRA with GL_UNSIGNED_BYTE reads back in the right order.
    case D3DFMT_A8R8G8B8:
      *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}};
      return true;
    case D3DFMT_X8R8G8B8:
      *out = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}};
      return true;
    case D3DFMT_R5G6B5:
      *out = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, {GL_RED, GL_GREEN, GL_BLUE, GL_ONE}};
      return true;
    case D3DFMT_L8:
      *out = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, {GL_RED, GL_RED, GL_RED, GL_ONE}};
      return true;
    case D3DFMT_V8U8:
      *out = {GL_RG8_SNORM, GL_RG, GL_BYTE, {GL_RED, GL_GREEN, GL_ONE, GL_ONE}};
      return true;
    default:
      return false;
  }
}

// Returns 0 on failure, after appending the driver's message and the whole source to *log, so the
// line numbers in the message can be looked up.
GLuint Compile(GLenum kind, const std::string& source, std::string* log) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // The reported length counts the terminating null and is 0 when there is no log; the minimum
    // of 1 keeps the string non-empty.
    std::string text2(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetShaderInfoLog(shader, length, nullptr, text2.data());
    *log += text2 + "\n" + source;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

GlTextureCache::~GlTextureCache() {
  for (auto& [id, entry] : entries_) {
    glDeleteTextures(1, &entry.name);
  }
}

// Returns 0 for a format FormatOf does not know. The entry made by the lookup then stays with name
// 0, which glDeleteTextures ignores.
GLuint GlTextureCache::Get(const Texture& texture) {
  Entry& entry = entries_[texture.Id()];
  const auto& levels = texture.Levels();
  TextureFormat format{};
  if (!FormatOf(texture.Format(), &format)) {
    return 0;
  }
  if (entry.name == 0) {
    glCreateTextures(GL_TEXTURE_2D, 1, &entry.name);
    // This storage is immutable: size, format and level count are fixed for the life of the name,
    // and later calls only replace texels. Level 0 gives the size, so levels must not be empty.
    glTextureStorage2D(entry.name, static_cast<GLsizei>(levels.size()), format.internalFormat,
                       static_cast<GLsizei>(levels[0].width), static_cast<GLsizei>(levels[0].height));
    glTextureParameteriv(entry.name, GL_TEXTURE_SWIZZLE_RGBA, format.swizzle);
    glTextureParameteri(entry.name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels.size()) - 1);
    // The all-ones version marks a level as never uploaded, so the loop below fills each level of
    // a new texture.
    entry.levelVersions.assign(levels.size(), ~std::uint64_t{0});
  }
  // Rows are read with no padding. With GL's default alignment of 4, an L8 level 3 texels wide
  // would be read at 4 bytes per row and come out skewed.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (std::size_t level = 0; level < levels.size(); ++level) {
    // Versions are kept per level, so changing one mip level uploads that level alone.
    if (entry.levelVersions[level] != levels[level].version) {
      glTextureSubImage2D(entry.name, static_cast<GLint>(level), 0, 0, static_cast<GLsizei>(levels[level].width),
                          static_cast<GLsizei>(levels[level].height), format.format, format.type,
                          levels[level].bytes.data());
      entry.levelVersions[level] = levels[level].version;
    }
  }
  return entry.name;
}

void GlTextureCache::Forget(std::uint64_t id) {
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    glDeleteTextures(1, &it->second.name);
    entries_.erase(it);
  }
}

GlBufferCache::~GlBufferCache() {
  for (auto& [id, entry] : entries_) {
    glDeleteBuffers(1, &entry.name);
  }
}

GLuint GlBufferCache::Get(std::uint64_t id, std::uint64_t version, const std::vector<std::uint8_t>& bytes) {
  Entry& entry = entries_[id];
  if (entry.name == 0) {
    glCreateBuffers(1, &entry.name);
  }
  if (entry.version != version) {
    // A changed size needs new storage; an equal size overwrites the existing storage in place.
    // The buffer name stays the same either way.
    if (entry.size != bytes.size()) {
      glNamedBufferData(entry.name, static_cast<GLsizeiptr>(bytes.size()), bytes.data(), GL_DYNAMIC_DRAW);
      entry.size = bytes.size();
    } else {
      glNamedBufferSubData(entry.name, 0, static_cast<GLsizeiptr>(bytes.size()), bytes.data());
    }
    entry.version = version;
  }
  return entry.name;
}

void GlBufferCache::Forget(std::uint64_t id) {
  auto it = entries_.find(id);
  if (it != entries_.end()) {
    glDeleteBuffers(1, &it->second.name);
    entries_.erase(it);
  }
}

GlProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource, std::string* log) {
  GlProgram program;
  GLuint vs = Compile(GL_VERTEX_SHADER, vertexSource, log);
  // Compiled even if the vertex shader failed, so *log collects the errors of both.
  GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentSource, log);
  if (vs == 0 || fs == 0) {
    // One of the two may be 0, which glDeleteShader ignores.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
  }
  GLuint name = glCreateProgram();
  glAttachShader(name, vs);
  glAttachShader(name, fs);
  glLinkProgram(name);
  // Attached shaders are only flagged here; GL frees them once the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(name, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    GLint length = 0;
    glGetProgramiv(name, GL_INFO_LOG_LENGTH, &length);
    std::string text(static_cast<std::size_t>(std::max(length, 1)), '\0');
    glGetProgramInfoLog(name, length, nullptr, text.data());
    *log += text;
    glDeleteProgram(name);
    return program;
  }
  program.name = name;
  // A uniform the linked program does not use gets location -1, and GL silently ignores values set
  // at -1.
  program.worldViewProjection = glGetUniformLocation(name, "u_worldViewProjection");
  program.materialAmbient = glGetUniformLocation(name, "u_materialAmbient");
  program.materialDiffuse = glGetUniformLocation(name, "u_materialDiffuse");
  program.materialEmissive = glGetUniformLocation(name, "u_materialEmissive");
  program.ambient = glGetUniformLocation(name, "u_ambient");
  program.lightingFromMaterial = glGetUniformLocation(name, "u_lightingFromMaterial");
  program.viewport = glGetUniformLocation(name, "u_viewport");
  program.depthRange = glGetUniformLocation(name, "u_depthRange");
  program.textureFactor = glGetUniformLocation(name, "u_textureFactor");
  program.stageConstant = glGetUniformLocation(name, "u_stageConstant");
  program.bumpMatrix = glGetUniformLocation(name, "u_bumpMatrix");
  program.bumpLuminance = glGetUniformLocation(name, "u_bumpLuminance");
  program.alphaReference = glGetUniformLocation(name, "u_alphaReference");
  program.sampler = glGetUniformLocation(name, "u_sampler");
  program.vertexConstants = glGetUniformLocation(name, "c");
  program.pixelConstants = glGetUniformLocation(name, "u_psConstant");
  // Sampler i reads texture unit i. The assignment is stored in the program, so once is enough,
  // and glProgramUniform1iv sets it without binding the program.
  if (program.sampler >= 0) {
    const GLint units[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    glProgramUniform1iv(name, program.sampler, 8, units);
  }
  return program;
}

}  // namespace d3d9
