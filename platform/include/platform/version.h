// File version resources (the version.dll calls). On Windows the real API; on
// Linux a portable reader of the version resource of PE files (Windows DLLs
// and EXEs, 32- and 64-bit). Anything else has no version resource.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// GetFileVersionInfoSizeA: the size of the block GetFileVersionInfo needs;
// 0 (with an error number) when the file has no version resource.
uint32_t GetFileVersionInfoSize(std::string_view path);

// GetFileVersionInfoA: fills block (size bytes, from GetFileVersionInfoSize)
// with the file's version information.
bool GetFileVersionInfo(std::string_view path, uint32_t size, void* block);

// VerQueryValueA on a block filled by GetFileVersionInfo. subBlock is "\" for
// the fixed file info (VS_FIXEDFILEINFO), "\VarFileInfo\Translation" for the
// array of (language, code page) pairs, or "\StringFileInfo\llllcccc\Name" for
// a string, given as 8-bit text (NUL-terminated; *length counts characters
// including the NUL). The value points into the block.
bool VerQueryValue(const void* block, std::string_view subBlock, const void** value, uint32_t* length);

}  // namespace platform
