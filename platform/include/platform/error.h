// Error numbers of the platform layer.
//
// Every platform call that fails records the reason as a Windows error number
// in a per-thread slot, exactly like the Win32 API's GetLastError: on Windows
// it *is* GetLastError; on Linux the POSIX side translates errno (or curl,
// sqlite, ...) into the Windows number that Windows would have given.
// Socket calls keep their own slot (LastSocketError, socket.h), as Winsock does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

uint32_t GetLastError();
void SetLastError(uint32_t code);

// The name of an error number the platform layer gives, as the Windows
// headers spell it ("ERROR_FILE_NOT_FOUND", "WSAECONNRESET",
// "TRUST_E_NOSIGNATURE"); empty for a number it does not know.
std::string_view ErrorName(uint32_t code);
// What such a number means, in a few words ("the file does not exist");
// empty for a number it does not know.
std::string_view ErrorDescription(uint32_t code);
// Both for a message: "the file does not exist (ERROR_FILE_NOT_FOUND, 2)";
// "error 12345" for a number it does not know (HRESULTs in hexadecimal).
std::string DescribeError(uint32_t code);

// The Windows error numbers the system tests or reports.
namespace err {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kTooManyOpenFiles = 4;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kNotEnoughMemory = 8;
constexpr uint32_t kInvalidData = 13;
constexpr uint32_t kOutOfMemory = 14;
constexpr uint32_t kNotSameDevice = 17;
constexpr uint32_t kNoMoreFiles = 18;
constexpr uint32_t kWriteProtect = 19;
constexpr uint32_t kWriteFault = 29;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kLockViolation = 33;
constexpr uint32_t kHandleEof = 38;
constexpr uint32_t kHandleDiskFull = 39;
constexpr uint32_t kNotSupported = 50;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kBrokenPipe = 109;
constexpr uint32_t kDiskFull = 112;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kInvalidName = 123;
constexpr uint32_t kModNotFound = 126;
constexpr uint32_t kProcNotFound = 127;
constexpr uint32_t kNegativeSeek = 131;
constexpr uint32_t kDirNotEmpty = 145;
constexpr uint32_t kBusy = 170;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kBadExeFormat = 193;
constexpr uint32_t kFilenameExcedRange = 206;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kMoreData = 234;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kInvalidAddress = 487;
constexpr uint32_t kArithmeticOverflow = 534;
constexpr uint32_t kKeyDeleted = 1018;
constexpr uint32_t kInvalidWindowHandle = 1400;
constexpr uint32_t kInvalidThreadId = 1444;
constexpr uint32_t kTimeout = 1460;
// Resources of a module or file (version resources among them).
constexpr uint32_t kCantResolveFilename = 1921;  // a link where none may be
constexpr uint32_t kResourceDataNotFound = 1812;
constexpr uint32_t kResourceTypeNotFound = 1813;
constexpr uint32_t kResourceNameNotFound = 1814;
constexpr uint32_t kResourceLangNotFound = 1815;

// WinINet (InternetGetLastError range 12000-12175).
constexpr uint32_t kInternetOutOfHandles = 12001;
constexpr uint32_t kInternetTimeout = 12002;
constexpr uint32_t kInternetExtendedError = 12003;
constexpr uint32_t kInternetInternalError = 12004;
constexpr uint32_t kInternetInvalidUrl = 12005;
constexpr uint32_t kInternetUnrecognizedScheme = 12006;
constexpr uint32_t kInternetNameNotResolved = 12007;
constexpr uint32_t kInternetInvalidOption = 12009;
constexpr uint32_t kInternetOperationCancelled = 12017;
constexpr uint32_t kInternetIncorrectHandleType = 12018;
constexpr uint32_t kInternetIncorrectHandleState = 12019;
constexpr uint32_t kInternetCannotConnect = 12029;
constexpr uint32_t kInternetConnectionAborted = 12030;
constexpr uint32_t kInternetConnectionReset = 12031;
constexpr uint32_t kInternetHttpToHttpsOnRedir = 12039;
constexpr uint32_t kHttpHeaderNotFound = 12150;
constexpr uint32_t kHttpInvalidServerResponse = 12152;
constexpr uint32_t kHttpRedirectFailed = 12156;
}  // namespace err

// True for the numbers that mean the volume is full (112 and 39).
inline bool IsDiskFull(uint32_t code) { return code == err::kDiskFull || code == err::kHandleDiskFull; }

}  // namespace platform
