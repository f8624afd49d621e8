#include "ProgressBar.h"

#include <cstdint>

namespace viewersetup {

int ProgressPosition(float value) {
  if (!(value > 0.0f)) value = 0.0f;  // also NaN
  if (value > 1.0f) value = 1.0f;
  // A 16-bit position, as the bar takes it.
  return static_cast<uint16_t>(static_cast<int>(value * 65535.0f));
}

}  // namespace viewersetup
