// File version resources: the platform's reader on PE files made by the
// fixture generator, damaged copies of them, and the control's version rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KOVUpdateManifest.h"
#include "pe_fixture.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/version.h"
#include "test_support.h"

namespace {

using kovtest::PeVersionFixture;
using kovtest::VersionBlock;

// Each test writes its fixtures under its own temporary root and passes the platform functions the
// Windows form of the path.
class VersionTest : public ::testing::Test {
 protected:
  // Writes a fixture into the temporary root and returns its Windows path.
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    kovtest::WriteNativeFile(root_.dir().Native(name), bytes);
    return platform::WindowsPath(root_.dir().Native(name));
  }
  std::string PutPe(const std::string& name, const PeVersionFixture& pe) { return Put(name, kovtest::MakePeFile(pe)); }

  kovtest::ScopedKovRoot root_;
};

TEST_F(VersionTest, ReadsFixedInfoTranslationAndStringsOfPe32AndPe32Plus) {
  // Runs every check on both a PE32 and a PE32+ image, which differ in the optional header layout.
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    PeVersionFixture pe;
    pe.pe32plus = plus;
    pe.fileVersion[0] = 2; pe.fileVersion[1] = 0; pe.fileVersion[2] = 2; pe.fileVersion[3] = 4;
    pe.fileVersionText = u"2, 0, 2, 4";
    // Language 0x0407 and code page 0x04e4 make the translation value 0x04e40407, language in the
    // low word, and the string table key "040704e4".
    pe.language = 0x0407;
    pe.codePage = 0x04e4;
    pe.extraStrings = {{u"ProductName", u"KOV engine"}};
    VersionBlock block;
    ASSERT_TRUE(block.Load(PutPe("a.dll", pe)));

    const void* value = nullptr;
    uint32_t length = 0;
    // The root query returns the 52-byte fixed info, thirteen 32-bit words starting with the
    // 0xFEEF04BD signature.
    ASSERT_TRUE(block.Query("\\", &value, &length));
    ASSERT_EQ(length, 52u);
    uint32_t fixed[13];
    // Copied out instead of cast, since the returned pointer need not be aligned for uint32_t.
    std::memcpy(fixed, value, sizeof fixed);
    EXPECT_EQ(fixed[0], 0xFEEF04BDu);
    EXPECT_EQ(fixed[2], 0x00020000u);  // FileVersionMS
    EXPECT_EQ(fixed[3], 0x00020004u);  // FileVersionLS

    ASSERT_TRUE(block.Query("\\VarFileInfo\\Translation", &value, &length));
    ASSERT_EQ(length, 4u);
    uint32_t translation;
    std::memcpy(&translation, value, 4);
    EXPECT_EQ(translation, 0x04e40407u);

    uint32_t chars = 0;
    // "2, 0, 2, 4" has 10 characters, so the reported length of 11 includes the terminator.
    EXPECT_EQ(block.String("\\StringFileInfo\\040704e4\\FileVersion", &chars), "2, 0, 2, 4");
    EXPECT_EQ(chars, 11u) << "the length counts the NUL";
    // Keys are matched without regard to case; empty components are skipped.
    EXPECT_EQ(block.String("\\\\stringfileinfo\\040704E4\\PRODUCTNAME"), "KOV engine");
    EXPECT_EQ(block.String("\\StringFileInfo\\040904b0\\FileVersion"), "<none>");
    EXPECT_EQ(block.String("\\StringFileInfo\\040704e4\\FileVersio"), "<none>");
  }
}

TEST_F(VersionTest, TextsBecomeEightBitLikeAWesternCodePage) {
  PeVersionFixture pe;
  // The text mixes a Latin-1 letter, the euro sign and a surrogate pair to show how each UTF-16
  // unit is narrowed to one byte.
  pe.fileVersionText = std::u16string(u"1, 0, ") + u'\u00e9' + u'\u20ac' + u'\xd83d' + u'\xde00' + u"!";
  VersionBlock block;
  ASSERT_TRUE(block.Load(PutPe("a.dll", pe)));
  uint32_t chars = 0;
  // Latin-1 as its byte, the euro sign as code page 1252 has it, each half of
  // a surrogate pair as '?'.
  EXPECT_EQ(block.String("\\StringFileInfo\\040904b0\\FileVersion", &chars), "1, 0, \xe9\x80?" "?!");
  EXPECT_EQ(chars, 12u);
}

TEST_F(VersionTest, FilesWithoutVersionResourceReportZeroWithAnErrorNumber) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t error;
  };
  // One image has no version resource type at all. The other has the version resource under name
  // 2, so type and name lookups fail with different errors.
  PeVersionFixture noVersion;
  noVersion.withVersionResource = false;
  PeVersionFixture otherName;
  otherName.resourceName = 2;
  const std::string text = "MZ but not really a program";
  std::vector<Case> cases = {
      {"text.txt", std::vector<uint8_t>(text.begin(), text.end()), platform::err::kResourceDataNotFound},
      {"empty.dll", {}, platform::err::kResourceDataNotFound},
      {"rcdata.dll", kovtest::MakePeFile(noVersion), platform::err::kResourceTypeNotFound},
      {"name2.dll", kovtest::MakePeFile(otherName), platform::err::kResourceNameNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting the error first keeps a value left by an earlier call from satisfying the check.
    platform::SetLastError(0);
    EXPECT_EQ(platform::GetFileVersionInfoSize(Put(c.name, c.bytes)), 0u);
    // Wine's version.dll reports 1812 for every resource it does not find.
    EXPECT_EQ(platform::GetLastError(), kovtest::UnderWine() ? platform::err::kResourceDataNotFound : c.error);
  }
  platform::SetLastError(0);
  // A path that does not exist reports file-not-found instead of a resource error.
  EXPECT_EQ(platform::GetFileVersionInfoSize(platform::WindowsPath(root_.dir().Native("missing.dll"))), 0u);
  EXPECT_EQ(platform::GetLastError(), platform::err::kFileNotFound);
}

#ifndef _WIN32
// Windows cuts the copy short instead; the Linux reader refuses, so that no
// later query can read past the caller's block.
TEST_F(VersionTest, RefusesABlockSmallerThanItsSize) {
  std::string path = PutPe("a.dll", PeVersionFixture{});
  uint32_t size = platform::GetFileVersionInfoSize(path);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> block(size);
  // A buffer one byte short of the reported size is refused, while the exact size succeeds.
  EXPECT_FALSE(platform::GetFileVersionInfo(path, size - 1, block.data()));
  EXPECT_TRUE(platform::GetFileVersionInfo(path, size, block.data()));
}
#endif

// Damaged copies of a valid file: each must come out as "no version
// resource" or as a block whose queries stay inside it (the sanitizers
// watch), never as a crash or a huge allocation.
TEST_F(VersionTest, SurvivesMalformedFiles) {
  if (kovtest::UnderWine()) {
    GTEST_SKIP() << "Wine's version.dll reads damaged files unchecked (a data entry beyond its section "
                    "crashes it); Windows and the Linux reader refuse them";
  }
  for (bool plus : {false, true}) {
    PeVersionFixture pe;
    pe.pe32plus = plus;
    const std::vector<uint8_t> good = kovtest::MakePeFile(pe);
    const kovtest::PeLayout l = kovtest::LayoutOf(pe);
    // Both helpers take the file by value and write little-endian, so good stays intact and every
    // case damages a fresh copy.
    auto put32 = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
      for (size_t i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
      return f;
    };
    auto put16 = [](std::vector<uint8_t> f, size_t at, uint16_t v) {
      f[at] = static_cast<uint8_t>(v);
      f[at + 1] = static_cast<uint8_t>(v >> 8);
      return f;
    };
    const size_t section = l.sectionTable;
    const size_t res = l.resourceSection;
    const size_t ver = l.versionData;
    struct Case {
      const char* what;
      std::vector<uint8_t> bytes;
      bool mayHaveVersion;  // the resource is still found (its contents are damaged)
    };
    std::vector<Case> cases = {
        {"NT headers beyond the file", put32(good, 0x3C, 0x7FFFFFF0u), false},
        {"NT headers offset all ones", put32(good, 0x3C, 0xFFFFFFFFu), false},
        {"not PE signature", put32(good, l.ntHeaders, 0x00004550u ^ 0x100u), false},
        {"unknown optional magic", put16(good, l.optionalHeader, 0x107), false},
        {"65535 sections", put16(good, l.ntHeaders + 6, 0xFFFF), false},
        {"no sections", put16(good, l.ntHeaders + 6, 0), false},
        {"optional header too large", put16(good, l.ntHeaders + 20, 0xFFFF), false},
        {"optional header too small", put16(good, l.ntHeaders + 20, 8), false},
        {"no data directories", put32(good, l.resourceSlot - 2 * 8 - 4, 0), false},
        {"resource RVA outside every section", put32(good, l.resourceSlot, 0x80000000u), false},
        {"section data beyond the file", put32(good, section + 20, 0x7FFFFF00u), false},
        {"section raw size huge", put32(good, section + 16, 0xFFFFFFFFu), true},
        {"section raw size zero", put32(good, section + 16, 0), false},
        {"root entry count huge", put16(good, res + 14, 0xFFFF), false},
        {"named entries huge", put16(good, res + 12, 0xFFFF), false},
        {"type directory beyond the section", put32(good, res + 20, 0x80000000u | 0x7FFFFFF0u), false},
        {"type entry points at the root", put32(good, res + 20, 0x80000000u), false},
        {"name entry points back at its own directory", put32(good, res + 0x18 + 20, 0x80000000u | 0x18), false},
        {"language entry is a directory pointing at itself", put32(good, res + 0x30 + 20, 0x80000000u | 0x30), false},
        {"type entry is data", put32(good, res + 20, 0x48), false},
        {"data entry beyond the section", put32(good, res + 0x30 + 20, 0x7FFFFFF0u), false},
        {"data RVA beyond the file", put32(good, l.dataEntry, 0x7FFFFFF0u), false},
        {"data size huge", put32(good, l.dataEntry + 4, 0xFFFFFFFFu), false},
        {"data size below a node header", put32(good, l.dataEntry + 4, 4), false},
        {"root wLength zero", put16(good, ver, 0), true},
        {"root wLength beyond the resource", put16(good, ver, 0xFFFF), true},
        {"root value length huge", put16(good, ver + 2, 0xFFFF), true},
        {"root key without its NUL", put16(put16(good, ver, 10), ver + 6, 'V'), true},
        {"first child wLength zero", put16(good, ver + 0x5C, 0), true},
        {"first child wLength one", put16(good, ver + 0x5C, 1), true},
        {"first child wLength beyond its parent", put16(good, ver + 0x5C, 0xFFF0), true},
        {"first child value length huge", put16(put16(good, ver + 0x5E, 0xFFFF), ver + 0x60, 1), true},
    };
    // Cut short at every few bytes.
    for (size_t cut = 0; cut < good.size(); cut += 13)
      cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)),
                       cut >= size_t{l.versionData} + l.versionSize});

    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(plus ? "PE32+: " : "PE32: ") + c.what + " (" + std::to_string(c.bytes.size()) + " bytes)");
      std::string path = Put("bad.dll", c.bytes);
      uint32_t size = platform::GetFileVersionInfoSize(path);
#ifndef _WIN32
      // Windows itself may still map a few of these; the Linux reader refuses them.
      if (!c.mayHaveVersion) {
        EXPECT_EQ(size, 0u);
        EXPECT_NE(platform::GetLastError(), 0u);
      }
      EXPECT_LE(size, 2u * 0xFFFF + 8) << "the block never outgrows the largest version resource";
#endif
      // A size of 0 means the file was refused, so there is no block to query.
      if (size == 0) continue;
      std::vector<uint8_t> block(size);
      ASSERT_TRUE(platform::GetFileVersionInfo(path, size, block.data()));
      const void* value = nullptr;
      uint32_t length = 0;
      for (const char* sub : {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904b0\\FileVersion",
                              "\\StringFileInfo", "\\StringFileInfo\\040904b0"}) {
        // Every query that succeeds must return a pointer and length lying wholly inside the
        // caller's block.
        if (platform::VerQueryValue(block.data(), sub, &value, &length)) {
          const auto* p = static_cast<const uint8_t*>(value);
          ASSERT_GE(p, block.data());
          ASSERT_LE(p + length, block.data() + block.size()) << sub;
        }
      }
      std::string text;
      // A version resource that is found still counts even when damaged, so the text read
      // succeeds.
      EXPECT_TRUE(CKOVUpdateManifest::ReadFileVersionString(path, text));
    }
  }
}

TEST_F(VersionTest, FileVersionNumbers) {
  struct Case {
    std::u16string text;
    int32_t number;
  };
  // The number is built from the characters at positions 0, 3, 6 and 9, read like atoi. "1, 0, 0,
  // 12" yields "1001", and "10, 2, 0, 1" yields "1" followed by three spaces, which reads as 1.
  const Case cases[] = {
      {u"2, 0, 2, 4", 2024},
      {u"1, 0, 0, 12", 1001},
      {u"2.0.2.4", 2},        // position 3 holds a dot
      {u"10, 2, 0, 1", 1},    // "1   ": parts of two digits do not fit
      {u"3, 1", 31},          // positions past the end end the text
      {u"", 0},
      {u"x, 1, 2, 3", 0},
  };
  for (const Case& c : cases) {
    PeVersionFixture pe;
    pe.fileVersionText = c.text;
    std::string path = PutPe("a.dll", pe);
    EXPECT_EQ(CKOVUpdateManifest::GetFileVersionNumber(path), c.number) << std::string(c.text.begin(), c.text.end());
  }
}

TEST_F(VersionTest, FileVersionStringRules) {
  std::string text;
  // A long text is taken up to 31 characters.
  PeVersionFixture longText;
  longText.fileVersionText = u"1, 2, 3, 4 (built on a long winter evening)";
  ASSERT_TRUE(CKOVUpdateManifest::ReadFileVersionString(PutPe("long.dll", longText), text));
  // The result keeps the first 31 characters of the text.
  EXPECT_EQ(text, "1, 2, 3, 4 (built on a long win");

  // Without the translation, or without the string, the resource still
  // counts, with an empty text and the number 0.
  PeVersionFixture noTranslation;
  noTranslation.withTranslation = false;
  PeVersionFixture noString;
  noString.fileVersionText.reset();
  noString.extraStrings = {{u"ProductName", u"x"}};
  PeVersionFixture otherTable;  // the table is not the one the translation names
  otherTable.stringTableKey = "040704e4";
  for (const PeVersionFixture* pe : {&noTranslation, &noString, &otherTable}) {
    std::string path = PutPe("v.dll", *pe);
    // Preset so that the empty result proves the text is overwritten and not just left alone.
    text = "stale";
    EXPECT_TRUE(CKOVUpdateManifest::ReadFileVersionString(path, text));
    EXPECT_EQ(text, "");
    EXPECT_EQ(CKOVUpdateManifest::GetFileVersionNumber(path), 0);
  }

  // No version resource at all: false, number 0.
  std::string plain = Put("plain.dll", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(CKOVUpdateManifest::ReadFileVersionString(plain, text));
  EXPECT_EQ(CKOVUpdateManifest::GetFileVersionNumber(plain), 0);
  // A file that does not exist reads as number 0, the same as one without a resource.
  EXPECT_EQ(CKOVUpdateManifest::GetFileVersionNumber(platform::WindowsPath(root_.dir().Native("none.dll"))), 0);
}

}  // namespace
