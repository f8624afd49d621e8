// Helpers of the installer's tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "klv2/klv2.h"
#include "platform/file.h"
#include "platform/registry.h"
#include "test_support.h"

namespace setuptest {

// The payload archive the build packed (host path), and its entries in order.
std::string PayloadPath();
extern const std::vector<std::string> kPayloadEntries;
// The content of one payload entry.
std::vector<uint8_t> PayloadEntry(const std::string& name);

// Resources the test program carries beside the payload (ARCHIVE 128).
constexpr int kResourceStartsWithB = 129;   // "B..."
constexpr int kResourceSecondIsB = 130;     // "XB..."
constexpr int kResourceTooShort = 131;      // two bytes
constexpr int kResourceNotArchive = 132;    // written, but no archive
constexpr int kResourceMissing = 133;

// The text of a registry value ("<missing>" when there is none).
std::string RegText(platform::reg::HKey root, const std::string& subKey, const char* name);
void SetRegText(platform::reg::HKey root, const std::string& subKey, const char* name, const std::string& text);
bool RegKeyExists(platform::reg::HKey root, const std::string& subKey);
// Removes the product keys and the sample control's class: they are the
// installer's, and every test starts and ends without them.
void RemoveInstallerKeys();

// A file that cannot be deleted while this holds it: on Windows a real open
// handle without sharing. Linux deletes open files, so there the file is
// replaced by a folder of its name, which no file deletion removes; Release
// frees the name again.
class HeldFile {
 public:
  explicit HeldFile(const std::string& windowsPath);
  ~HeldFile() { Release(); }
  void Release();

 private:
  std::string path_;
  platform::File file_;
  bool held_ = false;
};

// Makes a hidden folder (a Windows path, with its trailing backslash): the
// hidden attribute on Windows, a name beginning with "." on Linux (both).
std::string MakeHiddenFolder(const std::string& parent, const std::string& name);
// Removes a folder (a Windows path) with everything in it.
void RemoveTree(const std::string& windowsPath);

// Each test: its own prefix root (Linux) and no installer keys before or after.
class InstallerTest : public ::testing::Test {
 protected:
  void SetUp() override { RemoveInstallerKeys(); }
  void TearDown() override { RemoveInstallerKeys(); }

  // A Windows path below the test's folder ("" for the folder, with a
  // trailing backslash).
  std::string Win(const std::string& relative = "") const;
  // Makes the folder the product's main path (MainPath under HKEY_CURRENT_USER).
  void UseMainPath(const std::string& windowsFolder);
  // A file below a Windows path: write, read, exists.
  static void Put(const std::string& windowsPath, const std::vector<uint8_t>& content);
  static std::vector<uint8_t> Get(const std::string& windowsPath);
  static bool Exists(const std::string& windowsPath);

  kovtest::ScopedKovRoot root_;
};

// The core with its system services for the length of a scope.
class InstallerCore {
 public:
  InstallerCore(const char* commandLine = "", int showCommand = 1);
  ~InstallerCore();
  KLV2::Core* core() const { return core_; }
  KLV2::SystemApp* app() const;

 private:
  KLV2::Core* core_;
};

// The payload archive opened for reading (through the current core).
KLV2::Held<KLV2::Archive> OpenPayload();

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace setuptest
