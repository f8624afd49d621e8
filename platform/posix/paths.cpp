// Windows paths on Linux: a Wine-style prefix under the root folder.
//
// A Windows path is resolved lexically first, the way Windows' own path
// normalisation does it: both separators split, empty components collapse,
// "." is dropped, ".." removes the component before it (never climbing above
// the drive's root), and trailing dots and blanks are cut from every
// component ("name." is "name"). The components are then looked up from the
// drive's folder downwards: a component that exists as written is used as it
// is; otherwise an entry of the folder that equals it without regard to ASCII
// case is used; the first component that matches nothing and everything after
// it are used as written.
#include "platform/paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/error.h"
#include "posix/errno_map.h"

namespace platform {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string CurrentDir() {
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
}

std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd pw{};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "/tmp";
}

// Collapses "//", "." and ".." of an absolute host path.
std::string NormalizeNative(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

std::string AbsoluteNative(std::string_view path) {
  if (!path.empty() && path[0] == '/') return NormalizeNative(path);
  return NormalizeNative(CurrentDir() + "/" + std::string(path));
}

// The root folder, as an absolute host path, without creating anything.
std::string RootPath() {
  std::string root = Env("KOV_ROOT");
  if (root.empty()) {
    std::string xdg = Env("XDG_DATA_HOME");
    // The base directory specification ignores relative values.
    if (!xdg.empty() && xdg[0] == '/') root = xdg + "/kov";
    else root = HomeDir() + "/.local/share/kov";
  }
  return AbsoluteNative(root);
}

std::string UserName() {
  std::string name = Env("USER");
  if (name.empty()) {
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
      name = found->pw_name;
  }
  // The name becomes one path component.
  for (char& c : name)
    if (IsSep(c) || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      c = '_';
  if (name.empty() || name == "." || name == "..") name = "user";
  return name;
}

// Splits a Windows path into its components, resolved lexically. Components
// of a relative path may begin with "..", which cannot be resolved here.
std::vector<std::string> WindowsComponents(std::string_view path, bool absolute) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    std::string part(path.substr(i, j - i));
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!absolute) parts.push_back(part);
      continue;
    }
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    parts.push_back(std::move(part));
  }
  return parts;
}

// The entry of the folder that matches the name: as written when it exists
// so, else one equal without regard to case. Empty when none.
std::string MatchEntry(const std::string& folder, const std::string& name, bool exactMissing = false) {
  struct stat st{};
  std::string exact = (folder == "/" ? "" : folder) + "/" + name;
  if (!exactMissing) {
    if (::lstat(exact.c_str(), &st) == 0) return name;
    if (errno != ENOENT) return {};
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string found;
  while (struct dirent* e = ::readdir(dir)) {
    if (EqualNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// Creates a Windows folder (and its parents) and gives the path back.
bool EnsureFolder(const std::string& windowsPath) {
  if (posix::MakeNativeDirs(NativePath(windowsPath))) return true;
  posix::SetLastErrorFromErrno(errno);
  return false;
}

}  // namespace

bool MapsWindowsPaths() { return true; }

std::string PrefixRoot() {
  std::string root = RootPath();
  // C: exists on every Windows machine; other drives only when made.
  posix::MakeNativeDirs(root + "/drive_c");
  return root;
}

bool SetPrefixRoot(std::string_view nativeFolder) {
  if (nativeFolder.empty()) {
    SetLastError(err::kPathNotFound);
    return false;
  }
  const std::string folder = AbsoluteNative(nativeFolder);
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(err::kPathNotFound);
    return false;
  }
  if (::setenv("KOV_ROOT", folder.c_str(), 1) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

std::string NativePath(std::string_view path) {
  if (path.empty()) return {};
  // Win32 long-path and device prefixes name the same paths.
  if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '?' || path[2] == '.') &&
      IsSep(path[3]))
    path.remove_prefix(4);

  std::string base;  // the folder the components start from
  bool absolute = true;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    char drive = Lower(path[0]);
    path.remove_prefix(2);
    base = drive == 'z' ? "/" : PrefixRoot() + "/drive_" + drive;
  } else if (!path.empty() && IsSep(path[0])) {
    base = "/";  // no drive: the current drive, Z:
  } else {
    absolute = false;
    base = ".";
  }

  std::vector<std::string> parts = WindowsComponents(path, absolute);
  std::string out = absolute ? base : std::string();
  std::string folder = base;
  bool present = true;
  // Most paths name entries as they are spelt on disk: when the whole path,
  // or its folder, exists as written, the walk below would find exactly
  // that, at one look-up per component.
  if (!parts.empty() && std::find(parts.begin(), parts.end(), "..") == parts.end()) {
    std::string parent = absolute ? base : std::string();
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      if (!parent.empty() && parent != "/") parent += '/';
      parent += parts[i];
    }
    const std::string lead = parent.empty() ? std::string() : parent == "/" ? parent : parent + "/";
    const std::string exact = lead + parts.back();
    struct stat st{};
    if (::lstat(exact.c_str(), &st) == 0) return exact;
    if (errno == ENOENT) {
      const std::string folderPath = parent.empty() ? std::string(".") : parent;
      if (::stat(folderPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string match = MatchEntry(folderPath, parts.back(), true);
        return lead + (match.empty() ? parts.back() : match);
      }
    }
  }
  for (const std::string& part : parts) {
    std::string name = part;
    if (present) {
      std::string match = part == ".." ? part : MatchEntry(folder, part);
      if (match.empty()) present = false;
      else name = match;
    }
    if (!out.empty() && out != "/") out += '/';
    out += name;
    folder = out;
  }
  if (out.empty()) out = ".";
  return out;
}

std::string WindowsPath(std::string_view nativePath) {
  if (nativePath.empty()) return {};
  std::string path = AbsoluteNative(nativePath);
  std::string root = RootPath();
  std::string prefix = (root == "/" ? "" : root) + "/drive_";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
    char drive = path[prefix.size()];
    size_t after = prefix.size() + 1;
    // Z: is the host's own root, so <root>/drive_z is an ordinary folder of Z:.
    if (drive >= 'a' && drive < 'z' && (after == path.size() || path[after] == '/')) {
      std::string out(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
      out += ":\\";
      std::string_view rest = std::string_view(path).substr(after);
      if (!rest.empty()) rest.remove_prefix(1);
      for (char c : rest) out += c == '/' ? '\\' : c;
      return out;
    }
  }
  std::string out = "Z:";
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

std::string GetSystemDirectory() {
  std::string path = "C:\\windows\\system32";
  EnsureFolder(path);
  return path;
}

std::string GetTempPath() {
  std::string path = "C:\\users\\" + UserName() + "\\Temp\\";
  EnsureFolder(path);
  return path;
}

bool GetKnownFolder(KnownFolder folder, std::string* out) {
  std::string path;
  switch (folder) {
    case KnownFolder::kProgramFiles: path = "C:\\Program Files"; break;
    case KnownFolder::kLocalAppData: path = "C:\\users\\" + UserName() + "\\AppData\\Local"; break;
    case KnownFolder::kAppData: path = "C:\\users\\" + UserName() + "\\AppData\\Roaming"; break;
    case KnownFolder::kDesktop: path = "C:\\users\\" + UserName() + "\\Desktop"; break;
    case KnownFolder::kWindows: path = "C:\\windows"; break;
    default: SetLastError(err::kInvalidParameter); return false;
  }
  if (!EnsureFolder(path)) return false;
  if (out) *out = path;
  return true;
}

bool QueryWow64(bool* isWow64) {
  // kernel32 has no IsWow64Process here.
  if (isWow64) *isWow64 = false;
  SetLastError(err::kProcNotFound);
  return false;
}

bool GetComputerName(std::string* out) {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) {
    posix::SetLastErrorFromErrno(errno);
    return false;
  }
  // The NetBIOS form Windows gives: the first label, upper case, 15 at most.
  std::string name;
  for (const char* p = host; *p && *p != '.' && name.size() < 15; ++p)
    name += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  if (name.empty()) {
    SetLastError(posix::kErrGenFailure);
    return false;
  }
  if (out) *out = name;
  return true;
}

}  // namespace platform
