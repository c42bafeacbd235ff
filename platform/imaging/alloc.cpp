#include "imaging/alloc.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace imaging {
namespace {

std::atomic<int> g_failures{0};
std::atomic<int> g_successes{0};  // calls still allowed through before the failures start
std::atomic<int> g_fillByte{-1};

void* filled(void* p, std::size_t bytes) {
  const int b = g_fillByte.load(std::memory_order_relaxed);
  if (p && b >= 0) std::memset(p, b, bytes);
  return p;
}

bool injectedFailure() {
  int k = g_successes.load(std::memory_order_relaxed);
  while (k > 0)
    if (g_successes.compare_exchange_weak(k, k - 1, std::memory_order_relaxed)) return false;
  int n = g_failures.load(std::memory_order_relaxed);
  while (n != 0) {
    if (n < 0) return true;
    if (g_failures.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

}  // namespace

void injectAllocFailures(int count, int after) {
  g_successes.store(after > 0 && count != 0 ? after : 0, std::memory_order_relaxed);
  g_failures.store(count, std::memory_order_relaxed);
}

void setAllocFillByte(int byte) { g_fillByte.store(byte >= 0 && byte <= 255 ? byte : -1, std::memory_order_relaxed); }

void* allocImage(int widthBytes, int height, int* step) {
  if (widthBytes <= 0 || height <= 0) {
    if (step) *step = 0;
    return nullptr;
  }
  const std::size_t rowBytes = (static_cast<std::size_t>(widthBytes) + kImageAlign - 1) / kImageAlign * kImageAlign;
  if (step)
    *step = rowBytes > static_cast<std::size_t>(std::numeric_limits<int>::max()) ? 0 : static_cast<int>(rowBytes);
  if (rowBytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
  if (static_cast<std::size_t>(height) > std::numeric_limits<std::size_t>::max() / rowBytes) return nullptr;
  if (injectedFailure()) return nullptr;
  const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
  return filled(std::aligned_alloc(kImageAlign, bytes), bytes);
}

void freeImage(void* p) { std::free(p); }

unsigned char* allocBytes(std::size_t n) {
  if (injectedFailure()) return nullptr;
  return static_cast<unsigned char*>(filled(new (std::nothrow) unsigned char[n], n));
}

void freeBytes(unsigned char* p) { delete[] p; }

}  // namespace imaging
