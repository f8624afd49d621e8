#include "pe_version.h"

#include <cstring>
#include <vector>

#include "platform/error.h"

namespace platform::pe {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

constexpr uint16_t kRtVersion = 16;
constexpr uint16_t kVsVersionInfo = 1;
constexpr uint32_t kSubdirectory = 0x80000000u;
constexpr uint32_t kNamed = 0x80000000u;
constexpr uint32_t kDirHeaderSize = 16;
constexpr uint32_t kDirEntrySize = 8;
constexpr uint32_t kSectionHeaderSize = 40;

// Section table entry, as far as the reader needs it.
struct Section {
  uint32_t virtualAddress = 0;
  uint32_t virtualSize = 0;
  uint32_t rawSize = 0;
  uint32_t rawPointer = 0;
};

// The section that holds an RVA, and the file range the RVA's bytes occupy.
class SectionMap {
 public:
  SectionMap(std::vector<Section> sections, uint64_t fileSize)
      : sections_(std::move(sections)), fileSize_(fileSize) {}

  // File offset of rva, and the number of bytes of the section's file data
  // from there on (bounded by the end of the file). False when no section
  // holds the RVA in its file data.
  bool Map(uint32_t rva, uint64_t* offset, uint64_t* available) const {
    for (const Section& s : sections_) {
      uint64_t extent = s.virtualSize ? s.virtualSize : s.rawSize;
      if (rva < s.virtualAddress || rva - s.virtualAddress >= extent) continue;
      uint64_t delta = rva - s.virtualAddress;
      if (delta >= s.rawSize) return false;  // in the section, but not in the file
      uint64_t start = static_cast<uint64_t>(s.rawPointer) + delta;
      uint64_t end = static_cast<uint64_t>(s.rawPointer) + s.rawSize;
      if (end > fileSize_) end = fileSize_;
      if (start >= end) return false;
      *offset = start;
      *available = end - start;
      return true;
    }
    return false;
  }

 private:
  std::vector<Section> sections_;
  uint64_t fileSize_;
};

// A resource directory: its entries, read whole from inside the resource
// section's file data.
bool ReadDirectory(ByteSource& source, uint64_t base, uint64_t limit, uint32_t dirOffset,
                   std::vector<uint8_t>* entries) {
  if (dirOffset >= limit || limit - dirOffset < kDirHeaderSize) return false;
  uint8_t header[kDirHeaderSize];
  if (!source.ReadAt(base + dirOffset, header, sizeof header)) return false;
  uint64_t count = static_cast<uint64_t>(U16(header + 12)) + U16(header + 14);
  uint64_t room = (limit - dirOffset - kDirHeaderSize) / kDirEntrySize;
  if (count > room) return false;
  entries->resize(static_cast<size_t>(count * kDirEntrySize));
  return count == 0 ||
         source.ReadAt(base + dirOffset + kDirHeaderSize, entries->data(), static_cast<uint32_t>(entries->size()));
}

// Index of the first entry named by the id, or -1.
long FindId(const std::vector<uint8_t>& entries, uint16_t id) {
  for (size_t i = 0; i + kDirEntrySize <= entries.size(); i += kDirEntrySize) {
    uint32_t name = U32(entries.data() + i);
    if (!(name & kNamed) && name == id) return static_cast<long>(i / kDirEntrySize);
  }
  return -1;
}

uint32_t EntryTarget(const std::vector<uint8_t>& entries, long index) {
  return U32(entries.data() + static_cast<size_t>(index) * kDirEntrySize + 4);
}

// --- The version block -----------------------------------------------------
//
// Layout of a block: the resource as it is in the file (the root's wLength
// clamped to the bytes there), "FE2X" at offset wLength, and from wLength + 4
// on a mirror of the resource in which every text value has its 8-bit copy at
// the same offset as the UTF-16 original. Every node is
//   WORD wLength; WORD wValueLength; WORD wType; WCHAR szKey[]; pad to 4;
//   value (wValueLength WCHARs when wType is 1, else bytes); pad to 4; children.

constexpr uint32_t kNodeHeader = 6;
constexpr int kMaxDepth = 16;

uint32_t Align4(uint32_t v) { return (v + 3u) & ~3u; }

struct Node {
  uint32_t offset = 0;
  uint32_t end = 0;        // offset + wLength
  uint32_t keyOffset = 0;  // first UTF-16 unit of the key
  uint32_t keyUnits = 0;   // without the NUL
  uint32_t valueOffset = 0;
  uint32_t valueBytes = 0;  // clamped to the node
  uint32_t valueUnits = 0;  // text nodes: clamped count of UTF-16 units
  uint32_t childrenOffset = 0;
  bool text = false;
};

// Reads the node at offset inside [offset, limit).
bool ParseNode(const uint8_t* b, uint32_t offset, uint32_t limit, Node* n) {
  if (offset >= limit || limit - offset < kNodeHeader) return false;
  uint32_t length = U16(b + offset);
  if (length < kNodeHeader || length > limit - offset) return false;
  n->offset = offset;
  n->end = offset + length;
  uint16_t valueLength = U16(b + offset + 2);
  n->text = U16(b + offset + 4) != 0;
  n->keyOffset = offset + kNodeHeader;
  uint32_t p = n->keyOffset;
  while (true) {
    if (n->end - p < 2) return false;  // key without its NUL
    if (U16(b + p) == 0) break;
    p += 2;
  }
  n->keyUnits = (p - n->keyOffset) / 2;
  n->valueOffset = Align4(p + 2);
  if (n->valueOffset > n->end) n->valueOffset = n->end;
  uint32_t declared = valueLength * (n->text ? 2u : 1u);
  uint32_t room = n->end - n->valueOffset;
  n->valueBytes = declared < room ? declared : room;
  if (n->text) {
    n->valueBytes &= ~1u;
    n->valueUnits = n->valueBytes / 2;
  }
  uint32_t children = Align4(n->valueOffset + declared);
  n->childrenOffset = children < n->end ? children : n->end;
  return true;
}

// Next sibling after child inside parentEnd, as Windows steps: wLength
// rounded up to 4.
uint32_t NextSibling(const Node& child) { return Align4(child.end); }

// The characters of Windows code page 1252 at 0x80-0x9F, which it has in
// place of the C1 controls.
constexpr struct {
  uint16_t unicode;
  uint8_t byte;
} kCp1252High[] = {
    {0x20AC, 0x80}, {0x201A, 0x82}, {0x0192, 0x83}, {0x201E, 0x84}, {0x2026, 0x85}, {0x2020, 0x86},
    {0x2021, 0x87}, {0x02C6, 0x88}, {0x2030, 0x89}, {0x0160, 0x8A}, {0x2039, 0x8B}, {0x0152, 0x8C},
    {0x017D, 0x8E}, {0x2018, 0x91}, {0x2019, 0x92}, {0x201C, 0x93}, {0x201D, 0x94}, {0x2022, 0x95},
    {0x2013, 0x96}, {0x2014, 0x97}, {0x02DC, 0x98}, {0x2122, 0x99}, {0x0161, 0x9A}, {0x203A, 0x9B},
    {0x0153, 0x9C}, {0x017E, 0x9E}, {0x0178, 0x9F},
};

// One UTF-16 text to 8-bit as the conversion to the Western code page (1252)
// does it: ASCII and Latin-1 as they are, the code page's own characters at
// 0x80-0x9F as those bytes, every other unit (each half of a surrogate pair
// too) '?'. Returns the bytes produced; out may be null.
uint32_t Narrow(const uint8_t* units, uint32_t count, uint8_t* out) {
  uint32_t produced = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t u = U16(units + 2 * i);
    uint8_t c = '?';
    if (u < 0x100) {
      c = static_cast<uint8_t>(u);
    } else {
      for (const auto& m : kCp1252High) {
        if (m.unicode == u) c = m.byte;
      }
    }
    if (out) out[produced] = c;
    ++produced;
  }
  return produced;
}

// Root length of a block (already clamped by BuildBlock).
uint32_t RootLength(const uint8_t* b) { return U16(b); }

void MirrorTexts(const uint8_t* b, uint8_t* mirror, uint32_t offset, uint32_t limit, int depth) {
  Node n;
  if (depth > kMaxDepth || !ParseNode(b, offset, limit, &n)) return;
  if (n.text) {
    uint8_t* out = mirror + n.valueOffset;
    uint32_t produced = Narrow(b + n.valueOffset, n.valueUnits, out);
    if (produced == 0 || out[produced - 1] != 0) out[produced] = 0;
  }
  for (uint32_t c = n.childrenOffset; c < n.end;) {
    Node child;
    if (!ParseNode(b, c, n.end, &child)) break;
    MirrorTexts(b, mirror, c, n.end, depth + 1);
    c = NextSibling(child);
  }
}

bool KeyEquals(const uint8_t* b, const Node& n, std::string_view key) {
  if (n.keyUnits != key.size()) return false;
  for (uint32_t i = 0; i < n.keyUnits; ++i) {
    uint16_t u = U16(b + n.keyOffset + 2 * i);
    uint16_t k = static_cast<uint8_t>(key[i]);
    if (u >= 'A' && u <= 'Z') u = static_cast<uint16_t>(u + 32);
    if (k >= 'A' && k <= 'Z') k = static_cast<uint16_t>(k + 32);
    if (u != k) return false;
  }
  return true;
}

}  // namespace

bool MemorySource::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  if (offset > size_ || size > size_ - offset) return false;
  if (size) std::memcpy(buffer, data_ + offset, size);
  return true;
}

uint32_t FindVersionResource(ByteSource& source, uint64_t* offset, uint32_t* size) {
  const uint64_t fileSize = source.Size();
  uint8_t dos[64];
  if (!source.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return err::kResourceDataNotFound;
  const uint64_t ntOffset = U32(dos + 0x3C);
  uint8_t nt[24];
  if (!source.ReadAt(ntOffset, nt, sizeof nt) || std::memcmp(nt, "PE\0\0", 4) != 0) return err::kResourceDataNotFound;
  const uint32_t sectionCount = U16(nt + 6);
  const uint32_t optionalSize = U16(nt + 20);
  const uint64_t optionalOffset = ntOffset + sizeof nt;

  uint8_t magic[2];
  if (optionalSize < 2 || !source.ReadAt(optionalOffset, magic, 2)) return err::kResourceDataNotFound;
  uint32_t countOffset, directoryOffset;
  switch (U16(magic)) {
    case 0x10B: countOffset = 92; directoryOffset = 96; break;    // PE32
    case 0x20B: countOffset = 108; directoryOffset = 112; break;  // PE32+
    default: return err::kResourceDataNotFound;
  }
  const uint32_t resourceSlot = directoryOffset + 2 * 8;  // IMAGE_DIRECTORY_ENTRY_RESOURCE
  if (optionalSize < countOffset + 4) return err::kResourceDataNotFound;
  uint8_t count[4];
  if (!source.ReadAt(optionalOffset + countOffset, count, 4)) return err::kResourceDataNotFound;
  // No resource section at all is 1812 on Windows (1813 needs resources
  // without the version type).
  if (U32(count) < 3 || optionalSize < resourceSlot + 8) return err::kResourceDataNotFound;
  uint8_t slot[8];
  if (!source.ReadAt(optionalOffset + resourceSlot, slot, 8)) return err::kResourceDataNotFound;
  const uint32_t resourceRva = U32(slot);
  if (resourceRva == 0 || U32(slot + 4) == 0) return err::kResourceDataNotFound;

  // The section table, as much of it as the file holds.
  const uint64_t tableOffset = optionalOffset + optionalSize;
  if (tableOffset > fileSize) return err::kResourceDataNotFound;
  const uint64_t fits = (fileSize - tableOffset) / kSectionHeaderSize;
  if (sectionCount > fits) return err::kResourceDataNotFound;
  std::vector<uint8_t> table(static_cast<size_t>(sectionCount) * kSectionHeaderSize);
  if (!table.empty() && !source.ReadAt(tableOffset, table.data(), static_cast<uint32_t>(table.size())))
    return err::kResourceDataNotFound;
  std::vector<Section> sections(sectionCount);
  for (uint32_t i = 0; i < sectionCount; ++i) {
    const uint8_t* h = table.data() + i * kSectionHeaderSize;
    sections[i] = Section{U32(h + 12), U32(h + 8), U32(h + 16), U32(h + 20)};
  }
  SectionMap map(std::move(sections), fileSize);

  // The resource tree: every directory offset is relative to its root and
  // must lie inside the file data of the section that holds the root.
  uint64_t base, available;
  if (!map.Map(resourceRva, &base, &available)) return err::kResourceDataNotFound;
  std::vector<uint8_t> entries;
  if (!ReadDirectory(source, base, available, 0, &entries)) return err::kResourceDataNotFound;
  long type = FindId(entries, kRtVersion);
  if (type < 0) return err::kResourceTypeNotFound;
  uint32_t target = EntryTarget(entries, type);
  if (!(target & kSubdirectory)) return err::kResourceDataNotFound;
  if (!ReadDirectory(source, base, available, target & ~kSubdirectory, &entries)) return err::kResourceDataNotFound;
  long name = FindId(entries, kVsVersionInfo);
  if (name < 0) return err::kResourceNameNotFound;
  target = EntryTarget(entries, name);
  if (!(target & kSubdirectory)) return err::kResourceDataNotFound;
  if (!ReadDirectory(source, base, available, target & ~kSubdirectory, &entries)) return err::kResourceDataNotFound;
  if (entries.empty()) return err::kResourceLangNotFound;
  target = EntryTarget(entries, 0);  // the first language
  if (target & kSubdirectory) return err::kResourceDataNotFound;
  if (target >= available || available - target < 16) return err::kResourceDataNotFound;
  uint8_t data[16];
  if (!source.ReadAt(base + target, data, sizeof data)) return err::kResourceDataNotFound;

  // The data entry names the bytes by RVA; they must be in the file.
  uint32_t dataSize = U32(data + 4);
  uint64_t dataOffset, dataAvailable;
  if (!map.Map(U32(data), &dataOffset, &dataAvailable)) return err::kResourceDataNotFound;
  if (dataSize > kMaxResourceSize) dataSize = kMaxResourceSize;
  if (dataSize < kNodeHeader || dataSize > dataAvailable) return err::kResourceDataNotFound;
  *offset = dataOffset;
  *size = dataSize;
  return 0;
}

uint32_t BlockSize(uint32_t resourceSize) { return 2 * resourceSize + 8; }

void BuildBlock(const uint8_t* resource, uint32_t size, uint8_t* block) {
  const uint32_t total = BlockSize(size);
  std::memset(block, 0, total);
  std::memcpy(block, resource, size);
  uint32_t length = size >= 2 ? U16(block) : 0;
  if (length > size) {
    length = size;
    Put16(block, static_cast<uint16_t>(length));
  }
  // A root too short for its own header holds nothing; the mark would
  // overwrite that header.
  if (length < kNodeHeader) return;
  std::memcpy(block + length, "FE2X", 4);
  uint8_t* mirror = block + length + 4;
  MirrorTexts(block, mirror, 0, length, 0);
}

bool QueryValue(const void* blockPtr, std::string_view subBlock, const void** value, uint32_t* length) {
  if (length) *length = 0;
  if (!blockPtr) {
    SetLastError(err::kInvalidParameter);
    return false;
  }
  const uint8_t* b = static_cast<const uint8_t*>(blockPtr);
  const uint32_t rootLength = RootLength(b);
  Node n;
  if (!ParseNode(b, 0, rootLength, &n)) {
    SetLastError(err::kResourceTypeNotFound);
    return false;
  }
  size_t pos = 0;
  while (pos < subBlock.size()) {
    if (subBlock[pos] == '\\') {
      ++pos;
      continue;
    }
    size_t slash = subBlock.find('\\', pos);
    if (slash == std::string_view::npos) slash = subBlock.size();
    std::string_view key = subBlock.substr(pos, slash - pos);
    pos = slash;
    bool found = false;
    for (uint32_t c = n.childrenOffset; c < n.end;) {
      Node child;
      if (!ParseNode(b, c, n.end, &child)) break;
      if (KeyEquals(b, child, key)) {
        n = child;
        found = true;
        break;
      }
      c = NextSibling(child);
    }
    if (!found) {
      SetLastError(err::kResourceTypeNotFound);
      return false;
    }
  }
  if (n.text) {
    if (value) *value = b + rootLength + 4 + n.valueOffset;
    if (length) *length = Narrow(b + n.valueOffset, n.valueUnits, nullptr);
  } else {
    if (value) *value = b + n.valueOffset;
    if (length) *length = n.valueBytes;
  }
  return true;
}

}  // namespace platform::pe
