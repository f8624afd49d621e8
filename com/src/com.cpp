/*
 * Converts text between UTF-16 and a multibyte code page, and formats GUIDs as text; any failed
 * conversion yields an empty string.
 */
#include "kov/com/com.h"

namespace kov::com {

std::wstring Widen(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  // The first call, with no buffer, only measures; the second fills a string of exactly that
  // length, so a failed measure gives an empty result.
  const int n = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text, UINT codePage) {
  if (text.empty()) return {};
  const int n =
      ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring GuidString(REFGUID guid) {
  wchar_t text[40] = {};
  // StringFromGUID2 counts the terminating null: a braced 38-character GUID returns 39, and the
  // string keeps 38.
  const int n = ::StringFromGUID2(guid, text, 40);
  return n > 0 ? std::wstring(text, static_cast<size_t>(n - 1)) : std::wstring();
}

}  // namespace kov::com
