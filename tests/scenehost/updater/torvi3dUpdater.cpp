// The project's stand-in for the engine's updater program
// (torvi3dUpdater.exe): it installs the engine library it carries (resource
// RCDATA 1) as <program files>\PALVENORNew\TORVI3D\Torvi3DEngine.dll and
// exits. It writes what it did, and how it was shown, to updater.log in that
// folder. Exit code 0 when installed, 1 otherwise.
#include <windows.h>
#include <shlobj.h>

#include <string>

namespace {

void AppendLog(const std::wstring& folder, const std::string& line) {
  HANDLE log = ::CreateFileW((folder + L"\\updater.log").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return;
  const std::string text = line + "\n";
  DWORD done = 0;
  ::WriteFile(log, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
  ::CloseHandle(log);
}

bool Install(const std::wstring& folder) {
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(10));  // RT_RCDATA
  HGLOBAL loaded = found ? ::LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? ::LockResource(loaded) : nullptr;
  const DWORD size = found ? ::SizeofResource(nullptr, found) : 0;
  if (!data || size == 0) return false;
  // Written beside the library first, then moved over it.
  const std::wstring target = folder + L"\\Torvi3DEngine.dll", fresh = target + L".new";
  HANDLE file = ::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool written = ::WriteFile(file, data, size, &done, nullptr) && done == size;
  ::CloseHandle(file);
  if (!written || !::MoveFileExW(fresh.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ::DeleteFileW(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  wchar_t programFiles[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE)) return 1;
  std::wstring folder = programFiles;
  folder += L"\\PALVENORNew";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  folder += L"\\TORVI3D";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  const bool installed = Install(folder);
  AppendLog(folder, std::string("updater show ") + std::to_string(show) + (installed ? " installed" : " failed"));
  return installed ? 0 : 1;
}
