// The system services: SystemApp, SystemConf, SystemTime and the registry
// helpers, against the platform's registry (the real one under Wine).
#include <algorithm>
#include <string>

#include "platform/paths.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "setup_test_util.h"

namespace {

namespace reg = platform::reg;
using namespace KLV2;
using setuptest::InstallerCore;
using setuptest::InstallerTest;
using setuptest::RegKeyExists;
using setuptest::RegText;
using setuptest::SetRegText;

// Every fixture test deletes this whole tree before and after it runs, so anything written below
// it is scratch.
constexpr char kTestKey[] = "Software\\KOV\\setuptest";

// Integer dates count minutes from the start of 2004: February 1 is 31 days * 1440 = 44640, 01:07
// is 67. Day times count milliseconds, so 23:59:59.999 is 86399999.
TEST(SystemTime, IntegerFormsAndFacets) {
  EXPECT_EQ(IntegerDateOf(2004, 1, 1, 0, 0), 0);
  EXPECT_EQ(IntegerDateOf(2004, 2, 1, 0, 0), 44640);
  EXPECT_EQ(IntegerDateOf(2004, 1, 1, 1, 7), 67);
  EXPECT_EQ(IntegerDayTimeOf(0, 0, 0, 0), 0);
  EXPECT_EQ(IntegerDayTimeOf(23, 59, 59, 999), 86399999);

  Core* core = StartLibraryCore();
  ASSERT_NE(core, nullptr);
  // Both creation ids are expected to give the same element, of type 12.
  for (int id : {0, 12}) {
    // Taken before creation, so the year test holds even at a year boundary.
    platform::SystemTime before = platform::GetSystemTime();
    Held<SystemTime> now(static_cast<SystemTime*>(core->Create(id, 0)));
    ASSERT_TRUE(now) << id;
    EXPECT_EQ(now->GetType(), 12);
    EXPECT_GE(now->GetYear(), before.year);
    EXPECT_GE(now->GetMonth(), 1);
    EXPECT_LE(now->GetMonth(), 12);
    auto* date = FacetOf<IntegerDate>(now.get());
    auto* dayTime = FacetOf<IntegerDayTime>(now.get());
    ASSERT_NE(date, nullptr);
    ASSERT_NE(dayTime, nullptr);
    // Each facet's value must agree with the getters read from the same element.
    EXPECT_EQ(date->GetIntegerDate(),
              IntegerDateOf(now->GetYear(), now->GetMonth(), now->GetDay(), now->GetHour(), now->GetMinute()));
    EXPECT_EQ(dayTime->GetIntegerDayTime(), IntegerDayTimeOf(now->GetHour(), now->GetMinute(), now->GetSecond(),
                                                             now->GetMilliseconds()));
    now->SetYear(1999);  // the setters change nothing
    EXPECT_GE(now->GetYear(), before.year);
    EXPECT_EQ(now->GetFacet(kFacetStream), nullptr);
  }
  // Registered as singleton 12, its destruction clears the slot.
  Element* time = core->Create(12, 0);
  // Releasing the registered element must empty the singleton slot.
  core->SetSingleton(12, time);
  core->ReleaseElement(&time);
  EXPECT_EQ(core->GetSingleton(12), nullptr);
  StopCore(core);
}

// (The loose comparison is the library's: a core is running.)
class RegistryHelpers : public ::testing::Test {
 protected:
  // Deleted before the core starts, so each test begins without the key (the first read expects
  // "<no key>").
  void SetUp() override {
    reg::DeleteTree(reg::CurrentUser(), kTestKey);
    core_ = StartLibraryCore();
    ASSERT_NE(core_, nullptr);
  }
  void TearDown() override {
    StopCore(core_);
    reg::DeleteTree(reg::CurrentUser(), kTestKey);
  }
  // Writes through the platform layer directly, with the exact byte count, so tests decide whether
  // a terminating zero is stored.
  void Raw(const char* name, const std::string& data, uint32_t type = reg::kSz) {
    reg::HKey key = nullptr;
    ASSERT_EQ(reg::CreateKey(reg::CurrentUser(), kTestKey, reg::kKeyAllAccess, &key), 0);
    ASSERT_EQ(reg::SetValue(key, name, type, data.data(), static_cast<uint32_t>(data.size())), 0);
    reg::CloseKey(key);
  }
  std::string Read(const char* name) {
    RegistryKey key;
    key.SetRoot(reg::CurrentUser());
    if (key.Open(kTestKey) != 0) return "<no key>";
    RegistryValue value(name);
    if (value.Read(key) != 0) return "<none>";
    EXPECT_TRUE(value.IsValid());
    return value.GetText();
  }
  kovtest::ScopedKovRoot root_;
  Core* core_ = nullptr;
};

TEST_F(RegistryHelpers, NamedValuesMatchLooselyWithinTheirBuffers) {
  EXPECT_EQ(Read("^MainPath"), "<no key>");
  // A value name of 120 characters is too long for the lookup's name buffer and is passed over
  // while the other values still match.
  Raw(std::string(120, 'N').c_str(), std::string("long name\0", 10));  // does not fit: skipped
  Raw("Other", std::string("x\0", 2));
  Raw("Main Path", std::string("E:\\KV\\\0", 7));
  // The caret name matches "Main Path" despite the space, and the quoted lowercase form matches
  // too.
  EXPECT_EQ(Read("^MainPath"), "E:\\KV\\");
  EXPECT_EQ(Read("^\"main path\""), "E:\\KV\\");
  EXPECT_EQ(Read("^Missing"), "<none>");

  // Data of 99 bytes fits, 100 bytes do not; a text stored without its
  // terminating zero still reads as that text.
  reg::DeleteTree(reg::CurrentUser(), kTestKey);
  // 98 letters plus a zero are 99 bytes, which fit.
  Raw("MainPath", std::string(98, 'a') + '\0');
  EXPECT_EQ(Read("^MainPath"), std::string(98, 'a'));
  // 99 letters plus a zero are 100 bytes, one too many, so the value reads as missing.
  Raw("MainPath", std::string(99, 'b') + '\0');
  EXPECT_EQ(Read("^MainPath"), "<none>");
  // Five bytes with no terminating zero still read as "short".
  Raw("MainPath", "short");
  EXPECT_EQ(Read("^MainPath"), "short");
}

TEST_F(RegistryHelpers, WriteByTheCaretConvention) {
  RegistryKey key;
  key.SetRoot(reg::CurrentUser());
  // Open returns 1 while the key does not exist; it opens once CreateKey has made it.
  EXPECT_EQ(key.Open(kTestKey), 1);
  EXPECT_EQ(key.CreateKey(kTestKey), 0);
  ASSERT_EQ(key.Open(kTestKey), 0);
  EXPECT_EQ(key.SetRoot(reg::LocalMachine()), 1) << "only while closed";

  RegistryValue unset("^Never");
  EXPECT_EQ(unset.Write(key), -1) << "nothing to write before a text is set";

  // '^': a named value, written without its terminating zero.
  RegistryValue named("^Folder");
  named.SetText("C:\\Viewer\\");
  EXPECT_EQ(named.Write(key), 0);
  uint32_t size = 0;
  reg::HKey raw = nullptr;
  ASSERT_EQ(reg::OpenKey(reg::CurrentUser(), kTestKey, reg::kKeyRead, &raw), 0);
  uint32_t type = 0;
  EXPECT_EQ(reg::QueryValue(raw, "Folder", &type, nullptr, &size), 0);
  // (Wine's registry adds the zero to a text written without one.)
  EXPECT_EQ(size, kovtest::UnderWine() ? 11u : 10u);
  EXPECT_EQ(type, reg::kSz);
  reg::CloseKey(raw);
  EXPECT_EQ(Read("^Folder"), "C:\\Viewer\\");

  // A plain name: the subkey's default value (with its zero); no text
  // deletes the subkey; a value of one byte or none reads as missing.
  RegistryValue plain("Sub");
  plain.SetText("text");
  EXPECT_EQ(plain.Write(key), 0);
  EXPECT_EQ(RegText(reg::CurrentUser(), std::string(kTestKey) + "\\Sub", ""), "text");
  EXPECT_EQ(Read("Sub"), "text");
  // An empty default value, one zero byte, reads as missing.
  SetRegText(reg::CurrentUser(), std::string(kTestKey) + "\\Empty", "", "");
  EXPECT_EQ(Read("Empty"), "<none>");
  // With no text, Write deletes the subkey instead of writing.
  plain.SetText(nullptr);
  EXPECT_EQ(plain.Write(key), 0);
  EXPECT_FALSE(RegKeyExists(reg::CurrentUser(), std::string(kTestKey) + "\\Sub"));
  EXPECT_EQ(Read("Sub"), "<none>");
  EXPECT_EQ(key.Close(), 0);
  // Closing an already closed key also returns 0.
  EXPECT_EQ(key.Close(), 0);
}

// GetString looks in the current user's key before the machine's, both under the product key.
TEST_F(InstallerTest, SystemConfReadsUserThenMachine) {
  Core* core = StartLibraryCore();
  ASSERT_NE(core, nullptr);
  Held<SystemConf> conf(static_cast<SystemConf*>(core->Create(kTypeSystemConf, 0)));
  ASSERT_TRUE(conf);
  EXPECT_EQ(conf->GetType(), kTypeSystemConf);
  String* text = nullptr;
  EXPECT_EQ(conf->GetString("Viewer\\^Skin", &text), kRegNotFound);
  // On not found the output pointer stays null.
  EXPECT_EQ(text, nullptr);

  SetRegText(reg::LocalMachine(), "SOFTWARE\\Kelvaron\\Viewer", "Skin", "machine");
  EXPECT_EQ(conf->GetString("Viewer\\^Skin", &text), kOk);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->GetText(), "machine");
  // The user's value name is quoted and has a space, yet "^Skin" matches it.
  SetRegText(reg::CurrentUser(), "Software\\Kelvaron\\Viewer", "\"Sk in\"", "user");
  EXPECT_EQ(conf->GetString("Viewer\\^Skin", &text), kOk);
  EXPECT_STREQ(text->GetText(), "user") << "the user's key comes first, matched loosely";
  ReleaseElement(&text);

  // Numbers: a REG_DWORD of four bytes, nothing else.
  reg::HKey key = nullptr;
  ASSERT_EQ(reg::CreateKey(reg::CurrentUser(), "Software\\Kelvaron", reg::kKeyAllAccess, &key), 0);
  uint32_t number = 1234;
  reg::SetValue(key, "Size", reg::kDword, &number, 4);
  reg::SetValue(key, "Name", reg::kSz, "1234", 5);
  reg::CloseKey(key);
  int value = 0;
  EXPECT_EQ(conf->GetInt("^Size", &value), kOk);
  EXPECT_EQ(value, 1234);
  // The text "1234" is not taken as a number, and a DWORD is not taken as text.
  EXPECT_EQ(conf->GetInt("^Name", &value), kRegNotFound);
  EXPECT_EQ(conf->GetString("^Size", &text), kRegNotFound);

  // Written to the machine's key, under the name as given.
  Held<String> written(CreateElement<String>(kTypeString));
  written->Set("D:\\Skins\\");
  EXPECT_EQ(conf->SetString("Viewer\\^Skins", written.get()), kOk);
  // The machine key gets a value literally named "^Skins", caret included.
  EXPECT_EQ(RegText(reg::LocalMachine(), "SOFTWARE\\Kelvaron\\Viewer", "^Skins"), "D:\\Skins\\");
  EXPECT_EQ(conf->GetString("Viewer\\^Skins", &text), kOk);
  EXPECT_STREQ(text->GetText(), "D:\\Skins\\");
  ReleaseElement(&text);
  // A null String fails to be set.
  EXPECT_EQ(conf->SetString("Viewer\\^Skins", nullptr), kFail);
  EXPECT_EQ(conf->IsOpen(), 0) << "no key stays open between operations";
  EXPECT_EQ(conf->Reserved14("x", nullptr), kOk);
  conf.reset();
  StopCore(core);
}

TEST_F(InstallerTest, MainPathFromTheUserKeyAsItIsWritten) {
  struct Case {
    const char* mainPath;
    const char* viewer;
  };
  // The second case has no trailing backslash: folder names are appended to the main path as it
  // is, giving "E:\KVViewer\".
  for (Case c : {Case{"E:\\KV\\", "E:\\KV\\Viewer\\"}, Case{"E:\\KV", "E:\\KVViewer\\"}}) {
    setuptest::RemoveInstallerKeys();
    UseMainPath(c.mainPath);
    // A machine value is present too, but the user's value wins.
    SetRegText(reg::LocalMachine(), "SOFTWARE\\Kelvaron", "MainPath", "F:\\Machine\\");
    InstallerCore core;
    ASSERT_NE(core.app(), nullptr);
    EXPECT_STREQ(core.app()->GetViewerFolder(), c.viewer);
    EXPECT_EQ(std::string(core.app()->GetBoxFolder()), std::string(c.mainPath) + "KelvaronBox2010\\");
    EXPECT_EQ(std::string(core.app()->GetViewer3Folder()), std::string(c.mainPath) + "Viewer3\\");
    EXPECT_STREQ(core.app()->GetMainPath(2), c.mainPath);
  }
  // Without a user value the machine's is taken.
  setuptest::RemoveInstallerKeys();
  SetRegText(reg::LocalMachine(), "SOFTWARE\\Kelvaron", "MainPath", "F:\\Machine\\");
  InstallerCore core;
  EXPECT_STREQ(core.app()->GetViewerFolder(), "F:\\Machine\\Viewer\\");

  // kind 2 writes both keys; kinds 0 and 1 replace the program-files text
  // until it is computed again; other kinds are returned.
  EXPECT_EQ(core.app()->SetMainPath("G:\\New\\", 2), 0);
  EXPECT_EQ(RegText(reg::CurrentUser(), "Software\\Kelvaron", "MainPath"), "G:\\New\\");
  EXPECT_EQ(RegText(reg::LocalMachine(), "SOFTWARE\\Kelvaron", "MainPath"), "G:\\New\\");
  // An unknown kind is given back as the result, and reading kind 9 gives nullptr.
  EXPECT_EQ(core.app()->SetMainPath("H:\\", 7), 7);
  EXPECT_EQ(core.app()->GetMainPath(9), nullptr);
}

#ifndef _WIN32
// The fall-back reads the system's program-files setting, which a test must
// not change on Windows.
TEST_F(InstallerTest, WithoutMainPathTheProgramFilesFolder) {
  // Only the program-files setting is present, no MainPath value, so the folders are built from
  // "D:\Apps" plus "\Kelvaron\".
  SetRegText(reg::LocalMachine(), "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir", "D:\\Apps");
  {
    InstallerCore core;
    ASSERT_NE(core.app(), nullptr);
    EXPECT_STREQ(core.app()->GetViewerFolder(), "D:\\Apps\\Kelvaron\\Viewer\\");
    EXPECT_STREQ(core.app()->GetMainPath(2), "");
    EXPECT_STREQ(core.app()->GetMainPath(1), "D:\\Apps\\Kelvaron\\");
    EXPECT_EQ(core.app()->SetMainPath("X:\\Other\\", 1), 0);
    // The text set with kind 1 is replaced when the folder is computed again on the next read.
    EXPECT_STREQ(core.app()->GetMainPath(0), "D:\\Apps\\Kelvaron\\") << "computed again";
  }
  EXPECT_TRUE(RegKeyExists(reg::CurrentUser(), "Software\\Kelvaron")) << "reading makes the product keys";
  EXPECT_TRUE(RegKeyExists(reg::LocalMachine(), "Software\\Kelvaron"));

  // No setting at all: "C:\Program Files".
  reg::DeleteTree(reg::LocalMachine(), "SOFTWARE\\Microsoft");
  InstallerCore core;
  EXPECT_STREQ(core.app()->GetViewerFolder(), "C:\\Program Files\\Kelvaron\\Viewer\\");
}

// The first ten characters and the space after them are dropped only when the text is longer than
// ten: "0123456789" stays whole, "0123456789A" becomes "A".
TEST_F(InstallerTest, ProductNameWithoutItsMakersWord) {
  struct Case {
    const char* stored;
    const char* kept;
  };
  for (Case c : {Case{"Microsoft Windows XP", "Windows XP"}, Case{"0123456789", "0123456789"},
                 Case{"0123456789A", "A"}}) {
    SetRegText(reg::LocalMachine(), "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName", c.stored);
    InstallerCore core;
    EXPECT_STREQ(core.app()->GetProductName(), c.kept) << c.stored;
  }
}
#endif

TEST_F(InstallerTest, FoldersAndCommandLine) {
  // Show command 1 keeps the given command line; the hidden case at the end uses 0.
  InstallerCore core("C:\\doc.txt", 1);
  SystemApp* app = core.app();
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->GetType(), kTypeSystemApp);
  EXPECT_STREQ(app->GetCommandLine(), "C:\\doc.txt");
  EXPECT_NE(app->GetInstance(), reinterpret_cast<InstanceHandle>(1));
  EXPECT_EQ(app->GetShowCommand(), 1);
  std::string program = platform::GetModuleFileName(nullptr);
  // The module folder is the program's path up to and including its last backslash.
  EXPECT_EQ(std::string(app->GetModuleFolder()), program.substr(0, program.rfind('\\') + 1));
  std::string local;
  ASSERT_TRUE(platform::GetKnownFolder(platform::KnownFolder::kLocalAppData, &local));
  // The local data folder is LocalAppData plus "\Kelvaron\" and must already exist.
  EXPECT_EQ(std::string(app->GetLocalDataFolder()), local + "\\Kelvaron\\");
  EXPECT_TRUE(platform::IsDirectory(app->GetLocalDataFolder()));
  std::string desktop;
  ASSERT_TRUE(platform::GetKnownFolder(platform::KnownFolder::kDesktop, &desktop));
  EXPECT_EQ(std::string(app->GetDesktopFolder()), desktop);
  std::string computer;
  if (platform::GetComputerName(&computer)) {
    EXPECT_STREQ(app->GetComputerName(), computer.c_str());
  }
  uint32_t major = 0;
  platform::GetOsVersion(&major, nullptr);
  EXPECT_EQ(app->GetOSMajor(), static_cast<int>(major));

  // A null box folder is accepted and then read back as nullptr.
  EXPECT_EQ(app->SetBoxFolder(nullptr), 0);
  EXPECT_EQ(app->GetBoxFolder(), nullptr);
  EXPECT_EQ(app->SetProductName("Viewer"), 0);
  EXPECT_STREQ(app->GetProductName(), "Viewer");

  // A program started hidden keeps no command line.
  InstallerCore hidden("C:\\doc.txt", 0);
  EXPECT_EQ(hidden.app()->GetCommandLine(), nullptr);
}

TEST_F(InstallerTest, PrivateTemporaryFolder) {
  std::string temp = platform::GetTempPath();
  std::string folder;
  {
    InstallerCore core;
    ASSERT_NE(core.app()->GetTempFolder(), nullptr);
    folder = core.app()->GetTempFolder();
    // The folder must lie inside the temporary path, start with "KLV" there and end with a
    // backslash.
    EXPECT_EQ(folder.compare(0, temp.size(), temp), 0) << folder;
    EXPECT_EQ(folder.compare(temp.size(), 3, "KLV"), 0) << folder;
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(platform::IsDirectory(folder));
    Put(folder + "PackWin32.DAT", setuptest::Bytes("archive"));
    Put(folder + "more.txt", setuptest::Bytes("x"));
    // CleanTempFolder removes the files while the folder stays for the rest of the run.
    core.app()->CleanTempFolder();
    EXPECT_FALSE(Exists(folder + "PackWin32.DAT"));
    Put(folder + "PackWin32.DAT", setuptest::Bytes("archive"));
  }
  EXPECT_FALSE(Exists(folder)) << "the folder and its files go with the core";

  // A folder inside keeps it (only files are cleaned); the next run makes
  // a folder of its own.
  std::string first = folder;
  {
    InstallerCore core;
    folder = core.app()->GetTempFolder();
    // A subfolder's file outlives the run's cleanup, while top-level files are removed.
    Put(folder + "sub\\file.txt", setuptest::Bytes("x"));
    Put(folder + "top.txt", setuptest::Bytes("x"));
  }
  EXPECT_NE(folder, first);
  EXPECT_TRUE(Exists(folder + "sub\\file.txt"));
  EXPECT_FALSE(Exists(folder + "top.txt"));

  // Names: the counter and the tick; later attempts differ within the same
  // millisecond.
  EXPECT_EQ(TempFolderName(1, 0), "KLV1127742226\\");
  EXPECT_EQ(TempFolderName(1, 0x80000000), "KLV-1019741422\\") << "signed";
  EXPECT_NE(TempFolderName(1, 77), TempFolderName(2, 77));
  // Only a folder the run makes is its own.
  InstallerCore core;
  // Making the same folder a second time fails, since an existing folder is not the run's own; a
  // nested path is made in one call.
  EXPECT_EQ(CreatePrivateFolder((Win() + "fresh\\").c_str()), kOk);
  EXPECT_EQ(CreatePrivateFolder((Win() + "fresh\\").c_str()), kFail);
  EXPECT_EQ(CreatePrivateFolder((Win() + "a\\b\\c").c_str()), kOk);
}

}  // namespace
