// The stream task of the download engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "HttpDownloadDefs.h"
#include "HttpDownloadTask.h"
#include "HttpDownloadThread.h"
#include "platform/http.h"

// Caller-chosen byte ranges ("requests") of one resource into one temporary
// file, one range worker per request, with per-request notifications.
class CHttpDownloadStreamTask : public CHttpDownloadTask {
 public:
  CHttpDownloadStreamTask() = default;
  ~CHttpDownloadStreamTask() override;

  int32_t InitTask(platform::http::Session* root, HttpTaskInfo info, int overwrite) override;
  int32_t SetThreadCnt(uint32_t n) override;
  uint32_t GetThreadCnt() override;
  int32_t SetWaiting() override;
  uint32_t GetProgress(uint32_t* done, uint32_t* speed) override;
  int32_t WriteRecordHeader() override;
  int32_t WriteSegmentLists() override;
  int32_t WriteRecordLength() override;
  int32_t OnStart() override;
  int32_t OnStop() override;
  int32_t OnProgress() override;

  int32_t AddStreamRequest(int32_t requestId, uint32_t start, uint32_t length);
  int32_t GetStreamRequest(int32_t requestId, uint32_t* start, uint32_t* length, uint32_t* finished);
  int32_t RemoveStreamRequest(int32_t requestId);
  int32_t StartStreamRequest(int32_t requestId);
  int32_t StopStreamRequest(int32_t requestId);

  // The range list (covering the whole resource) and its record slots.
  uint32_t MergeRequestRange(DownloadSegment* request);
  std::vector<DownloadSegment> GetRanges();

 private:
  CHttpDownloadThread* FindRequest(int32_t requestId);
  bool CheckRequestOrder(uint32_t start);
  void WriteSlot(uint32_t slot, const DownloadSegment& segment);
  void WriteFreeSlots();

  std::vector<std::unique_ptr<CHttpDownloadThread>> m_Requests;  // guarded by m_StateLock
  std::map<int32_t, uint32_t> m_LastReported;
  std::map<int32_t, uint32_t> m_Slots;
  std::map<int32_t, uint32_t> m_Reported;
};
