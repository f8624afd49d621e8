// The names and meanings of the Windows error numbers the platform layer
// gives (error.h, trust.h, socket.h and the POSIX side's own in
// posix/errno_map.h), the same on both systems.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace platform {
namespace {

// One row of the lookup table. The name and description views point at string literals, which have
// static storage, so every view that ErrorName and ErrorDescription return stays valid for the
// rest of the program and never needs copying.
struct Known {
  // The raw 32-bit value. HRESULTs such as the trust codes keep their high bit set (0x800B0100u),
  // so they are compared as unsigned bit patterns rather than as negative numbers.
  uint32_t code;
  std::string_view name;
  std::string_view description;
};

// Find scans this table front to back and takes the first match. Rows are grouped (Win32, Winsock,
// WinINet, then trust HRESULTs) and ascend within each group, but nothing depends on that order. A
// new code can go anywhere, though a repeated code would be hidden by its earlier row. The trust
// rows use the same values as kSubjectFormUnknown, kNoSignature and kBadDigest in authenticode.h,
// so the verifier's results get a name here.
constexpr Known kKnown[] = {
    {0, "ERROR_SUCCESS", "the operation completed"},
    {1, "ERROR_INVALID_FUNCTION", "the function is not supported here"},
    {2, "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {3, "ERROR_PATH_NOT_FOUND", "a folder of the path does not exist"},
    {4, "ERROR_TOO_MANY_OPEN_FILES", "too many files are open"},
    {5, "ERROR_ACCESS_DENIED", "access is denied"},
    {6, "ERROR_INVALID_HANDLE", "the handle is not open"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {13, "ERROR_INVALID_DATA", "the data is not valid"},
    {14, "ERROR_OUTOFMEMORY", "out of memory"},
    {17, "ERROR_NOT_SAME_DEVICE", "the file cannot be moved to another volume"},
    {18, "ERROR_NO_MORE_FILES", "there are no more files"},
    {19, "ERROR_WRITE_PROTECT", "the volume is write-protected (read-only)"},
    {29, "ERROR_WRITE_FAULT", "the device cannot be written"},
    {31, "ERROR_GEN_FAILURE", "the device failed"},
    {32, "ERROR_SHARING_VIOLATION", "the file is in use by another process"},
    {33, "ERROR_LOCK_VIOLATION", "a part of the file is locked by another process"},
    {38, "ERROR_HANDLE_EOF", "the end of the file has been reached"},
    {39, "ERROR_HANDLE_DISK_FULL", "the disk is full"},
    {50, "ERROR_NOT_SUPPORTED", "the request is not supported"},
    {80, "ERROR_FILE_EXISTS", "the file exists"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is not valid"},
    {109, "ERROR_BROKEN_PIPE", "the pipe has been ended"},
    {112, "ERROR_DISK_FULL", "there is not enough space on the disk"},
    {122, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {123, "ERROR_INVALID_NAME", "the file name, folder name or volume label is not valid"},
    {126, "ERROR_MOD_NOT_FOUND", "the library (or one it needs) cannot be found"},
    {127, "ERROR_PROC_NOT_FOUND", "the library has no such function"},
    {131, "ERROR_NEGATIVE_SEEK", "the position would lie before the start of the file"},
    {145, "ERROR_DIR_NOT_EMPTY", "the folder is not empty"},
    {161, "ERROR_BAD_PATHNAME", "the path is not valid"},
    {170, "ERROR_BUSY", "the resource is in use"},
    {183, "ERROR_ALREADY_EXISTS", "it exists already"},
    {193, "ERROR_BAD_EXE_FORMAT", "not a program or library of this system"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the file name or path is too long"},
    {223, "ERROR_FILE_TOO_LARGE", "the file is too large"},
    {234, "ERROR_MORE_DATA", "more data is available than the buffer holds"},
    {258, "WAIT_TIMEOUT", "the wait timed out"},
    {259, "ERROR_NO_MORE_ITEMS", "there are no more items"},
    {267, "ERROR_DIRECTORY", "not a folder"},
    {487, "ERROR_INVALID_ADDRESS", "the address is not valid"},
    {534, "ERROR_ARITHMETIC_OVERFLOW", "a number is too large"},
    {998, "ERROR_NOACCESS", "the memory cannot be accessed"},
    {1009, "ERROR_BADDB", "the registry database is damaged"},
    {1016, "ERROR_REGISTRY_IO_FAILED", "the registry cannot be read or written"},
    {1018, "ERROR_KEY_DELETED", "the registry key has been deleted"},
    {1117, "ERROR_IO_DEVICE", "an input or output error of the device"},
    {1155, "ERROR_NO_ASSOCIATION", "no program is associated with the file"},
    {1400, "ERROR_INVALID_WINDOW_HANDLE", "the window does not exist"},
    {1444, "ERROR_INVALID_THREAD_ID", "the thread does not exist"},
    {1460, "ERROR_TIMEOUT", "the operation timed out"},
    {1812, "ERROR_RESOURCE_DATA_NOT_FOUND", "the file has no resources (or is not a well-formed program file)"},
    {1813, "ERROR_RESOURCE_TYPE_NOT_FOUND", "the file has no resource of that type"},
    {1814, "ERROR_RESOURCE_NAME_NOT_FOUND", "the file has no resource of that name"},
    {1815, "ERROR_RESOURCE_LANG_NOT_FOUND", "the file has no resource in that language"},
    {1921, "ERROR_CANT_RESOLVE_FILENAME", "a link stands where none may be (or links loop)"},
    // Winsock.
    {10004, "WSAEINTR", "the call was interrupted"},
    {10013, "WSAEACCES", "access to the socket is denied"},
    {10014, "WSAEFAULT", "a buffer or length is not valid"},
    {10022, "WSAEINVAL", "an argument is not valid"},
    {10024, "WSAEMFILE", "too many sockets are open"},
    {10035, "WSAEWOULDBLOCK", "the call would block"},
    {10037, "WSAEALREADY", "the operation is under way already"},
    {10038, "WSAENOTSOCK", "not a socket"},
    {10040, "WSAEMSGSIZE", "the message is too long"},
    {10047, "WSAEAFNOSUPPORT", "the address family is not supported"},
    {10048, "WSAEADDRINUSE", "the address is in use"},
    {10049, "WSAEADDRNOTAVAIL", "the address is not available"},
    {10050, "WSAENETDOWN", "the network is down"},
    {10051, "WSAENETUNREACH", "the network cannot be reached"},
    {10053, "WSAECONNABORTED", "the connection was aborted"},
    {10054, "WSAECONNRESET", "the connection was reset by the peer"},
    {10055, "WSAENOBUFS", "no buffer space is available"},
    {10056, "WSAEISCONN", "the socket is connected already"},
    {10057, "WSAENOTCONN", "the socket is not connected"},
    {10058, "WSAESHUTDOWN", "the socket has been shut down"},
    {10060, "WSAETIMEDOUT", "the connection timed out"},
    {10061, "WSAECONNREFUSED", "the connection was refused"},
    {10065, "WSAEHOSTUNREACH", "the host cannot be reached"},
    {11001, "WSAHOST_NOT_FOUND", "the host is not known"},
    {11002, "WSATRY_AGAIN", "the host name cannot be resolved now; try again"},
    {11003, "WSANO_RECOVERY", "the name server failed"},
    {11004, "WSANO_DATA", "the host has no address of that kind"},
    // WinINet.
    {12001, "ERROR_INTERNET_OUT_OF_HANDLES", "no more HTTP handles can be made"},
    {12002, "ERROR_INTERNET_TIMEOUT", "the server did not answer in time"},
    {12003, "ERROR_INTERNET_EXTENDED_ERROR", "the server gave an error"},
    {12004, "ERROR_INTERNET_INTERNAL_ERROR", "an internal error of the HTTP client"},
    {12005, "ERROR_INTERNET_INVALID_URL", "the URL is not valid"},
    {12006, "ERROR_INTERNET_UNRECOGNIZED_SCHEME", "the URL's scheme is not supported"},
    {12007, "ERROR_INTERNET_NAME_NOT_RESOLVED", "the server's name cannot be resolved"},
    {12009, "ERROR_INTERNET_INVALID_OPTION", "the option is not valid"},
    {12017, "ERROR_INTERNET_OPERATION_CANCELLED", "the request was cancelled"},
    {12018, "ERROR_INTERNET_INCORRECT_HANDLE_TYPE", "the handle is of the wrong kind"},
    {12019, "ERROR_INTERNET_INCORRECT_HANDLE_STATE", "the request is not in a state for this"},
    {12029, "ERROR_INTERNET_CANNOT_CONNECT", "cannot connect to the server"},
    {12030, "ERROR_INTERNET_CONNECTION_ABORTED", "the connection to the server was aborted"},
    {12031, "ERROR_INTERNET_CONNECTION_RESET", "the connection to the server was reset"},
    {12039, "ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR", "a redirect leads from http to https"},
    {12150, "ERROR_HTTP_HEADER_NOT_FOUND", "the answer has no such header"},
    {12152, "ERROR_HTTP_INVALID_SERVER_RESPONSE", "the server's answer cannot be read"},
    {12156, "ERROR_HTTP_REDIRECT_FAILED", "a redirect cannot be followed"},
    // Code-signature trust (HRESULTs).
    {0x800B0003u, "TRUST_E_SUBJECT_FORM_UNKNOWN", "not a file of a kind that can be signed"},
    {0x800B0004u, "TRUST_E_SUBJECT_NOT_TRUSTED", "the signer is not one of the trusted signers"},
    {0x800B0100u, "TRUST_E_NOSIGNATURE", "the file is not signed"},
    {0x800B0101u, "CERT_E_EXPIRED", "a certificate is outside its validity"},
    {0x800B0109u, "CERT_E_UNTRUSTEDROOT", "the certificate chain ends in a root that is not trusted"},
    {0x800B010Au, "CERT_E_CHAINING", "no certificate chain to a trusted root can be built"},
    {0x800B0110u, "CERT_E_WRONG_USAGE", "the certificate is not for code signing"},
    {0x80096004u, "TRUST_E_CERT_SIGNATURE", "a signature in the certificate chain is wrong"},
    {0x80096010u, "TRUST_E_BAD_DIGEST", "the file was changed after it was signed"},
};

// A linear search over the whole array, so its cost grows with the table. It returns a pointer
// into the constexpr array, which lives as long as the program.
const Known* Find(uint32_t code) {
  for (const Known& known : kKnown)
    if (known.code == code) return &known;
  // An unknown code is not an error here. Each caller below turns this null into an empty view or
  // a bare number.
  return nullptr;
}

}  // namespace

// The symbolic name, e.g. 87 gives "ERROR_INVALID_PARAMETER". An unknown code gives an empty view,
// so callers test empty() and never see a null pointer.
std::string_view ErrorName(uint32_t code) {
  const Known* known = Find(code);
  return known ? known->name : std::string_view();
}

// The English meaning, empty for an unknown code, in the same way as ErrorName. For example,
// 0x800B0100u gives "the file is not signed".
std::string_view ErrorDescription(uint32_t code) {
  const Known* known = Find(code);
  return known ? known->description : std::string_view();
}

// Builds "description (NAME, number)". Code 5 gives "access is denied (ERROR_ACCESS_DENIED, 5)".
// An unknown code gets only a number, e.g. 9999 gives "error 9999".
std::string DescribeError(uint32_t code) {
  const Known* known = Find(code);
  // Codes with the top bit set are treated as HRESULTs and printed as eight uppercase hex digits.
  // 0x80096010u therefore shows as "0x80096010", while ordinary error numbers stay decimal.
  const bool hresult = code >= 0x80000000u;
  // Sixteen bytes hold the longest form in either branch. The hex form is "0x" plus 8 digits plus
  // the terminator, 11 bytes. The decimal branch only sees values below 0x80000000, at most 10
  // digits plus the terminator.
  char number[16];
  // The cast matches the argument to what %u and %X expect, whatever type uint32_t is defined as
  // on each system. snprintf with sizeof number cannot write past the buffer.
  std::snprintf(number, sizeof number, hresult ? "0x%08X" : "%u", static_cast<unsigned>(code));
  // Without a table row there is no name or description, but the number keeps the same
  // decimal-or-hex form, so log lines stay comparable for known and unknown codes.
  if (!known) return std::string("error ") + number;
  // The string_views are copied into std::string before concatenating, because operator+ does not
  // join a std::string with a std::string_view directly.
  return std::string(known->description) + " (" + std::string(known->name) + ", " + number + ")";
}

}  // namespace platform
