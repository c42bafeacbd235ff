#include "exchange/largebuffer.h"

#include <sys/mman.h>

#include <cstdlib>

namespace largebuffer {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}

void* allocate(std::size_t bytes) {
  if (bytes < kAdviseBytes) return std::malloc(bytes ? bytes : 1);
  if (bytes > static_cast<std::size_t>(-1) - kHugePage) return nullptr;
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  // Advice only: where huge pages are off or unknown the block stays on small pages.
  if (p) (void)madvise(p, rounded, MADV_HUGEPAGE);
  return p;
}

}  // namespace largebuffer
