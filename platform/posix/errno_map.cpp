/*
 * Maps errno values to Windows error numbers and records them as the last error, telling "file not
 * found" from "path not found" by checking the parent folder. Also holds path helpers: a host
 * path's parent folder, and recursive folder creation.
 */
#include "posix/errno_map.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/error.h"

namespace platform::posix {

// Any errno value not listed falls through to kErrGenFailure (31).
uint32_t WinErrorFromErrno(int e) {
  switch (e) {
    case 0: return err::kSuccess;
    case ENOENT: return err::kFileNotFound;
    case ENOTDIR: return err::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return err::kAccessDenied;
    case EROFS: return err::kWriteProtect;
    case EEXIST: return err::kFileExists;
    case ENOTEMPTY: return err::kDirNotEmpty;
    case EXDEV: return err::kNotSameDevice;
    case ENOSPC:
    case EDQUOT: return err::kDiskFull;
    case EMFILE:
    case ENFILE: return err::kTooManyOpenFiles;
    case ENOMEM: return err::kNotEnoughMemory;
    case EBADF: return err::kInvalidHandle;
    case EINVAL: return err::kInvalidParameter;
    case ENAMETOOLONG: return err::kFilenameExcedRange;
    case EBUSY:
    case ETXTBSY: return err::kSharingViolation;
    case EAGAIN: return err::kLockViolation;
    case EFBIG: return kErrFileTooLarge;
    case EIO: return kErrIoDevice;
    case ELOOP: return kErrCantResolve;
    case ENOSYS:
    case EOPNOTSUPP: return err::kNotSupported;
    case EPIPE: return err::kBrokenPipe;
    case EOVERFLOW: return err::kArithmeticOverflow;
    case EFAULT: return err::kInvalidAddress;
    default: return kErrGenFailure;
  }
}

void SetLastErrorFromErrno(int e) { SetLastError(WinErrorFromErrno(e)); }

void SetLastErrorForPath(int e, const std::string& nativePath) {
  // For "/a/b/c", "/a/b" is stat'ed: a folder gives 2, a missing or non-folder parent gives 3.
  if (e == ENOENT) {
    struct stat st{};
    std::string parent = NativeParent(nativePath);
    bool parentIsFolder = ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    SetLastError(parentIsFolder ? err::kFileNotFound : err::kPathNotFound);
    return;
  }
  SetLastErrorFromErrno(e);
}

// Trailing slashes are trimmed but a lone "/" is kept, so "/x/" becomes "/x" and its parent is
// "/", while "a/b//" gives "a".
std::string NativeParent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

bool MakeNativeDirs(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // Any stat failure other than ENOENT returns false with errno as stat left it.
  if (errno != ENOENT) return false;
  std::string parent = NativeParent(path);
  // NativeParent returns "/" for "/" and "." for ".", so recursion stops there.
  if (parent != path && !MakeNativeDirs(parent)) return false;
  // EEXIST counts as success because the folder may appear between stat and mkdir; the second stat
  // still checks that it is a folder.
  if (::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) {
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
  }
  return false;
}

}  // namespace platform::posix
