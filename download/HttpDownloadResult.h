// Names and meanings of the download engine's result codes
// (HttpDownloadDefs.h), for logs and for the messages of programs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The code's name as HttpDownloadDefs.h declares it ("kHttpErrDiskSpace");
// empty for a code the engine does not give.
std::string_view HttpResultName(int32_t code);

// What the code means for whoever runs the download ("not enough free disk
// space for the file (the disk is full)"); for a code the engine does not
// give, "download engine error 0x...".
std::string DescribeHttpResult(int32_t code);
