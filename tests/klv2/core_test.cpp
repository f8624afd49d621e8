// The element contract and the per-thread core.
#include <cstring>
#include <string>
#include <thread>

#include "klv2_test_util.h"
#include "platform/module.h"
#include "test_support.h"

namespace {

using namespace KLV2;
using klv2test::Klv2Test;

// An element that tells when it is deleted.
class Probe final : public ElementImp<Element, 99> {
 public:
  // Stores a pointer to the caller's flag, which must outlive the probe because the destructor
  // writes through it.
  explicit Probe(bool* deleted) : deleted_(deleted) {}
  // Runs only when a Release actually destroys the probe, so the flag tells "destroyed" apart from
  // "count dropped".
  ~Probe() override { *deleted_ = true; }

 private:
  bool* deleted_;
};

// A new element starts at count 0, and a Release at count 0 or 1 destroys it. So 0 AddRefs need
// one Release, and n ≥ 1 AddRefs need n. For {2,2}: AddRef returns 1 and then 2, the first Release
// leaves the probe alive, and the second destroys it.
TEST(ElementTest, ReleasesNeededAfterAddRefs) {
  struct Case {
    int addRefs;
    int releasesToDestroy;
  };
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
    bool deleted = false;
    auto* probe = new Probe(&deleted);
    EXPECT_EQ(probe->GetRefCount(), 0);
    for (int i = 0; i < c.addRefs; ++i) { EXPECT_EQ(probe->AddRef(), i + 1); }
    for (int i = 0; i < c.releasesToDestroy; ++i) {
      // Checked before every Release, so an early destruction is reported with the round that
      // caused it.
      EXPECT_FALSE(deleted) << "addRefs " << c.addRefs << " release " << i;
      probe->Release();
    }
    EXPECT_TRUE(deleted) << "addRefs " << c.addRefs;
  }
}

// Each listed id must give an element of that type at count 0, carrying the expected name.
// Unlisted ids give null.
TEST_F(Klv2Test, CreateFollowsTheTypeTable) {
  struct Case {
    int id;
    const char* name;
  };
  const Case made[] = {{2, "String"},         {3, "ElementContainer"},
                       {4, "StaticSizeElementIterator"}, {5, "DynamicSizeElementIterator"},
                       {8, "StaticElementArray"}, {9, "List"},
                       {10, "ListEntry"},       {13, "FilePath"},
                       {14, "FileFunc"},        {15, "FileSystemIterator"},
                       {16, "BinaryStream"},    {17, "Archive"},
                       {18, "ArchiveEntry"},    {19, "CompressDevice"},
                       {20, "CompressStream"},  {21, "MemoryStream"},
                       {105, "StringUtil"},     {113, "Buffer"},
                       {132, "MemoryProfile"},  {12, "SystemTime"},
                       {112, "SystemConf"}};
  for (const Case& c : made) {
    Element* element = core()->Create(c.id, 0);
    ASSERT_NE(element, nullptr) << c.id;
    EXPECT_EQ(element->GetType(), c.id);
    EXPECT_EQ(element->GetRefCount(), 0);
    EXPECT_STREQ(core()->GetTypeName(c.id), c.name);
    // Some of these ids are singleton types (12, 14, 105, 132 in the next test), yet Create alone
    // must leave their slot empty.
    EXPECT_EQ(core()->GetSingleton(c.id), nullptr) << "Create never fills the singleton table";
    // ReleaseElement takes the pointer's address and clears it. With count 0 the element is
    // destroyed here.
    core()->ReleaseElement(&element);
    EXPECT_EQ(element, nullptr);
  }
  // Covers a negative id, 1 (the core's own type), gaps between listed ids and values past the
  // table's end.
  for (int id : {-1, 1, 6, 7, 11, 22, 104, 177, 1000}) {
    EXPECT_EQ(core()->Create(id, 0), nullptr) << id;
  }
  // Void makes the time, which tells its own type.
  Element* voidTime = core()->Create(0, 0);
  ASSERT_NE(voidTime, nullptr);
  // The element made for id 0 reports 12, so GetType cannot map an element back to the id it was
  // created from.
  EXPECT_EQ(voidTime->GetType(), 12);
  core()->ReleaseElement(&voidTime);
  EXPECT_STREQ(core()->GetTypeName(1), "Core");
  EXPECT_STREQ(core()->GetTypeName(0), "Void");
  // The core is itself an element of type 1, a type Create refuses to make.
  EXPECT_EQ(core()->GetType(), 1);
  Element* empty = nullptr;
  // A null element pointer must be accepted without effect.
  core()->ReleaseElement(&empty);  // nothing happens
}

TEST_F(Klv2Test, SingletonTypesAndFacets) {
  // Singleton status is per type id and is independent of Create: 11 and 174 count as singletons
  // even though Create refuses 11.
  for (int id : {0, 11, 12, 14, 105, 132, 174}) { EXPECT_TRUE(core()->IsSingletonType(id)) << id; }
  for (int id : {1, 2, 13, 17, 113, 175, 176}) { EXPECT_FALSE(core()->IsSingletonType(id)) << id; }

  struct Case {
    int id;
    bool crunch, iterator, stream, io;
  };
  const Case cases[] = {{2, true, false, false, true},   {3, true, false, false, true},
                        {4, false, true, false, false},  {5, false, true, false, false},
                        {16, false, false, true, false}, {18, false, false, false, true},
                        {20, false, false, true, false}, {21, false, false, true, false},
                        {113, true, false, false, true}, {17, false, false, false, false}};
  for (const Case& c : cases) {
    Held<Element> element(core()->Create(c.id, 0));
    ASSERT_TRUE(element) << c.id;
    // Each row lists the facets the type must expose. For example, 17 exposes none of the four,
    // and 2 and 113 expose both crunch and IO.
    EXPECT_EQ(element->GetFacet(kFacetCrunch) != nullptr, c.crunch) << c.id;
    EXPECT_EQ(element->GetFacet(kFacetIterator) != nullptr, c.iterator) << c.id;
    EXPECT_EQ(element->GetFacet(kFacetStream) != nullptr, c.stream) << c.id;
    EXPECT_EQ(element->GetFacet(kFacetIO) != nullptr, c.io) << c.id;
    // 99 is not a facet id, so the lookup is null for every type.
    EXPECT_EQ(element->GetFacet(99), nullptr);
  }
}

// Only destroying the element stored in a slot clears that slot. Another instance of the same type
// does not.
TEST_F(Klv2Test, DestroyClearsOnlyItsOwnSingletonSlot) {
  Element* registered = core()->Create(kTypeStringUtil, 0);
  core()->SetSingleton(kTypeStringUtil, registered);
  Element* other = core()->Create(kTypeStringUtil, 0);
  core()->ReleaseElement(&other);
  EXPECT_EQ(core()->GetSingleton(kTypeStringUtil), registered);
  core()->ReleaseElement(&registered);
  EXPECT_EQ(core()->GetSingleton(kTypeStringUtil), nullptr);

  Element* files = core()->Create(kTypeFileFunc, 0);
  core()->SetSingleton(kTypeFileFunc, files);
  // SetSingleton takes no reference of its own: two AddRefs bring the count to 2, the first
  // Release leaves 1, and the second destroys the element and empties the slot.
  files->AddRef();
  files->AddRef();
  files->Release();
  EXPECT_EQ(core()->GetSingleton(kTypeFileFunc), files) << "not destroyed yet";
  files->Release();
  EXPECT_EQ(core()->GetSingleton(kTypeFileFunc), nullptr);
}

// StartCore binds a core to the calling thread; CurrentCore returns it until StopCore clears it.
TEST(CoreTest, StartAndStopPerThread) {
  kovtest::ScopedKovRoot root;  // the system services read the registry and make folders
  EXPECT_EQ(CurrentCore(), nullptr);
  Core* core = StartCore(nullptr, "", 0, "x.dat");
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(CurrentCore(), core);
  Element* app = core->GetSingleton(kTypeSystemApp);
  ASSERT_NE(app, nullptr) << "StartCore makes the system application object";
  EXPECT_EQ(app->GetType(), kTypeSystemApp);
  // A started core holds one reference, unlike created elements, which start at 0.
  EXPECT_EQ(core->GetRefCount(), 1);
  EXPECT_GE(core->GetParameter(), 0) << "the process-wide slot index";

  std::string program = platform::GetModuleFileName(nullptr);
  // The module path is the program's folder, up to its last backslash, joined with the name passed
  // to StartCore. For example, C:\T\run.exe gives C:\T\x.dat.
  size_t slash = program.rfind('\\');
  ASSERT_NE(slash, std::string::npos) << program;
  EXPECT_EQ(std::string(core->GetModulePath()), program.substr(0, slash + 1) + "x.dat");
  // The new path is stored as given, not joined with the program's folder.
  core->SetModulePath("C:\\A\\y.dat");
  EXPECT_STREQ(core->GetModulePath(), "C:\\A\\y.dat");

  // Another thread has a core of its own.
  Core* seen = core;
  // seen becomes the thread's own core only if that core is current, distinct, and has neither a
  // module path nor an application object. If CurrentCore returned the main core, seen equals core
  // and the first check fails; if the conditions fail, seen stays null and the second check fails.
  std::thread other([&] {
    seen = CurrentCore();
    Core* own = StartLibraryCore();
    if (own != nullptr && CurrentCore() == own && own != core && own->GetModulePath() == nullptr &&
        own->GetSingleton(kTypeSystemApp) == nullptr) {
      seen = own;
    }
    // The library core is stopped on the thread that started it.
    StopCore(own);
  });
  other.join();
  EXPECT_NE(seen, core);
  EXPECT_NE(seen, nullptr);

  StopCore(core);
  EXPECT_EQ(CurrentCore(), nullptr);
}

}  // namespace
