// Loading the engine library sets flush-to-zero and denormals-are-zero on the loading thread,
// and the engine's worker threads run with them too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <omp.h>
#include <xmmintrin.h>

#include <vector>

#include "ovilumeno40.h"

namespace {

constexpr unsigned kFlushToZero = 0x8000, kDenormalsAreZero = 0x0040;

TEST(LibraryEntry, LoadingSetsFlushToZeroAndDenormalsAreZero) {
  if (dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_NOLOAD))
    GTEST_SKIP() << "the engine was loaded before this test; its set-up has already run";
  _mm_setcsr(_mm_getcsr() & ~(kFlushToZero | kDenormalsAreZero));
  void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  const unsigned csr = _mm_getcsr();
  EXPECT_EQ(csr & kFlushToZero, kFlushToZero);
  EXPECT_EQ(csr & kDenormalsAreZero, kDenormalsAreZero);

  // A denormal product comes out as zero, on this thread and on every worker thread.
  std::vector<unsigned> workers(static_cast<std::size_t>(omp_get_max_threads()), 0);
#pragma omp parallel
  workers[static_cast<std::size_t>(omp_get_thread_num())] = _mm_getcsr();
  for (unsigned w : workers) EXPECT_EQ(w & (kFlushToZero | kDenormalsAreZero), kFlushToZero | kDenormalsAreZero);
  volatile float tiny = 1e-30f;
  volatile float product = tiny * 1e-10f;
  EXPECT_EQ(product, 0.0f);
}

}  // namespace
