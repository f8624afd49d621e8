/*
 * Renders the progress dialog on standard error. Create resets the state and detects a terminal;
 * Show and SetPos draw; Hide clears the line; Destroy hides. Off a terminal it prints one line per
 * 10 % step. On a terminal it rewrites a single line in place, using a carriage return and
 * erase-to-end.
 */
#include "ProgressView.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace {

// The dialog's size in pixels (297 x 80 dialog units in its 9-point font).
constexpr int32_t kDialogWidth = 446;
// GetRect reports this fixed size at the origin, so callers that centre the dialog still get a
// width and height.
constexpr int32_t kDialogHeight = 160;
constexpr char kLabel[] = "Updating the KOV engine";

}  // namespace

TerminalProgressView::TerminalProgressView() = default;

TerminalProgressView::~TerminalProgressView() { Destroy(); }

bool TerminalProgressView::Create(platform::WindowHandle) {
  created_ = true;
  visible_ = false;
  terminal_ = platform::StderrIsTerminal();
  percent_ = 0;
  lastStep_ = -1;
  return true;
}

void TerminalProgressView::Show() {
  if (!created_ || visible_) return;
  visible_ = true;
  Draw();
}

void TerminalProgressView::Hide() {
  if (!visible_) return;
  visible_ = false;
  Clear();
}

void TerminalProgressView::SetPos(int32_t percent) {
  if (!created_) return;
  // Out-of-range values are clamped, so 130 draws 100 % and -5 draws 0 %.
  percent_ = std::clamp(percent, 0, 100);
  if (visible_) Draw();
}

bool TerminalProgressView::GetRect(ViewRect* rect) {
  if (!created_ || !rect) return false;
  *rect = ViewRect{0, 0, kDialogWidth, kDialogHeight};
  return true;
}

void TerminalProgressView::Destroy() {
  Hide();
  created_ = false;
}

void TerminalProgressView::Draw() {
  if (!terminal_) {
    // A line per 10 %, so that logs stay short.
    const int32_t step = percent_ / 10;
    // Repeated steps are skipped: 37 and 39 both give step 3, so only the first prints "30%".
    // Because Create sets lastStep_ to -1, 0 % always prints first.
    if (step == lastStep_) return;
    lastStep_ = step;
    std::fprintf(stderr, "%s: %d%%\n", kLabel, static_cast<int>(step * 10));
    std::fflush(stderr);
    return;
  }
  const int width = platform::TerminalWidth();
  char head[64];
  std::snprintf(head, sizeof head, "%s %3d%% ", kLabel, static_cast<int>(percent_));
  std::string line = head;
  // The bar uses what remains after the text, the brackets and one spare column, capped at 50.
  // With 80 columns and the 29-character head, that is min(50, 48) = 48. Below 10 columns the bar
  // is left out.
  int barWidth = std::min(50, width - 1 - static_cast<int>(line.size()) - 2);
  if (barWidth >= 10) {
    const int filled = barWidth * percent_ / 100;
    line += "[" + std::string(static_cast<size_t>(filled), '#') +
            std::string(static_cast<size_t>(barWidth - filled), ' ') + "]";
  }
  // The text is cut to width - 1 so that the line does not wrap.
  if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(width > 1 ? width - 1 : 0));
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void TerminalProgressView::Clear() {
  if (terminal_ && drawn_) {
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
}
