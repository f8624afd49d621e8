// String and StringUtil.
#include <cstring>
#include <string>

#include "klv2_test_util.h"

namespace {

using namespace KLV2;
using klv2test::Bytes;
using klv2test::Klv2Test;
using klv2test::ReadAll;

// SetUp builds one StringUtil per test, held by util_. ASSERT_TRUE ends the test before its body
// runs if creation fails.
class StringsTest : public Klv2Test {
 protected:
  void SetUp() override {
    Klv2Test::SetUp();
    util_.reset(CreateElement<StringUtil>(kTypeStringUtil));
    ASSERT_TRUE(util_);
  }
  StringUtil* util() { return util_.get(); }

 private:
  Held<StringUtil> util_;
};

TEST_F(StringsTest, StringTextOperations) {
  Held<String> text = MakeHeld<String>(kTypeString);
  EXPECT_EQ(text->GetText(), nullptr);
  EXPECT_EQ(text->GetLength(), 0);
  // A new String has no text at all, so Truncate(0) fails. Set(nullptr) gives it an empty text,
  // and after that Truncate(0) succeeds.
  EXPECT_EQ(text->Truncate(0), 1);
  EXPECT_EQ(text->Set(nullptr), 0);
  EXPECT_STREQ(text->GetText(), "");
  EXPECT_EQ(text->Truncate(0), 0);

  EXPECT_EQ(text->Append("Kern"), 0);
  EXPECT_EQ(text->Append(nullptr), 0);
  EXPECT_EQ(text->Append("01.dll"), 0);
  EXPECT_STREQ(text->GetText(), "Kern01.dll");
  EXPECT_EQ(text->GetLength(), 10);
  // Truncate accepts lengths from 0 to the current length, here 10. Both 11 and -1 fail and leave
  // the text unchanged; 6 cuts it to six characters.
  EXPECT_EQ(text->Truncate(11), 1);
  EXPECT_EQ(text->Truncate(-1), 1);
  EXPECT_EQ(text->Truncate(6), 0);
  EXPECT_STREQ(text->GetText(), "Kern01");

  Held<String> fresh = MakeHeld<String>(kTypeString);
  EXPECT_EQ(fresh->Append("x"), 0);
  EXPECT_STREQ(fresh->GetText(), "x");

  Crunch* crunch = FacetOf<Crunch>(text.get());
  // The Crunch index starts at -1. After SetIndex(7), GetFormat(3) reports 7 while GetFormat(2)
  // reports 0.
  EXPECT_EQ(crunch->GetIndex(), -1);
  crunch->SetIndex(7);
  EXPECT_EQ(crunch->GetIndex(), 7);
  EXPECT_EQ(crunch->GetFormat(2), 0);
  EXPECT_EQ(crunch->GetFormat(3), 7);
  fresh->Set("Kern01");
  // CompareTo is case-sensitive: it gives 0 only for identical text, and 1 when compared with a
  // String that has no text.
  EXPECT_EQ(crunch->CompareTo(fresh.get()), 0);
  fresh->Set("kern01");
  EXPECT_EQ(crunch->CompareTo(fresh.get()), 1);
  Held<String> none = MakeHeld<String>(kTypeString);
  EXPECT_EQ(crunch->CompareTo(none.get()), 1);
}

TEST_F(StringsTest, SerialFormBytes) {
  struct Case {
    const char* text;  // null: a String without text
    std::vector<uint8_t> bytes;
  };
  // The serial form is a two-byte length, lowest-order byte first, that counts the closing zero,
  // followed by the text and its zero: "ab" becomes 3, 0, 'a', 'b', 0. A String without text
  // writes only length 0; an empty text writes length 1 and its zero.
  const Case cases[] = {{"ab", {0x03, 0x00, 'a', 'b', 0x00}},
                        {nullptr, {0x00, 0x00}},
                        {"", {0x01, 0x00, 0x00}}};
  for (const Case& c : cases) {
    Held<String> text = MakeHeld<String>(kTypeString);
    if (c.text) text->Set(c.text);
    Held<MemoryStream> memory = MakeHeld<MemoryStream>(kTypeMemoryStream);
    Stream* stream = FacetOf<Stream>(memory.get());
    EXPECT_EQ(FacetOf<IO>(text.get())->WriteTo(stream, 0), 0);
    EXPECT_EQ(ReadAll(stream), c.bytes) << (c.text ? c.text : "(none)");

    Held<String> back = MakeHeld<String>(kTypeString);
    back->Set("old");
    stream->Seek(0);
    EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 0);
    EXPECT_STREQ(back->GetText(), c.text ? c.text : "old") << "length 0 leaves the String alone";
  }

  // Stored text without its zero still ends with one; a cut text fails.
  Held<MemoryStream> memory = MakeHeld<MemoryStream>(kTypeMemoryStream);
  Stream* stream = FacetOf<Stream>(memory.get());
  // The length says 3, but the third byte is 'z' rather than a zero. The String keeps the first
  // two characters and closes them with a zero, giving "xy".
  const uint8_t unterminated[] = {0x03, 0x00, 'x', 'y', 'z'};
  stream->Write(unterminated, 5);
  stream->Seek(0);
  Held<String> back = MakeHeld<String>(kTypeString);
  EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 0);
  EXPECT_STREQ(back->GetText(), "xy");
  // Length 9 with only two bytes behind it: ReadFrom fails with 1 and the String keeps its earlier
  // text.
  const uint8_t cut[] = {0x09, 0x00, 'a', 'b'};
  memory->SetData(cut, 4);
  stream->Seek(0);
  EXPECT_EQ(FacetOf<IO>(back.get())->ReadFrom(stream, 0), 1);
  EXPECT_STREQ(back->GetText(), "xy");

  // No serial form for 65535 bytes and more.
  std::string longText(65534, 'a');
  // 65534 characters plus the closing zero make 65535, which the two-byte length field refuses.
  // One character fewer gives 65534, which is written.
  Held<String> huge = MakeHeld<String>(kTypeString);
  huge->Set(longText.c_str());
  memory->SetData(nullptr, 0);
  stream->Seek(0);
  EXPECT_NE(FacetOf<IO>(huge.get())->WriteTo(stream, 0), 0);
  longText.pop_back();
  huge->Set(longText.c_str());
  EXPECT_EQ(FacetOf<IO>(huge.get())->WriteTo(stream, 0), 0);
}

TEST_F(StringsTest, Comparisons) {
  // CompareNoCase ignores case and returns the sign of the first difference, and -1 when a text is
  // null. IsEqual gives 0 only for equal text and -1 otherwise, including when both are null.
  EXPECT_EQ(util()->CompareNoCase("FireFox\\", "Firefox\\"), 0);
  EXPECT_LT(util()->CompareNoCase("abc", "abd"), 0);
  EXPECT_GT(util()->CompareNoCase("abcd", "ABC"), 0);
  EXPECT_EQ(util()->CompareNoCase(nullptr, "a"), -1);
  EXPECT_EQ(util()->IsEqual("..", ".."), 0);
  EXPECT_EQ(util()->IsEqual(".", ".."), -1);
  EXPECT_EQ(util()->IsEqual(nullptr, nullptr), -1);

  struct Loose {
    const char* a;
    const char* b;
    int result;
  };
  // CompareLoose returns only 0 or 1 and ignores case, spaces and quotes. A trailing \r on the
  // first text is accepted even when the second lacks it, but not the other way round. Empty
  // texts, a leading \r and null never match.
  const Loose loose[] = {{"MainPath", "MainPath", 0},      {"MainPath", "\"MainPath\"", 0},
                         {"MainPath", "main path", 0},     {"\"Main Path\"", "MAINPATH", 0},
                         {"MainPath\r", "MainPath\r", 0},  {"MainPath\r", "MainPath", 0},
                         {"MainPath", "MainPath\r", 1},    {"MainPath", "MainPaths", 1},
                         {"MainPaths", "MainPath", 1},     {"", "", 1},
                         {"", "x", 1},                     {"x", "", 1},
                         {"\rx", "\rx", 1},                {nullptr, "x", 1}};
  for (const Loose& c : loose) {
    EXPECT_EQ(util()->CompareLoose(c.a, c.b), c.result)
        << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null");
  }

  struct Wild {
    const char* text;
    const char* pattern;
    int result;
  };
  // MatchWildcard ignores case and lets * match any run of characters, including none. The pattern
  // must cover the whole text, so "ab" fails against "abc". A null text gives -1.
  const Wild wild[] = {{"Kern01.dll", "*.DLL", 0}, {"Kern01.dll", "kern*", 0}, {"abc", "a*c", 0},
                       {"abc", "*", 0},           {"abc", "abc**", 0},       {"abc", "ab", -1},
                       {"abc", "x*", -1},         {"", "*", 0},              {nullptr, "*", -1}};
  for (const Wild& c : wild) {
    EXPECT_EQ(util()->MatchWildcard(c.text, c.pattern), c.result)
        << (c.text ? c.text : "null") << " ~ " << c.pattern;
  }
}

TEST_F(StringsTest, CursorOperations) {
  const char* cursor = "Firefox\\PluginSetup.xpi";
  // SkipPrefix ignores case and on a match moves the cursor past the prefix; on a mismatch it
  // returns 1 and leaves the cursor where it was. An empty prefix matches, a prefix longer than
  // the text fails, and a null cursor gives 1.
  EXPECT_EQ(util()->SkipPrefix(&cursor, "FireFox\\"), 0);
  EXPECT_STREQ(cursor, "PluginSetup.xpi");
  EXPECT_EQ(util()->SkipPrefix(&cursor, "Drivers01\\"), 1);
  EXPECT_STREQ(cursor, "PluginSetup.xpi");
  EXPECT_EQ(util()->SkipPrefix(&cursor, ""), 0);
  EXPECT_STREQ(cursor, "PluginSetup.xpi");
  EXPECT_EQ(util()->SkipPrefix(&cursor, "PluginSetup.xpi!"), 1);
  EXPECT_EQ(util()->SkipPrefix(nullptr, "x"), 1);

  cursor = "name=value;rest";
  // SkipPattern matches a wildcard pattern against the start of the text, ignoring case, and moves
  // the cursor to just after the matched part, so "N*=" leaves "value;rest". A failing pattern
  // leaves the cursor unchanged.
  EXPECT_EQ(util()->SkipPattern(&cursor, "N*="), 0);
  EXPECT_STREQ(cursor, "value;rest");
  EXPECT_EQ(util()->SkipPattern(&cursor, "*;"), 0);
  EXPECT_STREQ(cursor, "rest");
  EXPECT_EQ(util()->SkipPattern(&cursor, "*x"), 1);
  EXPECT_STREQ(cursor, "rest");

  char token[8];
  cursor = "alpha,beta";
  // ReadToken copies the text before the separator into token and moves the cursor past the
  // separator. The last token takes the rest of the text and leaves the cursor at the empty end.
  util()->ReadToken(&cursor, ',', token, sizeof token);
  EXPECT_STREQ(token, "alpha");
  EXPECT_STREQ(cursor, "beta");
  util()->ReadToken(&cursor, ',', token, sizeof token);
  EXPECT_STREQ(token, "beta");
  EXPECT_STREQ(cursor, "");

  const char data[] = "abc\0abcd";
  // FindText searches the given byte count, past the embedded zero. "bcd" sits at 5, but with only
  // 7 bytes its 'd' falls outside, giving -1. Start 1 skips the "abc" at 0 and finds the one at 4.
  EXPECT_EQ(util()->FindText("bcd", data, 8, 0), 5);
  EXPECT_EQ(util()->FindText("bcd", data, 7, 0), -1);
  EXPECT_EQ(util()->FindText("abc", data, 8, 1), 4);
}

TEST_F(StringsTest, ReplaceAll) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* result;
  };
  // Matches are replaced left to right without overlap, so "aaaa" with "aa" replaced by "b" gives
  // "bb". An empty replacement deletes each match.
  const Case cases[] = {{"a.b.c", ".", "\\", "a\\b\\c"},
                        {"aaaa", "aa", "b", "bb"},
                        {"xyz", "q", "r", "xyz"},
                        {"%1 and %1", "%1", "", " and "},
                        {"ab", "ab", "longer text", "longer text"}};
  for (const Case& c : cases) {
    // ReplaceAll takes the text's address and may swap in a new buffer, for example when "ab"
    // grows into "longer text". The text therefore comes from AllocMemory and goes back through
    // FreeMemory.
    char* text = static_cast<char*>(AllocMemory(std::strlen(c.text) + 1));
    std::strcpy(text, c.text);
    EXPECT_EQ(util()->ReplaceAll(&text, c.find, c.replacement), 0);
    EXPECT_STREQ(text, c.result);
    FreeMemory(text);
  }
  EXPECT_EQ(util()->ReplaceAll(nullptr, "a", "b"), 1);
}

TEST_F(StringsTest, NumbersAndColours) {
  char buffer[32];
  // The colour formats as "#RRGGBB", seven characters plus the zero. A buffer of exactly 8 bytes
  // is still refused with 1.
  EXPECT_EQ(util()->FormatColor(0x12AB34, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "#12AB34");
  EXPECT_EQ(util()->FormatColor(0x12AB34, buffer, 8), 1);
  uint8_t colour[4] = {};
  EXPECT_EQ(util()->ParseColor("#12AB34", colour), 0);
  // ParseColor stores the parsed bytes in the reverse of their order in the text, then 0xFF as the
  // fourth byte. A short text, or one without '#', fails with 1.
  EXPECT_EQ(colour[0], 0x34);
  EXPECT_EQ(colour[1], 0xAB);
  EXPECT_EQ(colour[2], 0x12);
  EXPECT_EQ(colour[3], 0xFF);
  EXPECT_EQ(util()->ParseColor("#12AB", colour), 1);
  EXPECT_EQ(util()->ParseColor("12AB34", colour), 1);

  struct IntCase {
    const char* text;
    int value;
  };
  // ParseInt takes the first signed number anywhere in the text and stops at the first non-digit,
  // so "x=007,8" gives 7. A text without digits gives 0 and still returns 0.
  for (IntCase c : {IntCase{"42", 42}, IntCase{"size: -17px", -17}, IntCase{"none", 0},
                    IntCase{"x=007,8", 7}}) {
    int value = 99;
    EXPECT_EQ(util()->ParseInt(c.text, &value), 0);
    EXPECT_EQ(value, c.value) << c.text;
  }
  struct FormatCase {
    int value;
    int size;
    const char* text;
  };
  // A buffer that is too small truncates instead of failing: 12345 in 4 bytes gives "123" plus the
  // zero.
  for (FormatCase c : {FormatCase{0, 8, "0"}, FormatCase{-123, 8, "-123"},
                       FormatCase{2147483647, 16, "2147483647"},
                       FormatCase{-2147483647 - 1, 16, "-2147483648"}, FormatCase{12345, 4, "123"}}) {
    EXPECT_EQ(util()->FormatInt(c.value, buffer, c.size), 0);
    EXPECT_STREQ(buffer, c.text) << c.value;
  }

  struct FloatCase {
    const char* text;
    float value;
    int result;
  };
  // ParseFloat accepts a comma as the decimal point and a leading '+'. When text follows the
  // number, as in "1.5-2", it returns 1 but still stores 1.5.
  for (FloatCase c : {FloatCase{"1.5", 1.5f, 0}, FloatCase{"x = -2,25", -2.25f, 0},
                      FloatCase{"+3", 3.0f, 0}, FloatCase{"1.5-2", 1.5f, 1}}) {
    float value = 0;
    EXPECT_EQ(util()->ParseFloat(c.text, &value), c.result) << c.text;
    EXPECT_FLOAT_EQ(value, c.value) << c.text;
  }
  for (float value : {0.0f, 1.5f, -2.25f, 1024.0f}) {
    EXPECT_EQ(util()->FormatFloat(value, buffer, sizeof buffer), 0);
    float back = 0;
    util()->ParseFloat(buffer, &back);
    EXPECT_FLOAT_EQ(back, value) << buffer;
  }
  EXPECT_EQ(util()->FormatFloat(-1.5f, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "-1.5");
  EXPECT_EQ(util()->ToUpper('a'), 'A');
  EXPECT_EQ(util()->ToLower('\xC4'), '\xC4');
  EXPECT_EQ(util()->GetLength(nullptr), 0);
}

}  // namespace
