/*
 * Writes and removes registry keys described by RegistryRow tables, with %NAME% placeholders
 * filled in from a Substitutions list. RegisterRows walks the rows in order, creating each key and
 * setting its string value, and stops at the first error. UnregisterRows walks them backwards, so
 * later rows, such as subkeys, go before the rows listed before them. It carries on past errors
 * and reports the first one. In both, a key or value that is already missing counts as removed
 * (Gone).
 */
#include "kov/com/registry.h"

#include <string_view>

namespace kov::com {
namespace {

HRESULT FromError(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

bool HasSubkeys(HKEY root, const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0;
  const LONG r = ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
  ::RegCloseKey(key);
  // A key that cannot be opened or queried counts as having no subkeys, so the caller may still
  // try to delete it.
  return r == ERROR_SUCCESS && subkeys > 0;
}

bool Gone(LONG error) { return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND; }

}  // namespace

// Expands placeholders. For example, "CLSID\\%CLSID%" with CLSID mapped to a class id gives
// "CLSID\\" followed by that id. "%%" gives one "%", an unknown "%X%" is copied as written, and a
// "%" without a closing one is copied with the rest. A null text expands to an empty string.
std::wstring Expand(const char* text, const Substitutions& substitutions) {
  std::wstring out;
  std::string_view rest(text ? text : "");
  while (!rest.empty()) {
    const size_t at = rest.find('%');
    if (at == std::string_view::npos) {
      out += Widen(rest);
      break;
    }
    out += Widen(rest.substr(0, at));
    const size_t end = rest.find('%', at + 1);
    if (end == std::string_view::npos) {  // a lone "%" stays
      out += Widen(rest.substr(at));
      break;
    }
    const std::string_view name = rest.substr(at + 1, end - at - 1);
    if (name.empty()) {
      out += L'%';
    } else {
      bool found = false;
      for (const auto& [placeholder, replacement] : substitutions) {
        if (placeholder == name) {
          out += replacement;
          found = true;
          break;
        }
      }
      if (!found) out += Widen(rest.substr(at, end - at + 1));
    }
    rest.remove_prefix(end + 1);
  }
  return out;
}

HRESULT RegisterRows(HKEY root, std::span<const RegistryRow> rows, const Substitutions& substitutions) {
  for (const RegistryRow& row : rows) {
    const std::wstring path = Expand(row.key, substitutions);
    // A forced key row without a value name is deleted whole before it is created again, so stale
    // subkeys and values go; a key that was not there is fine.
    if (row.rule == KeyRule::kForceRemove && row.name == nullptr) {
      const LONG r = ::RegDeleteTreeW(root, path.c_str());
      if (!Gone(r)) return FromError(r);
    }
    HKEY key = nullptr;
    LONG r = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                               nullptr);
    if (r != ERROR_SUCCESS) return FromError(r);
    // A row without a value only makes sure the key exists; a null name sets the key's default
    // value.
    if (row.value) {
      const std::wstring data = Expand(row.value, substitutions);
      const std::wstring name = row.name ? Expand(row.name, substitutions) : std::wstring();
      r = ::RegSetValueExW(key, row.name ? name.c_str() : nullptr, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(data.c_str()),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    ::RegCloseKey(key);
    // When no value was set, r still holds the successful create's result.
    if (r != ERROR_SUCCESS) return FromError(r);
  }
  return S_OK;
}

HRESULT UnregisterRows(HKEY root, std::span<const RegistryRow> rows, const Substitutions& substitutions) {
  HRESULT result = S_OK;
  auto note = [&result](LONG error) {
    if (!Gone(error) && SUCCEEDED(result)) result = FromError(error);
  };
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const RegistryRow& row = *it;
    const std::wstring path = Expand(row.key, substitutions);
    if (row.name) {  // a named value of a key
      // A forced-remove value row needs no work of its own.
      if (row.rule == KeyRule::kForceRemove) continue;  // goes with its key
      HKEY key = nullptr;
      LONG r = ::RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key);
      if (r == ERROR_SUCCESS) {
        r = ::RegDeleteValueW(key, Expand(row.name, substitutions).c_str());
        ::RegCloseKey(key);
      }
      note(r);
      continue;
    }
    switch (row.rule) {
      // NoRemove keys stay, whatever they hold.
      case KeyRule::kNoRemove:
        break;
      case KeyRule::kForceRemove:
        note(::RegDeleteTreeW(root, path.c_str()));
        break;
      case KeyRule::kRemove:
        // A plain Remove key is deleted only when it has no subkeys, so keys that other rows or
        // programs still fill survive.
        if (!HasSubkeys(root, path)) note(::RegDeleteKeyW(root, path.c_str()));
        break;
    }
  }
  return result;
}

}  // namespace kov::com
