// The registry, with the semantics of the Win32 registry API (advapi32).
//
// The functions mirror RegCreateKeyExA and friends one for one and return
// Windows error numbers (0 success, 2 not found, 5 access denied, 234 more
// data, 259 no more items, 1018 key deleted, ...). Key and value names are
// compared without regard to case and keep the case they were created with.
// On Windows this is the real registry; on Linux an SQLite database in the
// prefix root ("registry.db"), safe for several processes at once.
#pragma once

#include <cstdint>
#include <string>

namespace platform::reg {

using HKey = struct KeyObject*;

// The predefined roots (hives).
HKey ClassesRoot();
HKey CurrentUser();
HKey LocalMachine();
HKey Users();
HKey CurrentConfig();

// Value types.
constexpr uint32_t kNone = 0;
constexpr uint32_t kSz = 1;
constexpr uint32_t kExpandSz = 2;
constexpr uint32_t kBinary = 3;
constexpr uint32_t kDword = 4;

// Access masks.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;
constexpr uint32_t kMaximumAllowed = 0x02000000;

// RegCreateKeyExA: opens the key, creating it and every missing parent.
// *created tells whether it was new (REG_CREATED_NEW_KEY). An empty or null
// subkey opens the parent again.
long CreateKey(HKey parent, const char* subKey, uint32_t access, HKey* result, bool* created = nullptr);
// RegOpenKeyExA: 2 when the key does not exist.
long OpenKey(HKey parent, const char* subKey, uint32_t access, HKey* result);
// RegCloseKey. Closing a predefined root does nothing and succeeds.
long CloseKey(HKey key);
// RegDeleteKeyA: the key must have no subkeys (5 otherwise).
long DeleteKey(HKey parent, const char* subKey);
// RegDeleteTreeA followed by the key itself: the key and its whole subtree.
long DeleteTree(HKey parent, const char* subKey);

// RegSetValueExA. A null or empty name is the key's unnamed default value.
long SetValue(HKey key, const char* name, uint32_t type, const void* data, uint32_t size);
// RegQueryValueExA: data may be null to learn the size; a buffer that is too
// small gives 234 with *size set to the size needed.
long QueryValue(HKey key, const char* name, uint32_t* type, void* data, uint32_t* size);
long DeleteValue(HKey key, const char* name);
// RegEnumValueA: *nameLength is the buffer size in characters on input
// (including the NUL) and the name length without it on output; 259 past
// the last value; 234 when the name or the data does not fit.
long EnumValue(HKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type, void* data,
               uint32_t* dataSize);
// RegEnumKeyExA.
long EnumKey(HKey key, uint32_t index, char* name, uint32_t* nameLength);
// RegQueryInfoKeyA: counts and the longest names (characters without NUL) and
// data (bytes). Any output may be null.
long QueryInfoKey(HKey key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                  uint32_t* maxValueNameLength, uint32_t* maxValueLength);

// A setting: the REG_SZ value of root\subKey without its terminating NULs.
// False when the key or the value is missing, not REG_SZ, empty, or longer
// than maxSize bytes.
bool ReadString(HKey root, const char* subKey, const char* name, std::string* value, uint32_t maxSize = 64 * 1024);

}  // namespace platform::reg
