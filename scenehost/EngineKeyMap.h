// EngineKeyMap: the virtual-key code of a keyboard message to the engine's
// key code (DirectInput keyboard scan codes). One process-wide map, filled
// when the library is loaded.
#pragma once

#include <cstdint>
#include <map>

class EngineKeyMap {
 public:
  // The process-wide map.
  static const EngineKeyMap& Instance();

  EngineKeyMap();
  // The engine code of a virtual-key code; 0 for a key without an entry
  // (F12, Enter, Backspace, ...).
  int32_t Lookup(uint32_t virtualKey) const;
  const std::map<uint32_t, int32_t>& Entries() const { return map_; }

 private:
  std::map<uint32_t, int32_t> map_;
};
