// The test engine's picture with GDI: a night skyline of boxes that scrolls
// to the left, lit windows, and the frame counter; drawn off screen and
// copied into the window at once.
#include "scene.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace testengine {

// Draws into an off-screen bitmap and copies it to the window with one BitBlt, so a half-drawn
// frame is never shown.
void DrawScene(void* window, uint64_t frame) {
  HWND hwnd = static_cast<HWND>(window);
  RECT client;
  // A null handle or a failed client query leaves the window alone; the client rectangle starts at
  // 0,0, so its right and bottom are the width and height.
  if (!hwnd || !::GetClientRect(hwnd, &client)) return;
  const int width = client.right, height = client.bottom;
  // A minimised or empty window gets no zero-sized bitmap.
  if (width <= 0 || height <= 0) return;
  HDC screen = ::GetDC(hwnd);
  HDC dc = ::CreateCompatibleDC(screen);
  // The bitmap is made from the screen's DC, not the memory DC, whose default bitmap is
  // monochrome.
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  // The memory DC's first bitmap is kept so it can be put back before this one is deleted.
  HGDIOBJ old = ::SelectObject(dc, bitmap);

  HBRUSH sky = ::CreateSolidBrush(RGB(16, 24, 64));
  ::FillRect(dc, &client, sky);
  ::DeleteObject(sky);
  // The road takes the bottom sixth: a height of 300 puts the ground at 250.
  const int ground = height - height / 6;
  RECT road{0, ground, width, height};
  HBRUSH asphalt = ::CreateSolidBrush(RGB(48, 48, 56));
  ::FillRect(dc, &road, asphalt);
  ::DeleteObject(asphalt);

  // Buildings 40 pixels apart, moving one pixel a frame.
  const int spacing = 40;
  // After 40 frames the shift is back at 0 and the first building is one further on, so frame 41
  // draws building 1 at shift 1, where frame 1 drew building 2.
  const int shift = static_cast<int>(frame % spacing);
  const uint64_t first = frame / spacing;
  HBRUSH wall = ::CreateSolidBrush(RGB(70, 78, 110));
  HBRUSH lit = ::CreateSolidBrush(RGB(255, 214, 90));
  // The loop runs one spacing past the right edge, so a partly visible building on the right is
  // drawn too.
  for (int i = 0; i * spacing - shift < width + spacing; ++i) {
    const uint64_t n = first + static_cast<uint64_t>(i);
    // Heights run from 30 to 119 and grow with ground above 140. For building 1 with ground 250:
    // 30 + 37 = 67, and 67 * 250 / 140 = 119.
    const int h = static_cast<int>(30 + (n * 37) % 90) * (ground > 140 ? ground : 140) / 140;
    const int left = i * spacing - shift;
    RECT box{left + 4, ground - h, left + spacing - 4, ground};
    ::FillRect(dc, &box, wall);
    // Rows of window panes every 12 pixels and columns every 10, kept inside the box and above the
    // ground.
    for (int y = box.top + 6; y + 6 < ground; y += 12)
      for (int x = box.left + 5; x + 6 < box.right; x += 10)
        if ((n + static_cast<uint64_t>(x + y)) % 3 != 0) {
          RECT pane{x, y, x + 5, y + 6};
          ::FillRect(dc, &pane, lit);
        }
  }
  ::DeleteObject(wall);
  ::DeleteObject(lit);

  // The fixed text is 27 characters, and the largest 64-bit counter adds 20 digits, so the line
  // always fits.
  char text[64];
  std::snprintf(text, sizeof text, "Torvi3D test engine  frame %llu", static_cast<unsigned long long>(frame));
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(255, 255, 255));
  ::TextOutA(dc, 8, 8, text, static_cast<int>(std::strlen(text)));

  ::BitBlt(screen, 0, 0, width, height, dc, 0, 0, SRCCOPY);
  ::SelectObject(dc, old);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::ReleaseDC(hwnd, screen);
}

}  // namespace testengine
