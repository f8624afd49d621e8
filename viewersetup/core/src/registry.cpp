// The registry helpers: RegistryKey and RegistryValue, and the root numbers.
#include <cstring>
#include <vector>

#include "internal.h"
#include "klv2/strings.h"
#include "klv2/system.h"
#include "platform/error.h"

namespace KLV2 {

namespace reg = platform::reg;

namespace {

// The enumeration's buffers: 100 bytes each; the data keeps one byte for the
// terminating zero a stored text may lack.
constexpr uint32_t kEnumBuffer = 100;

bool IsTextType(uint32_t type) { return type == reg::kSz || type == reg::kExpandSz; }

// The text of raw registry data: up to its first zero, always terminated.
std::string TextOfData(const char* data, uint32_t size) {
  return std::string(data, strnlen(data, size));
}

}  // namespace

reg::HKey RegistryRoot(int number) {
  switch (number) {
    case 0: return reg::ClassesRoot();
    case 2: return reg::LocalMachine();
    case 3: return reg::Users();
    case 4: return nullptr;  // HKEY_PERFORMANCE_DATA
    case 5: return reg::CurrentConfig();
    case 6: return nullptr;  // HKEY_DYN_DATA
    default: return reg::CurrentUser();
  }
}

int RegistryKey::SetRoot(reg::HKey root) {
  if (key_) return kFail;
  root_ = root;
  return kOk;
}

int RegistryKey::Open(const char* subKey) {
  Close();
  reg::HKey key = nullptr;
  long rc = reg::OpenKey(root_, subKey, reg::kMaximumAllowed, &key);
  if (rc == 0) {
    key_ = key;
    return 0;
  }
  return rc == static_cast<long>(platform::err::kFileNotFound) ? 1 : -1;
}

int RegistryKey::CreateKey(const char* subKey) {
  reg::HKey created = nullptr;
  if (reg::CreateKey(Handle(), subKey, reg::kMaximumAllowed, &created) != 0) return -1;
  reg::CloseKey(created);
  return 0;
}

int RegistryKey::Close() {
  if (!key_) return 0;
  long rc = reg::CloseKey(key_);
  key_ = nullptr;
  return rc == 0 ? 0 : -1;
}

int RegistryKey::Query(const char* name, std::string* text) {
  if (name == nullptr || text == nullptr) return -1;
  if (name[0] == '^') {
    Held<StringUtil> util = MakeHeld<StringUtil>(kTypeStringUtil);
    if (!util) return -1;
    for (uint32_t index = 0;; ++index) {
      char valueName[kEnumBuffer];
      char data[kEnumBuffer];
      uint32_t nameLength = kEnumBuffer;
      uint32_t dataSize = kEnumBuffer - 1;
      long rc = reg::EnumValue(Handle(), index, valueName, &nameLength, nullptr, data, &dataSize);
      if (rc == static_cast<long>(platform::err::kMoreData)) continue;  // does not fit: skipped
      if (rc != 0) return -1;                                // 259 at the end, or a failure
      if (util->CompareLoose(valueName, name + 1) != 0) continue;
      *text = TextOfData(data, dataSize);
      return 0;
    }
  }
  // RegQueryValueA: the default value of the subkey of that name.
  reg::HKey sub = nullptr;
  if (reg::OpenKey(Handle(), name, reg::kKeyQueryValue, &sub) != 0) return -1;
  uint32_t type = 0;
  uint32_t size = 0;
  long rc = reg::QueryValue(sub, "", &type, nullptr, &size);
  std::vector<char> data;
  while (rc == 0 && IsTextType(type) && size > 1) {
    data.assign(size, '\0');
    rc = reg::QueryValue(sub, "", &type, data.data(), &size);
    if (rc != static_cast<long>(platform::err::kMoreData)) break;
    rc = 0;
  }
  reg::CloseKey(sub);
  if (rc != 0 || !IsTextType(type) || size <= 1 || data.empty()) return -1;
  *text = TextOfData(data.data(), size);
  return 0;
}

int RegistryValue::Read(RegistryKey& key) {
  std::string text;
  if (key.Query(name_.c_str(), &text) != 0) return -1;
  text_ = std::move(text);
  hasText_ = true;
  valid_ = true;
  return 0;
}

int RegistryValue::SetText(const char* text) {
  hasText_ = text != nullptr;
  text_ = text ? text : "";
  valid_ = true;
  return 0;
}

int RegistryValue::Write(RegistryKey& key) {
  if (!valid_) return -1;
  const char* name = name_.c_str();
  if (name[0] == '^') {
    const std::string& text = text_;
    long rc = reg::SetValue(key.Handle(), name + 1, reg::kSz, text.c_str(), static_cast<uint32_t>(text.size()));
    return rc == 0 ? 0 : -1;
  }
  if (!hasText_) return reg::DeleteKey(key.Handle(), name) == 0 ? 0 : -1;
  // RegSetValueA: the subkey is made when missing; its default value gets the
  // text with its terminating zero.
  reg::HKey sub = nullptr;
  if (reg::CreateKey(key.Handle(), name, reg::kKeySetValue, &sub) != 0) return -1;
  long rc = reg::SetValue(sub, "", reg::kSz, text_.c_str(), static_cast<uint32_t>(text_.size() + 1));
  reg::CloseKey(sub);
  return rc == 0 ? 0 : -1;
}

}  // namespace KLV2
