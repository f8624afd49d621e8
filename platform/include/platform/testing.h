// Test-only switches of the platform layer.
//
// Fault injection: tests make chosen file operations fail, the way a full
// disk or a failing device makes them fail, to see that the code above the
// seam never reports such a failure as success and never leaves a corrupt
// file behind. Only the Linux side injects faults (FileFaultsSupported);
// nothing outside tests calls these.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::testing {

enum class FileOp : uint32_t {
  kCreate,   // File::Open with a disposition that may create the file
  kWrite,    // File::Write
  kWriteAt,  // File::WriteAt
  kSetEnd,   // File::SetEnd
  kMove,     // MoveFile and RenameFile
  kCopy,     // CopyFile
};

// From now on, after `after` more successful calls of op, each call fails
// with the Windows error number `error`, `times` calls in all (then the
// operation works again). With pathContains set, only calls on paths (for
// kWrite, kWriteAt, kSetEnd: on files opened under paths) that contain the
// text count and fail. A new call replaces the earlier rule for op.
void FailFileOperation(FileOp op, uint32_t after, uint32_t error, uint32_t times = UINT32_MAX,
                       std::string_view pathContains = {});
// GetDiskFreeSpace reports at most this many bytes (UINT64_MAX: the truth),
// so that tests see what a nearly full volume does.
void LimitFreeSpace(uint64_t bytes);
// Removes every rule and the free-space limit.
void ClearFileFaults();
// False where the switch does nothing (Windows).
bool FileFaultsSupported();

// Clears the rules when the scope ends.
struct FileFaultScope {
  FileFaultScope() = default;
  ~FileFaultScope() { ClearFileFaults(); }
  FileFaultScope(const FileFaultScope&) = delete;
  FileFaultScope& operator=(const FileFaultScope&) = delete;
};

}  // namespace platform::testing
