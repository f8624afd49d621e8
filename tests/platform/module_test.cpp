/*
 * Loads a test library built alongside the program, looks up one export and calls it. It checks
 * that an address maps back to the module holding it and that each module reports its file.
 * Failing loads are checked for the error each one leaves: a missing file, or a file that is not
 * loadable code.
 */
#include "platform/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/paths.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Its address lies in the test program, not in the loaded library.
int LocalFunction() { return 1; }

TEST(Modules, LoadFindAndName) {
  kovtest::ScopedKovRoot root;
  auto module = platform::Module::Load(kovtest::BuildWindowsPath(KOV_TEST_MODULE));
  ASSERT_NE(module, nullptr) << platform::GetLastError();
  auto answer = reinterpret_cast<int (*)()>(module->Find("KovTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module->Find("NoSuchExport"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::err::kProcNotFound);

  // The module that holds the export is the module loaded, and it knows its file.
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(answer)), module->Handle());
  EXPECT_EQ(platform::GetModuleFileName(module->Handle()), kovtest::BuildWindowsPath(KOV_TEST_MODULE));

  // The program's own code belongs to the program.
  platform::ModuleHandle self = platform::ModuleOfAddress(reinterpret_cast<const void*>(&LocalFunction));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(platform::GetModuleFileName(self), platform::GetModuleFileName(nullptr));
#ifndef _WIN32
  // Off Windows the program's file is the target of /proc/self/exe, given in Windows form.
  EXPECT_EQ(platform::GetModuleFileName(nullptr), platform::WindowsPath(fs::read_symlink("/proc/self/exe").string()));
#endif
}

TEST(Modules, LoadFailures) {
  kovtest::ScopedKovRoot root;
  kovtest::TempDir dir;
  EXPECT_EQ(platform::Module::Load(dir.windows() + "\\missing.dll"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::err::kModNotFound);
  kovtest::WriteNativeFile(dir.Native("text.dll"), {'n', 'o', 't', ' ', 'c', 'o', 'd', 'e'});
  EXPECT_EQ(platform::Module::Load(dir.windows() + "\\text.dll"), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::err::kBadExeFormat);
}

}  // namespace
