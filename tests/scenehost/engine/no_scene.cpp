// Builds without a window system draw nothing.
#include "scene.h"

namespace testengine {

void DrawScene(void*, uint64_t) {}

}  // namespace testengine
