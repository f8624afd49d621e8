/*
 * Computes the progress bar's outline and fill. Example: client 0 to 800 gives an outline from 150
 * to 650, and 40 percent fills 150 to 350.
 */
#include "LoadingLayout.h"

namespace scenehost {

LoadingLayout LayoutLoadingBar(const Box& client, int32_t percent) {
  LoadingLayout layout;
  const int32_t left = client.left + (client.right - client.left) / 2 - 250;
  layout.outline = {left, client.bottom / 2 + 10, left + 500, client.bottom / 2 + 30};
  layout.fill = {left, layout.outline.top + 1, left + 5 * percent, layout.outline.bottom - 1};
  return layout;
}

}  // namespace scenehost
