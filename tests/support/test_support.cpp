/*
 * Shared helpers for the test suites: temporary directories removed on destruction, a scoped
 * KOV_ROOT, the description of the HTTP test servers, mapping of host paths for Windows builds,
 * and whole-file reads and writes. Servers::Get loads its description once per process and gives
 * every later caller the same object or the same reason for failing.
 */
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/http.h"
#include "platform/module.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace kovtest {
namespace {

// Sets or removes one variable; on Windows an empty value given to _putenv_s removes it.
void SetEnv(const char* name, const std::string& value, bool set) {
#ifdef _WIN32
  _putenv_s(name, set ? value.c_str() : "");
#else
  if (set) ::setenv(name, value.c_str(), 1); else ::unsetenv(name);
#endif
}

}  // namespace

TempDir::TempDir() {
  // One generator serves all TempDirs and is seeded once; when a drawn name already exists,
  // create_directory returns false and the loop draws another.
  static std::mt19937_64 rng(std::random_device{}());
  fs::path base = fs::temp_directory_path();
  for (;;) {
    fs::path candidate = base / ("kovtest-" + std::to_string(rng() % 100000000000ull));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate.string();
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; whatever cannot be removed stays.
  fs::remove_all(path_, ec);
}

std::string TempDir::windows() const { return platform::WindowsPath(path_); }

ScopedKovRoot::ScopedKovRoot() {
  if (const char* old = std::getenv("KOV_ROOT")) {
    old_ = old;
    hadOld_ = true;
  }
  // The previous value is saved first so the destructor can restore it, or remove the variable
  // when none was set.
  SetEnv("KOV_ROOT", dir_.native(), true);
}

ScopedKovRoot::~ScopedKovRoot() { SetEnv("KOV_ROOT", old_, hadOld_); }

const Servers* Servers::Get(std::string* why) {
  static Servers servers;
  static std::string reason;
  // The lambda runs only on the first call; its result and reason are kept for the rest of the
  // run.
  static bool loaded = [] {
    const char* file = std::getenv("KOV_TEST_SERVERS");
    if (!file || !*file) {
      reason = "KOV_TEST_SERVERS is not set: run the suite through ctest (the servers fixture)";
      return false;
    }
    std::ifstream in(BuildPath(file));
    if (!in) {
      reason = std::string("no test servers: cannot read ") + file;
      return false;
    }
    std::string line;
    // Lines are KEY=value; lines without '=' and unknown keys are skipped, and a key given twice
    // keeps its last value.
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "NGINX_PORT") servers.nginxPort = static_cast<uint16_t>(std::stoi(value));
      else if (key == "FAULT_PORT") servers.faultPort = static_cast<uint16_t>(std::stoi(value));
      else if (key == "DOCROOT") servers.docroot = BuildPath(value);
    }
    // All three entries are required, and a port of 0 counts as missing.
    if (!servers.nginxPort || !servers.faultPort || servers.docroot.empty()) {
      reason = std::string("incomplete test server description in ") + file;
      return false;
    }
    return true;
  }();
  if (!loaded && why) *why = reason;
  return loaded ? &servers : nullptr;
}

std::string Servers::NginxUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(nginxPort) + path;
}

std::string Servers::FaultUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(faultPort) + path;
}

std::string Servers::PutFile(const std::string& relative, const std::vector<uint8_t>& content) const {
  fs::path p = fs::path(docroot) / relative;
  fs::create_directories(p.parent_path());
  WriteNativeFile(p.string(), content);
  // Returns the URL path for NginxUrl: PutFile("a/b.bin", ...) gives "/a/b.bin".
  return "/" + relative;
}

std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  // Byte for byte the same as PatternByte, so content made here matches what the fault server
  // sends for the same size and seed.
  for (size_t i = 0; i < size; ++i) v[i] = PatternByte(i, seed);
  return v;
}

std::string BuildPath(const std::string& path) {
#ifdef _WIN32
  // An absolute POSIX path becomes a Z: path with backslashes, /tmp/x giving Z:\tmp\x; other
  // paths, and every path outside Windows builds, pass unchanged.
  if (!path.empty() && path[0] == '/') {
    std::string windows = "Z:" + path;
    for (char& c : windows) c = c == '/' ? '\\' : c;
    return windows;
  }
#endif
  return path;
}

std::string BuildWindowsPath(const std::string& path) {
#ifdef _WIN32
  return BuildPath(path);
#else
  // canonical resolves the path first and throws when it does not exist.
  return platform::WindowsPath(std::filesystem::canonical(path).string());
#endif
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(BuildPath(std::string(KOV_TEST_SOURCE_DIR) + "/" + relative), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // Empty when the file cannot be opened.
  return in ? text.str() : "";
}

std::string HttpGet(const std::string& url) {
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

bool UnderWine() {
#ifdef _WIN32
  static const bool wine = [] {
    auto ntdll = platform::Module::Load("ntdll.dll");
    // Only the presence of this ntdll export is checked, and the answer is cached.
    return ntdll && ntdll->Find("wine_get_version") != nullptr;
  }();
  return wine;
#else
  return false;
#endif
}

std::vector<uint8_t> ReadNativeFile(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  // These helpers report no errors: a missing file reads as empty, and a failed write goes
  // unnoticed.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteNativeFile(const std::string& nativePath, const std::vector<uint8_t>& content) {
  std::ofstream out(nativePath, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

std::string ReadNativeText(const std::string& nativePath) {
  std::ifstream in(nativePath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kovtest
