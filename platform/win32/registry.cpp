// The registry on advapi32.
#include "platform/registry.h"

#include "win32/win.h"

namespace platform::reg {
namespace {

// HKey and HKEY convert by reinterpret_cast both ways, so an HKey carries the raw registry handle
// value.
HKEY K(HKey key) { return reinterpret_cast<HKEY>(key); }
HKey Wrap(HKEY key) { return reinterpret_cast<HKey>(key); }

// These are the predefined roots that ClassesRoot and its siblings hand out; CloseKey treats them
// as never opened.
bool IsRoot(HKey key) {
  HKEY k = K(key);
  return k == HKEY_CLASSES_ROOT || k == HKEY_CURRENT_USER || k == HKEY_LOCAL_MACHINE || k == HKEY_USERS ||
         k == HKEY_CURRENT_CONFIG;
}

}  // namespace

HKey ClassesRoot() { return Wrap(HKEY_CLASSES_ROOT); }
HKey CurrentUser() { return Wrap(HKEY_CURRENT_USER); }
HKey LocalMachine() { return Wrap(HKEY_LOCAL_MACHINE); }
HKey Users() { return Wrap(HKEY_USERS); }
HKey CurrentConfig() { return Wrap(HKEY_CURRENT_CONFIG); }

// A null subKey is passed as an empty string. With a null result the new handle is closed at once,
// so the call only ensures the key exists. Outputs are written only on success; created tells a
// new key from an existing one.
long CreateKey(HKey parent, const char* subKey, uint32_t access, HKey* result, bool* created) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LONG rc = ::RegCreateKeyExA(K(parent), subKey ? subKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                              &key, &disposition);
  if (rc == ERROR_SUCCESS) {
    if (result) *result = Wrap(key); else ::RegCloseKey(key);
    if (created) *created = disposition == REG_CREATED_NEW_KEY;
  }
  return rc;
}

// Unlike CreateKey, subKey goes through as given, null included; a null result closes the opened
// handle straight away.
long OpenKey(HKey parent, const char* subKey, uint32_t access, HKey* result) {
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExA(K(parent), subKey, 0, access, &key);
  if (rc == ERROR_SUCCESS) {
    if (result) *result = Wrap(key); else ::RegCloseKey(key);
  }
  return rc;
}

// Closing a root is a no-op that reports success, so callers may close whatever handle they were
// given.
long CloseKey(HKey key) {
  if (IsRoot(key)) return ERROR_SUCCESS;
  return ::RegCloseKey(K(key));
}

// RegDeleteKeyA removes only a key that has no subkeys; use DeleteTree for a whole branch.
long DeleteKey(HKey parent, const char* subKey) { return ::RegDeleteKeyA(K(parent), subKey ? subKey : ""); }

// An empty or null subKey makes RegDeleteTreeA clear the parent's subkeys and values while keeping
// the parent, and the function stops there. With a name, a second delete removes the key itself;
// ERROR_FILE_NOT_FOUND there means it is already gone, which counts as success.
long DeleteTree(HKey parent, const char* subKey) {
  LONG rc = ::RegDeleteTreeA(K(parent), subKey && *subKey ? subKey : nullptr);
  if (rc != ERROR_SUCCESS || !subKey || !*subKey) return rc;
  // Some versions leave the (now empty) key itself in place.
  LONG last = ::RegDeleteKeyA(K(parent), subKey);
  return last == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : last;
}

long SetValue(HKey key, const char* name, uint32_t type, const void* data, uint32_t size) {
  return ::RegSetValueExA(K(key), name, 0, type, static_cast<const BYTE*>(data), size);
}

// size is the buffer's capacity on entry; on success it holds the bytes written, and on
// ERROR_MORE_DATA the bytes needed. type and size are written back only in those two cases.
long QueryValue(HKey key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  DWORD t = 0, s = size ? *size : 0;
  LONG rc = ::RegQueryValueExA(K(key), name, nullptr, &t, static_cast<BYTE*>(data), size ? &s : nullptr);
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    if (type) *type = t;
    if (size) *size = s;
  }
  return rc;
}

long DeleteValue(HKey key, const char* name) { return ::RegDeleteValueA(K(key), name); }

// index counts from 0, and ERROR_NO_MORE_ITEMS ends the walk. nameLength goes in as capacity in
// characters and comes back as the name's length without the NUL; outputs are copied only on
// success or ERROR_MORE_DATA.
long EnumValue(HKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* type, void* data,
               uint32_t* dataSize) {
  DWORD n = nameLength ? *nameLength : 0, t = 0, s = dataSize ? *dataSize : 0;
  LONG rc = ::RegEnumValueA(K(key), index, name, &n, nullptr, &t, static_cast<BYTE*>(data), dataSize ? &s : nullptr);
  if (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) {
    if (nameLength) *nameLength = n;
    if (type) *type = t;
    if (dataSize) *dataSize = s;
  }
  return rc;
}

// The same in/out length rule as EnumValue, for subkey names.
long EnumKey(HKey key, uint32_t index, char* name, uint32_t* nameLength) {
  DWORD n = nameLength ? *nameLength : 0;
  LONG rc = ::RegEnumKeyExA(K(key), index, name, &n, nullptr, nullptr, nullptr, nullptr);
  if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && nameLength) *nameLength = n;
  return rc;
}

// Every count is collected into locals, and each non-null out pointer is written only on success.
long QueryInfoKey(HKey key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                  uint32_t* maxValueNameLength, uint32_t* maxValueLength) {
  DWORD sk = 0, skl = 0, v = 0, vnl = 0, vl = 0;
  LONG rc = ::RegQueryInfoKeyA(K(key), nullptr, nullptr, nullptr, &sk, &skl, nullptr, &v, &vnl, &vl, nullptr, nullptr);
  if (rc == ERROR_SUCCESS) {
    if (subKeys) *subKeys = sk;
    if (maxSubKeyLength) *maxSubKeyLength = skl;
    if (values) *values = v;
    if (maxValueNameLength) *maxValueNameLength = vnl;
    if (maxValueLength) *maxValueLength = vl;
  }
  return rc;
}

}  // namespace platform::reg
