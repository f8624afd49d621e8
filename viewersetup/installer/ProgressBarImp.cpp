// The progress window on a terminal: the text and the bar redrawn in place on
// one line of standard error; when standard error is not a terminal, one line
// per new text. Window messages are the platform's thread messages.
#include <cstdio>
#include <new>
#include <string>

#include "ProgressBar.h"
#include "platform/console.h"
#include "platform/messages.h"

namespace viewersetup {
namespace {

constexpr uint32_t kWmQuit = 0x0012;
constexpr int kBarWidth = 30;

class ProgressBarImp final : public ProgressBar {
 public:
  ProgressBarImp() : terminal_(platform::StderrIsTerminal()) {}
  ~ProgressBarImp() override { Close(); }

  int Open(const char* caption, const char* text) override {
    Close();
    open_ = true;
    caption_ = caption ? caption : "";
    text_ = text ? text : "";
    value_ = 0.0f;
    Draw(true);
    return 1;
  }

  int Close() override {
    if (open_ && terminal_ && drawn_) {
      std::fputs("\r\x1b[K", stderr);
      std::fflush(stderr);
    }
    open_ = false;
    drawn_ = false;
    return 0;
  }

  int SetProgress(float value) override {
    value_ = value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value);
    if (!open_) return 0;
    Draw(false);
    platform::Message message;
    while (platform::PeekMessage(&message)) {
      if (message.message == kWmQuit) return -1;
      platform::DispatchMessage(message);
    }
    return 0;
  }

  int SetText(const char* text) override {
    std::string next = text ? text : "";
    bool changed = next != text_;
    text_ = next;
    if (open_) Draw(changed);
    return 0;
  }

  int GetShownPosition() override { return open_ ? ProgressPosition(value_) : -1; }

 private:
  void Draw(bool textChanged) {
    if (!terminal_) {
      // A log keeps one line per text, not the animation.
      if (textChanged) {
        std::fprintf(stderr, "%s: %s\n", caption_.c_str(), text_.c_str());
        std::fflush(stderr);
      }
      return;
    }
    const int width = platform::TerminalWidth();
    const int filled = static_cast<int>(value_ * kBarWidth);
    std::string line = text_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kBarWidth - filled), ' ') + "]";
    if (static_cast<int>(line.size()) > width - 1) line.resize(static_cast<size_t>(width > 1 ? width - 1 : 0));
    std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  bool terminal_;
  bool open_ = false;
  bool drawn_ = false;
  std::string caption_;
  std::string text_;
  float value_ = 0.0f;
};

}  // namespace

ProgressBar* NewProgressBar() { return new (std::nothrow) ProgressBarImp(); }

}  // namespace viewersetup
