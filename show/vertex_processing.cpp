// Chooses the vertex processing of one demo executable: the only difference between quil
// (hardware) and quil-sw (software). Compiled once per executable with QUIL_SOFTWARE_VP.
#include "display.h"

namespace {
const bool selected = (shell::deviceBehaviorFlags = QUIL_SOFTWARE_VP != 0
                                                         ? D3DCREATE_SOFTWARE_VERTEXPROCESSING
                                                         : D3DCREATE_HARDWARE_VERTEXPROCESSING,
                       true);
}  // namespace
