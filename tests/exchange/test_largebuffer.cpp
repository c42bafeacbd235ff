/*
 * Exercises block allocation from zero bytes to 72 MiB, the two ways an impossible size fails, and
 * vectors built on the same allocator. Blocks obtained directly are released with std::free.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <numeric>

#include "exchange/largebuffer.h"

TEST(LargeBuffer, SmallAndLargeBlocksHoldTheirBytes) {
  for (std::size_t bytes : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, largebuffer::kAdviseBytes - 1,
                            largebuffer::kAdviseBytes, std::size_t{72} << 20}) {
    auto* p = static_cast<unsigned char*>(largebuffer::allocate(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    // From this size on, a block must start on a 2 MiB boundary.
    if (bytes >= largebuffer::kAdviseBytes) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % (2u << 20), 0u) << bytes;
    }
    if (bytes) {
      std::memset(p, 0xA5, bytes);
      EXPECT_EQ(p[0], 0xA5);
      EXPECT_EQ(p[bytes - 1], 0xA5);
    }
    std::free(p);
  }
}

TEST(LargeBuffer, SizesThatCannotBeHadFail) {
  EXPECT_EQ(largebuffer::allocate(static_cast<std::size_t>(-1)), nullptr);
  largebuffer::Allocator<std::uint32_t> words;
  // (2^64 - 1) / 2 elements of four bytes exceed size_t, so the product must be refused before it
  // wraps.
  EXPECT_THROW(words.allocate(static_cast<std::size_t>(-1) / 2), std::bad_array_new_length);
}

TEST(LargeBuffer, VectorsGrowCopyAndCompare) {
  largebuffer::Vector<std::uint16_t> v(3 << 20);
  std::iota(v.begin(), v.end(), std::uint16_t{0});
  const largebuffer::Vector<std::uint16_t> copy = v;
  // One more element than the vector was made with; the copy taken before must keep its values.
  v.resize(v.size() + 1, 7);
  EXPECT_EQ(v.back(), 7);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), v.begin()));
}
