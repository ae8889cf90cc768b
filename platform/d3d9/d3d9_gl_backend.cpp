// The OpenGL backend. The back buffer is an offscreen framebuffer whose memory row 0 is the
// top row of the picture, as in Direct3D: viewports and scissors use Direct3D's y directly,
// read-back needs no flip, and presenting to a window flips once in the blit.
#include <epoxy/gl.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <set>
#include <string>

#include <array>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "base_util.h"
#include "d3d9_backend.h"
#include "d3d9_pipeline_tables.h"
#include "d3d9_state_tables.h"
#include "d3d9_fixed_function.h"
#include "d3d9_gl_context.h"
#include "d3d9_gl_objects.h"
#include "d3d9_shader_glsl.h"

namespace d3d9 {
namespace {

// Compare-before-set cache of the GL state that the backend changes; it never calls glGet.
class GlStateCache {
 public:
  // The rectangle is sent and remembered only while the test is on, so a disabling call with zeros
  // leaves the last one cached. A later Clear with the same rectangle then costs one glEnable and
  // no glScissor.
  void Scissor(bool enabled, GLint x, GLint y, GLsizei w, GLsizei h) {
    if (enabled != scissorEnabled_) {
      enabled ? glEnable(GL_SCISSOR_TEST) : glDisable(GL_SCISSOR_TEST);
      scissorEnabled_ = enabled;
    }
    if (enabled && (x != scissor_[0] || y != scissor_[1] || w != scissor_[2] || h != scissor_[3])) {
      glScissor(x, y, w, h);
      scissor_[0] = x;
      scissor_[1] = y;
      scissor_[2] = w;
      scissor_[3] = h;
    }
  }
  // Bits 1, 2, 4 and 8 enable red, green, blue and alpha in that order, so a mask of 7 writes the
  // colour and keeps the stored alpha. glClear obeys this mask as well as draws do.
  void ColorMask(unsigned mask) {
    if (mask != colorMask_) {
      glColorMask((mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0, (mask & 8u) != 0);
      colorMask_ = mask;
    }
  }
  // The depth mask gates glClear too, so a draw that turned depth writes off would make a
  // following depth clear do nothing unless Clear turned them on again.
  void DepthMask(bool write) {
    if (write != depthMask_) {
      glDepthMask(write ? GL_TRUE : GL_FALSE);
      depthMask_ = write;
    }
  }
  void StencilMask(GLuint mask) {
    if (mask != stencilMask_) {
      glStencilMask(mask);
      stencilMask_ = mask;
    }
  }
  void DrawFramebuffer(GLuint framebuffer) {
    if (framebuffer != drawFramebuffer_) {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
      drawFramebuffer_ = framebuffer;
    }
  }
  void ReadFramebuffer(GLuint framebuffer) {
    if (framebuffer != readFramebuffer_) {
      glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
      readFramebuffer_ = framebuffer;
    }
  }
  // Shared compare-and-set for the on/off capabilities. The caller passes the member that mirrors
  // the capability, and the two must belong together or the cache will skip changes that are
  // needed.
  void Enable(GLenum capability, bool on, bool* cached) {
    if (on != *cached) {
      on ? glEnable(capability) : glDisable(capability);
      *cached = on;
    }
  }
  void DepthTest(bool on) { Enable(GL_DEPTH_TEST, on, &depthTest_); }
  void Blend(bool on) { Enable(GL_BLEND, on, &blend_); }
  void CullFace(bool on) { Enable(GL_CULL_FACE, on, &cullFace_); }
  void DepthFunc(GLenum func) {
    if (func != depthFunc_) {
      glDepthFunc(func);
      depthFunc_ = func;
    }
  }
  void CullMode(GLenum face) {
    if (face != cullMode_) {
      glCullFace(face);
      cullMode_ = face;
    }
  }
  void BlendFunc(GLenum source, GLenum destination, GLenum sourceAlpha, GLenum destinationAlpha) {
    const std::array<GLenum, 4> value{source, destination, sourceAlpha, destinationAlpha};
    if (value != blendFunc_) {
      glBlendFuncSeparate(source, destination, sourceAlpha, destinationAlpha);
      blendFunc_ = value;
    }
  }
  void BlendEquation(GLenum color, GLenum alpha) {
    if (color != blendEquation_[0] || alpha != blendEquation_[1]) {
      glBlendEquationSeparate(color, alpha);
      blendEquation_[0] = color;
      blendEquation_[1] = alpha;
    }
  }
  // Compares the packed colour, so the conversion to four floats happens only when the value has
  // changed.
  void BlendColor(D3DCOLOR color) {
    if (color != blendColor_) {
      const std::array<float, 4> c = base::ColorFromPacked(color);
      glBlendColor(c[0], c[1], c[2], c[3]);
      blendColor_ = color;
    }
  }
  void Viewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    const std::array<GLint, 4> value{x, y, w, h};
    if (value != viewport_) {
      glViewport(x, y, w, h);
      viewport_ = value;
    }
  }
  void DepthRange(float minZ, float maxZ) {
    if (minZ != depthRange_[0] || maxZ != depthRange_[1]) {
      glDepthRangef(minZ, maxZ);
      depthRange_[0] = minZ;
      depthRange_[1] = maxZ;
    }
  }
  void PolygonMode(GLenum mode) {
    if (mode != polygonMode_) {
      glPolygonMode(GL_FRONT_AND_BACK, mode);
      polygonMode_ = mode;
    }
  }
  void UseProgram(GLuint program) {
    if (program != program_) {
      glUseProgram(program);
      program_ = program;
    }
  }
  // The unit indexes an array of eight, so it must be below 8. The bind names the unit directly
  // and leaves the active texture unit alone.
  void BindTexture(GLuint unit, GLuint texture) {
    if (texture != textures_[unit]) {
      glBindTextureUnit(unit, texture);
      textures_[unit] = texture;
    }
  }
  void BindSampler(GLuint unit, GLuint sampler) {
    if (sampler != samplers_[unit]) {
      glBindSampler(unit, sampler);
      samplers_[unit] = sampler;
    }
  }
  // Forgets what is bound after a texture was deleted (its name may be reused).
  void ForgetTextures() { textures_.fill(~0u); }

 private:
  // The initial values repeat the defaults of a new OpenGL context. Where a default depends on the
  // window, as for the viewport and the scissor rectangle, -1 is used instead: no valid size
  // equals it, so the first real value is sent.
  bool depthTest_ = false;
  bool blend_ = false;
  bool cullFace_ = false;
  GLenum depthFunc_ = GL_LESS;
  GLenum cullMode_ = GL_BACK;
  std::array<GLenum, 4> blendFunc_{GL_ONE, GL_ZERO, GL_ONE, GL_ZERO};
  GLenum blendEquation_[2] = {GL_FUNC_ADD, GL_FUNC_ADD};
  D3DCOLOR blendColor_ = 0;
  std::array<GLint, 4> viewport_{-1, -1, -1, -1};
  float depthRange_[2] = {0.0f, 1.0f};
  GLenum polygonMode_ = GL_FILL;
  GLuint program_ = 0;
  std::array<GLuint, 8> textures_{};
  std::array<GLuint, 8> samplers_{};

  bool scissorEnabled_ = false;
  GLint scissor_[4] = {-1, -1, -1, -1};
  unsigned colorMask_ = 0xFu;
  bool depthMask_ = true;
  GLuint stencilMask_ = 0xFFFFFFFFu;
  GLuint drawFramebuffer_ = 0;
  GLuint readFramebuffer_ = 0;
};


// The OpenGL factor of a D3DBLEND; the core has resolved BOTH* sources, so one that is left
// (a BOTH* destination) and values outside the enumeration read as ONE.
GLenum BlendFactor(DWORD blend) {
  const BlendFactorInfo* info = FindBlendFactor(blend);
  if (info == nullptr || info->bothDestination != D3DBLEND_ZERO) {
    return GL_ONE;
  }
  // The table row gives the operand and two flags, which together pick the enum: the inverse
  // source alpha factor has operand Source with alpha and inverted set, and becomes
  // GL_ONE_MINUS_SRC_ALPHA.
  switch (info->operand) {
    case BlendOperand::Zero: return GL_ZERO;
    case BlendOperand::One: return GL_ONE;
    case BlendOperand::SourceAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
    case BlendOperand::Source:
      return info->alpha ? (info->inverted ? GL_ONE_MINUS_SRC_ALPHA : GL_SRC_ALPHA)
                         : (info->inverted ? GL_ONE_MINUS_SRC_COLOR : GL_SRC_COLOR);
    case BlendOperand::Destination:
      return info->alpha ? (info->inverted ? GL_ONE_MINUS_DST_ALPHA : GL_DST_ALPHA)
                         : (info->inverted ? GL_ONE_MINUS_DST_COLOR : GL_DST_COLOR);
    // The colour form also serves the alpha factors: in an alpha slot OpenGL takes the alpha
    // component of the blend colour for it.
    case BlendOperand::Constant: return info->inverted ? GL_ONE_MINUS_CONSTANT_COLOR : GL_CONSTANT_COLOR;
  }
  return GL_ONE;
}

// ADD has no case of its own; it shares the default with values outside the enumeration.
GLenum BlendEquationOf(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

// Values outside the enumeration read as ALWAYS.
GLenum CompareFunc(DWORD cmp) {
  const CompareFuncInfo* info = FindCompareFunc(cmp);
  if (info == nullptr) {
    return GL_ALWAYS;
  }
  // Indexed by which outcomes pass: less adds 1, equal adds 2, greater adds 4. LESSEQUAL gives 1 +
  // 2 = 3, GL_LEQUAL; NOTEQUAL gives 1 + 4 = 5, GL_NOTEQUAL. The order of the entries must follow
  // these bits.
  static constexpr GLenum kByOutcomes[8] = {GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                                            GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return kByOutcomes[(info->passLess ? 1 : 0) | (info->passEqual ? 2 : 0) | (info->passGreater ? 4 : 0)];
}

// WRAP and unknown values both take the default and repeat.
GLint AddressMode(DWORD address) {
  switch (address) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRROR_CLAMP_TO_EDGE;
    default: return GL_REPEAT;
  }
}

// OpenGL folds the minification and mip filters into one enum, so both states are needed here.
// Anisotropic counts as linear: LINEAR with a POINT mip filter gives GL_LINEAR_MIPMAP_NEAREST.
GLint MinFilter(DWORD minFilter, DWORD mipFilter) {
  const bool linear = minFilter == D3DTEXF_LINEAR || minFilter == D3DTEXF_ANISOTROPIC;
  switch (mipFilter) {
    case D3DTEXF_POINT: return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    case D3DTEXF_LINEAR: return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    default: return linear ? GL_LINEAR : GL_NEAREST;  // NONE: the top level only
  }
}

// The sampler states of a stage that reach OpenGL.
struct SamplerSettings {
  // Init applies these defaults to the sampler objects, so the remembered settings and the objects
  // agree before the first draw.
  GLint wrapS = GL_REPEAT;
  GLint wrapT = GL_REPEAT;
  GLint minFilter = GL_NEAREST;
  GLint magFilter = GL_NEAREST;
  float minLod = 0.0f;
  float lodBias = 0.0f;
  D3DCOLOR border = 0;
  bool operator==(const SamplerSettings&) const = default;
};

SamplerSettings SamplerSettingsOf(const SamplerDesc& d) {
  SamplerSettings s;
  s.wrapS = AddressMode(d.addressU);
  s.wrapT = AddressMode(d.addressV);
  s.minFilter = MinFilter(d.minFilter, d.mipFilter);
  s.magFilter = d.magFilter == D3DTEXF_LINEAR || d.magFilter == D3DTEXF_ANISOTROPIC ? GL_LINEAR : GL_NEAREST;
  // The state names the most detailed mip level that may be used, which is a lower bound on the
  // level of detail. With a value of 2 and mipmapping on, levels 0 and 1 are not sampled.
  s.minLod = static_cast<float>(d.maxMipLevel);
  s.lodBias = d.mipLodBias;
  s.border = d.borderColor;
  return s;
}

// Everything that selects a program: the fixed-function key (emptied for the parts a shader
// replaces), the shaders by resource id (0: none) and the vertex processing mode.
struct ProgramKey {
  // Equality compares all four members, so a field that changes the generated source must be part
  // of the key; otherwise two different programs would share one entry.
  FixedFunctionKey fixed;
  std::uint64_t vertexShader = 0;
  std::uint64_t pixelShader = 0;
  bool software = false;
  bool operator==(const ProgramKey&) const = default;
};

// The two ids get different multipliers so that swapping them tends to change the hash. A
// collision costs only a comparison, since equality decides the match.
struct ProgramKeyHash {
  std::size_t operator()(const ProgramKey& key) const {
    std::size_t hash = FixedFunctionKeyHash()(key.fixed);
    hash ^= std::hash<std::uint64_t>()(key.vertexShader) * 31u;
    hash ^= std::hash<std::uint64_t>()(key.pixelShader) * 131u;
    return hash ^ (key.software ? 0x9E3779B97F4A7C15ull : 0u);
  }
};

// The number of vertex array locations that Draw resets and that a shader's v# inputs may use. The
// fixed layout puts texture coordinates at location 4 and up, so set 3 is at location 7.
constexpr GLuint kAttributeLocations = 16;
constexpr GLuint kPositionLocation = 0;
constexpr GLuint kDiffuseLocation = 2;
constexpr GLuint kSpecularLocation = 3;
constexpr GLuint kTexCoordLocation = 4;

// Draws into an offscreen framebuffer and copies it to the window on Present. Init must succeed
// before other calls that use OpenGL. The methods that issue commands make the context current
// first, and state that varies between draws goes through cache_, so a direct OpenGL call that
// changes cached state would leave the cache wrong. Draw resolves textures and samplers, picks or
// builds the program, uploads changed constants, sets the output state and finally describes the
// vertices; Clear and Present alter the same state and rely on Draw to set its own again.
class GlBackend final : public Backend {
 public:
  // Takes ownership of the context but issues no OpenGL calls; the objects are created in Init,
  // where a failure can be reported.
  GlBackend(std::unique_ptr<GlContext> context, const TargetDesc& target)
      : context_(std::move(context)), target_(target) {}

  // The names belong to this context, so it must be current before they are deleted. After an
  // early failure in Init some names are still 0, which the delete calls ignore, as they do the 0
  // of a program that failed to build.
  ~GlBackend() override {
    context_->MakeCurrent();
    for (GLsync fence : framesInFlight_) {
      glDeleteSync(fence);
    }
    for (auto& [key, entry] : programs_) {
      glDeleteProgram(entry.program.name);
    }
    glDeleteTextures(1, &blackTexture_);
    glDeleteSamplers(8, samplerObjects_.data());
    glDeleteBuffers(1, &streamBuffer_);
    glDeleteVertexArrays(1, &vertexArray_);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(1, &colorBuffer_);
    glDeleteRenderbuffers(1, &depthBuffer_);
  }

  // Creates the framebuffer and the long-lived objects. On failure it returns false with the
  // reason in *error, and the destructor releases what had been created.
  bool Init(std::string* error) {
    context_->MakeCurrent();
    // The version is major x 10 + minor, so 4.3 arrives as 43 and is printed as "4.3". Version 4.5
    // brings glClipControl and the calls that edit objects without binding them, both used
    // throughout.
    if (epoxy_gl_version() < 45) {
      *error = "OpenGL " + std::to_string(epoxy_gl_version() / 10) + "." +
               std::to_string(epoxy_gl_version() % 10) + " is older than 4.5";
      return false;
    }
    // glGetString can return null, and a std::string must not be built from a null pointer.
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    renderer_ = renderer != nullptr ? renderer : "unknown renderer";

    // Direct3D's conventions: upper-left origin and a 0..1 depth range in clip space.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);

    glGenRenderbuffers(1, &colorBuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, colorBuffer_);
    // X8R8G8B8 has no alpha to keep: an RGB target reads and blends as alpha 1.
    const GLenum colorFormat = target_.colorFormat == D3DFMT_A8R8G8B8 ? GL_RGBA8 : GL_RGB8;
    glRenderbufferStorage(GL_RENDERBUFFER, colorFormat, static_cast<GLsizei>(target_.width),
                          static_cast<GLsizei>(target_.height));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    // Without a depth format no buffer is attached and depthBuffer_ stays 0; OpenGL then treats
    // the depth test as passing.
    if (target_.depthFormat != D3DFMT_UNKNOWN) {
      glGenRenderbuffers(1, &depthBuffer_);
      glBindRenderbuffer(GL_RENDERBUFFER, depthBuffer_);
      // Both 24-bit formats get combined depth and stencil storage, and other formats get 16-bit
      // depth alone. The storage and the attachment point follow the same flag because a combined
      // buffer needs the combined attachment for its stencil part to be usable.
      const bool stencil = target_.depthFormat == D3DFMT_D24S8 || target_.depthFormat == D3DFMT_D24X8;
      glRenderbufferStorage(GL_RENDERBUFFER, stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT16,
                            static_cast<GLsizei>(target_.width), static_cast<GLsizei>(target_.height));
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                                GL_RENDERBUFFER, depthBuffer_);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
      *error = "the back buffer framebuffer is incomplete";
      return false;
    }
    // The framebuffer was bound above without the cache, which still believes that 0 is bound.
    // These two calls bring it into step.
    cache_.DrawFramebuffer(framebuffer_);
    cache_.ReadFramebuffer(framebuffer_);
    glCreateTextures(GL_TEXTURE_2D, 1, &blackTexture_);
    glTextureStorage2D(blackTexture_, 1, GL_RGBA8, 1, 1);
    const std::uint8_t opaqueBlack[4] = {0, 0, 0, 255};
    glTextureSubImage2D(blackTexture_, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, opaqueBlack);
    // One vertex array serves all draws and stays bound; Draw rewrites its attributes and buffers
    // in place.
    glCreateVertexArrays(1, &vertexArray_);
    glBindVertexArray(vertexArray_);
    glCreateBuffers(1, &streamBuffer_);
    glCreateSamplers(8, samplerObjects_.data());
    // Each unit keeps its sampler object for good, and later changes edit the object's parameters.
    // Applying the defaults here matters because a new sampler object starts with a mipmapped
    // minification filter, unlike SamplerSettings.
    for (GLuint unit = 0; unit < 8; ++unit) {
      cache_.BindSampler(unit, samplerObjects_[unit]);
      ApplySampler(samplerObjects_[unit], samplerSettings_[unit]);
    }
    // Direct3D's front faces are clockwise on screen. OpenGL judges winding after the
    // upper-left origin has flipped y, so clockwise on screen is clockwise to it too.
    glFrontFace(GL_CW);
    // The back buffer starts black, depth 1, stencil 0, like a fresh swap chain.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    // These clears reach the whole buffer because the scissor test is still off and the write
    // masks are still full.
    glClearDepthf(1.0f);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    return true;
  }

  // glClear is limited by the scissor rectangle and the write masks, so both are set here first.
  // The rectangle excludes its right and bottom edges: (10, 20)-(110, 70) clears 100 x 50 pixels.
  // The changed state is left in place, and the next draw sets its own.
  void Clear(const D3DRECT& rect, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override {
    context_->MakeCurrent();
    cache_.DrawFramebuffer(framebuffer_);
    cache_.Scissor(true, rect.x1, rect.y1, rect.x2 - rect.x1, rect.y2 - rect.y1);
    GLbitfield bits = 0;
    // An earlier draw may have masked out channels, and the clear would then keep their old
    // contents.
    if ((flags & D3DCLEAR_TARGET) != 0) {
      cache_.ColorMask(0xFu);
      const std::array<float, 4> c = base::ColorFromPacked(color);
      glClearColor(c[0], c[1], c[2], c[3]);
      bits |= GL_COLOR_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_ZBUFFER) != 0) {
      cache_.DepthMask(true);
      glClearDepthf(z);
      bits |= GL_DEPTH_BUFFER_BIT;
    }
    if ((flags & D3DCLEAR_STENCIL) != 0) {
      // The buffer has 8 stencil bits, so mask and value are cut to them: a value of 0x1FF clears
      // to 0xFF.
      cache_.StencilMask(0xFFu);
      glClearStencil(static_cast<GLint>(stencil & 0xFFu));
      bits |= GL_STENCIL_BUFFER_BIT;
    }
    glClear(bits);
  }

  bool RunsVertexStage() const override { return true; }

  // Draws one indexed triangle list. The vertices come either raw from the stream, for the
  // program's vertex stage to process, or already transformed by the CPU; textures, program
  // choice, constants and output state are handled alike for both.
  void Draw(const PreparedDraw& draw) override {
    context_->MakeCurrent();
    cache_.DrawFramebuffer(framebuffer_);

    for (GLuint stage = 0; stage < 8; ++stage) {
      const PreparedTexture& prepared = draw.textures[stage];
      GLuint name = 0;
      if (prepared.texture != nullptr) {
        name = textures_.Get(*prepared.texture);
        // The version is a cheap first test. When it differs, the translated settings are still
        // compared, since the new states may map to the same OpenGL values. A stage without a
        // texture skips this and keeps its old version, so the change is noticed when a texture
        // returns.
        if (prepared.samplerVersion != samplerVersions_[stage]) {
          const SamplerSettings settings = SamplerSettingsOf(prepared.sampler);
          if (!(settings == samplerSettings_[stage])) {
            ApplySampler(samplerObjects_[stage], settings);
            samplerSettings_[stage] = settings;
          }
          samplerVersions_[stage] = prepared.samplerVersion;
        }
      }
      // A pixel shader reads (0, 0, 0, 1) from a stage without a texture.
      cache_.BindTexture(stage, name != 0 ? name : blackTexture_);
    }

    const bool software = draw.vertexInput == VertexInput::Transformed;
    // While the version is unchanged the previous entry is reused without building or hashing a
    // key. The version must therefore change whenever a vertex key, pixel key, shader or
    // processing mode does.
    if (lastProgram_ == nullptr || draw.programVersion != lastProgramVersion_) {
      ProgramKey key;
      key.fixed.vertex = draw.vertexKey;
      key.fixed.pixel = draw.pixelKey;
      key.software = software;
      // 0 stands for no shader, so a real shader must not have that id.
      key.vertexShader = draw.vertexShader != nullptr ? draw.vertexShader->Id() : 0;
      key.pixelShader = draw.pixelShader != nullptr ? draw.pixelShader->Id() : 0;
      lastProgram_ = &ProgramFor(key, draw.vertexShader, draw.pixelShader);
      lastProgramVersion_ = draw.programVersion;
    }
    ProgramEntry& entry = *lastProgram_;
    // The build failed earlier and its empty entry stays in the map, so the draw is dropped
    // without compiling again.
    if (entry.program.name == 0) {
      return;
    }
    cache_.UseProgram(entry.program.name);
    SetUniforms(&entry, draw);
    FlushRenderState(draw.output);

    const IndexBuffer& indices = *draw.indices;
    const GLuint indexBuffer = buffers_.Get(indices.Id(), indices.Version(), indices.Bytes());
    glVertexArrayElementBuffer(vertexArray_, indexBuffer);
    const bool index16 = indices.Format() == D3DFMT_INDEX16;
    const GLenum indexType = index16 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    // OpenGL wants a byte offset into the index buffer, passed as a pointer. Start index 6 becomes
    // 12 with 16-bit indices and 24 with 32-bit ones.
    const auto indexOffset = static_cast<std::uintptr_t>(draw.startIndex) * (index16 ? 2u : 4u);
    // Three indices for each triangle: two primitives read six.
    const auto indexCount = static_cast<GLsizei>(3u * draw.primitiveCount);
    // The vertex array remembers the previous draw's attributes. One left enabled would be read
    // from the new buffer with an old format, so all are switched off before the needed ones are
    // set.
    for (GLuint location = 0; location < kAttributeLocations; ++location) {
      glDisableVertexArrayAttrib(vertexArray_, location);
    }

    if (!software) {
      const StreamVertices& stream = draw.stream;
      const VertexBuffer& vertices = *stream.buffer;
      const GLuint vertexBuffer = buffers_.Get(vertices.Id(), vertices.Version(), vertices.Bytes());
      // The stream offset goes into the buffer binding, so the attribute offsets below stay
      // relative to the start of a vertex.
      glVertexArrayVertexBuffer(vertexArray_, 0, vertexBuffer, static_cast<GLintptr>(stream.offset),
                                static_cast<GLsizei>(stream.stride));
      const VertexLayout& layout = *stream.layout;
      if (draw.vertexShader != nullptr) {
        // Each declared input v# reads the attribute of its usage, at location #.
        for (const sm1::Instruction& in : draw.vertexShader->Program().instructions) {
          // Declarations are looked for among all instructions. A usage that the vertex layout
          // lacks comes back as not present, and SetAttribute then leaves that location disabled.
          if (in.opcode == sm1::Opcode::Dcl && in.dst.index < kAttributeLocations) {
            SetAttribute(in.dst.index, AttributeForUsage(layout, in.usage, in.usageIndex));
          }
        }
      } else {
        SetAttribute(kPositionLocation, layout.position);
        SetAttribute(kDiffuseLocation, layout.diffuse);
        SetAttribute(kSpecularLocation, layout.specular);
        for (GLuint set = 0; set < kMaxTexCoordSets; ++set) {
          SetAttribute(kTexCoordLocation + set, layout.texCoords[set]);
        }
      }
      // baseVertexIndex is added to each index after it is fetched, so the index buffer needs no
      // rewriting.
      glDrawElementsBaseVertex(GL_TRIANGLES, indexCount, indexType, reinterpret_cast<const void*>(indexOffset),
                               draw.baseVertexIndex);
      return;
    }

    // Software vertex processing: the core ran the vertex stage over the vertices the indices
    // reach; OpenGL receives their clip positions, colours and texture coordinates.
    const TransformedVertices& transformed = draw.transformed;
    // With two texture coordinate registers filled, a vertex has 12 + 2 x 4 = 20 floats, or 80
    // bytes; 100 vertices take 8000 bytes.
    const auto bytes = static_cast<GLsizeiptr>(transformed.count * transformed.floatsPerVertex * sizeof(float));
    // Replacing the whole store lets the driver hand out new memory while earlier draws still read
    // the old contents.
    glNamedBufferData(streamBuffer_, bytes, transformed.data, GL_STREAM_DRAW);
    const auto stride = static_cast<GLsizei>(transformed.floatsPerVertex * sizeof(float));
    glVertexArrayVertexBuffer(vertexArray_, 0, streamBuffer_, 0, stride);
    // Position, diffuse and specular start at floats 0, 4 and 8, the order in which the CPU stage
    // writes them.
    SetFloatAttribute(kPositionLocation, 0);
    SetFloatAttribute(kDiffuseLocation, 4);
    SetFloatAttribute(kSpecularLocation, 8);
    for (GLuint reg = 0; reg < kTexCoordRegisterCount; ++reg) {
      // A negative slot means the register has no data. Location and offset both follow the slot,
      // not the register number: slot 1 uses location 5 and starts at float 12 + 4 = 16.
      const int slot = transformed.texCoordSlot[reg];
      if (slot >= 0) {
        SetFloatAttribute(kTexCoordLocation + static_cast<GLuint>(slot), 12 + 4 * static_cast<GLuint>(slot));
      }
    }
    // The transformed data begins at firstVertex, not at vertex 0, so that start is subtracted.
    // With a base of 100 and firstVertex 104, index 4 names vertex 104 and reads element 4 - 4 =
    // 0. The difference may be negative, hence the signed 64-bit arithmetic.
    const long long base = static_cast<long long>(draw.baseVertexIndex) - transformed.firstVertex;
    glDrawElementsBaseVertex(GL_TRIANGLES, indexCount, indexType, reinterpret_cast<const void*>(indexOffset),
                             static_cast<GLint>(base));
  }

  // Without a window there is nothing to show, but the frame is still counted by PaceFrames so
  // that queued work stays bounded.
  void Present() override {
    context_->MakeCurrent();
    if (!context_->HasWindow()) {
      PaceFrames();
      return;
    }
    int windowWidth = 0;
    int windowHeight = 0;
    context_->DrawableSize(&windowWidth, &windowHeight);
    // Scale the picture to the window with its aspect kept; the rest of the window is black.
    const double scale = std::min(static_cast<double>(windowWidth) / target_.width,
                                  static_cast<double>(windowHeight) / target_.height);
    // Adding 0.5 rounds to the nearest pixel. A 640 x 480 picture in a 1920 x 1080 window has
    // scale min(3, 2.25) = 2.25, so it becomes 1440 x 1080 with bars of 240 pixels at left and
    // right.
    const int width = static_cast<int>(target_.width * scale + 0.5);
    const int height = static_cast<int>(target_.height * scale + 0.5);
    const int x = (windowWidth - width) / 2;
    const int y = (windowHeight - height) / 2;
    cache_.DrawFramebuffer(0);
    cache_.ReadFramebuffer(framebuffer_);
    // The scissor test would cut both the clear and the blit, and a partial colour mask would
    // spoil the clear, so a preceding Clear or Draw must not leave them in force.
    cache_.Scissor(false, 0, 0, 0, 0);
    cache_.ColorMask(0xFu);
    // Through the cache: the next draw must find out that the viewport changed.
    cache_.Viewport(0, 0, windowWidth, windowHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Row 0 of the back buffer is the top of the picture; the window's row 0 is its bottom.
    glBlitFramebuffer(0, 0, static_cast<GLint>(target_.width), static_cast<GLint>(target_.height),
                      x, y + height, x + width, y, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    context_->SwapBuffers();
    // Makes the back buffer the draw target again through the cache, which knows that the window
    // was bound.
    cache_.DrawFramebuffer(framebuffer_);
    PaceFrames();
  }

  void ReadBackBuffer(BackBufferImage* image) override {
    context_->MakeCurrent();
    image->width = static_cast<int>(target_.width);
    image->height = static_cast<int>(target_.height);
    // Sizes the image before OpenGL writes into it. The cast comes first so that the product is
    // formed in std::size_t.
    image->pixels.assign(static_cast<std::size_t>(target_.width) * target_.height, 0u);
    // Reading pixels waits for the drawing queued before it, so the image includes the draws
    // already issued.
    cache_.ReadFramebuffer(framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes in memory are 0xAARRGGBB words on a little-endian machine.
    glReadPixels(0, 0, static_cast<GLsizei>(target_.width), static_cast<GLsizei>(target_.height),
                 GL_BGRA, GL_UNSIGNED_BYTE, image->pixels.data());
  }

  // Blocks until the GPU has completed all issued commands, whereas Present lets up to two frames
  // stay in flight.
  void Finish() override {
    context_->MakeCurrent();
    glFinish();
  }

  // The id is offered to both caches, so the caller need not say whether it was a texture or a
  // buffer.
  void ForgetResource(std::uint64_t id) override {
    context_->MakeCurrent();
    textures_.Forget(id);
    buffers_.Forget(id);
    // If unit 0 had texture name 7 cached and a new texture were given the name 7, BindTexture
    // would see no change and skip the bind. Forgetting the names makes the next draw bind them
    // afresh.
    cache_.ForgetTextures();
  }

  const char* Name() const override { return "gl"; }

  // Looks for the names of Mesa's software rasterizers in the renderer string that Init stored;
  // before Init the string is empty and the answer is false.
  bool DrawsInGeneralSoftware() const override {
    for (const char* software : {"llvmpipe", "softpipe", "swrast"}) {
      if (renderer_.find(software) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  std::string Description() const override {
    return "OpenGL (" + renderer_ + "), " + context_->Kind();
  }

 private:
  // Ends a frame: at most kMaxFramesInFlight presented frames may still be drawing. Without a
  // bound, a headless producer that never reads back queues frames in the driver without
  // limit, and the queued work and its copies of uploaded data grow without end.
  void PaceFrames() {
    // The fence signals once the GPU has passed the commands issued so far, which marks the end of
    // this frame. The flush sends it on its way, as no buffer swap does so in the case without a
    // window.
    framesInFlight_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    glFlush();
    // The oldest frame is at the front. After the third Present three fences are held, one more
    // than allowed, so the first frame is waited for and its fence removed.
    while (framesInFlight_.size() > kMaxFramesInFlight) {
      glClientWaitSync(framesInFlight_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, kFenceWaitNanoseconds);
      glDeleteSync(framesInFlight_.front());
      framesInFlight_.erase(framesInFlight_.begin());
    }
  }

  static constexpr std::size_t kMaxFramesInFlight = 2;
  // A driver that never signals cannot stall the program for ever.
  static constexpr GLuint64 kFenceWaitNanoseconds = 5'000'000'000;

  void LogOnce(const std::string& message) { logOnce_(message); }

  // A linked program and the versions of the values last uploaded to it.
  struct ProgramEntry {
    GlProgram program;
    // Uniform values belong to a program, so each entry tracks its own versions. They start at 0,
    // and a draw must carry a different version for the first upload to happen.
    std::uint64_t fixedConstants = 0;
    std::uint64_t vertexConstants = 0;
    std::uint64_t pixelConstants = 0;
  };

  // Finds the program for a key or builds it. A failure is stored as well, with name 0, and
  // logged, so a broken program is not rebuilt for each draw.
  ProgramEntry& ProgramFor(const ProgramKey& key, const VertexShader* vertexShader, const PixelShader* pixelShader) {
    auto it = programs_.find(key);
    if (it != programs_.end()) {
      return it->second;
    }
    // With software processing the CPU has already run the vertex stage, so a vertex shader is
    // ignored here and a pass-through stage is generated from the key.
    const std::string vertexSource = vertexShader != nullptr && !key.software
                                         ? VertexShaderGlsl(vertexShader->Program())
                                         : FixedVertexShaderGlsl(key.fixed.vertex, key.software);
    // The alpha test is part of the pixel program in both cases, so a pixel shader still needs the
    // alpha function from the key.
    const std::string pixelSource = pixelShader != nullptr
                                        ? PixelShaderGlsl(pixelShader->Program(), key.fixed.pixel.alphaFunc)
                                        : FixedPixelShaderGlsl(key.fixed.pixel);
    std::string log;
    ProgramEntry entry;
    entry.program = LinkProgram(vertexSource, pixelSource, &log);
    if (entry.program.name == 0) {
      LogOnce("a program failed to build: " + log);
    }
    return programs_.emplace(key, entry).first->second;
  }

  // Uploads the values the program reads that changed since it last received them.
  void SetUniforms(ProgramEntry* entry, const PreparedDraw& draw) {
    const GlProgram& p = entry->program;
    const GLuint n = p.name;
    // A negative location means the linked program does not read the array, and nothing is sent.
    // The version is noted only after an upload.
    if (p.vertexConstants >= 0 && entry->vertexConstants != draw.vertexConstantsVersion) {
      glProgramUniform4fv(n, p.vertexConstants, static_cast<GLsizei>(kVertexShaderConstantCount),
                          &draw.vertexConstants[0][0]);
      entry->vertexConstants = draw.vertexConstantsVersion;
    }
    if (p.pixelConstants >= 0 && entry->pixelConstants != draw.pixelConstantsVersion) {
      glProgramUniform4fv(n, p.pixelConstants, 8, &draw.pixelConstants[0][0]);
      entry->pixelConstants = draw.pixelConstantsVersion;
    }
    // One version covers all fixed-function values: when it differs, every value below that the
    // program has a location for is sent again.
    if (entry->fixedConstants == draw.fixedConstantsVersion) {
      return;
    }
    entry->fixedConstants = draw.fixedConstantsVersion;
    const FixedFunctionConstants& c = *draw.fixedConstants;
    // No transpose is needed: a row-major matrix for p x M has the same 16 floats in memory as the
    // column-major matrix for M x p that GLSL expects.
    if (p.worldViewProjection >= 0) glProgramUniformMatrix4fv(n, p.worldViewProjection, 1, GL_FALSE, c.worldViewProjection);
    if (p.materialAmbient >= 0) glProgramUniform4fv(n, p.materialAmbient, 1, c.materialAmbient);
    if (p.materialDiffuse >= 0) glProgramUniform4fv(n, p.materialDiffuse, 1, c.materialDiffuse);
    if (p.materialEmissive >= 0) glProgramUniform4fv(n, p.materialEmissive, 1, c.materialEmissive);
    if (p.ambient >= 0) glProgramUniform4fv(n, p.ambient, 1, c.ambient);
    if (p.lightingFromMaterial >= 0) glProgramUniform4fv(n, p.lightingFromMaterial, 1, c.lightingFromMaterial);
    if (p.viewport >= 0) glProgramUniform4fv(n, p.viewport, 1, c.viewport);
    if (p.depthRange >= 0) glProgramUniform2fv(n, p.depthRange, 1, c.depthRange);
    if (p.textureFactor >= 0) glProgramUniform4fv(n, p.textureFactor, 1, c.textureFactor);
    if (p.stageConstant >= 0) glProgramUniform4fv(n, p.stageConstant, 8, &c.stageConstant[0][0]);
    if (p.bumpMatrix >= 0) glProgramUniform4fv(n, p.bumpMatrix, 8, &c.bumpMatrix[0][0]);
    if (p.bumpLuminance >= 0) glProgramUniform2fv(n, p.bumpLuminance, 8, &c.bumpLuminance[0][0]);
    if (p.alphaReference >= 0) glProgramUniform1f(n, p.alphaReference, c.alphaReference);
  }

  // Sets the output state that Clear and Present may have changed, together with the draw's own.
  // The cache drops the calls that would change nothing.
  void FlushRenderState(const OutputDesc& out) {
    const D3DVIEWPORT9& vp = out.viewport;
    cache_.Viewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
                    static_cast<GLsizei>(vp.Height));
    cache_.DepthRange(vp.MinZ, vp.MaxZ);
    // Clear leaves its scissor rectangle active, which would otherwise clip this draw.
    cache_.Scissor(false, 0, 0, 0, 0);
    cache_.DepthTest(out.depth.test);
    cache_.DepthMask(out.depth.write);
    cache_.DepthFunc(CompareFunc(out.depth.func));
    // Init made clockwise faces the front ones, so culling CW drops OpenGL's front faces and
    // culling CCW its back faces.
    switch (out.cull) {
      case D3DCULL_CW:
        cache_.CullFace(true);
        cache_.CullMode(GL_FRONT);
        break;
      case D3DCULL_CCW:
        cache_.CullFace(true);
        cache_.CullMode(GL_BACK);
        break;
      default:
        cache_.CullFace(false);
        break;
    }
    const BlendDesc& blend = out.blend;
    cache_.Blend(blend.enable);
    // Factors and equations have no effect with blending off, so they are left as they were and
    // compared again when it is next turned on.
    if (blend.enable) {
      cache_.BlendFunc(BlendFactor(blend.source), BlendFactor(blend.destination), BlendFactor(blend.sourceAlpha),
                       BlendFactor(blend.destinationAlpha));
      cache_.BlendEquation(BlendEquationOf(blend.op), BlendEquationOf(blend.opAlpha));
      cache_.BlendColor(blend.factor);
    }
    cache_.ColorMask(out.colorWrite);
    cache_.PolygonMode(out.fillMode == D3DFILL_WIREFRAME ? GL_LINE : out.fillMode == D3DFILL_POINT ? GL_POINT : GL_FILL);
  }

  // Writes the settings to the sampler object without comparing. The caller must keep
  // samplerSettings_ in step, or Draw will later skip a change that is needed.
  void ApplySampler(GLuint sampler, const SamplerSettings& s) {
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, s.wrapS);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, s.wrapT);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, s.minFilter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, s.magFilter);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, s.minLod);
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, s.lodBias);
    const std::array<float, 4> border = base::ColorFromPacked(s.border);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border.data());
  }

  void SetAttribute(GLuint location, const VertexAttribute& attribute) {
    if (!attribute.present) {
      glDisableVertexArrayAttrib(vertexArray_, location);
      return;
    }
    glEnableVertexArrayAttrib(vertexArray_, location);
    if (attribute.packedColor) {
      // A packed colour lies in memory as blue, green, red, alpha bytes. GL_BGRA puts them back in
      // order and normalising maps 0..255 to 0..1, so 0xFF804020 reads as about (0.50, 0.25, 0.13,
      // 1).
      glVertexArrayAttribFormat(vertexArray_, location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, attribute.offset);
    } else {
      // Components that the vertex lacks are filled from (0, 0, 0, 1), so a three-float position
      // gets w = 1.
      glVertexArrayAttribFormat(vertexArray_, location, static_cast<GLint>(attribute.components), GL_FLOAT, GL_FALSE,
                                attribute.offset);
    }
    glVertexArrayAttribBinding(vertexArray_, location, 0);
  }

  // Describes four floats of the transformed vertex. The start is given in floats and converted to
  // bytes: 12 becomes 48.
  void SetFloatAttribute(GLuint location, GLuint firstFloat) {
    glEnableVertexArrayAttrib(vertexArray_, location);
    glVertexArrayAttribFormat(vertexArray_, location, 4, GL_FLOAT, GL_FALSE, firstFloat * sizeof(float));
    glVertexArrayAttribBinding(vertexArray_, location, 0);
  }

  // Declared first so that it is destroyed last: the texture and buffer caches below go while the
  // context object still exists.
  std::unique_ptr<GlContext> context_;
  TargetDesc target_;
  GlStateCache cache_;
  std::string renderer_;
  GLuint framebuffer_ = 0;
  GLuint colorBuffer_ = 0;
  GLuint depthBuffer_ = 0;
  GLuint vertexArray_ = 0;
  GLuint streamBuffer_ = 0;
  std::array<GLuint, 8> samplerObjects_{};
  std::array<SamplerSettings, 8> samplerSettings_{};
  GlTextureCache textures_;
  GlBufferCache buffers_;
  std::array<std::uint64_t, 8> samplerVersions_{};
  std::unordered_map<ProgramKey, ProgramEntry, ProgramKeyHash> programs_;  // entries never move
  // Points into programs_, whose elements keep their address when the map grows and are not erased
  // while the backend lives.
  ProgramEntry* lastProgram_ = nullptr;
  std::uint64_t lastProgramVersion_ = 0;
  GLuint blackTexture_ = 0;
  base::LogOnce logOnce_{"quil: d3d9"};
  std::vector<GLsync> framesInFlight_;
};

}  // namespace

// Creates the context, then the backend around it. Returns null if either step fails; when Init
// fails, the half-built backend is destroyed here and takes the context with it.
std::unique_ptr<Backend> CreateGlBackend(HWND window, const TargetDesc& target, std::string* error) {
  std::unique_ptr<GlContext> context = CreateGlContext(window, target.fullScreen, target.vsync, error);
  if (context == nullptr) {
    return nullptr;
  }
  auto backend = std::make_unique<GlBackend>(std::move(context), target);
  if (!backend->Init(error)) {
    return nullptr;
  }
  return backend;
}

}  // namespace d3d9
