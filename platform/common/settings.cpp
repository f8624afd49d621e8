// Settings read through the registry service, the same way on both systems.
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/trust.h"

namespace platform {

// The first query passes a null buffer to learn the type and size. Only a string type with 0 <
// size ≤ maxSize is read. The second query may report fewer bytes, so the text is cut to that
// count and then stripped of trailing NULs.
bool reg::ReadString(HKey root, const char* subKey, const char* name, std::string* value, uint32_t maxSize) {
  HKey key = nullptr;
  if (OpenKey(root, subKey, kKeyQueryValue, &key) != 0) return false;
  uint32_t type = 0, size = 0;
  std::string text;
  if (QueryValue(key, name, &type, nullptr, &size) == 0 && type == kSz && size > 0 && size <= maxSize) {
    text.resize(size);
    if (QueryValue(key, name, &type, text.data(), &size) != 0 || type != kSz)
      text.clear();
    else if (size < text.size())
      text.resize(size);
    while (!text.empty() && text.back() == '\0') text.pop_back();
  }
  CloseKey(key);
  // A value of only NULs also ends up empty and counts as a failure. *value is written only on
  // success.
  if (text.empty()) return false;
  *value = std::move(text);
  return true;
}

std::vector<std::string> TrustedSigners(const char* settingsKey) {
  // The machine's list is a policy: a user's value counts only when the
  // machine has none.
  std::string text;
  if (!reg::ReadString(reg::LocalMachine(), settingsKey, kTrustedSignersValue, &text) &&
      !reg::ReadString(reg::CurrentUser(), settingsKey, kTrustedSignersValue, &text))
    return {};
  std::vector<std::string> signers;
  size_t start = 0;
  // Using <= processes the segment after the last ';'. "A; B;" yields "A" and "B", while the empty
  // final segment and any blank-only segments are skipped.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string name = text.substr(start, end - start);
    const size_t first = name.find_first_not_of(" \t");
    const size_t last = name.find_last_not_of(" \t");
    if (first != std::string::npos) signers.push_back(name.substr(first, last - first + 1));
    start = end + 1;
  }
  return signers;
}

}  // namespace platform
