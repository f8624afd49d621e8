// Fault injection is a Linux-side switch: on Windows the real file system
// answers, and these do nothing.
#include "platform/testing.h"

namespace platform::testing {

void FailFileOperation(FileOp, uint32_t, uint32_t, uint32_t, std::string_view) {}
void LimitFreeSpace(uint64_t) {}
void ClearFileFaults() {}
bool FileFaultsSupported() { return false; }

}  // namespace platform::testing
