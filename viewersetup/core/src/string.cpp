// String: an owned, NUL-terminated 8-bit text with a serial form.
#include <cstring>
#include <new>

#include "internal.h"
#include "klv2/files.h"
#include "klv2/strings.h"

namespace KLV2 {
namespace {

// text_ stays null until Set, Append or ReadFrom gives it text. The Crunch facet compares and
// indexes the string, and the IO facet reads and writes a length-prefixed serial form.
class StringImp final : public ElementImp<String, kTypeString>, public Crunch, public IO {
 public:
  Facet* GetFacet(int facetId) override {
    if (facetId == kFacetCrunch) return static_cast<Crunch*>(this);
    if (facetId == kFacetIO) return static_cast<IO*>(this);
    return nullptr;
  }

  char* GetText() override { return text_.get(); }

  // A null text is stored as empty text. If the copy fails, the old text is kept.
  int Set(const char* text) override {
    HeapText copy = CopyText(text ? text : "");
    if (!copy) return kFail;
    text_ = std::move(copy);
    return kOk;
  }

  // A new buffer is built and swapped in, so a failed allocation leaves text_ unchanged. For
  // example, "ab" plus "cde" allocates 2+3+1 = 6 bytes.
  int Append(const char* text) override {
    if (text == nullptr) text = "";
    size_t oldLength = text_ ? std::strlen(text_.get()) : 0;
    size_t addLength = std::strlen(text);
    HeapText joined(static_cast<char*>(AllocMemory(oldLength + addLength + 1)));
    if (!joined) return kFail;
    if (oldLength) std::memcpy(joined.get(), text_.get(), oldLength);
    std::memcpy(joined.get() + oldLength, text, addLength + 1);
    text_ = std::move(joined);
    return kOk;
  }

  // A null text counts as length 0, although GetText then returns nullptr.
  int GetLength() override { return text_ ? static_cast<int>(std::strlen(text_.get())) : 0; }

  // Truncate can only shorten. A position equal to the length is accepted and changes nothing.
  int Truncate(int position) override {
    if (!text_ || position < 0 || position > GetLength()) return kFail;
    text_[static_cast<size_t>(position)] = '\0';
    return kOk;
  }

  // Crunch.
  int GetFormat(int kind) override { return kind == 2 ? 0 : 7; }
  int Reserved(int, int) override { return 0; }
  int GetIndex() override { return crunchIndex_; }
  void SetIndex(int index) override { crunchIndex_ = index; }
  // Returns 0 only for equal text. Unequal text, a null on either side and element types other
  // than String or FilePath all give 1, so no ordering is reported.
  int CompareTo(Element* other) override {
    if (!text_ || other == nullptr) return 1;
    const char* otherText = nullptr;
    if (other->GetType() == kTypeString) {
      otherText = static_cast<String*>(other)->GetText();
    } else if (other->GetType() == kTypeFilePath) {
      otherText = static_cast<FilePath*>(other)->GetText();
    }
    if (otherText == nullptr) return 1;
    return std::strcmp(text_.get(), otherText) == 0 ? 0 : 1;
  }

  // IO.
  int ReadFrom(Stream* stream, int) override {
    // The serial form is a 16-bit count, taken as unsigned, followed by that many bytes, the last
    // of which is forced to zero. A count of 0 returns kOk and leaves the current text untouched.
    if (stream == nullptr) return kFail;
    short raw = 0;
    if (stream->Read16(&raw) != 2) return kFail;
    uint16_t length = static_cast<uint16_t>(raw);
    if (length == 0) return kOk;
    HeapText text(static_cast<char*>(AllocMemory(length)));
    if (!text) return kFail;
    // A short read fails, and the previous text stays.
    if (stream->Read(text.get(), length) != length) return kFail;
    text[length - 1] = '\0';
    text_ = std::move(text);
    return kOk;
  }

  // A null text is written as a count of 0. The count includes the terminating zero, so "hi" is
  // written as 3 followed by 3 bytes. Texts of 65534 or more characters fail.
  int WriteTo(Stream* stream, int) override {
    if (stream == nullptr) return kFail;
    if (!text_) {
      if (stream->Write16(0) != 2) return kFail;
      return stream->HasError();
    }
    size_t length = std::strlen(text_.get()) + 1;
    if (length >= 65535) return kFail;
    if (stream->Write16(static_cast<short>(static_cast<uint16_t>(length))) != 2) return kFail;
    if (stream->Write(text_.get(), static_cast<int>(length)) != static_cast<int>(length)) {
      return kFail;
    }
    return stream->HasError();
  }

 private:
  HeapText text_;
  // -1 until SetIndex gives it a value; it is only stored for the Crunch facet.
  int crunchIndex_ = -1;
};

}  // namespace

Element* NewStringImp() { return new (std::nothrow) StringImp(); }

}  // namespace KLV2
