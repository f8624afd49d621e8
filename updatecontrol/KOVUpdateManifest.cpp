/*
 * Reads update manifests, builds the file lists they describe, and acts on those lists. The text
 * is read through the platform file layer with line ends made uniform, then depth-checked and
 * parsed with TinyXML into entries. Each entry's paths join the base URL, the download folder or
 * the system folder to names that cannot leave those folders. SetupFolders and m_baseURL must be
 * ready before parsing. The server list must be parsed before the saved list, because a missing
 * saved manifest copies it. BuildUpdateList then fills the update and removal lists, which
 * RemoveObsoleteFiles and the control use afterwards.
 */
#include "KOVUpdateManifest.h"

#include <tinyxml.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/version.h"

namespace {

// The whole file, as TinyXML's LoadFile reads it: line ends (CR LF and lone
// CR) become LF. The bytes are read through the platform's file layer so that
// the path is a Windows path everywhere.
bool ReadManifestText(const std::string& path, std::string* text) {
  // Sharing write access lets the file open even while another handle holds it for writing.
  platform::File file = platform::File::Open(path, platform::kAccessRead,
                                             platform::kShareRead | platform::kShareWrite,
                                             platform::Disposition::kOpenExisting, platform::kHintSequential);
  uint64_t size = 0;
  // An empty file or one over kMaxManifestSize is refused before any buffer is allocated.
  if (!file.IsOpen() || !file.GetSize(&size) || size == 0 || size > CKOVUpdateManifest::kMaxManifestSize) return false;
  std::string raw(static_cast<size_t>(size), '\0');
  size_t have = 0;
  while (have < raw.size()) {
    uint32_t done = 0;
    // A read that reports zero bytes fails instead of looping forever when the file comes up
    // short.
    if (!file.Read(raw.data() + have, static_cast<uint32_t>(raw.size() - have), &done) || done == 0) return false;
    have += done;
  }
  text->clear();
  text->reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // For example, "a\r\nb\rc" becomes "a\nb\nc": a CR LF pair yields one LF, and a lone CR also
    // yields one.
    if (raw[i] == '\r') {
      text->push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text->push_back(raw[i]);
    }
  }
  return true;
}

// Text of the first child element of that name, when it has one.
const char* ChildText(const TiXmlElement* parent, const char* name) {
  const TiXmlElement* child = parent->FirstChildElement(name);
  if (!child) return nullptr;
  const char* text = child->GetText();
  // Empty element text counts as absent, so the entry keeps its default for that field.
  return text && *text ? text : nullptr;
}

}  // namespace

// Windows compares paths without regard to letter case (ASCII is enough for
// the names a manifest can give).
bool CKOVUpdateManifest::SamePath(std::string_view a, std::string_view b) {
  // Characters are compared one for one, so paths of different lengths never match; "C:\Win/a.DLL"
  // and "c:\win\a.dll" do match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x == '/') x = '\\';
    if (y == '/') y = '\\';
    if (std::tolower(static_cast<unsigned char>(x)) != std::tolower(static_cast<unsigned char>(y))) return false;
  }
  return true;
}

int32_t CKOVUpdateManifest::ReadInteger(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  // Only one sign is taken; "+-5" stops at the second sign and reads 0.
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // The clamp keeps the magnitude bounded for any number of digits and still lets "-2147483648"
    // fit once negated.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  // Example: "99999999999" gives 2147483647 and "-99999999999" gives -2147483648; text without
  // digits gives 0.
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

bool CKOVUpdateManifest::IsSafeRelativeName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '\\' || name[0] == '/') return false;  // absolute, also "\\server\share"
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive, also "C:file"
  size_t start = 0;
  // Using <= also checks the empty part after a trailing separator; empty parts such as in "a\\b"
  // are allowed.
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    // Windows drops trailing dots and spaces, so ". ." and "..." name the
    // parent as ".." does.
    size_t dots = 0;
    // ". ." (two dots) and "..." are refused, while "." and "..a" pass.
    bool onlyDotsAndSpaces = !part.empty();
    for (char c : part) {
      if (c == '.') ++dots;
      else if (c != ' ') onlyDotsAndSpaces = false;
    }
    if (onlyDotsAndSpaces && dots >= 2) return false;
    start = end + 1;
  }
  return true;
}

std::string CKOVUpdateManifest::SystemFolderFor(const std::string& systemDirectory, bool wow64) {
  std::string folder = systemDirectory + "\\";
  static constexpr char kWow64Folder[] = "sysWOW64\\";
  // kTail is 9, the length of "sysWOW64\" without its terminator.
  constexpr size_t kTail = sizeof kWow64Folder - 1;
  // The last 9 characters are replaced whatever they are.
  if (wow64 && folder.size() > kTail) folder.replace(folder.size() - kTail, kTail, kWow64Folder);
  return folder;
}

void CKOVUpdateManifest::SetupFolders() {
  bool wow64 = false;
  // A failed query counts as a native process.
  m_isWow64 = platform::QueryWow64(&wow64) && wow64;

  m_systemFolder = SystemFolderFor(platform::GetSystemDirectory(), m_isWow64);

  m_downloadFolder = platform::GetTempPath() + "kovatl\\";
  if (!platform::IsDirectory(m_downloadFolder)) platform::CreateDirectory(m_downloadFolder);
}

// Tags are scanned directly, with no tree and no recursion, so deep input is judged without the
// parser's own recursion; skipPast jumps past the terminator, or to the end when there is none.
bool CKOVUpdateManifest::WithinNesting(std::string_view text, int maxDepth) {
  int depth = 0;
  size_t i = 0;
  auto skipPast = [&](std::string_view end) {
    size_t at = text.find(end, i);
    i = at == std::string_view::npos ? text.size() : at + end.size();
  };
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      skipPast("-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      skipPast("]]>");
    } else if (rest.substr(0, 2) == "<?") {
      skipPast("?>");
    } else if (rest.substr(0, 2) == "<!") {
      // A declaration; an internal subset in brackets may hold '>'.
      int brackets = 0;
      for (++i; i < text.size(); ++i) {
        if (text[i] == '[') ++brackets;
        else if (text[i] == ']') --brackets;
        else if (text[i] == '>' && brackets <= 0) break;
      }
      ++i;
    } else if (rest.substr(0, 2) == "</") {
      // Unmatched end tags never push the depth below zero, so they cannot make room for more
      // nesting.
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      // A start tag: up to its '>' outside quotes; "/>" closes it at once.
      char quote = 0;
      bool selfClosing = false;
      for (++i; i < text.size(); ++i) {
        char c = text[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          // "<a/>" adds no depth, and a '>' inside quotes, as in "<a x='>'>", does not end the
          // tag.
          selfClosing = text[i - 1] == '/';
          break;
        }
      }
      ++i;
      // With maxDepth 32, the 33rd open element refuses the text.
      if (!selfClosing && ++depth > maxDepth) return false;
    }
  }
  return true;
}

bool CKOVUpdateManifest::ParseManifest(const std::string& path, FileEntryList& output) {
  if (!platform::PathExists(path)) {
    // The address comparison limits the copy to the saved list; a missing server manifest leaves
    // output unchanged and still succeeds.
    if (&output == &m_savedList) {
      // Without a saved manifest every installed file counts as version 0,
      // unless its version resource decides.
      for (const auto& server : m_serverList) {
        auto copy = std::make_unique<CFileDwonloadInfo>(*server);
        // Entries with CheckVersion keep their version, because BuildUpdateList asks the installed
        // file's version resource for those.
        if (!copy->CheckVersion) copy->Version = 0;
        output.push_back(std::move(copy));
      }
    }
    return true;
  }
  std::string text;
  if (!ReadManifestText(path, &text)) return false;
  return ParseManifestText(text, output);
}

bool CKOVUpdateManifest::ParseManifestText(const std::string& text, FileEntryList& output) {
  // Anyone on the network can send the manifest: text the parser could not
  // take safely is refused before it is parsed.
  if (text.size() > kMaxManifestSize || !WithinNesting(text, kMaxManifestDepth)) return false;
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
  if (document.Error()) return false;
  // The root must be the document's first child node named KOVFiles, and it must be an element.
  TiXmlNode* rootNode = document.FirstChild("KOVFiles");
  const TiXmlElement* root = rootNode ? rootNode->ToElement() : nullptr;
  if (!root) return false;

  // The saved-manifest name is a file in the system folder: one that would
  // leave the folder is ignored.
  if (const char* tempFile = root->Attribute("temp_file"); tempFile && *tempFile && IsSafeRelativeName(tempFile))
    m_savedManifestName = tempFile;

  // NextSiblingElement() with no name visits every later sibling element, so any sibling element
  // after the first File is read as an entry.
  for (const TiXmlElement* file = root->FirstChildElement("File"); file; file = file->NextSiblingElement()) {
    auto entry = std::make_unique<CFileDwonloadInfo>();
    const char* value;
    // Names choose paths: an entry whose Name or LocalName would leave its
    // folder is skipped as if it were not there.
    if ((value = ChildText(file, "Name"))) {
      if (!IsSafeRelativeName(value)) continue;
      entry->URL = m_baseURL + value;
      entry->DownloadPath = m_downloadFolder + value;
    }
    bool systemFolder = true;
    // When DestPath is absent or reads 0, the file goes to the system folder; any other value puts
    // it in the download folder. DestPath is read before LocalName so the folder is known in time.
    if ((value = ChildText(file, "DestPath"))) systemFolder = ReadInteger(value) == 0;
    if ((value = ChildText(file, "LocalName"))) {
      if (!IsSafeRelativeName(value)) continue;
      // Example: LocalName "a.dll" with no DestPath gives m_systemFolder + "a.dll".
      entry->LocalPath = (systemFolder ? m_systemFolder : m_downloadFolder) + value;
    }
    if ((value = ChildText(file, "Version"))) entry->Version = ReadInteger(value);
    if ((value = ChildText(file, "EngMajVer"))) entry->EngMajVer = ReadInteger(value);
    if ((value = ChildText(file, "EngMinVer"))) entry->EngMinVer = ReadInteger(value);
    if ((value = ChildText(file, "CheckVersion"))) entry->CheckVersion = ReadInteger(value) != 0;
    if ((value = ChildText(file, "Length"))) entry->Length = ReadInteger(value);
    if ((value = ChildText(file, "OPType"))) entry->OPType = ReadInteger(value);
    if ((value = ChildText(file, "Register"))) entry->Register = ReadInteger(value) != 0;
    if ((value = ChildText(file, "Unzip"))) entry->Unzip = ReadInteger(value) != 0;
    output.push_back(std::move(entry));
  }
  return true;
}

void CKOVUpdateManifest::CheckSavedManifestName() {
  // This runs after the server list is parsed, since it checks every server entry's download and
  // local paths as well as the manifest name, using SamePath's case- and separator-blind
  // comparison.
  const std::string saved = m_systemFolder + m_savedManifestName;
  bool clash = SamePath(saved, m_systemFolder + m_manifestName);
  for (const auto& entry : m_serverList)
    clash = clash || SamePath(saved, entry->DownloadPath) || SamePath(saved, entry->LocalPath);
  if (clash) m_savedManifestName = kDefaultSavedManifestName;
}

void CKOVUpdateManifest::BuildUpdateList() {
  m_updateList.clear();
  m_removalList.clear();
  for (const auto& owned : m_serverList) {
    CFileDwonloadInfo* entry = owned.get();
    // Entries outside the engine range are skipped; OPType 1 entries go to the removal list and
    // are never fetched.
    if (!Applies(*entry)) continue;
    if (entry->OPType == 1) {
      m_removalList.push_back(entry);
      continue;
    }
    const CFileDwonloadInfo* saved = nullptr;
    // The saved entry is matched by the exact LocalPath string, with letter case significant,
    // unlike SamePath.
    for (const auto& candidate : m_savedList) {
      if (candidate->LocalPath == entry->LocalPath) {
        saved = candidate.get();
        break;
      }
    }
    bool fetch;
    // Example: a CheckVersion entry with Version 2024 and an installed FileVersion of "2, 0, 2, 3"
    // (read as 2023) is fetched. Without CheckVersion, an entry missing from the saved list is
    // fetched.
    if (!platform::PathExists(entry->LocalPath)) {
      fetch = true;
    } else if (entry->CheckVersion) {
      fetch = GetFileVersionNumber(entry->LocalPath) < entry->Version;
    } else {
      fetch = !saved || saved->Version < entry->Version;
    }
    if (fetch) m_updateList.push_back(entry);
  }
}

void CKOVUpdateManifest::RegisterFiles() {
  for (const auto& entry : m_serverList) {
    // The same filters as BuildUpdateList apply, whether or not the file was fetched.
    if (entry->Register && entry->OPType != 1 && Applies(*entry)) RegisterComServer(entry->LocalPath);
  }
}

void CKOVUpdateManifest::RemoveObsoleteFiles() {
  for (const CFileDwonloadInfo* entry : m_removalList) {
    if (platform::PathExists(entry->LocalPath)) platform::DeleteFile(entry->LocalPath);
  }
}

void CKOVUpdateManifest::SaveManifest() {
  const std::string saved = m_systemFolder + m_savedManifestName;
  const std::string manifest = m_systemFolder + m_manifestName;
  // The old saved manifest is deleted before the move; when the two names are equal, the move is
  // skipped.
  if (platform::PathExists(saved)) platform::DeleteFile(saved);
  if (saved != manifest)
    platform::MoveFile(manifest, saved, platform::kMoveReplaceExisting | platform::kMoveCopyAllowed);
  // The downloaded manifest's name is cleared whether or not the move took place.
  if (platform::PathExists(manifest)) platform::DeleteFile(manifest);
}

bool CKOVUpdateManifest::ReadFileVersionString(const std::string& path, std::string& text) {
  text.clear();
  // A size of 0 means the file has no version resource.
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) return false;
  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) return false;

  const void* value = nullptr;
  uint32_t length = 0;
  // The first translation pair is 4 bytes: the language in the low 16 bits, the code page in the
  // high. For example, 0x04B00409 gives the key "040904b0".
  if (platform::VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &value, &length) && value && length >= 4) {
    uint32_t translation;
    std::memcpy(&translation, value, sizeof translation);
    char subBlock[64];
    std::snprintf(subBlock, sizeof subBlock, "\\StringFileInfo\\%04x%04x\\FileVersion",
                  static_cast<unsigned>(translation & 0xFFFF), static_cast<unsigned>(translation >> 16));
    if (platform::VerQueryValue(block.data(), subBlock, &value, &length) && value) {
      const char* chars = static_cast<const char*>(value);
      size_t n = 0;
      while (n < 31 && n < length && chars[n]) ++n;
      text.assign(chars, n);
    }
  }
  // The result is true even when no FileVersion string was found; text then stays empty.
  return true;
}

int32_t CKOVUpdateManifest::GetFileVersionNumber(const std::string& path) {
  std::string text;
  if (!ReadFileVersionString(path, text)) return 0;
  char digits[5] = {};
  size_t count = 0;
  // Example: "2, 0, 2, 4" yields '2', '0', '2', '4', which reads as 2024. Text "1.2" stops before
  // position 3 and reads 1, and a non-digit at a chosen position ends the number there.
  for (size_t position : {size_t{0}, size_t{3}, size_t{6}, size_t{9}}) {
    if (position >= text.size()) break;
    digits[count++] = text[position];
  }
  return ReadInteger(digits);
}
