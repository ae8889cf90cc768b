// The vertex stage of a draw, in two implementations of one interface: the backend's (the
// backend runs the fixed-function stage or the vertex shader itself over the raw vertices) and
// the CPU's (the core transforms the vertices the indices reach; software vertex processing,
// and every draw of a backend that has no vertex stage of its own).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "d3d9_prepared_draw.h"

namespace d3d9 {

// What the vertex stage reads: the stream, the vertex range the indices reach, and the program
// (fixed-function key and constants, or a vertex shader and its constants).
struct VertexStageInput {
  StreamVertices stream;
  INT baseVertexIndex = 0;
  UINT minIndex = 0;
  UINT maxIndex = 0;
  const VertexStageKey* key = nullptr;
  const FixedFunctionConstants* fixedConstants = nullptr;
  const VertexShader* shader = nullptr;
  const Vec4* shaderConstants = nullptr;
};

using LogOnceFunction = std::function<void(const std::string& message)>;

class VertexStage {
 public:
  virtual ~VertexStage() = default;
  // Fills the vertex part of *draw (vertexInput, stream or transformed). False when the draw
  // cannot go ahead; the reason has been logged. Output stays valid until the next Run.
  virtual bool Run(const VertexStageInput& input, PreparedDraw* draw) = 0;
};

std::unique_ptr<VertexStage> CreateBackendVertexStage();
std::unique_ptr<VertexStage> CreateCpuVertexStage(LogOnceFunction logOnce);

}  // namespace d3d9
