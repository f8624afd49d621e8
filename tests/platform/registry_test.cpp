/*
 * Exercises the platform registry layer against a scratch key under the current user's hive. It
 * covers lookup of keys and values without regard to case, the unnamed default value, size probing
 * with short or absent buffers, enumeration order, deleting keys and the dead handles left behind,
 * access rights, and use from several threads and from two child processes. The Registry fixture
 * creates the scratch key in SetUp and deletes the whole tree in TearDown, so each test starts
 * from an empty key. Small helpers wrap SetValue, QueryValue and the enumeration calls so the
 * tests compare plain strings and name lists. RegistryWriter does its work only when
 * TwoProcessesWritingAtOnce starts it as a child, and the parent then reads back what both
 * children wrote.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "platform/error.h"
#include "platform/thread.h"
#include "test_support.h"

namespace reg = platform::reg;

namespace {

// Scratch key, opened relative to CurrentUser(). SetUp expects to create it fresh, so nothing may
// be left under it, and TearDown removes it together with everything below it.
constexpr const char* kBase = "Software\\KOV\\regtest";

// Closes a key at the end of the scope.
struct Key {
  reg::HKey h = nullptr;
  // A null handle is skipped, so a Key whose open failed, or whose handle a test closed and then
  // cleared, is not closed a second time.
  ~Key() {
    if (h) reg::CloseKey(h);
  }
};

long SetSz(reg::HKey key, const char* name, const std::string& text) {
  // The stored size counts the terminating NUL: "one" is stored as 4 bytes and "twelve chars" as
  // 13, which is the size QueryValue reports later.
  return reg::SetValue(key, name, reg::kSz, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

long SetDword(reg::HKey key, const char* name, uint32_t value) {
  // Stores the four bytes of the value as they sit in memory; QueryValue reports 4 as its size.
  return reg::SetValue(key, name, reg::kDword, &value, 4);
}

// Returns the text on success. On failure it returns the code in angle brackets, "<r>" for a
// result r, so an EXPECT_EQ against the expected text shows the code. When rc is given, it
// receives the raw result.
std::string GetSz(reg::HKey key, const char* name, long* rc = nullptr) {
  char buf[256] = {};
  // size goes in as the buffer's capacity of 256 bytes. A longer value makes QueryValue fail, as
  // the kMoreData rows below show, and the function then returns the bracketed code.
  uint32_t size = sizeof buf, type = 0;
  long r = reg::QueryValue(key, name, &type, buf, &size);
  if (rc) *rc = r;
  return r == 0 ? std::string(buf) : std::string("<") + std::to_string(r) + ">";
}

std::vector<std::string> ValueNames(reg::HKey key) {
  std::vector<std::string> names;
  // Walks indices from 0 until the call fails. The only failure accepted is kNoMoreItems, which
  // marks the end; any other code is reported before the loop stops.
  for (uint32_t i = 0;; ++i) {
    char name[256];
    // Reset on each pass because EnumValue overwrites it with the name's length without the NUL,
    // as the check below asserts.
    uint32_t length = sizeof name;
    long rc = reg::EnumValue(key, i, name, &length, nullptr, nullptr, nullptr);
    if (rc != 0) {
      EXPECT_EQ(rc, static_cast<long>(platform::err::kNoMoreItems));
      break;
    }
    EXPECT_EQ(length, std::strlen(name));
    names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> KeyNames(reg::HKey key) {
  std::vector<std::string> names;
  // The same walk as ValueNames, but over subkeys. Names come back in the order EnumKey gives,
  // which EnumerationOrder pins down.
  for (uint32_t i = 0;; ++i) {
    char name[256];
    uint32_t length = sizeof name;
    long rc = reg::EnumKey(key, i, name, &length);
    if (rc != 0) {
      EXPECT_EQ(rc, static_cast<long>(platform::err::kNoMoreItems));
      break;
    }
    names.emplace_back(name);
  }
  return names;
}

// root_ is declared before base_, so it is constructed first and destroyed last. base_ holds an
// all-access handle to the scratch key for the whole test.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    bool created = false;
    ASSERT_EQ(reg::CreateKey(reg::CurrentUser(), kBase, reg::kKeyAllAccess, &base_.h, &created), 0);
    // created must be true, which shows no tree survived from a previous run; a leftover key fails
    // the test here.
    EXPECT_TRUE(created);
  }
  // Runs before the members are destroyed, so the tree is deleted while base_ is still open. That
  // handle is then closed by base_'s destructor.
  void TearDown() override { reg::DeleteTree(reg::CurrentUser(), kBase); }

  kovtest::ScopedKovRoot root_;
  Key base_;
};

TEST_F(Registry, KeysAreFoundWithoutRegardToCaseAndKeepTheirOwnCase) {
  Key a, b, c;
  bool created = true;
  ASSERT_EQ(reg::CreateKey(base_.h, "Alpha\\Beta", reg::kKeyAllAccess, &a.h, &created), 0);
  EXPECT_TRUE(created);  // parents are made on the way
  // The same key in another case, with a trailing separator. It is opened rather than made, so
  // created comes back false.
  ASSERT_EQ(reg::CreateKey(base_.h, "ALPHA\\beta\\", reg::kKeyAllAccess, &b.h, &created), 0);
  EXPECT_FALSE(created);
  // The whole path from the hive, in a third spelling, reaches the same key.
  ASSERT_EQ(reg::OpenKey(reg::CurrentUser(), "software\\kov\\REGTEST\\alpha\\BETA", reg::kKeyRead, &c.h), 0);
  ASSERT_EQ(SetSz(a.h, "Value", "one"), 0);
  EXPECT_EQ(GetSz(c.h, "VALUE"), "one");
  // Subkey names keep the case they were made with ("Alpha"), not the case of the later spellings.
  EXPECT_EQ(KeyNames(base_.h), std::vector<std::string>{"Alpha"});
  // The value written through handle a is listed through handle b, so both handles name one key.
  EXPECT_EQ(ValueNames(b.h), std::vector<std::string>{"Value"});

  // Errors of the open and create calls.
  Key d;
  EXPECT_EQ(reg::OpenKey(base_.h, "missing", reg::kKeyRead, &d.h), static_cast<long>(platform::err::kFileNotFound));
  EXPECT_EQ(reg::OpenKey(base_.h, "Alpha\\missing\\deeper", reg::kKeyRead, &d.h),
            static_cast<long>(platform::err::kFileNotFound));
  // A leading separator is refused. Only a nonzero result is required, not a particular code.
  EXPECT_NE(reg::CreateKey(base_.h, "\\leading", reg::kKeyAllAccess, &d.h), 0);
  // An empty subkey opens the same key again.
  Key again;
  ASSERT_EQ(reg::OpenKey(a.h, "", reg::kKeyRead, &again.h), 0);
  EXPECT_EQ(GetSz(again.h, "value"), "one");
  // Closing the predefined hive handle reports success.
  EXPECT_EQ(reg::CloseKey(reg::CurrentUser()), 0);
}

TEST_F(Registry, ValuesDefaultValueAndSizeProbing) {
  // The unnamed default value: missing first, then null and "" name the same value.
  long rc = 0;
  // Before any write, the default value is absent.
  GetSz(base_.h, nullptr, &rc);
  EXPECT_EQ(rc, static_cast<long>(platform::err::kFileNotFound));
  // A null name writes the default value, and reading with "" finds it. The second write goes
  // through "" and is read back through a null name.
  ASSERT_EQ(SetSz(base_.h, nullptr, "C:\\x\\Automation.dll"), 0);
  EXPECT_EQ(GetSz(base_.h, ""), "C:\\x\\Automation.dll");
  ASSERT_EQ(SetSz(base_.h, "", "C:\\y.dll"), 0);
  EXPECT_EQ(GetSz(base_.h, nullptr), "C:\\y.dll");

  const std::string text = "twelve chars";  // 13 bytes with the NUL
  ASSERT_EQ(SetSz(base_.h, "Text", text), 0);
  ASSERT_EQ(SetDword(base_.h, "Number", 0x01020304), 0);
  const uint8_t blob[3] = {0, 0xFF, 7};
  ASSERT_EQ(reg::SetValue(base_.h, "Blob", reg::kBinary, blob, 3), 0);

  // Each row queries one value with or without a buffer. With no buffer, the call reports only the
  // size and type. A 5-byte buffer for the 13-byte text gives kMoreData but still reports 13 and
  // the type. The missing value leaves size at the 64 passed in and type at 0.
  struct Case {
    const char* name;
    bool withBuffer;
    uint32_t bufferSize;
    long rc;
    uint32_t size;  // reported
    uint32_t type;
  } cases[] = {
      {"Text", false, 0, 0, 13, reg::kSz},
      {"text", true, 5, static_cast<long>(platform::err::kMoreData), 13, reg::kSz},
      {"TEXT", true, 13, 0, 13, reg::kSz},
      {"Number", true, 3, static_cast<long>(platform::err::kMoreData), 4, reg::kDword},
      {"Number", true, 64, 0, 4, reg::kDword},
      {"Blob", true, 64, 0, 3, reg::kBinary},
      {"Missing", true, 64, static_cast<long>(platform::err::kFileNotFound), 64, 0},
  };
  for (const Case& c : cases) {
    char buf[64] = {};
    uint32_t size = c.bufferSize, type = 0;
    // The rows spell the names differently to check that value lookup ignores case.
    EXPECT_EQ(reg::QueryValue(base_.h, c.name, &type, c.withBuffer ? buf : nullptr, &size), c.rc) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    // Only the text row with a buffer that fits has its contents compared with text.
    if (c.rc == 0 && c.withBuffer && std::string(c.name) == "TEXT") {
      EXPECT_EQ(std::string(buf), text);
    }
  }
  uint32_t number = 0, size = 4, type = 0;
  // A DWORD read into a uint32_t gives back the same bytes, so the number equals what was written.
  ASSERT_EQ(reg::QueryValue(base_.h, "number", &type, &number, &size), 0);
  EXPECT_EQ(number, 0x01020304u);

  EXPECT_EQ(reg::DeleteValue(base_.h, "NUMBER"), 0);
  // The first delete removed the value despite the different case, so the second finds nothing.
  EXPECT_EQ(reg::DeleteValue(base_.h, "Number"), static_cast<long>(platform::err::kFileNotFound));
  // The outputs start at 9, so a call that left any of them untouched would fail the checks.
  uint32_t subKeys = 9, maxKey = 9, values = 9, maxName = 9, maxData = 9;
  ASSERT_EQ(reg::QueryInfoKey(base_.h, &subKeys, &maxKey, &values, &maxName, &maxData), 0);
  EXPECT_EQ(subKeys, 0u);
  EXPECT_EQ(maxKey, 0u);
  EXPECT_EQ(values, 3u);   // default, Text, Blob
  EXPECT_EQ(maxName, 4u);  // "Text", "Blob"
  // Windows' ANSI call reports the size the value takes stored as UTF-16.
#ifdef _WIN32
  EXPECT_TRUE(maxData == 13u || maxData == 26u) << maxData;
#else
  // The longest data among the remaining values is the 13-byte text.
  EXPECT_EQ(maxData, 13u);
#endif

  // Enumeration reports data sizes and refuses buffers that are too small.
  // "Text" is index 1 in the order of making (Wine sorts by name: index 2).
  const uint32_t textIndex = kovtest::UnderWine() ? 2 : 1;
  // Eight bytes hold "Text" and its NUL. With a null data pointer, dataSize still reports the
  // stored size.
  char name[8];
  uint32_t nameLength = sizeof name, dataSize = 0;
  ASSERT_EQ(reg::EnumValue(base_.h, textIndex, name, &nameLength, &type, nullptr, &dataSize), 0);
  EXPECT_STREQ(name, "Text");
  EXPECT_EQ(dataSize, 13u);
  char small[4];
  dataSize = sizeof small;
  // Reset because the previous call overwrote it with the name's length, 4.
  nameLength = sizeof name;
  EXPECT_EQ(reg::EnumValue(base_.h, textIndex, name, &nameLength, &type, small, &dataSize),
            static_cast<long>(platform::err::kMoreData));
  nameLength = 4;  // "Text" needs 5 with its NUL
  EXPECT_EQ(reg::EnumValue(base_.h, textIndex, name, &nameLength, nullptr, nullptr, nullptr),
            static_cast<long>(platform::err::kMoreData));
}

TEST_F(Registry, EnumerationOrder) {
  // Values in the order they were made (a rewrite keeps the place, a delete
  // and remake goes to the end); subkeys in the registry's sorted order.
  if (kovtest::UnderWine()) {
    GTEST_SKIP() << "Wine enumerates values sorted by name and sorts subkeys by their lower-case "
                    "names, unlike Windows";
  }
  // Four values are made in this order. "ZETA" then rewrites zeta in place, since case is ignored.
  // alpha is deleted and remade as "Alpha", so it moves to the end with its new case.
  for (const char* n : {"zeta", "alpha", "Mid", "beta"}) ASSERT_EQ(SetDword(base_.h, n, 1), 0);
  ASSERT_EQ(SetDword(base_.h, "ZETA", 2), 0);
  ASSERT_EQ(reg::DeleteValue(base_.h, "alpha"), 0);
  ASSERT_EQ(SetDword(base_.h, "Alpha", 3), 0);
  EXPECT_EQ(ValueNames(base_.h), (std::vector<std::string>{"zeta", "Mid", "beta", "Alpha"}));

  for (const char* n : {"b", "A", "c", "_x"}) {
    Key k;
    ASSERT_EQ(reg::CreateKey(base_.h, n, reg::kKeyAllAccess, &k.h), 0);
  }
  // The expected list matches comparing names folded to upper case: '_' (0x5F) then sorts after
  // 'C' (0x43). Names folded to lower case, as the skip message says of Wine, would put "_x"
  // first, since '_' is below 'a' (0x61).
  EXPECT_EQ(KeyNames(base_.h), (std::vector<std::string>{"A", "b", "c", "_x"}));
}

TEST_F(Registry, DeletingKeys) {
  Key parent, child;
  ASSERT_EQ(reg::CreateKey(base_.h, "Parent\\Child", reg::kKeyAllAccess, &child.h), 0);
  ASSERT_EQ(reg::OpenKey(base_.h, "Parent", reg::kKeyAllAccess, &parent.h), 0);
  ASSERT_EQ(SetSz(child.h, "v", "x"), 0);

  // The rows run in order and depend on each other. Parent cannot go while Child exists. Child is
  // deleted through another spelling, a second delete finds nothing, and then Parent goes.
  struct Case {
    const char* subKey;
    bool tree;
    long rc;
  } cases[] = {
      {"Parent", false, static_cast<long>(platform::err::kAccessDenied)},  // it has a subkey
      {"Missing", false, static_cast<long>(platform::err::kFileNotFound)},
      {"Missing", true, static_cast<long>(platform::err::kFileNotFound)},
      {"PARENT\\child", false, 0},
      {"Parent\\Child", false, static_cast<long>(platform::err::kFileNotFound)},
      {"Parent", false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.tree ? reg::DeleteTree(base_.h, c.subKey) : reg::DeleteKey(base_.h, c.subKey), c.rc) << c.subKey;

  // Handles of deleted keys are dead, also after a key of that name is made again.
  const long deleted = static_cast<long>(platform::err::kKeyDeleted);
  // child's handle stays open after its key was deleted. Writes through it report kKeyDeleted
  // rather than failing to find the key.
  EXPECT_EQ(SetSz(child.h, "v", "y"), deleted);
  long rc = 0;
  GetSz(child.h, "v", &rc);
  EXPECT_EQ(rc, deleted);
  Key remade, sub;
  ASSERT_EQ(reg::CreateKey(base_.h, "Parent\\Child", reg::kKeyAllAccess, &remade.h), 0);
  // The remade key is a new key, and the old handle does not attach to it.
  EXPECT_EQ(SetSz(child.h, "v", "y"), deleted);
  // parent's key was deleted too, so creating a subkey, enumerating and querying through the old
  // handles all report kKeyDeleted.
  EXPECT_EQ(reg::CreateKey(parent.h, "x", reg::kKeyAllAccess, &sub.h), deleted);
  char name[16];
  uint32_t length = sizeof name;
  EXPECT_EQ(reg::EnumKey(parent.h, 0, name, &length), deleted);
  EXPECT_EQ(reg::QueryInfoKey(child.h, nullptr, nullptr, nullptr, nullptr, nullptr), deleted);
  GetSz(remade.h, "v", &rc);
  EXPECT_EQ(rc, static_cast<long>(platform::err::kFileNotFound));  // the new key starts empty

  // A whole tree goes at once.
  Key deep;
  ASSERT_EQ(reg::CreateKey(base_.h, "T\\a\\b\\c", reg::kKeyAllAccess, &deep.h), 0);
  ASSERT_EQ(SetSz(deep.h, "v", "x"), 0);
  // Lower-case "t" still names "T". Every level below it goes, and the handle still open to the
  // deepest key becomes dead.
  EXPECT_EQ(reg::DeleteTree(base_.h, "t"), 0);
  Key gone;
  EXPECT_EQ(reg::OpenKey(base_.h, "T", reg::kKeyRead, &gone.h), static_cast<long>(platform::err::kFileNotFound));
  EXPECT_EQ(SetSz(deep.h, "v", "y"), deleted);
  // An empty subkey names the hive itself, which DeleteKey refuses.
  EXPECT_EQ(reg::DeleteKey(reg::CurrentUser(), ""), static_cast<long>(platform::err::kAccessDenied));
}

TEST_F(Registry, AccessRightsOfHandles) {
  Key readOnly, writeOnly;
  ASSERT_EQ(reg::OpenKey(reg::CurrentUser(), kBase, reg::kKeyRead, &readOnly.h), 0);
  ASSERT_EQ(reg::OpenKey(reg::CurrentUser(), kBase, reg::kKeyWrite, &writeOnly.h), 0);
  const long denied = static_cast<long>(platform::err::kAccessDenied);
  EXPECT_EQ(SetSz(readOnly.h, "v", "x"), denied);
  ASSERT_EQ(SetSz(writeOnly.h, "v", "x"), 0);
  long rc = 0;
  GetSz(writeOnly.h, "v", &rc);
  // Reading needs read access, so the write-only handle is refused even though its own write
  // succeeded.
  EXPECT_EQ(rc, denied);
  EXPECT_EQ(GetSz(readOnly.h, "v"), "x");
  // Closed here so its result can be checked. Clearing h afterwards keeps the Key guard from
  // closing it again.
  EXPECT_EQ(reg::CloseKey(readOnly.h), 0);
  readOnly.h = nullptr;
}

TEST_F(Registry, HandlesAreUsableFromSeveralThreads) {
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::unique_ptr<platform::Thread>> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.push_back(std::make_unique<platform::Thread>());
    // Each thread writes 50 values with names of its own through the shared base_ handle and reads
    // each one back. On every pass it also opens or creates the same "shared" subkey. Failures are
    // counted rather than asserted and are returned as the thread's exit code.
    ASSERT_TRUE(threads.back()->Start([this, t] {
      uint32_t failures = 0;
      for (int i = 0; i < kEach; ++i) {
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(i);
        if (SetDword(base_.h, name.c_str(), static_cast<uint32_t>(i)) != 0) ++failures;
        uint32_t v = 0, size = 4;
        if (reg::QueryValue(base_.h, name.c_str(), nullptr, &v, &size) != 0 || v != static_cast<uint32_t>(i))
          ++failures;
        Key k;
        if (reg::CreateKey(base_.h, "shared", reg::kKeyAllAccess, &k.h) != 0) ++failures;
      }
      return failures;
    }));
  }
  for (auto& t : threads) {
    ASSERT_EQ(t->Wait(60000), platform::WaitResult::kSignaled);
    // Starts at 1, so a GetExitCode that writes nothing still counts as a failure.
    uint32_t failures = 1;
    t->GetExitCode(&failures);
    EXPECT_EQ(failures, 0u);
  }
  uint32_t values = 0;
  ASSERT_EQ(reg::QueryInfoKey(base_.h, nullptr, nullptr, &values, nullptr, nullptr), 0);
  // 4 threads times 50 values gives 200, since no name repeats across threads. "shared" is a
  // subkey and is not counted among the values.
  EXPECT_EQ(values, static_cast<uint32_t>(kThreads * kEach));
}

// The number of subkeys each child makes under race. Both children use the same names, so each key
// is created by whichever child gets there first.
constexpr int kRaceKeys = 150;

TEST_F(Registry, TwoProcessesWritingAtOnce) {
  std::vector<platformtest::Child> children;
  for (const char* role : {"a", "b"})
    children.push_back(
        platformtest::StartChild("PlatformChild.RegistryWriter", {{"KOV_PLATFORM_CHILD", "registry"}, {"KOV_CHILD_ROLE", role}}));
  // Both children run at the same time; the parent only waits for them to end.
  for (const auto& c : children) EXPECT_EQ(platformtest::WaitChild(c), 0);

  // Every write of both is there, and each key was made by exactly one of them.
  uint32_t madeA = 0, madeB = 0, size = 4;
  ASSERT_EQ(reg::QueryValue(base_.h, "made_a", nullptr, &madeA, &size), 0);
  ASSERT_EQ(reg::QueryValue(base_.h, "made_b", nullptr, &madeB, &size), 0);
  // Per key, the created flag is true for exactly one of the two children, so the two counts add
  // up to 150.
  EXPECT_EQ(madeA + madeB, static_cast<uint32_t>(kRaceKeys));
  Key race;
  ASSERT_EQ(reg::OpenKey(base_.h, "race", reg::kKeyRead, &race.h), 0);
  uint32_t subKeys = 0, values = 0;
  ASSERT_EQ(reg::QueryInfoKey(race.h, &subKeys, nullptr, &values, nullptr, nullptr), 0);
  EXPECT_EQ(subKeys, static_cast<uint32_t>(kRaceKeys));
  // Each child writes 150 values named after its role, 300 in all, and neither overwrites the
  // other's.
  EXPECT_EQ(values, static_cast<uint32_t>(2 * kRaceKeys));
  for (int i = 0; i < kRaceKeys; ++i) {
    for (const char* role : {"a", "b"}) {
      std::string name = std::string(role) + std::to_string(i);
      uint32_t v = 0;
      size = 4;
      ASSERT_EQ(reg::QueryValue(race.h, name.c_str(), nullptr, &v, &size), 0) << name;
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
  }
}

TEST(PlatformChild, RegistryWriter) {
  // The child side. It runs only when started with the environment variable set and skips in a
  // normal run.
  if (platformtest::EnvValue("KOV_PLATFORM_CHILD") != "registry") GTEST_SKIP() << "runs only as a child process";
  const std::string role = platformtest::EnvValue("KOV_CHILD_ROLE");
  Key base, race;
  ASSERT_EQ(reg::CreateKey(reg::CurrentUser(), kBase, reg::kKeyAllAccess, &base.h), 0);
  ASSERT_EQ(reg::CreateKey(base.h, "race", reg::kKeyAllAccess, &race.h), 0);
  uint32_t made = 0;
  for (int i = 0; i < kRaceKeys; ++i) {
    Key k;
    bool created = false;
    std::string sub = "k" + std::to_string(i) + "\\deeper";
    // Creating k<i>\\deeper also makes the k<i> level. created reports whether this child made the
    // deeper key, so the race is decided at that level.
    ASSERT_EQ(reg::CreateKey(race.h, sub.c_str(), reg::kKeyAllAccess, &k.h, &created), 0);
    if (created) ++made;
    std::string name = role + std::to_string(i);
    ASSERT_EQ(SetDword(race.h, name.c_str(), static_cast<uint32_t>(i)), 0);
  }
  // made_a or made_b in the scratch key carries this child's count back to the parent.
  ASSERT_EQ(SetDword(base.h, ("made_" + role).c_str(), made), 0);
}

}  // namespace
