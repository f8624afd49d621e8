// kovassist: puts the new copy of the Automation control's DLL that an update
// left beside it ("KOVInstaller.kov") in place of the registered DLL once the
// old one is no longer in use. It finds the DLL through the control's COM
// registration, tries up to 20 times (2000 ms after each try that found the
// old DLL in use) and exits with -1 whatever happened; the outcome shows only
// in the file system. One instance at a time (the named mutex "shkovassist").
//
// Beyond the plain swap:
// - the new copy is code a browser will load: it is swapped in only when its
//   code signature verifies against the trusted signers (the TrustedSigners
//   setting the update control uses); otherwise nothing changes;
// - the registered path never ends up empty: the old DLL is moved aside, the
//   new copy moved in, and only then is the old one removed. When the new copy
//   cannot be moved in, or the old one cannot be removed (it is still in use),
//   everything is put back as it was;
// - a registered path that is not an absolute path to a file in the folder it
//   names is refused.
#pragma once

#include <cstdint>
#include <string>

namespace kovassist {

constexpr char kMutexName[] = "shkovassist";
constexpr char kNewCopyName[] = "KOVInstaller.kov";
// What the old DLL is called while the new one is moved in: the DLL's path
// with this appended.
constexpr char kAsideSuffix[] = ".old";
constexpr int kAttempts = 20;
constexpr uint32_t kRetryWait = 2000;     // ms after a try that found the DLL in use
constexpr uint32_t kPathBufferSize = 1024;  // the registered path, NUL included

// For tests only: HKEY_LOCAL_MACHINE\Software\KOV\kovassist, REG_DWORD
// RetryWait, the wait in milliseconds instead of 2000 when the value exists.
constexpr char kTestSettingsKey[] = "Software\\KOV\\kovassist";
constexpr char kTestRetryWaitValue[] = "RetryWait";

// The control's DLL as registered: the default value of
// HKEY_CLASSES_ROOT\CLSID\{class id}\InprocServer32, up to its first NUL;
// empty when the key cannot be opened with full access, or the value cannot
// be read, is not text or does not fit 1024 bytes.
std::string ReadControlPath();

// True when the path is absolute (a drive and a separator, or a UNC share)
// and names a file in the folder it spells: no "." or ".." parts, a file name
// after the last separator, none of the characters a file name cannot hold
// (a ":" beyond the drive's names a stream).
bool IsUsablePath(const std::string& path);

// The file operations of a swap; tests replace single ones to see how the
// swap copes when they fail.
class SwapFiles {
 public:
  virtual ~SwapFiles() = default;
  virtual bool Exists(const std::string& path);
  virtual bool Delete(const std::string& path);
  // Fails when something exists at the target.
  virtual bool Rename(const std::string& from, const std::string& to);
  // Replaces what exists at the target.
  virtual bool Replace(const std::string& from, const std::string& to);
  // The code signature, against the trusted signers.
  virtual bool Verify(const std::string& path);
  virtual void Wait(uint32_t milliseconds);
};

enum class Outcome {
  kNoMutex,         // the mutex could not be made
  kAlreadyRunning,  // another instance holds the mutex
  kNoPath,          // no usable registration
  kRefusedPath,     // registered, but not an absolute path to a file
  kNoNewCopy,
  kNotVerified,     // the new copy's signature does not verify: left as it is
  kSwapped,         // the new copy is at the DLL's path
  kGaveUp,          // every try failed: the DLL's path holds what it held
};

// The swap for the DLL at dllPath (its folder: up to the last "\" or "/"),
// waiting wait ms after a try that found the old DLL in use.
Outcome SwapIn(const std::string& dllPath, SwapFiles& files, uint32_t wait = kRetryWait);

// The whole program: the mutex, the registration, the swap.
Outcome Run();

}  // namespace kovassist
