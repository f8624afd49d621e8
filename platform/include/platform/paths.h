// Paths and known folders.
//
// The system speaks Windows paths everywhere ("C:\dir\file"): every path the
// platform layer takes or gives back is a Windows path. On Windows it is used
// as it is. On Linux it is mapped at the system-call boundary into a Wine-style
// prefix under the root folder (KOV_ROOT, default $XDG_DATA_HOME/kov, else
// ~/.local/share/kov):
//
//   X:\a\b (any drive but Z)  ->  <root>/drive_x/a/b
//   Z:\a\b                    ->  /a/b
//   \a\b  (no drive)          ->  /a/b        (the current drive is Z:)
//   a\b   (relative)          ->  a/b         (relative to the working folder)
//
// Both "\" and "/" separate. Components that already exist are matched without
// regard to case, as Windows does; missing ones are used as written.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Windows path -> path for the host's system calls (identity on Windows).
std::string NativePath(std::string_view windowsPath);

// Host path -> Windows path (identity on Windows). On Linux a relative path is
// made absolute first; paths inside <root>/drive_x/ come back as X:\..., every
// other path as Z:\... . NativePath(WindowsPath(p)) names the same file as p.
std::string WindowsPath(std::string_view nativePath);

// True where Windows paths are mapped into a prefix of host folders (Linux);
// false on Windows, where they are real.
bool MapsWindowsPaths();

// Linux only: the root folder of the prefix, as a host path, created on
// demand. Empty on Windows.
std::string PrefixRoot();

// Linux only: makes the existing folder (a host path) the root of the prefix
// for this process (KOV_ROOT), as the tools' --root option does. Call it
// before other threads use the platform. False (with an error number) when
// it is not a folder; on Windows false with 50 (not supported).
bool SetPrefixRoot(std::string_view nativeFolder);

// GetSystemDirectoryA: no trailing separator ("C:\windows\system32").
std::string GetSystemDirectory();

// GetTempPathA: with its trailing separator ("C:\users\<user>\Temp\").
std::string GetTempPath();

enum class KnownFolder {
  kProgramFiles,        // C:\Program Files
  kLocalAppData,        // C:\users\<user>\AppData\Local
  kAppData,             // C:\users\<user>\AppData\Roaming
  kDesktop,             // C:\users\<user>\Desktop
  kWindows,             // C:\windows
};

// SHGetFolderPathA: no trailing separator; false (and an error number) when the
// folder cannot be determined. On Linux the folder is created when missing, as
// it always exists on Windows.
bool GetKnownFolder(KnownFolder folder, std::string* out);

// IsWow64Process looked up in kernel32 at run time: false when the function
// does not exist (old Windows, and Linux); otherwise true with *isWow64 set.
bool QueryWow64(bool* isWow64);

// The name of the computer (GetComputerNameA).
bool GetComputerName(std::string* out);

}  // namespace platform
