// The test engine's picture: drawn into the host's window every frame.
#pragma once

#include <cstdint>

namespace testengine {

void DrawScene(void* window, uint64_t frame);

}  // namespace testengine
