/*
 * Checks that ShellExecute on Linux only starts programs. A document, a missing file or the print
 * verb is refused with a last-error code. An executable script started with open runs on its own
 * in the given folder and gets the parsed arguments. The script writes its working folder and its
 * arguments to out.txt, which the test polls.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/error.h"
#include "platform/paths.h"
#include "test_support.h"

namespace {

// Linux has no shell for documents: only programs are started.
TEST(Shell, LinuxStartsProgramsOnly) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows shell would open the documents with their programs";
#else
  kovtest::TempDir dir;
  const std::string out = dir.Native("out.txt");
  const std::string script = dir.Native("program.sh");
  // printf repeats '%s|' for each argument, so the file holds the folder and then each argument,
  // each followed by a bar. The quoted "two three" must arrive as a single argument.
  const std::string text = "#!/bin/sh\nprintf '%s|' \"$PWD\" \"$@\" > '" + out + "'\n";
  kovtest::WriteNativeFile(script, std::vector<uint8_t>(text.begin(), text.end()));
  const std::string document = dir.Native("document.txt");
  kovtest::WriteNativeFile(document, {'x'});

  struct Case {
    std::string verb, file;
    uint32_t error;
  };
  const Case refused[] = {{"", document, 1155},  // not a program
                          {"", dir.Native("none"), 2},
                          {"print", script, 1155}};
  // These run before the chmod below, so the script is not yet executable at this point.
  for (const Case& c : refused) {
    EXPECT_FALSE(platform::ShellExecute(c.verb, platform::WindowsPath(c.file), "", "", platform::kSwShowNormal));
    EXPECT_EQ(platform::GetLastError(), c.error) << c.file;
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ASSERT_TRUE(platform::ShellExecute("open", platform::WindowsPath(script), "one \"two three\"",
                                     platform::WindowsPath(dir.native()), platform::kSwShowNormal));
  // The program runs on its own.
  std::string written;
  // Polls up to 200 times at 25 ms, about 5 seconds in all, because ShellExecute does not wait for
  // the started program.
  for (int i = 0; i < 200 && written.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    written = kovtest::ReadNativeText(out);
  }
  EXPECT_EQ(written, dir.native() + "|one|two three|");
#endif
}

}  // namespace
