#include "engine_support.h"

#include <cstring>
#include <sstream>

namespace dltest {

using kovtest::HttpGet;

uint64_t FaultBytes(const kovtest::Servers& servers, const std::string& key) {
  // Answers still being sent would add to the count: wait until none is.
  std::string stats;
  WaitUntil([&] {
    stats = HttpGet(servers.FaultUrl("/stats?key=" + key));
    return stats.find("active=0") != std::string::npos;
  }, 10000);
  std::istringstream lines(stats);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("bytes=", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

void FaultReset(const kovtest::Servers& servers, const std::string& key) {
  FaultBytes(servers, key);  // let answers in flight end first
  HttpGet(servers.FaultUrl("/reset?key=" + key));
}

}  // namespace dltest
