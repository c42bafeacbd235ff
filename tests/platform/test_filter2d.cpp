// The general 2-D filter against a direct convolution in double.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/filter2d.h"

namespace {

using imaging::Size;

// Each row carries three padding floats past its width. The stride member is declared ahead of the
// vector because the vector's size is computed from it.
struct Plane {
  int w, h, stride;
  std::vector<float> v;
  Plane(int w_, int h_, float fill = 0) : w(w_), h(h_), stride(w_ + 3), v(stride * h_, fill) {}
  float* at(int x, int y) { return v.data() + y * stride + x; }
  int step() const { return stride * static_cast<int>(sizeof(float)); }
};

TEST(Filter2D, MatchesDirectConvolutionForEveryAnchorAndOddWidths) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  struct Case {
    Size roi, kernel;
    int ax, ay;
  };
  const Case cases[] = {{{1, 1}, {3, 3}, 1, 1},  {{7, 3}, {7, 7}, 3, 3},  {{17, 2}, {9, 9}, 4, 4},
                        {{33, 4}, {5, 3}, 0, 2}, {{12, 5}, {4, 2}, 3, 0}, {{9, 9}, {1, 1}, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.roi.width << "x" << c.roi.height << " kernel " << c.kernel.width << "x"
                                    << c.kernel.height << " anchor " << c.ax << "," << c.ay);
    // A tap can reach at most one kernel size less one sample from the output position, on either
    // side, so a margin of a full kernel size keeps the reads in bounds.
    const int mx = c.kernel.width, my = c.kernel.height;  // margins that cover any anchor
    Plane src(c.roi.width + 2 * mx, c.roi.height + 2 * my);
    for (float& s : src.v) s = u(rng);
    std::vector<float> k(c.kernel.width * c.kernel.height);
    for (float& t : k) t = u(rng);
    // The fill of 99 lies far outside what the filter can produce here, so the padding check below
    // notices a write past the row.
    Plane dst(c.roi.width, c.roi.height, 99.0f);
    ASSERT_EQ(
        imaging::filter2D(src.at(mx, my), src.step(), dst.at(0, 0), dst.step(), c.roi, k.data(), c.kernel, c.ax, c.ay),
        imaging::ok);
    for (int y = 0; y < c.roi.height; ++y)
      for (int x = 0; x < c.roi.width; ++x) {
        double want = 0;
        // The kernel is applied flipped: with a 3x3 kernel and anchor 1,1, k[0] weighs the sample
        // at (x+1, y+1) and k[8] the one at (x-1, y-1).
        for (int j = 0; j < c.kernel.height; ++j)
          for (int i = 0; i < c.kernel.width; ++i)
            want += double(k[j * c.kernel.width + i]) * *src.at(mx + x + c.ax - i, my + y + c.ay - j);
        ASSERT_NEAR(*dst.at(x, y), want, 1e-5) << "at " << x << "," << y;
      }
    for (int y = 0; y < c.roi.height; ++y)
      for (int x = c.roi.width; x < dst.stride; ++x) ASSERT_EQ(*dst.at(x, y), 99.0f);
  }
}

TEST(Filter2D, RefusesBadArgumentsWithoutWriting) {
  Plane src(20, 20, 1.0f), dst(10, 10, 5.0f);
  const float k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  // Starting five samples in leaves room on every side, so a 3x3 kernel over the 10x10 region
  // would stay inside the plane.
  const float* s = src.at(5, 5);
  EXPECT_EQ(imaging::filter2D(s, src.step(), dst.at(0, 0), dst.step(), {10, 10}, nullptr, {3, 3}, 1, 1),
            imaging::errNullPtr);
  EXPECT_EQ(imaging::filter2D(s, src.step(), dst.at(0, 0), dst.step(), {0, 10}, k, {3, 3}, 1, 1), imaging::errSize);
  EXPECT_EQ(imaging::filter2D(s, src.step(), dst.at(0, 0), dst.step(), {10, 10}, k, {3, 0}, 1, 0), imaging::errBadArg);
  // Anchors count from zero, so 3 is one past the last column of a kernel three wide.
  EXPECT_EQ(imaging::filter2D(s, src.step(), dst.at(0, 0), dst.step(), {10, 10}, k, {3, 3}, 3, 1), imaging::errBadArg);
  EXPECT_EQ(imaging::filter2D(s, src.step(), dst.at(0, 0), dst.step(), {10, 10}, k, {3, 3}, 1, -1), imaging::errBadArg);
  for (float v : dst.v) ASSERT_EQ(v, 5.0f);
}

}  // namespace
