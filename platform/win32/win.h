// The Windows headers for platform/win32, private to it.
//
// The seam's functions carry the names of their Win32 counterparts
// (platform::DeleteFile, platform::PostMessage, ...), which <windows.h> turns
// into macros for the ANSI/Unicode pairs. Every file of platform/win32
// includes this header instead of the Windows headers: it removes those
// macros, so the seam's names stay as declared, and the code here calls the
// ANSI functions by their full names (::DeleteFileA).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wininet.h>
#include <shellapi.h>
#include <shlobj.h>
#include <winver.h>

#undef GetSystemDirectory
#undef GetTempPath
#undef GetComputerName
#undef DeleteFile
#undef MoveFile
#undef CopyFile
#undef CreateDirectory
#undef RemoveDirectory
#undef GetDiskFreeSpace
#undef PostThreadMessage
#undef PeekMessage
#undef DispatchMessage
#undef PostMessage
#undef GetModuleFileName
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo
#undef VerQueryValue
#undef ShellExecute
#undef FindResource
#undef MessageBox

#include <string>
#include <string_view>

namespace platform::win32 {

// A NUL-terminated copy for the C API.
inline std::string Z(std::string_view text) { return std::string(text); }

}  // namespace platform::win32
