// One entry of the update manifest: a file to fetch and install, or to remove.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class CFileDwonloadInfo {
 public:
  CFileDwonloadInfo() = default;
  // Field-by-field copy (the saved list's stand-in copies the server list).
  CFileDwonloadInfo(const CFileDwonloadInfo& other)
      : URL(other.URL),
        DownloadPath(other.DownloadPath),
        LocalPath(other.LocalPath),
        Version(other.Version),
        CheckVersion(other.CheckVersion),
        EngMajVer(other.EngMajVer),
        EngMinVer(other.EngMinVer),
        Register(other.Register),
        done(other.done),
        Unzip(other.Unzip),
        Length(other.Length),
        downloaded(other.downloaded.load(std::memory_order_relaxed)),
        OPType(other.OPType) {}
  CFileDwonloadInfo& operator=(const CFileDwonloadInfo&) = delete;
  virtual ~CFileDwonloadInfo() = default;

  std::string URL;           // base URL + Name
  std::string DownloadPath;  // download folder + Name
  std::string LocalPath;     // system or download folder (by DestPath) + LocalName
  int32_t Version = 0;       // published version number
  bool CheckVersion = false; // compare with the installed file's version resource
  int32_t EngMajVer = 2;     // highest engine version the entry applies to
  int32_t EngMinVer = 2;     // lowest engine version the entry applies to
  bool Register = false;     // the installed file is a COM server
  bool done = false;         // the download has finished or failed
  bool Unzip = false;        // the download is LZMA-packed
  int32_t Length = 0;        // published size in KiB; later the downloader's byte count
  std::atomic<int32_t> downloaded{0};  // bytes so far, written by download notifications
  int32_t OPType = 0;        // 1: remove the installed file; otherwise install it
};
