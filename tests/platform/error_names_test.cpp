// Every error number the platform layer gives has a name and a meaning.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "platform/error.h"
#include "platform/socket.h"
#include "platform/trust.h"
#include "test_support.h"

namespace {

// The numeric constants a header declares ("constexpr uint32_t kX = 12;").
std::set<uint32_t> DeclaredNumbers(const std::string& relative) {
  const std::string text = kovtest::ReadSourceFile(relative);
  EXPECT_FALSE(text.empty()) << "cannot read " << relative;
  // Matches decimal values or 0x hex values, with an optional u suffix; a minus sign is not
  // matched, so negative constants are skipped. stoul with base 0 reads both forms.
  static const std::regex constant(R"(constexpr\s+(?:uint32_t|int|long)\s+k\w+\s*=\s*(0x[0-9A-Fa-f]+|\d+)u?\s*;)");
  // A set, so a number declared twice in one header is checked only once.
  std::set<uint32_t> numbers;
  for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
    numbers.insert(static_cast<uint32_t>(std::stoul((*it)[1].str(), nullptr, 0)));
  return numbers;
}

TEST(ErrorNames, EveryDeclaredNumberHasANameAndAMeaning) {
  size_t checked = 0;
  for (const char* header : {"platform/include/platform/error.h", "platform/include/platform/trust.h",
                             "platform/include/platform/socket.h", "platform/posix/errno_map.h",
                             "platform/common/io.h"}) {
    for (uint32_t code : DeclaredNumbers(header)) {
      EXPECT_FALSE(platform::ErrorName(code).empty()) << code << " of " << header << " has no name";
      EXPECT_FALSE(platform::ErrorDescription(code).empty()) << code << " of " << header << " has no meaning";
      ++checked;
    }
  }
  // Guards against the regex finding nothing, which would let the loop pass without checking
  // anything.
  EXPECT_GT(checked, 100u);
}

TEST(ErrorNames, SpellsTheWindowsNames) {
  namespace err = platform::err;
  namespace wsa = platform::net::wsa;
  struct Case {
    uint32_t code;
    const char* name;
  } cases[] = {
      {err::kSuccess, "ERROR_SUCCESS"},
      {err::kFileNotFound, "ERROR_FILE_NOT_FOUND"},
      {err::kAlreadyExists, "ERROR_ALREADY_EXISTS"},
      {err::kCantResolveFilename, "ERROR_CANT_RESOLVE_FILENAME"},
      {err::kInternetTimeout, "ERROR_INTERNET_TIMEOUT"},
      {err::kHttpRedirectFailed, "ERROR_HTTP_REDIRECT_FAILED"},
      {static_cast<uint32_t>(wsa::kConnectionReset), "WSAECONNRESET"},
      {platform::kTrustNoSignature, "TRUST_E_NOSIGNATURE"},
      {platform::kTrustUntrustedRoot, "CERT_E_UNTRUSTEDROOT"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ErrorName(c.code), c.name);

  // DescribeError gives the meaning, then the name and code in parentheses. The codes here with
  // the high bit set print in hex and the others in decimal; an unknown code gives only "error"
  // and its number.
  EXPECT_EQ(platform::DescribeError(err::kFileNotFound), "the file does not exist (ERROR_FILE_NOT_FOUND, 2)");
  EXPECT_EQ(platform::DescribeError(platform::kTrustBadDigest),
            "the file was changed after it was signed (TRUST_E_BAD_DIGEST, 0x80096010)");
  EXPECT_TRUE(platform::ErrorName(12345).empty());
  EXPECT_EQ(platform::DescribeError(12345), "error 12345");
  EXPECT_EQ(platform::DescribeError(0x80001234u), "error 0x80001234");
}

}  // namespace
