// Registration as data: the keys and values a server writes under
// HKEY_CLASSES_ROOT, as a table in writing order, with placeholders
// ("%MODULE%", "%CLSID%", ...) filled in when it is applied.
//
// Rules for unregistration (applied to the rows in reverse order):
//   kNoRemove     the key stays; values the table wrote into it go.
//   kForceRemove  the key and its whole subtree go; at registration an
//                 existing key is removed first, so no stale subkey stays.
//   kRemove       the values the table wrote go; then the key goes when no
//                 subkey is left in it (someone else's subkeys keep it).
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kov/com/com.h"

namespace kov::com {

enum class KeyRule { kRemove, kNoRemove, kForceRemove };

struct RegistryRow {
  const char* key;    // path below the root, "\"-separated
  const char* name;   // value name; null for the key's default value
  const char* value;  // REG_SZ data; null when the row writes no value
  KeyRule rule = KeyRule::kRemove;
};

using Substitutions = std::vector<std::pair<std::string, std::wstring>>;

// "%NAME%" replaced by the substitution's text ("%%" is a single "%").
std::wstring Expand(const char* text, const Substitutions& substitutions);

// Writes the rows below the root. The first failure ends it (its HRESULT).
HRESULT RegisterRows(HKEY root, std::span<const RegistryRow> rows, const Substitutions& substitutions);
// Removes what the rows wrote, as their rules say. Keys or values that are
// not there are no failure.
HRESULT UnregisterRows(HKEY root, std::span<const RegistryRow> rows, const Substitutions& substitutions);

}  // namespace kov::com
