// Border replication against the nearest-inner-pixel formula.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/border.h"

namespace {

// The size is that of the whole image, and the four bands lie inside it. A negative band counts as
// zero: the 5 x 9 case with bands -1, 4, 3 and -2 keeps rows 0 to 4 and columns 3 to 4.
struct Case {
  int w, h, channels, top, bottom, left, right;
};

// Replicated pixel (x, y) is the original at (x, y) clamped into the inner rectangle.
template <class T>
void checkAgainstClamp(const Case& c) {
  const int stride = c.w * c.channels + 3;  // padding that must stay untouched
  std::vector<T> orig(static_cast<std::size_t>(stride) * c.h);
  std::mt19937 rng(c.w * 131 + c.h);
  // Values below 200 are held exactly by all four sample types, and the seed depends only on the
  // size, so each type sees the same image.
  for (auto& v : orig) v = static_cast<T>(rng() % 200);
  std::vector<T> img = orig;
  // The stride counts samples while the call takes bytes, hence the factor sizeof(T).
  ASSERT_EQ(imaging::replicateBorder(img.data(), stride * static_cast<int>(sizeof(T)), {c.w, c.h}, c.channels, c.top,
                                     c.bottom, c.left, c.right),
            imaging::ok);
  // These are the first and last rows and columns that keep their own pixels. For 17 x 5 with
  // bands 2, 1, 2 and 3 they are rows 2 to 3 and columns 2 to 13, so pixel (16, 4) copies (13, 3).
  const int y0 = std::max(c.top, 0), y1 = c.h - 1 - std::max(c.bottom, 0);
  const int x0 = std::max(c.left, 0), x1 = c.w - 1 - std::max(c.right, 0);
  for (int y = 0; y < c.h; ++y) {
    for (int x = 0; x < c.w; ++x)
      for (int k = 0; k < c.channels; ++k)
        ASSERT_EQ(img[y * stride + x * c.channels + k],
                  orig[std::clamp(y, y0, y1) * stride + std::clamp(x, x0, x1) * c.channels + k])
            << x << "," << y << " of " << c.w << "x" << c.h;
    for (int i = c.w * c.channels; i < stride; ++i) ASSERT_EQ(img[y * stride + i], orig[y * stride + i]);
  }
}

TEST(ReplicateBorder, MatchesTheNearestInnerPixel) {
  // Several cases leave a single inner row or column; the 33 x 4 one leaves just pixel (0, 3) to
  // fill the whole image.
  const Case cases[] = {
      {4, 4, 1, 1, 1, 1, 1},   {1, 1, 1, 0, 0, 0, 0},   {7, 3, 1, 0, 2, 0, 6},   {17, 5, 3, 2, 1, 2, 3},
      {33, 4, 3, 3, 0, 0, 32}, {5, 9, 1, -1, 4, 3, -2}, {1, 20, 3, 19, 0, 0, 0}, {20, 1, 1, 0, 0, 10, 9},
  };
  for (const Case& c : cases) {
    checkAgainstClamp<float>(c);
    checkAgainstClamp<unsigned char>(c);
    checkAgainstClamp<short>(c);
    checkAgainstClamp<unsigned short>(c);
  }
}

TEST(ReplicateBorder, BandsWithoutAnInnerRowOrColumnWriteNothing) {
  std::vector<float> img(16);
  for (int i = 0; i < 16; ++i) img[i] = static_cast<float>(i);
  const std::vector<float> orig = img;
  const int step = 4 * sizeof(float);
  // Two rows above and two below use up all four, leaving no row to copy from.
  EXPECT_EQ(imaging::replicateBorder(img.data(), step, {4, 4}, 1, 2, 2, 0, 0), imaging::errSize);
  EXPECT_EQ(imaging::replicateBorder(img.data(), step, {4, 4}, 1, 0, 0, 4, 0), imaging::errSize);
  EXPECT_EQ(imaging::replicateBorder(img.data(), step, {4, 0}, 1, 0, 0, 0, 0), imaging::errSize);
  EXPECT_EQ(imaging::replicateBorder(img.data(), step, {4, 4}, 0, 1, 0, 0, 0), imaging::errBadArg);
  EXPECT_EQ(imaging::replicateBorder<float>(nullptr, step, {4, 4}, 1, 1, 0, 0, 0), imaging::errNullPtr);
  // One comparison at the end covers all the refusals, so none of them may have written before it
  // returned.
  EXPECT_EQ(img, orig);
}

}  // namespace
