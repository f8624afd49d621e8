/*
 * Implements the shared log writer. Each member holds m_Lock for its whole body, so a task and its
 * workers may call Write at the same time and each entry reaches the file in one piece. Write does
 * nothing until Open has succeeded, and Close may run more than once, as the destructor also calls
 * it.
 */
#include "HttpLogFile.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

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
  // The first pass formats into the 512-byte buffer and returns the full length the text needs. A
  // longer entry is formatted again from the copied va_list into a string of n + 1 bytes, which
  // leaves room for the NUL, and is then cut back to n.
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
  // Each entry ends in "\r\n" as the log's text-mode stream leaves it in
  // the file (on Windows "\r\r\n").
  text.append("\r\n");
  text = platform::TextModeBytes(text);
  uint32_t done = 0;
  m_File.Write(text.data(), static_cast<uint32_t>(text.size()), &done);
}

void CHttpLogFile::Close() {
  std::lock_guard<platform::CriticalSection> guard(m_Lock);
  if (m_File.IsOpen()) m_File.Close();
}
