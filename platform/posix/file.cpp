// Files and folders on POSIX, with the results and error numbers of the
// Windows file API.
//
// Share modes are advisory here: Linux has no mandatory sharing, so an open
// that Windows would refuse with a sharing violation (32) succeeds, and a file
// that is open (or a library that is loaded) can be deleted or replaced.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/io.h"
#include "common/retry.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "posix/errno_map.h"
#include "posix/fault.h"

namespace platform {
namespace {

using common::RetryOnInterrupt;
using posix::SetLastErrorForPath;
using posix::SetLastErrorFromErrno;
using testing::FileOp;
namespace fault = posix::fault;

// A descriptor of this file's own, closed when it goes.
struct FdTraits {
  static constexpr int kInvalid = -1;
  static void Close(int fd) { ::close(fd); }
};
using ScopedFd = common::ScopedHandle<FdTraits>;

int Fd(intptr_t handle) { return static_cast<int>(handle); }

bool EndsWithSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

std::string LastComponent(const std::string& nativePath) {
  size_t slash = nativePath.rfind('/');
  return slash == std::string::npos ? nativePath : nativePath.substr(slash + 1);
}

// The last component of a Windows path as the caller wrote it, with the
// trailing dots and blanks Windows drops.
std::string WrittenLastComponent(std::string_view windowsPath) {
  size_t sep = windowsPath.find_last_of("\\/");
  std::string name(sep == std::string_view::npos ? windowsPath : windowsPath.substr(sep + 1));
  if (name.size() == 2 && name[1] == ':') return {};
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  return name;
}

// The native path with the last component as written: its folder is looked
// up as usual, the name itself is not matched without regard to case.
std::string ExactNativePath(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string_view::npos || cut + 1 >= path.size()) return NativePath(path);
  std::string folder = NativePath(path.substr(0, cut + 1));
  if (folder.empty()) return NativePath(path);
  if (folder.back() != '/') folder += '/';
  return folder + std::string(path.substr(cut + 1));
}

// open() that retries on EINTR.
int OpenRetry(const char* path, int flags, mode_t mode = 0666) {
  return RetryOnInterrupt([&] { return ::open(path, flags, mode); });
}

// rename() that fails (EEXIST) instead of replacing an existing target.
// renameat2 does it atomically where the file system supports it; elsewhere
// a hard link does it atomically for files, and a test before the rename for
// folders (a small window in which a target made by someone else is replaced).
int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
  }
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, data, size); });
    if (n < 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Copies a regular file to a new file beside the target, then renames it into
// place, so that the target is either the old file or the whole copy.
// Returns 0 or the Windows error number.
uint32_t CopyIntoPlace(const std::string& from, const std::string& to, bool replace) {
  ScopedFd in(OpenRetry(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.IsValid()) return posix::WinErrorFromErrno(errno);
  struct stat st{};
  if (::fstat(in.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return err::kAccessDenied;
  static std::atomic<unsigned> counter{0};
  std::string folder = posix::NativeParent(to);
  std::string temp;
  int out = -1;
  for (int attempt = 0; attempt < 100 && out < 0; ++attempt) {
    temp = folder + "/." + LastComponent(to) + ".kovmove-" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    out = OpenRetry(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    uint32_t code = posix::WinErrorFromErrno(errno);
    return code == err::kFileNotFound ? err::kPathNotFound : code;
  }

  uint32_t code = 0;
  static constexpr size_t kChunk = 1 << 16;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const ssize_t n = RetryOnInterrupt([&] { return ::read(in.Get(), buffer.data(), kChunk); });
    if (n < 0 || (n > 0 && !WriteAll(out, buffer.data(), static_cast<size_t>(n)))) {
      code = posix::WinErrorFromErrno(errno);
      break;
    }
    if (n == 0) break;
  }
  in.Reset();
  if (code == 0) {
    // CopyFile keeps the time of the last write.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (::fsync(out) != 0) code = posix::WinErrorFromErrno(errno);
  }
  if (::close(out) != 0 && code == 0) code = posix::WinErrorFromErrno(errno);
  if (code == 0) {
    int rc = replace ? ::rename(temp.c_str(), to.c_str()) : RenameNoReplace(temp, to);
    if (rc != 0) code = errno == EEXIST ? err::kAlreadyExists : posix::WinErrorFromErrno(errno);
  }
  if (code != 0) ::unlink(temp.c_str());
  return code;
}

}  // namespace

// ---------------------------------------------------------------- File

namespace common {

bool CloseFileHandle(intptr_t handle) {
  const int fd = Fd(handle);
  fault::NoteClose(fd);
  // Linux releases the descriptor even when close reports EINTR.
  if (::close(fd) != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool ReadFileOnce(intptr_t handle, void* buffer, uint32_t size, const uint64_t* offset, uint32_t* moved) {
  const ssize_t n = RetryOnInterrupt([&] {
    return offset ? ::pread(Fd(handle), buffer, size, static_cast<off_t>(*offset)) : ::read(Fd(handle), buffer, size);
  });
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  *moved = static_cast<uint32_t>(n);
  return true;
}

bool WriteFileOnce(intptr_t handle, const void* data, uint32_t size, const uint64_t* offset, uint32_t* moved) {
  const ssize_t n = RetryOnInterrupt([&] {
    return offset ? ::pwrite(Fd(handle), data, size, static_cast<off_t>(*offset)) : ::write(Fd(handle), data, size);
  });
  if (n < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  *moved = static_cast<uint32_t>(n);
  return true;
}

bool FileOperationAllowed(intptr_t handle, FileOp op) { return !fault::ShouldFailFd(op, Fd(handle)); }

}  // namespace common

File File::Open(std::string_view path, uint32_t access, uint32_t share, Disposition disposition,
                uint32_t hints) {
  (void)share;  // advisory on Linux, see the top of this file
  std::string native = (hints & kHintExactName) ? ExactNativePath(path) : NativePath(path);
  int mode = O_RDONLY;
  if ((access & kAccessRead) && (access & kAccessWrite)) mode = O_RDWR;
  else if (access & kAccessWrite) mode = O_WRONLY;
  const int baseFlags = mode | O_CLOEXEC;

  if (native.empty() || EndsWithSeparator(path)) {
    SetLastError(native.empty() ? err::kPathNotFound : err::kInvalidName);
    return File();
  }

  if (disposition != Disposition::kOpenExisting && disposition != Disposition::kTruncateExisting &&
      fault::ShouldFail(FileOp::kCreate, native))
    return File();
  // O_NOFOLLOW: a link at the last component fails with ELOOP (1921).
  const int base = baseFlags | ((hints & kHintNoFollow) ? O_NOFOLLOW : 0);

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case Disposition::kCreateNew:
      fd = OpenRetry(native.c_str(), base | O_CREAT | O_EXCL);
      break;
    case Disposition::kOpenExisting:
      fd = OpenRetry(native.c_str(), base);
      break;
    case Disposition::kTruncateExisting:
      if (!(access & kAccessWrite)) {
        SetLastError(err::kInvalidParameter);
        return File();
      }
      fd = OpenRetry(native.c_str(), base | O_TRUNC);
      break;
    case Disposition::kCreateAlways:
    case Disposition::kOpenAlways: {
      // Try to create first to learn whether the file was there; a file
      // deleted between the two opens is created on the next round.
      const int keep = disposition == Disposition::kCreateAlways ? O_TRUNC : 0;
      for (int round = 0; round < 100; ++round) {
        fd = OpenRetry(native.c_str(), base | O_CREAT | O_EXCL);
        if (fd >= 0 || errno != EEXIST) break;
        fd = OpenRetry(native.c_str(), base | keep);
        if (fd >= 0) {
          existed = true;
          break;
        }
        if (errno != ENOENT) break;
      }
      break;
    }
    default:
      SetLastError(err::kInvalidParameter);
      return File();
  }
  if (fd < 0) {
    if (errno == EEXIST) SetLastError(err::kFileExists);
    else SetLastErrorForPath(errno, native);
    return File();
  }
  // CreateFile refuses folders (without backup semantics).
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(err::kAccessDenied);
    return File();
  }
  fault::NoteOpen(fd, native);
  if (hints & kHintSequential) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (hints & kHintRandom) ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
  SetLastError(existed ? err::kAlreadyExists : err::kSuccess);
  return File(fd);
}

bool File::Seek(int64_t distance, SeekOrigin origin, uint64_t* newPosition) {
  if (!IsOpen()) return common::NotOpen();
  int whence = origin == SeekOrigin::kBegin ? SEEK_SET : origin == SeekOrigin::kCurrent ? SEEK_CUR : SEEK_END;
  off_t pos = ::lseek(Fd(handle_), static_cast<off_t>(distance), whence);
  if (pos < 0) {
    // SetFilePointerEx refuses a position before the start with 131.
    SetLastError(errno == EINVAL ? err::kNegativeSeek : posix::WinErrorFromErrno(errno));
    return false;
  }
  if (newPosition) *newPosition = static_cast<uint64_t>(pos);
  return true;
}

bool File::GetSize(uint64_t* size) const {
  if (!IsOpen()) return common::NotOpen();
  struct stat st{};
  if (::fstat(Fd(handle_), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool File::GetLastWriteTime(int64_t* unixSeconds) const {
  if (!IsOpen()) return common::NotOpen();
  struct stat st{};
  if (::fstat(Fd(handle_), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (unixSeconds) *unixSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  return true;
}

bool File::SetEnd() {
  if (!IsOpen()) return common::NotOpen();
  if (fault::ShouldFailFd(FileOp::kSetEnd, Fd(handle_))) return false;
  off_t pos = ::lseek(Fd(handle_), 0, SEEK_CUR);
  int rc = -1;
  if (pos >= 0) rc = RetryOnInterrupt([&] { return ::ftruncate(Fd(handle_), pos); });
  if (pos < 0 || rc != 0) {
    // ftruncate on a handle without write access: EBADF/EINVAL; Windows says 5.
    SetLastError(errno == EBADF || errno == EINVAL ? err::kAccessDenied : posix::WinErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool File::Flush() {
  if (!IsOpen()) return common::NotOpen();
  if (::fsync(Fd(handle_)) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- paths

bool PathExists(std::string_view path) {
  // FindFirstFile finds nothing for a name that ends in a separator.
  if (EndsWithSeparator(path)) {
    SetLastError(err::kFileNotFound);
    return false;
  }
  std::string native = NativePath(path);
  struct stat st{};
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    SetLastErrorForPath(native.empty() ? ENOENT : errno, native);
    return false;
  }
  return true;
}

bool IsDirectory(std::string_view path) {
  std::string native = NativePath(path);
  struct stat st{};
  if (native.empty() || ::stat(native.c_str(), &st) != 0) {
    SetLastErrorForPath(native.empty() ? ENOENT : errno, native);
    return false;
  }
  return S_ISDIR(st.st_mode);
}

bool DeleteFile(std::string_view path) {
  std::string native = NativePath(path);
  struct stat st{};
  if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    SetLastError(err::kAccessDenied);
    return false;
  }
  if (::unlink(native.c_str()) != 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  return true;
}

bool MoveFile(std::string_view from, std::string_view to, uint32_t flags) {
  std::string source = NativePath(from);
  std::string target = NativePath(to);
  if (fault::ShouldFail(FileOp::kMove, target)) return false;
  struct stat sst{};
  if (::lstat(source.c_str(), &sst) != 0) {
    SetLastErrorForPath(errno, source);
    return false;
  }
  const bool replace = (flags & kMoveReplaceExisting) != 0;
  struct stat tst{};
  bool targetExists = ::lstat(target.c_str(), &tst) == 0;
  if (source == target) {
    // The same entry, perhaps named in other letter case: it takes the new case.
    std::string written = WrittenLastComponent(to);
    if (written.empty() || written == LastComponent(target)) return true;
    if (::rename(source.c_str(), (posix::NativeParent(target) + "/" + written).c_str()) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    return true;
  }
  if (targetExists && (flags & kMoveNoLinkTarget) && S_ISLNK(tst.st_mode)) {
    SetLastError(err::kCantResolveFilename);
    return false;
  }
  if (targetExists && !replace) {
    SetLastError(err::kAlreadyExists);
    return false;
  }
  if (targetExists && replace && (S_ISDIR(tst.st_mode) || S_ISDIR(sst.st_mode))) {
    SetLastError(err::kAccessDenied);  // replacing never applies to folders
    return false;
  }
  int rc = replace ? ::rename(source.c_str(), target.c_str()) : RenameNoReplace(source, target);
  if (rc == 0) return true;
  if (errno == EEXIST) {
    SetLastError(err::kAlreadyExists);
    return false;
  }
  if (errno == ENOENT) {
    SetLastError(err::kPathNotFound);  // the source is there, so the target's folder is not
    return false;
  }
  if (errno != EXDEV) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!(flags & kMoveCopyAllowed) || S_ISDIR(sst.st_mode)) {
    SetLastError(err::kNotSameDevice);
    return false;
  }
  if (uint32_t code = CopyIntoPlace(source, target, replace)) {
    SetLastError(code);
    return false;
  }
  // MoveFileEx succeeds when the copy is in place even if the source stays.
  ::unlink(source.c_str());
  return true;
}

bool RenameFile(std::string_view from, std::string_view to) {
  // The Windows C library's rename is MoveFileEx with MOVEFILE_COPY_ALLOWED.
  return MoveFile(from, to, kMoveCopyAllowed);
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
  std::string source = NativePath(from);
  std::string target = NativePath(to);
  if (fault::ShouldFail(FileOp::kCopy, target)) return false;
  struct stat sst{};
  if (::stat(source.c_str(), &sst) != 0) {
    SetLastErrorForPath(errno, source);
    return false;
  }
  if (S_ISDIR(sst.st_mode)) {
    SetLastError(err::kAccessDenied);
    return false;
  }
  struct stat tst{};
  if (::lstat(target.c_str(), &tst) == 0) {
    if (failIfExists) {
      SetLastError(err::kFileExists);
      return false;
    }
    if (S_ISDIR(tst.st_mode)) {
      SetLastError(err::kAccessDenied);
      return false;
    }
  }
  if (uint32_t code = CopyIntoPlace(source, target, !failIfExists)) {
    SetLastError(code == err::kAlreadyExists ? err::kFileExists : code);
    return false;
  }
  return true;
}

bool CreateDirectory(std::string_view path) {
  std::string native = NativePath(path);
  if (::mkdir(native.c_str(), 0777) != 0) {
    if (errno == EEXIST) SetLastError(err::kAlreadyExists);
    else if (errno == ENOENT || errno == ENOTDIR) SetLastError(err::kPathNotFound);
    else SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool RemoveDirectory(std::string_view path) {
  std::string native = NativePath(path);
  if (::rmdir(native.c_str()) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) SetLastError(err::kDirNotEmpty);
    else if (errno == ENOTDIR) SetLastError(posix::kErrDirectory);
    else SetLastErrorForPath(errno, native);
    return false;
  }
  return true;
}

bool ListDirectory(std::string_view folder, std::vector<DirEntry>* entries) {
  std::string native = NativePath(folder);
  if (native.empty()) native = ".";
  int dirFd = OpenRetry(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) {
    if (errno == ENOENT) SetLastError(err::kPathNotFound);
    else if (errno == ENOTDIR) SetLastError(posix::kErrDirectory);
    else SetLastErrorFromErrno(errno);
    return false;
  }
  ScopedFd owned(dirFd);
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  owned.Release();  // closedir closes it
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      if (errno != 0) {
        SetLastErrorFromErrno(errno);
        ::closedir(dir);
        return false;
      }
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::fstatat(dirFd, e->d_name, &st, 0) != 0) continue;  // gone, or a link to nowhere
    DirEntry entry;
    entry.name = std::string(name);
    entry.directory = S_ISDIR(st.st_mode);
    entry.hidden = name[0] == '.';
    entry.size = entry.directory ? 0 : static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (entries) *entries = std::move(out);
  return true;
}

bool IsLink(std::string_view path) {
  std::string native = NativePath(path);
  struct stat st{};
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastErrorForPath(errno, native);
    return false;
  }
  return S_ISLNK(st.st_mode);
}

bool HasLinkBelow(std::string_view root, std::string_view path) {
  std::string base = NativePath(root);
  std::string native = NativePath(path);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (native.size() <= base.size() || native.compare(0, base.size(), base) != 0 ||
      (base != "/" && native[base.size()] != '/'))
    return false;  // not below the root: nothing to say about it
  size_t at = base == "/" ? 1 : base.size() + 1;
  while (at <= native.size()) {
    size_t end = native.find('/', at);
    if (end == std::string::npos) end = native.size();
    struct stat st{};
    if (end > at && ::lstat(native.substr(0, end).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    at = end + 1;
  }
  return false;
}

bool GetDiskFreeSpace(std::string_view folder, uint64_t* freeBytesForCaller) {
  std::string native = NativePath(folder);
  if (native.empty()) native = ".";
  struct statvfs sv{};
  if (::statvfs(native.c_str(), &sv) != 0) {
    if (errno == ENOENT) SetLastError(err::kPathNotFound);
    else SetLastErrorFromErrno(errno);
    return false;
  }
  if (freeBytesForCaller)
    *freeBytesForCaller = std::min<uint64_t>(static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize, fault::FreeSpaceLimit());
  return true;
}

std::string TextModeBytes(std::string_view text) { return std::string(text); }

}  // namespace platform
