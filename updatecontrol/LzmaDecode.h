// The LZMA decode exports of the Automation library: data in the LZMA
// format with a 13-byte header (the .lzma files of the LZMA SDK), from a file
// or from memory, into a file or into memory. Every function returns -1 on
// failure, keeps no state and may run on any number of threads at once.
#pragma once

#include "platform/abi.h"

// Exported by name through Automation.def on Windows.
#define KOV_LZMA_EXPORT KOV_DEF_EXPORT
#define KOV_LZMA_CALL KOV_CDECL

extern "C" {

// Unpacks the file at packedPath into outPath, which is replaced only by the
// complete output. 0 on success.
KOV_LZMA_EXPORT int KOV_LZMA_CALL lzmaDeCode(const char* packedPath, const char* outPath);

// The unpacked size recorded in the file's header.
KOV_LZMA_EXPORT int KOV_LZMA_CALL lzmaGetDeCodeFileSize(const char* packedPath);

// Unpacks the file; the bytes go to out when it is not null. Returns the
// number of unpacked bytes.
KOV_LZMA_EXPORT int KOV_LZMA_CALL lzmaGetDeCodeBuff(const char* packedPath, char* out);

// The unpacked size recorded in the header of the packed data.
KOV_LZMA_EXPORT int KOV_LZMA_CALL lzmaGetDeCodeBuffSize(const char* packed, int length);

// Unpacks packed data; the bytes go to out when it is not null. Returns the
// number of unpacked bytes.
KOV_LZMA_EXPORT int KOV_LZMA_CALL lzmaDeCodeFrmBuffToBuff(const char* packed, int length, char* out);

}  // extern "C"

namespace kovlzma {

// Unpacks the file at packedPath into outPath as lzmaDeCode does: the whole
// stated size must fit on the target's volume, the bytes are written as
// they are decoded through a window of bounded size, and outPath is
// replaced only by a complete file. False (with an error number) otherwise.
bool UnpackFile(const char* packedPath, const char* outPath);

}  // namespace kovlzma
