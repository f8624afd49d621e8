// klvarchive: the archiver of the "KLV" format, as a callable function.
#pragma once

#include <cstdio>

namespace klvarchive {

// Runs the command line; output goes to `out` (listings, cat), messages and
// progress to `err`. Returns the exit code: 0 ok, 1 failure, 2 usage error.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace klvarchive
