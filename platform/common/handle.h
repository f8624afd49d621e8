// One owner for the handles of both sides (file descriptors and sockets on
// Linux, HANDLEs and SOCKETs on Windows), private to platform/.
//
// Traits name the invalid value and the call that releases a valid one:
//
//   struct FdTraits {
//     static constexpr intptr_t kInvalid = -1;
//     static void Close(intptr_t fd) { ::close(static_cast<int>(fd)); }
//   };
//   using ScopedFd = ScopedHandle<FdTraits>;
#pragma once

#include <cstdint>
#include <utility>

namespace platform::common {

template <class Traits>
class ScopedHandle {
 public:
  using Value = std::remove_cv_t<decltype(Traits::kInvalid)>;

  ScopedHandle() = default;
  explicit ScopedHandle(Value value) : value_(value) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : value_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  Value Get() const { return value_; }
  bool IsValid() const { return value_ != Traits::kInvalid; }
  // Gives the handle up without releasing it.
  Value Release() { return std::exchange(value_, Traits::kInvalid); }
  // Releases the handle held (if any) and takes the new one.
  void Reset(Value value = Traits::kInvalid) {
    const Value old = std::exchange(value_, value);
    if (old != Traits::kInvalid) Traits::Close(old);
  }

 private:
  Value value_ = Traits::kInvalid;
};

// The special members of a move-only class that keeps its handle as a plain
// value (File and Socket, whose public headers hold an intptr_t): the
// destructor releases it, a move takes it over and releases the old one.
template <class Traits>
struct HandleSlot {
  using Value = typename ScopedHandle<Traits>::Value;
  // For the destructor.
  static void Release(Value& slot) { ScopedHandle<Traits> owner(std::exchange(slot, Traits::kInvalid)); }
  // For the move constructor.
  static Value Take(Value& from) { return std::exchange(from, Traits::kInvalid); }
  // For the move assignment.
  static void MoveAssign(Value& to, Value& from) {
    if (&to == &from) return;
    ScopedHandle<Traits> old(std::exchange(to, Take(from)));
  }
};

}  // namespace platform::common
