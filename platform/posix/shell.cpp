#include "platform/shell.h"

#include "platform/error.h"

namespace platform {

bool ShellExecute(std::string_view, std::string_view, std::string_view, std::string_view, int) {
  // The system hands Windows programs and documents to the Windows shell;
  // there is none here.
  SetLastError(err::kFileNotFound);
  return false;
}

ComApartment::ComApartment() = default;
ComApartment::~ComApartment() = default;

}  // namespace platform
