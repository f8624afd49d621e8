/*
 * Builds, in memory, the smallest PE DLL that carries a version resource, and reads version data
 * back through the platform layer. MakeVersionResource nests VersionNode calls into a
 * VS_VERSIONINFO tree. MakePeFile places that tree in a one-resource section from ResourceSection
 * and writes the DOS, NT, optional and section headers in front of it. LayoutOf repeats the
 * offsets MakePeFile uses without building the file, so the two must change together. VersionBlock
 * loads a file's version block and queries it through the platform calls.
 */
#include "pe_fixture.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/version.h"

namespace kovtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Put16, Put32 and Put64 overwrite little-endian values at a fixed offset in a buffer that is
// already sized; the Append helpers below grow the buffer instead.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, size_t at, uint64_t v) {
  for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Append16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void Append32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Pad4(Bytes& b) {
  while (b.size() % 4) b.push_back(0);
}
// Rounds v up to a multiple of a, e.g. Align(0x2F0, 0x200) = 0x400; a must not be zero.
size_t Align(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Maps each char to one UTF-16 unit, so only ASCII keys come out right.
std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// One node of a VS_VERSIONINFO tree: header, key, value, children; its
// wLength covers everything but the padding after its last child.
Bytes VersionNode(const std::u16string& key, const Bytes& value, uint16_t valueLength, bool text,
                  const std::vector<Bytes>& children) {
  Bytes n;
  // wLength is written as 0 here and patched at the end, once the node's full size is known.
  Append16(n, 0);
  // The caller gives valueLength in bytes for binary values but in UTF-16 units for text ones (see
  // StringNode).
  Append16(n, valueLength);
  // wType: 1 for text, 0 for binary.
  Append16(n, text ? 1 : 0);
  for (char16_t c : key) Append16(n, static_cast<uint16_t>(c));
  // Key terminator, then padding so the value starts on 4 bytes: for "Translation", 6 header bytes
  // plus 24 key bytes are 30, padded to 32, so its four value bytes end at 36.
  Append16(n, 0);
  Pad4(n);
  n.insert(n.end(), value.begin(), value.end());
  // Padding goes before each child and never after the last one, which is why wLength leaves out
  // trailing padding and the parent's Pad4 adds it before the next sibling.
  for (const Bytes& child : children) {
    Pad4(n);
    n.insert(n.end(), child.begin(), child.end());
  }
  Put16(n, 0, static_cast<uint16_t>(n.size()));
  return n;
}

Bytes StringNode(const std::u16string& name, const std::u16string& value) {
  Bytes v;
  for (char16_t c : value) Append16(v, static_cast<uint16_t>(c));
  Append16(v, 0);
  // value.size() + 1 counts the terminator in UTF-16 units.
  return VersionNode(name, v, static_cast<uint16_t>(value.size() + 1), true, {});
}

// Resource section with one resource of the given type, name and language.
// Returns the section's bytes; *dataEntry and *dataOffset are offsets inside it.
Bytes ResourceSection(uint16_t type, uint16_t name, uint16_t language, const Bytes& data, uint32_t sectionRva,
                      uint32_t* dataEntry, uint32_t* dataOffset) {
  // Three 0x18-byte directories (16-byte header plus one entry) for type, name and language sit at
  // 0x00, 0x18 and 0x30, the 16-byte data entry at 0x48 and the data at 0x58; the data entry's
  // CodePage and Reserved stay zero.
  Bytes s(0x58, 0);
  auto directory = [&](size_t at, uint16_t id, uint32_t target) {
    Put16(s, at + 14, 1);  // one id entry
    Put32(s, at + 16, id);
    Put32(s, at + 20, target);
  };
  // The high bit marks an entry that points at a subdirectory, its low bits giving the offset in
  // the section; the language entry points at the data entry without it.
  directory(0x00, type, 0x80000000u | 0x18);
  directory(0x18, name, 0x80000000u | 0x30);
  directory(0x30, language, 0x48);
  // Unlike directory offsets, the data entry holds an RVA, so the data's section offset 0x58 is
  // added to sectionRva.
  Put32(s, 0x48, sectionRva + 0x58);
  Put32(s, 0x4C, static_cast<uint32_t>(data.size()));
  s.insert(s.end(), data.begin(), data.end());
  *dataEntry = 0x48;
  *dataOffset = 0x58;
  return s;
}

// The headers fill the first kFileAlignment bytes, so the one section starts at file offset 0x200
// and RVA 0x1000.
constexpr uint32_t kFileAlignment = 0x200;
constexpr uint32_t kSectionAlignment = 0x1000;
constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kNtOffset = 0x40;

}  // namespace

std::vector<uint8_t> MakeVersionResource(const PeVersionFixture& pe) {
  Bytes fixed;
  Append32(fixed, 0xFEEF04BDu);  // dwSignature
  Append32(fixed, 0x00010000u);  // dwStrucVersion
  // Each version is two DWORDs, high part first: {1, 0, 0, 1} gives 0x00010000 and 0x00000001.
  Append32(fixed, (uint32_t{pe.fileVersion[0]} << 16) | pe.fileVersion[1]);
  Append32(fixed, (uint32_t{pe.fileVersion[2]} << 16) | pe.fileVersion[3]);
  Append32(fixed, (uint32_t{pe.productVersion[0]} << 16) | pe.productVersion[1]);
  Append32(fixed, (uint32_t{pe.productVersion[2]} << 16) | pe.productVersion[3]);
  Append32(fixed, 0x3F);     // dwFileFlagsMask
  Append32(fixed, 0);        // dwFileFlags
  Append32(fixed, 0x40004);  // VOS_NT_WINDOWS32
  Append32(fixed, 2);        // VFT_DLL
  Append32(fixed, 0);        // dwFileSubtype
  Append32(fixed, 0);        // dwFileDateMS
  Append32(fixed, 0);        // dwFileDateLS

  std::vector<Bytes> children;
  std::vector<Bytes> strings;
  if (pe.fileVersionText) strings.push_back(StringNode(u"FileVersion", *pe.fileVersionText));
  for (const auto& [name, value] : pe.extraStrings) strings.push_back(StringNode(name, value));
  // StringFileInfo is emitted only when there is at least one string and VarFileInfo only with
  // withTranslation; the root keeps them in that order.
  if (!strings.empty()) {
    std::string key = pe.stringTableKey;
    if (key.empty()) {
      char buf[16];
      // With the default language 0x0409 and code page 0x04b0 the key is "040904b0".
      std::snprintf(buf, sizeof buf, "%04x%04x", pe.language, pe.codePage);
      key = buf;
    }
    Bytes table = VersionNode(Widen(key), {}, 0, true, strings);
    children.push_back(VersionNode(u"StringFileInfo", {}, 0, true, {table}));
  }
  if (pe.withTranslation) {
    Bytes pair;
    Append16(pair, pe.language);
    Append16(pair, pe.codePage);
    Bytes var = VersionNode(u"Translation", pair, 4, false, {});
    children.push_back(VersionNode(u"VarFileInfo", {}, 0, true, {var}));
  }
  // The root's binary value is the 13 DWORDs of VS_FIXEDFILEINFO, 52 bytes.
  return VersionNode(u"VS_VERSION_INFO", fixed, static_cast<uint16_t>(fixed.size()), false, children);
}

PeLayout LayoutOf(const PeVersionFixture& pe) {
  PeLayout l;
  l.ntHeaders = kNtOffset;
  l.optionalHeader = kNtOffset + 24;
  // Data directories start 112 (PE32+) or 96 (PE32) bytes into the optional header at 8 bytes
  // each, entry 2 being resources, the same slot MakePeFile fills at count + 4 + 2 * 8.
  l.resourceSlot = l.optionalHeader + (pe.pe32plus ? 112 : 96) + 2 * 8;
  l.sectionTable = l.optionalHeader + (pe.pe32plus ? 240 : 224);
  l.resourceSection = kFileAlignment;
  // These match ResourceSection's fixed offsets; versionSize rebuilds the resource just to measure
  // it.
  l.dataEntry = l.resourceSection + 0x48;
  l.versionData = l.resourceSection + 0x58;
  l.versionSize = static_cast<uint32_t>(MakeVersionResource(pe).size());
  return l;
}

std::vector<uint8_t> MakePeFile(const PeVersionFixture& pe) {
  const bool plus = pe.pe32plus;
  Bytes resource = MakeVersionResource(pe);
  uint32_t dataEntry = 0, dataOffset = 0;
  // Without a version resource the same bytes go in as type 10, name 1, so the resource tree still
  // parses but holds no type 16 entry.
  Bytes section = pe.withVersionResource
                      ? ResourceSection(16, pe.resourceName, pe.resourceLanguage, resource, kSectionRva,
                                        &dataEntry, &dataOffset)
                      : ResourceSection(10, 1, pe.resourceLanguage, resource, kSectionRva, &dataEntry,
                                        &dataOffset);  // RT_RCDATA only
  // virtualSize is the unpadded size used for VirtualSize, the resource directory size and
  // SizeOfImage; rawSize is padded to the file alignment for SizeOfRawData.
  const uint32_t virtualSize = static_cast<uint32_t>(section.size());
  const uint32_t rawSize = static_cast<uint32_t>(Align(section.size(), kFileAlignment));
  section.resize(rawSize, 0);

  // The directory offset plus 16 entries of 8 bytes: 96 + 128 = 224 for PE32, 112 + 128 = 240 for
  // PE32+.
  const uint32_t optionalSize = plus ? 240 : 224;
  Bytes f(kFileAlignment, 0);
  // DOS header: "MZ" and the offset of the NT headers.
  f[0] = 'M';
  f[1] = 'Z';
  Put32(f, 0x3C, kNtOffset);
  // NT signature and file header.
  const size_t nt = kNtOffset;
  f[nt] = 'P';
  f[nt + 1] = 'E';
  Put16(f, nt + 4, plus ? 0x8664 : 0x014C);                 // Machine
  Put16(f, nt + 6, 1);                                      // NumberOfSections
  Put16(f, nt + 20, static_cast<uint16_t>(optionalSize));   // SizeOfOptionalHeader
  Put16(f, nt + 22, plus ? 0x2022 : 0x2102);                // DLL | EXECUTABLE | 32BIT or LARGE_ADDRESS_AWARE
  // Optional header.
  const size_t o = nt + 24;
  Put16(f, o, plus ? 0x20B : 0x10B);
  f[o + 2] = 14;                                            // linker version
  Put32(f, o + 8, rawSize);                                 // SizeOfInitializedData
  Put32(f, o + 20, kSectionRva);                            // BaseOfCode
  // PE32+ has no BaseOfData, so its 64-bit ImageBase starts at o + 24, where PE32 keeps BaseOfData
  // followed by a 32-bit ImageBase.
  if (plus) {
    Put64(f, o + 24, 0x180000000ull);                       // ImageBase
  } else {
    Put32(f, o + 24, kSectionRva);                          // BaseOfData
    Put32(f, o + 28, 0x10000000u);                          // ImageBase
  }
  Put32(f, o + 32, kSectionAlignment);
  Put32(f, o + 36, kFileAlignment);
  Put16(f, o + 40, plus ? 6 : 5);                           // OS version
  Put16(f, o + 42, plus ? 0 : 1);
  Put16(f, o + 48, plus ? 6 : 5);                           // subsystem version
  Put16(f, o + 50, plus ? 0 : 1);
  // E.g. a virtualSize of 0x2F0 rounds to 0x1000, giving SizeOfImage 0x2000.
  Put32(f, o + 56, kSectionRva + static_cast<uint32_t>(Align(virtualSize, kSectionAlignment)));  // SizeOfImage
  Put32(f, o + 60, kFileAlignment);                         // SizeOfHeaders
  Put16(f, o + 68, 2);                                      // Subsystem: Windows GUI
  Put16(f, o + 70, 0x0100);                                 // DllCharacteristics: NX compatible
  // Stack and heap reserve and commit: four fields of 8 bytes in PE32+ and 4 in PE32, which is why
  // NumberOfRvaAndSizes lands at 108 or 92.
  const size_t sizes = o + 72;
  if (plus) {
    Put64(f, sizes, 0x100000);
    Put64(f, sizes + 8, 0x1000);
    Put64(f, sizes + 16, 0x100000);
    Put64(f, sizes + 24, 0x1000);
  } else {
    Put32(f, sizes, 0x100000);
    Put32(f, sizes + 4, 0x1000);
    Put32(f, sizes + 8, 0x100000);
    Put32(f, sizes + 12, 0x1000);
  }
  const size_t count = o + (plus ? 108 : 92);
  Put32(f, count, 16);                                      // NumberOfRvaAndSizes
  Put32(f, count + 4 + 2 * 8, kSectionRva);                 // resource directory
  Put32(f, count + 4 + 2 * 8 + 4, virtualSize);
  // Section table: .rsrc.
  const size_t t = o + optionalSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (size_t i = 0; i < 8; ++i) f[t + i] = static_cast<uint8_t>(name[i]);
  Put32(f, t + 8, virtualSize);
  Put32(f, t + 12, kSectionRva);
  Put32(f, t + 16, rawSize);
  Put32(f, t + 20, kFileAlignment);
  Put32(f, t + 36, 0x40000040u);                            // initialised data, readable
  // Appending after the header block puts the section at its PointerToRawData, 0x200.
  f.insert(f.end(), section.begin(), section.end());
  return f;
}

void WritePeFile(const std::string& nativePath, const PeVersionFixture& pe) {
  Bytes f = MakePeFile(pe);
  std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
  // The stream state is checked after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + nativePath);
}

bool VersionBlock::Load(const std::string& path) {
  uint32_t size = platform::GetFileVersionInfoSize(path);
  // Size 0 means the file has no version block; data is then left as it was.
  if (size == 0) return false;
  data.assign(size, 0xCD);
  return platform::GetFileVersionInfo(path, size, data.data());
}

bool VersionBlock::Query(const std::string& sub, const void** value, uint32_t* length) const {
  return platform::VerQueryValue(data.data(), sub, value, length);
}

std::string VersionBlock::String(const std::string& sub, uint32_t* length) const {
  const void* value = nullptr;
  uint32_t n = 0;
  // On failure *length is left untouched; on success the text is copied up to its first NUL.
  if (!Query(sub, &value, &n)) return "<none>";
  if (length) *length = n;
  return static_cast<const char*>(value);
}

}  // namespace kovtest
