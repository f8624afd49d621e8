// The parts of an Authenticode signature that are read from bytes alone: the
// PE headers and the certificate table, the ranges the image hash covers, the
// WIN_CERTIFICATE that carries the PKCS#7 SignedData, the signed content
// (SpcIndirectDataContent) and the matching of signer names. No system call
// and no cryptography here: the platform's verifier feeds these ranges to its
// hash, checks the SignedData and the chain, and asks these functions the
// rest. Everything is bounds-checked; malformed input gives a trust result,
// never a read outside the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::authenticode {

// Trust results, the HRESULTs WinVerifyTrust gives for the same faults.
constexpr uint32_t kOk = 0;
constexpr uint32_t kSubjectFormUnknown = 0x800B0003u;  // TRUST_E_SUBJECT_FORM_UNKNOWN: not "MZ"
constexpr uint32_t kNoSignature = 0x800B0100u;         // TRUST_E_NOSIGNATURE
constexpr uint32_t kBadDigest = 0x80096010u;           // TRUST_E_BAD_DIGEST

struct Range {
  uint64_t offset = 0;
  uint64_t size = 0;
};

// What the headers tell about the signature of a PE file (PE32 or PE32+).
struct PeImage {
  bool pe32plus = false;
  uint32_t checksumOffset = 0;       // OptionalHeader.CheckSum, 4 bytes
  uint32_t securityEntryOffset = 0;  // data directory entry 4 (IMAGE_DIRECTORY_ENTRY_SECURITY), 8 bytes
  uint32_t certTableOffset = 0;      // file offset of the certificate table; 0 when there is none
  uint32_t certTableSize = 0;
  uint64_t fileSize = 0;
};

// Reads the headers. kOk; kSubjectFormUnknown for bytes that do not begin
// with "MZ"; kNoSignature for damaged headers, and when the certificate
// table is missing, empty or does not lie within the file.
uint32_t ParsePe(const uint8_t* data, size_t size, PeImage* image);

// The bytes the image hash covers, in file order: the whole file except the
// checksum, the security directory entry and the certificate table.
std::vector<Range> HashRanges(const PeImage& image);

// The PKCS#7 SignedData of the first certificate in the table
// (WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA), as the range of
// its DER encoding. kOk or kNoSignature.
uint32_t FindSignedData(const uint8_t* data, size_t size, const PeImage& image, Range* der);

enum class DigestAlgorithm { kUnknown, kMd5, kSha1, kSha256, kSha384, kSha512 };

// What the signed content says about the image.
struct IndirectData {
  DigestAlgorithm algorithm = DigestAlgorithm::kUnknown;
  Range digest;   // the signed image hash, within the content's bytes
  Range content;  // the SEQUENCE's contents without tag and length: what
                  // the signer's messageDigest attribute is the hash of
};

// Parses SpcIndirectDataContent (the DER SEQUENCE, tag and length included):
// its data must be a PE image (SPC_PE_IMAGE_DATAOBJ) and its digest a
// DigestInfo. kOk, or kNoSignature when the content is anything else.
uint32_t ParseIndirectData(const uint8_t* der, size_t size, IndirectData* out);

// The object identifiers the verifier checks, in DER contents form.
extern const std::string_view kSpcIndirectDataOid;  // 1.3.6.1.4.1.311.2.1.4

// True when the signer's name is one of the accepted names, compared
// without regard to (ASCII) case; an empty list accepts every signer.
bool SignerAccepted(std::string_view signer, const std::vector<std::string>& accepted);

}  // namespace platform::authenticode
