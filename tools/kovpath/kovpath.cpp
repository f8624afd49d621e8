// kovpath: shows how the platform layer maps paths and where its folders are,
// and checks that its services work on this machine.
//
//   kovpath --to-windows NATIVE...   host paths as Windows paths
//   kovpath --to-native WINDOWS...   Windows paths as host paths
//   kovpath --folders                the system, temporary and known folders
//   kovpath --check                  a smoke check of the platform services
//   kovpath --registry KEY...        a registry key with its values and subkeys
//
// Exit codes: 0 success, 1 a failure, 2 a usage error.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/thread.h"

namespace {

// Runs one command chosen by argv[1]: mapping paths between host and Windows form, printing a
// table of folders, a smoke check of the platform services, or a recursive dump of registry keys.
// The three check functions share one Checker, which prints a line for each check and remembers
// whether any check failed. The registry dump runs through SplitKey, then ShowKey, which recurses
// into subkeys and uses ShowValue for each value. Every usage problem returns 2 through Usage, and
// failures of the platform calls return 1.
const char kUsage[] =
    "usage: kovpath --to-windows NATIVE...\n"
    "       kovpath --to-native WINDOWS...\n"
    "       kovpath --folders\n"
    "       kovpath --check\n"
    "       kovpath --registry KEY...\n"
    "\n"
    "  --to-windows  print each host path as the Windows path the programs use\n"
    "  --to-native   print each Windows path as the host path it is mapped to\n"
    "  --folders     print the system, temporary and known folders, Windows path\n"
    "                and host path, creating them as Windows always has them\n"
    "  --check       check the platform services: a file in the temporary folder\n"
    "                (write, positioned read, set end, move, list), a registry\n"
    "                value under HKCU\\Software\\KOV\\smoke, and a message posted\n"
    "                to a window; one line per check\n"
    "  --registry    print each key (ROOT\\path, ROOT one of HKCR, HKCU, HKLM,\n"
    "                HKU, HKCC or their long names) with its values, then its\n"
    "                subkeys the same way\n"
    "  --help        this text\n"
    "\n"
    "The prefix root comes from KOV_ROOT (default $XDG_DATA_HOME/kov, else\n"
    "~/.local/share/kov). Exit codes: 0 success, 1 failure, 2 usage error.\n";

// Prints the problem and then the full usage text to stderr, and returns 2 so that callers can
// simply write return Usage(...).
int Usage(const char* problem) {
  std::fprintf(stderr, "kovpath: %s\n%s", problem, kUsage);
  return 2;
}

// Each row pairs a label with a getter that fills in the Windows path and reports success. A row
// that fails goes to stderr with GetLastError and sets rc to 1, and the remaining rows still
// print.
int Folders() {
  struct Row {
    const char* name;
    std::function<bool(std::string*)> get;
  };
  // Wraps a KnownFolder in a getter so that every row has one signature. The system and temp rows
  // count an empty string as failure instead.
  auto known = [](platform::KnownFolder f) {
    return [f](std::string* out) { return platform::GetKnownFolder(f, out); };
  };
  const Row rows[] = {
      {"system", [](std::string* out) { *out = platform::GetSystemDirectory(); return !out->empty(); }},
      {"temp", [](std::string* out) { *out = platform::GetTempPath(); return !out->empty(); }},
      {"program-files", known(platform::KnownFolder::kProgramFiles)},
      {"local-appdata", known(platform::KnownFolder::kLocalAppData)},
      {"appdata", known(platform::KnownFolder::kAppData)},
      {"desktop", known(platform::KnownFolder::kDesktop)},
      {"windows", known(platform::KnownFolder::kWindows)},
  };
  int rc = 0;
  std::string root = platform::PrefixRoot();
  if (!root.empty()) std::printf("%-14s %s\n", "root", root.c_str());
  for (const Row& row : rows) {
    std::string path;
    if (!row.get(&path)) {
      std::fprintf(stderr, "kovpath: cannot determine the %s folder (error %u)\n", row.name, platform::GetLastError());
      rc = 1;
      continue;
    }
    // The columns are the label, the Windows path padded to 36 characters, and the host path that
    // NativePath maps it to.
    std::printf("%-14s %-36s %s\n", row.name, path.c_str(), platform::NativePath(path).c_str());
  }
  return rc;
}

// ---------------------------------------------------------------- --check

class Checker {
 public:
  // Records one check: prints its line and remembers a failure.
  bool Report(bool ok, const std::string& what, const std::string& detail = {}) {
    if (ok) {
      std::printf("ok    %s\n", what.c_str());
    } else {
      // The error code is read before anything is printed, so the code reported is the one left by
      // the failed check. Callers that get result codes instead store them with SetLastError
      // before calling Report.
      uint32_t error = platform::GetLastError();
      std::printf("FAIL  %s%s%s (error %u)\n", what.c_str(), detail.empty() ? "" : ": ", detail.c_str(), error);
      failed_ = true;
    }
    // Flushing makes each line appear as soon as its check ends, even while a later check is still
    // waiting, such as the message wait of up to 10 seconds.
    std::fflush(stdout);
    return ok;
  }
  bool Failed() const { return failed_; }

 private:
  bool failed_ = false;
};

// A name part that differs between runs, also between runs at the same moment.
std::string RunTag() {
  // The static is computed once per process, so the folder name, the registry value name and the
  // value text of one run share the same tag. The random part adds up to nine digits (device() %
  // 1000000000), which keeps two runs started in the same tick apart.
  static const std::string tag = [] {
    std::random_device device;
    return std::to_string(platform::GetTickCount()) + "-" + std::to_string(device() % 1000000000u);
  }();
  return tag;
}

// Uses xorshift32 from a fixed seed, so the same size always gives the same bytes. Each byte is
// the low 8 bits of the state.
std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> v(size);
  uint32_t x = 2463534242u;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

void CheckFiles(Checker& c) {
  const std::string temp = platform::GetTempPath();
  // The run tag is appended straight to the temporary path, and every later file check works
  // inside this folder.
  const std::string folder = temp + "kovpath-check-" + RunTag();
  if (!c.Report(platform::CreateDirectory(folder), "create folder " + folder)) return;
  const std::string first = folder + "\\check.bin", second = folder + "\\moved.bin";
  const std::vector<uint8_t> data = Pattern(65536);
  {
    // kCreateNew fails if the file already exists, and the run tag keeps the folder new on each
    // run.
    platform::File f = platform::File::Open(first, platform::kAccessRead | platform::kAccessWrite,
                                            platform::kShareRead, platform::Disposition::kCreateNew);
    if (c.Report(f.IsOpen(), "create file " + first)) {
      uint32_t done = 0;
      c.Report(f.Write(data.data(), static_cast<uint32_t>(data.size()), &done) && done == data.size(),
               "write 65536 bytes");
      // After the write of 65536 bytes the position is at the end, so this read only matches if
      // ReadAt uses its own offset, 40000, rather than the current position.
      std::vector<uint8_t> back(1000);
      bool read = f.ReadAt(40000, back.data(), 1000, &done) && done == 1000 &&
                  std::memcmp(back.data(), data.data() + 40000, 1000) == 0;
      c.Report(read, "positioned read at 40000");
      uint64_t size = 0;
      // Seeking to 4096 and then calling SetEnd should cut the file to 4096 bytes. The detail
      // shows the size actually read back, which stays 0 if an earlier step failed and
      // short-circuited the chain.
      c.Report(f.Seek(4096, platform::SeekOrigin::kBegin) && f.SetEnd() && f.GetSize(&size) && size == 4096,
               "set end of file at 4096", "size " + std::to_string(size));
      c.Report(f.Close(), "close");
    }
  }
  // The block above has already closed the file, so the move works on a file with no open handle.
  c.Report(platform::MoveFile(first, second, platform::kMoveReplaceExisting), "move to " + second);
  std::vector<platform::DirEntry> entries;
  // After the move, the folder should hold only moved.bin, as a 4096-byte file. The detail reports
  // how many entries were listed.
  bool listed = platform::ListDirectory(folder, &entries) && entries.size() == 1 && entries[0].name == "moved.bin" &&
                !entries[0].directory && entries[0].size == 4096;
  c.Report(listed, "list folder", std::to_string(entries.size()) + " entries");
  // The file is deleted first because the folder must be empty before it can be removed. The &&
  // skips the removal if the delete fails.
  bool cleaned = platform::DeleteFile(second) && platform::RemoveDirectory(folder);
  c.Report(cleaned, "delete file and folder");
}

void CheckRegistry(Checker& c) {
  namespace reg = platform::reg;
  reg::HKey key = nullptr;
  // The registry functions return result codes instead of setting the last error, so each code is
  // stored with SetLastError for Report to print.
  long rc = reg::CreateKey(reg::CurrentUser(), "Software\\KOV\\smoke", reg::kKeyAllAccess, &key);
  platform::SetLastError(static_cast<uint32_t>(rc));
  if (!c.Report(rc == 0, "open HKCU\\Software\\KOV\\smoke")) return;
  const std::string name = "check-" + RunTag(), text = "kovpath " + RunTag();
  // The size counts the terminating NUL, which is text.size() + 1.
  rc = reg::SetValue(key, name.c_str(), reg::kSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
  platform::SetLastError(static_cast<uint32_t>(rc));
  c.Report(rc == 0, "set value " + name);
  // Reading the value back under an upper-case name checks that value names match without regard
  // to case. For example, check-123-456 is queried as CHECK-123-456.
  std::string upper = name;
  for (char& ch : upper) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  // The text is "kovpath " plus a tag of at most 10 + 1 + 9 characters, so 28 characters plus a
  // NUL, which fits in 128 bytes.
  char buf[128] = {};
  uint32_t size = sizeof buf, type = 0;
  rc = reg::QueryValue(key, upper.c_str(), &type, buf, &size);
  platform::SetLastError(static_cast<uint32_t>(rc));
  // The buffer is passed as the detail, so a failure shows what was actually read.
  c.Report(rc == 0 && type == reg::kSz && text == buf, "read it back as " + upper, buf);
  rc = reg::DeleteValue(key, name.c_str());
  platform::SetLastError(static_cast<uint32_t>(rc));
  c.Report(rc == 0, "delete it");
  reg::CloseKey(key);
}

// The window procedure records wParam and the thread it ran on. Another thread posts the message,
// and this thread pumps messages so the post is dispatched here.
void CheckMessages(Checker& c) {
  constexpr uint32_t kCheckMessage = platform::kWmUser + 7;
  platform::Event received(true, false);
  uintptr_t got = 0;
  uint32_t procThread = 0;
  platform::MessageWindow window;
  bool created = window.Create([&](uint32_t message, uintptr_t wParam, intptr_t) -> intptr_t {
    if (message == kCheckMessage) {
      got = wParam;
      procThread = platform::GetCurrentThreadId();
      received.Set();
    }
    return 0;
  });
  if (!c.Report(created, "create message window")) return;
  platform::WindowHandle handle = window.Handle();
  platform::Thread poster;
  // The thread's exit code is 0 when the post succeeds, and otherwise the poster's GetLastError.
  bool started = poster.Start([handle, kCheckMessage] {
    return platform::PostMessage(handle, kCheckMessage, 1234, 0) ? 0u : platform::GetLastError();
  });
  if (!c.Report(started, "start posting thread")) return;
  // A plain wait would block the thread that owns the window, so the posted message would never be
  // dispatched. The pump gives up after 10000 ms.
  platform::WaitResult r = platform::WaitWithMessagePump(received, 10000);
  poster.Wait(platform::kInfinite);
  // The code starts at 1, so it counts as a failure unless GetExitCode stores 0.
  uint32_t code = 1;
  poster.GetExitCode(&code);
  platform::SetLastError(code);
  c.Report(code == 0, "post message from another thread");
  // procThread matching this thread shows the message was dispatched on the window's thread and
  // not on the poster's thread.
  c.Report(r == platform::WaitResult::kSignaled && got == 1234 && procThread == platform::GetCurrentThreadId(),
           "message dispatched to the window on its own thread");
}

// ---------------------------------------------------------------- --registry

namespace reg = platform::reg;

// Splits the text at the first backslash and upper-cases the ASCII root part, so "hkcu\Software"
// matches HKCU. rootName always gets the long name. Trailing backslashes are removed, so "HKLM"
// and "HKLM\" both give an empty subkey. An unknown root returns false and leaves the outputs
// untouched.
bool SplitKey(const std::string& text, reg::HKey* root, std::string* rootName, std::string* subKey) {
  const struct {
    const char* shortName;
    const char* longName;
    reg::HKey (*root)();
  } roots[] = {{"HKCR", "HKEY_CLASSES_ROOT", reg::ClassesRoot}, {"HKCU", "HKEY_CURRENT_USER", reg::CurrentUser},
               {"HKLM", "HKEY_LOCAL_MACHINE", reg::LocalMachine}, {"HKU", "HKEY_USERS", reg::Users},
               {"HKCC", "HKEY_CURRENT_CONFIG", reg::CurrentConfig}};
  const size_t slash = text.find('\\');
  std::string head = text.substr(0, slash);
  for (char& ch : head) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  for (const auto& r : roots) {
    if (head == r.shortName || head == r.longName) {
      *root = r.root();
      *rootName = r.longName;
      *subKey = slash == std::string::npos ? std::string() : text.substr(slash + 1);
      while (!subKey->empty() && subKey->back() == '\\') subKey->pop_back();
      return true;
    }
  }
  return false;
}

std::string ShowValue(uint32_t type, const std::vector<char>& data) {
  // A string is cut at its first NUL, or at the end of the data when it has none.
  if (type == reg::kSz || type == reg::kExpandSz) return "\"" + std::string(data.data(), strnlen(data.data(), data.size())) + "\"";
  // A DWORD is shown in decimal only when it is exactly 4 bytes long. Any other value falls
  // through to the size and type form.
  if (type == reg::kDword && data.size() == 4) {
    uint32_t value = 0;
    std::memcpy(&value, data.data(), 4);
    return std::to_string(value) + " (dword)";
  }
  return "(" + std::to_string(data.size()) + " bytes of type " + std::to_string(type) + ")";
}

void ShowKey(reg::HKey key, const std::string& path) {
  std::printf("%s\n", path.c_str());
  uint32_t longestName = 0, longestData = 0, longestKey = 0;
  reg::QueryInfoKey(key, nullptr, &longestKey, nullptr, &longestName, &longestData);
  for (uint32_t i = 0;; ++i) {
    // The buffers are sized from the longest name and data reported for the key. The first nonzero
    // result from EnumValue ends the loop, and this is also how the end of the values is found.
    std::vector<char> name(longestName + 2), data(longestData + 1);
    uint32_t nameLength = static_cast<uint32_t>(name.size()), size = longestData, type = 0;
    if (reg::EnumValue(key, i, name.data(), &nameLength, &type, data.data(), &size) != 0) break;
    data.resize(size);
    // A value with an empty name is the key's default value.
    std::printf("  %s = %s\n", nameLength ? name.data() : "(default)", ShowValue(type, data).c_str());
  }
  for (uint32_t i = 0;; ++i) {
    std::vector<char> name(longestKey + 2);
    uint32_t nameLength = static_cast<uint32_t>(name.size());
    if (reg::EnumKey(key, i, name.data(), &nameLength) != 0) break;
    reg::HKey sub = nullptr;
    // A subkey that cannot be opened for reading is skipped without a message. The others are
    // printed recursively under their parent's path.
    if (reg::OpenKey(key, name.data(), reg::kKeyRead, &sub) != 0) continue;
    ShowKey(sub, path + "\\" + name.data());
    reg::CloseKey(sub);
  }
}

// Keys come from argv[2] onward. An unknown root ends the run with usage code 2, even after
// earlier keys have been printed. A key that cannot be opened sets rc to 1 and the loop continues.
int Registry(int argc, char** argv) {
  int rc = 0;
  for (int i = 2; i < argc; ++i) {
    reg::HKey root = nullptr;
    std::string rootName, subKey;
    if (!SplitKey(argv[i], &root, &rootName, &subKey)) return Usage((std::string("not a registry key: ") + argv[i]).c_str());
    reg::HKey key = nullptr;
    long opened = reg::OpenKey(root, subKey.c_str(), reg::kKeyRead, &key);
    if (opened != 0) {
      std::fprintf(stderr, "kovpath: %s: cannot open the key (error %ld)\n", argv[i], opened);
      rc = 1;
      continue;
    }
    ShowKey(key, subKey.empty() ? rootName : rootName + "\\" + subKey);
    reg::CloseKey(key);
  }
  return rc;
}

// All three groups of checks run even after a failure. Only Failed decides the exit code.
int Check() {
  Checker c;
  CheckFiles(c);
  CheckRegistry(c);
  CheckMessages(c);
  if (c.Failed()) {
    std::fprintf(stderr, "kovpath: the platform check failed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--to-windows" || command == "--to-native") {
    if (argc < 3) return Usage((command + " needs at least one path").c_str());
    for (int i = 2; i < argc; ++i) {
      // Stops at the first path whose mapping comes out empty, after printing the paths before it.
      std::string out = command == "--to-windows" ? platform::WindowsPath(argv[i]) : platform::NativePath(argv[i]);
      if (out.empty()) {
        std::fprintf(stderr, "kovpath: cannot map the empty path\n");
        return 1;
      }
      std::printf("%s\n", out.c_str());
    }
    return 0;
  }
  if (command == "--registry") {
    if (argc < 3) return Usage("--registry needs at least one key");
    return Registry(argc, argv);
  }
  // This is checked before the command is recognized, so "--bogus x" reports "takes no arguments"
  // rather than an unknown command.
  if (argc > 2) return Usage((command + " takes no arguments").c_str());
  if (command == "--folders") return Folders();
  if (command == "--check") return Check();
  return Usage(("unknown command " + command).c_str());
}
