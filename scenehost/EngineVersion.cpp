/*
 * Reads a file's fixed version information through the platform's version service and applies the
 * part-by-part version rule to it.
 */
#include "EngineVersion.h"

#include <cstring>
#include <vector>

#include "platform/version.h"

namespace scenehost {
namespace {

// VS_FIXEDFILEINFO: signature, structure version, then the file version's
// MS and LS words; 52 bytes in all.
constexpr uint32_t kFixedFileInfoSize = 52;
constexpr size_t kFileVersionMS = 8;
constexpr size_t kFileVersionLS = 12;

}  // namespace

bool IsVersionCurrent(const VersionParts& installed, const VersionParts& required) {
  for (size_t i = 0; i < installed.size(); ++i)
    if (installed[i] < required[i]) return false;
  return true;
}

VersionParts SplitFileVersion(uint32_t versionMS, uint32_t versionLS) {
  // Example: MS 0x00040005 and LS 0x00000016 give 4.5.0.22.
  return {versionMS >> 16, versionMS & 0xFFFFu, versionLS >> 16, versionLS & 0xFFFFu};
}

bool IsEngineCurrent(std::string_view path, const VersionParts& required) {
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) return false;
  // The block is sized as the service reported, and the fixed information found under "\\" points
  // into it, so the buffer must outlive both memcpy calls.
  std::vector<unsigned char> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) return false;
  const void* value = nullptr;
  uint32_t length = 0;
  if (!platform::VerQueryValue(block.data(), "\\", &value, &length) || length != kFixedFileInfoSize || !value)
    return false;
  uint32_t ms = 0, ls = 0;
  // memcpy reads the words without assuming the pointer is aligned.
  std::memcpy(&ms, static_cast<const unsigned char*>(value) + kFileVersionMS, sizeof ms);
  std::memcpy(&ls, static_cast<const unsigned char*>(value) + kFileVersionLS, sizeof ls);
  return IsVersionCurrent(SplitFileVersion(ms, ls), required);
}

}  // namespace scenehost
