// Small, valid PE files (a DLL without code, PE32 or PE32+) that carry a
// version resource, for tests of everything that reads file versions. The
// same files serve the Windows API (under Wine) and the Linux reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovtest {

struct PeVersionFixture {
  bool pe32plus = false;             // PE32+ (x86-64) instead of PE32 (i386)
  bool withVersionResource = true;   // false: a resource section without RT_VERSION
  uint16_t resourceName = 1;         // id of the version resource (Windows looks for 1)
  uint16_t resourceLanguage = 0x0409;

  // VS_FIXEDFILEINFO: FileVersion and ProductVersion as four 16-bit parts.
  uint16_t fileVersion[4] = {1, 0, 0, 1};
  uint16_t productVersion[4] = {1, 0, 0, 1};

  // \VarFileInfo\Translation: one (language, code page) pair, or none.
  bool withTranslation = true;
  uint16_t language = 0x0409;
  uint16_t codePage = 0x04b0;

  // The StringTable's key; empty: "%04x%04x" of language and code page.
  std::string stringTableKey;
  // The FileVersion string (UTF-16), or none.
  std::optional<std::u16string> fileVersionText = u"1, 0, 0, 1";
  // Further strings of the table, after FileVersion.
  std::vector<std::pair<std::u16string, std::u16string>> extraStrings;
};

// The VS_VERSIONINFO resource alone.
std::vector<uint8_t> MakeVersionResource(const PeVersionFixture& pe);

// A whole PE file (headers, one .rsrc section) with that resource.
std::vector<uint8_t> MakePeFile(const PeVersionFixture& pe);

// Offsets inside a file made by MakePeFile, for tests that damage it.
struct PeLayout {
  uint32_t ntHeaders = 0;       // "PE\0\0"
  uint32_t optionalHeader = 0;  // the optional header's magic
  uint32_t resourceSlot = 0;    // data directory entry 2 (RVA, size)
  uint32_t sectionTable = 0;
  uint32_t resourceSection = 0;  // file offset of the resource root directory
  uint32_t dataEntry = 0;        // IMAGE_RESOURCE_DATA_ENTRY of the version resource
  uint32_t versionData = 0;      // the VS_VERSIONINFO bytes
  uint32_t versionSize = 0;
};
PeLayout LayoutOf(const PeVersionFixture& pe);

void WritePeFile(const std::string& nativePath, const PeVersionFixture& pe);

// A file's version block as the platform reads it (the unused bytes of the
// block are 0xCD, to show what the reader leaves alone).
struct VersionBlock {
  std::vector<uint8_t> data;
  bool Load(const std::string& path);
  bool Query(const std::string& sub, const void** value, uint32_t* length) const;
  // The string at sub, or "<none>"; *length gets the length the query gives.
  std::string String(const std::string& sub, uint32_t* length = nullptr) const;
};

}  // namespace kovtest
