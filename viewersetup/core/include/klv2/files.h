// Paths, file functions and directory walks. All paths are Windows paths.
#pragma once

#include "klv2/containers.h"
#include "klv2/element.h"
#include "klv2/facets.h"

namespace KLV2 {

// A path as one text and as drive ("C:"), directory ("\dir\"), file name,
// base name and extension (".dll"); both '\' and '/' separate.
class FilePath : public Element {
 public:
  virtual const char* GetText() = 0;
  virtual int Set(const char* text) = 0;
  virtual int Append(const char* text) = 0;
  virtual const char* GetDrive() = 0;
  virtual void SetDrive(const char* text) = 0;
  virtual void AppendDrive(const char* text) = 0;
  virtual const char* GetDirectory() = 0;
  virtual void SetDirectory(const char* text) = 0;
  virtual void AppendDirectory(const char* text) = 0;
  virtual const char* GetFileName() = 0;
  virtual void SetFileName(const char* text) = 0;
  virtual void AppendFileName(const char* text) = 0;
  virtual const char* GetBaseName() = 0;
  virtual void SetBaseName(const char* text) = 0;
  virtual void AppendBaseName(const char* text) = 0;
  virtual const char* GetExtension() = 0;
  virtual void SetExtension(const char* text) = 0;
  virtual void AppendExtension(const char* text) = 0;
};

// Stateless file operations; 0 = success.
class FileFunc : public Element {
 public:
  virtual int FolderExists(const char* path) = 0;
  virtual int CreateFolders(const char* path) = 0;
  virtual int RemoveFolder(const char* path) = 0;
  virtual int Exists(const char* path) = 0;
  virtual int Copy(const char* source, const char* target) = 0;
  virtual int Delete(const char* path) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int CreateEmpty(const char* path) = 0;
  virtual int WriteWholeFile(const char* path, const void* data, int size) = 0;
  // *data comes from AllocMemory (size + extra bytes); the caller frees it.
  virtual int ReadWholeFile(const char* path, char** data, int* size, int extra) = 0;
};

// int callback(full path, user value); nonzero ends the current folder's walk.
using WalkCallback = int (*)(const char* fullPath, int user);

// Walks a folder tree (the root ends with a separator). Links are reported
// but never entered.
class FileSystemIterator : public Element {
 public:
  virtual const char* GetRoot() = 0;
  virtual int SetRoot(const char* root) = 0;
  virtual int GetMaxDepth() = 0;
  virtual void SetMaxDepth(int depth) = 0;
  virtual int GetReportLevel() = 0;
  virtual void SetReportLevel(int level) = 0;
  virtual WalkCallback GetFileCallback() = 0;
  virtual void SetFileCallback(WalkCallback callback) = 0;
  virtual WalkCallback GetFolderCallback() = 0;
  virtual void SetFolderCallback(WalkCallback callback) = 0;
  virtual int Run(int user) = 0;
  virtual uint8_t GetHiddenSelection() = 0;
  virtual void SetHiddenSelection(uint8_t hidden) = 0;
  virtual uint8_t GetReportFolders() = 0;
  virtual void SetReportFolders(uint8_t report) = 0;
  virtual uint8_t GetReportFiles() = 0;
  virtual void SetReportFiles(uint8_t report) = 0;
  virtual uint8_t GetCollect() = 0;
  virtual void SetCollect(uint8_t collect) = 0;
  virtual const char* GetSuffixFilter() = 0;
  virtual int SetSuffixFilter(const char* suffix) = 0;
  // The collected paths (relative to the root, Strings), or null.
  virtual Iterator* GetResults(ElementFilter* filter) = 0;
  virtual void ReleaseResults(Iterator* results) = 0;
};

}  // namespace KLV2
