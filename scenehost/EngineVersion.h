// The engine version rule: the installed engine library is current when each
// of the four parts of its file version is at least the part of the version
// this host was built for, each part on its own.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace scenehost {

using VersionParts = std::array<uint32_t, 4>;

// The engine version this host was built for, and its text.
inline constexpr VersionParts kRequiredVersion = {4, 5, 0, 22};
inline constexpr char kRequiredVersionText[] = "4.5.0.22";

// Part by part, not an ordering: 5.0.0.0 is not current for 4.5.0.22
// (minor 0 < 5), nor is 4.5.1.0 (revision 0 < 22).
bool IsVersionCurrent(const VersionParts& installed, const VersionParts& required = kRequiredVersion);

// The four parts of a file version (VS_FIXEDFILEINFO's MS and LS words).
VersionParts SplitFileVersion(uint32_t versionMS, uint32_t versionLS);

// The rule applied to one file through its version resource: a file that is
// missing, has no version resource or no fixed file information of exactly
// 52 bytes is not current.
bool IsEngineCurrent(std::string_view path, const VersionParts& required = kRequiredVersion);

}  // namespace scenehost
