// Shared helpers of the test suites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pattern.h"

namespace kovtest {

// A fresh, empty folder of the host, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& native() const { return path_; }  // host path
  std::string windows() const;                          // the same folder as a Windows path
  std::string Native(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// Gives the test its own prefix root (KOV_ROOT) on Linux and restores the old
// value at the end. On Windows paths are real and this only makes a folder.
class ScopedKovRoot {
 public:
  ScopedKovRoot();
  ~ScopedKovRoot();
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string old_;
  bool hadOld_ = false;
};

// The local test servers, as the servers fixture describes them in the file
// named by KOV_TEST_SERVERS: nginx serving a document root, and the project's
// fault server. Both listen on 127.0.0.1 only.
struct Servers {
  uint16_t nginxPort = 0;
  uint16_t faultPort = 0;
  std::string docroot;  // host path of nginx's document root

  // Null when the fixture has not run (the reason is in *why).
  static const Servers* Get(std::string* why = nullptr);
  std::string NginxUrl(const std::string& path) const;  // "http://127.0.0.1:<port>" + path
  std::string FaultUrl(const std::string& path) const;
  // Writes a file below the document root (sub-folders are created) and
  // returns its URL path ("/" + relative).
  std::string PutFile(const std::string& relative, const std::vector<uint8_t>& content) const;
};

// Fails the current test (fatally) when the servers are not there.
#define KOV_REQUIRE_SERVERS(var)                                        \
  std::string var##_why;                                                \
  const ::kovtest::Servers* var = ::kovtest::Servers::Get(&var##_why);  \
  ASSERT_NE(var, nullptr) << var##_why

// The same for a fixture's member (in SetUp): sets it or fails the test.
#define KOV_REQUIRE_SERVERS_IN(member)                              \
  do {                                                              \
    std::string servers_why;                                        \
    member = ::kovtest::Servers::Get(&servers_why);                 \
    ASSERT_NE(member, nullptr) << servers_why;                      \
  } while (0)

// Deterministic bytes: the same (size, seed) gives the same content. Byte i of
// the fault server's generated resources equals PatternByte(i, seed).
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed = 0);

// True when the Windows build runs under Wine, whose emulation differs from
// Windows in a few details that tests then skip with the reason.
bool UnderWine();

// A host path that the Linux side gave (the build, the servers' state): on
// Windows under Wine, "/x/y" becomes "Z:\x\y"; otherwise as it is.
std::string BuildPath(const std::string& path);
// The same file as a Windows path, for the code under test: the host's own
// on Windows, the prefix's Z:\ name of the real file on Linux.
std::string BuildWindowsPath(const std::string& path);

// The body of a GET through the platform's HTTP client ("" on failure).
std::string HttpGet(const std::string& url);

// A file of the source tree (built in), by its path relative to
// the tree's root; "" when it cannot be read.
std::string ReadSourceFile(const std::string& relative);

std::vector<uint8_t> ReadNativeFile(const std::string& nativePath);
void WriteNativeFile(const std::string& nativePath, const std::vector<uint8_t>& content);
std::string ReadNativeText(const std::string& nativePath);

}  // namespace kovtest
