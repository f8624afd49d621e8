// The scene host's logic that needs no window: the engine version rule on
// real version resources, the key map, the names of the update and the
// engine start, the download's status line and the bar's place, and the
// engine library manager over the platform's module service with the
// project's own test engine libraries (their call logs read back).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DownloadProgress.h"
#include "EngineKeyMap.h"
#include "EnginePluginManager.h"
#include "EngineVersion.h"
#include "LoadingLayout.h"
#include "SceneEngine.h"
#include "SceneFolders.h"
#include "pe_fixture.h"
#include "platform/file.h"
#include "platform/shell.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------------------
// The version rule
// ---------------------------------------------------------------------------

TEST(EngineVersion, EachPartMustReachTheRequiredPartOnItsOwn) {
  struct Case {
    uint16_t parts[4];
    bool current;
  } cases[] = {
      {{4, 5, 0, 22}, true},  {{4, 6, 1, 30}, true},  {{9, 9, 9, 99}, true},
      {{4, 5, 0, 21}, false}, {{5, 0, 0, 0}, false},  // minor 0 < 5
      {{4, 5, 1, 0}, false},                           // revision 0 < 22
      {{3, 9, 9, 99}, false}, {{0, 0, 0, 0}, false},
  };
  // One folder serves every case, and the running count n gives each case its own file name.
  kovtest::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.parts[0]) + "." + std::to_string(c.parts[1]) + "." + std::to_string(c.parts[2]) +
                 "." + std::to_string(c.parts[3]));
    kovtest::PeVersionFixture pe;
    // Even cases write a PE32+ header and odd ones a PE32 header, so both header forms go through
    // the same version reading.
    pe.pe32plus = (n % 2) == 0;
    std::memcpy(pe.fileVersion, c.parts, sizeof pe.fileVersion);
    pe.productVersion[0] = 9;  // only the file version counts
    const std::string name = "engine" + std::to_string(n++) + ".dll";
    kovtest::WritePeFile(dir.Native(name), pe);
    // The same verdict is expected from the file reader and from the rule on bare parts, so a
    // failure shows whether the reading or the rule is at fault.
    EXPECT_EQ(scenehost::IsEngineCurrent(dir.windows() + "\\" + name), c.current);
    EXPECT_EQ(scenehost::IsVersionCurrent({c.parts[0], c.parts[1], c.parts[2], c.parts[3]}), c.current);
  }
}

// Three ways to fail: a PE file without a version resource, 600 bytes that are no PE file, and a
// file that does not exist.
TEST(EngineVersion, AFileWithoutAUsableVersionResourceIsOutOfDate) {
  kovtest::TempDir dir;
  kovtest::PeVersionFixture none;
  none.withVersionResource = false;
  kovtest::WritePeFile(dir.Native("none.dll"), none);
  kovtest::WriteNativeFile(dir.Native("text.dll"), std::vector<uint8_t>(600, 'x'));
  for (const char* name : {"none.dll", "text.dll", "missing.dll"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(scenehost::IsEngineCurrent(dir.windows() + "\\" + name));
  }
  // The two 32-bit halves are split high word first: 0x00040005 gives 4 and 5, and 0x00000016
  // gives 0 and 22.
  EXPECT_EQ(scenehost::SplitFileVersion(0x00040005, 0x00000016), (scenehost::VersionParts{4, 5, 0, 22}));
}

// ---------------------------------------------------------------------------
// The key map
// ---------------------------------------------------------------------------

TEST(EngineKeyMap, GivesTheEngineCodesOfTheTableAndZeroForOtherKeys) {
  // A single shared table; the cases read it and never change it.
  const EngineKeyMap& map = EngineKeyMap::Instance();
  struct Case {
    uint32_t key;
    int32_t code;
  } cases[] = {
      {'Q', 16}, {'P', 25}, {'A', 30}, {'L', 38}, {'Z', 44}, {'M', 50}, {'W', 17}, {'S', 31}, {'D', 32},
      {0x61, 30},  // lower-case a, and the numeric keypad's 1
      {0x71, 16}, {0x7A, 44}, {0x6D, 50},
      {0x20, 57}, {0x26, 200}, {0x25, 203}, {0x27, 205}, {0x28, 208},
      {14, 14},
      {0x7B, 0},  // F12
      {0x0D, 0},  // Enter
      {0x08, 0},  // Backspace
      {0x31, 0},  // the 1 above the letters
      {0xFFFFFFFFu, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // Any key outside the table, even 0xFFFFFFFF, gives 0 and no error.
    EXPECT_EQ(map.Lookup(c.key), c.code);
  }
  // 26 letters twice, space, four arrows and the code 14; misses add nothing.
  EXPECT_EQ(map.Entries().size(), 58u);
}

// ---------------------------------------------------------------------------
// Names and page texts
// ---------------------------------------------------------------------------

TEST(SceneFolders, BuildsTheUpdatersAndTheEnginesNames) {
  using namespace scenehost;
  const std::wstring local = L"C:\\users\\kov\\AppData\\Local";
  // Fixed subfolders and the library's file name are added to the program folder; EngineFolder
  // gives the same path without the file name.
  EXPECT_EQ(EngineLibraryPath(L"C:\\Program Files"), L"C:\\Program Files\\PALVENORNew\\TORVI3D\\Torvi3DEngine.dll");
  EXPECT_EQ(EngineFolder(L"C:\\Program Files"), L"C:\\Program Files\\PALVENORNew\\TORVI3D");
  // Plain concatenation: a trailing slash gives two.
  EXPECT_EQ(UpdaterUrl(L"http://127.0.0.1/city"), L"http://127.0.0.1/city/torvi3dUpdater.exe");
  EXPECT_EQ(UpdaterUrl(L"http://127.0.0.1/city/"), L"http://127.0.0.1/city//torvi3dUpdater.exe");
  // With true, the updater goes under LocalLow beside the given Local folder; with false, it goes
  // under Local itself.
  EXPECT_EQ(UpdaterTarget(local, true), L"C:\\users\\kov\\AppData\\LocalLow\\Palvenor\\torvi3dUpdater.exe");
  EXPECT_EQ(UpdaterTarget(local, false), L"C:\\users\\kov\\AppData\\Local\\Palvenor\\torvi3dUpdater.exe");
  EXPECT_EQ(UpdaterFolder(local, true), L"C:\\users\\kov\\AppData\\LocalLow\\Palvenor");
  EXPECT_EQ(LocalDataFolder(local, true, L"city"), L"C:\\users\\kov\\AppData\\LocalLow\\Palvenor\\city");
  EXPECT_EQ(LocalDataFolder(local, false, L"city"), L"C:\\users\\kov\\AppData\\Local\\Palvenor\\city");
  // Everything from the last backslash on is dropped, and a text without a backslash comes back
  // whole.
  EXPECT_EQ(CutAtLastBackslash(L"C:\\a\\scenehost.dll"), L"C:\\a");
  EXPECT_EQ(CutAtLastBackslash(L"nothing"), L"nothing");
}

TEST(SceneFolders, RefusesLongTextsAndSceneNamesThatAreNotOneFolder) {
  using namespace scenehost;
  // The limit of 260 characters is inclusive, and an empty text is within it.
  EXPECT_TRUE(WithinLengthLimit(std::wstring(260, L'x')));
  EXPECT_FALSE(WithinLengthLimit(std::wstring(261, L'x')));
  EXPECT_TRUE(WithinLengthLimit(L""));
  // Only "." and ".." on their own, path separators and colons are refused, so the empty name and
  // "..." both pass.
  for (const wchar_t* good : {L"city", L"new york", L"a.b", L"...", L""}) EXPECT_TRUE(IsSingleFolderName(good));
  for (const wchar_t* bad : {L".", L"..", L"a\\b", L"../x", L"a/b", L"C:x", L"\\", L"x:"}) {
    EXPECT_FALSE(IsSingleFolderName(bad)) << std::string(bad, bad + std::wcslen(bad));
  }
}

// ---------------------------------------------------------------------------
// The status line and the bar
// ---------------------------------------------------------------------------

TEST(DownloadProgress, ByteSizesInTheShellsShortForm) {
  // Below 1024 the exact count is shown. Above it, three significant digits are kept and the rest
  // cut off: 1340 / 1024 = 1.308 gives 1.30, and 23506 / 1024 = 22.955 gives 22.9. 1023999 bytes
  // stays at 999 KB, while 1024000 would need 1000 KB and moves to 0.97 MB.
  struct Case {
    uint64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 bytes"},         {532, L"532 bytes"},        {1023, L"1023 bytes"},      {1024, L"1.00 KB"},
      {1340, L"1.30 KB"},      {10240, L"10.0 KB"},        {23506, L"22.9 KB"},        {1023999, L"999 KB"},
      {1024000, L"0.97 MB"},   {2400016, L"2.28 MB"},      {2400000000u, L"2.23 GB"},  {4294967295u, L"3.99 GB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(platform::FormatByteSize(c.bytes), c.text);
  }
}

TEST(DownloadProgress, TurnsProgressIntoPercentSpeedAndText) {
  scenehost::DownloadProgress progress;
  // Before any progress, the text is the start line, whatever prefix is set later.
  EXPECT_EQ(progress.DisplayText(), L"Init TORVI3D Engine , please wait ...");
  progress.SetPrefix(scenehost::kUpdatePrefix);
  // No total: nothing changes.
  progress.OnProgress(0, 0, 5000);
  EXPECT_EQ(progress.DisplayText(), L"Init TORVI3D Engine , please wait ...");
  EXPECT_EQ(progress.Percent(), 0);
  EXPECT_EQ(progress.Speed(), 0u);
  // The first sample measures from the start of the clock.
  progress.OnProgress(50, 200, 2000);
  EXPECT_EQ(progress.DisplayText(), L"Update TORVI3D Engine Core loading: 25.0%     speed: 25 bytes/S");
  EXPECT_EQ(progress.Percent(), 25);
  // Within a second of the sample the speed stays.
  progress.OnProgress(150, 200, 2900);
  EXPECT_EQ(progress.DisplayText(), L"Update TORVI3D Engine Core loading: 75.0%     speed: 25 bytes/S");
  EXPECT_EQ(progress.Percent(), 75);
  // The new speed is measured from the sample at 2000 ms, not from the call at 2900: 149 bytes
  // over 2100 ms is 70.9, shown as 70.
  progress.OnProgress(199, 200, 4100);  // 149 bytes in 2.1 s
  EXPECT_EQ(progress.Speed(), 70u);
  EXPECT_EQ(progress.DisplayText(), L"Update TORVI3D Engine Core loading: 99.5%     speed: 70 bytes/S");
  // Percent cuts 99.5 down to 99, while the text keeps the one decimal.
  EXPECT_EQ(progress.Percent(), 99);
  // The bar flag.
  EXPECT_FALSE(progress.Bar());
  progress.SetBar(true);
  EXPECT_TRUE(progress.Bar());

  // Whole percents are cut, not rounded. The largest 32-bit values must still give 100 and 99, so
  // the product is not taken in 32 bits.
  EXPECT_EQ(scenehost::WholePercent(50000000, 100000000), 50);
  EXPECT_EQ(scenehost::WholePercent(99999999, 100000000), 99);
  EXPECT_EQ(scenehost::WholePercent(4294967295u, 4294967295u), 100);
  EXPECT_EQ(scenehost::WholePercent(4294967294u, 4294967295u), 99);
}

// The bar is 500 wide and centred across the client. Its outline runs 10 to 30 pixels below the
// middle, and the fill is inset by one pixel at top and bottom. For 600 by 300 at 25%: centre 300
// gives 50 to 550, middle 150 gives 160 to 180, and the fill is 500 * 25 / 100 = 125 wide, ending
// at 175.
TEST(LoadingLayout, PlacesTheBarBelowTheMiddleWithoutClamping) {
  using scenehost::Box;
  struct Case {
    Box client;
    int32_t percent;
    Box outline, fill;
  } cases[] = {
      {{0, 0, 600, 300}, 25, {50, 160, 550, 180}, {50, 161, 175, 179}},
      {{0, 0, 600, 300}, 100, {50, 160, 550, 180}, {50, 161, 550, 179}},
      {{0, 0, 600, 301}, 0, {50, 160, 550, 180}, {50, 161, 50, 179}},
      {{0, 0, 300, 100}, 50, {-100, 60, 400, 80}, {-100, 61, 150, 79}},  // narrower than the bar
      {{10, 0, 510, 200}, 10, {10, 110, 510, 130}, {10, 111, 60, 129}},
  };
  for (const Case& c : cases) {
    const scenehost::LoadingLayout layout = scenehost::LayoutLoadingBar(c.client, c.percent);
    EXPECT_EQ(layout.outline, c.outline);
    EXPECT_EQ(layout.fill, c.fill);
  }
}

// ---------------------------------------------------------------------------
// The engine boundary
// ---------------------------------------------------------------------------

// The vtable slot of a virtual member function (the Itanium C++ ABI, which
// both compilers of the project use: one plus the slot's byte offset).
template <typename F>
size_t Slot(F member) {
  // A pointer to a member function as the ABI lays it out: a code word and an adjustment to this.
  struct Representation {
    uintptr_t pointer;
    ptrdiff_t adjustment;
  } r{};
  // A pointer of another size would copy wrongly, so the build refuses it.
  static_assert(sizeof(member) == sizeof(r));
  std::memcpy(&r, &member, sizeof r);
  // For a virtual function the word holds one plus the byte offset: on a 64-bit build, 9 gives
  // slot 1.
  return (r.pointer - 1) / sizeof(void*);
}

// These slot numbers pin the boundary to the outside library's layout. The numbers between are
// held by virtual functions this test does not name.
TEST(EngineBoundary, OperationsSitInTheirSlots) {
  struct Case {
    size_t slot, expected;
  } engine[] = {
      {Slot(&SceneEngine::GetName), 1},           {Slot(&SceneEngine::Launch), 3},
      {Slot(&SceneEngine::RenderFrame), 4},       {Slot(&SceneEngine::Shutdown), 5},
      {Slot(&SceneEngine::SetSourceFolder), 8},   {Slot(&SceneEngine::SetLocalDataFolder), 10},
      {Slot(&SceneEngine::SetEngineFolder), 12},  {Slot(&SceneEngine::SetWindow), 14},
      {Slot(&SceneEngine::SetCameraPosition), 15}, {Slot(&SceneEngine::SetCameraOrientation), 16},
      {Slot(&SceneEngine::SetCameraMoveSpeed), 17}, {Slot(&SceneEngine::EnableCollision), 19},
      {Slot(&SceneEngine::SetFarClipDistance), 20}, {Slot(&SceneEngine::SetNearClipDistance), 21},
      {Slot(&SceneEngine::SetBlockLoading), 22},  {Slot(&SceneEngine::SwitchOverlayVis), 23},
      {Slot(&SceneEngine::FireLuaEvent), 24},     {Slot(&SceneEngine::SetOffLineMode), 26},
      {Slot(&EngineWindowListener::OnFocusGained), 1}, {Slot(&EngineWindowListener::OnMoved), 3},
      {Slot(&EngineWindowListener::OnResized), 4},
      {Slot(&EngineInputListener::OnKeyDown), 5},  {Slot(&EngineInputListener::OnKeyUp), 6},
      {Slot(&EngineInputListener::OnButtonDown), 7}, {Slot(&EngineInputListener::OnButtonUp), 8},
      {Slot(&EngineInputListener::OnButtonDoubleClick), 10}, {Slot(&EngineInputListener::OnMouseMove), 11},
      {Slot(&EngineInputListener::OnMouseWheel), 12}, {Slot(&EngineInputListener::OnInputFocus), 13},
      {Slot(&EngineInputListener::OnInputFocusLost), 15}, {Slot(&EngineInputListener::OnChar), 16},
  };
  for (size_t i = 0; i < sizeof engine / sizeof engine[0]; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(engine[i].slot, engine[i].expected);
  }
  // The callbacks follow the destructor in their declared order.
  const size_t first = Slot(&EngineCallBack::GetCharacterName);
  EXPECT_EQ(Slot(&EngineCallBack::RefreshMessage), first + 1);
  EXPECT_EQ(Slot(&EngineCallBack::ExternClose), first + 2);
  EXPECT_EQ(Slot(&EngineCallBack::ShowSystemMouse), first + 3);
  EXPECT_EQ(Slot(&EngineCallBack::SetCursorType), first + 4);
}

// ---------------------------------------------------------------------------
// The manager, with the test engine libraries
// ---------------------------------------------------------------------------

#ifdef _WIN32
constexpr char kLibraryName[] = "Torvi3DEngine.dll";
#else
constexpr char kLibraryName[] = "Torvi3DEngine.so";
#endif

class Manager : public ::testing::Test {
 protected:
  // A copy of a test engine library in a folder of the test's own, where it
  // writes its log; its Windows path.
  std::string Install(const char* built, const std::string& folder) {
    // The copy always gets the library's fixed name, and the engine writes its log beside its own
    // file, so each folder gets its own log.
    std::filesystem::create_directories(dir_.Native(folder));
    kovtest::WriteNativeFile(dir_.Native(folder + "/" + kLibraryName), kovtest::ReadNativeFile(kovtest::BuildPath(built)));
    return dir_.windows() + "\\" + folder + "\\" + kLibraryName;
  }
  // The lines the engine in the folder logged since the last look.
  std::vector<std::string> Log(const std::string& folder) {
    // The log is read and then deleted, so each call returns only the lines since the last call. A
    // call whose result is ignored just clears them.
    const std::string path = dir_.Native(folder + "/Torvi3DEngine.log");
    std::vector<std::string> lines;
    if (!std::filesystem::exists(path)) return lines;
    const std::string text = kovtest::ReadNativeText(path);
    std::filesystem::remove(path);
    size_t start = 0;
    // A last line without a newline would be dropped; the engine ends every line it writes with
    // one.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(text.substr(start, end - start));
    return lines;
  }

  // A fresh folder for each test, so logs and libraries from one test never reach another.
  kovtest::TempDir dir_;
};

using Lines = std::vector<std::string>;

TEST_F(Manager, LoadsStartsDrivesAndUnloadsAnEngineLibrary) {
  const std::string path = Install(ENGINE_CURRENT, "a");
  EnginePluginManager manager;
  // Before any load no engine is registered under any name.
  EXPECT_EQ(manager.FindEngine("Torvi3D Engine"), nullptr);
  ASSERT_TRUE(manager.LoadEngineLibrary(path));
  SceneEngine* engine = manager.FindEngine("Torvi3D Engine");
  ASSERT_NE(engine, nullptr);
  // A load calls dllCreateEngine and then asks the engine its name to register it.
  EXPECT_EQ(Log("a"), (Lines{"dllCreateEngine", "GetName"}));
  // The data members follow the virtual table pointer.
  const auto* base = reinterpret_cast<const char*>(engine);
  // The three pointers must sit one, two and three words from the object's start, as the outside
  // library reads them.
  EXPECT_EQ(reinterpret_cast<const char*>(&engine->m_windowListener) - base, static_cast<ptrdiff_t>(sizeof(void*)));
  EXPECT_EQ(reinterpret_cast<const char*>(&engine->m_inputListener) - base, static_cast<ptrdiff_t>(2 * sizeof(void*)));
  EXPECT_EQ(reinterpret_cast<const char*>(&engine->m_callBack) - base, static_cast<ptrdiff_t>(3 * sizeof(void*)));
  ASSERT_NE(engine->m_inputListener, nullptr);

  // Nothing starts without a current engine, nor frames.
  EXPECT_FALSE(manager.StartCurrentEngine(nullptr, 1, 1, "s", "l", "e"));
  // With no current engine, rendering reaches no engine: the next log starts at SetWindow.
  manager.RenderFrame();
  manager.SetCurrentEngine(engine);
  EXPECT_EQ(manager.CurrentEngine(), engine);
  EXPECT_FALSE(manager.IsRunning());
  // A start hands the engine its window and size, then the three folders in this order, and only
  // then calls Launch.
  ASSERT_TRUE(manager.StartCurrentEngine(reinterpret_cast<void*>(uintptr_t{77}), 640, 480, "http://src/",
                                         "C:\\local\\city", "C:\\engine"));
  EXPECT_TRUE(manager.IsRunning());
  // A second start while running is refused and reaches the engine with nothing.
  EXPECT_FALSE(manager.StartCurrentEngine(nullptr, 1, 1, "s", "l", "e"));  // running
  manager.RenderFrame();
  manager.RenderFrame();
  // The key goes straight to the engine's own listener, so 'A' arrives as the table's code 30.
  engine->m_inputListener->OnKeyDown(EngineKeyMap::Instance().Lookup('A'));
  // The engine logs only its first frame, so two frames show as one "RenderFrame 1".
  EXPECT_EQ(Log("a"), (Lines{"SetWindow 77 640 480", "SetSourceFolder http://src/", "SetLocalDataFolder C:\\local\\city",
                             "SetEngineFolder C:\\engine", "Launch", "RenderFrame 1", "OnKeyDown 30"}));
  manager.StopCurrentEngine();
  manager.StopCurrentEngine();  // once
  EXPECT_FALSE(manager.IsRunning());
  // The shutdown line carries the frame count, which is 2 here; the second stop adds nothing.
  EXPECT_EQ(Log("a"), (Lines{"Shutdown 2"}));
  manager.RenderFrame();

  // Started again, then unloaded while running: shut down, unregistered,
  // destroyed and freed.
  ASSERT_TRUE(manager.StartCurrentEngine(nullptr, 1, 2, "", "", ""));
  // This clears the lines of the second start, so the next check sees only the unloading.
  Log("a");
  manager.UnloadAll();
  // Unloading asks the library for its engine and that engine's name, shuts it down because it
  // runs (the count is 0 again after Launch), destroys it, and then frees the library, whose
  // static destructor writes the last line.
  EXPECT_EQ(Log("a"), (Lines{"dllGetEngine", "GetName", "Shutdown 0", "dllDestroyEngine", "library freed"}));
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_EQ(manager.CurrentEngine(), nullptr);
  EXPECT_EQ(manager.FindEngine("Torvi3D Engine"), nullptr);

  // A new load loads the library anew.
  ASSERT_TRUE(manager.LoadEngineLibrary(path));
  EXPECT_NE(manager.FindEngine("Torvi3D Engine"), nullptr);
  EXPECT_EQ(Log("a"), (Lines{"dllCreateEngine", "GetName"}));
  manager.UnloadAll();
}

TEST_F(Manager, KeepsTheFirstEngineOfANameAndShutsARunningOneDownWhenAnotherBecomesCurrent) {
  const std::string a = Install(ENGINE_CURRENT, "a"), b = Install(ENGINE_CURRENT, "b"),
                    other = Install(ENGINE_OTHER, "other");
  EnginePluginManager manager;
  ASSERT_TRUE(manager.LoadEngineLibrary(a));
  SceneEngine* first = manager.FindEngine("Torvi3D Engine");
  // Loading the same path again succeeds; the registered engine stays the same.
  ASSERT_TRUE(manager.LoadEngineLibrary(a));  // the same library, its engine again
  // A second library whose engine has the same name loads, but its engine does not replace the
  // first one.
  ASSERT_TRUE(manager.LoadEngineLibrary(b));  // another library, the same name
  EXPECT_EQ(manager.FindEngine("Torvi3D Engine"), first);
  // A library whose engine has another name registers it under that name.
  ASSERT_TRUE(manager.LoadEngineLibrary(other));
  SceneEngine* second = manager.FindEngine("Other Engine");
  ASSERT_NE(second, nullptr);
  // These calls clear the load lines of all three libraries.
  Log("a");
  Log("b");
  Log("other");

  manager.SetCurrentEngine(first);
  ASSERT_TRUE(manager.StartCurrentEngine(nullptr, 1, 1, "", "", ""));
  Log("a");
  // Making the running engine current again does not stop it.
  manager.SetCurrentEngine(first);  // the same: nothing happens
  EXPECT_TRUE(manager.IsRunning());
  // Switching to another engine shuts the running one down.
  manager.SetCurrentEngine(second);
  EXPECT_FALSE(manager.IsRunning());
  EXPECT_EQ(Log("a"), (Lines{"Shutdown 0"}));
  manager.SetCurrentEngine(nullptr);
  EXPECT_EQ(manager.CurrentEngine(), nullptr);

  // Unloading goes through the libraries by path.
  manager.UnloadAll();
  // No engine runs, so no library logs a shutdown; b's engine is destroyed as well, though it was
  // never registered.
  EXPECT_EQ(Log("a"), (Lines{"dllGetEngine", "GetName", "dllDestroyEngine", "library freed"}));
  EXPECT_EQ(Log("b"), (Lines{"dllGetEngine", "GetName", "dllDestroyEngine", "library freed"}));
  EXPECT_EQ(Log("other"), (Lines{"dllGetEngine", "GetName", "dllDestroyEngine", "library freed"}));
}

TEST_F(Manager, RefusesLibrariesThatCannotBeLoadedOrMakeNoEngine) {
  const std::string nocreate = Install(ENGINE_NOCREATE, "nocreate");
  EnginePluginManager manager;
  // A file that does not exist is refused.
  EXPECT_FALSE(manager.LoadEngineLibrary(dir_.windows() + "\\missing\\" + kLibraryName));
  kovtest::WriteNativeFile(dir_.Native("junk.dll"), std::vector<uint8_t>(100, 'j'));
  // 100 bytes that are no library are refused.
  EXPECT_FALSE(manager.LoadEngineLibrary(dir_.windows() + "\\junk.dll"));
  // Without dllCreateEngine: refused, but the library stays loaded until
  // all are unloaded.
  EXPECT_FALSE(manager.LoadEngineLibrary(nocreate));
  EXPECT_EQ(manager.FindEngine("Torvi3D Engine"), nullptr);
  // Without dllCreateEngine the load writes nothing, since no exported function is called.
  EXPECT_EQ(Log("nocreate"), Lines{});
  manager.UnloadAll();
  // At unloading, dllGetEngine and dllDestroyEngine are still called on it, though it made no
  // engine; then the library is freed.
  EXPECT_EQ(Log("nocreate"), (Lines{"dllGetEngine", "dllDestroyEngine", "library freed"}));
}

}  // namespace
