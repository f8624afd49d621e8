// SystemConf: settings under the product's registry key.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "platform/error.h"
#include "klv2/files.h"
#include "klv2/strings.h"
#include "klv2/system.h"

namespace KLV2 {
namespace {

namespace reg = platform::reg;


// The product key as each root spells it; the fake drive makes FilePath split
// the setting into the subkey (its directory) and the value name (its file
// name).
constexpr char kUserKey[] = "c:Software\\Kelvaron\\";
// The two keys differ only in case; each is split under its own root, the user key with the
// current-user root and the machine key with the local-machine root.
constexpr char kMachineKey[] = "c:SOFTWARE\\Kelvaron\\";

// Maps registry results to element codes: zero to kOk, file-not-found to kRegNotFound,
// access-denied to kRegAccessDenied and anything else to kFail.
int MapError(long rc) {
  if (rc == 0) return kOk;
  if (rc == static_cast<long>(platform::err::kFileNotFound)) return kRegNotFound;
  if (rc == static_cast<long>(platform::err::kAccessDenied)) return kRegAccessDenied;
  return kFail;
}

// Subkey and value name of a setting below a product key.
struct Setting {
  std::string subKey;
  std::string value;
};

// A null setting counts as empty, and a part that FilePath does not report becomes an empty
// string; the result is false only when the FilePath cannot be made.
bool SplitSetting(const char* productKey, const char* setting, Setting* out) {
  Held<FilePath> path = MakeHeld<FilePath>(kTypeFilePath);
  if (!path) return false;
  std::string text = std::string(productKey) + (setting ? setting : "");
  path->Set(text.c_str());
  out->subKey = path->GetDirectory() ? path->GetDirectory() : "";
  out->value = path->GetFileName() ? path->GetFileName() : "";
  return true;
}

// What a value must be to be read: its type and, for numbers, its exact size.
struct Want {
  uint32_t type;
  uint32_t exactSize;  // 0: any size above one byte
};

// Each Lookup and SetString opens key_ and closes it again before returning, so no key stays open
// between calls.
class SystemConfImp final : public ElementImp<SystemConf, kTypeSystemConf> {
 public:
  int Destroy() override {
    CloseKey();
    subKey_.clear();
    return ElementImp::Destroy();
  }

  int IsOpen() override { return key_ ? 1 : 0; }

  int CloseKey() override {
    if (!key_) return kOk;
    long rc = reg::CloseKey(key_);
    key_ = nullptr;
    return rc == 0 ? kOk : kFail;
  }

  // An existing String in *out is reused, otherwise one is created; the text ends at the first
  // zero byte or at the end of the data.
  int GetString(const char* setting, String** out) override {
    if (out == nullptr) return kFail;
    std::vector<char> data;
    int result = Lookup(setting, Want{reg::kSz, 0}, &data);
    if (result != kOk) return result;
    if (*out == nullptr) {
      *out = CreateElement<String>(kTypeString);
      if (*out == nullptr) return kNoElement;
    }
    return (*out)->Set(std::string(data.data(), strnlen(data.data(), data.size())).c_str());
  }

  // Writing tries the local-machine key first and the current-user key only when that create
  // fails, the reverse of Lookup's order; both splits give the same value name.
  int SetString(const char* setting, String* value) override {
    Setting machine;
    Setting user;
    if (!SplitSetting(kMachineKey, setting, &machine) || !SplitSetting(kUserKey, setting, &user)) {
      return kNoElement;
    }
    subKey_ = machine.subKey;
    long rc = reg::CreateKey(reg::LocalMachine(), machine.subKey.c_str(), reg::kKeyWrite, &key_);
    if (rc != 0) {
      subKey_ = user.subKey;
      rc = reg::CreateKey(reg::CurrentUser(), user.subKey.c_str(), reg::kKeyWrite, &key_);
    }
    if (rc != 0) {
      key_ = nullptr;
      return MapError(rc);
    }
    int result = kFail;
    // A null value still creates the key but writes nothing and gives kFail; the written length
    // leaves out the terminating zero.
    if (value != nullptr) {
      const char* text = value->GetText() ? value->GetText() : "";
      result = MapError(reg::SetValue(key_, machine.value.c_str(), reg::kSz, text,
                                      static_cast<uint32_t>(std::strlen(text))));
    }
    CloseKey();
    return result;
  }

  int GetInt(const char* setting, int* out) override {
    if (out == nullptr) return kFail;
    std::vector<char> data;
    // Only a kDword of exactly four bytes is read, and it is read little-endian: bytes 2A 00 00 00
    // give 42.
    int result = Lookup(setting, Want{reg::kDword, 4}, &data);
    if (result != kOk) return result;
    *out = static_cast<int>(GetLE32(reinterpret_cast<const uint8_t*>(data.data())));
    return kOk;
  }

  int Reserved14(const char*, void*) override { return kOk; }
  int Reserved15(const char*, void*) override { return kOk; }
  int Reserved16(const char*, void*) override { return kOk; }
  int Reserved17(const char*, void*) override { return kOk; }
  int Reserved18(const char*, void*) override { return kOk; }
  int Reserved19(const char*, void*) override { return kOk; }
  int Reserved21(const char*, void*) override { return kOk; }
  int Reserved22(const char*, void*) override { return kOk; }
  int Reserved23(const char*, void*) override { return kOk; }
  int Reserved24(const char*, void*) override { return kOk; }
  int Reserved25(const char*, void*) override { return kOk; }
  int Reserved26(const char*, void*) override { return kOk; }
  int Reserved27(const char*, void*) override { return kOk; }
  int Reserved28(const char*, void*) override { return kOk; }
  int Reserved29(const char*, void*) override { return kOk; }
  int Reserved30(const char*, void*) override { return kOk; }
  int Reserved31(const char*, void*) override { return kOk; }

 private:
  // The setting under HKEY_CURRENT_USER, then HKEY_LOCAL_MACHINE; the data
  // of the value found, with a terminating zero after it.
  int Lookup(const char* setting, const Want& want, std::vector<char>* data) {
    // The current-user root is searched first, so a user value shadows a machine value.
    const struct {
      reg::HKey root;
      const char* productKey;
    } places[] = {{reg::CurrentUser(), kUserKey}, {reg::LocalMachine(), kMachineKey}};
    int result = kFail;
    for (const auto& place : places) {
      Setting where;
      if (!SplitSetting(place.productKey, setting, &where)) return kNoElement;
      subKey_ = where.subKey;
      long rc = reg::OpenKey(place.root, where.subKey.c_str(), reg::kKeyRead, &key_);
      // A key that cannot be opened is skipped but its error is kept, so the result is that of the
      // last root. For example, a user value of the wrong type (kRegNotFound) followed by a denied
      // machine key gives kRegAccessDenied.
      if (rc != 0) {
        key_ = nullptr;
        result = MapError(rc);
        continue;
      }
      result = ReadValue(where.value, want, data);
      CloseKey();
      if (result == kOk) return kOk;
    }
    return result;
  }

  int ReadValue(const std::string& name, const Want& want, std::vector<char>* data) {
    // A leading '^' asks for a loose match without the caret; the exact name, caret included, is
    // tried only when that search gives kRegNotFound.
    if (!name.empty() && name[0] == '^') {
      int found = FindLoose(name.c_str() + 1, want, data);
      if (found != kRegNotFound) return found;
    }
    // The value by the name as it is given.
    uint32_t type = 0;
    uint32_t size = 0;
    // The first query learns the size. The buffer then gets one byte more than is offered to the
    // read, so the data always ends in a zero, and kMoreData from a value that grew in the
    // meantime repeats the read.
    long rc = reg::QueryValue(key_, name.c_str(), &type, nullptr, &size);
    while (rc == 0) {
      data->assign(static_cast<size_t>(size) + 1, '\0');
      rc = reg::QueryValue(key_, name.c_str(), &type, data->data(), &size);
      if (rc != static_cast<long>(platform::err::kMoreData)) break;
      rc = 0;
    }
    if (rc != 0) return MapError(rc);
    return Fits(want, type, size) ? kOk : kRegNotFound;
  }

  static bool Fits(const Want& want, uint32_t type, uint32_t size) {
    if (type != want.type) return false;
    // With exactSize 0 a value needs two bytes or more, so an empty string of one zero byte is
    // rejected.
    return want.exactSize ? size == want.exactSize : size > 1;
  }

  // The first value of the wanted type whose name matches loosely.
  int FindLoose(const char* name, const Want& want, std::vector<char>* data) {
    Held<StringUtil> util = MakeHeld<StringUtil>(kTypeStringUtil);
    if (!util) return kNoElement;
    uint32_t longestName = 0;
    uint32_t longestData = 0;
    long rc = reg::QueryInfoKey(key_, nullptr, nullptr, nullptr, &longestName, &longestData);
    if (rc != 0) return MapError(rc);
    // For a fixed size only that many bytes are offered, so a larger value answers kMoreData and
    // is skipped.
    uint32_t dataRoom = want.exactSize ? want.exactSize : longestData;
    std::vector<char> valueName(static_cast<size_t>(longestName) + 1);
    for (uint32_t index = 0;; ++index) {
      uint32_t nameLength = static_cast<uint32_t>(valueName.size());
      uint32_t size = dataRoom;
      uint32_t type = 0;
      data->assign(static_cast<size_t>(dataRoom) + 1, '\0');
      rc = reg::EnumValue(key_, index, valueName.data(), &nameLength, &type, data->data(), &size);
      if (rc == static_cast<long>(platform::err::kMoreData)) continue;
      if (rc == static_cast<long>(platform::err::kAccessDenied)) return kRegAccessDenied;
      // Any other result, the end of the values included, ends the search as not found.
      if (rc != 0) return kRegNotFound;
      if (type != want.type || (want.exactSize && size != want.exactSize)) continue;
      if (util->CompareLoose(valueName.data(), name) != 0) continue;
      // Trims to the bytes returned plus one zero.
      data->resize(static_cast<size_t>(size) + 1);
      (*data)[size] = '\0';
      return kOk;
    }
  }

  reg::HKey key_ = nullptr;
  // The subkey last opened or created, kept until Destroy.
  std::string subKey_;
};

}  // namespace

Element* NewSystemConfImp() { return new (std::nothrow) SystemConfImp(); }

}  // namespace KLV2
