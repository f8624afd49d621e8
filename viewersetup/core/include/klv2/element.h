// KLV2 elements: reference-counted objects made by the current thread's core
// from a numeric type id, with secondary interfaces (facets) reached through
// GetFacet.
#pragma once

#include <cstdint>

namespace KLV2 {

// Result codes of the library; 0 always means success.
enum Result : int {
  kOk = 0,
  kFail = 1,                 // missing object, not open, bad data, failed system call
  kNoElement = 2,            // an element could not be created, or memory ran out
  kControlStillPresent = 12, // the ActiveX control survived its deletion
  kRegNotFound = 14,         // registry: not found
  kCannotOpen = 16,          // a file could not be opened or created
  kRegAccessDenied = 26,     // registry: access denied
};

// Type ids (0-176; the ones this library makes).
enum TypeId : int {
  kTypeVoid = 0,
  kTypeCore = 1,
  kTypeString = 2,
  kTypeElementContainer = 3,
  kTypeStaticSizeElementIterator = 4,
  kTypeDynamicSizeElementIterator = 5,
  kTypeStaticElementArray = 8,
  kTypeList = 9,
  kTypeListEntry = 10,
  kTypeSystemApp = 11,
  kTypeSystemTime = 12,
  kTypeFilePath = 13,
  kTypeFileFunc = 14,
  kTypeFileSystemIterator = 15,
  kTypeBinaryStream = 16,
  kTypeArchive = 17,
  kTypeArchiveEntry = 18,
  kTypeCompressDevice = 19,
  kTypeCompressStream = 20,
  kTypeMemoryStream = 21,
  kTypeStringUtil = 105,
  kTypeSystemConf = 112,
  kTypeBuffer = 113,
  kTypeMemoryProfile = 132,
};
constexpr int kTypeCount = 177;

// Facet ids: their own numbering.
enum FacetId : int {
  kFacetCrunch = 6,
  kFacetIterator = 8,
  kFacetStream = 12,
  kFacetIO = 13,
  kFacetIntegerDate = 25,
  kFacetIntegerDayTime = 26,
};

// The count every element starts with: not a real count, the element is
// destroyed by its first Release.
constexpr int32_t kUnreferenced = static_cast<int32_t>(0x80001234u);

// Base of every facet interface. A facet is part of the element that offers
// it: no count of its own, never destroyed on its own.
class Facet {
 protected:
  virtual ~Facet() = default;
};

class Element {
 protected:
  // The first slot; deleted only through Destroy.
  virtual ~Element() = default;

 public:
  virtual int Init() = 0;
  virtual int Destroy() = 0;
  virtual int GetRefCount() = 0;
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual int GetType() = 0;
  virtual int GetParameter() = 0;
  virtual int SetParameter(int value) = 0;
  virtual Facet* GetFacet(int facetId) = 0;
};

// The facet F (which names its id as F::kFacetId) of an element, or null.
template <class F>
F* FacetOf(Element* element) {
  return element ? static_cast<F*>(element->GetFacet(F::kFacetId)) : nullptr;
}

// The common part of every implementation class: the reference count and the
// defaults of the Element operations.
template <class Interface, int kTypeId>
class ElementImp : public Interface {
 public:
  int Init() override { return kOk; }
  int Destroy() override {
    delete this;
    return kOk;
  }
  int GetRefCount() override { return refCount_ == kUnreferenced ? 0 : refCount_; }
  int AddRef() override {
    refCount_ = refCount_ == kUnreferenced ? 1 : refCount_ + 1;
    return refCount_;
  }
  int Release() override {
    if (refCount_ == 1 || refCount_ == kUnreferenced) {
      refCount_ = 0;
      return Destroy();
    }
    return --refCount_;
  }
  int GetType() override { return kTypeId; }
  int GetParameter() override { return 0; }
  int SetParameter(int) override { return kFail; }
  Facet* GetFacet(int) override { return nullptr; }

 protected:
  ElementImp() = default;
  ~ElementImp() override = default;

 private:
  int32_t refCount_ = kUnreferenced;
};

}  // namespace KLV2
