// Preloaded into a process, makes the kernel's random bytes predictable for a while: the first
// LUMENO_FIXED_RANDOM_CALLS requests of eight bytes (a run tag's random part) are answered
// with zero bytes, as if another user had guessed them; later requests get real ones.
#include <dlfcn.h>
#include <sys/random.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<long> gFixedCalls{0};
}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t getrandom(void* buffer, size_t length, unsigned int flags) {
  static const long fixed = [] {
    const char* text = std::getenv("LUMENO_FIXED_RANDOM_CALLS");
    return text ? std::atol(text) : 0L;
  }();
  if (length == 8 && gFixedCalls.fetch_add(1) < fixed) {
    std::memset(buffer, 0, length);
    return static_cast<ssize_t>(length);
  }
  using Real = ssize_t (*)(void*, size_t, unsigned int);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getrandom"));
  return real(buffer, length, flags);
}
