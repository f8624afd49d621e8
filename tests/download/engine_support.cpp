#include "engine_support.h"

#include <cstring>
#include <sstream>

#include "platform/http.h"

namespace dltest {
namespace {

std::string Get(const std::string& url) {
  auto session = platform::http::Session::Open("kov tests");
  if (!session) return "";
  auto request = platform::http::Request::OpenUrl(*session, url, platform::http::kFlagReload);
  if (!request) return "";
  std::string body;
  char buffer[4096];
  uint32_t read = 0;
  while (request->Read(buffer, sizeof buffer, &read) && read > 0) body.append(buffer, read);
  return body;
}

}  // namespace

uint64_t FaultBytes(const kovtest::Servers& servers, const std::string& key) {
  // Answers still being sent would add to the count: wait until none is.
  std::string stats;
  WaitUntil([&] {
    stats = Get(servers.FaultUrl("/stats?key=" + key));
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
  Get(servers.FaultUrl("/reset?key=" + key));
}

}  // namespace dltest
