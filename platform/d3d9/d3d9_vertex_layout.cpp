/*
 * Turns an FVF code or a vertex declaration into the offsets and sizes of the attributes in a
 * stream 0 vertex. LayoutFromState picks the source, and a declaration that is set wins over the
 * FVF. Both parsers set valid only as their last step, so an early return leaves a reason in
 * problem and perhaps some attributes already filled in. AttributeForUsage then looks up a layout
 * by usage and index.
 */
#include "d3d9_vertex_layout.h"

#include "d3d9_device.h"

namespace d3d9 {

VertexLayout LayoutFromFvf(DWORD fvf) {
  VertexLayout layout;
  // Parts of an FVF vertex lie in a fixed order, so the tests below must keep theirs. XYZ, normal,
  // diffuse and two 2-float sets land at 0, 12, 24, 28 and 36, for a stride of 44.
  UINT offset = 0;
  // Positions with blend weights and XYZW have their own codes under this mask and so end in the
  // default branch.
  switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
      layout.position = {true, offset, 3, false};
      offset += 12;
      break;
    case D3DFVF_XYZRHW:
      layout.position = {true, offset, 4, false};
      layout.pretransformed = true;
      offset += 16;
      break;
    default:
      layout.problem = "FVF without an XYZ or XYZRHW position";
      return layout;
  }
  if ((fvf & D3DFVF_NORMAL) != 0) {
    layout.normal = {true, offset, 3, false};
    offset += 12;
  }
  if ((fvf & D3DFVF_DIFFUSE) != 0) {
    layout.diffuse = {true, offset, 4, true};
    offset += 4;
  }
  if ((fvf & D3DFVF_SPECULAR) != 0) {
    layout.specular = {true, offset, 4, true};
    offset += 4;
  }
  // The count field is four bits wide and can say up to 15, so it is checked before it indexes
  // texCoords.
  const UINT sets = (fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT;
  if (sets > kMaxTexCoordSets) {
    layout.problem = "FVF with more than 8 texture coordinate sets";
    return layout;
  }
  for (UINT set = 0; set < sets; ++set) {
    // Bits 16 + 2 * set give the set's size: 0 = 2 floats, 1 = 3, 2 = 4, 3 = 1.
    const DWORD sizeCode = (fvf >> (16 + 2 * set)) & 3u;
    const UINT components = sizeCode == 0 ? 2 : sizeCode == 1 ? 3 : sizeCode == 2 ? 4 : 1;
    layout.texCoords[set] = {true, offset, components, false};
    offset += components * 4;
  }
  layout.stride = offset;
  layout.valid = true;
  return layout;
}

VertexLayout LayoutFromDeclaration(const D3DVERTEXELEMENT9* elements, std::size_t count) {
  VertexLayout layout;
  for (std::size_t i = 0; i < count; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // The D3DDECL_END marker carries stream 0xFF, so count must leave it out or the declaration is
    // refused here.
    if (e.Stream != 0) {
      layout.problem = "vertex declaration reading a stream other than 0";
      return layout;
    }
    VertexAttribute attribute{true, e.Offset, 0, false};
    switch (e.Type) {
      case D3DDECLTYPE_FLOAT1: attribute.components = 1; break;
      case D3DDECLTYPE_FLOAT2: attribute.components = 2; break;
      case D3DDECLTYPE_FLOAT3: attribute.components = 3; break;
      case D3DDECLTYPE_FLOAT4: attribute.components = 4; break;
      case D3DDECLTYPE_D3DCOLOR:
        attribute.components = 4;
        attribute.packedColor = true;
        break;
      // The type is checked before the usage, so an unsupported type fails the layout even on an
      // element that would be ignored below.
      default:
        layout.problem = "vertex declaration with an unsupported element type";
        return layout;
    }
    switch (e.Usage) {
      case D3DDECLUSAGE_POSITION:
        if (e.UsageIndex == 0) {
          layout.position = attribute;
        }
        break;
      case D3DDECLUSAGE_POSITIONT:
        layout.position = attribute;
        layout.pretransformed = true;
        break;
      case D3DDECLUSAGE_NORMAL:
        if (e.UsageIndex == 0) {
          layout.normal = attribute;
        }
        break;
      case D3DDECLUSAGE_COLOR:
        if (e.UsageIndex == 0) {
          layout.diffuse = attribute;
        } else if (e.UsageIndex == 1) {
          layout.specular = attribute;
        }
        break;
      case D3DDECLUSAGE_TEXCOORD:
        if (e.UsageIndex < kMaxTexCoordSets) {
          layout.texCoords[e.UsageIndex] = attribute;
        }
        break;
      default:
        break;  // read by vertex shaders only
    }
  }
  // Checked after the loop because elements may come in any order.
  if (!layout.position.present) {
    layout.problem = "vertex declaration without a position";
    return layout;
  }
  layout.valid = true;
  return layout;
}

VertexLayout LayoutFromState(const DeviceState& state) {
  if (state.declaration != nullptr) {
    const auto& elements = state.declaration->Elements();
    return LayoutFromDeclaration(elements.data(), elements.size());
  }
  return LayoutFromFvf(state.fvf);
}

VertexAttribute AttributeForUsage(const VertexLayout& layout, std::uint8_t usage, std::uint8_t index) {
  // POSITIONT has no case, so asking for it yields an attribute that is not present.
  switch (usage) {
    case D3DDECLUSAGE_POSITION: return index == 0 ? layout.position : VertexAttribute{};
    case D3DDECLUSAGE_NORMAL: return index == 0 ? layout.normal : VertexAttribute{};
    case D3DDECLUSAGE_COLOR: return index == 0 ? layout.diffuse : index == 1 ? layout.specular : VertexAttribute{};
    case D3DDECLUSAGE_TEXCOORD: return index < kMaxTexCoordSets ? layout.texCoords[index] : VertexAttribute{};
    default: return VertexAttribute{};
  }
}

}  // namespace d3d9
