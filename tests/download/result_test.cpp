// Every result code of the engine has its name and a meaning.
#include "HttpDownloadResult.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "HttpDownloadDefs.h"
#include "test_support.h"

namespace {

// Reads the header's own text, so every result constant declared before the states section is
// checked without this test naming it.
TEST(HttpResult, EveryDeclaredCodeHasItsNameAndAMeaning) {
  // The result codes are the header's first section: up to the states.
  const std::string header = kovtest::ReadSourceFile("download/HttpDownloadDefs.h");
  const size_t states = header.find("Task states and notifications");
  ASSERT_NE(states, std::string::npos);
  const std::string defs = header.substr(0, states);
  // Group 1 is the name, group 2 a hex argument of HttpCode, group 3 a signed decimal; a constant
  // written any other way is skipped.
  static const std::regex constant(
      R"(constexpr\s+int32_t\s+(k\w+)\s*=\s*(?:HttpCode\((0x[0-9A-Fa-f]+)\)|(-?\d+))\s*;)");
  size_t checked = 0;
  for (std::sregex_iterator it(defs.begin(), defs.end(), constant), end; it != end; ++it) {
    const std::string name = (*it)[1].str();
    // stoul reads the whole unsigned 32-bit value and the cast maps it to int32_t, so 0x80000300
    // becomes a negative code.
    const int32_t code = (*it)[2].matched ? static_cast<int32_t>(std::stoul((*it)[2].str(), nullptr, 16))
                                          : static_cast<int32_t>(std::stol((*it)[3].str()));
    EXPECT_EQ(HttpResultName(code), name);
    // That text is the fallback for a code without a meaning, as the next test shows.
    EXPECT_EQ(DescribeHttpResult(code).find("download engine error"), std::string::npos) << name;
    ++checked;
  }
  // Catches a regex that silently stops matching.
  EXPECT_GT(checked, 35u);
}

TEST(HttpResult, DescribesForTheUser) {
  EXPECT_EQ(DescribeHttpResult(kHttpErrDiskSpace), "not enough free disk space for the file (the disk is full)");
  EXPECT_EQ(DescribeHttpResult(kHttpSizeQueryFailed),
            "the server did not give the file's size (its answer was not 200 with a Content-Length)");
  EXPECT_EQ(DescribeHttpResult(HttpCode(0x80000300)), "download engine error 0x80000300");
  EXPECT_TRUE(HttpResultName(HttpCode(0x80000300)).empty());
}

}  // namespace
