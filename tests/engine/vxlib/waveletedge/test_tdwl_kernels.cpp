// The oriented quadrature kernel banks: the given quarters of pair 0, the symmetries, the
// figures of every pair and of the summed even kernels, and the orientation of each pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A kernel of a bank as a function of tap coordinates: x to the right, y toward the top row.
struct K {
  const float* k;
  int n;
  float at(int x, int y) const { return k[(n / 2 - y) * n + (x + n / 2)]; }
};

K even(const TdwlBank& b, int o) { return {b.even(o), b.size}; }
K odd(const TdwlBank& b, int o) { return {b.odd(o), b.size}; }

template <class F>
double sumTaps(const K& k, F weight) {
  const int r = k.n / 2;
  double s = 0;
  for (int y = -r; y <= r; ++y)
    for (int x = -r; x <= r; ++x) s += k.at(x, y) * weight(x, y);
  return s;
}

double axisAngle(const TdwlBank& b, int o) { return o * kPi / b.pairs; }

// Response of even + i odd at w rad/pixel along the pair's axis (w < 0: the other side).
double pairResponse(const TdwlBank& b, int o, double w) {
  const double c = std::cos(axisAngle(b, o)), s = std::sin(axisAngle(b, o));
  return sumTaps(even(b, o), [&](int x, int y) { return std::cos(w * (x * c + y * s)); }) +
         sumTaps(odd(b, o), [&](int x, int y) { return std::sin(w * (x * c + y * s)); });
}

double evenResponse(const K& k, double wx, double wy) {
  return sumTaps(k, [&](int x, int y) { return std::cos(wx * x + wy * y); });
}

TEST(TdwlBanks, OrientationCountSelectsTheBank) {
  ASSERT_NE(tdwlBank(4), nullptr);
  ASSERT_NE(tdwlBank(8), nullptr);
  EXPECT_EQ(tdwlBank(4)->kernels, tdwlEvenOddKernels7);
  EXPECT_EQ(tdwlBank(4)->size, 7);
  EXPECT_EQ(tdwlBank(4)->anchor, 3);
  EXPECT_EQ(tdwlBank(8)->kernels, tdwlEvenOddKernels9);
  EXPECT_EQ(tdwlBank(8)->size, 9);
  EXPECT_EQ(tdwlBank(8)->anchor, 4);
  EXPECT_EQ(tdwlBank(8)->even(3), tdwlEvenOddKernels9 + 2 * 3 * 81);
  EXPECT_EQ(tdwlBank(8)->odd(3), tdwlEvenOddKernels9 + 2 * 3 * 81 + 81);
  for (int n : {0, 2, 6, 16, -4}) EXPECT_EQ(tdwlBank(n), nullptr) << n;
}

TEST(TdwlBanks, PairZeroHoldsTheGivenQuarters) {
  const float e7[4][4] = {{0.190827f, -0.042730f, -0.036909f, 0.009806f},
                          {0.122209f, -0.024943f, -0.015864f, -0.000794f},
                          {0.039655f, 0.004607f, 0.000515f, -0.011184f},
                          {0.017498f, 0.010886f, -0.002064f, -0.003656f}};
  const float o7[4][4] = {{0, 0.138808f, -0.042525f, 0.022059f},
                          {0, 0.085787f, -0.021359f, 0.020594f},
                          {0, 0.025216f, 0.009954f, 0.009559f},
                          {0, 0.011995f, 0.011897f, 0.002033f}};
  const float e9[5][5] = {{0.094291f, -0.032475f, -0.009100f, 0.003420f, -0.006989f},
                          {0.082806f, -0.025664f, -0.009286f, 0.001644f, -0.005286f},
                          {0.057749f, -0.011395f, -0.009273f, -0.001540f, -0.002388f},
                          {0.035052f, 0.000019f, -0.007973f, -0.003267f, -0.001255f},
                          {0.021088f, 0.005006f, -0.005304f, -0.003449f, -0.001639f}};
  const float o9[5][5] = {{0, 0.064790f, -0.030146f, 0.017989f, -0.011744f},
                          {0, 0.057356f, -0.023222f, 0.014270f, -0.009754f},
                          {0, 0.041032f, -0.009020f, 0.006939f, -0.005360f},
                          {0, 0.025846f, 0.001847f, 0.002176f, -0.001626f},
                          {0, 0.015836f, 0.006220f, 0.001395f, 0.000055f}};
  auto check = [](const TdwlBank& b, auto eq, auto oq) {
    const int r = b.size / 2;
    for (int y = -r; y <= r; ++y)
      for (int x = -r; x <= r; ++x) {
        ASSERT_EQ(even(b, 0).at(x, y), eq[std::abs(y)][std::abs(x)]) << x << "," << y;
        ASSERT_EQ(odd(b, 0).at(x, y), (x < 0 ? -1 : 1) * oq[std::abs(y)][std::abs(x)]) << x << "," << y;
      }
  };
  check(*tdwlBank(4), e7, o7);
  check(*tdwlBank(8), e9, o9);
}

TEST(TdwlBanks, SymmetriesHoldExactlyWhereTheyMust) {
  for (int count : {4, 8}) {
    const TdwlBank& b = *tdwlBank(count);
    const int r = b.size / 2, q = count / 4;  // q: pairs per 45 degrees
    double diag45 = 0;
    for (int o = 0; o < count; ++o) {
      const K e = even(b, o), d = odd(b, o);
      EXPECT_EQ(d.at(0, 0), 0.0f);
      for (int y = -r; y <= r; ++y)
        for (int x = -r; x <= r; ++x) {
          ASSERT_EQ(e.at(x, y), e.at(-x, -y)) << count << " pair " << o;
          ASSERT_EQ(d.at(x, y), -d.at(-x, -y)) << count << " pair " << o;
          if (o % (2 * q) == 0) {  // axis-aligned: mirror about both axes
            ASSERT_EQ(e.at(x, y), e.at(-x, y));
            ASSERT_EQ(e.at(x, y), e.at(x, -y));
            const bool alongX = o == 0;  // the odd kernel changes sign across its ridge only
            ASSERT_EQ(d.at(x, y), alongX ? -d.at(-x, y) : d.at(-x, y));
            ASSERT_EQ(d.at(x, y), alongX ? d.at(x, -y) : -d.at(x, -y));
          }
          if (o == 3 * q) {  // 135 degrees: ridge along y = x, axis along y = -x
            ASSERT_EQ(e.at(x, y), e.at(y, x));
            ASSERT_EQ(e.at(x, y), e.at(-y, -x));
            ASSERT_EQ(d.at(x, y), -d.at(y, x));
            ASSERT_EQ(d.at(x, y), d.at(-y, -x));
          }
          if (o == q) {  // 45 degrees: the same sense, mirrored
            diag45 = std::max<double>({diag45, std::fabs(e.at(x, y) - e.at(y, x)), std::fabs(e.at(x, y) - e.at(-y, -x)),
                                       std::fabs(d.at(x, y) + d.at(-y, -x)), std::fabs(d.at(x, y) - d.at(y, x))});
          }
        }
    }
    EXPECT_LE(diag45, 1.5e-4) << count;

    // The 90-degree pair against pair 0 transposed (as matrices): the odd kernel exactly
    // negated, the even kernel within 3e-4 by a difference that alternates row by row.
    const int h = count / 2;
    int sign = 0;
    double largest = 0;
    for (int row = 0; row < b.size; ++row)
      for (int col = 0; col < b.size; ++col) {
        ASSERT_EQ(b.odd(h)[row * b.size + col], -b.odd(0)[col * b.size + row]);
        const double diff = b.even(h)[row * b.size + col] - b.even(0)[col * b.size + row];
        largest = std::max(largest, std::fabs(diff));
        if (diff == 0) continue;
        const int s = (diff > 0) == (row % 2 == 0) ? 1 : -1;
        if (sign == 0) sign = s;
        ASSERT_EQ(s, sign) << "row " << row << " col " << col;
      }
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, 3e-4 + 1e-7);  // the taps' float rounding
  }
}

struct Figures {
  int count, pair;
  double dc, dcTol, ssEven, ssOdd, peak, peakAt;
};

// The figures to their stated digits; the 22.5-degree family's sum is given as a range.
const Figures kFigures[] = {
    {4, 0, 0.2399, 5e-5, 0.0812, 0.0805, 1.381, 2.17},   {4, 1, 0.2756, 5e-5, 0.0823, 0.0820, 1.472, 2.29},
    {4, 2, 0.2386, 5e-5, 0.0815, 0.0805, 1.381, 2.17},   {4, 3, 0.2753, 5e-5, 0.0823, 0.0821, 1.472, 2.29},
    {8, 0, 0.0732, 5e-5, 0.0396, 0.0389, 1.407, 2.38},   {8, 4, 0.0738, 5e-5, 0.0398, 0.0389, 1.407, 2.38},
    {8, 1, 0.11515, 1e-4, 0.04005, 0.0401, 1.384, 2.42}, {8, 3, 0.11515, 1e-4, 0.04005, 0.0401, 1.384, 2.42},
    {8, 5, 0.11515, 1e-4, 0.04005, 0.0401, 1.384, 2.42}, {8, 7, 0.11515, 1e-4, 0.04005, 0.0401, 1.384, 2.42},
    {8, 2, 0.1748, 5e-5, 0.0406, 0.0404, 1.431, 2.44},   {8, 6, 0.1748, 5e-5, 0.0406, 0.0404, 1.431, 2.44},
};

TEST(TdwlBanks, EveryPairHasItsSumsPeakAndOneSidedResponse) {
  for (const Figures& f : kFigures) {
    SCOPED_TRACE(testing::Message() << f.count << " orientations, pair " << f.pair);
    const TdwlBank& b = *tdwlBank(f.count);
    const K e = even(b, f.pair), d = odd(b, f.pair);
    const auto one = [](int, int) { return 1.0; };
    const auto sq = [](const K& k) { return sumTaps(k, [&](int x, int y) { return double(k.at(x, y)); }); };
    EXPECT_NEAR(sumTaps(e, one), f.dc, f.dcTol + 1e-7);
    EXPECT_NEAR(sq(e), f.ssEven, (f.count == 8 && f.pair % 2 ? 1e-4 : 5e-5) + 1e-7);
    EXPECT_NEAR(sq(d), f.ssOdd, 5e-5 + 1e-7);

    // On the axis's side: rises from the DC gain to the peak and falls after it.
    const double dw = 0.0005;
    int peak = 0;
    std::vector<double> h;
    for (double w = 0; w <= kPi + 1e-12; w += dw) h.push_back(pairResponse(b, f.pair, w));
    for (std::size_t i = 1; i < h.size(); ++i)
      if (h[i] > h[peak]) peak = static_cast<int>(i);
    for (int i = 1; i < static_cast<int>(h.size()); ++i)
      ASSERT_TRUE(i <= peak ? h[i] >= h[i - 1] - 1e-9 : h[i] <= h[i - 1] + 1e-9) << "at " << i * dw;
    EXPECT_NEAR(h[peak], f.peak, 5e-4 + 1e-7);
    EXPECT_NEAR(peak * dw, f.peakAt, 0.01);

    // At the Nyquist frequency the response (and the even kernel's) ends in the bank's band.
    const double lo = f.count == 4 ? 0.57 : 0.495, hi = f.count == 4 ? 0.58 : 0.605;
    const double c = std::cos(axisAngle(b, f.pair)), s = std::sin(axisAngle(b, f.pair));
    EXPECT_GE(h.back(), lo);
    EXPECT_LE(h.back(), hi);
    EXPECT_GE(evenResponse(e, kPi * c, kPi * s), lo);
    EXPECT_LE(evenResponse(e, kPi * c, kPi * s), hi);

    // On the other side the pair passes almost nothing from 0.2 rad/pixel up.
    const double bound = f.count == 4 ? 0.145 : 0.10;
    for (double w = 0.2; w <= 2.8 + 1e-12; w += 0.001) ASSERT_LE(std::fabs(pairResponse(b, f.pair, -w)), bound) << w;
  }
}

TEST(TdwlBanks, EvenKernelsSumToNearlyTheIdentity) {
  struct Sum {
    int count;
    double centre, dc, resp[4];
  };
  for (const Sum& t :
       {Sum{4, 0.7661, 1.029, {1.03, 1.07, 0.96, 0.82}}, Sum{8, 0.7648, 0.958, {0.98, 0.94, 1.04, 0.76}}}) {
    SCOPED_TRACE(t.count);
    const TdwlBank& b = *tdwlBank(t.count);
    std::vector<float> total(b.size * b.size, 0.0f);
    std::vector<double> exact(total.size(), 0.0);
    for (int o = 0; o < b.pairs; ++o)
      for (std::size_t i = 0; i < total.size(); ++i) exact[i] += b.even(o)[i];
    for (std::size_t i = 0; i < total.size(); ++i) total[i] = static_cast<float>(exact[i]);
    const K sum{total.data(), b.size};
    EXPECT_NEAR(exact[total.size() / 2], t.centre, 5e-5 + 1e-7);
    EXPECT_NEAR(evenResponse(sum, 0, 0), t.dc, 5e-4 + 1e-7);
    for (int i = 0; i < 4; ++i) {
      const double w = (i + 1) * 0.25 * kPi;
      EXPECT_NEAR(evenResponse(sum, w, 0), t.resp[i], 5e-3 + 1e-6) << "along x at " << (i + 1) * 0.25;
      EXPECT_NEAR(evenResponse(sum, 0, w), t.resp[i], 5e-3 + 1e-6) << "along y at " << (i + 1) * 0.25;
    }
  }
}

TEST(TdwlBanks, EachPairRespondsMostAlongItsOwnAxisAndOnItsPositiveSide) {
  for (int count : {4, 8}) {
    const TdwlBank& b = *tdwlBank(count);
    for (int o = 0; o < count; ++o) {
      const double c = std::cos(axisAngle(b, o)), s = std::sin(axisAngle(b, o));
      // The odd kernel leans to the side the axis points to.
      EXPECT_GT(sumTaps(odd(b, o), [&](int x, int y) { return x * c + y * s; }), 0.1) << count << " pair " << o;
      // At 2.2 rad/pixel along this axis no other pair's complex response is as strong.
      auto magnitude = [&](int p) {
        const double wx = 2.2 * c, wy = 2.2 * s;
        const double re = evenResponse(even(b, p), wx, wy);
        const double im = sumTaps(odd(b, p), [&](int x, int y) { return std::sin(wx * x + wy * y); });
        return std::hypot(re, im);
      };
      for (int p = 0; p < count; ++p) {
        if (p == o) continue;
        EXPECT_LT(magnitude(p), magnitude(o)) << count << ": pair " << p << " along the axis of " << o;
      }
    }
  }
}

}  // namespace
