// The archive container "KLV": a header, a table of named entries and one
// framed block per entry.
#pragma once

#include <cstdint>
#include <string>

#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

// One table row. Serial form (IO facet): the name as a String, u32 block
// offset, u32 block size (frame included).
class ArchiveEntry : public Element {
 public:
  virtual const char* GetName() = 0;
  virtual int SetName(const char* name) = 0;
  virtual int GetOffset() = 0;
  virtual void SetOffset(int offset) = 0;
  virtual int GetSize() = 0;
  virtual void SetSize(int size) = 0;
};

class Archive : public Element {
 public:
  virtual uint16_t GetVersion() = 0;
  virtual void SetVersion(uint16_t version) = 0;
  virtual uint16_t GetRevision() = 0;
  virtual void SetRevision(uint16_t revision) = 0;
  virtual int GetMode() = 0;
  virtual int SetMode(int mode) = 0;
  virtual int Open(const char* path) = 0;
  virtual int GetStatus() = 0;
  virtual int Close() = 0;
  virtual Iterator* GetIterator(int kind) = 0;
  virtual void ReleaseIterator(Iterator** holder) = 0;
  virtual Stream* BeginEntry(const char* name) = 0;
  virtual int EndEntry() = 0;
  virtual Stream* OpenEntry(const char* name) = 0;
  virtual int CloseEntry() = 0;
  virtual int Reserved25() = 0;
  virtual int HasEntry(const char* name) = 0;
  virtual int Reserved27(int first, int second) = 0;
  virtual int AddFile(const char* source, const char* name) = 0;
  virtual int ExtractFile(const char* target, const char* name) = 0;
  virtual int AddFolder(const char* folder) = 0;
  virtual int ExtractAll(const char* folder, const char* prefix) = 0;
};

// True when an entry name (or the part of it after a prefix) is a plain
// relative path that stays inside the folder it is joined to: not empty, no
// drive or colon, no leading separator, no ".." (or dots-and-blanks) part.
bool IsSafeEntryName(const char* name);

// The target path of an entry's rest below a folder, as extraction builds it:
// the folder without trailing backslashes, one backslash unless the rest
// begins with one, the rest. False when the rest is not a safe name (a single
// leading separator aside).
bool JoinEntryTarget(const char* folder, const char* rest, std::string* target);

}  // namespace KLV2
