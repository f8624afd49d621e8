// StringUtil: stateless text operations.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "internal.h"
#include "klv2/strings.h"

namespace KLV2 {

// Compares in ASCII upper case up to the first difference and returns the difference of those two
// upper-cased characters as signed chars. For example, "abc" against "ABD" gives 'C' - 'D' = -1.
// If either argument is null, the result is -1.
int CompareNoCaseText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return -1;
  size_t i = 0;
  while (a[i] != '\0' && b[i] != '\0' && UpperAscii(a[i]) == UpperAscii(b[i])) ++i;
  return static_cast<signed char>(UpperAscii(a[i])) - static_cast<signed char>(UpperAscii(b[i]));
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLooseBlank(char c) { return c == ' ' || c == '"'; }

// Has no fields, so one instance serves any caller. Destroy clears the kTypeStringUtil singleton
// slot when it holds this object, then destroys normally.
class StringUtilImp final : public ElementImp<StringUtil, kTypeStringUtil> {
 public:
  int Destroy() override {
    ClearSingletonIfSelf(kTypeStringUtil, this);
    return ElementImp::Destroy();
  }

  char ToUpper(char c) override { return UpperAscii(c); }
  char ToLower(char c) override { return LowerAscii(c); }

  int GetLength(const char* text) override {
    return text ? static_cast<int>(std::strlen(text)) : 0;
  }

  // Case-sensitive. The result is 0 for equal texts and -1 otherwise, including when either
  // argument is null.
  int IsEqual(const char* a, const char* b) override {
    return (a && b && std::strcmp(a, b) == 0) ? 0 : -1;
  }

  int CompareNoCase(const char* a, const char* b) override { return CompareNoCaseText(a, b); }

  // Only '*' is special, and letters match without regard to ASCII case. On a mismatch after a
  // star, the pattern goes back to just after that star and the text moves on one character, so
  // the star absorbs one more character. For example, "readme.txt" matches "*.TXT". Stars left
  // over when the text ends are skipped, so "abc" also matches "abc*". The result is 0 for a match
  // and -1 otherwise.
  int MatchWildcard(const char* text, const char* pattern) override {
    if (text == nullptr || pattern == nullptr) return -1;
    const char* resume = nullptr;  // the pattern just after the last '*'
    while (*text != '\0') {
      if (*pattern == '*') {
        resume = ++pattern;
        continue;
      }
      if (*pattern != '\0' && UpperAscii(*text) == UpperAscii(*pattern)) {
        ++text;
        ++pattern;
        continue;
      }
      if (resume == nullptr) return -1;
      pattern = resume;
      ++text;
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0' ? 0 : -1;
  }

  // Spaces and double quotes are ignored everywhere, case is ignored, and a CR can end a text. For
  // example, "\"Main Path\"" equals "mainpath" and gives 0. An empty or CR-led argument never
  // matches, and any difference gives 1.
  int CompareLoose(const char* a, const char* b) override {
    if (a == nullptr || b == nullptr) return 1;
    if (*a == '\0' || *a == '\r' || *b == '\0' || *b == '\r') return 1;
    for (;;) {
      while (IsLooseBlank(*a)) ++a;
      while (IsLooseBlank(*b)) ++b;
      // Once a has ended, the texts are equal only if b has also reached its zero, or if both
      // stand at a CR.
      if (*a == '\0' || *a == '\r') {
        if (*b == '\0') return 0;
        return (*a == '\r' && *b == '\r') ? 0 : 1;
      }
      if (*b == '\0' || UpperAscii(*a) != UpperAscii(*b)) return 1;
      ++a;
      ++b;
    }
  }

  // Case-insensitive. The cursor moves past the prefix only on a full match, which returns 0.
  // Otherwise the result is 1 and the cursor is untouched. An empty prefix always matches.
  int SkipPrefix(const char** cursor, const char* prefix) override {
    if (cursor == nullptr || *cursor == nullptr || prefix == nullptr) return 1;
    const char* text = *cursor;
    while (*prefix != '\0') {
      if (*text == '\0' || UpperAscii(*text) != UpperAscii(*prefix)) return 1;
      ++text;
      ++prefix;
    }
    *cursor = text;
    return 0;
  }

  // A '*' skips forward to the first character equal to the one after the star, with no
  // backtracking. For example, cursor "key = value" with pattern "*=" leaves the cursor at "
  // value". A trailing star ends the match without consuming anything, so "ab*" on "abcd" leaves
  // the cursor at "cd".
  int SkipPattern(const char** cursor, const char* pattern) override {
    if (cursor == nullptr || *cursor == nullptr || pattern == nullptr) return 1;
    const char* text = *cursor;
    const char* matchedEnd = text;
    while (*pattern != '\0') {
      if (*pattern == '*') {
        ++pattern;
        if (*pattern == '\0') break;
        while (*text != '\0' && UpperAscii(*text) != UpperAscii(*pattern)) ++text;
        if (*text == '\0') return 1;
      } else if (*text == '\0' || UpperAscii(*text) != UpperAscii(*pattern)) {
        return 1;
      }
      ++text;
      ++pattern;
      matchedEnd = text;
    }
    *cursor = matchedEnd;
    return 0;
  }

  // Non-overlapping matches are counted first so the result can be allocated at its exact size.
  // The old buffer is released with FreeMemory, so *text must come from AllocMemory. For example,
  // "a.b.c" with "." replaced by "::" has 2 matches and a new length of 5 - 2 + 4 = 7. The result
  // is 1 when text is null, 2 on allocation failure with *text unchanged, and 0 otherwise,
  // including when there is nothing to do.
  int ReplaceAll(char** text, const char* find, const char* replacement) override {
    if (text == nullptr) return 1;
    if (*text == nullptr || find == nullptr || *find == '\0') return 0;
    if (replacement == nullptr) replacement = "";
    size_t findLength = std::strlen(find);
    size_t replaceLength = std::strlen(replacement);
    size_t count = 0;
    for (const char* at = std::strstr(*text, find); at; at = std::strstr(at + findLength, find)) {
      ++count;
    }
    if (count == 0) return 0;
    size_t length = std::strlen(*text);
    // The subtraction cannot wrap, because count * findLength is at most length.
    size_t newLength = length - count * findLength + count * replaceLength;
    char* result = static_cast<char*>(AllocMemory(newLength + 1));
    if (result == nullptr) return 2;
    char* out = result;
    const char* in = *text;
    for (const char* at = std::strstr(in, find); at; at = std::strstr(in, find)) {
      std::memcpy(out, in, static_cast<size_t>(at - in));
      out += at - in;
      std::memcpy(out, replacement, replaceLength);
      out += replaceLength;
      in = at + findLength;
    }
    std::strcpy(out, in);
    FreeMemory(*text);
    *text = result;
    return 0;
  }

  // Copies at most size characters; a null buffer only advances the cursor. The delimiter is
  // consumed and the zero written only while copied < size. A token of size or more characters
  // therefore fills the buffer with no terminator and leaves the cursor on the rest of the token.
  void ReadToken(const char** cursor, char delimiter, char* buffer, int size) override {
    if (cursor == nullptr || *cursor == nullptr) return;
    const char* text = *cursor;
    int copied = 0;
    while (*text != '\0' && *text != delimiter && copied < size) {
      if (buffer) buffer[copied] = *text;
      ++copied;
      ++text;
    }
    if (*text != '\0' && *text == delimiter && copied < size) ++text;
    if (buffer && copied < size) buffer[copied] = '\0';
    *cursor = text;
  }

  // A byte search in data of the given length, which need not be zero-terminated, starting at
  // start. It returns the offset of the first match, or -1 when there is none, the pattern is
  // empty or start is negative.
  int FindText(const char* pattern, const char* data, int length, int start) override {
    if (pattern == nullptr || data == nullptr || *pattern == '\0' || start < 0) return -1;
    int patternLength = static_cast<int>(std::strlen(pattern));
    for (int at = start; at + patternLength <= length; ++at) {
      if (std::memcmp(data + at, pattern, static_cast<size_t>(patternLength)) == 0) return at;
    }
    return -1;
  }

  // Each of the three parts takes one or two hex digits, and the parts are stored in reverse order
  // with 255 last. For example, "#1A2B3C" gives {0x3C, 0x2B, 0x1A, 255}. "#123" fails, because its
  // third part has no digits.
  int ParseColor(const char* text, uint8_t out[4]) override {
    if (text == nullptr || out == nullptr || *text != '#') return 1;
    ++text;
    int parts[3];
    for (int& part : parts) {
      int digits = 0;
      part = 0;
      while (digits < 2 && HexValue(*text) >= 0) {
        part = part * 16 + HexValue(*text);
        ++text;
        ++digits;
      }
      if (digits == 0) return 1;
    }
    out[0] = static_cast<uint8_t>(parts[2]);
    out[1] = static_cast<uint8_t>(parts[1]);
    out[2] = static_cast<uint8_t>(parts[0]);
    out[3] = 255;
    return 0;
  }

  // Writes '#' and six uppercase hex digits of the low 24 bits, which is 8 bytes including the
  // zero. For example, 0x1A2B3C gives "#1A2B3C".
  int FormatColor(int rgb, char* buffer, int size) override {
    if (buffer == nullptr || size < 9) return 1;
    static const char kDigits[] = "0123456789ABCDEF";
    uint32_t value = static_cast<uint32_t>(rgb) & 0xFFFFFFu;
    buffer[0] = '#';
    for (int i = 0; i < 6; ++i) buffer[1 + i] = kDigits[(value >> (20 - 4 * i)) & 0xF];
    buffer[7] = '\0';
    return 0;
  }

  // Leading characters are skipped up to the first digit, point or comma, and any '-' among them
  // makes the value negative. The first point or comma starts the fraction, and later ones are
  // ignored. For example, "x-3,25" gives -3.25. A sign after the number has started stops parsing
  // and returns 1.
  int ParseFloat(const char* text, float* out) override {
    if (text == nullptr || out == nullptr) return 1;
    bool negative = false;
    while (*text != '\0' && !IsDigit(*text) && *text != '.' && *text != ',') {
      if (*text == '-') negative = true;
      ++text;
    }
    double value = 0.0;
    double scale = 0.0;  // 0 while in the integer part
    int result = 0;
    for (; *text != '\0'; ++text) {
      char c = *text;
      if (IsDigit(c)) {
        if (scale == 0.0) {
          value = value * 10.0 + (c - '0');
        } else {
          value += (c - '0') * scale;
          scale /= 10.0;
        }
      } else if (c == '.' || c == ',') {
        if (scale == 0.0) scale = 0.1;
      } else if (c == '+' || c == '-') {
        result = 1;
        break;
      } else {
        break;
      }
    }
    if (value > FLT_MAX) value = FLT_MAX;
    *out = static_cast<float>(negative ? -value : value);
    return result;
  }

  // NaN is written as 0, and the value is clamped to the float range. The whole part comes from
  // %.0f, and fraction digits follow one by one until the remainder drops below FLT_EPSILON or the
  // buffer is full. For example, 2.5 gives "2", then ".", then 5 with remainder 0, so "2.5".
  // Output is cut to size - 1 characters.
  int FormatFloat(float value, char* buffer, int size) override {
    if (buffer == nullptr || size <= 0) return 1;
    double v = value;
    if (std::isnan(v)) v = 0.0;
    if (v > FLT_MAX) v = FLT_MAX;
    if (v < -FLT_MAX) v = -FLT_MAX;
    int used = 0;
    auto put = [&](char c) {
      if (used < size - 1) buffer[used++] = c;
    };
    if (v < 0) {
      put('-');
      v = -v;
    }
    double whole = std::floor(v);
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.0f", whole);
    for (const char* d = digits; *d; ++d) put(*d);
    double fraction = v - whole;
    if (fraction >= FLT_EPSILON) {
      put('.');
      while (fraction >= FLT_EPSILON && used < size - 1) {
        fraction *= 10.0;
        double digit = std::floor(fraction);
        put(static_cast<char>('0' + static_cast<int>(digit)));
        fraction -= digit;
      }
    }
    buffer[used] = '\0';
    return 0;
  }

  // *out is set to 0 first. Every non-digit before the first digit is skipped, and any '-' among
  // them negates the value, so "abc-42x" gives -42. Overflow wraps in unsigned arithmetic instead
  // of failing, and the result is always 0.
  int ParseInt(const char* text, int* out) override {
    if (out == nullptr) return 0;
    *out = 0;
    if (text == nullptr) return 0;
    bool negative = false;
    while (*text != '\0' && !IsDigit(*text)) {
      if (*text == '-') negative = true;
      ++text;
    }
    uint32_t value = 0;
    while (IsDigit(*text)) value = value * 10u + static_cast<uint32_t>(*text++ - '0');
    if (negative) value = 0u - value;
    *out = static_cast<int>(value);
    return 0;
  }

  // Digits are collected in reverse. The magnitude comes from unsigned negation, so INT_MIN is
  // formatted too. Output keeps its leading characters when cut to size - 1; for example, -305
  // with size 3 gives "-3".
  int FormatInt(int value, char* buffer, int size) override {
    if (buffer == nullptr || size <= 0) return 0;
    char digits[16];
    int count = 0;
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10u);
      magnitude /= 10u;
    } while (magnitude != 0);
    int used = 0;
    if (value < 0 && used < size - 1) buffer[used++] = '-';
    while (count > 0 && used < size - 1) buffer[used++] = digits[--count];
    buffer[used] = '\0';
    return 0;
  }
};

}  // namespace

// Uses nothrow new, so a failed allocation yields nullptr.
Element* NewStringUtilImp() { return new (std::nothrow) StringUtilImp(); }

}  // namespace KLV2
