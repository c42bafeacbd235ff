/*
 * Checks that an exception thrown inside an OpenMP loop, where letting it escape would end the
 * program, is kept and rethrown after the loop.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "ovutils/containers/omperrors.h"

namespace {

TEST(OmpErrors, FirstFailureLeavesTheRegionAndIsRethrown) {
  OmpErrors errors;
  std::atomic<int> ran{0};
#pragma omp parallel for
  for (int i = 0; i < 64; ++i)
    errors.run([&] {
      ++ran;
      // Eight of the 64 iterations can throw, each the value 103, so the result is the same
      // whichever fails first.
      if (i % 8 == 3) throw 100 + i % 8;
    });
  EXPECT_TRUE(errors.failed());
  EXPECT_GE(ran.load(), 1);
  try {
    errors.rethrow();
    FAIL() << "nothing rethrown";
  } catch (int e) {
    EXPECT_EQ(e, 103);
  }
  errors.rethrow();  // a kept error is raised once
}

TEST(OmpErrors, NothingToRethrowWhenAllSucceed) {
  OmpErrors errors;
  std::atomic<int> ran{0};
#pragma omp parallel for
  for (int i = 0; i < 64; ++i) errors.run([&] { ++ran; });
  EXPECT_FALSE(errors.failed());
  EXPECT_EQ(ran.load(), 64);
  EXPECT_NO_THROW(errors.rethrow());
}

}  // namespace
