// Lists, arrays, the element container with its two iterators, and
// MemoryProfile.
//
// Sections, in order (each opens with a rule naming it):
//   ListEntry, List                the doubly linked list of entries
//   StaticElementArray             a fixed array of element slots
//   DynamicSizeElementIterator     walks a container that may change size
//   StaticSizeElementIterator      walks a snapshot of a container
//   ElementContainer               the container of elements with its ids
//   MemoryProfile                  the allocation counters
#include <cstdint>
#include <cstring>
#include <new>

#include "internal.h"
#include "klv2/containers.h"
#include "klv2/core.h"
#include "klv2/strings.h"

namespace KLV2 {
namespace {

// Plain values (ids of a read container) are kept in the element slot.
Element* ValueAsElement(int value) {
  // The int is widened through intptr_t so it survives the trip through a pointer slot and comes
  // back from ElementAsValue unchanged; for example, id 7 is stored as the pointer value 7 and
  // read back as 7.
  return reinterpret_cast<Element*>(static_cast<intptr_t>(value));
}
// This undoes ValueAsElement by narrowing the pointer value back to int, so only slots that were
// filled from an int give back a meaningful value.
int ElementAsValue(Element* element) {
  return static_cast<int>(reinterpret_cast<intptr_t>(element));
}

// The result is -1 when FacetOf finds no Crunch facet. WriteTo also writes -1 for an empty slot,
// so in the stream those two cases look the same.
int CrunchIndexOf(Element* element) {
  Crunch* crunch = FacetOf<Crunch>(element);
  return crunch ? crunch->GetIndex() : -1;
}

// ---------------------------------------------------------------- ListEntry

class ListEntryImp final : public ElementImp<ListEntry, kTypeListEntry> {
 public:
  ListEntry* GetNext() override { return next_; }
  void SetNext(ListEntry* next) override { next_ = next; }
  ListEntry* GetPrevious() override { return previous_; }
  void SetPrevious(ListEntry* previous) override { previous_ = previous; }
  Element* GetContent() override { return content_; }

  // The mode chooses how content is held. Mode 0 takes a reference, a positive mode copies that
  // many bytes into memory from AllocMemory, and a negative mode keeps the pointer as is. Null
  // content frees the current content under the mode passed here, not the one stored when it was
  // set.
  void SetContent(Element* content, int mode) override {
    if (content == nullptr) {
      LetGo(mode);
      return;
    }
    // The old content is let go under the mode it was set with, and only then is heldMode_
    // overwritten.
    if (content_ != nullptr) LetGo(heldMode_);
    heldMode_ = mode;
    if (mode == 0) {
      content->AddRef();
      content_ = content;
    } else if (mode > 0) {
      // For example, mode 12 allocates 12 bytes and copies 12 bytes from content. If the
      // allocation fails, content_ ends up null.
      void* copy = AllocMemory(static_cast<size_t>(mode));
      if (copy != nullptr) std::memcpy(copy, static_cast<const void*>(content), static_cast<size_t>(mode));
      content_ = static_cast<Element*>(copy);
    } else {
      // A negative mode, such as the -4 that ReadFrom uses, stores the value untouched, so ids
      // packed with ValueAsElement are never treated as objects here.
      content_ = content;
    }
  }

 private:
  // content_ is cleared before anything is freed, so a second call finds nothing and returns. A
  // negative mode only forgets the pointer.
  void LetGo(int mode) {
    if (content_ == nullptr) return;
    Element* content = content_;
    content_ = nullptr;
    if (mode == 0) {
      content->Release();
    } else if (mode > 0) {
      FreeMemory(content);
    }
  }

  ListEntry* next_ = nullptr;
  ListEntry* previous_ = nullptr;
  Element* content_ = nullptr;
  // This records the mode from the last SetContent call that had non-null content.
  int heldMode_ = 0;
};

// --------------------------------------------------------------------- List

class ListImp final : public ElementImp<List, kTypeList> {
 public:
  // Entries are removed from the head. RemoveEntry moves first_ to the next node, so the loop
  // stops once the list is empty.
  int Destroy() override {
    while (first_ != nullptr) {
      ListEntry* node = first_;
      RemoveEntry(&node);
    }
    return ElementImp::Destroy();
  }

  ListEntry* GetFirst() override { return first_; }
  ListEntry* GetLast() override { return last_; }
  int GetCount() override { return count_; }

  // The list takes a reference that RemoveEntry later drops. The entry's old links are
  // overwritten, so it must not still be linked into another list.
  void AppendEntry(ListEntry* entry) override {
    if (entry == nullptr) return;
    entry->AddRef();
    entry->SetNext(nullptr);
    entry->SetPrevious(last_);
    if (last_ != nullptr) {
      last_->SetNext(entry);
    } else {
      first_ = entry;
    }
    last_ = entry;
    ++count_;
  }

  // Unlinks the node and patches first_ and last_ at the ends. It then frees the content under the
  // list's mode, drops the list's reference and nulls the caller's pointer. For example, removing
  // B from A-B-C links A to C, and removing the only node nulls both ends.
  void RemoveEntry(ListEntry** holder) override {
    if (holder == nullptr || *holder == nullptr) return;
    ListEntry* node = *holder;
    ListEntry* previous = node->GetPrevious();
    ListEntry* next = node->GetNext();
    if (previous != nullptr) {
      previous->SetNext(next);
    } else {
      first_ = next;
    }
    if (next != nullptr) {
      next->SetPrevious(previous);
    } else {
      last_ = previous;
    }
    node->SetNext(nullptr);
    node->SetPrevious(nullptr);
    node->SetContent(nullptr, mode_);
    node->Release();
    *holder = nullptr;
    --count_;
  }

  // Links entry in front of before, and a null before appends instead. last_ never changes here,
  // because before stays behind the new entry. before must belong to this list.
  void InsertEntry(ListEntry* before, ListEntry* entry) override {
    if (entry == nullptr) return;
    if (before == nullptr) {
      AppendEntry(entry);
      return;
    }
    entry->AddRef();
    ListEntry* previous = before->GetPrevious();
    entry->SetPrevious(previous);
    entry->SetNext(before);
    if (previous != nullptr) {
      previous->SetNext(entry);
    } else {
      first_ = entry;
    }
    before->SetPrevious(entry);
    ++count_;
  }

  // This mode is passed to SetContent(nullptr, mode) when entries are removed, so it should match
  // the mode the content was set with.
  void SetOwnership(int mode) override { mode_ = mode; }
  int GetOwnership() override { return mode_; }

 private:
  ListEntry* first_ = nullptr;
  ListEntry* last_ = nullptr;
  int count_ = 0;
  int mode_ = 0;
};

// ------------------------------------------------------- StaticElementArray

class StaticElementArrayImp final : public ElementImp<StaticElementArray, kTypeStaticElementArray> {
 public:
  int Destroy() override {
    SetArray(nullptr, 0);
    return ElementImp::Destroy();
  }

  // The array takes over the values block and hands the old block to FreeMemory, so values must
  // come from AllocMemory or be null. Unless the array is weak, the new slots are AddRef'd before
  // the old ones are released, so an element present in both arrays stays alive.
  void SetArray(Element** values, int count) override {
    if (count < 0) count = 0;
    // When the same block is passed again, only the count is updated. There are no reference
    // changes and nothing is freed, which allows shrinking in place.
    if (values == values_) {
      count_ = values ? count : 0;
      return;
    }
    if (weak_ == 0) {
      for (int i = 0; i < count && values; ++i) {
        if (values[i]) values[i]->AddRef();
      }
      for (int i = 0; i < count_; ++i) {
        if (values_[i]) values_[i]->Release();
      }
    }
    FreeMemory(values_);
    values_ = values;
    count_ = values ? count : 0;
  }

  // Returns the array's own block. Callers must not free it, and it becomes invalid after the next
  // SetArray.
  void GetArray(Element*** values, int* count) override {
    if (values) *values = values_;
    if (count) *count = count_;
  }
  // A nonzero weak value means slots are not reference counted. The container sets this to its
  // ownership mode, so any mode other than 0 leaves slots uncounted.
  void SetWeak(int weak) override { weak_ = weak; }
  int GetWeak() override { return weak_; }

 private:
  Element** values_ = nullptr;
  int count_ = 0;
  int weak_ = 0;
};

// ------------------------------------------------- DynamicSizeElementIterator

class DynamicSizeElementIteratorImp final
    : public ElementImp<DynamicSizeElementIterator, kTypeDynamicSizeElementIterator>,
      public Iterator {
 public:
  // The class is both the element and its Iterator, and the Iterator is reached through this facet
  // query.
  Facet* GetFacet(int facetId) override {
    return facetId == kFacetIterator ? static_cast<Iterator*>(this) : nullptr;
  }
  int Destroy() override {
    SetList(nullptr);
    return ElementImp::Destroy();
  }

  List* GetList() override { return list_; }
  // The new list is AddRef'd before the old one is released, so passing the same list keeps it
  // alive. The content mode follows the list's ownership, and the position resets to the first
  // entry.
  void SetList(List* list) override {
    if (list != nullptr) list->AddRef();
    if (list_ != nullptr) list_->Release();
    list_ = list;
    contentMode_ = list ? list->GetOwnership() : 0;
    First();
  }
  int GetChanged() override { return changed_; }
  void SetChanged(int changed) override { changed_ = changed; }
  void SetContentMode(int mode) override { contentMode_ = mode; }
  int GetContentMode() override { return contentMode_; }

  // Iterator.
  void First() override {
    current_ = list_ ? list_->GetFirst() : nullptr;
    index_ = 0;
    beforeFirst_ = false;
  }
  // From the before-first position that Previous can produce, Next returns to the first entry. At
  // the end it stays put and the index does not change.
  void Next() override {
    if (beforeFirst_) {
      First();
      return;
    }
    if (current_ != nullptr) {
      current_ = current_->GetNext();
      ++index_;
    }
  }
  bool IsEnd() override { return current_ == nullptr; }
  // The index becomes count minus 1, so an empty list gives index -1 with a null current_.
  void Last() override {
    current_ = list_ ? list_->GetLast() : nullptr;
    index_ = list_ ? list_->GetCount() - 1 : 0;
    beforeFirst_ = false;
  }
  // Stepping back from the first entry leaves current_ null, index -1 and beforeFirst_ set. IsEnd
  // then reports true, and Next goes back to the first entry.
  void Previous() override {
    if (current_ == nullptr) return;
    current_ = current_->GetPrevious();
    --index_;
    if (current_ == nullptr) beforeFirst_ = true;
  }
  bool IsBeforeFirst() override { return beforeFirst_; }
  Element* Current() override { return current_ ? current_->GetContent() : nullptr; }

  // New entries carry contentMode_, so ids appended in mode -4 are stored unconverted. Setting
  // changed_ tells ReleaseIterator that the container's count and array no longer match the list.
  int Append(Element* element) override {
    if (list_ == nullptr) return kFail;
    ListEntry* node = NewNode(element);
    if (node == nullptr) return kNoElement;
    list_->AppendEntry(node);
    changed_ = 1;
    return kOk;
  }
  // Inserts in front of the current entry. The index grows by one, so it still names the same
  // current element. At the end it appends instead.
  int Insert(Element* element) override {
    if (current_ == nullptr) return Append(element);
    ListEntry* node = NewNode(element);
    if (node == nullptr) return kNoElement;
    list_->InsertEntry(current_, node);
    ++index_;
    changed_ = 1;
    return kOk;
  }
  // After a removal the iterator moves to the following entry, which takes over the removed
  // entry's index. Removing the last entry steps back to the new last entry at count minus 1, or
  // to -1 if the list is now empty.
  int RemoveCurrent() override {
    if (list_ == nullptr || current_ == nullptr) return kFail;
    ListEntry* next = current_->GetNext();
    ListEntry* node = current_;
    list_->RemoveEntry(&node);
    if (next != nullptr) {
      current_ = next;
    } else {
      current_ = list_->GetLast();
      index_ = list_->GetCount() - 1;
    }
    changed_ = 1;
    return kOk;
  }
  // Entries are removed from the head until GetFirst returns null, and then the position resets.
  int RemoveAll() override {
    if (list_ == nullptr) return kFail;
    while (ListEntry* node = list_->GetFirst()) list_->RemoveEntry(&node);
    First();
    changed_ = 1;
    return kOk;
  }
  int GetCount() override { return list_ ? list_->GetCount() : 0; }
  int GetIndex() override { return index_; }
  // Walks from the first entry one step at a time, so the cost grows with index. An out-of-range
  // index leaves the position unchanged.
  int MoveTo(int index) override {
    if (index < 0 || index >= GetCount()) return kFail;
    First();
    for (int i = 0; i < index; ++i) Next();
    return kOk;
  }
  // A linked list has no contiguous block, so bulk get and bulk set both fail.
  int GetAll(Element***, int*) override { return kFail; }
  int SetAll(Element**, int) override { return kFail; }
  Element* GetElement() override { return this; }

 private:
  // Entries are created through the current core. If no core or no entry is available, the result
  // is null and the callers return kNoElement.
  ListEntry* NewNode(Element* element) {
    Core* core = CurrentCore();
    auto* node = core ? static_cast<ListEntry*>(core->Create(kTypeListEntry, 0)) : nullptr;
    if (node != nullptr) node->SetContent(element, contentMode_);
    return node;
  }

  List* list_ = nullptr;
  ListEntry* current_ = nullptr;
  int index_ = 0;
  bool beforeFirst_ = false;
  int changed_ = 0;
  int contentMode_ = 0;
};

// -------------------------------------------------- StaticSizeElementIterator

class StaticSizeElementIteratorImp final
    : public ElementImp<StaticSizeElementIterator, kTypeStaticSizeElementIterator>,
      public Iterator {
 public:
  Facet* GetFacet(int facetId) override {
    return facetId == kFacetIterator ? static_cast<Iterator*>(this) : nullptr;
  }
  int Destroy() override {
    SetArrayElement(nullptr);
    return ElementImp::Destroy();
  }

  StaticElementArray* GetArrayElement() override { return array_; }
  // Takes a reference on the new array and drops the old one. It then reloads values_ and count_
  // from the new array and rewinds to index 0.
  void SetArrayElement(StaticElementArray* array) override {
    if (array != nullptr) array->AddRef();
    if (array_ != nullptr) array_->Release();
    array_ = array;
    Refresh();
    index_ = 0;
  }
  int GetChanged() override { return changed_; }
  void SetChanged(int changed) override { changed_ = changed; }
  int GetCountChanged() override { return countChanged_; }
  void SetCountChanged(int changed) override { countChanged_ = changed; }
  int GetReadOnly() override { return readOnly_; }
  void SetReadOnly(int readOnly) override { readOnly_ = readOnly; }

  // Iterator.
  void First() override { index_ = 0; }
  // Next stops at count_, the end position, so repeated calls stay at the end.
  void Next() override {
    if (index_ < count_) ++index_;
  }
  // Both index -1 (before first) and index count_ count as the end.
  bool IsEnd() override { return index_ < 0 || index_ >= count_; }
  void Last() override { index_ = count_ - 1; }
  void Previous() override {
    if (index_ >= 0) --index_;
  }
  bool IsBeforeFirst() override { return index_ < 0; }
  // Reads the block cached at the last Refresh, which goes out of date if the array's content is
  // replaced through another path.
  Element* Current() override { return IsEnd() ? nullptr : values_[index_]; }
  // Single-element edits are refused. Content changes only as a whole, through SetAll or
  // RemoveAll.
  int Append(Element*) override { return kFail; }
  int Insert(Element*) override { return kFail; }
  int RemoveCurrent() override { return kFail; }
  // Empties the array and sets both change flags, so that ReleaseIterator drops the container's
  // list.
  int RemoveAll() override {
    if (readOnly_ || array_ == nullptr) return kFail;
    array_->SetArray(nullptr, 0);
    Refresh();
    index_ = 0;
    changed_ = countChanged_ = 1;
    return kOk;
  }
  int GetCount() override { return count_; }
  int GetIndex() override { return index_; }
  int MoveTo(int index) override {
    if (index < 0 || index >= count_) return kFail;
    index_ = index;
    return kOk;
  }
  int GetAll(Element*** values, int* count) override {
    if (values) *values = values_;
    if (count) *count = count_;
    return kOk;
  }
  // The array takes over values, as SetArray does, so the caller must hand over a block from
  // AllocMemory. Read-only snapshots refuse this call.
  int SetAll(Element** values, int count) override {
    if (readOnly_ || array_ == nullptr) return kFail;
    array_->SetArray(values, count);
    Refresh();
    index_ = 0;
    changed_ = countChanged_ = 1;
    return kOk;
  }
  Element* GetElement() override { return this; }

 private:
  // Caches the array's block and count. It runs whenever the array is set or its content is
  // replaced through this iterator.
  void Refresh() {
    values_ = nullptr;
    count_ = 0;
    if (array_ != nullptr) array_->GetArray(&values_, &count_);
  }

  StaticElementArray* array_ = nullptr;
  Element** values_ = nullptr;
  int count_ = 0;
  int index_ = 0;
  int changed_ = 0;
  int countChanged_ = 0;
  int readOnly_ = 0;
};

// --------------------------------------------------------- ElementContainer

class ElementContainerImp final : public ElementImp<ElementContainer, kTypeElementContainer>,
                                  public Crunch,
                                  public IO {
 public:
  // Both iterators are made once and kept with the container's own reference. GetIterator lends
  // them out only while that reference is the only one. Init fails if either iterator is missing.
  int Init() override {
    listIterator_ = CreateElement<DynamicSizeElementIterator>(kTypeDynamicSizeElementIterator);
    arrayIterator_ = CreateElement<StaticSizeElementIterator>(kTypeStaticSizeElementIterator);
    if (listIterator_) listIterator_->AddRef();
    if (arrayIterator_) arrayIterator_->AddRef();
    return (listIterator_ && arrayIterator_) ? kOk : kFail;
  }

  int Destroy() override {
    ReleaseElement(&listIterator_);
    ReleaseElement(&arrayIterator_);
    ReleaseElement(&array_);
    ReleaseElement(&list_);
    return ElementImp::Destroy();
  }

  // A nonzero parameter selects 16-bit ids in WriteTo and ReadFrom.
  int GetParameter() override { return shortIds_; }
  int SetParameter(int value) override {
    shortIds_ = value;
    return kOk;
  }
  Facet* GetFacet(int facetId) override {
    if (facetId == kFacetCrunch) return static_cast<Crunch*>(this);
    if (facetId == kFacetIO) return static_cast<IO*>(this);
    return nullptr;
  }

  // Snapshot returns a read-only array iterator, and a filtered snapshot gets a fresh array. List
  // returns an editable iterator over the linked list. Writable returns the shared array iterator.
  // Empty clears the content and returns null. Every iterator returned must go back through
  // ReleaseIterator, which folds in its changes.
  Iterator* GetIterator(int kind, ElementFilter* filter) override {
    switch (kind) {
      case kIterSnapshot:
        return filter ? FilteredSnapshot(filter) : Snapshot();
      case kIterList: {
        // If the shared list iterator is already lent out, a new one is made, so several list
        // iterators can run at once.
        if (!EnsureList()) return nullptr;
        DynamicSizeElementIterator* iterator = listIterator_;
        if (iterator->GetRefCount() == 1) {
          iterator->AddRef();
        } else {
          iterator = CreateElement<DynamicSizeElementIterator>(kTypeDynamicSizeElementIterator);
          if (iterator == nullptr) return nullptr;
        }
        iterator->SetList(list_);
        return FacetOf<Iterator>(iterator);
      }
      case kIterWritable: {
        // Writable access needs the shared array iterator to be free. There is no fallback, so
        // only one writer exists at a time.
        if (arrayIterator_->GetRefCount() != 1 || !EnsureArray()) return nullptr;
        arrayIterator_->AddRef();
        arrayIterator_->SetReadOnly(0);
        arrayIterator_->SetArrayElement(array_);
        return FacetOf<Iterator>(arrayIterator_);
      }
      case kIterEmpty:
        Empty();
        return nullptr;
      default:
        return nullptr;
    }
  }

  // Folds an iterator's changes back into the container and drops the reference it lent. A changed
  // list iterator on the current list updates count_ and drops the array, which no longer matches.
  // A writable iterator that changed the current array drops the list, which EnsureList later
  // rebuilds from the array.
  void ReleaseIterator(Iterator** holder) override {
    if (holder == nullptr || *holder == nullptr) return;
    Element* element = (*holder)->GetElement();
    *holder = nullptr;
    if (element == nullptr) return;
    // The iterator is reached here only through its Iterator facet, so GetType decides which
    // concrete element it is.
    if (element->GetType() == kTypeDynamicSizeElementIterator) {
      auto* iterator = static_cast<DynamicSizeElementIterator*>(element);
      if (iterator->GetChanged()) {
        if (iterator->GetList() == list_) {
          count_ = list_ ? list_->GetCount() : 0;
          ReleaseElement(&array_);
        }
        iterator->SetChanged(0);
      }
    } else if (element->GetType() == kTypeStaticSizeElementIterator) {
      auto* iterator = static_cast<StaticSizeElementIterator*>(element);
      if (!iterator->GetReadOnly()) {
        if ((iterator->GetChanged() || iterator->GetCountChanged()) &&
            iterator->GetArrayElement() == array_) {
          // The array now holds the content; the list is made again from it.
          ReleaseElement(&list_);
          int count = 0;
          if (array_) array_->GetArray(nullptr, &count);
          count_ = count;
        }
        iterator->SetChanged(0);
        iterator->SetCountChanged(0);
        iterator->SetArrayElement(nullptr);
        // Clears the shared list iterator's list, so it keeps no reference to a list that may just
        // have been dropped.
        listIterator_->SetList(nullptr);
      }
    }
    element->Release();
  }

  // The mode goes to the existing list as its ownership and to the array as its weak flag. Mode 0
  // means counted references, and any other value means uncounted slots.
  void SetOwnership(int mode) override {
    mode_ = mode;
    if (list_) list_->SetOwnership(mode);
    if (array_) array_->SetWeak(mode);
  }
  int GetOwnership() override { return mode_; }

  // Crunch.
  int GetFormat(int kind) override { return kind == 2 ? 0 : 7; }
  int Reserved(int, int) override { return 0; }
  int GetIndex() override { return crunchIndex_; }
  void SetIndex(int index) override { crunchIndex_ = index; }
  // Compares the Crunch indexes slot by slot. It returns -1 if this container is shorter or any of
  // the other's slots differs, and 0 otherwise. For example, [3,5,9] against [3,5] gives 0, but
  // [3,5] against [3,5,9] gives -1. Each snapshot is released by its own container.
  int CompareTo(Element* other) override {
    if (other == nullptr || other->GetType() != kTypeElementContainer) return 0;
    auto* container = static_cast<ElementContainer*>(other);
    Iterator* mine = GetIterator(kIterSnapshot, nullptr);
    Iterator* theirs = container->GetIterator(kIterSnapshot, nullptr);
    int result = 0;
    if (mine != nullptr && theirs != nullptr) {
      int theirCount = theirs->GetCount();
      if (mine->GetCount() < theirCount) {
        result = -1;
      } else {
        for (int i = 0; i < theirCount && result == 0; ++i) {
          mine->MoveTo(i);
          theirs->MoveTo(i);
          if (CrunchIndexOf(mine->Current()) != CrunchIndexOf(theirs->Current())) result = -1;
        }
      }
    }
    ReleaseIterator(&mine);
    container->ReleaseIterator(&theirs);
    return result;
  }

  // IO.
  int WriteTo(Stream* stream, int) override {
    // Writes a 32-bit count followed by one id per slot. The id is the Crunch index in mode 0, the
    // packed int in other modes, and -1 for null slots. Ids are 16 bits when shortIds_ is set. A
    // short write ends the loop; otherwise the stream's HasError result is returned.
    if (stream == nullptr) return kFail;
    Iterator* snapshot = GetIterator(kIterSnapshot, nullptr);
    if (snapshot == nullptr) return kFail;
    int result = kOk;
    if (stream->Write32(snapshot->GetCount()) != 4) result = kFail;
    for (snapshot->First(); result == kOk && !snapshot->IsEnd(); snapshot->Next()) {
      Element* element = snapshot->Current();
      int id = element == nullptr ? -1 : (mode_ == 0 ? CrunchIndexOf(element) : ElementAsValue(element));
      int written = shortIds_ ? stream->Write16(static_cast<short>(id)) : stream->Write32(id);
      if (written != (shortIds_ ? 2 : 4)) result = kFail;
    }
    ReleaseIterator(&snapshot);
    return result == kOk ? stream->HasError() : result;
  }

  // Reads the layout that WriteTo produces into a list with ownership -4. Afterwards the container
  // holds raw ids, not elements.
  int ReadFrom(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    int raw = 0;
    if (stream->Read32(&raw) != 4) return kFail;
    // Reading the count as unsigned turns a negative raw value into a huge count, which the size
    // check below rejects.
    uint32_t count = static_cast<uint32_t>(raw);
    int width = shortIds_ ? 2 : 4;
    // Never expect more ids than the stream can still deliver.
    int total = 0;
    int position = 0;
    // For example, 100 ids of width 4 need 400 bytes. With a total of 1000 and position 700 only
    // 300 remain, so the read fails before anything is emptied. If the size or position is
    // unavailable, the check is skipped.
    if (stream->GetSize(&total) == kOk && stream->GetPosition(&position) == kOk &&
        static_cast<uint64_t>(count) * static_cast<uint64_t>(width) > static_cast<uint64_t>(total > position ? total - position : 0)) {
      return kFail;
    }
    // Emptying the container and switching to mode -4 first means the new list and its entries
    // store the ids as plain values.
    Empty();
    SetOwnership(-4);
    Iterator* iterator = GetIterator(kIterList, nullptr);
    if (iterator == nullptr) return kFail;
    int result = kOk;
    for (uint32_t i = 0; i < count && result == kOk; ++i) {
      int id = -1;
      if (shortIds_) {
        short value = 0;
        if (stream->Read16(&value) != 2) {
          result = kFail;
          break;
        }
        uint16_t bits = static_cast<uint16_t>(value);
        // 0xFFFF, which is how -1 is written in short mode, maps back to -1. Other values read as
        // unsigned numbers from 0 to 65534.
        id = bits == 0xFFFF ? -1 : bits;
      } else if (stream->Read32(&id) != 4) {
        result = kFail;
        break;
      }
      result = iterator->Append(ValueAsElement(id));
    }
    // Releasing the iterator updates count_ from the list. On failure, the entries read so far are
    // kept.
    ReleaseIterator(&iterator);
    return result;
  }

 private:
  // Builds the list from the array's slots in order, each entry holding its element under mode_.
  // If an entry cannot be made, the partial list is released and list_ stays null. The array
  // itself is left in place.
  bool EnsureList() {
    if (list_ != nullptr) return true;
    List* list = CreateElement<List>(kTypeList);
    if (list == nullptr) return false;
    list->AddRef();
    list->SetOwnership(mode_);
    Element** values = nullptr;
    int count = 0;
    if (array_) array_->GetArray(&values, &count);
    for (int i = 0; i < count; ++i) {
      auto* node = CreateElement<ListEntry>(kTypeListEntry);
      if (node == nullptr) {
        ReleaseElement(&list);
        return false;
      }
      node->SetContent(values[i], mode_);
      list->AppendEntry(node);
    }
    list_ = list;
    return true;
  }

  // A new array (weak as the container's mode) of the elements in list order
  // (or of the current array) that the filter accepts.
  StaticElementArray* BuildArray(ElementFilter* filter) {
    auto* array = CreateElement<StaticElementArray>(kTypeStaticElementArray);
    if (array == nullptr) return nullptr;
    array->SetWeak(mode_);
    // The capacity is taken from the list if there is one, otherwise from the array. The filter
    // can only lower count, so the block never overflows. For example, 5 entries with 2 accepted
    // gives a 5-slot block with count 2.
    int capacity = list_ ? list_->GetCount() : 0;
    Element** source = nullptr;
    int sourceCount = 0;
    if (list_ == nullptr && array_ != nullptr) {
      array_->GetArray(&source, &sourceCount);
      capacity = sourceCount;
    }
    Element** values = nullptr;
    int count = 0;
    if (capacity > 0) {
      values = static_cast<Element**>(AllocMemory(sizeof(Element*) * static_cast<size_t>(capacity)));
      if (values == nullptr) {
        array->Destroy();
        return nullptr;
      }
      // An element is kept when the filter's Test returns 0, or when there is no filter.
      auto take = [&](Element* element) {
        if (filter == nullptr || filter->Test(element) == 0) values[count++] = element;
      };
      if (list_ != nullptr) {
        for (ListEntry* node = list_->GetFirst(); node; node = node->GetNext()) {
          take(node->GetContent());
        }
      } else {
        for (int i = 0; i < sourceCount; ++i) take(source[i]);
      }
    }
    // The array takes over the values block. With zero capacity it receives null and a count of 0.
    array->SetArray(values, count);
    return array;
  }

  // The array is built from the list when one exists, so list_ and array_ can both be set at the
  // same time.
  bool EnsureArray() {
    if (array_ != nullptr) return true;
    StaticElementArray* array = BuildArray(nullptr);
    if (array == nullptr) return false;
    array->AddRef();
    array_ = array;
    return true;
  }

  // Reuses the shared iterator when it is free and makes a new one otherwise. Both are read-only
  // views of array_.
  Iterator* Snapshot() {
    if (!EnsureArray()) return nullptr;
    StaticSizeElementIterator* iterator = arrayIterator_;
    if (iterator->GetRefCount() == 1) {
      iterator->AddRef();
    } else {
      iterator = CreateElement<StaticSizeElementIterator>(kTypeStaticSizeElementIterator);
      if (iterator == nullptr) return nullptr;
    }
    iterator->SetReadOnly(1);
    iterator->SetArrayElement(array_);
    return FacetOf<Iterator>(iterator);
  }

  // Each call builds its own array and a new iterator, never the shared ones, so a filtered view
  // does not touch array_.
  Iterator* FilteredSnapshot(ElementFilter* filter) {
    StaticElementArray* array = BuildArray(filter);
    if (array == nullptr) return nullptr;
    auto* iterator = CreateElement<StaticSizeElementIterator>(kTypeStaticSizeElementIterator);
    if (iterator == nullptr) {
      array->Release();
      return nullptr;
    }
    iterator->SetReadOnly(1);
    iterator->SetArrayElement(array);
    return FacetOf<Iterator>(iterator);
  }

  // The shared iterators are detached only when they are not lent out, so lent ones keep their
  // list or array alive.
  void Empty() {
    if (listIterator_->GetRefCount() == 1) listIterator_->SetList(nullptr);
    if (arrayIterator_->GetRefCount() == 1) arrayIterator_->SetArrayElement(nullptr);
    ReleaseElement(&array_);
    ReleaseElement(&list_);
    count_ = 0;
  }

  List* list_ = nullptr;
  StaticElementArray* array_ = nullptr;
  // The element count is refreshed in ReleaseIterator and set to zero in Empty.
  int count_ = 0;
  int mode_ = 0;
  DynamicSizeElementIterator* listIterator_ = nullptr;
  StaticSizeElementIterator* arrayIterator_ = nullptr;
  // Stays at -1 until SetIndex assigns an index.
  int crunchIndex_ = -1;
  int shortIds_ = 0;
};

// ------------------------------------------------------------ MemoryProfile

class MemoryProfileImp final : public ElementImp<MemoryProfile, kTypeMemoryProfile> {
 public:
  void* GetValue() override { return value_; }
  void SetValue(void* value) override { value_ = value; }
  const char* GetName() override { return name_ ? name_->GetText() : nullptr; }
  // A null name drops the held string. Otherwise a string is created on first use and the text is
  // copied into it.
  int SetName(const char* name) override {
    if (name == nullptr) {
      name_.reset();
      return kOk;
    }
    if (!name_) {
      name_ = MakeHeld<String>(kTypeString);
      if (!name_) return kFail;
    }
    return name_->Set(name);
  }
  int GetInteger() override { return integer_; }
  void SetInteger(int value) override { integer_ = value; }

 private:
  void* value_ = nullptr;
  Held<String> name_;
  int integer_ = -1;
};

}  // namespace

// Each factory uses nothrow new, so a failed allocation returns null instead of throwing.
Element* NewListEntryImp() { return new (std::nothrow) ListEntryImp(); }
Element* NewListImp() { return new (std::nothrow) ListImp(); }
Element* NewStaticElementArrayImp() { return new (std::nothrow) StaticElementArrayImp(); }
Element* NewDynamicSizeElementIteratorImp() { return new (std::nothrow) DynamicSizeElementIteratorImp(); }
Element* NewStaticSizeElementIteratorImp() { return new (std::nothrow) StaticSizeElementIteratorImp(); }
Element* NewElementContainerImp() { return new (std::nothrow) ElementContainerImp(); }
Element* NewMemoryProfileImp() { return new (std::nothrow) MemoryProfileImp(); }

}  // namespace KLV2
