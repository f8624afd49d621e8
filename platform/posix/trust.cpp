// Authenticode trust on Linux: the file's PKCS#7 SignedData is checked with
// OpenSSL the way WinVerifyTrust checks it (the image hash, the signer's
// signature over the signed content, the chain to a trusted root at the
// current time, code signing usage), and the same failures give the same
// trust results. The trusted roots are the certificates of a PEM bundle
// (kTrustStoreKey); the parsing lives in platform/authenticode.
#include "platform/trust.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <new>

#include "authenticode.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/registry.h"

namespace platform {
namespace {

namespace ac = authenticode;
static_assert(ac::kNoSignature == kTrustNoSignature && ac::kBadDigest == kTrustBadDigest &&
              ac::kSubjectFormUnknown == kTrustSubjectFormUnknown);

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
void FreeInfos(STACK_OF(X509_INFO) * infos) { sk_X509_INFO_pop_free(infos, X509_INFO_free); }
using InfosPtr = std::unique_ptr<STACK_OF(X509_INFO), Deleter<STACK_OF(X509_INFO), FreeInfos>>;
void FreeSigners(STACK_OF(X509) * signers) { sk_X509_free(signers); }
using SignersPtr = std::unique_ptr<STACK_OF(X509), Deleter<STACK_OF(X509), FreeSigners>>;

// Files larger than this are not read into memory to be checked.
constexpr uint64_t kMaxFileSize = 1ull << 30;

bool ReadFile(std::string_view path, std::vector<uint8_t>* bytes) {
  File file = File::Open(path, kAccessRead, kShareRead | kShareDelete, Disposition::kOpenExisting, kHintSequential);
  uint64_t size = 0;
  if (!file.IsOpen() || !file.GetSize(&size)) return false;
  if (size > kMaxFileSize) {
    SetLastError(err::kNotEnoughMemory);
    return false;
  }
  try {
    bytes->resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    SetLastError(err::kNotEnoughMemory);
    return false;
  }
  uint64_t have = 0;
  while (have < size) {
    uint32_t done = 0;
    if (!file.ReadAt(have, bytes->data() + have, static_cast<uint32_t>(std::min<uint64_t>(size - have, 1u << 24)),
                     &done))
      return false;
    if (done == 0) {
      bytes->resize(static_cast<size_t>(have));  // the file shrank meanwhile
      break;
    }
    have += done;
  }
  return true;
}

// The trusted roots: every certificate of the configured PEM bundle.
StorePtr LoadTrustStore() {
  StorePtr store(X509_STORE_new());
  if (!store) return store;
  std::string bundle;
  if (!reg::ReadString(reg::LocalMachine(), kTrustStoreKey, kTrustStoreBundleValue, &bundle))
    bundle = kDefaultCertificateBundle;
  std::vector<uint8_t> pem;
  if (!ReadFile(bundle, &pem) || pem.empty()) return store;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  InfosPtr infos(bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!infos) return store;
  for (int i = 0; i < sk_X509_INFO_num(infos.get()); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509) X509_STORE_add_cert(store.get(), info->x509);
  }
  return store;
}

const EVP_MD* DigestOf(ac::DigestAlgorithm algorithm) {
  switch (algorithm) {
    case ac::DigestAlgorithm::kSha1:
      return EVP_sha1();
    case ac::DigestAlgorithm::kSha256:
      return EVP_sha256();
    case ac::DigestAlgorithm::kSha384:
      return EVP_sha384();
    case ac::DigestAlgorithm::kSha512:
      return EVP_sha512();
    default:
      return nullptr;  // MD5 and unknown algorithms are not accepted
  }
}

// The image hash of the file equals the signed one.
bool ImageHashMatches(const std::vector<uint8_t>& file, const ac::PeImage& image, const EVP_MD* md,
                      const uint8_t* expected, size_t expectedSize) {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  for (const ac::Range& range : ac::HashRanges(image))
    if (EVP_DigestUpdate(ctx.get(), file.data() + range.offset, static_cast<size_t>(range.size)) != 1) return false;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return false;
  return length == expectedSize && std::memcmp(digest, expected, length) == 0;
}

// The signed attribute contentType names SpcIndirectDataContent.
bool ContentTypeAttributeMatches(PKCS7_SIGNER_INFO* signer) {
  ASN1_TYPE* type = PKCS7_get_signed_attribute(signer, NID_pkcs9_contentType);
  if (!type || type->type != V_ASN1_OBJECT) return false;
  const ASN1_OBJECT* object = type->value.object;
  const unsigned char* der = OBJ_get0_data(object);
  const size_t length = OBJ_length(object);
  return der && length == ac::kSpcIndirectDataOid.size() &&
         std::memcmp(der, ac::kSpcIndirectDataOid.data(), length) == 0;
}

uint32_t ChainResult(int error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return kTrustUntrustedRoot;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return kTrustExpired;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
      return kTrustCertSignature;
    case X509_V_ERR_INVALID_PURPOSE:
      return kTrustWrongUsage;
    default:
      return kTrustChaining;
  }
}

// CertGetNameString's simple display name: the first common name, else the
// first organisational unit, organisation or e-mail address of the subject,
// else the first e-mail name of the subject alternative names, else the
// subject's first attribute.
std::string SimpleDisplayName(X509* certificate) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  auto text = [](const X509_NAME_ENTRY* entry) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
    std::string value = length > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length)) : "";
    OPENSSL_free(utf8);
    return value;
  };
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    const int index = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (index >= 0) return text(X509_NAME_get_entry(subject, index));
  }
  if (auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr))) {
    std::string email;
    for (int i = 0; i < sk_GENERAL_NAME_num(names) && email.empty(); ++i) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
      if (name->type == GEN_EMAIL)
        email.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.rfc822Name)),
                     static_cast<size_t>(ASN1_STRING_length(name->d.rfc822Name)));
    }
    GENERAL_NAMES_free(names);
    if (!email.empty()) return email;
  }
  return X509_NAME_entry_count(subject) > 0 ? text(X509_NAME_get_entry(subject, 0)) : "";
}

uint32_t Verify(const std::vector<uint8_t>& file, const std::vector<std::string>& acceptedSigners) {
  ac::PeImage image;
  if (uint32_t result = ac::ParsePe(file.data(), file.size(), &image)) return result;
  ac::Range der;
  if (uint32_t result = ac::FindSignedData(file.data(), file.size(), image, &der)) return result;

  const unsigned char* p = file.data() + der.offset;
  Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size)));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents) return kTrustNoSignature;
  // The signed content: SpcIndirectDataContent, carried whole (not detached).
  PKCS7* inner = p7->d.sign->contents;
  const unsigned char* innerOid = OBJ_get0_data(inner->type);
  if (!innerOid || OBJ_length(inner->type) != ac::kSpcIndirectDataOid.size() ||
      std::memcmp(innerOid, ac::kSpcIndirectDataOid.data(), ac::kSpcIndirectDataOid.size()) != 0 || !inner->d.other ||
      inner->d.other->type != V_ASN1_SEQUENCE)
    return kTrustNoSignature;
  const ASN1_STRING* sequence = inner->d.other->value.sequence;
  const uint8_t* content = ASN1_STRING_get0_data(sequence);
  ac::IndirectData indirect;
  if (uint32_t result =
          ac::ParseIndirectData(content, static_cast<size_t>(ASN1_STRING_length(sequence)), &indirect))
    return result;

  // Exactly one signer, whose certificate the signature carries.
  STACK_OF(PKCS7_SIGNER_INFO)* signerInfos = PKCS7_get_signer_info(p7.get());
  if (!signerInfos || sk_PKCS7_SIGNER_INFO_num(signerInfos) != 1) return kTrustNoSignature;
  SignersPtr signers(PKCS7_get0_signers(p7.get(), nullptr, 0));
  if (!signers || sk_X509_num(signers.get()) != 1) return kTrustNoSignature;
  X509* signer = sk_X509_value(signers.get(), 0);

  // The image as it is now is the image that was signed.
  const EVP_MD* md = DigestOf(indirect.algorithm);
  if (!md || !ImageHashMatches(file, image, md, content + indirect.digest.offset,
                               static_cast<size_t>(indirect.digest.size)))
    return kTrustBadDigest;
  // The signer signed this content (its messageDigest attribute and the
  // signature over the attributes); WinVerifyTrust reports a signature that
  // does not verify as TRUST_E_CERT_SIGNATURE.
  if (!ContentTypeAttributeMatches(sk_PKCS7_SIGNER_INFO_value(signerInfos, 0))) return kTrustCertSignature;
  BioPtr signedContent(BIO_new_mem_buf(content + indirect.content.offset, static_cast<int>(indirect.content.size)));
  StorePtr store = LoadTrustStore();
  if (!signedContent || !store) return kTrustChaining;
  if (PKCS7_verify(p7.get(), nullptr, store.get(), signedContent.get(), nullptr, PKCS7_NOVERIFY) != 1)
    return kTrustCertSignature;

  // The signer's certificate chains to a trusted root now, and is meant for
  // code signing when it says what it is meant for.
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  if (!ctx || X509_STORE_CTX_init(ctx.get(), store.get(), signer, p7->d.sign->cert) != 1) return kTrustChaining;
  if (X509_verify_cert(ctx.get()) != 1) return ChainResult(X509_STORE_CTX_get_error(ctx.get()));
  if ((X509_get_extension_flags(signer) & EXFLAG_XKUSAGE) && !(X509_get_extended_key_usage(signer) & XKU_CODE_SIGN))
    return kTrustWrongUsage;

  if (!ac::SignerAccepted(SimpleDisplayName(signer), acceptedSigners)) return kTrustSubjectNotTrusted;
  return 0;
}

}  // namespace

bool VerifyCodeSignature(std::string_view path, const std::vector<std::string>& acceptedSigners) {
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file)) return false;
  const uint32_t result = Verify(file, acceptedSigners);
  if (result != 0) {
    SetLastError(result);
    return false;
  }
  return true;
}

}  // namespace platform
