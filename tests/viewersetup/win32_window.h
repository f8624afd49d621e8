// The installer's progress dialog as another program sees it on the screen
// (Windows only): found by its title, read through the Win32 API, saved as a
// PNG picture.
#pragma once

#include <string>

namespace setuptest {

struct DialogView {
  bool found = false;
  std::string className;
  std::string title;
  std::string text;      // control 1001
  bool hasCaption = true;
  bool topmost = false;
  bool visible = false;
  int width = 0;         // window size in pixels
  int height = 0;
  int barMaximum = -1;   // control 1002
  int barPosition = -1;
};

// The top-level window with the title, read within a moment (0 found when
// there is none or it does not answer).
DialogView ReadDialog(const char* title);

// Saves what the window shows on the screen as a PNG file (Windows path).
bool SaveWindowPicture(const char* title, const std::string& path, std::string* why);

// Creates an object of the registered class through COM: true when COM found
// and loaded its server.
bool CreateRegisteredObject(const char* clsid, std::string* why);

// Gives the file or folder the hidden attribute.
void MarkHidden(const std::string& path);

}  // namespace setuptest
