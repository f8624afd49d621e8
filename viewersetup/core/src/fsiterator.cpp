// FileSystemIterator: walks a folder tree and reports or collects what it meets.
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "klv2/containers.h"
#include "klv2/core.h"
#include "klv2/files.h"
#include "klv2/strings.h"
#include "platform/file.h"

namespace KLV2 {
namespace {

// Walks depth-first from the root, handing each entry that passes the filters to the file or
// folder callback and, when collecting, adding its path relative to the root to results_.
class FileSystemIteratorImp final : public ElementImp<FileSystemIterator, kTypeFileSystemIterator> {
 public:
  // Walk and Report use util_ unchecked, so Init must have succeeded before Run.
  int Init() override {
    util_ = MakeHeld<StringUtil>(kTypeStringUtil);
    if (!util_) return kFail;
    util_->AddRef();
    return kOk;
  }

  int Destroy() override {
    root_.reset();
    suffix_.reset();
    util_.reset();
    results_.reset();
    return ElementImp::Destroy();
  }

  const char* GetRoot() override { return root_ ? root_->GetText() : nullptr; }
  int SetRoot(const char* root) override { return SetHeldText(&root_, root); }
  int GetMaxDepth() override { return maxDepth_; }
  void SetMaxDepth(int depth) override { maxDepth_ = depth; }
  int GetReportLevel() override { return reportLevel_; }
  void SetReportLevel(int level) override { reportLevel_ = level; }
  WalkCallback GetFileCallback() override { return fileCallback_; }
  void SetFileCallback(WalkCallback callback) override { fileCallback_ = callback; }
  WalkCallback GetFolderCallback() override { return folderCallback_; }
  void SetFolderCallback(WalkCallback callback) override { folderCallback_ = callback; }

  // Each run drops the last results; a container is made only when collecting. Names are joined
  // straight onto the root, so the root should end with a separator: "C:\data\" and "a.txt" give
  // "C:\data\a.txt".
  int Run(int user) override {
    results_.reset();
    if (collect_) {
      results_ = MakeHeld<ElementContainer>(kTypeElementContainer);
      if (results_) results_->AddRef();
    }
    const char* root = GetRoot();
    if (root == nullptr) return kFail;
    remainingDepth_ = maxDepth_;
    return Walk(root, user);
  }

  uint8_t GetHiddenSelection() override { return hidden_; }
  void SetHiddenSelection(uint8_t hidden) override { hidden_ = hidden; }
  uint8_t GetReportFolders() override { return reportFolders_; }
  void SetReportFolders(uint8_t report) override { reportFolders_ = report; }
  uint8_t GetReportFiles() override { return reportFiles_; }
  void SetReportFiles(uint8_t report) override { reportFiles_ = report; }
  uint8_t GetCollect() override { return collect_; }
  void SetCollect(uint8_t collect) override { collect_ = collect; }
  const char* GetSuffixFilter() override { return suffix_ ? suffix_->GetText() : nullptr; }
  int SetSuffixFilter(const char* suffix) override { return SetHeldText(&suffix_, suffix); }

  Iterator* GetResults(ElementFilter* filter) override {
    if (!results_) return nullptr;
    // With a filter the iterator is a snapshot, without one a plain list; it goes back through
    // ReleaseResults.
    return results_->GetIterator(filter ? kIterSnapshot : kIterList, filter);
  }

  void ReleaseResults(Iterator* results) override {
    if (results_ && results) results_->ReleaseIterator(&results);
  }

 private:

  // Walks one folder (its text ends with a separator).
  int Walk(const std::string& folder, int user) {
    std::vector<platform::DirEntry> entries;
    // A folder that cannot be listed is skipped and the walk goes on.
    if (!platform::ListDirectory(folder, &entries)) return kOk;
    for (const platform::DirEntry& entry : entries) {
      if (util_->IsEqual(entry.name.c_str(), ".") == 0 || util_->IsEqual(entry.name.c_str(), "..") == 0) {
        continue;
      }
      // hidden_ picks one kind: 0 takes only entries not hidden, 1 only hidden ones; a folder left
      // out is also not entered.
      if (static_cast<uint8_t>(entry.hidden ? 1 : 0) != hidden_) continue;
      if (entry.directory) {
        std::string path = folder + entry.name;
        // A link is never entered: the walk stays inside the tree.
        if (remainingDepth_ > 0 && !platform::IsLink(path)) {
          --remainingDepth_;
          int nested = Walk(path + "\\", user);
          ++remainingDepth_;
          if (nested == kFail) return kFail;
        }
        // A folder is reported after its contents. -1 reports folders at every level; any other
        // value is matched against remainingDepth_ where the folder was listed: with maxDepth_ 3,
        // level 3 reports the root's subfolders and 2 the ones below them.
        if (reportLevel_ == -1 || reportLevel_ == remainingDepth_) {
          // A nonzero callback result stops only the folder being listed; its parent goes on,
          // since Walk still returns kOk.
          if (Report(folder, entry.name, true, user) != 0) break;
        }
      } else if (Report(folder, entry.name, false, user) != 0) {
        break;
      }
    }
    return kOk;
  }

  // 0 means go on; entries turned away by a filter give 0 without being collected or passed to a
  // callback. The suffix is matched ignoring case against the end of file names only: ".TXT" takes
  // "notes.txt".
  int Report(const std::string& folder, const std::string& name, bool isFolder, int user) {
    if (isFolder && !reportFolders_) return 0;
    if (!isFolder) {
      if (!reportFiles_) return 0;
      if (const char* suffix = GetSuffixFilter()) {
        size_t suffixLength = std::strlen(suffix);
        if (name.size() < suffixLength) return 0;
        const char* tail = name.c_str() + name.size() - suffixLength;
        for (size_t i = 0; i < suffixLength; ++i) {
          if (util_->ToLower(tail[i]) != util_->ToLower(suffix[i])) return 0;
        }
      }
    }
    std::string path = folder + name;
    if (isFolder) path += "\\";
    if (collect_ && results_) {
      const char* root = GetRoot();
      size_t rootLength = root ? std::strlen(root) : 0;
      // The root's length is cut off the front: root "C:\data\" and "C:\data\sub\a.txt" keep
      // "sub\a.txt".
      const char* relative = path.size() > rootLength ? path.c_str() + rootLength : path.c_str();
      // The container takes the new String's only reference.
      String* text = CreateElement<String>(kTypeString);
      bool kept = false;
      if (text && text->Set(relative) == kOk) {
        Iterator* iterator = results_->GetIterator(kIterList, nullptr);
        if (iterator) {
          kept = iterator->Append(text) == kOk;
          results_->ReleaseIterator(&iterator);
        }
      }
      if (!kept) ReleaseElement(&text);
    }
    WalkCallback callback = isFolder ? folderCallback_ : fileCallback_;
    // Callbacks get the full path, with a trailing backslash for folders.
    return callback ? callback(path.c_str(), user) : 0;
  }

  Held<String> root_;
  Held<String> suffix_;
  Held<StringUtil> util_;
  Held<ElementContainer> results_;
  int maxDepth_ = INT_MAX;
  int reportLevel_ = -1;
  int remainingDepth_ = 0;
  WalkCallback fileCallback_ = nullptr;
  WalkCallback folderCallback_ = nullptr;
  uint8_t hidden_ = 0;
  uint8_t reportFolders_ = 1;
  uint8_t reportFiles_ = 1;
  uint8_t collect_ = 0;
};

}  // namespace

Element* NewFileSystemIteratorImp() { return new (std::nothrow) FileSystemIteratorImp(); }

}  // namespace KLV2
