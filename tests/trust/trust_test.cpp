// The code-signature check on signed PE files made at build time: a small
// DLL of the project's own, PE32+ and PE32, signed by the test signer under
// the test root, signed under a rogue root, unsigned, and copies damaged
// after signing. Linux answers with its own verifier, the Windows build with
// WinVerifyTrust: the expectations are the same for both.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/trust.h"
#include "test_support.h"
#include "trust_fixture.h"

namespace {

std::string FixtureFile(const std::string& name) { return kovtest::BuildPath(std::string(KOV_TRUST_FIXTURES) + "/" + name); }

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// File offset of the first byte of the ".text" section.
size_t CodeOffset(const std::vector<uint8_t>& pe) {
  const size_t nt = U32(pe, 0x3C);
  const uint16_t sections = static_cast<uint16_t>(pe[nt + 6] | (pe[nt + 7] << 8));
  const uint16_t optionalSize = static_cast<uint16_t>(pe[nt + 20] | (pe[nt + 21] << 8));
  for (size_t i = 0, at = nt + 24 + optionalSize; i < sections; ++i, at += 40)
    if (std::memcmp(pe.data() + at, ".text\0", 6) == 0) return U32(pe, at + 20);
  return 0;
}

// File offset of the last byte of the PKCS#7 signature in the certificate
// table: the end of the signer's encrypted digest.
size_t SignatureEnd(const std::vector<uint8_t>& pe) {
  const size_t nt = U32(pe, 0x3C);
  const bool plus = pe[nt + 24] == 0x0b && pe[nt + 25] == 0x02;
  const size_t entry = nt + 24 + (plus ? 112 : 96) + 4 * 8;
  const size_t der = U32(pe, entry) + 8;  // after the WIN_CERTIFICATE header
  size_t length = pe[der + 1], header = 2;
  if (length & 0x80) {
    const size_t bytes = length & 0x7F;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | pe[der + 2 + i];
    header += bytes;
  }
  return der + header + length - 1;
}

class CodeSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KOV_HAVE_TRUST_FIXTURES) GTEST_SKIP() << "no mingw-w64 compiler, openssl or osslsigncode to make the fixtures";
    kovtest::SetMachineTrustedSigners("");
  }
  void TearDown() override { kovtest::SetMachineTrustedSigners(""); }

  // A copy of a fixture in the test's folder, changed by edit; its Windows path.
  template <typename Edit>
  std::string Copy(const std::string& fixture, const std::string& name, Edit edit) {
    std::vector<uint8_t> bytes = kovtest::ReadNativeFile(FixtureFile(fixture));
    edit(bytes);
    kovtest::WriteNativeFile(dir_.Native(name), bytes);
    return dir_.windows() + "\\" + name;
  }
  std::string Fixture(const std::string& name) {
    return Copy(name, name, [](std::vector<uint8_t>&) {});
  }

  // The verifier's answer: 0 when trusted, else the trust result.
  static uint32_t Check(const std::string& path, const std::vector<std::string>& signers) {
    platform::SetLastError(0);
    if (platform::VerifyCodeSignature(path, signers)) return 0;
    const uint32_t error = platform::GetLastError();
    return error ? error : 0xFFFFFFFFu;  // refused without a reason would be a fault
  }

  kovtest::ScopedKovRoot root_;
  kovtest::TempDir dir_;
};

TEST_F(CodeSignature, SameAnswersAsWinVerifyTrust) {
  kovtest::ScopedTrustedRoot trusted(FixtureFile("ca.pem"), FixtureFile("ca.der"));
  ASSERT_TRUE(trusted.ok());
  const std::vector<std::string> anyone, us = {"Other Signer", "kov test SIGNER"}, others = {"Other Signer"};
  struct Case {
    std::string file;
    std::vector<std::string> signers;
    uint32_t expected;
    const char* wineDiffers = nullptr;  // why Wine's WinVerifyTrust answers otherwise
  } cases[] = {
      {Fixture("signed-x86_64.dll"), anyone, 0},
      {Fixture("signed-x86_64.dll"), us, 0},
      {Fixture("signed-i686.dll"), us, 0},
      {Fixture("signed-x86_64.dll"), others, platform::kTrustSubjectNotTrusted},
      // A chain to a root nobody trusts, whatever the signer calls itself.
      {Fixture("rogue-x86_64.dll"), anyone, platform::kTrustUntrustedRoot, kovtest::kWineTrustsAnyRoot},
      {Fixture("rogue-i686.dll"), us, platform::kTrustUntrustedRoot, kovtest::kWineTrustsAnyRoot},
      {Fixture("unsigned-x86_64.dll"), anyone, platform::kTrustNoSignature},
      {Copy("signed-x86_64.dll", "code.dll", [](std::vector<uint8_t>& b) { b[CodeOffset(b) + 16] ^= 0x01; }),
       anyone, platform::kTrustBadDigest},
      {Copy("signed-i686.dll", "code32.dll", [](std::vector<uint8_t>& b) { b[CodeOffset(b) + 16] ^= 0x01; }),
       anyone, platform::kTrustBadDigest},
      {Copy("signed-x86_64.dll", "certificate.dll", [](std::vector<uint8_t>& b) { b[SignatureEnd(b)] ^= 0x01; }),
       anyone, platform::kTrustCertSignature},
      {Copy("signed-x86_64.dll", "truncated.dll", [](std::vector<uint8_t>& b) { b.resize(b.size() - 100); }),
       anyone, platform::kTrustNoSignature,
       "Wine's WinVerifyTrust gives 122 (ERROR_INSUFFICIENT_BUFFER) for a certificate table cut short"},
      {Copy("signed-x86_64.dll", "half.dll", [](std::vector<uint8_t>& b) { b.resize(b.size() / 2); }),
       anyone, platform::kTrustNoSignature},
      {Copy("signed-x86_64.dll", "headers.dll", [](std::vector<uint8_t>& b) { b.resize(0x100); }),
       anyone, platform::kTrustNoSignature},
      {Copy("signed-x86_64.dll", "text.dll", [](std::vector<uint8_t>& b) { b.assign(64, 'x'); }), anyone,
       platform::kTrustSubjectFormUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " signers " + std::to_string(c.signers.size()));
    if (c.wineDiffers && kovtest::UnderWine()) {
      std::printf("skipped under Wine: %s\n", c.wineDiffers);
      continue;
    }
    EXPECT_EQ(Check(c.file, c.signers), c.expected) << std::hex;
  }
}

TEST_F(CodeSignature, NothingIsTrustedWithoutTheRoot) {
  if (kovtest::UnderWine()) GTEST_SKIP() << kovtest::kWineTrustsAnyRoot;
  EXPECT_EQ(Check(Fixture("signed-x86_64.dll"), {}), platform::kTrustUntrustedRoot);
}

}  // namespace
