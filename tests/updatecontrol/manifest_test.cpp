// The update manifest: folders, parsing, the update and removal lists,
// registration and removal selection, and saving the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KOVUpdateManifest.h"
#include "pe_fixture.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The manifest side with registration recorded instead of carried out.
class Recorder : public CKOVUpdateManifest {
 public:
  // Paths handed to RegisterComServer, in call order, so a test can compare the whole sequence
  // against the entries it expects to be registered.
  std::vector<std::string> registered;

 protected:
  // Only records the path, so RegisterFiles can be checked for which entries it picks without
  // registering anything on the machine running the tests.
  void RegisterComServer(const std::string& path) override { registered.push_back(path); }
};

// Each test gets a fresh Recorder and its own temporary root. Tests that count entries clear the
// list they check before each parse, so results from an earlier case cannot leak into the next.
class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetupFolders runs first so everything else it prepares is in place. On Windows the two
    // folder fields are then pointed at the test's own folders below.
    m.SetupFolders();
#ifdef _WIN32
    // Windows paths are real: the test's own folders stand in for the system
    // and download folders, as the temporary prefix root does on Linux.
    m.m_systemFolder = root_.dir().windows() + "\\system32\\";
    m.m_downloadFolder = root_.dir().windows() + "\\kovatl\\";
    // The replacement folders are created here because SetupFolders made the real ones, not these.
    platform::CreateDirectory(m.m_systemFolder);
    platform::CreateDirectory(m.m_downloadFolder);
#endif
    // ParsesTheExample expects an entry's URL to be exactly this prefix followed by its Name
    // element.
    m.m_baseURL = "http://127.0.0.1:8080/kovupdate/";
  }

  // Files are addressed by their Windows-style path, the form the manifest class uses. NativePath
  // maps that path onto the file the test actually writes.
  static void Write(const std::string& windowsPath, const std::string& text) {
    kovtest::WriteNativeFile(platform::NativePath(windowsPath), std::vector<uint8_t>(text.begin(), text.end()));
  }
  static bool Exists(const std::string& windowsPath) { return fs::exists(platform::NativePath(windowsPath)); }
  static std::string Read(const std::string& windowsPath) {
    return kovtest::ReadNativeText(platform::NativePath(windowsPath));
  }

  // Parses a manifest text into the server list.
  void ParseServer(const std::string& xml) {
    // The text always goes to kovupdate.xml in the system folder, the same name SaveManifest moves
    // from, so a later SaveManifest call finds it.
    Write(m.m_systemFolder + "kovupdate.xml", xml);
    m.ParseManifest(m.m_systemFolder + "kovupdate.xml", m.m_serverList);
  }

  // Update and removal lists hold raw pointers into entries owned by m_serverList. This helper
  // turns them into comparable path strings.
  static std::vector<std::string> LocalPaths(const FileEntryRefs& list) {
    std::vector<std::string> out;
    for (const CFileDwonloadInfo* e : list) out.push_back(e->LocalPath);
    return out;
  }

  // Declared before m, so the root is constructed before the manifest object and destroyed after
  // it.
  kovtest::ScopedKovRoot root_;
  Recorder m;
};

// The manifest of the example in words: two entries, one to fetch, unpack
// and register, one to remove.
const char kExample[] = R"(<?xml version="1.0" encoding="utf-8"?>
<KOVFiles temp_file="kovupdate_tmp.xml">
  <File>
    <Name>a.dll.lzma</Name>
    <DestPath>0</DestPath>
    <LocalName>a.dll</LocalName>
    <Version>2024</Version>
    <EngMinVer>2</EngMinVer>
    <EngMajVer>3</EngMajVer>
    <CheckVersion>1</CheckVersion>
    <Length>850</Length>
    <Register>1</Register>
    <Unzip>1</Unzip>
  </File>
  <File>
    <LocalName>b.dll</LocalName>
    <DestPath>0</DestPath>
    <OPType>1</OPType>
  </File>
</KOVFiles>
)";

// Text the XML parser could not take safely is refused before it is parsed:
// nesting counted generously, whatever hides a '<'.
TEST_F(ManifestTest, DeepOrLargeTextIsRefusedBeforeParsing) {
  // For example, nest(2, "<a>", "</a>") gives "<a><a></a></a>", and an empty close leaves every
  // level open.
  auto nest = [](int levels, const std::string& open, const std::string& close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  // within is the expected result of WithinNesting. The 32 and 33 level cases put the limit
  // between those two depths.
  struct Case {
    const char* what;
    std::string text;
    bool within;
  } cases[] = {
      {"the example", kExample, true},
      {"32 levels", nest(32, "<a>", "</a>"), true},
      {"33 levels", nest(33, "<a>", "</a>"), false},
      {"33 levels never closed", nest(33, "<a>", ""), false},
      {"self-closing elements take no level", nest(1000, "<a/>", ""), true},
      {"attributes with '>' and \"/>\" inside quotes", nest(33, "<a x='/>' y=\">\">", "</a>"), false},
      {"comments and CDATA hide tags", "<r><!-- " + nest(100, "<a>", "") + " --><![CDATA[" + nest(100, "<b>", "") +
                                            "]]></r>", true},
      {"a declaration with an internal subset", "<!DOCTYPE r [<!ENTITY e \"<a>\">]><r/>", true},
      {"closing tags first do not buy levels", nest(50, "</a>", "") + nest(33, "<a>", ""), false},
  };
  // The case label is streamed into the failure message, so a failing row names itself.
  for (const Case& c : cases)
    EXPECT_EQ(CKOVUpdateManifest::WithinNesting(c.text, CKOVUpdateManifest::kMaxManifestDepth), c.within) << c.what;

  FileEntryList list;
  // The example passes both the nesting and the size check and yields its two File entries.
  EXPECT_TRUE(m.ParseManifestText(kExample, list));
  EXPECT_EQ(list.size(), 2u);
  // Cleared so the final empty check shows that none of the three refused texts below added an
  // entry.
  list.clear();
  // At 40000 open levels the text is refused by the depth check, so the XML parser never has to
  // recurse that deep.
  EXPECT_FALSE(m.ParseManifestText("<KOVFiles>" + nest(40000, "<a>", "</a>") + "</KOVFiles>", list));
  // The text is only kExample after kMaxManifestSize + 1 leading spaces: its length alone is
  // enough to refuse it.
  EXPECT_FALSE(m.ParseManifestText(std::string(CKOVUpdateManifest::kMaxManifestSize + 1, ' ') + kExample, list));
  // Well-formed XML under any root other than KOVFiles is refused as well.
  EXPECT_FALSE(m.ParseManifestText("<Other/>", list));
  EXPECT_TRUE(list.empty());
}

TEST_F(ManifestTest, FoldersEndWithABackslashAndTheDownloadFolderIsMade) {
  m.SetupFolders();  // the real folders, also where SetUp put others in their place
  // Both folders carry a trailing backslash, so file names can be appended directly, as
  // ParsesTheExample does.
  EXPECT_EQ(m.m_systemFolder, platform::GetSystemDirectory() + "\\");
  EXPECT_EQ(m.m_downloadFolder, platform::GetTempPath() + "kovatl\\");
  EXPECT_TRUE(platform::IsDirectory(m.m_downloadFolder));
  // A second set-up finds the folder there.
  m.SetupFolders();
  // A folder that already exists does not make the second set-up fail or remove it.
  EXPECT_TRUE(platform::IsDirectory(m.m_downloadFolder));

  // With the flag set, the last 9 characters are dropped and "\sysWOW64\" is appended.
  // "C:\windows\system32" loses "\system32" and becomes "C:\windows\sysWOW64\". Without the flag,
  // only the backslash is added.
  EXPECT_EQ(CKOVUpdateManifest::SystemFolderFor("C:\\windows\\system32", true), "C:\\windows\\sysWOW64\\");
  EXPECT_EQ(CKOVUpdateManifest::SystemFolderFor("C:\\windows\\system32", false), "C:\\windows\\system32\\");
  // "\W\SYSTEM" is 9 characters, so "D:" is kept. The characters removed are never inspected.
  EXPECT_EQ(CKOVUpdateManifest::SystemFolderFor("D:\\W\\SYSTEM", true), "D:\\sysWOW64\\") << "9 characters, whatever they are";
  // "system32" has only 8 characters, so even with the flag it just gains the trailing backslash.
  EXPECT_EQ(CKOVUpdateManifest::SystemFolderFor("system32", true), "system32\\") << "not longer than 9";
}

TEST_F(ManifestTest, ParsesTheExample) {
  ParseServer(kExample);
  ASSERT_EQ(m.m_serverList.size(), 2u);
  const CFileDwonloadInfo& a = *m.m_serverList[0];
  // The URL and the download path are both built from Name, while the local path is built from
  // LocalName, placed in the system folder because DestPath is 0.
  EXPECT_EQ(a.URL, "http://127.0.0.1:8080/kovupdate/a.dll.lzma");
  EXPECT_EQ(a.DownloadPath, m.m_downloadFolder + "a.dll.lzma");
  EXPECT_EQ(a.LocalPath, m.m_systemFolder + "a.dll");
  EXPECT_EQ(a.Version, 2024);
  EXPECT_EQ(a.EngMinVer, 2);
  EXPECT_EQ(a.EngMajVer, 3);
  EXPECT_TRUE(a.CheckVersion);
  EXPECT_EQ(a.Length, 850);
  EXPECT_TRUE(a.Register);
  EXPECT_TRUE(a.Unzip);
  EXPECT_EQ(a.OPType, 0);
  // done starts false for every parsed entry.
  EXPECT_FALSE(a.done);
  const CFileDwonloadInfo& b = *m.m_serverList[1];
  // The second entry has no Name element, so it gets neither a URL nor a download path. OPType 1
  // makes it a removal entry.
  EXPECT_EQ(b.URL, "");
  EXPECT_EQ(b.DownloadPath, "");
  EXPECT_EQ(b.LocalPath, m.m_systemFolder + "b.dll");
  EXPECT_EQ(b.OPType, 1);
  // With no range elements, the minimum and maximum engine versions both default to 2.
  EXPECT_EQ(b.EngMinVer, 2);
  EXPECT_EQ(b.EngMajVer, 2);
  EXPECT_EQ(b.Version, 0);
  EXPECT_FALSE(b.Register);
}

// Each case is one File element with chosen children. The fields not under test must keep their
// defaults: engine range 2 to 2, CheckVersion off.
TEST_F(ManifestTest, FieldRules) {
  struct Case {
    const char* what;
    const char* file;  // the children of one File element
    int32_t version;
    std::string localName;  // "" : no local path
    bool inDownloadFolder;
  };
  const Case cases[] = {
      {"no children: initial values", "", 0, "", false},
      {"x12 is 0", "<Version>x12</Version>", 0, "", false},
      {"leading space, trailing letters", "<Version> 12abc</Version>", 12, "", false},
      {"sign", "<Version>-7</Version>", -7, "", false},
      {"saturates", "<Version>99999999999</Version>", 2147483647, "", false},
      {"empty element", "<Version></Version>", 0, "", false},
      {"first child not text", "<Version><b>5</b></Version>", 0, "", false},
      {"only the first of a name", "<Version>3</Version><Version>4</Version>", 3, "", false},
      {"DestPath after LocalName", "<LocalName>x.dll</LocalName><DestPath>7</DestPath>", 0, "x.dll", true},
      {"DestPath 0", "<DestPath> 0 </DestPath><LocalName>x.dll</LocalName>", 0, "x.dll", false},
      {"sub-folder", "<LocalName>sub\\x.dll</LocalName>", 0, "sub\\x.dll", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.m_serverList.clear();
    ParseServer(std::string("<KOVFiles><File>") + c.file + "</File></KOVFiles>");
    // ASSERT rather than EXPECT, because the next line dereferences the first entry.
    ASSERT_EQ(m.m_serverList.size(), 1u);
    const CFileDwonloadInfo& e = *m.m_serverList[0];
    EXPECT_EQ(e.Version, c.version);
    // Without a LocalName child the local path stays empty, not the bare folder.
    if (c.localName.empty()) {
      EXPECT_EQ(e.LocalPath, "");
    } else {
      EXPECT_EQ(e.LocalPath, (c.inDownloadFolder ? m.m_downloadFolder : m.m_systemFolder) + c.localName);
    }
    EXPECT_EQ(e.EngMinVer, 2);
    EXPECT_EQ(e.EngMajVer, 2);
    EXPECT_FALSE(e.CheckVersion);
  }
}

TEST_F(ManifestTest, EntryElementsAndDocuments) {
  struct Case {
    const char* what;
    std::string xml;
    std::vector<std::string> localNames;  // of the entries, in order
  };
  const std::vector<Case> cases = {
      {"elements before the first File are ignored, any sibling after it counts",
       "<KOVFiles><Other><LocalName>0</LocalName></Other><File><LocalName>1</LocalName></File>"
       "<!-- note --><Thing><LocalName>2</LocalName></Thing><File><LocalName>3</LocalName></File></KOVFiles>",
       {"1", "2", "3"}},
      {"a comment before the root", "<!-- x --><KOVFiles><File><LocalName>1</LocalName></File></KOVFiles>", {"1"}},
      {"CR LF line ends", "<KOVFiles>\r\n<File>\r\n<LocalName>1</LocalName>\r\n</File>\r\n</KOVFiles>\r\n", {"1"}},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<KOVFiles><File><LocalName>1</LocalName></File></KOVFiles>", {"1"}},
      {"no File element", "<KOVFiles><Thing><LocalName>1</LocalName></Thing></KOVFiles>", {}},
      {"another root", "<KOVFile><File><LocalName>1</LocalName></File></KOVFile>", {}},
      {"names are case-sensitive", "<kovfiles><File><LocalName>1</LocalName></File></kovfiles>", {}},
      {"not well-formed", "<KOVFiles><File><LocalName>1</LocalName></File><File>", {}},
      {"empty file", "", {}},
      {"not XML", "MZ\x90", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.m_serverList.clear();
    ParseServer(c.xml);
    std::vector<std::string> got;
    // Every entry here lacks DestPath, so each local path starts with the system folder and the
    // prefix can be cut off by its length.
    for (const auto& e : m.m_serverList) got.push_back(e->LocalPath.substr(m.m_systemFolder.size()));
    EXPECT_EQ(got, c.localNames);
  }
}

// Names from the manifest choose paths: one that would leave its folder
// skips the entry as if it were not there, and never reaches the file system.
TEST_F(ManifestTest, NamesThatLeaveTheirFolderSkipTheEntry) {
  // Parent references, drive-qualified and rooted paths, UNC paths and dot-only components such as
  // "..." and ". ." are all refused.
  const char* bad[] = {"..\\evil.dll", "../evil.dll", "a\\..\\..\\evil.dll", "a/../b.dll", "..", "C:\\evil.dll",
                       "c:evil.dll", "\\evil.dll", "/etc/passwd", "\\\\server\\share\\evil.dll", "a\\...\\b.dll",
                       "a\\. .\\b.dll", "..\\"};
  // Dots inside a name, a leading dot, a single "." component and a trailing dot are accepted.
  const char* good[] = {"a.dll", "sub\\a.dll", "a..b.dll", ".hidden", "a\\.\\b.dll", "x.dll."};
  // Name chooses the download path and LocalName the local path, so both are checked with the same
  // names.
  for (const char* element : {"Name", "LocalName"}) {
    for (const char* name : bad) {
      SCOPED_TRACE(std::string(element) + " " + name);
      m.m_serverList.clear();
      // The bad entry sits between two good ones. Getting exactly those two back, in order, shows
      // that only the offending entry is dropped, not the manifest.
      ParseServer(std::string("<KOVFiles><File><LocalName>before</LocalName></File><File><") + element + ">" + name +
                  "</" + element + "><OPType>1</OPType></File><File><LocalName>after</LocalName></File></KOVFiles>");
      ASSERT_EQ(m.m_serverList.size(), 2u);
      EXPECT_EQ(m.m_serverList[0]->LocalPath, m.m_systemFolder + "before");
      EXPECT_EQ(m.m_serverList[1]->LocalPath, m.m_systemFolder + "after");
    }
    for (const char* name : good) {
      SCOPED_TRACE(std::string(element) + " " + name);
      m.m_serverList.clear();
      ParseServer(std::string("<KOVFiles><File><") + element + ">" + name + "</" + element + "></File></KOVFiles>");
      // Each good name gives its one entry.
      EXPECT_EQ(m.m_serverList.size(), 1u);
    }
  }

  // A removal entry that would reach outside: nothing outside is deleted.
  const std::string outside = platform::WindowsPath(root_.dir().Native("victim.txt"));
  Write(outside, "keep me");
  m.m_serverList.clear();
  // This entry is dropped at parse time, so neither BuildUpdateList nor RemoveObsoleteFiles ever
  // sees its path.
  ParseServer("<KOVFiles><File><LocalName>..\\..\\..\\..\\victim.txt</LocalName><OPType>1</OPType></File></KOVFiles>");
  m.BuildUpdateList();
  m.RemoveObsoleteFiles();
  EXPECT_EQ(Read(outside), "keep me");

  // The saved-manifest name is a path too.
  ParseServer("<KOVFiles temp_file=\"..\\victim.txt\"/>");
  // A temp_file that would climb out of its folder leaves the saved-manifest name at
  // kovupdate_tmp.xml.
  EXPECT_EQ(m.m_savedManifestName, "kovupdate_tmp.xml");
}

TEST_F(ManifestTest, TempFileNamesTheSavedManifest) {
  // An empty temp_file gives the default name.
  ParseServer("<KOVFiles temp_file=\"\"/>");
  EXPECT_EQ(m.m_savedManifestName, "kovupdate_tmp.xml");
  ParseServer("<KOVFiles temp_file=\"server_tmp.xml\"/>");
  EXPECT_EQ(m.m_savedManifestName, "server_tmp.xml");
  // The saved manifest is read from the name the server gave; its own
  // temp_file is the name SaveManifest uses.
  Write(m.m_systemFolder + "server_tmp.xml", "<KOVFiles temp_file=\"saved_tmp.xml\"/>");
  // Parsing into the saved list also takes that document's temp_file, so the name follows the last
  // manifest that loaded.
  m.ParseManifest(m.m_systemFolder + m.m_savedManifestName, m.m_savedList);
  EXPECT_EQ(m.m_savedManifestName, "saved_tmp.xml");
  // A manifest that does not load leaves the name.
  ParseServer("<KOVFiles temp_file=\"x.xml\">");
  EXPECT_EQ(m.m_savedManifestName, "saved_tmp.xml");
}

TEST_F(ManifestTest, MissingManifestFiles) {
  ParseServer(kExample);
  // A CheckVersion entry with version 7, to show that the copy made below keeps versions of such
  // entries.
  m.m_serverList[1]->CheckVersion = true;
  m.m_serverList[1]->Version = 7;
  // A missing downloaded manifest leaves the server list as it is.
  m.ParseManifest(m.m_systemFolder + "gone.xml", m.m_serverList);
  EXPECT_EQ(m.m_serverList.size(), 2u);
  // A missing saved manifest: a copy of the server list whose versions count
  // only where CheckVersion is set.
  m.m_serverList[0]->CheckVersion = false;
  // No saved manifest exists yet. The saved list is filled with new objects copied from the server
  // list, so later changes to server entries do not reach it.
  m.ParseManifest(m.m_systemFolder + "kovupdate_tmp.xml", m.m_savedList);
  ASSERT_EQ(m.m_savedList.size(), 2u);
  EXPECT_NE(m.m_savedList[0].get(), m.m_serverList[0].get());
  EXPECT_EQ(m.m_savedList[0]->LocalPath, m.m_serverList[0]->LocalPath);
  EXPECT_EQ(m.m_savedList[0]->URL, m.m_serverList[0]->URL);
  EXPECT_EQ(m.m_savedList[0]->Length, 850);
  EXPECT_EQ(m.m_savedList[0]->Version, 0);
  EXPECT_EQ(m.m_savedList[1]->Version, 7);
}

// Builds entries directly, without parsing. Other fields keep their defaults, including the engine
// range of 2 to 2, and tests that leave m_engineVersion alone behave as engine 2.
class UpdateListTest : public ManifestTest {
 protected:
  // kPlain is a file without a version resource, whose number reads as 0. kVersion2024 is a PE
  // whose FileVersion text "2, 0, 2, 4" reads as 2024.
  enum Installed { kNone, kPlain, kVersion2024 };

  CFileDwonloadInfo* AddServer(const std::string& local, int32_t version, bool check = false) {
    auto e = std::make_unique<CFileDwonloadInfo>();
    e->LocalPath = m.m_systemFolder + local;
    e->Version = version;
    e->CheckVersion = check;
    m.m_serverList.push_back(std::move(e));
    return m.m_serverList.back().get();
  }
  void AddSaved(const std::string& local, int32_t version) {
    auto e = std::make_unique<CFileDwonloadInfo>();
    e->LocalPath = m.m_systemFolder + local;
    e->Version = version;
    m.m_savedList.push_back(std::move(e));
  }
  void Install(const std::string& local, Installed kind) {
    std::string native = platform::NativePath(m.m_systemFolder + local);
    if (kind == kPlain) kovtest::WriteNativeFile(native, {'x'});
    if (kind == kVersion2024) {
      kovtest::PeVersionFixture pe;
      pe.fileVersionText = u"2, 0, 2, 4";
      kovtest::WritePeFile(native, pe);
    }
  }
};

// With a saved entry and no CheckVersion, an installed file is fetched only when the server
// version is greater than the saved one. With CheckVersion, the installed file's resource number
// is compared instead and the saved version is ignored. Without a saved entry, a file is always
// fetched unless CheckVersion holds it back.
TEST_F(UpdateListTest, FetchRules) {
  struct Case {
    const char* what;
    Installed installed;
    bool check;
    int savedVersion;  // -1: no saved entry
    int32_t serverVersion;
    bool fetched;
  };
  const Case cases[] = {
      {"saved, not installed", kNone, false, 9, 1, true},
      {"saved, installed, equal versions keep the file", kPlain, false, 5, 5, false},
      {"saved, installed, newer server version", kPlain, false, 5, 6, true},
      {"saved, installed, older server version", kPlain, false, 5, 4, false},
      {"saved, CheckVersion: the resource decides, equal", kVersion2024, true, 1, 2024, false},
      {"saved, CheckVersion: the resource decides, newer", kVersion2024, true, 9999, 2025, true},
      {"saved, CheckVersion, no resource counts 0", kPlain, true, 9999, 1, true},
      {"not saved, not installed", kNone, false, -1, 0, true},
      {"not saved, installed, no CheckVersion: always", kPlain, false, -1, 0, true},
      {"not saved, CheckVersion, equal", kVersion2024, true, -1, 2024, false},
      {"not saved, CheckVersion, newer", kVersion2024, true, -1, 2025, true},
      {"not saved, CheckVersion, no resource, version 0", kPlain, true, -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m.m_serverList.clear();
    m.m_savedList.clear();
    // Clears the previous case's file, since kNone writes nothing.
    std::filesystem::remove(platform::NativePath(m.m_systemFolder + "f.dll"));
    Install("f.dll", c.installed);
    AddServer("f.dll", c.serverVersion, c.check);
    if (c.savedVersion >= 0) AddSaved("f.dll", c.savedVersion);
    m.BuildUpdateList();
    EXPECT_EQ(m.m_updateList.size(), c.fetched ? 1u : 0u);
    // Every entry here has OPType 0, so none may reach the removal list.
    EXPECT_TRUE(m.m_removalList.empty());
  }
}

TEST_F(UpdateListTest, EngineRangesRemovalAndDuplicatePaths) {
  // No range set, so the defaults 2 to 2 apply and the entry counts only for engine 2.
  CFileDwonloadInfo* twoOnly = AddServer("two.dll", 1);  // no range elements: engine 2 only
  // Minimum 3 above maximum 2 leaves no engine version inside the range, so this entry is never
  // listed.
  CFileDwonloadInfo* inverted = AddServer("inverted.dll", 1);
  inverted->EngMinVer = 3;
  inverted->EngMajVer = 2;
  CFileDwonloadInfo* twoToFour = AddServer("wide.dll", 1);
  twoToFour->EngMajVer = 4;
  // A removal entry is listed even though old.dll is not installed. Its Register flag does not
  // keep it off the removal list.
  CFileDwonloadInfo* remove = AddServer("old.dll", 1);  // not installed
  remove->OPType = 1;
  remove->Register = true;
  CFileDwonloadInfo* first = AddServer("dup.dll", 6);
  // dup.dll appears twice on the server. Against the first saved version 5, the 6 is fetched and
  // the 5 is not.
  CFileDwonloadInfo* second = AddServer("dup.dll", 5);
  Install("dup.dll", kPlain);
  AddSaved("dup.dll", 5);  // the first saved entry of the path is the one compared
  AddSaved("dup.dll", 9);

  m.m_engineVersion = 2;
  m.BuildUpdateList();
  // Entries keep their server-list order.
  EXPECT_EQ(m.m_updateList, (FileEntryRefs{twoOnly, twoToFour, first}));
  EXPECT_EQ(m.m_removalList, (FileEntryRefs{remove}));
  (void)second;

  m.m_engineVersion = 3;
  // The second call rebuilds both lists instead of appending to the first results.
  m.BuildUpdateList();
  EXPECT_EQ(m.m_updateList, (FileEntryRefs{twoToFour}));
  // The removal entry's default range is 2 to 2, so at engine 3 it is not selected.
  EXPECT_TRUE(m.m_removalList.empty());
}

// Registration takes entries with Register set that are in the engine range and are not removals,
// whether or not they are being updated.
TEST_F(UpdateListTest, RegistrationAndRemovalSelection) {
  CFileDwonloadInfo* reg = AddServer("reg.dll", 1);
  reg->Register = true;
  AddServer("plain.dll", 1);
  CFileDwonloadInfo* otherEngine = AddServer("eng3.dll", 1);
  otherEngine->Register = true;
  otherEngine->EngMinVer = otherEngine->EngMajVer = 3;
  CFileDwonloadInfo* removed = AddServer("gone.dll", 1);
  removed->Register = true;
  removed->OPType = 1;
  CFileDwonloadInfo* missing = AddServer("missing.dll", 1);
  missing->OPType = 1;
  // reg.dll is installed and its saved version equals the server's, so it is left off the update
  // list.
  Install("reg.dll", kPlain);  // installed and current: not updated, still registered
  AddSaved("reg.dll", 1);
  Install("gone.dll", kPlain);

  m.BuildUpdateList();
  EXPECT_TRUE(std::find(m.m_updateList.begin(), m.m_updateList.end(), reg) == m.m_updateList.end());
  m.RegisterFiles();
  // eng3.dll is outside engine 2 and gone.dll is a removal, so only reg.dll is registered.
  EXPECT_EQ(m.registered, (std::vector<std::string>{m.m_systemFolder + "reg.dll"}));

  // gone.dll is deleted. missing.dll has no file, and its removal does not stop the rest.
  m.RemoveObsoleteFiles();
  EXPECT_FALSE(Exists(m.m_systemFolder + "gone.dll"));
  EXPECT_TRUE(Exists(m.m_systemFolder + "reg.dll"));
}

TEST_F(ManifestTest, SaveManifest) {
  const std::string manifest = m.m_systemFolder + "kovupdate.xml";
  const std::string saved = m.m_systemFolder + "kovupdate_tmp.xml";
  Write(manifest, "new");
  Write(saved, "old");
  // The downloaded manifest is moved onto the saved name, replacing the old contents and leaving
  // no kovupdate.xml behind.
  m.SaveManifest();
  EXPECT_EQ(Read(saved), "new");
  EXPECT_FALSE(Exists(manifest));

  // Under the name the manifest gave.
  m.m_savedManifestName = "other.xml";
  Write(manifest, "newer");
  m.SaveManifest();
  EXPECT_EQ(Read(m.m_systemFolder + "other.xml"), "newer");
  // Saving under another name leaves the file with the default name untouched.
  EXPECT_EQ(Read(saved), "new");

  // Nothing downloaded: the saved manifest is gone, nothing else happens.
  m.SaveManifest();
  EXPECT_FALSE(Exists(m.m_systemFolder + "other.xml"));
}

// The whole comparison, as the control runs it: the downloaded manifest,
// the saved one, the installed files.
TEST_F(UpdateListTest, FromManifestFiles) {
  Install("a.dll", kVersion2024);
  Install("b.dll", kPlain);
  ParseServer(kExample);
  // No saved manifest exists, so the saved list becomes a copy of the server list. a.dll keeps
  // 2024 because of CheckVersion.
  m.ParseManifest(m.m_systemFolder + m.m_savedManifestName, m.m_savedList);  // none saved yet
  m.BuildUpdateList();
  // a.dll has CheckVersion, and its installed resource reads 2024, equal to the server's 2024.
  EXPECT_TRUE(m.m_updateList.empty()) << "a.dll is 2024 already";
  EXPECT_EQ(LocalPaths(m.m_removalList), (std::vector<std::string>{m.m_systemFolder + "b.dll"}));

  m.m_engineVersion = 3;
  // 2025 now exceeds the installed 2024, and engine 3 is inside a.dll's range of 2 to 3.
  m.m_serverList[0]->Version = 2025;
  m.BuildUpdateList();
  EXPECT_EQ(LocalPaths(m.m_updateList), (std::vector<std::string>{m.m_systemFolder + "a.dll"}));
  EXPECT_TRUE(m.m_removalList.empty()) << "b.dll's entry is for engine 2 only";

  m.SaveManifest();
  // At engine 3 the removal list is empty, so b.dll survives. The downloaded manifest now sits
  // under the saved name.
  m.RemoveObsoleteFiles();
  EXPECT_TRUE(Exists(m.m_systemFolder + "kovupdate_tmp.xml"));
  EXPECT_TRUE(Exists(m.m_systemFolder + "b.dll"));
}

}  // namespace
