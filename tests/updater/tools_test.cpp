// kovlzma and kovupdate as a user runs them, without a server: exit codes,
// messages, and packed files the update control unpacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "LzmaDecode.h"
#include "platform/paths.h"
#include "updater_support.h"

namespace {

namespace fs = std::filesystem;
using updtest::RunProgram;

// Each case is packed, checked directly through the header and decoder, then unpacked and queried
// with info, all using the same packed file.
TEST(Kovlzma, PacksWhatTheControlUnpacks) {
  kovtest::ScopedKovRoot root;
  kovtest::TempDir dir;
  struct Case {
    const char* name;
    std::vector<uint8_t> content;
  } cases[] = {
      {"empty", {}},
      {"pattern", kovtest::PatternBytes(1 << 20, 3)},
      {"text", updtest::Bytes(std::string(100000, 'k'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Input, packed output and unpacked output share one stem, for example pattern, pattern.lzma
    // and pattern.out.
    const std::string in = dir.Native(c.name), packed = in + ".lzma", out = in + ".out";
    kovtest::WriteNativeFile(in, c.content);
    ASSERT_EQ(RunProgram(KOVLZMA_PATH, {"pack", in, packed}).status, 0);

    // The header carries the real size and lc 3, lp 0, pb 2.
    std::vector<uint8_t> bytes = kovtest::ReadNativeFile(packed);
    // Thirteen bytes: one properties byte, four bytes of dictionary size and eight bytes of
    // unpacked size.
    ASSERT_GE(bytes.size(), 13u);
    // The properties byte is (pb * 5 + lp) * 9 + lc. With pb 2, lp 0 and lc 3 that gives (10 + 0)
    // * 9 + 3 = 93.
    EXPECT_EQ(bytes[0], 93);
    // The decoder reads the unpacked size from the header, which is 0 for the empty case.
    EXPECT_EQ(lzmaGetDeCodeBuffSize(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size())),
              static_cast<int>(c.content.size()));
    // One byte larger than the content, so even the empty case has a one-byte buffer to pass.
    std::vector<char> unpacked(c.content.size() + 1);
    EXPECT_EQ(lzmaDeCodeFrmBuffToBuff(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
                                      unpacked.data()),
              static_cast<int>(c.content.size()));
    // Only the first content.size() bytes are compared; the extra byte is not checked.
    EXPECT_TRUE(std::equal(c.content.begin(), c.content.end(), reinterpret_cast<const uint8_t*>(unpacked.data())));

    ASSERT_EQ(RunProgram(KOVLZMA_PATH, {"unpack", packed, out}).status, 0);
    EXPECT_EQ(kovtest::ReadNativeFile(out), c.content);
    // info must report the same size the header carries, in its own wording.
    updtest::ProcessResult info = RunProgram(KOVLZMA_PATH, {"info", packed});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.out.find("unpacked size: " + std::to_string(c.content.size()) + " bytes"), std::string::npos)
        << info.out;
  }
}

// Status 0 means success, 2 a usage error, and 1 a failure on the files named.
TEST(Kovlzma, ExitCodes) {
  kovtest::ScopedKovRoot root;
  kovtest::TempDir dir;
  kovtest::WriteNativeFile(dir.Native("plain"), updtest::Bytes("not packed"));
  struct Case {
    std::vector<std::string> args;
    int status;
    bool outputMade;
  } cases[] = {
      {{"--help"}, 0, false},
      {{}, 2, false},
      {{"squeeze", "a", "b"}, 2, false},
      {{"pack", dir.Native("plain")}, 2, false},
      {{"pack", dir.Native("missing"), dir.Native("out")}, 1, false},
      {{"unpack", dir.Native("plain"), dir.Native("out")}, 1, false},
      {{"info", dir.Native("missing")}, 1, false},
      {{"pack", dir.Native("plain"), dir.Native("out")}, 0, true},
  };
  // Order matters: only the last case, the one successful pack, may leave out behind. Every
  // earlier case checks that it is absent, and nothing removes it between cases.
  for (const Case& c : cases) {
    updtest::ProcessResult r = RunProgram(KOVLZMA_PATH, c.args);
    // On a mismatch, the first argument and stderr are printed.
    EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]) << ": " << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("usage"), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::exists(dir.Native("out")), c.outputMade);
    // Nothing is left under the temporary name.
    EXPECT_FALSE(fs::exists(dir.Native("out.kovlzma-tmp")));
  }
}

// Malformed or missing arguments exit with 2. On the Linux side, a --root that cannot be used
// exits with 1.
TEST(Kovupdate, UsageAndFailuresBeforeTheControlRuns) {
  kovtest::TempDir dir;
  kovtest::WriteNativeFile(dir.Native("file"), updtest::Bytes("x"));
  // A well-formed update path (http, with a trailing /), so in each case only the other arguments
  // are at fault.
  const std::string url = "http://127.0.0.1:1/kovupdate/";
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--help"}, 0},
      {{}, 2},
      {{"--update-path"}, 2},
      {{"--update-path", "ftp://host/kovupdate/"}, 2},
      {{"--update-path", "http://host/kovupdate"}, 2},  // no trailing "/"
      {{"--update-path", url, "--engine-version", "two"}, 2},
      {{"--update-path", url, "--wb-type", "1x"}, 2},
      {{"--update-path", url, "--colour"}, 2},
      {{"--update-path", url, "extra"}, 2},
#ifndef _WIN32
      {{"--update-path", url, "--root", dir.Native("file")}, 1},
      {{"--update-path", url, "--root", dir.Native("no/such/parent")}, 1},
#else
      {{"--update-path", url, "--root", dir.Native("r")}, 2},  // the Linux prefix only
#endif
  };
  for (const Case& c : cases) {
    updtest::ProcessResult r = RunProgram(KOVUPDATE_PATH, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Every failing case prints nothing on stdout and something on stderr.
    if (c.status != 0) {
      EXPECT_TRUE(r.out.empty()) << r.out;
      EXPECT_FALSE(r.err.empty());
    }
  }
}

}  // namespace
