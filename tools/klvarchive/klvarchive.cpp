// klvarchive create ARCHIVE DIR [NAME...] | list ARCHIVE |
// extract ARCHIVE DIR [PREFIX] | cat ARCHIVE NAME
#include "klvarchive.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "klv2/klv2.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/thread.h"

namespace klvarchive {
namespace {

using namespace KLV2;

const char kUsage[] =
    "usage: klvarchive create [--version A.B.C.D] ARCHIVE DIR [NAME...]\n"
    "       klvarchive list ARCHIVE\n"
    "       klvarchive extract ARCHIVE DIR [PREFIX]\n"
    "       klvarchive cat ARCHIVE NAME\n"
    "\n"
    "  create   packs every visible file below DIR; entry names are relative to\n"
    "           DIR with \"\\\" as separator (hidden files and links are left out;\n"
    "           names that differ only in case are refused); with NAMEs, exactly\n"
    "           those files of DIR, in that order (\"\\\" or \"/\" separated)\n"
    "  list     prints the archive's version, then per entry: name, unpacked\n"
    "           size, block size, offset (separated by tabs)\n"
    "  extract  writes every entry, or those whose name begins with PREFIX\n"
    "           (ignoring case), below DIR; names that would leave DIR are refused\n"
    "  cat      writes one entry's content to standard output\n"
    "\n"
    "Paths are the system's own. Exit status: 0 ok, 1 failure, 2 usage error.\n";

// A status line on a terminal, at most every 100 ms.
class Progress {
 public:
  // The status line is drawn only when err is the process's stderr and that stderr is a terminal,
  // so redirected output never gets carriage returns.
  Progress(std::FILE* err, const char* verb, size_t total)
      : err_(err), verb_(verb), total_(total),
        enabled_(err == stderr && platform::StderrIsTerminal()) {}
  ~Progress() { Clear(); }

  void Step(size_t done, const std::string& name) {
    if (!enabled_) return;
    uint32_t now = platform::GetTickCount();
    // Redraws at most every 100 ms, except that the final step (done+1 == total) is always shown;
    // the unsigned subtraction stays right when the tick counter wraps.
    if (shown_ && now - last_ < 100 && done + 1 < total_) return;
    last_ = now;
    std::string line = std::string(verb_) + " " + std::to_string(done + 1) + "/" +
                       std::to_string(total_) + " " + name;
    // Padding to the full width overwrites any longer line drawn before; longer names are cut to
    // fit.
    line.resize(Width(), ' ');
    std::fprintf(err_, "\r%s", line.c_str());
    std::fflush(err_);
    shown_ = true;
  }

  void Clear() {
    if (!shown_) return;
    // Blanks the line and returns the cursor, so later messages start on a clean line; the
    // destructor does this on every exit path.
    std::fprintf(err_, "\r%s\r", std::string(Width(), ' ').c_str());
    std::fflush(err_);
    shown_ = false;
  }

 private:
  static size_t Width() {
    int width = platform::TerminalWidth();
    // One column less than the terminal, so writing the last column cannot wrap to a new line; 79
    // when the width is unknown or too small.
    return width > 1 ? static_cast<size_t>(width - 1) : 79;
  }

  std::FILE* err_;
  const char* verb_;
  size_t total_;
  bool enabled_;
  bool shown_ = false;
  uint32_t last_ = 0;
};

std::string WithSeparator(std::string path) {
  // An empty path becomes just "\", so callers can always append an entry name.
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters are folded; other bytes must match exactly.
    char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

std::string UpperText(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return text;
}

// Entry names are looked up without regard to case, and Windows folders hold
// no two names that differ only in case: such a pair cannot be kept apart.
// Gives the first name that collides with `name`, or empty.
std::string Collision(std::map<std::string, std::string>* seen, const std::string& name) {
  // emplace does not overwrite an existing key, so on a clash at->second is the name seen first:
  // "Readme.txt" then "README.TXT" returns "Readme.txt".
  auto [at, added] = seen->emplace(UpperText(name), name);
  return added ? std::string() : at->second;
}

bool ParseVersion(const char* text, uint16_t* version, uint16_t* revision) {
  unsigned parts[4];
  int used = 0;
  if (std::sscanf(text, "%u.%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4 ||
      text[used] != '\0') {
    return false;
  }
  for (unsigned part : parts) {
    if (part > 255) return false;
  }
  *version = static_cast<uint16_t>((parts[0] << 8) | parts[1]);
  *revision = static_cast<uint16_t>((parts[2] << 8) | parts[3]);
  return true;
}

// The names an archive lists, in table order.
std::vector<ArchiveEntry*> Entries(Archive* archive) {
  std::vector<ArchiveEntry*> out;
  // The entry pointers are collected and the iterator released before returning, so callers can
  // loop over a plain vector.
  Iterator* entries = archive->GetIterator(kIterSnapshot);
  if (entries == nullptr) return out;
  for (entries->First(); !entries->IsEnd(); entries->Next()) {
    out.push_back(static_cast<ArchiveEntry*>(entries->Current()));
  }
  archive->ReleaseIterator(&entries);
  return out;
}

// Reads the 8-byte frame of an entry's block: false when it cannot be read.
bool ReadFrame(Stream* file, ArchiveEntry* entry, uint8_t frame[8]) {
  // A negative offset, a failed seek, a short read or a stream error all return false, and List
  // then prints "?" for the size.
  return file != nullptr && entry->GetOffset() >= 0 && file->Seek(entry->GetOffset()) == kOk &&
         file->Read(frame, 8) == 8 && !file->HasError();
}

class Tool {
 public:
  Tool(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

  int Fail(const std::string& message) {
    std::fprintf(err_, "klvarchive: %s\n", message.c_str());
    return 1;
  }

  // The archive file opened read-only beside the Archive, for block frames.
  Stream* OpenRawFile(const std::string& path) {
    // Kept in raw_, so the returned Stream lives as long as the Tool; on any failure nullptr is
    // returned and List still runs without frames.
    raw_.reset(CreateElement<BinaryStream>(kTypeBinaryStream));
    if (!raw_ || raw_->SetPath(path.c_str()) != kOk) return nullptr;
    Stream* stream = FacetOf<Stream>(raw_.get());
    stream->SetMode(kModeRead);
    return stream->Open() == kOk ? stream : nullptr;
  }

  // Returns 0 on success, or Fail's exit code 1, which callers return unchanged.
  int OpenForReading(const std::string& nativePath, Held<Archive>* archive, std::string* path) {
    *path = platform::WindowsPath(nativePath);
    archive->reset(CreateElement<Archive>(kTypeArchive));
    if (!*archive) return Fail("out of memory");
    (*archive)->SetMode(kModeRead);
    // Checked before Open so a missing file gets its own message instead of the "not a KLV
    // archive" one.
    if (!platform::PathExists(*path)) return Fail(nativePath + ": no such file");
    if ((*archive)->Open(path->c_str()) != kOk) {
      return Fail(nativePath + ": not a KLV archive, or its table is damaged");
    }
    return 0;
  }

  int Create(const std::string& nativeArchive, const std::string& nativeDir, const char* version,
             const std::vector<std::string>& chosen) {
    // Version values used when --version is not given.
    uint16_t major = 256;
    uint16_t minor = 92;
    if (version != nullptr && !ParseVersion(version, &major, &minor)) {
      return Fail(std::string("not a version (A.B.C.D, each 0-255): ") + version);
    }
    std::string dir = WithSeparator(platform::WindowsPath(nativeDir));
    std::string path = platform::WindowsPath(nativeArchive);
    // Written beside the archive first: an old archive stays until the new one is complete.
    std::string part = path + ".part";
    if (!platform::IsDirectory(dir)) return Fail(nativeDir + ": not a folder");

    std::vector<std::string> names;
    std::map<std::string, std::string> seen;
    std::string clash;
    // Each given name is copied, has its "/" turned into "\" and must be a safe relative name
    // naming a plain file (no folder or link) in DIR.
    for (std::string name : chosen) {
      for (char& c : name) {
        if (c == '/') c = '\\';
      }
      std::string source = dir + name;
      if (!IsSafeEntryName(name.c_str())) return Fail("not a name inside the folder: " + name);
      if (!platform::PathExists(source) || platform::IsDirectory(source) || platform::IsLink(source)) {
        return Fail(name + ": not a file in " + nativeDir);
      }
      std::string first = Collision(&seen, name);
      // Only the first clash is kept, and the failure comes after all names are gathered, so one
      // message names a pair.
      if (!first.empty() && clash.empty()) clash = "\"" + first + "\" and \"" + name + "\"";
      names.push_back(name);
    }
    // Without names, the files to pack are the visible files at every depth,
    // as the archive's own folder packing walks them.
    Held<FileSystemIterator> walker = MakeHeld<FileSystemIterator>(kTypeFileSystemIterator);
    if (!walker) return Fail("out of memory");
    walker->SetRoot(dir.c_str());
    walker->SetReportFolders(0);
    walker->SetCollect(1);
    // The walk runs only without chosen names; with names, found stays null and the block is
    // skipped.
    if (chosen.empty()) walker->Run(0);
    if (Iterator* found = chosen.empty() ? walker->GetResults(nullptr) : nullptr) {
      for (found->First(); !found->IsEnd(); found->Next()) {
        const char* name = static_cast<String*>(found->Current())->GetText();
        std::string source = dir + name;
        // Skips links, and the archive and its ".part" file when they lie inside DIR, so the
        // archive is never packed into itself; compared ignoring case as Windows paths are.
        if (platform::IsLink(source) || SameText(source, path) || SameText(source, part)) continue;
        std::string first = Collision(&seen, name);
        if (!first.empty() && clash.empty()) clash = "\"" + first + "\" and \"" + name + "\"";
        names.push_back(name);
      }
      walker->ReleaseResults(found);
    }
    if (!clash.empty()) {
      return Fail("cannot pack " + clash + ": entry names differ only in case");
    }

    // A leftover part file from an earlier run is removed first; failing that stops before
    // anything is written.
    if (platform::PathExists(part) && !platform::DeleteFile(part)) {
      return Fail(platform::NativePath(part) + ": cannot remove the unfinished archive");
    }
    Held<Archive> archive = MakeHeld<Archive>(kTypeArchive);
    if (!archive) return Fail("out of memory");
    archive->SetMode(kModeWrite);
    archive->SetVersion(major);
    archive->SetRevision(minor);
    if (archive->Open(part.c_str()) != kOk) return Fail(nativeArchive + ": cannot create the file");

    Progress progress(err_, "packing", names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      progress.Step(i, names[i]);
      // On a failed add the partial part file is closed and deleted, so the existing archive is
      // left as it was.
      if (archive->AddFile((dir + names[i]).c_str(), names[i].c_str()) != kOk) {
        progress.Clear();
        archive->Close();
        platform::DeleteFile(part);
        return Fail("cannot add " + names[i] + " (" + platform::NativePath(dir + names[i]) + ")");
      }
    }
    progress.Clear();
    // With no names, the part file is rewritten as an empty archive after Close.
    bool written = archive->Close() == kOk && (!names.empty() || WriteEmptyArchive(part, major, minor));
    // MoveFile with replace puts the new archive in place only after it is complete; any failure
    // deletes the part file.
    if (!written || !platform::MoveFile(part, path, platform::kMoveReplaceExisting)) {
      platform::DeleteFile(part);
      return Fail(nativeArchive + ": cannot write the archive");
    }
    return 0;
  }

  // An archive without entries: header and an empty table.
  bool WriteEmptyArchive(const std::string& path, uint16_t version, uint16_t revision) {
    // Version and revision bytes are stored high byte first, the split that List reverses with ">>
    // 8" and "& 255".
    const uint8_t bytes[20] = {'K', 'L', 'V', 1,
                               static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version),
                               static_cast<uint8_t>(revision >> 8), static_cast<uint8_t>(revision),
                               'R', 'A', 'W', 0, 12, 0, 0, 0, 0, 0, 0, 0};
    Held<FileFunc> files = MakeHeld<FileFunc>(kTypeFileFunc);
    return files && files->WriteWholeFile(path.c_str(), bytes, sizeof bytes) == kOk;
  }

  int List(const std::string& nativeArchive) {
    Held<Archive> archive;
    std::string path;
    if (int failed = OpenForReading(nativeArchive, &archive, &path)) return failed;
    Stream* file = OpenRawFile(path);
    std::fprintf(out_, "version %u.%u.%u.%u\n", archive->GetVersion() >> 8, archive->GetVersion() & 255u,
                 archive->GetRevision() >> 8, archive->GetRevision() & 255u);
    for (ArchiveEntry* entry : Entries(archive.get())) {
      uint8_t frame[8];
      std::string unpacked = "?";
      if (ReadFrame(file, entry, frame)) {
        // Frame bytes 4 to 7 hold the unpacked length, least significant first: 0x10, 0x27, 0, 0
        // gives 10000.
        uint32_t length = static_cast<uint32_t>(frame[4]) | (static_cast<uint32_t>(frame[5]) << 8) |
                          (static_cast<uint32_t>(frame[6]) << 16) | (static_cast<uint32_t>(frame[7]) << 24);
        unpacked = std::to_string(length);
      }
      // Columns: name (empty when the entry has none), unpacked length or "?", block size, offset.
      std::fprintf(out_, "%s\t%s\t%u\t%u\n", entry->GetName() ? entry->GetName() : "", unpacked.c_str(),
                   static_cast<uint32_t>(entry->GetSize()), static_cast<uint32_t>(entry->GetOffset()));
    }
    // A failed flush of the listing is reported and gives exit code 1.
    return std::fflush(out_) == 0 ? 0 : Fail("cannot write the listing");
  }

  int Extract(const std::string& nativeArchive, const std::string& nativeDir, const char* prefix) {
    Held<Archive> archive;
    std::string path;
    if (int failed = OpenForReading(nativeArchive, &archive, &path)) return failed;
    std::string dir = platform::WindowsPath(nativeDir);
    Held<FileFunc> files = MakeHeld<FileFunc>(kTypeFileFunc);
    if (!files) return Fail("out of memory");

    // The entries to write, checked before anything is written.
    struct Job {
      ArchiveEntry* entry;
      std::string target;
    };
    std::vector<Job> jobs;
    std::map<std::string, std::string> seen;
    // Every selected entry is checked for prefix, safe target and case clash before any file is
    // written, so a refused entry leaves nothing half extracted.
    for (ArchiveEntry* entry : Entries(archive.get())) {
      const char* name = entry->GetName() ? entry->GetName() : "";
      const char* rest = name;
      if (prefix != nullptr) {
        size_t length = std::strlen(prefix);
        // Names shorter than the prefix, or not starting with it ignoring case, are skipped; with
        // prefix "Data\" the entry "DATA\a.txt" is written as "a.txt" below DIR.
        if (std::strlen(name) < length || !SameText(std::string(name, length), prefix)) continue;
        rest = name + length;
      }
      std::string target;
      if (!IsSafeEntryName(name) || !JoinEntryTarget(dir.c_str(), rest, &target)) {
        return Fail("refusing entry \"" + std::string(name) + "\": its name would leave " + nativeDir);
      }
      // The clash check uses the full entry name, not the stripped rest.
      std::string first = Collision(&seen, name);
      if (!first.empty()) {
        return Fail("refusing entry \"" + std::string(name) + "\": it differs from \"" + first +
                    "\" only in case and would take its place");
      }
      jobs.push_back({entry, target});
    }

    Progress progress(err_, "extracting", jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      const char* name = jobs[i].entry->GetName();
      progress.Step(i, name);
      const std::string& target = jobs[i].target;
      // A link inside the folder is never followed: nothing outside it is
      // touched through one.
      if (platform::HasLinkBelow(dir, target)) {
        progress.Clear();
        return Fail("refusing entry \"" + std::string(name) + "\": a symbolic link stands on its way (" +
                    platform::NativePath(target) + ")");
      }
      // Link check repeated once the folders exist, covering the folders CreateFolders has just
      // made.
      if (files->CreateFolders(target.c_str()) != kOk || platform::HasLinkBelow(dir, target)) {
        progress.Clear();
        return Fail("cannot make the folder for " + std::string(name) + " (" +
                    platform::NativePath(target) + ")");
      }
      // ExtractFile is given the full entry name; the stripped rest only shapes the target path.
      if (archive->ExtractFile(target.c_str(), name) == kOk) continue;
      progress.Clear();
      return Fail("cannot extract " + std::string(name) + " to " + platform::NativePath(target) +
                  " (damaged entry, or the file cannot be written)");
    }
    return 0;
  }

  int Cat(const std::string& nativeArchive, const char* name) {
    Held<Archive> archive;
    std::string path;
    if (int failed = OpenForReading(nativeArchive, &archive, &path)) return failed;
    // HasEntry first, so a missing entry and a damaged one get different messages.
    if (archive->HasEntry(name) != kOk) return Fail(std::string(name) + ": no such entry");
    Stream* content = archive->OpenEntry(name);
    if (content == nullptr) return Fail(std::string(name) + ": the entry is damaged");
    int size = 0;
    content->GetSize(&size);
    std::vector<char> chunk(65536);
    for (int done = 0; done < size;) {
      // Reads min(remaining, 65536) bytes each round: a 100000-byte entry is read as 65536 then
      // 34464; any short read fails.
      int want = size - done < static_cast<int>(chunk.size()) ? size - done : static_cast<int>(chunk.size());
      int got = content->Read(chunk.data(), want);
      if (got != want) return Fail(std::string(name) + ": cannot read the entry");
      if (std::fwrite(chunk.data(), 1, static_cast<size_t>(got), out_) != static_cast<size_t>(got)) {
        return Fail("cannot write to standard output");
      }
      done += got;
    }
    archive->CloseEntry();
    return std::fflush(out_) == 0 ? 0 : Fail("cannot write to standard output");
  }

 private:
  std::FILE* out_;
  std::FILE* err_;
  Held<BinaryStream> raw_;
};

int Usage(std::FILE* err, const char* problem) {
  if (problem) std::fprintf(err, "klvarchive: %s\n", problem);
  std::fputs(kUsage, err);
  return 2;
}

}  // namespace

int Run(int argc, char** argv, std::FILE* out, std::FILE* err) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& arg : args) {
    // --help or -h anywhere in the arguments wins, printing to out with status 0 before any other
    // check.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, out);
      return 0;
    }
  }
  if (args.empty()) return Usage(err, "no command");
  std::string command = args[0];
  const char* version = nullptr;
  if (command == "create" && args.size() >= 3 && args[1] == "--version") {
    // args skips argv[0], so the value at args[2] is argv[3]; --version is recognised only right
    // after "create".
    version = argv[3];
    args.erase(args.begin() + 1, args.begin() + 3);
  }
  // count excludes the command itself.
  size_t count = args.size() - 1;
  bool fits = (command == "create" && count >= 2) || (command == "list" && count == 1) ||
              (command == "extract" && (count == 2 || count == 3)) || (command == "cat" && count == 2);
  // The command name is checked before the argument count, so an unknown command gets its own
  // message.
  if (command != "create" && command != "list" && command != "extract" && command != "cat") {
    return Usage(err, ("unknown command: " + command).c_str());
  }
  if (!fits) return Usage(err, ("wrong number of arguments for " + command).c_str());

  Core* core = StartLibraryCore();
  if (core == nullptr) {
    std::fprintf(err, "klvarchive: cannot start the component library\n");
    return 1;
  }
  int result;
  {
    Tool tool(out, err);
    if (command == "create") {
      result = tool.Create(args[1], args[2], version, std::vector<std::string>(args.begin() + 3, args.end()));
    } else if (command == "list") {
      result = tool.List(args[1]);
    } else if (command == "extract") {
      result = tool.Extract(args[1], args[2], count == 3 ? args[3].c_str() : nullptr);
    } else {
      result = tool.Cat(args[1], args[2].c_str());
    }
  }
  StopCore(core);
  return result;
}

}  // namespace klvarchive
