// File version resources of DLLs built by the mingw-w64 toolchain, with a
// version resource compiled by windres (versioned.rc). The same files are
// read by the Linux PE reader and by version.dll under Wine: the expectations
// below hold for both.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "KOVUpdateManifest.h"
#include "pe_fixture.h"
#include "platform/error.h"
#include "platform/paths.h"
#include "platform/version.h"

namespace {

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string Fixture(const std::string& name) {
  return platform::WindowsPath(std::string(KOV_VERSION_FIXTURES) + kSep + name);
}

class WindresDlls : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (KOV_VERSION_FIXTURE_COUNT == 0) GTEST_SKIP() << "no mingw-w64 windres on this machine to build the DLLs";
  }
};


TEST_P(WindresDlls, ReadTheVersionResource) {
  const std::string path = Fixture(std::string("versioned-") + GetParam() + ".dll");
  kovtest::VersionBlock block;
  ASSERT_TRUE(block.Load(path)) << path << ": error " << platform::GetLastError();

  const void* value = nullptr;
  uint32_t length = 0;
  ASSERT_TRUE(block.Query("\\", &value, &length));
  ASSERT_EQ(length, 52u);
  uint32_t fixed[13];
  std::memcpy(fixed, value, sizeof fixed);
  EXPECT_EQ(fixed[0], 0xFEEF04BDu);  // signature
  EXPECT_EQ(fixed[1], 0x00010000u);  // structure version 1.0
  EXPECT_EQ(fixed[2], 0x00020000u);  // FILEVERSION 2,0,...
  EXPECT_EQ(fixed[3], 0x00020004u);  // ...2,4
  EXPECT_EQ(fixed[4], 0x00030001u);  // PRODUCTVERSION 3,1,...
  EXPECT_EQ(fixed[5], 0x00000007u);  // ...0,7
  EXPECT_EQ(fixed[6], 0x3Fu);        // VS_FFI_FILEFLAGSMASK
  EXPECT_EQ(fixed[7], 0x2u);         // VS_FF_PRERELEASE
  EXPECT_EQ(fixed[8], 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(fixed[9], 0x2u);         // VFT_DLL

  ASSERT_TRUE(block.Query("\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 8u);
  uint16_t translation[4];
  std::memcpy(translation, value, sizeof translation);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 1252);
  EXPECT_EQ(translation[2], 0x0407);
  EXPECT_EQ(translation[3], 1200);

  struct Case {
    const char* sub;
    const char* text;
  } cases[] = {
      {"\\StringFileInfo\\040904e4\\CompanyName", "Kelvaron test fixtures"},
      {"\\StringFileInfo\\040904e4\\FileDescription", "Version resource fixture"},
      {"\\StringFileInfo\\040904e4\\FileVersion", "2, 0, 2, 4"},
      {"\\StringFileInfo\\040904e4\\OriginalFilename", "versioned.dll"},
      {"\\StringFileInfo\\040904e4\\ProductName", "KOV engine"},
      {"\\StringFileInfo\\040904e4\\ProductVersion", "3, 1, 0, 7"},
      {"\\StringFileInfo\\040704b0\\FileVersion", "2.0.2.4 (de)"},
      // Keys are matched without regard to case.
      {"\\stringfileinfo\\040904E4\\productname", "KOV engine"},
      // Not there: another table, an unknown name, a prefix of a name.
      {"\\StringFileInfo\\040904b0\\FileVersion", "<none>"},
      {"\\StringFileInfo\\040904e4\\LegalTrademarks", "<none>"},
      {"\\StringFileInfo\\040904e4\\Product", "<none>"},
  };
  for (const Case& c : cases) {
    uint32_t chars = 0;
    EXPECT_EQ(block.String(c.sub, &chars), c.text) << c.sub;
    if (std::string(c.text) != "<none>") {
      EXPECT_EQ(chars, std::strlen(c.text) + 1) << c.sub << ": the length counts the NUL";
    }
  }
}

TEST_P(WindresDlls, ADllWithoutResourcesHasNoVersion) {
  platform::SetLastError(0);
  EXPECT_EQ(platform::GetFileVersionInfoSize(Fixture(std::string("plain-") + GetParam() + ".dll")), 0u);
  EXPECT_EQ(platform::GetLastError(), platform::err::kResourceDataNotFound);
}

// The update control's version rules on a real DLL: "2, 0, 2, 4" is 2024.
TEST_P(WindresDlls, TheUpdateControlReadsTheFileVersion) {
  const std::string path = Fixture(std::string("versioned-") + GetParam() + ".dll");
  std::string text;
  ASSERT_TRUE(CKOVUpdateManifest::ReadFileVersionString(path, text));
  EXPECT_EQ(text, "2, 0, 2, 4");
  EXPECT_EQ(CKOVUpdateManifest::GetFileVersionNumber(path), 2024);
}

INSTANTIATE_TEST_SUITE_P(Arch, WindresDlls, ::testing::Values("x86_64", "i686"));

}  // namespace
