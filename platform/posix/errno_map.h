// errno -> Windows error numbers, and small host helpers shared by the POSIX
// side of the platform layer. Private to platform/posix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::posix {

// Windows numbers the POSIX side gives that error.h does not list.
constexpr uint32_t kErrGenFailure = 31;        // ERROR_GEN_FAILURE
constexpr uint32_t kErrBadPathname = 161;      // ERROR_BAD_PATHNAME
constexpr uint32_t kErrFileTooLarge = 223;     // ERROR_FILE_TOO_LARGE
constexpr uint32_t kErrDirectory = 267;        // ERROR_DIRECTORY (not a folder)
constexpr uint32_t kErrIoDevice = 1117;        // ERROR_IO_DEVICE
constexpr uint32_t kErrCantResolve = 1921;     // ERROR_CANT_RESOLVE_FILENAME (link loop)
constexpr uint32_t kErrRegistryIoFailed = 1016;  // ERROR_REGISTRY_IO_FAILED
constexpr uint32_t kErrBadDb = 1009;             // ERROR_BADDB (a damaged registry database)
constexpr uint32_t kErrNoAccess = 998;           // ERROR_NOACCESS
constexpr uint32_t kErrNoAssociation = 1155;     // ERROR_NO_ASSOCIATION

// Winsock numbers the POSIX side gives that socket.h does not name (and
// WSAEFAULT, common/io.h).
constexpr int kWsaAccess = 10013;
constexpr int kWsaTooManySockets = 10024;
constexpr int kWsaAlready = 10037;
constexpr int kWsaMessageSize = 10040;
constexpr int kWsaAddressFamily = 10047;
constexpr int kWsaAddressInUse = 10048;
constexpr int kWsaAddressNotAvailable = 10049;
constexpr int kWsaNoBuffers = 10055;
constexpr int kWsaIsConnected = 10056;
constexpr int kWsaNoRecovery = 11003;

// The Windows number for an errno value, without regard to the call.
uint32_t WinErrorFromErrno(int e);
void SetLastErrorFromErrno(int e);
// As above for a call on a path: ENOENT becomes 2 (file not found) when the
// parent folder exists and 3 (path not found) when it does not, as Windows
// tells the two apart.
void SetLastErrorForPath(int e, const std::string& nativePath);

// The parent folder of a host path ("." for a bare name, "/" for "/x").
std::string NativeParent(std::string_view nativePath);
// mkdir -p; true when the folder exists at the end. errno is kept on failure.
bool MakeNativeDirs(const std::string& nativePath);

}  // namespace platform::posix
