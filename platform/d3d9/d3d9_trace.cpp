/*
 * Writes Direct3D 9 structures and resource ids as compact one-line text. The structure functions
 * build on TraceFloat, so numbers look alike throughout, and a null pointer becomes "null" instead
 * of being read.
 */
#include "d3d9_trace.h"

#include "base_util.h"

namespace d3d9 {

std::string TraceFloat(float value) { return base::FloatText(value); }

std::string TraceHex(DWORD value) { return base::HexText(value); }

std::string TraceMatrix(const D3DMATRIX* matrix) {
  if (matrix == nullptr) {
    return "null";
  }
  std::string text = "[";
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      text += TraceFloat(matrix->m[row][column]);
      // A space goes between columns only; the row end adds "; " after rows 0 to 2 and "]" after
      // row 3.
      if (column < 3) {
        text += ' ';
      }
    }
    text += row < 3 ? "; " : "]";
  }
  return text;
}

std::string TraceViewport(const D3DVIEWPORT9* viewport) {
  if (viewport == nullptr) {
    return "null";
  }
  return "{" + std::to_string(viewport->X) + " " + std::to_string(viewport->Y) + " " +
         std::to_string(viewport->Width) + " " + std::to_string(viewport->Height) + " " +
         TraceFloat(viewport->MinZ) + " " + TraceFloat(viewport->MaxZ) + "}";
}

namespace {
// Takes a reference and has no null case, as the colours are members of a material already
// checked.
std::string TraceColorValue(const D3DCOLORVALUE& c) {
  return "(" + TraceFloat(c.r) + " " + TraceFloat(c.g) + " " + TraceFloat(c.b) + " " +
         TraceFloat(c.a) + ")";
}
}  // namespace

std::string TraceMaterial(const D3DMATERIAL9* material) {
  if (material == nullptr) {
    return "null";
  }
  return "{diffuse" + TraceColorValue(material->Diffuse) + " ambient" +
         TraceColorValue(material->Ambient) + " specular" + TraceColorValue(material->Specular) +
         " emissive" + TraceColorValue(material->Emissive) + " power " +
         TraceFloat(material->Power) + "}";
}

// Id 0 stands for no resource and drops the kind; kind "texture" with id 7 gives "texture#7".
std::string TraceResource(const char* kind, std::uint64_t id) {
  if (id == 0) {
    return "null";
  }
  return std::string(kind) + "#" + std::to_string(id);
}

}  // namespace d3d9
