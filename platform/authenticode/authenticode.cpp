#include "authenticode.h"

#include <algorithm>
#include <cstring>

namespace platform::authenticode {
namespace {

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint32_t kSecurityDirectory = 4;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint16_t kCertRevision2 = 0x0200;
constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
constexpr uint32_t kCertHeaderSize = 8;

// One DER element: tag, then the contents [value, value + length).
struct Tlv {
  uint8_t tag = 0;
  const uint8_t* value = nullptr;
  size_t length = 0;
  const uint8_t* end = nullptr;  // just past the element
};

// Reads the element at *p (definite lengths only, single-byte tags) and
// moves *p past it. False when it does not fit before end.
bool ReadTlv(const uint8_t** p, const uint8_t* end, Tlv* out) {
  const uint8_t* q = *p;
  if (end - q < 2) return false;
  out->tag = *q++;
  if ((out->tag & 0x1F) == 0x1F) return false;  // multi-byte tags do not occur here
  size_t length = *q++;
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    if (bytes == 0 || bytes > 4 || static_cast<size_t>(end - q) < bytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | *q++;
  }
  if (length > static_cast<size_t>(end - q)) return false;
  out->value = q;
  out->length = length;
  out->end = q + length;
  *p = out->end;
  return true;
}

bool ReadTlv(const uint8_t** p, const uint8_t* end, uint8_t tag, Tlv* out) {
  return ReadTlv(p, end, out) && out->tag == tag;
}

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOid = 0x06;
constexpr uint8_t kOctetString = 0x04;

bool IsOid(const Tlv& tlv, std::string_view oid) {
  return tlv.tag == kOid && tlv.length == oid.size() && std::memcmp(tlv.value, oid.data(), oid.size()) == 0;
}

// DER contents of the object identifiers.
constexpr char kPeImageDataOid[] = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x0F";  // 1.3.6.1.4.1.311.2.1.15
constexpr char kIndirectDataOid[] = "\x2B\x06\x01\x04\x01\x82\x37\x02\x01\x04";  // 1.3.6.1.4.1.311.2.1.4
struct DigestOid {
  std::string_view oid;
  DigestAlgorithm algorithm;
};
const DigestOid kDigests[] = {
    {std::string_view("\x2A\x86\x48\x86\xF7\x0D\x02\x05", 8), DigestAlgorithm::kMd5},
    {std::string_view("\x2B\x0E\x03\x02\x1A", 5), DigestAlgorithm::kSha1},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x01", 9), DigestAlgorithm::kSha256},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x02", 9), DigestAlgorithm::kSha384},
    {std::string_view("\x60\x86\x48\x01\x65\x03\x04\x02\x03", 9), DigestAlgorithm::kSha512},
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

const std::string_view kSpcIndirectDataOid(kIndirectDataOid, sizeof kIndirectDataOid - 1);

uint32_t ParsePe(const uint8_t* data, size_t size, PeImage* image) {
  *image = PeImage{};
  image->fileSize = size;
  // What starts with "MZ" is taken for a PE file, as the system's subject
  // interface packages do; any fault after that leaves it without a signature.
  if (size < 2 || data[0] != 'M' || data[1] != 'Z') return kSubjectFormUnknown;
  if (size < 0x40) return kNoSignature;
  const uint64_t nt = U32(data + 0x3C);
  if (nt > size || size - nt < 4 + kFileHeaderSize + 2) return kNoSignature;
  if (std::memcmp(data + nt, "PE\0\0", 4) != 0) return kNoSignature;
  const uint64_t optional = nt + 4 + kFileHeaderSize;
  const uint32_t optionalSize = U16(data + nt + 4 + 16);
  const uint16_t magic = U16(data + optional);
  if (magic != kMagicPe32 && magic != kMagicPe32Plus) return kNoSignature;
  image->pe32plus = magic == kMagicPe32Plus;
  // The directory count and the directories follow the Windows-specific
  // fields, which are 8 bytes longer in PE32+.
  const uint64_t countOffset = optional + (image->pe32plus ? 108 : 92);
  const uint64_t directories = countOffset + 4;
  if (optionalSize < directories - optional || countOffset + 4 > size) return kNoSignature;
  image->checksumOffset = static_cast<uint32_t>(optional + 64);
  const uint32_t count = U32(data + countOffset);
  const uint64_t entry = directories + 8ull * kSecurityDirectory;
  // Without a security entry (or with the entry outside the optional header)
  // there is nothing to leave out of the hash and nothing signed.
  if (count <= kSecurityDirectory || entry + 8 > optional + optionalSize || entry + 8 > size) return kNoSignature;
  image->securityEntryOffset = static_cast<uint32_t>(entry);
  const uint32_t offset = U32(data + entry);  // a file offset, not an RVA
  const uint32_t length = U32(data + entry + 4);
  if (offset == 0 || length < kCertHeaderSize) return kNoSignature;
  // The table lies after the headers and within the file.
  if (offset < entry + 8 || offset > size || length > size - offset) return kNoSignature;
  image->certTableOffset = offset;
  image->certTableSize = length;
  return kOk;
}

std::vector<Range> HashRanges(const PeImage& image) {
  std::vector<Range> ranges;
  const uint64_t end = image.fileSize;
  const uint64_t checksum = image.checksumOffset;
  const uint64_t entry = image.securityEntryOffset ? image.securityEntryOffset : end;
  const uint64_t table = image.certTableOffset ? image.certTableOffset : end;
  const uint64_t tableEnd = image.certTableOffset ? table + image.certTableSize : end;
  auto add = [&](uint64_t from, uint64_t to) {
    to = std::min(to, end);
    if (from < to) ranges.push_back({from, to - from});
  };
  add(0, checksum);
  add(checksum + 4, entry);
  add(entry + 8, table);
  add(tableEnd, end);
  return ranges;
}

uint32_t FindSignedData(const uint8_t* data, size_t size, const PeImage& image, Range* der) {
  const uint64_t table = image.certTableOffset;
  if (table == 0 || table > size || image.certTableSize > size - table || image.certTableSize < kCertHeaderSize)
    return kNoSignature;
  const uint8_t* entry = data + table;
  const uint32_t length = U32(entry);
  if (length <= kCertHeaderSize || length > image.certTableSize) return kNoSignature;
  if (U16(entry + 4) != kCertRevision2 || U16(entry + 6) != kCertTypePkcsSignedData) return kNoSignature;
  // The DER element itself; the entry is padded to a multiple of 8 after it.
  const uint8_t* p = entry + kCertHeaderSize;
  Tlv tlv;
  if (!ReadTlv(&p, entry + length, kSequence, &tlv)) return kNoSignature;
  der->offset = table + kCertHeaderSize;
  der->size = static_cast<uint64_t>(tlv.end - (entry + kCertHeaderSize));
  return kOk;
}

uint32_t ParseIndirectData(const uint8_t* der, size_t size, IndirectData* out) {
  *out = IndirectData{};
  const uint8_t* p = der;
  const uint8_t* end = der + size;
  Tlv top, attribute, type, digestInfo, algorithm, oid, digest;
  if (!ReadTlv(&p, end, kSequence, &top)) return kNoSignature;
  // SpcAttributeTypeAndOptionalValue: the type, and a value of any form.
  p = top.value;
  if (!ReadTlv(&p, top.end, kSequence, &attribute)) return kNoSignature;
  const uint8_t* a = attribute.value;
  if (!ReadTlv(&a, attribute.end, &type) || !IsOid(type, std::string_view(kPeImageDataOid, sizeof kPeImageDataOid - 1)))
    return kNoSignature;
  // DigestInfo: AlgorithmIdentifier (OID, optional parameters), digest.
  if (!ReadTlv(&p, top.end, kSequence, &digestInfo)) return kNoSignature;
  const uint8_t* d = digestInfo.value;
  if (!ReadTlv(&d, digestInfo.end, kSequence, &algorithm)) return kNoSignature;
  const uint8_t* o = algorithm.value;
  if (!ReadTlv(&o, algorithm.end, kOid, &oid)) return kNoSignature;
  if (!ReadTlv(&d, digestInfo.end, kOctetString, &digest) || digest.length == 0) return kNoSignature;
  for (const DigestOid& known : kDigests)
    if (IsOid(oid, known.oid)) out->algorithm = known.algorithm;
  out->digest = {static_cast<uint64_t>(digest.value - der), digest.length};
  out->content = {static_cast<uint64_t>(top.value - der), top.length};
  return kOk;
}

bool SignerAccepted(std::string_view signer, const std::vector<std::string>& accepted) {
  if (accepted.empty()) return true;
  if (signer.empty()) return false;
  return std::any_of(accepted.begin(), accepted.end(), [&](const std::string& name) {
    return name.size() == signer.size() &&
           std::equal(name.begin(), name.end(), signer.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
  });
}

}  // namespace platform::authenticode
