// The per-task log writer that a task and its workers share. One plain-text
// line per entry, ended by "\r\n" as the engine's text-mode stream writes it
// (on Windows the stream turns the "\n" into "\r\n" once more). No time
// stamps: the messages begin with "DONE -->" or "ERROR -->".
#pragma once

#include <string_view>

#include "platform/file.h"
#include "platform/thread.h"

#if defined(__GNUC__)
#define KOV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KOV_PRINTF_FORMAT(f, a)
#endif

class CHttpLogFile {
 public:
  CHttpLogFile() = default;
  ~CHttpLogFile() { Close(); }
  CHttpLogFile(const CHttpLogFile&) = delete;
  CHttpLogFile& operator=(const CHttpLogFile&) = delete;

  // Closes any open file, then creates (truncates) path, shared for reading
  // and writing by others. An empty path leaves the writer closed.
  bool Open(std::string_view path);
  // One entry: the format with its arguments, then the line end. The format
  // is always one of the engine's own texts.
  void Write(const char* format, ...) KOV_PRINTF_FORMAT(2, 3);
  void Close();
  bool IsOpen();

 private:
  platform::CriticalSection m_Lock;
  platform::File m_File;
};
