// System services: the application object (SystemApp), settings under the
// product's registry key (SystemConf), the two registry helpers SystemApp
// reads and writes with, and the current time (SystemTime).
#pragma once

#include <string>

#include "klv2/core.h"
#include "klv2/element.h"
#include "klv2/facets.h"
#include "klv2/strings.h"
#include "platform/registry.h"

namespace KLV2 {

// The per-core application object (singleton 11, made by StartCore): the
// program instance, its command line, the product's and the user's folders,
// a private temporary folder, message boxes and the shell.
class SystemApp : public Element {
 public:
  virtual int GetOSMajor() = 0;
  virtual int GetOSMinor() = 0;
  virtual InstanceHandle GetInstance() = 0;
  virtual int GetShowCommand() = 0;
  virtual int ShowError(const char* text, const char* caption) = 0;
  virtual int ShowInfo(const char* text, const char* caption) = 0;
  // Deletes the visible files of the temporary folder (not its folders).
  virtual void CleanTempFolder() = 0;
  // Hands the text to the shell to open; 0.
  virtual int Open(const char* text) = 0;
  // Waits for input to the thread: 0 when some came, 258 when the time ran out.
  virtual int Wait(int milliseconds) = 0;
  // Getters give the text or null; setters replace it (null drops it) and
  // give 1 only when the text cannot be kept.
  virtual const char* GetCommandLine() = 0;
  virtual int SetCommandLine(const char* text) = 0;
  virtual const char* GetModuleFolder() = 0;
  virtual int SetModuleFolder(const char* text) = 0;
  virtual const char* GetComputerName() = 0;
  virtual int SetComputerName(const char* text) = 0;
  virtual const char* GetProductName() = 0;
  virtual int SetProductName(const char* text) = 0;
  // kind 0: the main path from the registry, else kind 1; kind 1: the
  // program-files folder + "Kelvaron\"; kind 2: the main path, possibly
  // empty; other kinds: null.
  virtual const char* GetMainPath(int kind) = 0;
  // kind 2 writes MainPath to the registry; kinds 0 and 1 replace the
  // program-files text.
  virtual int SetMainPath(const char* path, int kind) = 0;
  virtual const char* GetBoxFolder() = 0;
  virtual int SetBoxFolder(const char* text) = 0;
  virtual const char* GetViewerFolder() = 0;
  virtual int SetViewerFolder(const char* text) = 0;
  virtual const char* GetViewer3Folder() = 0;
  virtual int SetViewer3Folder(const char* text) = 0;
  // Null when no private folder could be made for this run.
  virtual const char* GetTempFolder() = 0;
  virtual int SetTempFolder(const char* text) = 0;
  virtual const char* GetDesktopFolder() = 0;
  virtual int SetDesktopFolder(const char* text) = 0;
  virtual const char* GetLocalDataFolder() = 0;
  virtual int SetLocalDataFolder(const char* text) = 0;
};

// Settings under the product key ("Software\Kelvaron", HKEY_CURRENT_USER
// first, then HKEY_LOCAL_MACHINE). A setting is a relative path whose last
// part names the value ("Viewer\^Size"). Results: 0, 14 not found, 26 access
// denied, 1 any other failure, 2 when a helper element cannot be made.
class SystemConf : public Element {
 public:
  virtual int IsOpen() = 0;
  virtual int CloseKey() = 0;
  // Creates the String when the holder is empty.
  virtual int GetString(const char* setting, String** out) = 0;
  virtual int SetString(const char* setting, String* value) = 0;
  // Typed settings this product does not keep: they do nothing and give 0.
  virtual int Reserved14(const char* setting, void* value) = 0;
  virtual int Reserved15(const char* setting, void* value) = 0;
  virtual int Reserved16(const char* setting, void* value) = 0;
  virtual int Reserved17(const char* setting, void* value) = 0;
  virtual int Reserved18(const char* setting, void* value) = 0;
  virtual int Reserved19(const char* setting, void* value) = 0;
  // A REG_DWORD of exactly 4 bytes.
  virtual int GetInt(const char* setting, int* out) = 0;
  virtual int Reserved21(const char* setting, void* value) = 0;
  virtual int Reserved22(const char* setting, void* value) = 0;
  virtual int Reserved23(const char* setting, void* value) = 0;
  virtual int Reserved24(const char* setting, void* value) = 0;
  virtual int Reserved25(const char* setting, void* value) = 0;
  virtual int Reserved26(const char* setting, void* value) = 0;
  virtual int Reserved27(const char* setting, void* value) = 0;
  virtual int Reserved28(const char* setting, void* value) = 0;
  virtual int Reserved29(const char* setting, void* value) = 0;
  virtual int Reserved30(const char* setting, void* value) = 0;
  virtual int Reserved31(const char* setting, void* value) = 0;
};

// Registry roots by number, as SystemConf counts them: 0 HKEY_CLASSES_ROOT,
// 1 HKEY_CURRENT_USER (also every unlisted number), 2 HKEY_LOCAL_MACHINE,
// 3 HKEY_USERS, 5 HKEY_CURRENT_CONFIG; 4 (performance data) and 6 (dynamic
// data) have no key here and give null.
platform::reg::HKey RegistryRoot(int number);

// A registry key handle over a root (HKEY_LOCAL_MACHINE unless set).
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey() { Close(); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Only while closed: 0, else 1.
  int SetRoot(platform::reg::HKey root);
  // Opens the subkey of the root: 0, 1 when it does not exist, -1 otherwise.
  int Open(const char* subKey);
  // Creates the subkey under the open key, or else under the root (the new
  // key is closed again): 0 or -1.
  int CreateKey(const char* subKey);
  // 0, or -1 when the system refuses.
  int Close();
  bool IsOpen() const { return key_ != nullptr; }
  // The open key, or else the root.
  platform::reg::HKey Handle() const { return key_ ? key_ : root_; }
  // Reads a text (see RegistryValue): 0, or -1 when there is none.
  int Query(const char* name, std::string* text);

 private:
  platform::reg::HKey root_ = platform::reg::LocalMachine();
  platform::reg::HKey key_ = nullptr;
};

// A text in the registry, named by the '^' convention: "^Name" is the named
// value Name of the key; a plain name is a subkey whose default value holds
// the text. Named values are matched loosely (case, blanks and double quotes
// do not count) among those whose name and data fit 100 bytes.
class RegistryValue {
 public:
  explicit RegistryValue(const char* name) : name_(name ? name : "") {}

  const char* GetName() const { return name_.c_str(); }
  // The text, or null when there is none.
  const char* GetText() const { return hasText_ ? text_.c_str() : nullptr; }
  bool IsValid() const { return valid_; }

  // Fills the text from the key: 0 (and valid), or -1.
  int Read(RegistryKey& key);
  // Keeps a copy of the text (null: none) and makes the value valid.
  int SetText(const char* text);
  // When valid: a '^' name is written as a text value (without its
  // terminating zero); a plain name with no text deletes the subkey, with a
  // text sets the subkey's default value (with its zero). 0 or -1.
  int Write(RegistryKey& key);

 private:
  std::string name_;
  std::string text_;
  bool hasText_ = false;
  bool valid_ = false;
};

// 0 when this call made the folder (a Windows path; its parents are made as
// needed), 1 when it existed already or cannot be made: the temporary
// folder of a run is always one the run made itself.
int CreatePrivateFolder(const char* path);

// The name SystemApp gives a temporary folder attempt: "KLV%d\" with the
// number made from the attempt counter and a millisecond tick.
std::string TempFolderName(uint32_t counter, uint32_t tick);

// The time facets of SystemTime.
class IntegerDate : public Facet {
 public:
  static constexpr int kFacetId = kFacetIntegerDate;
  // Minutes since 1 January 2004 00:00, every month counted as 31 days.
  virtual int GetIntegerDate() = 0;
};

class IntegerDayTime : public Facet {
 public:
  static constexpr int kFacetId = kFacetIntegerDayTime;
  // Milliseconds since midnight.
  virtual int GetIntegerDayTime() = 0;
};

int IntegerDateOf(int year, int month, int day, int hour, int minute);
int IntegerDayTimeOf(int hour, int minute, int second, int milliseconds);

// The current time in UTC, taken when made and by Update. The setters do
// nothing.
class SystemTime : public Element {
 public:
  virtual void Update() = 0;
  virtual int GetYear() = 0;
  virtual void SetYear(int value) = 0;
  virtual int GetMonth() = 0;
  virtual void SetMonth(int value) = 0;
  virtual int GetDay() = 0;
  virtual void SetDay(int value) = 0;
  virtual int GetHour() = 0;
  virtual void SetHour(int value) = 0;
  virtual int GetMinute() = 0;
  virtual void SetMinute(int value) = 0;
  virtual int GetSecond() = 0;
  virtual void SetSecond(int value) = 0;
  virtual int GetMilliseconds() = 0;
  virtual void SetMilliseconds(int value) = 0;
};

}  // namespace KLV2
