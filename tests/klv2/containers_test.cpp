// ElementContainer, its iterators, List, StaticElementArray, MemoryProfile.
#include <string>
#include <vector>

#include "klv2_test_util.h"

namespace {

using namespace KLV2;
using klv2test::Klv2Test;
using klv2test::ReadAll;

// Keeps the Strings whose text begins with a given letter.
class FirstLetter final : public ElementImp<ElementFilter, 200> {
 public:
  explicit FirstLetter(char letter) : letter_(letter) {}
  // Returns 0 to keep an element and 1 to skip it; a null text is skipped.
  int Test(Element* element) override {
    const char* text = static_cast<String*>(element)->GetText();
    return (text && text[0] == letter_) ? 0 : 1;
  }

 private:
  char letter_;
};

class ContainersTest : public Klv2Test {
 protected:
  // The new String is handed straight to Append by the callers, which own no reference to it
  // afterwards.
  String* NewText(const char* text) {
    String* element = CreateElement<String>(kTypeString);
    element->Set(text);
    return element;
  }
  static std::vector<std::string> Texts(Iterator* iterator) {
    std::vector<std::string> out;
    // Walks from First until IsEnd, so an iterator already at its end yields an empty vector.
    for (iterator->First(); !iterator->IsEnd(); iterator->Next()) {
      out.push_back(static_cast<String*>(iterator->Current())->GetText());
    }
    return out;
  }
};

TEST_F(ContainersTest, AppendThroughTheListThenSnapshot) {
  Held<ElementContainer> container = MakeHeld<ElementContainer>(kTypeElementContainer);
  Iterator* list = container->GetIterator(kIterList, nullptr);
  ASSERT_NE(list, nullptr);
  // The list kind is served by a DynamicSizeElementIterator.
  EXPECT_EQ(list->GetElement()->GetType(), kTypeDynamicSizeElementIterator);
  for (const char* text : {"alpha", "beta", "gamma"}) { EXPECT_EQ(list->Append(NewText(text)), 0); }
  // ReleaseIterator takes the iterator's address and sets the caller's pointer to null.
  container->ReleaseIterator(&list);
  EXPECT_EQ(list, nullptr);

  Iterator* first = container->GetIterator(kIterSnapshot, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetCount(), 3);
  EXPECT_EQ(Texts(first), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  Iterator* second = container->GetIterator(kIterSnapshot, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first) << "a snapshot taken while one is held is a separate iterator";
  EXPECT_EQ(Texts(second), Texts(first));
  String* extra = NewText("x");
  // A snapshot refuses Append with 1, so the test releases the string itself.
  EXPECT_EQ(second->Append(extra), 1);
  ReleaseElement(&extra);
  EXPECT_EQ(second->GetCount(), 3);
  // Positions count from zero: MoveTo(3) on three items fails and MoveTo(2) reaches "gamma".
  EXPECT_EQ(second->MoveTo(3), 1);
  EXPECT_EQ(second->MoveTo(2), 0);
  EXPECT_STREQ(static_cast<String*>(second->Current())->GetText(), "gamma");
  second->Next();
  EXPECT_TRUE(second->IsEnd());
  // Stepping back three times from the last of three items passes the first one, and Current is
  // then null.
  second->Last();
  second->Previous();
  second->Previous();
  second->Previous();
  EXPECT_TRUE(second->IsBeforeFirst());
  EXPECT_EQ(second->Current(), nullptr);
  container->ReleaseIterator(&first);
  container->ReleaseIterator(&second);

  Held<FirstLetter> filter(new FirstLetter('g'));
  Iterator* filtered = container->GetIterator(kIterSnapshot, filter.get());
  EXPECT_EQ(Texts(filtered), (std::vector<std::string>{"gamma"}));
  container->ReleaseIterator(&filtered);
  Held<FirstLetter> none(new FirstLetter('z'));
  // A filter that keeps nothing still yields an iterator, one that is already at its end.
  filtered = container->GetIterator(kIterSnapshot, none.get());
  ASSERT_NE(filtered, nullptr);
  EXPECT_TRUE(filtered->IsEnd());
  container->ReleaseIterator(&filtered);
}

TEST_F(ContainersTest, ListChangesReachLaterSnapshots) {
  Held<ElementContainer> container = MakeHeld<ElementContainer>(kTypeElementContainer);
  Iterator* list = container->GetIterator(kIterList, nullptr);
  for (const char* text : {"b", "d"}) list->Append(NewText(text));
  container->ReleaseIterator(&list);
  Iterator* snapshot = container->GetIterator(kIterSnapshot, nullptr);
  EXPECT_EQ(snapshot->GetCount(), 2);
  container->ReleaseIterator(&snapshot);

  list = container->GetIterator(kIterList, nullptr);
  list->First();
  // Insert puts the new item before the current one, so the list becomes a, b, d and then a, b, c,
  // d.
  EXPECT_EQ(list->Insert(NewText("a")), 0);   // before "b"
  list->MoveTo(2);                             // "d"
  EXPECT_EQ(list->Insert(NewText("c")), 0);
  list->Last();
  EXPECT_EQ(list->RemoveCurrent(), 0);         // "d"; moves to the last node
  EXPECT_STREQ(static_cast<String*>(list->Current())->GetText(), "c");
  list->First();
  list->Next();
  EXPECT_EQ(list->RemoveCurrent(), 0);         // "b"; moves to the next
  EXPECT_STREQ(static_cast<String*>(list->Current())->GetText(), "c");
  // GetAll with two null arguments returns 1.
  EXPECT_EQ(list->GetAll(nullptr, nullptr), 1);
  container->ReleaseIterator(&list);

  snapshot = container->GetIterator(kIterSnapshot, nullptr);
  EXPECT_EQ(Texts(snapshot), (std::vector<std::string>{"a", "c"}));
  container->ReleaseIterator(&snapshot);

  // Kind 5 empties; a writable array iterator is given only once at a time.
  Iterator* writable = container->GetIterator(kIterWritable, nullptr);
  ASSERT_NE(writable, nullptr);
  // While one writable iterator is held, asking for another returns null.
  EXPECT_EQ(container->GetIterator(kIterWritable, nullptr), nullptr);
  EXPECT_EQ(writable->RemoveAll(), 0);
  container->ReleaseIterator(&writable);
  snapshot = container->GetIterator(kIterSnapshot, nullptr);
  EXPECT_EQ(snapshot->GetCount(), 0);
  container->ReleaseIterator(&snapshot);
  list = container->GetIterator(kIterList, nullptr);
  // After RemoveAll through the writable iterator, a new list iterator starts empty because it is
  // built again from the array.
  EXPECT_EQ(list->GetCount(), 0) << "the list is made again from the array";
  list->Append(NewText("z"));
  container->ReleaseIterator(&list);
  // Kind 5 returns no iterator, yet the snapshot below shows that the "z" appended just before is
  // gone.
  EXPECT_EQ(container->GetIterator(kIterEmpty, nullptr), nullptr);
  snapshot = container->GetIterator(kIterSnapshot, nullptr);
  EXPECT_EQ(snapshot->GetCount(), 0);
  container->ReleaseIterator(&snapshot);
  // Kind 4 returns null.
  EXPECT_EQ(container->GetIterator(4, nullptr), nullptr);
}

TEST_F(ContainersTest, OwnershipModesCountAsTheySay) {
  struct Case {
    int mode;
    int countWhileHeld;  // of an element AddRef'd once by its creator
  };
  // Mode 0 holds references for as long as the container and its snapshot exist (3 against 1
  // here), while mode -1 takes none; in both modes the count is back to 1 once the container is
  // gone.
  for (Case c : {Case{0, 3}, Case{-1, 1}}) {
    String* text = NewText("kept");
    text->AddRef();
    {
      Held<ElementContainer> container = MakeHeld<ElementContainer>(kTypeElementContainer);
      container->SetOwnership(c.mode);
      EXPECT_EQ(container->GetOwnership(), c.mode);
      Iterator* list = container->GetIterator(kIterList, nullptr);
      list->Append(text);
      container->ReleaseIterator(&list);
      Iterator* snapshot = container->GetIterator(kIterSnapshot, nullptr);
      EXPECT_EQ(text->GetRefCount(), c.countWhileHeld) << "mode " << c.mode;
      container->ReleaseIterator(&snapshot);
    }
    EXPECT_EQ(text->GetRefCount(), 1) << "mode " << c.mode << ": the container let go";
    text->Release();
  }

  // Copy mode keeps private copies.
  int values[2] = {11, 22};
  Held<List> list = MakeHeld<List>(kTypeList);
  list->AddRef();
  // An ownership equal to an element size makes the list copy that many bytes from each appended
  // pointer, so changing values[0] afterwards leaves the stored 11 as it was.
  list->SetOwnership(sizeof(int));
  Held<DynamicSizeElementIterator> walker =
      MakeHeld<DynamicSizeElementIterator>(kTypeDynamicSizeElementIterator);
  walker->SetList(list.get());
  Iterator* iterator = FacetOf<Iterator>(walker.get());
  // The ints are passed as Element pointers because a copying list reads only the bytes they point
  // at.
  for (int& value : values) iterator->Append(reinterpret_cast<Element*>(&value));
  values[0] = 99;
  iterator->First();
  EXPECT_EQ(*reinterpret_cast<int*>(iterator->Current()), 11);
  EXPECT_EQ(list->GetCount(), 2);
  EXPECT_EQ(iterator->RemoveAll(), 0);
  EXPECT_EQ(list->GetCount(), 0);
}

TEST_F(ContainersTest, SerialFormOfIds) {
  struct Case {
    int shortIds;
    std::vector<uint8_t> bytes;
  };
  // The count is always four little-endian bytes; with short ids each id takes two bytes instead
  // of four, so -1 becomes 0xFF 0xFF in place of four.
  const Case cases[] = {{0, {3, 0, 0, 0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0}},
                        {1, {3, 0, 0, 0, 5, 0, 0xFF, 0xFF, 7, 0}}};
  for (const Case& c : cases) {
    Held<ElementContainer> container = MakeHeld<ElementContainer>(kTypeElementContainer, c.shortIds);
    EXPECT_EQ(container->GetParameter(), c.shortIds);
    Iterator* list = container->GetIterator(kIterList, nullptr);
    for (int index : {5, -1, 7}) {
      String* text = NewText("x");
      FacetOf<Crunch>(text)->SetIndex(index);
      list->Append(text);
    }
    container->ReleaseIterator(&list);
    Held<MemoryStream> memory = MakeHeld<MemoryStream>(kTypeMemoryStream);
    Stream* stream = FacetOf<Stream>(memory.get());
    EXPECT_EQ(FacetOf<IO>(container.get())->WriteTo(stream, 0), 0);
    EXPECT_EQ(ReadAll(stream), c.bytes);

    Held<ElementContainer> back = MakeHeld<ElementContainer>(kTypeElementContainer, c.shortIds);
    stream->Seek(0);
    EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 0);
    // Reading sets ownership -4, and each item is then the id itself cast to a pointer, not an
    // element.
    EXPECT_EQ(back->GetOwnership(), -4);
    Iterator* ids = back->GetIterator(kIterSnapshot, nullptr);
    std::vector<intptr_t> read;
    for (ids->First(); !ids->IsEnd(); ids->Next()) read.push_back(reinterpret_cast<intptr_t>(ids->Current()));
    EXPECT_EQ(read, (std::vector<intptr_t>{5, -1, 7}));
    back->ReleaseIterator(&ids);

    // A count beyond the stream is refused.
    const uint8_t hostile[] = {0xFF, 0xFF, 0xFF, 0x0F, 1, 0};
    memory->SetData(hostile, sizeof hostile);
    stream->Seek(0);
    EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 1);
  }
}

TEST_F(ContainersTest, CrunchComparesByIndex) {
  Held<ElementContainer> a = MakeHeld<ElementContainer>(kTypeElementContainer);
  Held<ElementContainer> b = MakeHeld<ElementContainer>(kTypeElementContainer);
  auto fill = [&](ElementContainer* container, std::vector<int> indexes) {
    Iterator* list = container->GetIterator(kIterList, nullptr);
    for (int index : indexes) {
      String* text = NewText("x");
      FacetOf<Crunch>(text)->SetIndex(index);
      list->Append(text);
    }
    container->ReleaseIterator(&list);
  };
  fill(a.get(), {1, 2, 3});
  fill(b.get(), {1, 2});
  // CompareTo returns 0 when every index of the argument is also held here: a (1, 2, 3) against b
  // (1, 2).
  EXPECT_EQ(FacetOf<Crunch>(a.get())->CompareTo(b.get()), 0);
  // Index 3 of a is missing from b, so the result is -1.
  EXPECT_EQ(FacetOf<Crunch>(b.get())->CompareTo(a.get()), -1);
  fill(b.get(), {4});
  // Appending 4 leaves b holding 1, 2 and 4; 4 is not in a, so the result is -1.
  EXPECT_EQ(FacetOf<Crunch>(a.get())->CompareTo(b.get()), -1);
}

TEST_F(ContainersTest, MemoryProfileKeepsItsValues) {
  Held<MemoryProfile> profile = MakeHeld<MemoryProfile>(kTypeMemoryProfile);
  // A new profile starts with integer -1 and a null name.
  EXPECT_EQ(profile->GetInteger(), -1);
  EXPECT_EQ(profile->GetName(), nullptr);
  EXPECT_EQ(profile->SetName("heap"), 0);
  EXPECT_STREQ(profile->GetName(), "heap");
  // Setting a null name succeeds and clears the name that was stored.
  EXPECT_EQ(profile->SetName(nullptr), 0);
  EXPECT_EQ(profile->GetName(), nullptr);
  int value = 0;
  profile->SetValue(&value);
  profile->SetInteger(4);
  // The value pointer comes back exactly as it was stored.
  EXPECT_EQ(profile->GetValue(), &value);
  EXPECT_EQ(profile->GetInteger(), 4);
}

}  // namespace
