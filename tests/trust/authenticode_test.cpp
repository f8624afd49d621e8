// The Authenticode parsing on bytes made here: PE headers and the
// certificate table, the ranges of the image hash, the WIN_CERTIFICATE and
// the signed content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "authenticode.h"
#include "der_fixture.h"
#include "pe_fixture.h"

namespace ac = platform::authenticode;

namespace {

using namespace kovtest::der;

// Copies v in host byte order, which matches the little-endian PE fields only on a little-endian
// host.
void Put32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// A PE file with a certificate table around der; *layout gets the offsets.
Bytes SignedPe(bool plus, const Bytes& der, kovtest::PeLayout* layout) {
  kovtest::PeVersionFixture fixture;
  fixture.pe32plus = plus;
  Bytes pe = kovtest::MakePeFile(fixture);
  *layout = kovtest::LayoutOf(fixture);
  // The test below reads the table's offset back from the security directory slot, so this step
  // also points that entry at the appended table.
  AppendCertificateTable(pe, layout->optionalHeader, plus, der);
  return pe;
}

TEST(Authenticode, HeadersAndHashRanges) {
  // A SEQUENCE tag with a 40-byte body, so the DER is 42 bytes.
  const Bytes der = Tlv(0x30, Bytes(40, 0xAB));
  for (bool plus : {false, true}) {
    SCOPED_TRACE(plus ? "PE32+" : "PE32");
    kovtest::PeLayout layout;
    Bytes pe = SignedPe(plus, der, &layout);
    ac::PeImage image;
    ASSERT_EQ(ac::ParsePe(pe.data(), pe.size(), &image), ac::kOk);
    EXPECT_EQ(image.pe32plus, plus);
    // The checksum sits 64 bytes into the optional header in both PE32 and PE32+.
    EXPECT_EQ(image.checksumOffset, layout.optionalHeader + 64);
    // The data directories start 96 (PE32) or 112 (PE32+) bytes into the optional header. The
    // security entry is directory 4, 4 * 8 = 32 bytes further on, so for PE32+ it is
    // optionalHeader + 144.
    EXPECT_EQ(image.securityEntryOffset, layout.optionalHeader + (plus ? 112 : 96) + 32);
    const uint32_t table = image.certTableOffset;
    // Before the append below, the table runs to the end of the file.
    EXPECT_EQ(image.certTableSize, pe.size() - table);

    // Data after the table is hashed too: appending to a signed file changes
    // its hash.
    pe.insert(pe.end(), {1, 2, 3});
    ASSERT_EQ(ac::ParsePe(pe.data(), pe.size(), &image), ac::kOk);
    const std::vector<ac::Range> ranges = ac::HashRanges(image);
    // Each range marks its bytes; a byte already marked means two ranges overlap.
    std::vector<bool> covered(pe.size(), false);
    for (const ac::Range& r : ranges)
      for (uint64_t i = r.offset; i < r.offset + r.size; ++i) {
        ASSERT_LT(i, pe.size());
        ASSERT_FALSE(covered[static_cast<size_t>(i)]) << "hashed twice: " << i;
        covered[static_cast<size_t>(i)] = true;
      }
    for (size_t i = 0; i < pe.size(); ++i) {
      // Exactly three spans stay out of the hash: the 4-byte checksum, the 8-byte security entry
      // and the table. The three appended bytes lie after the table and must be covered.
      const bool left_out = (i >= image.checksumOffset && i < image.checksumOffset + 4u) ||
                            (i >= image.securityEntryOffset && i < image.securityEntryOffset + 8u) ||
                            (i >= table && i < table + image.certTableSize);
      ASSERT_EQ(covered[i], !left_out) << "byte " << i;
    }

    ac::Range found;
    ASSERT_EQ(ac::FindSignedData(pe.data(), pe.size(), image, &found), ac::kOk);
    // The DER follows the WIN_CERTIFICATE's 8-byte header.
    EXPECT_EQ(found.offset, table + 8u);
    EXPECT_EQ(Bytes(pe.begin() + static_cast<long>(found.offset), pe.begin() + static_cast<long>(found.offset + found.size)),
              der);
  }
}

TEST(Authenticode, WhatIsNotASignedPeFile) {
  kovtest::PeLayout layout;
  const Bytes good = SignedPe(true, Tlv(0x30, Bytes(16, 1)), &layout);
  // good is PE32+, so this is its security entry: 4 bytes of table offset, then 4 bytes of table
  // size.
  const size_t slot = layout.optionalHeader + 112 + 32;
  struct Case {
    const char* what;
    void (*edit)(Bytes&, size_t slot, size_t optional);
    uint32_t parse;  // ParsePe's answer
    uint32_t find;   // FindSignedData's, when it parses
  } cases[] = {
      {"empty", [](Bytes& b, size_t, size_t) { b.clear(); }, ac::kSubjectFormUnknown, 0},
      {"no MZ", [](Bytes& b, size_t, size_t) { b[0] = 'X'; }, ac::kSubjectFormUnknown, 0},
      {"PE header outside", [](Bytes& b, size_t, size_t) { Put32(b, 0x3C, 0xFFFFFFF0u); }, ac::kNoSignature, 0},
      {"no PE signature", [](Bytes& b, size_t, size_t) { b[Bytes::size_type(b[0x3C])] = 'X'; }, ac::kNoSignature, 0},
      {"unknown magic", [](Bytes& b, size_t, size_t o) { b[o] = 0x07; }, ac::kNoSignature, 0},
      {"only the DOS header", [](Bytes& b, size_t, size_t) { b.resize(0x40); }, ac::kNoSignature, 0},
      {"unsigned", [](Bytes& b, size_t s, size_t) { Put32(b, s, 0), Put32(b, s + 4, 0); }, ac::kNoSignature, 0},
      {"too few directories", [](Bytes& b, size_t, size_t o) { Put32(b, o + 108, 4); }, ac::kNoSignature, 0},
      {"table past the end", [](Bytes& b, size_t s, size_t) { Put32(b, s + 4, 0x10000); }, ac::kNoSignature, 0},
      {"table in the headers", [](Bytes& b, size_t s, size_t) { Put32(b, s, 0x40); }, ac::kNoSignature, 0},
      {"truncated", [](Bytes& b, size_t, size_t) { b.resize(b.size() - 8); }, ac::kNoSignature, 0},
      {"revision 1", [](Bytes& b, size_t s, size_t) { b[b.size() - 32 + 4] = 0; b[b.size() - 32 + 5] = 1; },
       ac::kOk, ac::kNoSignature},
      {"X.509 type", [](Bytes& b, size_t, size_t) { b[b.size() - 32 + 6] = 1; }, ac::kOk, ac::kNoSignature},
      {"entry longer than the table", [](Bytes& b, size_t, size_t) { Put32(b, b.size() - 32, 33); }, ac::kOk,
       ac::kNoSignature},
      {"DER longer than the entry", [](Bytes& b, size_t, size_t) { b[b.size() - 32 + 9] = 17; }, ac::kOk,
       ac::kNoSignature},
      {"not a SEQUENCE", [](Bytes& b, size_t, size_t) { b[b.size() - 32 + 8] = 0x31; }, ac::kOk, ac::kNoSignature},
  };
  // The one WIN_CERTIFICATE (8 + 18 bytes, padded) is the last 32 bytes.
  uint32_t table = 0;
  std::memcpy(&table, good.data() + slot, 4);
  // With a 16-byte body the DER is 18 bytes: 8 + 18 = 26, padded to 32.
  ASSERT_EQ(table, good.size() - 32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes pe = good;
    // Edits at b.size() - 32 address the WIN_CERTIFICATE: +0 its length, +4 and +5 the revision,
    // +6 the type, +8 the DER's tag and +9 its length byte, which is 16 in good.
    c.edit(pe, slot, layout.optionalHeader);
    ac::PeImage image;
    EXPECT_EQ(ac::ParsePe(pe.data(), pe.size(), &image), c.parse);
    // FindSignedData is checked only when ParsePe accepts; the other cases carry an unused 0.
    if (c.parse != ac::kOk) continue;
    ac::Range der;
    EXPECT_EQ(ac::FindSignedData(pe.data(), pe.size(), image, &der), c.find);
  }
}

TEST(Authenticode, SignedContent) {
  const Bytes digest(32, 0x5A);
  const Bytes der = IndirectData(kPeImageDataOid, kSha256Oid, digest);
  ac::IndirectData data;
  ASSERT_EQ(ac::ParseIndirectData(der.data(), der.size(), &data), ac::kOk);
  EXPECT_EQ(data.algorithm, ac::DigestAlgorithm::kSha256);
  EXPECT_EQ(Bytes(der.begin() + static_cast<long>(data.digest.offset),
                  der.begin() + static_cast<long>(data.digest.offset + data.digest.size)),
            digest);
  // The content is the outer element's value, after one tag byte and a one-byte length.
  EXPECT_EQ(data.content.offset, 2u);
  EXPECT_EQ(data.content.size, der.size() - 2);

  // The OID body here is not one the parser knows as a digest, so parsing still succeeds and only
  // the algorithm comes back kUnknown.
  const Bytes unknownAlgorithm = IndirectData(kPeImageDataOid, {0x2A, 0x03}, digest);
  ASSERT_EQ(ac::ParseIndirectData(unknownAlgorithm.data(), unknownAlgorithm.size(), &data), ac::kOk);
  EXPECT_EQ(data.algorithm, ac::DigestAlgorithm::kUnknown);

  // Another kind of signed data (a cabinet file), an empty digest, and every
  // cut-short copy are refused.
  Bytes cabinet = kPeImageDataOid;
  // Only the last byte of the OID changes, which is enough to make it a different content type.
  cabinet.back() = 0x19;
  for (const Bytes& bad : {IndirectData(cabinet, kSha256Oid, digest), IndirectData(kPeImageDataOid, kSha256Oid, {})})
    EXPECT_EQ(ac::ParseIndirectData(bad.data(), bad.size(), &data), ac::kNoSignature);
  // Every prefix is refused, from the empty one up to one byte short of the whole DER.
  for (size_t n = 0; n < der.size(); ++n) {
    Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
    EXPECT_EQ(ac::ParseIndirectData(cut.data(), cut.size(), &data), ac::kNoSignature) << n;
  }
}

TEST(Authenticode, SignerNames) {
  struct Case {
    const char* signer;
    std::vector<std::string> accepted;
    bool result;
  } cases[] = {
      {"KOV Test Signer", {}, true},
      {"", {}, true},
      {"KOV Test Signer", {"kov test signer"}, true},
      {"KOV Test Signer", {"Other", "KOV TEST SIGNER"}, true},
      {"KOV Test Signer", {"KOV Test"}, false},
      {"KOV Test Signer", {"KOV Test Signer "}, false},
      {"", {"KOV Test Signer"}, false},
  };
  // An empty list accepts any signer, even an empty name. Otherwise a signer must match one entry
  // as a whole name, ignoring case; a prefix or a trailing space does not match.
  for (const Case& c : cases) EXPECT_EQ(ac::SignerAccepted(c.signer, c.accepted), c.result) << c.signer;
}

}  // namespace
