// Hand-made Authenticode pieces for the parser's tests and fuzz seeds: DER
// elements, a SpcIndirectDataContent and a certificate table appended to a
// PE file.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace kovtest::der {

using Bytes = std::vector<uint8_t>;

inline Bytes Tlv(uint8_t tag, const Bytes& value) {
  Bytes out{tag};
  if (value.size() < 0x80) {
    out.push_back(static_cast<uint8_t>(value.size()));
  } else {
    out.push_back(0x82);
    out.push_back(static_cast<uint8_t>(value.size() >> 8));
    out.push_back(static_cast<uint8_t>(value.size()));
  }
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const Bytes kPeImageDataOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F};
inline const Bytes kSha256Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};

// SpcIndirectDataContent with the given data type, digest algorithm and digest.
inline Bytes IndirectData(const Bytes& type = kPeImageDataOid, const Bytes& algorithm = kSha256Oid,
                          const Bytes& digest = Bytes(32, 0x5A)) {
  return Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x06, type), Tlv(0x30, {})})),
                        Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x06, algorithm), Tlv(0x05, {})})), Tlv(0x04, digest)}))}));
}

// Appends a certificate table of one WIN_CERTIFICATE around content (padded
// to 8 bytes, as the file before it) to a PE file whose optional header
// starts at optionalHeader, and points the security directory at it.
inline void AppendCertificateTable(Bytes& pe, uint32_t optionalHeader, bool pe32plus, const Bytes& content,
                                   uint16_t revision = 0x0200, uint16_t type = 0x0002) {
  while (pe.size() % 8) pe.push_back(0);
  const uint32_t table = static_cast<uint32_t>(pe.size());
  Bytes entry = Cat({Bytes(8), content});
  while (entry.size() % 8) entry.push_back(0);
  const uint32_t length = static_cast<uint32_t>(8 + content.size());
  const uint32_t tableSize = static_cast<uint32_t>(entry.size());
  std::memcpy(entry.data(), &length, 4);
  std::memcpy(entry.data() + 4, &revision, 2);
  std::memcpy(entry.data() + 6, &type, 2);
  pe.insert(pe.end(), entry.begin(), entry.end());
  const size_t slot = optionalHeader + (pe32plus ? 112 : 96) + 4 * 8;
  std::memcpy(pe.data() + slot, &table, 4);
  std::memcpy(pe.data() + slot + 4, &tableSize, 4);
}

}  // namespace kovtest::der
