// What the command-line tools need of their console.
#pragma once

#include <functional>

namespace platform {

// True when standard error is a terminal (a console on Windows).
bool StderrIsTerminal();
// Width of the terminal on standard error, 80 when unknown.
int TerminalWidth();

// Calls the handler (once per event, on a thread of the platform's choosing)
// when the user interrupts the program: Ctrl-C, Ctrl-Break, SIGINT, SIGTERM.
// The handler must only set flags and signal events.
void OnInterrupt(std::function<void()> handler);

}  // namespace platform
