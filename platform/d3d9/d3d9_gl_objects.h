// OpenGL copies of device resources, made and refreshed before the draw that needs them:
// a resource is uploaded again only when its content version has moved on since.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d9_resources.h"

namespace d3d9 {

class GlTextureCache {
 public:
  ~GlTextureCache();
  // The GL texture holding the texture's current contents.
  GLuint Get(const Texture& texture);
  void Forget(std::uint64_t id);

 private:
  struct Entry {
    GLuint name = 0;
    std::vector<std::uint64_t> levelVersions;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
};

class GlBufferCache {
 public:
  ~GlBufferCache();
  // The GL buffer holding the bytes' current contents (version: the resource's).
  GLuint Get(std::uint64_t id, std::uint64_t version, const std::vector<std::uint8_t>& bytes);
  void Forget(std::uint64_t id);

 private:
  struct Entry {
    GLuint name = 0;
    std::uint64_t version = ~std::uint64_t{0};
    std::size_t size = 0;
  };
  std::unordered_map<std::uint64_t, Entry> entries_;
};

// A linked program with the locations of the uniforms the device sets.
struct GlProgram {
  GLuint name = 0;
  GLint worldViewProjection = -1;
  GLint materialAmbient = -1;
  GLint materialDiffuse = -1;
  GLint materialEmissive = -1;
  GLint ambient = -1;
  GLint lightingFromMaterial = -1;
  GLint viewport = -1;
  GLint depthRange = -1;
  GLint textureFactor = -1;
  GLint stageConstant = -1;
  GLint bumpMatrix = -1;
  GLint bumpLuminance = -1;
  GLint alphaReference = -1;
  GLint sampler = -1;
  GLint vertexConstants = -1;  // c[256] of a translated vertex shader
  GLint pixelConstants = -1;   // u_psConstant[8] of a translated pixel shader
};

// Compiles and links; on failure returns a program with name 0 and the driver's log in *log.
GlProgram LinkProgram(const std::string& vertexSource, const std::string& fragmentSource, std::string* log);

}  // namespace d3d9
