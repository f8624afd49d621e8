// The Linux HTTP client's text handling on arbitrary bytes: the first line
// as a URL (and what a request made of it would send), every line as a
// response header line. Nothing may crash or read out of bounds, and what
// is parsed must hold together.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http_text.h"

namespace text = platform::http::text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string_view first = input.substr(0, input.find('\n'));
  text::Url url;
  if (text::ParseUrl(first, &url) == 0) {
    if (url.host.empty() || url.port == 0 || url.object.empty() || url.object.front() != '/') __builtin_trap();
    const std::string target = text::EncodeObject(url.object);
    for (const char ch : target) {
      const auto c = static_cast<unsigned char>(ch);
      if (c <= 0x20 || c >= 0x7F) __builtin_trap();
    }  // nothing a request line cannot hold
    (void)text::Authority(url.host, url.port);
  }
  (void)text::EscapeUnsafe(input);

  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start + (end < input.size() ? 1 : 0));
    const text::HeaderLine parsed = text::ParseHeaderLine(line);
    if (parsed.kind == text::HeaderLine::Kind::kField) {
      if (parsed.value.data() < line.data() || parsed.value.data() + parsed.value.size() > line.data() + line.size())
        __builtin_trap();  // the value is a view into the line
      (void)text::IsRedirectStatus(parsed.status);
    }
    start = end + 1;
  }
  return 0;
}
