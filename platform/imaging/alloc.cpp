#include "imaging/alloc.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/blockcache.h"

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

// Large blocks that are freed are kept for a later request that they hold: the work images
// a unit makes afresh for every block of an image, and for every call, then reuse pages
// already mapped instead of faulting new ones in, each cleared by the kernel. The kept
// blocks never take the memory of large blocks more than a quarter past the most that was
// ever in use at once, so they raise the peak little: a request that no kept block serves
// first releases the oldest kept blocks as far as that bound asks. At most kKeepMax bytes
// stay kept.
class BlockCache {
 public:
  // A block of at least `bytes`, kept or new; null on failure. Sizes go up to the next of
  // four steps between powers of two, so that images a few rows or range cells apart share
  // their blocks; the pages past a request are never touched and cost no memory.
  void* take(std::size_t bytes) {
    const std::size_t size = sizeClass(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (void* p = reuse(size)) return p;
    while (!kept_.empty() && inUseBytes_ + keptBytes_ + size > highWater_ + highWater_ / kPeakSlack) releaseOldest();
    void* p = std::aligned_alloc(kImageAlign, size);
    if (!p) return nullptr;
    try {
      inUse_.push_back({p, size});
    } catch (const std::bad_alloc&) {
      std::free(p);
      return nullptr;
    }
    inUseBytes_ += size;
    highWater_ = std::max(highWater_, inUseBytes_);
    return p;
  }

  void releaseKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!kept_.empty()) releaseOldest();
    highWater_ = inUseBytes_;
  }

  // False for a block that did not come from take().
  bool give(void* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(inUse_.begin(), inUse_.end(), [p](const Block& b) { return b.p == p; });
    if (it == inUse_.end()) return false;
    const Block b = *it;
    *it = inUse_.back();
    inUse_.pop_back();
    inUseBytes_ -= b.bytes;
    if (b.bytes > kKeepMax) {
      std::free(b.p);
      return true;
    }
    while (!kept_.empty() && keptBytes_ + b.bytes > kKeepMax) releaseOldest();
    try {
      kept_.push_back(b);
    } catch (const std::bad_alloc&) {
      std::free(b.p);
      return true;
    }
    keptBytes_ += b.bytes;
    return true;
  }

 private:
  struct Block {
    void* p;
    std::size_t bytes;
  };
  static constexpr std::size_t kKeepMax = std::size_t{256} << 20;
  // The kept blocks may take the memory of large blocks a quarter past the most that was in
  // use at once: a unit's work images are freed and made again in another order than they
  // were, and without that room each would release the blocks the next one asks for.
  static constexpr std::size_t kPeakSlack = 4;

  static std::size_t sizeClass(std::size_t bytes) {
    const std::size_t aligned = (bytes + kImageAlign - 1) / kImageAlign * kImageAlign;
    std::size_t step = kImageAlign;
    while (step <= aligned / 8) step *= 2;
    return (aligned + step - 1) / step * step;
  }

  // The smallest kept block that holds `size` bytes and is not much larger, moved to the
  // blocks in use. Work images and grids whose size follows the content (a grid's range
  // cells, a block at the image's edge) then still find the pages an earlier one mapped; a
  // block far larger than the request stays kept for a request of its own size.
  void* reuse(std::size_t size) {
    const std::size_t most = size + size / 2;
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->bytes >= size && it->bytes <= most && (best == kept_.end() || it->bytes < best->bytes)) best = it;
    if (best == kept_.end()) return nullptr;
    const Block b = *best;
    try {
      inUse_.push_back(b);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    kept_.erase(best);
    keptBytes_ -= b.bytes;
    inUseBytes_ += b.bytes;
    highWater_ = std::max(highWater_, inUseBytes_);
    return b.p;
  }

  void releaseOldest() {
    keptBytes_ -= kept_.front().bytes;
    std::free(kept_.front().p);
    kept_.erase(kept_.begin());
  }

  std::mutex mutex_;
  std::vector<Block> inUse_;
  std::vector<Block> kept_;  // oldest first
  std::size_t inUseBytes_ = 0;
  std::size_t keptBytes_ = 0;
  std::size_t highWater_ = 0;
};

// Blocks from this size up go through the cache; none under AddressSanitizer, which would
// no longer see a use of a kept block after its release.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCachedMin = std::numeric_limits<std::size_t>::max();
#else
constexpr std::size_t kCachedMin = std::size_t{1} << 20;
#endif

// Never destroyed: blocks may be freed by other objects' destructors at exit. It lives in the
// library's own storage, so that a library unloaded with it leaves no heap block behind.
BlockCache& blockCache() {
  alignas(BlockCache) static unsigned char storage[sizeof(BlockCache)];
  static BlockCache& cache = *new (storage) BlockCache;
  return cache;
}

}  // namespace

void releaseKeptBlocks() { blockCache().releaseKept(); }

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
  return filled(bytes >= kCachedMin ? blockCache().take(bytes) : std::aligned_alloc(kImageAlign, bytes), bytes);
}

void freeImage(void* p) {
  if (p && !blockCache().give(p)) std::free(p);
}

unsigned char* allocBytes(std::size_t n) {
  if (injectedFailure()) return nullptr;
  void* p = n >= kCachedMin ? blockCache().take(n) : new (std::nothrow) unsigned char[n];
  return static_cast<unsigned char*>(filled(p, n));
}

void freeBytes(unsigned char* p) {
  if (p && !blockCache().give(p)) delete[] p;
}

}  // namespace imaging
