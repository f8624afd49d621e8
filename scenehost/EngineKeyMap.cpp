#include "EngineKeyMap.h"

#include <cstddef>

namespace {

// The letters by keyboard row with their scan codes. Each letter has an
// entry under its upper-case code and one under its lower-case code (the
// lower-case codes 0x61 to 0x7A are also the virtual keys of the numeric
// keypad and of F1 to F11, which therefore give these codes too).
struct Row {
  const char* letters;
  int32_t firstCode;
};
constexpr Row kRows[] = {{"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};

struct Key {
  uint32_t virtualKey;
  int32_t code;
};
constexpr Key kOthers[] = {
    {0x20, 57},   // space
    {0x26, 200},  // up
    {0x25, 203},  // left
    {0x27, 205},  // right
    {0x28, 208},  // down
    {14, 14},     // no key of the platform has this code
};

const EngineKeyMap g_keyMap;  // filled when the library is loaded

}  // namespace

const EngineKeyMap& EngineKeyMap::Instance() { return g_keyMap; }

EngineKeyMap::EngineKeyMap() {
  for (const Row& row : kRows) {
    int32_t code = row.firstCode;
    for (const char* c = row.letters; *c; ++c, ++code) {
      map_[static_cast<uint32_t>(*c)] = code;
      map_[static_cast<uint32_t>(*c - 'A' + 'a')] = code;
    }
  }
  for (const Key& key : kOthers) map_[key.virtualKey] = key.code;
}

int32_t EngineKeyMap::Lookup(uint32_t virtualKey) const {
  // A miss is not added to the map: key codes come from outside and would
  // make it grow without end.
  const auto it = map_.find(virtualKey);
  return it == map_.end() ? 0 : it->second;
}
