// The shell: handing a program or a document to the system to start or open.
#pragma once

#include <string_view>

namespace platform {

constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;

// ShellExecuteA(no owner, verb, file, parameters, directory, show command).
// An empty verb is the default verb. True when the shell started it (a result
// above 32); the program runs on its own, nobody waits for it.
bool ShellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                  std::string_view directory, int showCommand);

// CoInitialize / CoUninitialize for the calling thread around work that may
// load COM servers. Nothing to do on Linux.
class ComApartment {
 public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialized_ = false;
};

}  // namespace platform
