// Compares into masks, masked copies and fills, planar to interleaved copies and products
// into a float accumulator, against per-pixel formulas.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/copy.h"

namespace {

using imaging::CmpOp;
using imaging::Size;

// Applies the operator to plain ints, with a on the left, as the expected answer for both the
// plane and the constant compares.
bool holds(CmpOp op, int a, int b) {
  switch (op) {
    case CmpOp::less:
      return a < b;
    case CmpOp::lessEq:
      return a <= b;
    case CmpOp::equal:
      return a == b;
    case CmpOp::greaterEq:
      return a >= b;
    case CmpOp::greater:
      return a > b;
  }
  return false;
}

TEST(Compare, PlanesAndConstantsIntoMasks) {
  const int w = 37, h = 3, stride = 40;  // rows padded so that a write past the region shows
  std::mt19937 rng(11);
  std::vector<short> a(stride * h), b(stride * h);
  // Five values from -2 to 2 make ties common, which is where less and lessEq part. The inner cast
  // comes before the subtraction because rng() is unsigned and 0 - 2 would wrap.
  for (auto& v : a) v = static_cast<short>(static_cast<int>(rng() % 5) - 2);
  for (auto& v : b) v = static_cast<short>(static_cast<int>(rng() % 5) - 2);
  for (CmpOp op : {CmpOp::less, CmpOp::lessEq, CmpOp::equal, CmpOp::greaterEq, CmpOp::greater}) {
    // The filler 7 is neither of the two mask values, so an unwritten pixel and an overwritten
    // padding byte both show.
    std::vector<unsigned char> m(stride * h, 7), mc(stride * h, 7);
    // The sources take 80 bytes a row, but the masks have one byte per pixel and so use stride
    // itself as their step.
    const int s = stride * sizeof(short);
    ASSERT_EQ(imaging::compare(a.data(), s, b.data(), s, m.data(), stride, {w, h}, op), imaging::ok);
    ASSERT_EQ(imaging::compareC(a.data(), s, short{0}, mc.data(), stride, {w, h}, op), imaging::ok);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < stride; ++x) {
        const int i = y * stride + x;
        const int want = x < w ? (holds(op, a[i], b[i]) ? 255 : 0) : 7;
        // The constant is the right-hand operand: less selects the pixels below 0.
        const int wantC = x < w ? (holds(op, a[i], 0) ? 255 : 0) : 7;
        ASSERT_EQ(m[i], want) << static_cast<int>(op) << " at " << x << "," << y;
        ASSERT_EQ(mc[i], wantC) << static_cast<int>(op) << " at " << x << "," << y;
      }
  }
}

TEST(Compare, MaskedCopyAndSetMovePixelsWhole) {
  const int w = 5, h = 2;
  const unsigned char mask[] = {0, 255, 1, 0, 255, 255, 0, 0, 9, 0};  // any non-zero sample selects
  std::vector<float> src(w * h * 3), dst(w * h * 3, -1.0f);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<float>(i);
  // The mask has one sample per pixel and not per channel, so its step is w while the
  // three-channel float rows take w * 12 bytes.
  ASSERT_EQ(imaging::copyMasked(src.data(), w * 12, dst.data(), w * 12, {w, h}, mask, w, 3), imaging::ok);
  // A single pixel index is enough for image and mask alike because their rows have no padding.
  for (int p = 0; p < w * h; ++p)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[p * 3 + c], mask[p] ? src[p * 3 + c] : -1.0f) << p;

  std::vector<unsigned char> plane(w * h, 3);
  // The sample type is named so that the int literal 200 converts to it.
  ASSERT_EQ(imaging::setMasked<unsigned char>(200, plane.data(), w, {w, h}, mask, w), imaging::ok);
  for (int p = 0; p < w * h; ++p) EXPECT_EQ(plane[p], mask[p] ? 200 : 3) << p;
  EXPECT_EQ(imaging::copyMasked(src.data(), w * 4, dst.data(), w * 4, {w, h}, static_cast<unsigned char*>(nullptr), w),
            imaging::errNullPtr);
}

TEST(Copy, PlanarToInterleavedKeepsSampleOrder) {
  // One step serves all three source planes: eight shorts a row, of which three are used.
  // Destination rows are ten shorts long, nine samples and one of padding.
  const int w = 3, h = 2, step = 8 * sizeof(short);
  std::vector<short> p0(16), p1(16), p2(16);
  // The planes hold 0 to 15, 100 to 115 and 0 to -15, so swapped channels show, and none of them
  // contains the filler 99.
  for (int i = 0; i < 16; ++i)
    p0[i] = static_cast<short>(i), p1[i] = static_cast<short>(100 + i), p2[i] = static_cast<short>(-i);
  const short* planes[] = {p0.data(), p1.data(), p2.data()};
  std::vector<short> dst(2 * 10, 99);
  ASSERT_EQ(imaging::copyPlanarToInterleaved(planes, step, 3, dst.data(), 10 * static_cast<int>(sizeof(short)), {w, h}),
            imaging::ok);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(dst[y * 10 + x * 3 + c], planes[c][y * 8 + x]);
    EXPECT_EQ(dst[y * 10 + 9], 99) << "the row padding is not written";
  }
  // The null sits in the middle, so checking only the first plane would not find it.
  const short* missing[] = {p0.data(), nullptr, p2.data()};
  EXPECT_EQ(imaging::copyPlanarToInterleaved(missing, step, 3, dst.data(), 20, {w, h}), imaging::errNullPtr);
}

TEST(Arith, AddProductAccumulatesExactly) {
  const unsigned char a[] = {255, 200, 0, 17};
  const unsigned char b[] = {255, 128, 9, 3};
  float acc[] = {1.0f, 0.5f, -2.0f, 0.0f};
  // The products are added to what acc already holds: 255 * 255 + 1 is 65026 and 200 * 128 + 0.5
  // is 25600.5. Both exceed a byte and are exact in a float, so equality is the right test.
  ASSERT_EQ(imaging::addProduct(a, 4, b, 4, acc, 16, {4, 1}), imaging::ok);
  EXPECT_EQ(acc[0], 65026.0f);
  EXPECT_EQ(acc[1], 25600.5f);
  EXPECT_EQ(acc[2], -2.0f);
  EXPECT_EQ(acc[3], 51.0f);
}

}  // namespace
