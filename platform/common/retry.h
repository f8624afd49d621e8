// Retrying a C library or system call that an arriving signal interrupted
// (EINTR), private to platform/.
#pragma once

#include <cerrno>

namespace platform::common {

// Calls call() again for as long as it fails with -1 (or another negative
// value) and errno EINTR; returns its last result, with errno as it left it.
//
//   const ssize_t n = RetryOnInterrupt([&] { return ::read(fd, buffer, size); });
template <class Call>
auto RetryOnInterrupt(Call&& call) {
  for (;;) {
    auto result = call();
    if (!(result < 0 && errno == EINTR)) return result;
  }
}

}  // namespace platform::common
