// The names the scene host builds: the engine library's path, the updater's
// URL and download folder, the scene's local data folder, the engine folder,
// and the checks on the page's texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace scenehost {

// Texts from the page longer than this are refused.
inline constexpr size_t kMaxPageText = 260;

inline constexpr char kEngineName[] = "Torvi3D Engine";
inline constexpr wchar_t kEngineFolderPart[] = L"\\PALVENORNew\\TORVI3D";
inline constexpr wchar_t kEngineLibraryPart[] = L"\\Torvi3DEngine.dll";
inline constexpr wchar_t kUpdaterUrlPart[] = L"/torvi3dUpdater.exe";
inline constexpr wchar_t kUpdaterFolderPart[] = L"\\Palvenor";
inline constexpr wchar_t kUpdaterFilePart[] = L"\\torvi3dUpdater.exe";
inline constexpr wchar_t kLocalLowPart[] = L"\\LocalLow";
inline constexpr wchar_t kLocalDataPart[] = L"\\Palvenor\\";
inline constexpr wchar_t kControlLibraryName[] = L"scenehost.dll";

// The text before the last "\" (the whole text when it has none).
std::wstring CutAtLastBackslash(std::wstring_view path);

// Program-files folder + "\PALVENORNew\TORVI3D\Torvi3DEngine.dll".
std::wstring EngineLibraryPath(std::wstring_view programFiles);
// Program-files folder + "\PALVENORNew\TORVI3D".
std::wstring EngineFolder(std::wstring_view programFiles);
// The server base folder followed directly by "/torvi3dUpdater.exe": no
// separator is added or removed.
std::wstring UpdaterUrl(std::wstring_view serverBaseFolder);
// The base of the host's local folders: the local application-data folder,
// or on Vista and later its sibling "LocalLow".
std::wstring LocalBase(std::wstring_view localAppData, bool vistaOrLater);
// LocalBase + "\Palvenor": where the updater is downloaded to.
std::wstring UpdaterFolder(std::wstring_view localAppData, bool vistaOrLater);
// UpdaterFolder + "\torvi3dUpdater.exe".
std::wstring UpdaterTarget(std::wstring_view localAppData, bool vistaOrLater);
// LocalBase + "\Palvenor\" + the scene name.
std::wstring LocalDataFolder(std::wstring_view localAppData, bool vistaOrLater, std::wstring_view sceneName);

// At most kMaxPageText characters.
bool WithinLengthLimit(std::wstring_view text);
// A scene name names one folder: no "\", "/" or ":", and not "." or "..".
bool IsSingleFolderName(std::wstring_view name);

}  // namespace scenehost
