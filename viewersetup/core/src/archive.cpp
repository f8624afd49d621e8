// The archive container: reading and writing the "KLV" file format.
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "internal.h"
#include "klv2/archive.h"
#include "klv2/compress.h"
#include "klv2/containers.h"
#include "klv2/core.h"
#include "klv2/files.h"
#include "klv2/streams.h"
#include "klv2/strings.h"
#include "platform/error.h"
#include "platform/file.h"

namespace KLV2 {

// Rejects a name that would leave its target folder: empty, starting with a separator, holding any
// colon (a drive or a stream name), or with a part of only dots and blanks other than a lone ".".
// For example "a\..\b" fails at "..", while "a\.\b" and "a\\b" pass, since an empty part has
// length 0.
bool IsSafeEntryName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  if (name[0] == '\\' || name[0] == '/') return false;
  if (std::strchr(name, ':') != nullptr) return false;
  const char* part = name;
  for (;;) {
    const char* end = part;
    while (*end != '\0' && *end != '\\' && *end != '/') ++end;
    size_t length = static_cast<size_t>(end - part);
    // "..", and names of dots and blanks alone that Windows may read as it.
    bool dotsAndBlanks = length > 0;
    for (const char* c = part; c < end; ++c) {
      if (*c != '.' && *c != ' ') dotsAndBlanks = false;
    }
    // A single "." names the same folder, so it is let through.
    if (dotsAndBlanks && !(length == 1 && *part == '.')) return false;
    if (*end == '\0') break;
    part = end + 1;
  }
  return true;
}

// Joins folder and rest with exactly one backslash. Trailing backslashes of the folder are
// dropped, and one is added unless rest begins with one. For example "C:\out\\" and "a\b" give
// "C:\out\a\b". Only one leading backslash of rest is skipped before the name check, so "\\x"
// fails.
bool JoinEntryTarget(const char* folder, const char* rest, std::string* target) {
  if (folder == nullptr || rest == nullptr || target == nullptr) return false;
  bool leadingSeparator = rest[0] == '\\';
  if (!IsSafeEntryName(leadingSeparator ? rest + 1 : rest)) return false;
  std::string joined = folder;
  while (!joined.empty() && joined.back() == '\\') joined.pop_back();
  // A folder made only of backslashes would leave the joined name rooted.
  if (joined.empty()) return false;
  if (!leadingSeparator) joined += '\\';
  joined += rest;
  *target = std::move(joined);
  return true;
}

namespace {

// The stored-block tag of compress.h, which also opens the table.
constexpr uint8_t kTableTag[4] = {'R', 'A', 'W', 0};
constexpr int kCopyChunk = 1024;
// The smallest record: an empty name writes only its u16 zero. ReadTable uses it to cap the count.
constexpr int kMinRecordSize = 10;  // u16 name length, u32 offset, u32 size

// ------------------------------------------------------------- ArchiveEntry

class ArchiveEntryImp final : public ElementImp<ArchiveEntry, kTypeArchiveEntry>, public IO {
 public:
  // Only the IO facet is offered. Its serial form is the name as a String, then u32 offset and u32
  // size.
  Facet* GetFacet(int facetId) override {
    return facetId == kFacetIO ? static_cast<IO*>(this) : nullptr;
  }

  const char* GetName() override { return name_ ? name_->GetText() : nullptr; }
  int SetName(const char* name) override {
    if (name == nullptr) {
      name_.reset();
      return kOk;
    }
    // The String is made only for the first non-null name.
    if (!name_ && !MakeName()) return kFail;
    return name_->Set(name);
  }
  int GetOffset() override { return offset_; }
  void SetOffset(int offset) override { offset_ = offset; }
  int GetSize() override { return size_; }
  void SetSize(int size) override { size_ = size; }

  // A missing name String is first made and set empty, so the String's own ReadFrom can fill it.
  int ReadFrom(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    if (!name_ && (!MakeName() || name_->Set("") != kOk)) return kFail;
    if (FacetOf<IO>(name_.get())->ReadFrom(stream, 0) != kOk) return kFail;
    int offset = 0;
    int size = 0;
    // Offset and size replace the old values only when both were read.
    if (stream->Read32(&offset) != 4 || stream->Read32(&size) != 4) return kFail;
    offset_ = offset;
    size_ = size;
    return stream->HasError();
  }

  // With no name, a u16 zero is written (the String form of "no text"), so every record keeps the
  // same layout.
  int WriteTo(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    if (name_) {
      if (FacetOf<IO>(name_.get())->WriteTo(stream, 0) != kOk) return kFail;
    } else if (stream->Write16(0) != 2) {
      return kFail;
    }
    if (stream->Write32(offset_) != 4 || stream->Write32(size_) != 4) return kFail;
    return stream->HasError();
  }

 private:
  // With ElementImp counting, an element still at kUnreferenced is destroyed by anyone's first
  // Release. This AddRef gives the Held a real count of 1, so another holder's AddRef and Release
  // pair leaves the element alive. The same step follows each MakeHeld below.
  bool MakeName() {
    name_ = MakeHeld<String>(kTypeString);
    if (!name_) return false;
    name_->AddRef();
    return true;
  }

  Held<String> name_;
  int offset_ = 0;
  int size_ = 0;
};

// ------------------------------------------------------------------ Archive

class ArchiveImp final : public ElementImp<Archive, kTypeArchive> {
 public:
  // The container keeps the entries in table order. index_ points into it without counting.
  int Init() override {
    container_ = MakeHeld<ElementContainer>(kTypeElementContainer);
    if (!container_) return kFail;
    container_->AddRef();
    return kOk;
  }

  // Close runs first, so an archive that was written gets its header and table before the
  // container and file go.
  int Destroy() override {
    Close();
    container_.reset();
    return ElementImp::Destroy();
  }

  uint16_t GetVersion() override { return version_; }
  void SetVersion(uint16_t version) override { version_ = version; }
  uint16_t GetRevision() override { return revision_; }
  void SetRevision(uint16_t revision) override { revision_ = revision; }
  int GetMode() override { return mode_; }
  // Only while no file is open. kModeWrite is kept as read-write because Rewrite reads the written
  // blocks back.
  int SetMode(int mode) override {
    if (file_) return kFail;
    mode_ = mode == kModeWrite ? 0 : mode;
    return kOk;
  }

  // Entries and the index from any earlier file are dropped first. kIterEmpty gives no iterator,
  // so nothing needs releasing. Only read mode loads a table; other modes start with none.
  int Open(const char* path) override {
    if (file_) return kFail;
    container_->GetIterator(kIterEmpty, nullptr);
    index_.clear();
    clean_ = true;
    dataEnd_ = 0;
    file_ = MakeHeld<BinaryStream>(kTypeBinaryStream);
    if (!file_) return kFail;
    file_->AddRef();
    stream_ = FacetOf<Stream>(file_.get());
    int result = file_->SetPath(path);
    if (result == kOk) {
      stream_->SetMode(mode_ == kModeRead ? kModeRead : kModeReadWrite);
      result = stream_->Open();
    }
    if (result != kOk) {
      file_.reset();
      stream_ = nullptr;
      return result;
    }
    if (mode_ != kModeRead) return stream_->GetStatus();
    // A table that fails part-way leaves no entries behind, but the file stays open until Close.
    if (ReadTable() != kOk) {
      container_->GetIterator(kIterEmpty, nullptr);
      index_.clear();
      return kFail;
    }
    return kOk;
  }

  int GetStatus() override { return stream_ ? stream_->GetStatus() : kFail; }

  // The order matters. An entry still being written is kept so its block joins the table, a read
  // stream is closed, and only then does a changed archive get its header and table through
  // Rewrite.
  int Close() override {
    if (writing_) EndEntry();
    if (entryStream_) CloseEntry();
    int result = kOk;
    if (file_) {
      if (mode_ != kModeRead) {
        if (stream_->GetStatus() != kOk) {
          result = stream_->GetStatus();
        } else if (!clean_) {
          result = Rewrite();
        }
      }
      // A failed close counts only when writing, since reading changes nothing on disk.
      if (stream_->GetStatus() == kOk && stream_->Close() != kOk && mode_ != kModeRead) {
        result = kFail;
      }
      file_.reset();
      stream_ = nullptr;
    }
    clean_ = true;
    return result;
  }

  Iterator* GetIterator(int kind) override { return container_->GetIterator(kind, nullptr); }
  void ReleaseIterator(Iterator** holder) override { container_->ReleaseIterator(holder); }

  // Only one entry stream can be open at a time. The caller writes into the returned stream and
  // then calls EndEntry; the stream belongs to the packer held in entryStream_.
  Stream* BeginEntry(const char* name) override {
    if (entryStream_ || !file_) return nullptr;
    Held<ArchiveEntry> entry = MakeHeld<ArchiveEntry>(kTypeArchiveEntry);
    int position = 0;
    if (!entry || entry->SetName(name) != kOk || stream_->GetPosition(&position) != kOk) {
      return nullptr;
    }
    // Written, the new block follows the blocks so far: reading an entry in
    // between has moved the file position back among them.
    if (mode_ != kModeRead && position != dataEnd_) {
      if (stream_->Seek(dataEnd_) != kOk) return nullptr;
      position = dataEnd_;
    }
    entry->SetOffset(position);
    Held<CompressStream> packer = MakeHeld<CompressStream>(kTypeCompressStream);
    if (!packer) return nullptr;
    Stream* packed = FacetOf<Stream>(packer.get());
    packer->SetTarget(stream_);
    // Closed after writing, the packer appends its content to the target as one block. That close
    // happens in FinishEntry.
    packed->SetMode(kModeWrite);
    if (packed->Open() != kOk) return nullptr;
    entry->AddRef();
    packer->AddRef();
    writing_ = std::move(entry);
    entryStream_ = std::move(packer);
    return packed;
  }

  int EndEntry() override { return FinishEntry(true); }

  // Finds the first entry of the name, ignoring ASCII case.
  Stream* OpenEntry(const char* name) override {
    if (name == nullptr) return nullptr;
    ArchiveEntry* entry = FindEntry(name);
    return entry ? OpenContent(entry) : nullptr;
  }

  // Only a read stream closes here. An entry being written must go through EndEntry or
  // FinishEntry, so it is either kept or dropped.
  int CloseEntry() override {
    if (!entryStream_ || writing_) return kFail;
    entryStream_.reset();
    return kOk;
  }

  int Reserved25() override { return kFail; }
  int HasEntry(const char* name) override { return FindEntry(name) ? kOk : kFail; }
  int Reserved27(int, int) override { return kFail; }

  int AddFile(const char* source, const char* name) override { return AddOne(source, name); }

  int ExtractFile(const char* target, const char* name) override {
    ArchiveEntry* entry = FindEntry(name);
    if (entry == nullptr) return kFail;
    return CopyOut(entry, target);
  }

  // Collects every file below the folder at any depth, folders not reported, as paths relative to
  // the root. Each file becomes an entry under its relative path. The folder is expected to end
  // with a separator, since source is folder plus relative path. The first failure stops the loop,
  // and an empty result is success.
  int AddFolder(const char* folder) override {
    if (folder == nullptr) return kFail;
    Held<FileSystemIterator> walker = MakeHeld<FileSystemIterator>(kTypeFileSystemIterator);
    if (!walker) return kFail;
    walker->SetRoot(folder);
    walker->SetMaxDepth(INT_MAX);
    walker->SetReportFolders(0);
    walker->SetReportFiles(1);
    walker->SetHiddenSelection(0);
    walker->SetCollect(1);
    walker->Run(0);
    Iterator* found = walker->GetResults(nullptr);
    if (found == nullptr) return kOk;
    int result = kOk;
    for (found->First(); result == kOk && !found->IsEnd(); found->Next()) {
      Element* element = found->Current();
      if (element == nullptr || element->GetType() != kTypeString) continue;
      const char* relative = static_cast<String*>(element)->GetText();
      std::string source = std::string(folder) + relative;
      // A link inside the folder may point anywhere: it is not packed.
      if (platform::IsLink(source)) continue;
      result = AddOne(source.c_str(), relative);
    }
    walker->ReleaseResults(found);
    return result;
  }

  // Writes each entry whose name begins with prefix (ASCII case ignored) to folder plus the rest
  // of its name. The full name is checked, then the joined target. The link check runs both before
  // CreateFolders and after it, right before CopyOut. Any failing entry stops the loop.
  int ExtractAll(const char* folder, const char* prefix) override {
    if (folder == nullptr) return kFail;
    Held<FileFunc> files = MakeHeld<FileFunc>(kTypeFileFunc);
    Iterator* entries = GetIterator(kIterSnapshot);
    if (!files || entries == nullptr) {
      ReleaseIterator(&entries);
      return kFail;
    }
    int result = kOk;
    for (entries->First(); result == kOk && !entries->IsEnd(); entries->Next()) {
      auto* entry = static_cast<ArchiveEntry*>(entries->Current());
      if (entry == nullptr) continue;
      const char* name = entry->GetName() ? entry->GetName() : "";
      const char* rest = name;
      if (prefix != nullptr && SkipPrefix(&rest, prefix) != kOk) continue;
      std::string target;
      // A link inside the folder (planted, or left by anyone) is never
      // followed: the entry that would reach through it fails.
      if (!IsSafeEntryName(name) || !JoinEntryTarget(folder, rest, &target) ||
          platform::HasLinkBelow(folder, target) || files->CreateFolders(target.c_str()) != kOk ||
          platform::HasLinkBelow(folder, target) || CopyOut(entry, target.c_str()) != kOk) {
        result = kFail;
      }
    }
    ReleaseIterator(&entries);
    return result;
  }

 private:
  // The cursor moves past the prefix only when all of it matches. For example "DATA\x.bin" with
  // "data\" leaves "x.bin"; an empty prefix matches every name.
  static int SkipPrefix(const char** cursor, const char* prefix) {
    const char* text = *cursor;
    while (*prefix != '\0') {
      if (*text == '\0' || UpperAscii(*text) != UpperAscii(*prefix)) return kFail;
      ++text;
      ++prefix;
    }
    *cursor = text;
    return kOk;
  }

  // Names are looked up through an index of the table, by their upper-case
  // form (names match without regard to ASCII case); the first entry of a
  // name is the one found.
  static std::string IndexKey(const char* name) {
    // A null name gives the empty key.
    std::string key = name ? name : "";
    for (char& c : key) c = UpperAscii(c);
    return key;
  }
  // emplace keeps an existing key, so of two entries with one name the first stays found. The
  // later one is still in the table and in ExtractAll.
  void IndexEntry(ArchiveEntry* entry) { index_.emplace(IndexKey(entry->GetName()), entry); }

  ArchiveEntry* FindEntry(const char* name) {
    if (name == nullptr) return nullptr;
    auto it = index_.find(IndexKey(name));
    return it == index_.end() ? nullptr : it->second;
  }

  // The header is "KLV" and a byte. When that byte is nonzero, a big-endian u16 version and
  // revision follow, as Rewrite writes them with byte 1; a zero byte means no version fields.
  // After that come the tag, the table length (read, not used) and the count.
  int ReadTable() {
    uint8_t head[4];
    if (stream_->Read(head, 4) != 4 || std::memcmp(head, "KLV", 3) != 0) return kFail;
    if (head[3] != 0) {
      uint8_t version[4];
      if (stream_->Read(version, 4) != 4) return kFail;
      version_ = static_cast<uint16_t>((version[0] << 8) | version[1]);
      revision_ = static_cast<uint16_t>((version[2] << 8) | version[3]);
    } else {
      version_ = 0;
      revision_ = 0;
    }
    uint8_t tag[4];
    if (stream_->Read(tag, 4) != 4 || std::memcmp(tag, kTableTag, 4) != 0) return kFail;
    int tableLength = 0;
    int rawCount = 0;
    if (stream_->Read32(&tableLength) != 4 || stream_->Read32(&rawCount) != 4) return kFail;
    // Taken as unsigned, so a negative count becomes huge and fails the bound below; -1 becomes
    // 4294967295.
    uint32_t count = static_cast<uint32_t>(rawCount);
    if (count == 0) return kOk;
    int size = 0;
    int position = 0;
    // Each record needs at least 10 bytes, so 1000 bytes after the count allow at most 100
    // records.
    if (stream_->GetSize(&size) != kOk || stream_->GetPosition(&position) != kOk ||
        count > static_cast<uint32_t>((size - position) / kMinRecordSize)) {
      return kFail;
    }
    Iterator* entries = GetIterator(kIterList);
    if (entries == nullptr) return kFail;
    int result = kOk;
    for (uint32_t i = 0; i < count && result == kOk; ++i) {
      auto* entry = CreateElement<ArchiveEntry>(kTypeArchiveEntry);
      if (entry == nullptr || FacetOf<IO>(entry)->ReadFrom(stream_, 0) != kOk ||
          entries->Append(entry) != kOk) {
        // Entries already appended stay in the container until Open empties it.
        ReleaseElement(&entry);
        result = kFail;
      } else {
        IndexEntry(entry);
      }
    }
    ReleaseIterator(&entries);
    return result;
  }

  // The source position is set to the entry's offset, where the reader loads one block sized by
  // the entry.
  Stream* OpenContent(ArchiveEntry* entry) {
    if (!file_ || entryStream_) return nullptr;
    if (stream_->Seek(entry->GetOffset()) != kOk) return nullptr;
    Held<CompressStream> reader = MakeHeld<CompressStream>(kTypeCompressStream);
    if (!reader) return nullptr;
    Stream* content = FacetOf<Stream>(reader.get());
    reader->SetEntry(entry);
    reader->SetSource(stream_);
    content->SetMode(kModeRead);
    if (content->Open() != kOk) return nullptr;
    reader->AddRef();
    entryStream_ = std::move(reader);
    return content;
  }

  // Closes the entry being written: its block reaches the file. Kept, the
  // entry joins the table; otherwise the file position goes back to its start.
  int FinishEntry(bool keep) {
    if (!entryStream_ || !writing_) return kFail;
    int result = FacetOf<Stream>(entryStream_.get())->Close();
    int position = 0;
    if (result == kOk && stream_->GetPosition(&position) != kOk) result = kFail;
    clean_ = false;
    if (result == kOk && keep) {
      dataEnd_ = position;
      writing_->SetSize(position - writing_->GetOffset());
      Iterator* entries = GetIterator(kIterList);
      if (entries == nullptr || entries->Append(writing_.get()) != kOk)
        result = kFail;
      else
        IndexEntry(writing_.get());
      ReleaseIterator(&entries);
    }
    // A dropped entry leaves the position at its offset. dataEnd_ keeps its value, so the next
    // block still goes after the last kept one.
    if (result != kOk || !keep) stream_->Seek(writing_->GetOffset());
    entryStream_.reset();
    writing_.reset();
    // A dropped entry gives kFail even when its block closed well.
    return keep ? result : kFail;
  }

  // Adds a file as an entry.
  int AddOne(const char* source, const char* name) {
    if (source == nullptr) return kFail;
    Held<BinaryStream> file = MakeHeld<BinaryStream>(kTypeBinaryStream);
    if (!file || file->SetPath(source) != kOk) return kFail;
    Stream* in = FacetOf<Stream>(file.get());
    in->SetMode(kModeRead);
    if (in->Open() != kOk) return kFail;
    int size = 0;
    Stream* out = in->GetSize(&size) == kOk ? BeginEntry(name) : nullptr;
    if (out == nullptr) {
      in->Close();
      return kFail;
    }
    bool ok = true;
    char chunk[kCopyChunk];
    for (int done = 0; ok && done < size; done += kCopyChunk) {
      int want = size - done < kCopyChunk ? size - done : kCopyChunk;
      ok = in->Read(chunk, want) == want && out->Write(chunk, want) == want;
    }
    in->Close();
    return FinishEntry(ok);
  }

  // Writes an entry's unpacked content to a file: unpacked as it is read,
  // into a new file beside the target that replaces the target only once it
  // is whole. A damaged entry, a full volume or a failed write leaves the
  // target as it was; a link is never written through.
  int CopyOut(ArchiveEntry* entry, const char* target) {
    if (target == nullptr || !file_ || entryStream_ || stream_->Seek(entry->GetOffset()) != kOk) return kFail;
    struct ToFile : BlockSink {
      std::string folder;
      platform::File out;
      bool Begin(uint32_t length) override {
        uint64_t available = 0;
        return !platform::GetDiskFreeSpace(folder, &available) || available >= length;
      }
      bool Write(const uint8_t* data, size_t size) override {
        uint32_t done = 0;
        return out.Write(data, static_cast<uint32_t>(size), &done) && done == size;
      }
    } sink;
    const std::string path = target;
    const size_t cut = path.find_last_of("\\/");
    sink.folder = cut == std::string::npos ? std::string() : path.substr(0, cut);
    std::string temporary;
    for (int attempt = 0; attempt < 100 && !sink.out.IsOpen(); ++attempt) {
      temporary = path + ".klvpart" + std::to_string(attempt);
      sink.out = platform::File::Open(temporary, platform::kAccessWrite, platform::kShareNone,
                                      platform::Disposition::kCreateNew,
                                      platform::kHintSequential | platform::kHintNoFollow);
      if (!sink.out.IsOpen() && platform::GetLastError() != platform::err::kFileExists) break;
    }
    if (!sink.out.IsOpen()) return kFail;
    bool ok = StreamBlock(stream_, entry, &sink) == kOk;
    ok = sink.out.Close() && ok;
    if (ok && platform::IsLink(path)) ok = false;
    if (ok) ok = platform::MoveFile(temporary, path, platform::kMoveReplaceExisting);
    if (!ok) platform::DeleteFile(temporary);
    return ok ? kOk : kFail;
  }

  // Moves the data up in place and writes the header and table in front.
  int Rewrite() {
    Iterator* entries = GetIterator(kIterSnapshot);
    if (entries == nullptr) return kFail;
    uint64_t dataEnd = 0;
    int count = entries->GetCount();
    for (entries->First(); !entries->IsEnd(); entries->Next()) {
      auto* entry = static_cast<ArchiveEntry*>(entries->Current());
      uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(entry->GetOffset())) +
                     static_cast<uint32_t>(entry->GetSize());
      if (end > dataEnd) dataEnd = end;
    }
    std::string table;
    int result = BuildTable(entries, count, &table);
    uint64_t shift = table.size() + 8;
    // Every shifted offset must still fit in an int.
    if (result == kOk && dataEnd + shift > static_cast<uint64_t>(INT_MAX)) result = kFail;
    if (result == kOk) {
      for (entries->First(); !entries->IsEnd(); entries->Next()) {
        auto* entry = static_cast<ArchiveEntry*>(entries->Current());
        entry->SetOffset(entry->GetOffset() + static_cast<int>(shift));
      }
      result = BuildTable(entries, count, &table);
    }
    ReleaseIterator(&entries);
    if (result != kOk) return result;

    // The chunk is at least the shift (5000 gives 8192). Writing chunk i then ends at or before
    // where chunk i+2 starts, and i+2 is read only after that write.
    size_t chunk = 4096;
    while (chunk < shift) chunk <<= 1;
    HeapBytes buffers[2] = {AllocBytes(chunk), AllocBytes(chunk)};
    if (!buffers[0] || !buffers[1]) return kFail;
    int lengths[2] = {0, 0};
    const int end = static_cast<int>(dataEnd);
    const int step = static_cast<int>(chunk);
    auto fill = [&](int which, int start) {
      lengths[which] = 0;
      if (start >= end) return true;
      int want = end - start < step ? end - start : step;
      if (stream_->Seek(start) != kOk || stream_->Read(buffers[which].get(), want) != want) {
        return false;
      }
      lengths[which] = want;
      return true;
    };
    // The first two chunks cover at least the shift, so they are read before the header and table
    // overwrite those bytes.
    if (!fill(0, 0) || !fill(1, step)) return kFail;

    uint8_t header[8] = {'K',
                         'L',
                         'V',
                         1,
                         static_cast<uint8_t>(version_ >> 8),
                         static_cast<uint8_t>(version_),
                         static_cast<uint8_t>(revision_ >> 8),
                         static_cast<uint8_t>(revision_)};
    if (stream_->Seek(0) != kOk || stream_->Write(header, 8) != 8 ||
        stream_->Write(table.data(), static_cast<int>(table.size())) != static_cast<int>(table.size())) {
      return kFail;
    }
    for (int index = 0; static_cast<int64_t>(index) * step < end; ++index) {
      int which = index % 2;
      int start = index * step;
      if (stream_->Seek(start + static_cast<int>(shift)) != kOk ||
          stream_->Write(buffers[which].get(), lengths[which]) != lengths[which]) {
        return kFail;
      }
      if (static_cast<int64_t>(start) + 2 * step < end && !fill(which, start + 2 * step)) {
        return kFail;
      }
    }
    // The position ends at the data's new end. BinaryStream cuts the file there when it closes
    // after writing.
    if (stream_->Seek(end + static_cast<int>(shift)) != kOk) return kFail;
    return stream_->HasError() ? kFail : kOk;
  }

  // The table ("RAW" tag, length, count, records) built in a memory-only
  // CompressStream.
  int BuildTable(Iterator* entries, int count, std::string* table) {
    Held<CompressStream> memory = MakeHeld<CompressStream>(kTypeCompressStream);
    if (!memory) return kFail;
    Stream* out = FacetOf<Stream>(memory.get());
    out->SetAccessHint(kHintMemoryOnly);
    if (out->Open() != kOk) return kFail;
    bool ok = out->Write(kTableTag, 4) == 4 && out->Write32(-1) == 4 && out->Write32(count) == 4;
    for (entries->First(); ok && !entries->IsEnd(); entries->Next()) {
      ok = FacetOf<IO>(entries->Current())->WriteTo(out, 0) == kOk;
    }
    int length = 0;
    if (!ok || out->GetSize(&length) != kOk || length < 12) return kFail;
    table->assign(static_cast<size_t>(length), '\0');
    out->Seek(0);
    if (out->Read(table->data(), length) != length) return kFail;
    uint8_t lengthField[4];
    PutLE32(lengthField, static_cast<uint32_t>(length));
    std::memcpy(table->data() + 4, lengthField, 4);
    out->Close();
    return kOk;
  }

  Held<ElementContainer> container_;
  Held<BinaryStream> file_;
  Stream* stream_ = nullptr;
  // At most one entry stream is open, reading or writing. writing_ is set only while writing.
  Held<CompressStream> entryStream_;
  Held<ArchiveEntry> writing_;
  uint16_t version_ = 256;
  uint16_t revision_ = 92;
  int mode_ = kModeRead;
  // False once any entry was written or dropped. Close then calls Rewrite.
  bool clean_ = true;
  // Offsets of blocks written before this are below this value.
  int dataEnd_ = 0;  // writing: where the next block goes
  std::unordered_map<std::string, ArchiveEntry*> index_;  // upper-case name -> first entry of it
};

}  // namespace

// nothrow new gives null when memory runs out.
Element* NewArchiveEntryImp() { return new (std::nothrow) ArchiveEntryImp(); }
Element* NewArchiveImp() { return new (std::nothrow) ArchiveImp(); }

}  // namespace KLV2

