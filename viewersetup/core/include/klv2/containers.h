// Collections: List of ListEntry nodes, StaticElementArray, ElementContainer
// with its two iterators, and MemoryProfile.
//
// Ownership modes of contents: 0 counted (AddRef on taking, Release on letting
// go), negative weak (the pointer is kept uncounted), positive n copy (a
// private copy of n bytes is kept and freed).
#pragma once

#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

class ListEntry : public Element {
 public:
  virtual ListEntry* GetNext() = 0;
  virtual void SetNext(ListEntry* next) = 0;
  virtual ListEntry* GetPrevious() = 0;
  virtual void SetPrevious(ListEntry* previous) = 0;
  virtual Element* GetContent() = 0;
  // A null content lets the held one go according to the mode; otherwise the
  // content is taken according to the mode.
  virtual void SetContent(Element* content, int mode) = 0;
};

class List : public Element {
 public:
  virtual ListEntry* GetFirst() = 0;
  virtual ListEntry* GetLast() = 0;
  virtual int GetCount() = 0;
  virtual void AppendEntry(ListEntry* entry) = 0;
  virtual void RemoveEntry(ListEntry** holder) = 0;
  virtual void InsertEntry(ListEntry* before, ListEntry* entry) = 0;
  virtual void SetOwnership(int mode) = 0;
  virtual int GetOwnership() = 0;
};

class StaticElementArray : public Element {
 public:
  // Takes over the array memory (from AllocMemory).
  virtual void SetArray(Element** values, int count) = 0;
  virtual void GetArray(Element*** values, int* count) = 0;
  virtual void SetWeak(int weak) = 0;
  virtual int GetWeak() = 0;
};

// Walks and changes a List (Iterator facet).
class DynamicSizeElementIterator : public Element {
 public:
  virtual List* GetList() = 0;
  virtual void SetList(List* list) = 0;
  virtual int GetChanged() = 0;
  virtual void SetChanged(int changed) = 0;
  virtual void SetContentMode(int mode) = 0;
  virtual int GetContentMode() = 0;
};

// Walks a StaticElementArray (Iterator facet).
class StaticSizeElementIterator : public Element {
 public:
  virtual StaticElementArray* GetArrayElement() = 0;
  virtual void SetArrayElement(StaticElementArray* array) = 0;
  virtual int GetChanged() = 0;
  virtual void SetChanged(int changed) = 0;
  virtual int GetCountChanged() = 0;
  virtual void SetCountChanged(int changed) = 0;
  virtual int GetReadOnly() = 0;
  virtual void SetReadOnly(int readOnly) = 0;
};

// A selection for filtered snapshots: Test gives 0 for an element to keep.
class ElementFilter : public Element {
 public:
  virtual int Test(Element* element) = 0;
};

// Iterator kinds of ElementContainer::GetIterator.
enum IteratorKind : int {
  kIterSnapshot = 1,   // read-only array snapshot
  kIterList = 2,       // the modifiable list iterator
  kIterWritable = 3,   // writable array iterator
  kIterEmpty = 5,      // empties the container, gives null
};

// Serial form (IO facet): u32 count, then a 4-byte id per element (2 bytes
// with the short-id flag, set through SetParameter).
class ElementContainer : public Element {
 public:
  virtual Iterator* GetIterator(int kind, ElementFilter* filter) = 0;
  virtual void ReleaseIterator(Iterator** holder) = 0;
  virtual void SetOwnership(int mode) = 0;
  virtual int GetOwnership() = 0;
};

class MemoryProfile : public Element {
 public:
  virtual void* GetValue() = 0;
  virtual void SetValue(void* value) = 0;
  virtual const char* GetName() = 0;
  virtual int SetName(const char* name) = 0;
  virtual int GetInteger() = 0;
  virtual void SetInteger(int value) = 0;
};

}  // namespace KLV2
