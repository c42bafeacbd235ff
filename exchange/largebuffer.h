// Buffers of whole images. The first touch of every 4 KiB page of fresh memory is costly on
// the virtual machines the system runs on (tens of microseconds each, a second or more for one
// 24-megapixel buffer), so a block of several megabytes is asked for on transparent huge
// pages where the system grants them on request. Contents and lifetimes are those of the
// heap; only where the pages come from changes.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

namespace largebuffer {

// Bytes from the heap, aligned to the huge page size when there are at least kAdviseBytes of
// them, else to alignof(std::max_align_t); null on failure. Released with std::free.
void* allocate(std::size_t bytes);

inline constexpr std::size_t kAdviseBytes = std::size_t{4} << 20;

template <class T>
struct Allocator {
  using value_type = T;
  Allocator() = default;
  template <class U>
  Allocator(const Allocator<U>&) noexcept {}
  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    void* p = largebuffer::allocate(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const Allocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using Vector = std::vector<T, Allocator<T>>;

}  // namespace largebuffer
