/*
 * Keeps the name given to SetProgram in one file-wide pointer and puts it before every message on
 * stderr; UsageError ends the process with 2, while Fail returns 1 for the caller to return.
 * ReadOption splits an option at its first "=", and TakeValue falls back to the next argument.
 */
#include "cli.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace cli {

namespace {
// Only the pointer is stored, so the name passed to SetProgram must stay alive; messages start
// with an empty name until then.
const char* g_program = "";
}

void SetProgram(const char* name) { g_program = name; }

void UsageError(const char* format, ...) {
  std::fprintf(stderr, "%s: ", g_program);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fprintf(stderr, "\n(%s --help shows the usage)\n", g_program);
  std::exit(2);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", g_program, message.c_str());
  return 1;
}

Option ReadOption(const std::string& arg, const char* usage) {
  if (arg == "-h" || arg == "--help") {
    std::fputs(usage, stdout);
    std::exit(0);
  }
  Option option;
  option.name = arg;
  if (size_t eq = arg.find('='); eq != std::string::npos) {
    option.name = arg.substr(0, eq);
    option.value = arg.substr(eq + 1);
    option.hasValue = true;
  }
  return option;
}

std::string TakeValue(const Option& option, int argc, char** argv, int* i) {
  if (option.hasValue) return option.value;
  // Ends the process with exit code 2 when the option is the last argument; otherwise *i is
  // advanced past the value taken.
  if (*i + 1 >= argc) UsageError("%s needs a value", option.name.c_str());
  return argv[++*i];
}

}  // namespace cli
