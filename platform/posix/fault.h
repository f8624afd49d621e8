// The Linux side of the fault-injection switch (platform/testing.h): the file
// functions ask here before they do their work.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/testing.h"

namespace platform::posix::fault {

extern std::atomic<bool> g_armed;

// True when the call must fail now; the error number is then recorded.
// `path` is the native path of the call (empty when not known).
bool ShouldFail(testing::FileOp op, std::string_view path);
// The same for a call on an open descriptor (its path noted at open).
bool ShouldFailFd(testing::FileOp op, int fd);
// Notes (or forgets) the path a descriptor was opened under, so that a rule
// set later can name files that are open already.
void NoteOpen(int fd, std::string_view path);
void NoteClose(int fd);

// The free-space limit (UINT64_MAX when none is set).
uint64_t FreeSpaceLimit();

inline bool Armed() { return g_armed.load(std::memory_order_relaxed); }

}  // namespace platform::posix::fault
