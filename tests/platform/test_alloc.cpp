/*
 * Exercises the image and byte allocators through two hooks, one that makes coming requests fail
 * and one that sets the bytes of new blocks. Hook state outlives the call that sets it, so a test
 * uses up its injected failures, or passes -1 to stop filling, before it ends. Blocks from
 * allocImage go back through freeImage and those from allocBytes through freeBytes, although both
 * kinds draw on the same failure count and the same cache of freed blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/alloc.h"

namespace {

TEST(AllocImage, RowsAreAlignedAndStepRoundsUpTo32) {
  // The widths sit on and around multiples of 32: 1, 28 and 32 give a step of 32, 33 gives 64,
  // 1200 gives 1216 and 4097 gives 4128.
  for (int widthBytes : {1, 28, 32, 33, 1200, 4097}) {
    int step = -1;
    void* p = imaging::allocImage(widthBytes, 5, &step);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(step % 32, 0);
    EXPECT_GE(step, widthBytes);
    EXPECT_LT(step - widthBytes, 32);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
    imaging::freeImage(p);
  }
}

TEST(AllocImage, EmptyRequestsGiveNullAndZeroStep) {
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 5}, {5, -1}}) {
    // Starting from -1 proves that the zero is written by the call and not left over.
    int step = -1;
    EXPECT_EQ(imaging::allocImage(w, h, &step), nullptr);
    EXPECT_EQ(step, 0);
  }
}

TEST(AllocImage, ReportsStepWhenAnInjectedFailureDeclines) {
  imaging::injectAllocFailures(2);
  int step = 0;
  EXPECT_EQ(imaging::allocImage(100, 10, &step), nullptr);
  // The step is 100 rounded up to 128 even though no block came back, which tells a declined
  // request from an empty one.
  EXPECT_EQ(step, 128);
  EXPECT_EQ(imaging::allocBytes(64), nullptr);
  unsigned char* p = imaging::allocBytes(64);  // the hook has run out
  EXPECT_NE(p, nullptr);
  imaging::freeBytes(p);
}

TEST(AllocImage, InjectedFailuresCanStartAfterSomeSuccesses) {
  // The second argument counts the requests let through first: a and b succeed, the third request
  // fails and the fourth succeeds again.
  imaging::injectAllocFailures(1, 2);
  unsigned char* a = imaging::allocBytes(8);
  int step = 0;
  void* b = imaging::allocImage(8, 2, &step);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(imaging::allocBytes(8), nullptr);
  unsigned char* c = imaging::allocBytes(8);
  EXPECT_NE(c, nullptr);
  imaging::freeBytes(a);
  imaging::freeImage(b);
  imaging::freeBytes(c);
}

TEST(AllocImage, OverflowingSizesAreRefused) {
  int step = 0;
  // Rounding 0x7ffffff0 up to a multiple of 32 already gives 0x80000000, one more than a 32-bit
  // int can hold.
  EXPECT_EQ(imaging::allocImage(0x7ffffff0, 0x7ffffff0, &step), nullptr);
}

TEST(AllocImage, FillByteHookFillsNewBlocksUntilTurnedOff) {
  for (int byte : {0x00, 0xA5}) {
    imaging::setAllocFillByte(byte);
    int step = 0;
    auto* img = static_cast<unsigned char*>(imaging::allocImage(45, 3, &step));
    unsigned char* bytes = imaging::allocBytes(19);
    ASSERT_NE(img, nullptr);
    ASSERT_NE(bytes, nullptr);
    // The range covers row padding too: 45 bytes round up to a step of 64, so 192 bytes are
    // compared.
    for (int i = 0; i < step * 3; ++i) ASSERT_EQ(img[i], byte);
    for (int i = 0; i < 19; ++i) ASSERT_EQ(bytes[i], byte);
    imaging::freeImage(img);
    imaging::freeBytes(bytes);
  }
  imaging::setAllocFillByte(-1);
}

// A large block that is freed comes back for the next request of its size, filled by the
// hook like a new one; a request of another size gets a block of its own.
TEST(AllocImage, FreedLargeBlocksServeTheNextRequestOfTheirSize) {
  constexpr std::size_t kLarge = std::size_t{3} << 20;
  unsigned char* a = imaging::allocBytes(kLarge);
  ASSERT_NE(a, nullptr);
  imaging::freeBytes(a);
  imaging::setAllocFillByte(0x5A);
  unsigned char* b = imaging::allocBytes(kLarge);
  imaging::setAllocFillByte(-1);
  ASSERT_NE(b, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(b, a);
#endif
  for (std::size_t i = 0; i < kLarge; i += 4096) ASSERT_EQ(b[i], 0x5A);
  unsigned char* c = imaging::allocBytes(kLarge + 4096);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, b);
  imaging::freeBytes(b);
  imaging::freeBytes(c);
  // Image blocks share the cache with byte blocks: what one frees, the other may take.
  int step = 0;
  void* img = imaging::allocImage(2048, 1024, &step);
  ASSERT_NE(img, nullptr);
  imaging::freeImage(img);
  // A freed block of this size is at hand, so a null result shows that the hook is consulted
  // before the cache can serve the request.
  imaging::injectAllocFailures(1);
  EXPECT_EQ(imaging::allocImage(2048, 1024, &step), nullptr);  // the hook still declines
  imaging::freeImage(imaging::allocImage(2048, 1024, &step));
}

}  // namespace
