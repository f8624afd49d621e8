// Where the loading display puts its progress bar in the control's client
// rectangle: a 500-pixel outline centred horizontally just below the middle,
// filled 5 pixels per percent. Nothing is clamped: a client area narrower
// than 500 pixels puts the bar outside its left and right edges.
#pragma once

#include <cstdint>

namespace scenehost {

struct Box {
  int32_t left, top, right, bottom;
  bool operator==(const Box&) const = default;
};

struct LoadingLayout {
  Box outline;  // framed with the black brush (one pixel)
  Box fill;     // filled with the black brush
};

LoadingLayout LayoutLoadingBar(const Box& client, int32_t percent);

}  // namespace scenehost
