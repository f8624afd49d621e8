/*
 * Maps each result code in HttpDownloadDefs.h to its declared name and a readable description,
 * using one constant table. A shared lookup scans that table for both queries. A code not in the
 * table gets an empty name and a generic hex description. kHttpErrCreateFile and
 * kHttpErrOpenTargetFile share the same description text.
 */
#include "HttpDownloadResult.h"

#include <cstdio>

#include "HttpDownloadDefs.h"

namespace {

// One table row: the code, the identifier as HttpDownloadDefs.h spells it, and the text shown to
// whoever runs the download.
struct Known {
  int32_t code;
  std::string_view name;
  std::string_view description;
};

// The codes in this table are pairwise distinct, including kHttpSizeQueryFailed (-1) next to the
// 0x8000xxxx failures, so the first match Find returns is the only one. Add a row here for each
// new code, or it falls back to the hex text.
constexpr Known kKnown[] = {
    {kHttpOk, "kHttpOk", "done"},
    {kHttpErrNotInitialized, "kHttpErrNotInitialized", "the download engine is not initialised"},
    {kHttpErrNoRunningLimit, "kHttpErrNoRunningLimit", "the limit of running tasks is 0"},
    {kHttpErrNoThreadLimit, "kHttpErrNoThreadLimit", "the limit of connections per task is 0"},
    {kHttpErrNoUrl, "kHttpErrNoUrl", "no URL was given"},
    {kHttpErrNoTarget, "kHttpErrNoTarget", "no target file was given"},
    {kHttpErrNoHost, "kHttpErrNoHost", "the server did not answer in time (or the URL names no host)"},
    {kHttpErrNoObject, "kHttpErrNoObject", "the server has no such file (or the URL names none)"},
    {kHttpErrNoThreadCount, "kHttpErrNoThreadCount", "the task has no connections (a count of 0)"},
    {kHttpErrNoSuchTask, "kHttpErrNoSuchTask", "there is no task (or request) with that id"},
    {kHttpErrTaskRunning, "kHttpErrTaskRunning", "the task is running: stop it first"},
    {kHttpErrTextTooLong, "kHttpErrTextTooLong",
     "a name is too long (host and path up to 1023 characters, the target up to 259)"},
    {kHttpErrNoSession, "kHttpErrNoSession", "cannot start the HTTP client"},
    {kHttpErrConnect, "kHttpErrConnect", "cannot connect to the server"},
    {kHttpErrDisconnect, "kHttpErrDisconnect", "cannot disconnect from the server"},
    {kHttpErrOpenRequest, "kHttpErrOpenRequest", "cannot open the request"},
    {kHttpErrCloseRequest, "kHttpErrCloseRequest", "cannot close the request"},
    {kHttpErrSendRequest, "kHttpErrSendRequest", "cannot reach the server (connection or request failed)"},
    {kHttpErrZeroFileSize, "kHttpErrZeroFileSize", "the file's size is 0"},
    {kHttpErrDiskSpace, "kHttpErrDiskSpace", "not enough free disk space for the file (the disk is full)"},
    {kHttpErrCreateFile, "kHttpErrCreateFile",
     "cannot create the partial file next to the target (or a link stands at its name)"},
    {kHttpErrOpenTargetFile, "kHttpErrOpenTargetFile",
     "cannot create the partial file next to the target (or a link stands at its name)"},
    {kHttpErrCloseFile, "kHttpErrCloseFile", "cannot close the partial file"},
    {kHttpErrCompleteFile, "kHttpErrCompleteFile",
     "the finished file cannot be put in place at the target (the partial file is kept and resumes)"},
    {kHttpErrWriteFile, "kHttpErrWriteFile", "cannot write the partial file (a device error)"},
    {kHttpErrAlreadyComplete, "kHttpErrAlreadyComplete", "the target is complete already"},
    {kHttpErrResourceChanged, "kHttpErrResourceChanged",
     "the file kept changing on the server while it was downloaded"},
    {kHttpErrStartThread, "kHttpErrStartThread", "cannot start a download thread"},
    {kHttpErrWaiting, "kHttpErrWaiting", "the task waits: the limit of running tasks is reached"},
    {kHttpErrNullOutput, "kHttpErrNullOutput", "a required output was not given"},
    {kHttpErrNoWorkers, "kHttpErrNoWorkers", "the task has no workers (or no thread of its own)"},
    {kHttpErrRecordSeek, "kHttpErrRecordSeek", "cannot write the resume record into the partial file"},
    {kHttpErrRequestIdInUse, "kHttpErrRequestIdInUse", "a request with that id exists already"},
    {kHttpErrNoSuchRequest, "kHttpErrNoSuchRequest", "there is no request with that id"},
    {kHttpErrRequestRange, "kHttpErrRequestRange",
     "the range starts outside the file or before the end of an earlier request"},
    {kHttpErrStreamThreadCount, "kHttpErrStreamThreadCount",
     "a stream task has one connection per request (its count cannot be set)"},
    {kHttpSizeQueryFailed, "kHttpSizeQueryFailed",
     "the server did not give the file's size (its answer was not 200 with a Content-Length)"},
};

// Linear search over the table; returns nullptr for any code not listed.
const Known* Find(int32_t code) {
  for (const Known& known : kKnown)
    if (known.code == code) return &known;
  return nullptr;
}

}  // namespace

std::string_view HttpResultName(int32_t code) {
  const Known* known = Find(code);
  // The views point at string literals with static storage, so a returned name stays valid for the
  // whole program.
  return known ? known->name : std::string_view();
}

std::string DescribeHttpResult(int32_t code) {
  if (const Known* known = Find(code)) return std::string(known->description);
  char text[64];
  // The cast prints the code's bit pattern, so an unlisted 0x80000300 gives "download engine error
  // 0x80000300" rather than a negative decimal number. The 64-byte buffer holds the fixed text
  // plus eight hex digits.
  std::snprintf(text, sizeof text, "download engine error 0x%08X", static_cast<unsigned>(code));
  return text;
}
