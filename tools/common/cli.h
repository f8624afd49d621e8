// What the option-taking command-line programs share: their messages, exit
// codes and the reading of "--name value" / "--name=value" options.
#pragma once

#include <string>

namespace cli {

// The program's name at the start of its messages ("kovget: ...").
void SetProgram(const char* name);

// Prints the problem and a pointer to --help on stderr; exits with 2.
[[noreturn]] void UsageError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints the failure on stderr; returns 1, the exit code for it.
int Fail(const std::string& message);

// One option argument, split at its first "=".
struct Option {
  std::string name;
  std::string value;
  bool hasValue = false;
};

// Splits an option argument. -h and --help print the usage on stdout and
// exit with 0.
Option ReadOption(const std::string& arg, const char* usage);

// The option's value: what followed its "=", else the next argument (*i
// moves past it). A usage error when there is none.
std::string TakeValue(const Option& option, int argc, char** argv, int* i);

}  // namespace cli
