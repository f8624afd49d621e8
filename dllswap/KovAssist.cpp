#include "KovAssist.h"

#include <cctype>
#include <cstring>
#include <memory>

#include "AutomationIds.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "platform/thread.h"
#include "platform/trust.h"

namespace kovassist {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

uint32_t RetryWait() {
  platform::reg::HKey key = nullptr;
  if (platform::reg::OpenKey(platform::reg::LocalMachine(), kTestSettingsKey, platform::reg::kKeyQueryValue, &key) !=
      0)
    return kRetryWait;
  uint32_t type = 0, value = 0, size = sizeof value;
  const bool set = platform::reg::QueryValue(key, kTestRetryWaitValue, &type, &value, &size) == 0 &&
                   type == platform::reg::kDword && size == sizeof value;
  platform::reg::CloseKey(key);
  return set ? value : kRetryWait;
}

}  // namespace

std::string ReadControlPath() {
  const std::string subKey = std::string("CLSID\\") + kov::automation::kClsid + "\\InprocServer32";
  platform::reg::HKey key = nullptr;
  if (platform::reg::OpenKey(platform::reg::ClassesRoot(), subKey.c_str(), platform::reg::kKeyAllAccess, &key) != 0)
    return {};
  char buffer[kPathBufferSize] = {};
  uint32_t type = 0, size = sizeof buffer;
  const long result = platform::reg::QueryValue(key, nullptr, &type, buffer, &size);
  platform::reg::CloseKey(key);
  if (result != 0 || (type != platform::reg::kSz && type != platform::reg::kExpandSz)) return {};
  // The text up to its first NUL, within what was read: a value stored
  // without its NUL ends where the data ends.
  return std::string(buffer, strnlen(buffer, size));
}

bool IsUsablePath(const std::string& path) {
  size_t start = 0;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      IsSeparator(path[2])) {
    start = 3;
  } else if (path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
             path[2] != '?' && path[2] != '.') {
    start = 2;  // \\server\share\...; not the \\?\ and \\.\ device forms
  } else {
    return false;
  }
  size_t partStart = start, parts = 0;
  for (size_t i = start; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) {
      const unsigned char c = static_cast<unsigned char>(path[i]);
      if (c < 0x20 || std::strchr(":*?\"<>|", c)) return false;
      continue;
    }
    const std::string part = path.substr(partStart, i - partStart);
    if (part == "." || part == "..") return false;
    if (i == path.size() && part.empty()) return false;  // no file name
    ++parts;
    partStart = i + 1;
  }
  // A share path names the server and the share before the file.
  return start == 3 || parts >= 3;
}

bool SwapFiles::Exists(const std::string& path) { return platform::PathExists(path); }
bool SwapFiles::Delete(const std::string& path) { return platform::DeleteFile(path); }
bool SwapFiles::Rename(const std::string& from, const std::string& to) { return platform::RenameFile(from, to); }
bool SwapFiles::Replace(const std::string& from, const std::string& to) {
  return platform::MoveFile(from, to, platform::kMoveReplaceExisting);
}
bool SwapFiles::Verify(const std::string& path) {
  return platform::VerifyCodeSignature(path, platform::TrustedSigners());
}
void SwapFiles::Wait(uint32_t milliseconds) { platform::Sleep(milliseconds); }

Outcome SwapIn(const std::string& dllPath, SwapFiles& files, uint32_t wait) {
  const size_t last = dllPath.find_last_of("\\/");
  if (last == std::string::npos) return Outcome::kNoPath;
  // The folder keeps its separator; the doubled one that follows is fine.
  const std::string newCopy = dllPath.substr(0, last + 1) + "\\" + kNewCopyName;
  const std::string aside = dllPath + kAsideSuffix;
  if (!files.Exists(newCopy)) return Outcome::kNoNewCopy;
  if (!files.Verify(newCopy)) return Outcome::kNotVerified;

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // The old DLL steps aside (a leftover of an earlier run is replaced).
    // When it cannot move it is in use: wait.
    const bool moved = files.Exists(dllPath);
    if (moved && !files.Replace(dllPath, aside)) {
      files.Wait(wait);
      continue;
    }
    if (!files.Rename(newCopy, dllPath)) {
      // The old DLL goes back at once; the next try follows without a wait.
      if (moved) files.Rename(aside, dllPath);
      continue;
    }
    if (!moved || files.Delete(aside)) return Outcome::kSwapped;
    // The old DLL could be moved but not removed: it is still loaded. Put
    // both back and wait, as for any DLL in use. Should that fail half-way,
    // the new DLL stays in place rather than leave the path empty.
    if (!files.Rename(dllPath, newCopy)) return Outcome::kSwapped;
    if (!files.Rename(aside, dllPath)) {
      files.Rename(newCopy, dllPath);
      return files.Exists(dllPath) ? Outcome::kSwapped : Outcome::kGaveUp;
    }
    files.Wait(wait);
  }
  return Outcome::kGaveUp;
}

Outcome Run() {
  bool alreadyExisted = false;
  const std::unique_ptr<platform::NamedMutex> mutex = platform::NamedMutex::Create(kMutexName, &alreadyExisted);
  if (!mutex) return Outcome::kNoMutex;
  if (alreadyExisted) return Outcome::kAlreadyRunning;
  const std::string path = ReadControlPath();
  if (path.find_first_of("\\/") == std::string::npos) return Outcome::kNoPath;
  if (!IsUsablePath(path)) return Outcome::kRefusedPath;
  SwapFiles files;
  return SwapIn(path, files, RetryWait());
}

}  // namespace kovassist
