// The 16 x 16 block cost against a brute-force sum in every interpolation mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "imaging/blockmatch.h"

namespace {

// Sums the absolute differences of a 16 x 16 block at the origin of cur and one at (rx, ry) in
// ref. Bit 8 of the mode averages each reference pixel with its right neighbour, bit 4 with the
// one below, and both bits average all four.
int bruteSad(const std::vector<unsigned char>& cur, int curStep, const std::vector<unsigned char>& ref, int refStep,
             int rx, int ry, int mode) {
  const bool right = mode & 8, down = mode & 4;
  int total = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      // The neighbours are read only in the modes that need them, but then the reference must have
      // a 17th column or row.
      auto r = [&](int dx, int dy) { return int{ref[static_cast<std::size_t>(ry + y + dy) * refStep + rx + x + dx]}; };
      int v = r(0, 0);
      if (right && down)
        v = (r(0, 0) + r(1, 0) + r(0, 1) + r(1, 1) + 2) >> 2;
      else if (right)
        v = (r(0, 0) + r(1, 0) + 1) >> 1;
      else if (down)
        v = (r(0, 0) + r(0, 1) + 1) >> 1;
      total += std::abs(int{cur[static_cast<std::size_t>(y) * curStep + x]} - v);
    }
  return total;
}

TEST(Sad16x16, MatchesBruteForceInEveryMode) {
  std::mt19937 rng(3);
  // The sizes just fit the furthest position: column 24 + 15 + 1 is 40, the last of 41, and row 13
  // + 15 + 1 is 29, the last of 30.
  const int curStep = 19, refStep = 41;
  std::vector<unsigned char> cur(16 * curStep), ref(30 * refStep);
  for (auto& v : cur) v = static_cast<unsigned char>(rng());
  for (auto& v : ref) v = static_cast<unsigned char>(rng());
  for (int mode : {0, 4, 8, 12})
    for (int ry : {0, 3, 13})
      for (int rx : {0, 5, 24}) {
        // No sum of absolute values can be -1, so a result that was not stored cannot pass.
        int sad = -1;
        ASSERT_EQ(imaging::sad16x16(cur.data(), curStep, &ref[static_cast<std::size_t>(ry) * refStep + rx], refStep,
                                    &sad, mode),
                  imaging::ok);
        EXPECT_EQ(sad, bruteSad(cur, curStep, ref, refStep, rx, ry, mode)) << mode << " at " << rx << "," << ry;
      }
}

TEST(Sad16x16, RoundsHalvesUpAndRefusesOtherModes) {
  // A reference of alternating 0 and 1 columns and rows: every average is a half or a
  // quarter step, rounded up by the + 1 and + 2.
  std::vector<unsigned char> cur(16 * 16, 1), ref(17 * 17);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x) ref[y * 17 + x] = static_cast<unsigned char>((x + y) & 1);
  int sad = -1;
  // A 0 and a 1 give (0 + 1 + 1) >> 1 = 1, which equals every pixel of cur, so the cost is 0;
  // rounding down would make it 256.
  ASSERT_EQ(imaging::sad16x16(cur.data(), 16, ref.data(), 17, &sad, imaging::sadHalfRight), imaging::ok);
  EXPECT_EQ(sad, 0);
  // Four neighbours sum to 2: (2 + 2) >> 2 = 1.
  ASSERT_EQ(imaging::sad16x16(cur.data(), 16, ref.data(), 17, &sad, imaging::sadHalfBoth), imaging::ok);
  EXPECT_EQ(sad, 0);
  ASSERT_EQ(imaging::sad16x16(cur.data(), 16, ref.data(), 17, &sad, imaging::sadWhole), imaging::ok);
  // Without averaging, half of the 256 reference pixels are 0 against a current value of 1.
  EXPECT_EQ(sad, 128);
  // Cleared so that the last check can show that neither refused call stores a cost.
  sad = -1;
  EXPECT_EQ(imaging::sad16x16(cur.data(), 16, ref.data(), 17, &sad, 2), imaging::errBadArg);
  EXPECT_EQ(imaging::sad16x16(nullptr, 16, ref.data(), 17, &sad, 0), imaging::errNullPtr);
  EXPECT_EQ(sad, -1);
}

}  // namespace
