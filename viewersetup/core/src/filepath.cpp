// FilePath: a Windows path as one text and as its parts.
#include <cstring>
#include <new>
#include <string>

#include "internal.h"
#include "klv2/core.h"
#include "klv2/files.h"
#include "klv2/strings.h"

namespace KLV2 {
namespace {

const char* TextOf(const Held<String>& part) { return part ? part->GetText() : nullptr; }

// text_ holds the whole path and the Held parts hold its pieces: Set splits the text into parts,
// and every part setter rebuilds the text from drive, directory and file name. The file name is
// kept in step with base name plus extension both ways.
class FilePathImp final : public ElementImp<FilePath, kTypeFilePath> {
 public:
  const char* GetText() override { return text_.get(); }

  // Null is taken as an empty path; when the copy cannot be made, the text and parts stay as they
  // were. Split's result is not passed on.
  int Set(const char* text) override {
    HeapText copy = CopyText(text ? text : "");
    if (!copy) return kFail;
    text_ = std::move(copy);
    Split();
    return kOk;
  }

  // Plain joining, no separator added: "C:\a" with "b.txt" gives "C:\ab.txt".
  int Append(const char* text) override {
    std::string joined = text_ ? text_.get() : "";
    if (text) joined += text;
    return Set(joined.c_str());
  }

  const char* GetDrive() override { return TextOf(drive_); }
  void SetDrive(const char* text) override {
    SetPart(&drive_, text);
    Rebuild();
  }
  void AppendDrive(const char* text) override {
    AppendPart(&drive_, text);
    Rebuild();
  }

  const char* GetDirectory() override { return TextOf(directory_); }
  void SetDirectory(const char* text) override {
    SetPart(&directory_, text);
    Rebuild();
  }
  void AppendDirectory(const char* text) override {
    AppendPart(&directory_, text);
    Rebuild();
  }

  const char* GetFileName() override { return TextOf(fileName_); }
  void SetFileName(const char* text) override {
    SetPart(&fileName_, text);
    SplitFileName();
    Rebuild();
  }
  void AppendFileName(const char* text) override {
    AppendPart(&fileName_, text);
    SplitFileName();
    Rebuild();
  }

  const char* GetBaseName() override { return TextOf(baseName_); }
  void SetBaseName(const char* text) override {
    SetPart(&baseName_, text);
    JoinFileName();
    Rebuild();
  }
  void AppendBaseName(const char* text) override {
    AppendPart(&baseName_, text);
    JoinFileName();
    Rebuild();
  }

  const char* GetExtension() override { return TextOf(extension_); }
  void SetExtension(const char* text) override {
    SetPart(&extension_, text);
    JoinFileName();
    Rebuild();
  }
  void AppendExtension(const char* text) override {
    AppendPart(&extension_, text);
    JoinFileName();
    Rebuild();
  }

 private:
  // Null drops the part, so it reads as null; an empty text keeps an empty String.
  static void SetPart(Held<String>* part, const char* text) {
    if (text == nullptr) {
      part->reset();
      return;
    }
    if (!*part) *part = MakeHeld<String>(kTypeString);
    if (*part) (*part)->Set(text);
  }
  static void SetPart(Held<String>* part, const std::string& text) { SetPart(part, text.c_str()); }

  // An absent part starts empty, so appending to it gives just the text.
  static void AppendPart(Held<String>* part, const char* text) {
    if (!*part) {
      *part = MakeHeld<String>(kTypeString);
      if (*part) (*part)->Set("");
    }
    if (*part) (*part)->Append(text);
  }

  // Splits the full text into the parts; 1 when the directory is not kept.
  int Split() {
    drive_.reset();
    directory_.reset();
    fileName_.reset();
    baseName_.reset();
    extension_.reset();
    const char* text = text_.get();
    if (text == nullptr || *text == '\0') return kFail;
    std::string whole = text;
    size_t separator = std::string::npos;
    // Searching from the end finds the last separator of either kind.
    for (size_t i = whole.size(); i-- > 0;) {
      if (IsSeparator(whole[i])) {
        separator = i;
        break;
      }
    }
    // With no separator the whole text is the file name; drive and directory stay absent.
    if (separator == std::string::npos) {
      SetPart(&fileName_, whole);
      SplitFileName();
      return kOk;
    }
    SetPart(&fileName_, whole.substr(separator + 1));
    SplitFileName();
    // "C:\dir\file.txt" gives drive "C:", directory "\dir\" and file name "file.txt". Without a
    // colon before the separator only the file name is kept, so a later part setter rebuilds the
    // text without the directory.
    size_t colon = whole.rfind(':', separator);
    if (colon == std::string::npos) return kFail;
    SetPart(&drive_, whole.substr(0, colon + 1));
    SetPart(&directory_, whole.substr(colon + 1, separator - colon));
    return kOk;
  }

  void SplitFileName() {
    baseName_.reset();
    extension_.reset();
    const char* name = TextOf(fileName_);
    if (name == nullptr) return;
    std::string whole = name;
    // The last dot splits, and the extension keeps it: "a.tar.gz" gives "a.tar" and ".gz";
    // ".profile" gives an empty base name; no dot leaves the extension absent.
    size_t dot = whole.rfind('.');
    if (dot == std::string::npos) {
      SetPart(&baseName_, whole);
    } else {
      SetPart(&baseName_, whole.substr(0, dot));
      SetPart(&extension_, whole.substr(dot));
    }
  }

  void JoinFileName() {
    const char* base = TextOf(baseName_);
    const char* extension = TextOf(extension_);
    // Both absent makes the file name absent too, not empty.
    if (base == nullptr && extension == nullptr) {
      fileName_.reset();
      return;
    }
    std::string name = std::string(base ? base : "") + (extension ? extension : "");
    SetPart(&fileName_, name);
  }

  void Rebuild() {
    std::string whole;
    if (const char* drive = TextOf(drive_)) whole += drive;
    if (const char* directory = TextOf(directory_)) whole += directory;
    if (const char* name = TextOf(fileName_)) whole += name;
    HeapText copy = CopyText(whole.c_str());
    // When memory runs out the old text is kept, so the text can then differ from the parts.
    if (copy) text_ = std::move(copy);
  }

  HeapText text_;
  Held<String> drive_;
  Held<String> directory_;
  Held<String> fileName_;
  Held<String> baseName_;
  Held<String> extension_;
};

}  // namespace

Element* NewFilePathImp() { return new (std::nothrow) FilePathImp(); }

}  // namespace KLV2
