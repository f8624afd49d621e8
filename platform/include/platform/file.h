// Files and folders, with the semantics of the Windows file API.
//
// Failures return false (or an invalid File) and record a Windows error number
// (error.h). Share modes are enforced by Windows; on Linux they are advisory
// and not enforced: two opens that Windows would refuse both succeed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Access (GENERIC_READ / GENERIC_WRITE).
enum FileAccess : uint32_t { kAccessRead = 1u, kAccessWrite = 2u };
// Sharing (FILE_SHARE_*).
enum FileShare : uint32_t { kShareNone = 0u, kShareRead = 1u, kShareWrite = 2u, kShareDelete = 4u };
// Dispositions, numbered as CreateFile's.
enum class Disposition : uint32_t {
  kCreateNew = 1,         // fails (80) when the file exists
  kCreateAlways = 2,      // creates, or empties an existing file (error 183 recorded then)
  kOpenExisting = 3,      // fails (2) when the file does not exist
  kOpenAlways = 4,        // opens as it is, or creates (error 183 recorded when it existed)
  kTruncateExisting = 5,  // empties an existing file, fails (2) when missing
};
// Access-pattern hints (FILE_FLAG_SEQUENTIAL_SCAN / FILE_FLAG_RANDOM_ACCESS),
// and kHintNoFollow: a symbolic link (a reparse point on Windows) at the last
// component is refused with 1921 instead of being followed, so that a file
// planted as a link never makes the open reach another file.
// kHintExactName: the last component is used as written (on Linux, no
// search for an entry whose name differs only in case), for names the
// caller makes up itself, such as temporary files beside a target.
enum FileHint : uint32_t {
  kHintNone = 0u,
  kHintSequential = 1u,
  kHintRandom = 2u,
  kHintNoFollow = 4u,
  kHintExactName = 8u,
};
enum class SeekOrigin : uint32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

// An open file (a HANDLE from CreateFileA). Move-only; closed on destruction.
// One File may be used from several threads when the caller serialises the
// calls that use the file position; ReadAt/WriteAt need no serialisation
// against each other. After ReadAt/WriteAt the file position is unspecified.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  static File Open(std::string_view path, uint32_t access, uint32_t share, Disposition disposition,
                   uint32_t hints = kHintNone);

  bool IsOpen() const { return handle_ != kInvalid; }

  // ReadFile / WriteFile at the current position. *done gets the count moved
  // (0 at the end of the file for a read).
  bool Read(void* buffer, uint32_t size, uint32_t* done);
  bool Write(const void* data, uint32_t size, uint32_t* done);
  // Positioned transfer at an absolute offset.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size, uint32_t* done);
  bool WriteAt(uint64_t offset, const void* data, uint32_t size, uint32_t* done);

  bool Seek(int64_t distance, SeekOrigin origin, uint64_t* newPosition = nullptr);
  bool GetSize(uint64_t* size) const;
  // The time of the last write (GetFileTime), in seconds since 1970-01-01 UTC.
  bool GetLastWriteTime(int64_t* unixSeconds) const;
  // SetEndOfFile: the file ends at the current position.
  bool SetEnd();
  bool Flush();
  // CloseHandle; false when closing failed. Closing a closed File is false with 6.
  bool Close();

 private:
  static constexpr intptr_t kInvalid = -1;
  explicit File(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kInvalid;
};

// The find-first test: true when a file or folder exists at the path.
bool PathExists(std::string_view path);
bool IsDirectory(std::string_view path);

bool DeleteFile(std::string_view path);

// MoveFileExA flags, and kMoveNoLinkTarget: a symbolic link (reparse point)
// at the target is refused (1921) rather than replaced.
enum MoveFlags : uint32_t { kMoveReplaceExisting = 1u, kMoveCopyAllowed = 2u, kMoveNoLinkTarget = 0x100u };
// Moves a file. Without kMoveReplaceExisting an existing target fails (183);
// without kMoveCopyAllowed a move to another volume fails (17). With it the
// file is copied and the source deleted, and a failed copy leaves no target.
bool MoveFile(std::string_view from, std::string_view to, uint32_t flags);
// The C library's rename as Windows has it: fails when the target exists.
bool RenameFile(std::string_view from, std::string_view to);
// CopyFileA: the copy appears whole or not at all; with failIfExists an
// existing target fails (80), else it is replaced.
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);

// One level; fails (183) when it exists, (3) when the parent is missing.
bool CreateDirectory(std::string_view path);
// Only an empty folder (145 otherwise).
bool RemoveDirectory(std::string_view path);

struct DirEntry {
  std::string name;     // the entry's own name, as stored
  bool directory = false;
  bool hidden = false;  // FILE_ATTRIBUTE_HIDDEN; on Linux: the name begins with "."
  uint64_t size = 0;    // files only
};

// The entries of a folder (FindFirstFileA on folder\*.* and FindNextFileA),
// in the order the file system gives them, without "." and "..". False when
// the folder cannot be read. A symbolic link is reported as the kind of
// object it points to; links that point nowhere are left out.
bool ListDirectory(std::string_view folder, std::vector<DirEntry>* entries);

// True when the entry at the path is a symbolic link (or a reparse point on
// Windows): walkers use it to avoid following links out of a tree.
bool IsLink(std::string_view path);
// True when a component of path below the folder root (root itself not
// included, the last component included) is a symbolic link or reparse
// point. Code that writes into a tree it was given (an archive extraction)
// refuses such paths, so that nothing outside the tree is reached through a
// link someone else planted.
bool HasLinkBelow(std::string_view root, std::string_view path);

// GetDiskFreeSpaceExA: the bytes available to the calling user on the volume
// that holds the folder.
bool GetDiskFreeSpace(std::string_view folder, uint64_t* freeBytesForCaller);

// The bytes that a text-mode C stream of this system leaves in a file for
// text: on Windows each "\n" becomes "\r\n"; elsewhere the text itself.
std::string TextModeBytes(std::string_view text);

}  // namespace platform
