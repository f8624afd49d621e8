// The update control's manifest side: its two folders, the engine version,
// the four entry lists, and the rules that read the update manifest, compare
// it with the saved one and the installed files, and choose what to fetch,
// register and remove.
//
// The control (CKOVInstaller) derives from it: it supplies the registration
// of COM servers and drives the operations from its window's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FileDwonloadInfo.h"

// A list that owns its entries (server list, saved list).
using FileEntryList = std::vector<std::unique_ptr<CFileDwonloadInfo>>;
// A list that refers to entries owned by the server list (update, removal).
using FileEntryRefs = std::vector<CFileDwonloadInfo*>;

class CKOVUpdateManifest {
 public:
  CKOVUpdateManifest() = default;
  virtual ~CKOVUpdateManifest() = default;
  CKOVUpdateManifest(const CKOVUpdateManifest&) = delete;
  CKOVUpdateManifest& operator=(const CKOVUpdateManifest&) = delete;

  // Detects a 32-bit process on 64-bit Windows, builds the system folder and
  // the download folder, and creates the download folder when it is missing.
  void SetupFolders();

  // Appends the entries of the manifest at path to output (the server list or
  // the saved list); takes the saved-manifest name from its temp_file. When
  // no file exists there, the saved list gets a copy of the server list.
  // False when a file exists there that is no manifest this control can read.
  bool ParseManifest(const std::string& path, FileEntryList& output);
  // The same for a manifest's text (as read from its file, line ends as
  // TinyXML reads them). False, with output unchanged, for text that is not
  // a readable manifest: too large, nested deeper than kMaxManifestDepth, not
  // well-formed, or without the KOVFiles root.
  bool ParseManifestText(const std::string& text, FileEntryList& output);

  // Manifests are small and three levels deep: larger or deeper text is
  // refused before it is parsed (the XML parser recurses once per level).
  static constexpr size_t kMaxManifestSize = 8u << 20;
  static constexpr int kMaxManifestDepth = 32;
  // True when no element of the text lies deeper than maxDepth (counted
  // generously: what cannot be told apart counts as an element).
  static bool WithinNesting(std::string_view text, int maxDepth);

  // Makes sure the saved-manifest name never names the downloaded manifest
  // or a file the update downloads or installs (saving would delete or
  // overwrite it): such a name gives way to the default.
  void CheckSavedManifestName();

  // Fills the update list and the removal list from the server list, the
  // saved list, the installed files and the engine version.
  void BuildUpdateList();

  // Registers (RegisterComServer) every applicable server entry marked Register.
  void RegisterFiles();
  // Deletes the installed file of every entry of the removal list.
  void RemoveObsoleteFiles();
  // Makes the downloaded manifest the saved manifest.
  void SaveManifest();

  // True when the file has a version resource; text gets its FileVersion
  // string (at most 31 characters, empty when there is none).
  static bool ReadFileVersionString(const std::string& path, std::string& text);
  // The file's version number: characters 0, 3, 6 and 9 of its FileVersion
  // text read as a number ("2, 0, 2, 4" is 2024); 0 without a version resource.
  static int32_t GetFileVersionNumber(const std::string& path);

  // The system folder for a system directory (without its backslash): a
  // 32-bit process on 64-bit Windows has its last 9 characters replaced by
  // "sysWOW64\" when the folder is longer than that.
  static std::string SystemFolderFor(const std::string& systemDirectory, bool wow64);

  // A manifest name that stays inside the folder it is joined to: not empty,
  // not absolute (no leading separator), no drive, no ".." component.
  static bool IsSafeRelativeName(std::string_view name);
  // The same file for Windows: paths compared without regard to letter case
  // and with either separator.
  static bool SamePath(std::string_view a, std::string_view b);
  // Integers as the C library's atoi reads them (saturated at the int range).
  static int32_t ReadInteger(const char* text);

  bool Applies(const CFileDwonloadInfo& entry) const {
    return entry.EngMinVer <= m_engineVersion && m_engineVersion <= entry.EngMajVer;
  }

  static constexpr const char* kDefaultSavedManifestName = "kovupdate_tmp.xml";

  int32_t m_engineVersion = 2;
  std::string m_manifestName = "kovupdate.xml";
  std::string m_savedManifestName = kDefaultSavedManifestName;
  std::string m_systemFolder;    // ends with "\"
  std::string m_downloadFolder;  // ends with "\"
  std::string m_baseURL;         // ends with "/"
  FileEntryRefs m_updateList;
  FileEntryRefs m_removalList;
  FileEntryList m_serverList;
  FileEntryList m_savedList;
  bool m_isWow64 = false;

 protected:
  // Registration of one installed COM server; the control supplies it.
  virtual void RegisterComServer(const std::string& path) {}
};
