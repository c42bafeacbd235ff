// Guided 2x upsampling: placement pattern, weights and means against a direct evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

#include "ovenhlib/detail/CUpsample2X.h"
#include "ovenhlib/detail/CUpsample2X16u.h"
#include "ovutils/containers/ovimg.h"

namespace {

// Draws int values from lo to hi inclusive and casts them, since the standard distribution is not
// defined for character types.
template <class T>
void fillRandom(GIMG<T>& g, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(lo, hi);
  for (int y = 0; y < g.roiHeight; ++y)
    for (int x = 0; x < g.roiWidth; ++x) g.roiRow(y)[x] = static_cast<T>(u(rng));
}

template <class T>
void fillConst(GIMG<T>& g, T v) {
  for (int y = 0; y < g.roiHeight; ++y)
    for (int x = 0; x < g.roiWidth; ++x) g.roiRow(y)[x] = v;
}

// Direct evaluation in double of the unrounded means: new samples as weighted means of their
// four neighbours, diagonal samples first (rounded as the overload stores them before the
// edge passes read them).
template <class T, class Weight>
std::vector<std::vector<double>> reference(const GIMG<T>& low, const std::vector<GIMG<T>*>& guides, int w, int h,
                                           Weight weight, bool round) {
  // o holds the samples the later passes read, and exact holds the unrounded means that are
  // returned. NAN stays at positions no pass reaches.
  std::vector<std::vector<double>> o(2 * h, std::vector<double>(2 * w, NAN)), exact = o;
  // Distance between two output positions: the absolute guide differences summed over the guide
  // planes.
  auto diff = [&](int ax, int ay, int bx, int by) {
    double d = 0;
    for (auto* gd : guides) d += std::abs(double(gd->roiRow(ay)[ax]) - double(gd->roiRow(by)[bx]));
    return d;
  };
  // Low samples go unchanged to the even columns of the even rows.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) o[2 * y][2 * x] = exact[2 * y][2 * x] = low.roiRow(y)[x];
  auto mean = [&](int nx, int ny, std::initializer_list<std::pair<int, int>> nbs) {
    double s = 0, a = 0;
    for (auto [bx, by] : nbs) {
      const double wt = weight(diff(nx, ny, bx, by));
      s += wt;
      a += wt * o[by][bx];
    }
    return a / s;
  };
  // A diagonal sample needs low samples on all four sides, so the loop ends one short of the last
  // row and column.
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      exact[2 * y + 1][2 * x + 1] =
          mean(2 * x + 1, 2 * y + 1, {{2 * x, 2 * y}, {2 * x, 2 * y + 2}, {2 * x + 2, 2 * y}, {2 * x + 2, 2 * y + 2}});
  // The edge passes see the diagonal samples as they are stored.
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x)
      if (x % 2 == 1 && y % 2 == 1) o[y][x] = round ? std::nearbyint(exact[y][x]) : exact[y][x];
  // Samples between horizontal neighbours also read the diagonal ones above and below. That is why
  // they start at row 2 and stop while row 2 * y + 3 still has diagonals.
  for (int y = 0; y + 2 < h; ++y)
    for (int x = 0; x + 1 < w; ++x)
      exact[2 * y + 2][2 * x + 1] =
          mean(2 * x + 1, 2 * y + 2,
               {{2 * x, 2 * y + 2}, {2 * x + 2, 2 * y + 2}, {2 * x + 1, 2 * y + 1}, {2 * x + 1, 2 * y + 3}});
  for (int y = 0; y + 1 < h; ++y)
    for (int x = 0; x + 2 < w; ++x)
      exact[2 * y + 1][2 * x + 2] =
          mean(2 * x + 2, 2 * y + 1,
               {{2 * x + 2, 2 * y}, {2 * x + 2, 2 * y + 2}, {2 * x + 1, 2 * y + 1}, {2 * x + 3, 2 * y + 1}});
  return exact;
}

// Placed output positions for a 2w x 2h output.
bool placed(int x, int y, int w, int h) {
  // For w = h = 4 the columns and rows 0 to 4 count, 25 positions; without the two odd columns of
  // row 0 and the two odd rows of column 0, 21 remain.
  if (x > 2 * w - 4 || y > 2 * h - 4) return false;
  return !((x % 2 == 1 && y == 0) || (y % 2 == 1 && x == 0));
}

TEST(CUpsample2X, SixteenBitMatchesDirectMeansAndPlacementPattern) {
  const int w = 9, h = 7;
  GIMG<unsigned short> low(w, h), out(2 * w, 2 * h), g0(2 * w, 2 * h), g1(2 * w, 2 * h);
  fillRandom(low, 0, 65535, 1);
  fillRandom(g0, 0, 60000, 2);
  fillRandom(g1, 0, 60000, 3);  // sums beyond 65535 saturate
  for (int guides : {1, 2}) {
    // The constant shows which positions the call leaves alone; it is set again for each number of
    // guides.
    fillConst<unsigned short>(out, 4321);
    IMG<unsigned short, 1>* lows[] = {&low};
    IMG<unsigned short, 1>* outs[] = {&out};
    IMG<unsigned short, 1>* gs[] = {&g0, &g1};
    ASSERT_EQ(CUpSampleOV2X(lows, outs, 1, gs, guides, 1024.f), 1);
    std::vector<GIMG<unsigned short>*> gv = {&g0};
    if (guides == 2) gv.push_back(&g1);
    // The decay length is twice the sigma argument, 2 * 1024. A distance of 2048 gives 65535 / e,
    // cut to 24108; beyond about 22000 the weight is held at 1, so the sum of weights cannot
    // become zero.
    auto weight = [](double d) {
      d = std::min(d, 65535.0);
      if (d >= 65535) return 1.0;
      const double v = 65535 * std::exp(-d / 2048);
      return v < 1.4 ? 1.0 : std::trunc(v);
    };
    // Rounding is on because the 16-bit output stores whole numbers, and the edge passes read
    // those.
    const auto want = reference(low, gv, w, h, weight, true);
    for (int y = 0; y < 2 * h; ++y)
      for (int x = 0; x < 2 * w; ++x) {
        const int got = out.roiRow(y)[x];
        if (!placed(x, y, w, h))
          ASSERT_EQ(got, 4321) << x << "," << y;
        else
          // Rounding of the mean, plus the float accumulation of weight x value (~1e-7 relative).
          ASSERT_NEAR(got, want[y][x], 0.52) << guides << " at " << x << "," << y;
      }
  }
}

TEST(CUpsample2X, FourByFourPlacesTwentyOneSamples) {
  GIMG<unsigned char> low(4, 4), out(8, 8), guide(8, 8);
  fillConst<unsigned char>(guide, 9);
  // Low values run from 10 to 79, so none equals the fill value 1 and counting the samples that
  // differ from it counts the placed ones.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) low.roiRow(y)[x] = static_cast<unsigned char>(10 + 20 * x + 3 * y);
  fillConst<unsigned char>(out, 1);
  IMG<unsigned char, 1>* lows[] = {&low};
  IMG<unsigned char, 1>* outs[] = {&out};
  IMG<unsigned char, 1>* gs[] = {&guide};
  ASSERT_EQ(CUpSampleOV2X(lows, outs, 1, gs, 1, 2.f), 1);
  int count = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) count += out.roiRow(y)[x] != 1;
  EXPECT_EQ(count, 21);
  // Constant guide: plain means, rounded half to even: (10 + 13 + 30 + 33) / 4 = 21.5 -> 22.
  EXPECT_EQ(out.roiRow(1)[1], 22);
  EXPECT_EQ(out.roiRow(2)[1], 23);  // (13 + 33 + 22 + 25) / 4 = 23.25
  // More than four guide planes: refused, nothing written.
  fillConst<unsigned char>(out, 1);
  // Five is one above the limit of four.
  IMG<unsigned char, 1>* five[] = {&guide, &guide, &guide, &guide, &guide};
  EXPECT_EQ(CUpSampleOV2X(lows, outs, 1, five, 5, 2.f), 0);
  EXPECT_EQ(out.roiRow(0)[0], 1);
  // A working size of 1 places the low sample only.
  GIMG<unsigned char> one(1, 1), two(2, 2);
  one.roiRow(0)[0] = 200;
  fillConst<unsigned char>(two, 5);
  IMG<unsigned char, 1>* l1[] = {&one};
  IMG<unsigned char, 1>* o1[] = {&two};
  // No guide planes are accepted here, since the count is 0 and there is no neighbour to weigh.
  ASSERT_EQ(CUpSampleOV2X(l1, o1, 1, gs, 0, 2.f), 1);
  EXPECT_EQ(two.roiRow(0)[0], 200);
  EXPECT_EQ(two.roiRow(0)[1], 5);
  EXPECT_EQ(two.roiRow(1)[1], 5);
}

TEST(CUpsample2X, FloatWeightsFollowTheKnotsAndIdenticalPlanesAgree) {
  const int w = 8, h = 6;
  const float sigma = 0.05f;
  GIMG<float> low(w, h), low2(w, h), out(2 * w, 2 * h), out2(2 * w, 2 * h), guide(2 * w, 2 * h);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  // Both low planes get the same values, so one call with two planes has to give two identical
  // outputs.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) low.roiRow(y)[x] = low2.roiRow(y)[x] = u(rng);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x) guide.roiRow(y)[x] = u(rng);
  fillConst(out, -1.f);
  fillConst(out2, -1.f);
  IMG<float, 1>* lows[] = {&low, &low2};
  IMG<float, 1>* outs[] = {&out, &out2};
  IMG<float, 1>* gs[] = {&guide};
  ASSERT_EQ(CUpSampleOV2X(lows, outs, 2, gs, 1, sigma), 1);
  std::vector<double> lv(13), vv(13);
  // Knots at t = (0.4 * k)^1.75, with level 2 * sigma * t and value exp(-t). For k = 1 that is t =
  // 0.201, level 0.0201 and value 0.818.
  for (int k = 0; k < 12; ++k) {
    const double t = std::pow(0.4 * k, 1.75);
    lv[k] = t * 2 * sigma;
    vv[k] = std::exp(-t);
  }
  // Closes the table. A single guide within 0..1 gives distances below 1, while the knot at k = 10
  // already lies at about 1.13, so this last segment is not reached here.
  lv[12] = 131072, vv[12] = 1.7371918e-12;
  auto weight = [&](double d) {
    for (int k = 0; k < 12; ++k)
      if (d >= lv[k] && d < lv[k + 1]) return vv[k] + (d - lv[k]) * (vv[k + 1] - vv[k]) / (lv[k + 1] - lv[k]);
    return d;
  };
  // Rounding is off, because float output stores the diagonal means as they are.
  const auto want = reference(low, {&guide}, w, h, weight, false);
  for (int y = 0; y < 2 * h; ++y)
    for (int x = 0; x < 2 * w; ++x) {
      // Checked at every position, so the samples left unplaced have to agree as well, both still
      // holding the fill value.
      ASSERT_EQ(out.roiRow(y)[x], out2.roiRow(y)[x]);
      if (placed(x, y, w, h)) {
        ASSERT_NEAR(out.roiRow(y)[x], want[y][x], 2e-4) << x << "," << y;
      }
    }
}

}  // namespace
