// 3x3 dilation and erosion against the extremum of the nine samples, out of place and in
// place (where every output must still read unfiltered samples).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/morphology.h"

namespace {

using imaging::Size;

// A packed plane without row padding; step() gives its row length in bytes, as the filters expect.
struct Plane {
  int w, h;
  std::vector<float> v;
  Plane(int w_, int h_) : w(w_), h(h_), v(static_cast<std::size_t>(w_) * h_) {}
  float& at(int x, int y) { return v[static_cast<std::size_t>(y) * w + x]; }
  int step() const { return w * static_cast<int>(sizeof(float)); }
};

// Expected value of inner pixel (x, y) of the region inset by one.
float extremum(Plane& p, int x, int y, bool dilate) {
  // The centre is a member of the window, so meeting it again in the loop changes nothing.
  float r = p.at(x, y);
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) r = dilate ? std::max(r, p.at(x + dx, y + dy)) : std::min(r, p.at(x + dx, y + dy));
  return r;
}

TEST(Morphology3x3, MatchesTheExtremumOfTheNineSamplesInAndOutOfPlace) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-5.0f, 5.0f);
  for (Size inner : {Size{1, 1}, Size{7, 3}, Size{17, 2}, Size{33, 9}}) {
    for (bool dilate : {true, false}) {
      // One extra sample on each side gives edge pixels a full window: a 7x3 region sits in a 9x5
      // plane.
      Plane src(inner.width + 2, inner.height + 2);
      for (float& x : src.v) x = u(rng);
      // Both outputs start as copies of the source, so a write outside the region shows up as a
      // changed border sample.
      Plane out = src, inPlace = src;
      const float* s = &src.at(1, 1);
      const auto st = dilate ? imaging::dilate3x3(s, src.step(), &out.at(1, 1), out.step(), inner)
                             : imaging::erode3x3(s, src.step(), &out.at(1, 1), out.step(), inner);
      ASSERT_EQ(st, imaging::ok);
      // A plain in-place loop would fail here: a peak at (0, 1) would be written to (1, 1), read
      // back for (2, 1) and so smear along the row.
      ASSERT_EQ(dilate ? imaging::dilate3x3InPlace(&inPlace.at(1, 1), inPlace.step(), inner)
                       : imaging::erode3x3InPlace(&inPlace.at(1, 1), inPlace.step(), inner),
                imaging::ok);
      for (int y = 0; y < src.h; ++y)
        for (int x = 0; x < src.w; ++x) {
          // The border is read by the filters but must keep its source value. Expected values come
          // from src, which no call modifies.
          const bool border = x == 0 || y == 0 || x == src.w - 1 || y == src.h - 1;
          const float want = border ? src.at(x, y) : extremum(src, x, y, dilate);
          EXPECT_EQ(out.at(x, y), want) << inner.width << "x" << inner.height << " " << x << "," << y;
          EXPECT_EQ(inPlace.at(x, y), want) << inner.width << "x" << inner.height << " " << x << "," << y;
        }
    }
  }
}

TEST(Morphology3x3, RefusesEmptyRegionsAndNullBuffers) {
  Plane p(4, 4);
  p.v.assign(p.v.size(), 3.0f);
  EXPECT_EQ(imaging::dilate3x3InPlace(&p.at(1, 1), p.step(), Size{0, 2}), imaging::errSize);
  // The type is spelled out because it cannot be deduced from nullptr.
  EXPECT_EQ(imaging::erode3x3<float>(nullptr, p.step(), &p.at(1, 1), p.step(), Size{2, 2}), imaging::errNullPtr);
  for (float x : p.v) EXPECT_EQ(x, 3.0f);
}

}  // namespace
