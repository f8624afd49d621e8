#include "HttpLogFile.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// The line end of an entry as the text-mode stream leaves it in the file.
#ifdef _WIN32
constexpr std::string_view kLineEnd = "\r\r\n";
#else
constexpr std::string_view kLineEnd = "\r\n";
#endif

}  // namespace

bool CHttpLogFile::Open(std::string_view path) {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  if (m_File.IsOpen()) m_File.Close();
  if (path.empty()) return false;
  m_File = platform::File::Open(path, platform::kAccessWrite, platform::kShareRead | platform::kShareWrite,
                                platform::Disposition::kCreateAlways);
  return m_File.IsOpen();
}

bool CHttpLogFile::IsOpen() {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  return m_File.IsOpen();
}

void CHttpLogFile::Write(const char* format, ...) {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  if (!m_File.IsOpen()) return;
  char small[512];
  std::string text;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(copy);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    text.assign(small, static_cast<size_t>(n));
  } else {
    text.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<size_t>(n));
  }
  va_end(copy);
#ifdef _WIN32
  // A text-mode stream writes every "\n" of the text as "\r\n".
  std::string translated;
  for (char c : text) {
    if (c == '\n') translated += '\r';
    translated += c;
  }
  text.swap(translated);
#endif
  text.append(kLineEnd);
  uint32_t done = 0;
  m_File.Write(text.data(), static_cast<uint32_t>(text.size()), &done);
}

void CHttpLogFile::Close() {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  if (m_File.IsOpen()) m_File.Close();
}
