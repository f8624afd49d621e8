// Files and folders on the Windows file API.
#include "platform/file.h"

#include "common/io.h"
#include "platform/error.h"
#include "win32/win.h"

namespace platform {
namespace {

using win32::Z;

// Handles travel as intptr_t; this turns one back into the Win32 HANDLE.
HANDLE H(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Neither bit set yields 0, which CreateFileA takes as access for querying attributes only.
DWORD DesiredAccess(uint32_t access) {
  DWORD result = 0;
  if (access & kAccessRead) result |= GENERIC_READ;
  if (access & kAccessWrite) result |= GENERIC_WRITE;
  return result;
}

// No share bits open the file exclusively for as long as the handle lives.
DWORD ShareMode(uint32_t share) {
  DWORD result = 0;
  if (share & kShareRead) result |= FILE_SHARE_READ;
  if (share & kShareWrite) result |= FILE_SHARE_WRITE;
  if (share & kShareDelete) result |= FILE_SHARE_DELETE;
  return result;
}

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

namespace common {

bool CloseFileHandle(intptr_t handle) { return ::CloseHandle(H(handle)) != FALSE; }

// A synchronous handle moves at the OVERLAPPED offset when one is given; the
// file position then moves behind the bytes moved.
bool ReadFileOnce(intptr_t handle, void* buffer, uint32_t size, const uint64_t* offset, uint32_t* moved) {
  // The 64-bit offset is split in two: 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  OVERLAPPED at{};
  if (offset) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD n = 0;
  *moved = 0;
  // Without an offset, the end of file is a successful read of 0 bytes, so only an offset read
  // needs the EOF case.
  if (!::ReadFile(H(handle), buffer, size, &n, offset ? &at : nullptr))
    return offset && ::GetLastError() == ERROR_HANDLE_EOF;  // past the end: nothing more to read
  *moved = n;
  return true;
}

bool WriteFileOnce(intptr_t handle, const void* data, uint32_t size, const uint64_t* offset, uint32_t* moved) {
  OVERLAPPED at{};
  if (offset) {
    at.Offset = static_cast<DWORD>(*offset);
    at.OffsetHigh = static_cast<DWORD>(*offset >> 32);
  }
  DWORD n = 0;
  *moved = 0;
  // One call only: moved may come back smaller than size while true is returned.
  if (!::WriteFile(H(handle), data, size, &n, offset ? &at : nullptr)) return false;
  *moved = n;
  return true;
}

bool FileOperationAllowed(intptr_t, testing::FileOp) { return true; }

}  // namespace common

using common::NotOpen;

// The disposition is cast straight to DWORD, so Disposition values must equal CreateFileA's
// creation dispositions.
File File::Open(std::string_view path, uint32_t access, uint32_t share, Disposition disposition, uint32_t hints) {
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (hints & kHintSequential) flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  if (hints & kHintRandom) flags |= FILE_FLAG_RANDOM_ACCESS;
  const std::string name = Z(path);
  if (hints & kHintNoFollow) {
    // A reparse point is refused before and after the open: the handle
    // then refers to the file itself, never to what a link names.
    const DWORD attributes = ::GetFileAttributesA(name.c_str());
    // A missing path gives INVALID_FILE_ATTRIBUTES and passes this check, so a new file can still
    // be created.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return File();
    }
    // With this flag a link made between the check and the open is opened as itself, which the
    // second check below then catches.
    flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  }
  HANDLE h = ::CreateFileA(name.c_str(), DesiredAccess(access), ShareMode(share), nullptr,
                           static_cast<DWORD>(disposition), flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return File();
  if (hints & kHintNoFollow) {
    // Saved because GetFileInformationByHandle overwrites the last error; restoring it lets the
    // caller still tell whether an existing file was opened.
    const DWORD error = ::GetLastError();  // 183 when an existing file was opened
    BY_HANDLE_FILE_INFORMATION info{};
    // If the information cannot be read, the handle is kept rather than refused.
    if (::GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::CloseHandle(h);
      ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return File();
    }
    ::SetLastError(error);
  }
  return File(reinterpret_cast<intptr_t>(h));
}

// The origin is cast straight to DWORD, so SeekOrigin must match FILE_BEGIN, FILE_CURRENT and
// FILE_END; newPosition may be null.
bool File::Seek(int64_t distance, SeekOrigin origin, uint64_t* newPosition) {
  if (!IsOpen()) return NotOpen();
  LARGE_INTEGER move;
  move.QuadPart = distance;
  LARGE_INTEGER now{};
  if (!::SetFilePointerEx(H(handle_), move, &now, static_cast<DWORD>(origin))) return false;
  if (newPosition) *newPosition = static_cast<uint64_t>(now.QuadPart);
  return true;
}

bool File::GetSize(uint64_t* size) const {
  if (!IsOpen()) return NotOpen();
  LARGE_INTEGER s{};
  if (!::GetFileSizeEx(H(handle_), &s)) return false;
  if (size) *size = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool File::GetLastWriteTime(int64_t* unixSeconds) const {
  if (!IsOpen()) return NotOpen();
  FILETIME written{};
  if (!::GetFileTime(H(handle_), nullptr, nullptr, &written)) return false;
  // Division truncates, so part seconds are dropped: ticks 116444736000000000 give exactly 0, and
  // times before 1970 come out negative.
  const uint64_t ticks = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
  // 100-ns ticks since 1601-01-01; 11644473600 s lie between 1601 and 1970.
  if (unixSeconds) *unixSeconds = static_cast<int64_t>(ticks / 10000000u) - 11644473600LL;
  return true;
}

// Cuts or extends the file at the current position, so a Seek normally comes first.
bool File::SetEnd() {
  if (!IsOpen()) return NotOpen();
  return ::SetEndOfFile(H(handle_)) != FALSE;
}

bool File::Flush() {
  if (!IsOpen()) return NotOpen();
  return ::FlushFileBuffers(H(handle_)) != FALSE;
}

// A path ending in a backslash, such as a drive root, is not found this way, and a wildcard in the
// path matches any entry.
bool PathExists(std::string_view path) {
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(Z(path).c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return true;
}

bool IsDirectory(std::string_view path) {
  DWORD attributes = ::GetFileAttributesA(Z(path).c_str());
  // A missing path gives false here rather than an error.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DeleteFile(std::string_view path) { return ::DeleteFileA(Z(path).c_str()) != FALSE; }

bool MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  // A destination that is itself a reparse point is refused with the same error Open uses for a
  // link.
  if (flags & kMoveNoLinkTarget) {
    const DWORD attributes = ::GetFileAttributesA(Z(to).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      ::SetLastError(ERROR_CANT_RESOLVE_FILENAME);
      return false;
    }
  }
  // Flag bits other than these two are not passed on to MoveFileExA.
  DWORD native = 0;
  if (flags & kMoveReplaceExisting) native |= MOVEFILE_REPLACE_EXISTING;
  if (flags & kMoveCopyAllowed) native |= MOVEFILE_COPY_ALLOWED;
  return ::MoveFileExA(Z(from).c_str(), Z(to).c_str(), native) != FALSE;
}

bool RenameFile(std::string_view from, std::string_view to) {
  // MoveFileA never replaces an existing destination.
  return ::MoveFileA(Z(from).c_str(), Z(to).c_str()) != FALSE;
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  return ::CopyFileA(Z(from).c_str(), Z(to).c_str(), failIfExists ? TRUE : FALSE) != FALSE;
}

// Only the last component is created; its parent must already exist.
bool CreateDirectory(std::string_view path) { return ::CreateDirectoryA(Z(path).c_str(), nullptr) != FALSE; }

bool RemoveDirectory(std::string_view path) { return ::RemoveDirectoryA(Z(path).c_str()) != FALSE; }

bool ListDirectory(std::string_view folder, std::vector<DirEntry>* entries) {
  std::string base(folder);
  // "C:\data" becomes "C:\data\" and then the pattern "C:\data\*.*"; an empty folder stays empty,
  // so the pattern searches the current directory.
  if (!base.empty() && !EndsWithSeparator(base)) base += '\\';
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA((base + "*.*").c_str(), &data);
  std::vector<DirEntry> found;
  if (find == INVALID_HANDLE_VALUE) {
    // An empty drive root has not even "." to find.
    if (::GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    // entries may be null when the caller only asks whether the folder can be listed.
    if (entries) entries->clear();
    return true;
  }
  do {
    std::string name = data.cFileName;
    // continue in a do-while jumps to the condition, so FindNextFileA still advances.
    if (name == "." || name == "..") continue;
    DirEntry entry;
    entry.name = name;
    entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link counts as what it points to; one that points nowhere is left out.
      HANDLE target = ::CreateFileA((base + name).c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      // A link whose target cannot be opened, such as a dangling one, is left out of the list.
      if (target == INVALID_HANDLE_VALUE) continue;
      BY_HANDLE_FILE_INFORMATION info;
      bool ok = ::GetFileInformationByHandle(target, &info) != FALSE;
      ::CloseHandle(target);
      if (!ok) continue;
      entry.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      entry.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    // Folders, linked ones included, report size 0.
    if (entry.directory) entry.size = 0;
    found.push_back(std::move(entry));
  } while (::FindNextFileA(find, &data));
  // Read before FindClose, which may overwrite the last error.
  DWORD error = ::GetLastError();
  ::FindClose(find);
  if (error != ERROR_NO_MORE_FILES) {
    ::SetLastError(error);
    return false;
  }
  // entries is replaced only when the whole listing succeeded; on failure it keeps its old
  // contents.
  if (entries) *entries = std::move(found);
  ::SetLastError(ERROR_SUCCESS);
  return true;
}

// Any reparse point counts, not only symbolic links.
bool IsLink(std::string_view path) {
  DWORD attributes = ::GetFileAttributesA(Z(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Reports a reparse point among the components of path strictly below root; root itself is not
// tested, and a path not below root gives false.
bool HasLinkBelow(std::string_view root, std::string_view path) {
  auto normal = [](std::string_view p) {
    std::string out(p);
    for (char& c : out)
      if (c == '/') c = '\\';
    while (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
  };
  const std::string base = normal(root), full = normal(path);
  // The prefix is compared case-insensitively over root's length only.
  if (full.size() <= base.size() || ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, full.data(),
                                                     static_cast<int>(base.size()), base.data(),
                                                     static_cast<int>(base.size())) != CSTR_EQUAL)
    return false;
  size_t at = base.size();
  // The prefix must end at a component boundary: root "C:\a" does not match "C:\ab\x", while root
  // "C:\" already ends in a separator.
  if (full[at] == '\\') ++at;
  else if (base.back() != '\\') return false;
  while (at <= full.size()) {
    size_t end = full.find('\\', at);
    if (end == std::string::npos) end = full.size();
    // Empty components from doubled separators are skipped; for root "C:\a" and path "C:\a\b\c"
    // the tests run on "C:\a\b" and then "C:\a\b\c".
    if (end > at) {
      const DWORD attributes = ::GetFileAttributesA(full.substr(0, end).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    }
    at = end + 1;
  }
  return false;
}

bool GetDiskFreeSpace(std::string_view folder, uint64_t* freeBytesForCaller) {
  ULARGE_INTEGER available{};
  // This is the space open to the caller, which quotas can make smaller than the disk's total free
  // space.
  if (!::GetDiskFreeSpaceExA(Z(folder).c_str(), &available, nullptr, nullptr)) return false;
  if (freeBytesForCaller) *freeBytesForCaller = available.QuadPart;
  return true;
}

// Every "\n" becomes "\r\n", even one already preceded by "\r"; the reserve allows about one
// newline per 16 characters.
std::string TextModeBytes(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  return bytes;
}

}  // namespace platform
