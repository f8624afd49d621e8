// The "KLV" archive: golden bytes, round trips, unsafe names and damaged files.
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "klv2_test_util.h"
#include "platform/testing.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace KLV2;
using klv2test::Append;
using klv2test::Bytes;
using klv2test::Frame;
using klv2test::HandArchive;
using klv2test::HandEntry;
using klv2test::Klv2Test;
using klv2test::ReadAll;

// compress2 sets size to the bytes it actually wrote, so the resize trims the compressBound buffer
// to the real zlib stream; level 9 gives the 0x78 0xDA header seen in the golden bytes.
std::vector<uint8_t> Pack(const std::vector<uint8_t>& content) {
  uLongf size = compressBound(static_cast<uLong>(content.size()));
  std::vector<uint8_t> out(size);
  compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), 9);
  out.resize(size);
  return out;
}
// A "PAC" frame records the unpacked length before the zlib data, as in the golden bytes: for
// "abc" the length field is 3.
std::vector<uint8_t> Packed(const std::string& text) {
  return Frame("PAC", static_cast<uint32_t>(text.size()), Pack(Bytes(text)));
}

// root_ is declared before archive_, so members are destroyed in reverse order: the archive is
// released before the scoped root folder goes away.
class ArchiveTest : public Klv2Test {
 protected:
  // The archive API takes backslash paths under the root, so "box/inner" becomes the root's
  // Windows folder followed by \box\inner.
  std::string Win(const std::string& relative) const {
    std::string path = root_.dir().windows() + "\\" + relative;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  // The same relative path, for the test's own checks on the host file system.
  std::string Native(const std::string& relative) const { return root_.dir().Native(relative); }

  // The mode is set before Open because SetMode fails with 1 on an open archive. Open's return
  // goes to result, 0 meaning success.
  Archive* OpenArchive(const std::string& relative, int mode, int* result) {
    archive_.reset(CreateElement<Archive>(kTypeArchive));
    EXPECT_TRUE(archive_);
    archive_->SetMode(mode);
    *result = archive_->Open(Win(relative).c_str());
    return archive_.get();
  }
  // The reset comes first so the previous archive lets go of hand.klv before it is overwritten.
  Archive* WriteHand(const std::vector<uint8_t>& bytes, int* result) {
    archive_.reset();
    kovtest::WriteNativeFile(Native("hand.klv"), bytes);
    return OpenArchive("hand.klv", kModeRead, result);
  }
  // Every snapshot iterator is handed back through ReleaseIterator. Names come in the archive's
  // stored order.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Iterator* entries = archive_->GetIterator(kIterSnapshot);
    for (entries->First(); !entries->IsEnd(); entries->Next()) {
      names.push_back(static_cast<ArchiveEntry*>(entries->Current())->GetName());
    }
    archive_->ReleaseIterator(&entries);
    return names;
  }
  std::vector<uint8_t> EntryContent(const char* name) {
    Stream* stream = archive_->OpenEntry(name);
    if (stream == nullptr) return Bytes("<none>");
    std::vector<uint8_t> content = ReadAll(stream);
    EXPECT_EQ(archive_->CloseEntry(), 0);
    return content;
  }

  kovtest::ScopedKovRoot root_;
  Held<Archive> archive_;
};

TEST_F(ArchiveTest, TwoEntryArchiveGoldenBytes) {
  int result = -1;
  Archive* archive = OpenArchive("two.klv", kModeWrite, &result);
  ASSERT_EQ(result, 0);
  // The mode is stored as 0 for write.
  EXPECT_EQ(archive->GetMode(), 0) << "write is stored as 0";
  Stream* a = archive->BeginEntry("a");
  ASSERT_NE(a, nullptr);
  // While "a" is open, a second BeginEntry returns null.
  EXPECT_EQ(archive->BeginEntry("c"), nullptr) << "one entry at a time";
  EXPECT_EQ(a->Write("abc", 3), 3);
  EXPECT_EQ(archive->EndEntry(), 0);
  // With no entry open, EndEntry returns 1.
  EXPECT_EQ(archive->EndEntry(), 1);
  ASSERT_NE(archive->BeginEntry("b"), nullptr);
  EXPECT_EQ(archive->EndEntry(), 0);
  EXPECT_EQ(archive->Close(), 0);

  // The table runs 36 bytes from offset 8 (tag, T, count and two 12-byte records), so the first
  // block starts at 8 + 36 = 44. The name length 2 counts "a" and its terminating zero. The block
  // for "a" is 8 frame bytes + 11 zlib bytes = 19, so "b" starts at 63. The block for "b" is 16
  // bytes, ending the file at 79.
  const std::vector<uint8_t> golden = {
      'K', 'L', 'V', 1, 1, 0, 0, 92,                                   // magic, version 1.0.0.92
      'R', 'A', 'W', 0, 36, 0, 0, 0, 2, 0, 0, 0,                       // table tag, T, count
      2, 0, 'a', 0, 44, 0, 0, 0, 19, 0, 0, 0,                          // a at 44, 19 bytes
      2, 0, 'b', 0, 63, 0, 0, 0, 16, 0, 0, 0,                          // b at 63, 16 bytes
      'P', 'A', 'C', 0, 3, 0, 0, 0,                                    // a's frame
      0x78, 0xDA, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27,  // zlib "abc"
      'P', 'A', 'C', 0, 0, 0, 0, 0,                                    // b's frame
      0x78, 0xDA, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};                 // zlib ""
  EXPECT_EQ(kovtest::ReadNativeFile(Native("two.klv")), golden);

  archive = OpenArchive("two.klv", kModeRead, &result);
  ASSERT_EQ(result, 0);
  // Written without SetVersion, the archive reads back version 256 and revision 92.
  EXPECT_EQ(archive->GetVersion(), 256);
  EXPECT_EQ(archive->GetRevision(), 92);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b"}));
  // Lookup ignores case: "A" finds "a".
  EXPECT_EQ(EntryContent("A"), Bytes("abc"));
  // HasEntry returns 0 for a present entry and 1 for an absent one (see the missing name further
  // down).
  EXPECT_EQ(archive->HasEntry("B"), 0);
  Stream* b = archive->OpenEntry("b");
  ASSERT_NE(b, nullptr) << "an empty entry opens with empty content";
  int bSize = -1;
  EXPECT_EQ(b->GetSize(&bSize), 0);
  EXPECT_EQ(bSize, 0);
  archive->CloseEntry();
  // A second CloseEntry, with nothing open, returns 1.
  EXPECT_EQ(archive->CloseEntry(), 1);
  EXPECT_EQ(archive->Close(), 0);
  EXPECT_EQ(kovtest::ReadNativeFile(Native("two.klv")), golden) << "reading changes nothing";
}

// Three entries are PAC frames and one is a RAW frame holding 5 plain bytes, so both frame kinds
// are read.
TEST_F(ArchiveTest, ReadsAHandWrittenArchive) {
  const std::vector<HandEntry> entries = {
      {"ActiveX\\KLVCtrl1.dll", Packed("control")},
      {"Drivers01\\Kern01.txt", Packed("1.0.0.92")},
      {"Drivers01\\SoundW32.dll", Frame("RAW", 5, Bytes("sound"))},
      {"Firefox\\PluginSetup.xpi", Packed(std::string(5000, 'x'))}};
  // Built with withVersion false, the archive reads back version and revision 0.
  for (bool withVersion : {true, false}) {
    int result = -1;
    Archive* archive = WriteHand(HandArchive(entries, withVersion), &result);
    ASSERT_EQ(result, 0) << withVersion;
    EXPECT_EQ(archive->GetVersion(), withVersion ? 0x0102 : 0);
    EXPECT_EQ(archive->GetRevision(), withVersion ? 0x0304 : 0);
    EXPECT_EQ(Names().size(), 4u);
    EXPECT_EQ(EntryContent("drivers01\\KERN01.TXT"), Bytes("1.0.0.92"));
    EXPECT_EQ(EntryContent("Drivers01\\SoundW32.dll"), Bytes("sound"));
    EXPECT_EQ(archive->HasEntry("Drivers01\\Nothing.dll"), 1);
    // A null name gives a null stream.
    EXPECT_EQ(archive->OpenEntry(nullptr), nullptr);
  }

  // archive_ still holds the archive from the last loop pass (withVersion false).
  Archive* archive = archive_.get();
  fs::create_directories(Native("out"));
  // Entries whose name begins with the prefix are written under the folder with the prefix
  // removed. The prefix is matched ignoring case ("FireFox" against "Firefox"), so PluginSetup.xpi
  // lands directly in out.
  EXPECT_EQ(archive->ExtractAll((Win("out") + "\\").c_str(), "FireFox\\"), 0);
  EXPECT_EQ(kovtest::ReadNativeText(Native("out/PluginSetup.xpi")), std::string(5000, 'x'));
  // The "drv" folder has no trailing backslash and was never created; the listing below shows
  // ExtractAll made it and wrote only the two Drivers01 files.
  EXPECT_EQ(archive->ExtractAll(Win("drv").c_str(), "Drivers01\\"), 0);
  std::set<std::string> written;
  for (const auto& item : fs::directory_iterator(Native("drv"))) written.insert(item.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"Kern01.txt", "SoundW32.dll"}));
  EXPECT_EQ(archive->ExtractAll(Win("none").c_str(), "Nothing\\"), 0) << "no match is no error";

  // ExtractFile overwrites a longer file and cuts it.
  kovtest::WriteNativeFile(Native("kern.txt"), kovtest::PatternBytes(100));
  // The target is a full file path; the 100-byte file is cut down to the 8 bytes of the entry.
  EXPECT_EQ(archive->ExtractFile(Win("kern.txt").c_str(), "DRIVERS01\\kern01.txt"), 0);
  EXPECT_EQ(kovtest::ReadNativeText(Native("kern.txt")), "1.0.0.92");
  // A missing entry returns 1 and creates no file.
  EXPECT_EQ(archive->ExtractFile(Win("x.txt").c_str(), "missing"), 1);
  EXPECT_FALSE(fs::exists(Native("x.txt")));
}

TEST_F(ArchiveTest, AnEmptyEntryEmptiesTheFileItReplaces) {
  int result = -1;
  Archive* archive = WriteHand(HandArchive({{"Dir\\empty.txt", Packed("")}}), &result);
  ASSERT_EQ(result, 0);
  fs::create_directories(Native("all"));
  kovtest::WriteNativeFile(Native("all/empty.txt"), kovtest::PatternBytes(100));
  kovtest::WriteNativeFile(Native("one.txt"), kovtest::PatternBytes(100));
  // The empty entry must truncate each existing 100-byte file to 0 bytes, both through ExtractAll
  // and through ExtractFile.
  EXPECT_EQ(archive->ExtractAll(Win("all").c_str(), "Dir\\"), 0);
  EXPECT_EQ(archive->ExtractFile(Win("one.txt").c_str(), "dir\\EMPTY.txt"), 0);
  EXPECT_EQ(fs::file_size(Native("all/empty.txt")), 0u);
  EXPECT_EQ(fs::file_size(Native("one.txt")), 0u);
}

// An entry is read back while the archive is still open for writing, then writing goes on. All
// three entries must still be readable after Close and a reopen.
TEST_F(ArchiveTest, ReadingWhileWritingKeepsLaterEntries) {
  int result = -1;
  Archive* archive = OpenArchive("mixed.klv", kModeWrite, &result);
  ASSERT_EQ(result, 0);
  for (const char* name : {"a", "b"}) {
    Stream* entry = archive->BeginEntry(name);
    ASSERT_NE(entry, nullptr);
    entry->Write(name, 1);
    EXPECT_EQ(archive->EndEntry(), 0);
  }
  EXPECT_EQ(EntryContent("a"), Bytes("a"));
  Stream* entry = archive->BeginEntry("c");
  ASSERT_NE(entry, nullptr);
  entry->Write("c", 1);
  EXPECT_EQ(archive->EndEntry(), 0);
  EXPECT_EQ(archive->Close(), 0);

  archive = OpenArchive("mixed.klv", kModeRead, &result);
  ASSERT_EQ(result, 0);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(EntryContent(name), Bytes(name)) << name;
}

TEST_F(ArchiveTest, RoundTripOfAFolderTree) {
  std::map<std::string, std::vector<uint8_t>> files = {
      {"top.txt", Bytes("top")},
      {"Empty.bin", {}},
      {"MixedCase/ReadMe.TXT", Bytes("Mixed")},
      {"MixedCase/lower/deeper/data.bin", kovtest::PatternBytes(300000, 7)},
      {"zeros/zeros.bin", std::vector<uint8_t>(100000, 0)},
      {"empty-folder-sibling/e.txt", {}}};
  // Many entries with long names make a table beyond one 4096-byte chunk.
  for (int i = 0; i < 120; ++i) {
    // "many\entry-with-a-rather-long-name-" is 35 characters, so each of these 120 records takes
    // about 50 bytes and the table is about 6000 bytes. Entry i holds i copies of one letter, so
    // entry 0 is empty.
    files["many/entry-with-a-rather-long-name-" + std::to_string(i) + ".txt"] =
        Bytes(std::string(static_cast<size_t>(i), static_cast<char>('a' + i % 26)));
  }
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(Native("src/" + name)).parent_path());
    kovtest::WriteNativeFile(Native("src/" + name), content);
  }
  // Dot-named files, a .git folder, a link out of src and a link loop back to the root are all
  // left out of the expected set. Together with the count check, this requires AddFolder to skip
  // them and not follow links.
  kovtest::WriteNativeFile(Native("src/.hidden"), Bytes("secret"));
  kovtest::WriteNativeFile(Native("src/MixedCase/.hidden.txt"), Bytes("secret"));
  fs::create_directories(Native("src/.git"));
  kovtest::WriteNativeFile(Native("src/.git/config"), Bytes("secret"));
  kovtest::WriteNativeFile(Native("outside.txt"), Bytes("outside"));
  // The error_code overloads report failure instead of throwing, so the test still runs where
  // links cannot be made.
  std::error_code linkError;  // links may be unavailable (Windows without the right)
  fs::create_symlink(Native("outside.txt"), Native("src/link.txt"), linkError);
  fs::create_directory_symlink(Native("."), Native("src/loop"), linkError);

  int result = -1;
  Archive* archive = OpenArchive("tree.klv", kModeWrite, &result);
  ASSERT_EQ(result, 0);
  ASSERT_EQ(archive->AddFolder((Win("src") + "\\").c_str()), 0);
  EXPECT_EQ(archive->Close(), 0);

  archive = OpenArchive("tree.klv", kModeRead, &result);
  ASSERT_EQ(result, 0);
  std::vector<std::string> names = Names();
  std::set<std::string> expected;
  for (const auto& [name, content] : files) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    expected.insert(stored);
  }
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
  // The set comparison ignores order; this count catches duplicate or extra entries.
  EXPECT_EQ(names.size(), files.size());
  for (const auto& [name, content] : files) {
    std::string stored = name;
    std::replace(stored.begin(), stored.end(), '/', '\\');
    EXPECT_EQ(EntryContent(stored.c_str()), content) << name;
  }
  EXPECT_EQ(archive->ExtractAll(Win("dst").c_str(), "MixedCase\\"), 0);
  EXPECT_EQ(kovtest::ReadNativeFile(Native("dst/lower/deeper/data.bin")),
            files["MixedCase/lower/deeper/data.bin"]);
  EXPECT_EQ(kovtest::ReadNativeText(Native("dst/ReadMe.TXT")), "Mixed");
  // A null prefix writes every entry under its full stored path and creates the subfolders it
  // needs.
  ASSERT_EQ(archive->ExtractAll(Win("all").c_str(), nullptr), 0);
  for (const auto& [name, content] : files)
    EXPECT_EQ(kovtest::ReadNativeFile(Native("all/" + name)), content) << name;
}

TEST_F(ArchiveTest, UnsafeNamesAreRefused) {
  struct NameCase {
    const char* name;
    bool safe;
  };
  // Both separators split components. A lone "." component and dots inside a component are
  // accepted. Components of only dots (or dots and spaces) such as "..", "..." and ". ." are
  // refused, as are a leading separator, a drive, any colon, the empty name and null.
  const NameCase names[] = {{"a\\b.txt", true},      {"a/b.txt", true},        {".\\x", true},
                            {"a..b\\c", true},       {"...x", true},           {"..\\x", false},
                            {"a\\..\\..\\x", false}, {"a/../x", false},        {"\\x", false},
                            {"/x", false},           {"C:\\x", false},         {"C:x", false},
                            {"x:stream", false},     {"..", false},            {"a\\...\\x", false},
                            {"a\\. .\\x", false},    {"", false},              {nullptr, false}};
  for (const NameCase& c : names) { EXPECT_EQ(IsSafeEntryName(c.name), c.safe) << (c.name ? c.name : "null"); }

  std::string target;
  // Trailing backslashes of the folder collapse to one ("C:\X\\" plus "a\b" gives "C:\X\a\b"). A
  // single leading backslash of the name is dropped, two are refused, and a folder of just "\" is
  // refused.
  EXPECT_TRUE(JoinEntryTarget("C:\\X\\\\", "a\\b", &target));
  EXPECT_EQ(target, "C:\\X\\a\\b");
  EXPECT_TRUE(JoinEntryTarget("C:\\X", "\\b", &target));
  EXPECT_EQ(target, "C:\\X\\b");
  EXPECT_FALSE(JoinEntryTarget("C:\\X", "\\\\b", &target));
  EXPECT_FALSE(JoinEntryTarget("\\", "b", &target));

  // Each hostile entry fails extraction and writes nothing outside the folder.
  for (const char* bad : {"..\\evil.txt", "a\\..\\..\\evil.txt", "\\evil.txt", "/evil.txt",
                          "Z:\\evil.txt", "C:evil.txt", "a/../../evil.txt", "...\\evil.txt"}) {
    int result = -1;
    Archive* archive = WriteHand(HandArchive({{"ok.txt", Packed("ok")}, {bad, Packed("evil")}}), &result);
    ASSERT_EQ(result, 0) << bad;
    // Clearing box means ok.txt is checked as freshly written by this pass.
    fs::remove_all(Native("box"));
    EXPECT_EQ(archive->ExtractAll((Win("box/inner") + "\\").c_str(), nullptr), 1) << bad;
    EXPECT_EQ(kovtest::ReadNativeText(Native("box/inner/ok.txt")), "ok") << bad;
    EXPECT_FALSE(fs::exists(Native("box/evil.txt"))) << bad;
    EXPECT_FALSE(fs::exists(Native("evil.txt"))) << bad;
    EXPECT_FALSE(fs::exists("/evil.txt")) << bad;
    archive->Close();
  }

  // The part after a prefix is checked too.
  int result = -1;
  // Prefix "x." leaves "..\evil.txt", which is refused. Prefix "x...\" leaves "evil.txt", which is
  // written.
  Archive* archive = WriteHand(HandArchive({{"x...\\evil.txt", Packed("evil")}}), &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(archive->ExtractAll((Win("box/inner") + "\\").c_str(), "x."), 1);
  EXPECT_FALSE(fs::exists(Native("box/evil.txt")));
  EXPECT_EQ(archive->ExtractAll((Win("box/inner") + "\\").c_str(), "x...\\"), 0);
  EXPECT_EQ(kovtest::ReadNativeText(Native("box/inner/evil.txt")), "evil");
}

TEST_F(ArchiveTest, DamagedArchivesGiveErrors) {
  std::vector<uint8_t> good = HandArchive({{"one", Packed("first")}, {"two", Packed("second")}});
  // .at() throws instead of writing past the copy's end when a patch would overrun it.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> copy = good;
    // Byte by byte, bounds checked (i686 GCC 12 sees a bogus overflow in a
    // std::copy here).
    for (size_t i = 0; i < bytes.size(); ++i) copy.at(at + i) = bytes[i];
    return copy;
  };
  // Keeps only the first size bytes, so cut(40) ends inside the record of "two".
  auto cut = [&](size_t size) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(size)); };
  // Layout: header 8, table at 8 (tag, T, count at 16), records from 20:
  // "one": name length 20, name 22-25, offset 26, size 30; "two" from 34;
  // the first block from 48, its length field at 52.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int open;
    const char* readable;  // an entry that still opens, or null
    const char* broken;    // an entry that does not, or null
  };
  // Damage to the header or table fails Open (1). Bad offsets, sizes or block lengths still open
  // (0) and fail only the entry concerned, while the other entry reads. For example, offset
  // 0x7FFFFFFF or -1 for "one" leaves "two" usable.
  const Case cases[] = {
      {"good", good, 0, "two", nullptr},
      {"empty file", {}, 1, nullptr, nullptr},
      {"wrong magic", patched(0, {'K', 'L', 'X'}), 1, nullptr, nullptr},
      {"wrong table tag", patched(8, {'P', 'A', 'C'}), 1, nullptr, nullptr},
      {"count beyond the file", patched(16, {0xFF, 0xFF, 0xFF, 0xFF}), 1, nullptr, nullptr},
      {"name length beyond the file", patched(20, {0xFF, 0xFF}), 1, nullptr, nullptr},
      {"table cut short", cut(40), 1, nullptr, nullptr},
      {"offset beyond the file", patched(26, {0xFF, 0xFF, 0xFF, 0x7F}), 0, "two", "one"},
      {"negative offset", patched(26, {0xFF, 0xFF, 0xFF, 0xFF}), 0, "two", "one"},
      {"size beyond the file", patched(30, {0x00, 0x00, 0x00, 0x40}), 0, "two", "one"},
      {"size of 4 GiB", patched(30, {0xFF, 0xFF, 0xFF, 0xFF}), 0, "two", "one"},
      {"unpacked length of 2 GiB", patched(52, {0xFF, 0xFF, 0xFF, 0x7F}), 0, "two", "one"},
      {"blocks cut off", cut(good.size() - 12), 0, "one", "two"},
  };
  for (const Case& c : cases) {
    int result = -1;
    Archive* archive = WriteHand(c.bytes, &result);
    EXPECT_EQ(result, c.open) << c.what;
    // After a failed Open the archive lists nothing, and ExtractAll returns 0 because there is
    // nothing to write.
    if (c.open != 0) {
      EXPECT_TRUE(Names().empty()) << c.what;
      EXPECT_EQ(archive->ExtractAll(Win("out").c_str(), nullptr), 0) << c.what << ": nothing to extract";
    }
    if (c.readable) { EXPECT_NE(archive->OpenEntry(c.readable), nullptr) << c.what; }
    // CloseEntry runs whether or not an entry was opened, so the next OpenEntry starts with none
    // open.
    archive->CloseEntry();
    if (c.broken) {
      EXPECT_EQ(archive->OpenEntry(c.broken), nullptr) << c.what;
      // A failed ExtractFile returns 1 and leaves no file at its target.
      EXPECT_EQ(archive->ExtractFile(Win("broken.bin").c_str(), c.broken), 1) << c.what;
      EXPECT_FALSE(fs::exists(Native("broken.bin"))) << c.what;
    }
    // Close returns 0 even after a failed Open.
    EXPECT_EQ(archive->Close(), 0) << c.what;
  }
}

// One flipped byte in a block's tag or an entry's offset, or a stored block
// whose length overstates its data: the entry fails, and its target is not
// left written at all (an existing file stays as it was).
TEST_F(ArchiveTest, DamagedBlocksFailWithoutWritingTheirTarget) {
  // The first block's length field is little-endian (as in the golden bytes). In the last case the
  // RAW length 100 becomes 200 in its low byte while only 100 data bytes follow. "Offset one byte
  // on" moves the start of "one" from 48 to 49.
  const std::string text(3000, 'k');
  const std::vector<uint8_t> good = HandArchive({{"one", Packed(text)}, {"two", Packed("second")}});
  // The first block's tag at 48, its stored length at 52; "one"'s offset at 26.
  struct Case {
    const char* what;
    size_t at;
    uint8_t value;
    std::vector<uint8_t> archive;
  } cases[] = {
      {"tag PAC -> PAD", 50, 'D', good},
      {"tag PAC -> QAC", 48, 'Q', good},
      {"offset one byte on", 26, static_cast<uint8_t>(good[26] + 1), good},
      {"stored length overstated", 52, 200,
       HandArchive({{"one", Frame("RAW", 100, std::vector<uint8_t>(100, 'r'))}, {"two", Packed("second")}})},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.archive;
    bytes[c.at] = c.value;
    fs::remove_all(Native("out"));
    fs::create_directories(Native("out"));
    // The pre-existing out/one must survive each failure unchanged.
    kovtest::WriteNativeFile(Native("out/one"), Bytes("precious"));
    int result = -1;
    Archive* archive = WriteHand(bytes, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(archive->ExtractAll(Win("out").c_str(), nullptr), 1);
    EXPECT_EQ(kovtest::ReadNativeFile(Native("out/one")), Bytes("precious"));
    // The single-file path must fail the same way and leave no single.bin behind.
    EXPECT_EQ(archive->ExtractFile(Win("single.bin").c_str(), "one"), 1);
    EXPECT_FALSE(fs::exists(Native("single.bin")));
    EXPECT_EQ(archive->Close(), 0);
    // No file with "klvpart" in its name may be left in out after the failures.
    for (const auto& entry : fs::directory_iterator(Native("out")))
      EXPECT_EQ(entry.path().filename().string().find("klvpart"), std::string::npos) << entry.path();
  }
}

// Links already in the target folder are never followed: the entry that
// would reach through one fails and nothing outside the folder changes.
TEST_F(ArchiveTest, LinksInTheTargetFolderAreNotFollowed) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need privileges on Windows; the Linux run covers the rule";
#else
  fs::create_directories(Native("outside"));
  kovtest::WriteNativeFile(Native("outside/file.txt"), Bytes("outside file"));
  fs::create_directories(Native("out"));
  // out/sub is a directory link and out/file.txt a file link, both pointing into outside. Each
  // linked entry makes ExtractAll return 1 while outside stays unchanged and plain.txt is still
  // written.
  fs::create_directory_symlink(Native("outside"), Native("out/sub"));
  fs::create_symlink(Native("outside/file.txt"), Native("out/file.txt"));
  for (const char* linked : {"sub\\inner.txt", "file.txt"}) {
    SCOPED_TRACE(linked);
    int result = -1;
    Archive* archive =
        WriteHand(HandArchive({{"plain.txt", Packed("plain")}, {linked, Packed("through the link")}}), &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(archive->ExtractAll(Win("out").c_str(), nullptr), 1);
    EXPECT_EQ(kovtest::ReadNativeFile(Native("outside/file.txt")), Bytes("outside file"));
    EXPECT_FALSE(fs::exists(Native("outside/inner.txt")));
    EXPECT_EQ(kovtest::ReadNativeFile(Native("out/plain.txt")), Bytes("plain"));
    EXPECT_EQ(archive->Close(), 0);
  }
#endif
}

// A small archive stating a large entry: its length is checked against the
// volume before anything is written, and the content is unpacked as it is
// written, not held whole.
TEST_F(ArchiveTest, LargeEntriesAreCheckedAgainstTheVolume) {
  if (!platform::testing::FileFaultsSupported())
    GTEST_SKIP() << "the free-space limit is a switch of the Linux side of the platform layer";
  platform::testing::FileFaultScope faults;
  // 24 MiB of zeros compresses to under 64 KiB (checked below), so a small archive states a large
  // entry.
  const std::vector<uint8_t> zeros(24 << 20, 0);
  const std::vector<uint8_t> bytes =
      HandArchive({{"big.bin", Frame("PAC", static_cast<uint32_t>(zeros.size()), Pack(zeros))}});
  ASSERT_LT(bytes.size(), 64u << 10);
  int result = -1;
  Archive* archive = WriteHand(bytes, &result);
  ASSERT_EQ(result, 0);
  // One byte less free space than the entry needs makes ExtractFile return 1 before any file
  // exists. UINT64_MAX then lifts the limit for the successful run.
  platform::testing::LimitFreeSpace(zeros.size() - 1);
  EXPECT_EQ(archive->ExtractFile(Win("big.bin").c_str(), "big.bin"), 1);
  EXPECT_FALSE(fs::exists(Native("big.bin")));
  platform::testing::LimitFreeSpace(UINT64_MAX);
  EXPECT_EQ(archive->ExtractFile(Win("big.bin").c_str(), "big.bin"), 0);
  EXPECT_EQ(fs::file_size(Native("big.bin")), zeros.size());
  EXPECT_EQ(archive->Close(), 0);
}

TEST_F(ArchiveTest, WriteModeLeavesAFileAloneWithoutEntries) {
  // Opening for write and closing with no entries must leave this 500-byte file as it was.
  kovtest::WriteNativeFile(Native("keep.klv"), kovtest::PatternBytes(500));
  int result = -1;
  Archive* archive = OpenArchive("keep.klv", kModeWrite, &result);
  ASSERT_EQ(result, 0);
  // SetMode returns 1 while the archive is open.
  EXPECT_EQ(archive->SetMode(kModeRead), 1) << "only while not open";
  EXPECT_EQ(archive->Close(), 0);
  EXPECT_EQ(kovtest::ReadNativeFile(Native("keep.klv")), kovtest::PatternBytes(500));

  // Written again with an entry, the old content is gone.
  archive = OpenArchive("keep.klv", kModeWrite, &result);
  // A missing source returns 1 and creates no file.
  EXPECT_EQ(archive->AddFile(Win("nothing.bin").c_str(), "x"), 1) << "a missing source";
  EXPECT_FALSE(fs::exists(Native("nothing.bin"))) << "and it is not created";
  kovtest::WriteNativeFile(Native("one.bin"), Bytes("one"));
  // The stored name keeps its case, "One.bin", and is found below as "one.bin".
  EXPECT_EQ(archive->AddFile(Win("one.bin").c_str(), "One.bin"), 0);
  // Version and revision set before Close are written to the file and read back after reopening.
  archive->SetVersion(0x0203);
  archive->SetRevision(0x0405);
  EXPECT_EQ(archive->Close(), 0);
  archive = OpenArchive("keep.klv", kModeRead, &result);
  ASSERT_EQ(result, 0);
  EXPECT_EQ(archive->GetVersion(), 0x0203);
  EXPECT_EQ(archive->GetRevision(), 0x0405);
  EXPECT_EQ(Names(), (std::vector<std::string>{"One.bin"}));
  EXPECT_EQ(EntryContent("one.bin"), Bytes("one"));
  // Open on an archive already open returns 1; the test expects 1 from both Reserved calls too.
  EXPECT_EQ(archive->Open(Win("keep.klv").c_str()), 1) << "already open";
  EXPECT_EQ(archive->Reserved25(), 1);
  EXPECT_EQ(archive->Reserved27(0, 0), 1);
}

}  // namespace
