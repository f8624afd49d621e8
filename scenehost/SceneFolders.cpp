/*
 * Builds the host's paths by plain concatenation of its folder constants onto folders supplied by
 * the caller, and checks texts from the page.
 */
#include "SceneFolders.h"

namespace scenehost {

std::wstring CutAtLastBackslash(std::wstring_view path) {
  const size_t at = path.rfind(L'\\');
  // Example: "C:\Data\Local" gives "C:\Data"; a path without a backslash is returned whole.
  return std::wstring(at == std::wstring_view::npos ? path : path.substr(0, at));
}

std::wstring EngineFolder(std::wstring_view programFiles) { return std::wstring(programFiles) + kEngineFolderPart; }

std::wstring EngineLibraryPath(std::wstring_view programFiles) {
  return EngineFolder(programFiles) + kEngineLibraryPart;
}

std::wstring UpdaterUrl(std::wstring_view serverBaseFolder) {
  return std::wstring(serverBaseFolder) + kUpdaterUrlPart;
}

std::wstring LocalBase(std::wstring_view localAppData, bool vistaOrLater) {
  if (!vistaOrLater) return std::wstring(localAppData);
  // On Vista and later the last component is replaced: "...\AppData\Local" becomes
  // "...\AppData\LocalLow".
  return CutAtLastBackslash(localAppData) + kLocalLowPart;
}

std::wstring UpdaterFolder(std::wstring_view localAppData, bool vistaOrLater) {
  return LocalBase(localAppData, vistaOrLater) + kUpdaterFolderPart;
}

std::wstring UpdaterTarget(std::wstring_view localAppData, bool vistaOrLater) {
  return UpdaterFolder(localAppData, vistaOrLater) + kUpdaterFilePart;
}

std::wstring LocalDataFolder(std::wstring_view localAppData, bool vistaOrLater, std::wstring_view sceneName) {
  // The scene name is appended without any check here; IsSingleFolderName is the check that keeps
  // it to one folder.
  return LocalBase(localAppData, vistaOrLater) + kLocalDataPart + std::wstring(sceneName);
}

bool WithinLengthLimit(std::wstring_view text) { return text.size() <= kMaxPageText; }

bool IsSingleFolderName(std::wstring_view name) {
  if (name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

}  // namespace scenehost
