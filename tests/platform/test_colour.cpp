// Colour twist and HLS conversions against per-pixel formulas in double precision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/colour.h"
#include "imaging/threshold.h"

namespace {

using imaging::Size;

// Owns one padded image of ch samples per pixel. Copying a Plane copies its samples, which the
// tests use to keep the input of an in-place call.
struct Plane {
  int w, h, stride;  // stride in floats, padded so that rows do not touch
  // Must stay declared after h and stride, since members are initialised in order of declaration
  // and the constructor sizes this vector from them.
  std::vector<float> v;
  Plane(int w_, int h_, int ch, int pad, float fill = 0.0f)
      : w(w_), h(h_), stride(w_ * ch + pad), v(stride * h_, fill) {}
  // The imaging calls take row steps in bytes, while the tests index v with stride in floats.
  int step() const { return stride * static_cast<int>(sizeof(float)); }
};

// Fills the padding along with the pixels, so padding that is compared later holds distinct
// values.
void fillRandom(std::vector<float>& v, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  for (float& x : v) x = u(rng);
}

// The widths 1, 7, 17 and 33 leave a remainder against any even block length, so code that handles
// pixels in groups must also finish its row tails.
const Size kSizes[] = {{1, 1}, {7, 3}, {17, 2}, {33, 4}};

TEST(ColourTwist, MatchesTheMatrixProductOnPlanesOfDifferentSteps) {
  // Each row holds three weights and an added constant and gives one output channel. An input of
  // (1, 1, 1) gives 1.0, 0.6 and -1.25.
  const float t[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f}, {-0.13f, -0.26f, 0.39f, 0.6f}, {1.5f, -2.0f, 0.25f, -1.0f}};
  for (Size sz : kSizes) {
    // The three paddings give three different steps, for width 7 strides of 8, 13 and 10, so using
    // one plane's step for another would misplace rows after the first.
    Plane a(sz.width, sz.height, 1, 1), b(sz.width, sz.height, 1, 6), c(sz.width, sz.height, 1, 3);
    fillRandom(a.v, 1, -1, 2);
    fillRandom(b.v, 2, -1, 2);
    fillRandom(c.v, 3, -1, 2);
    // The call overwrites its inputs, and every output depends on all three of them, so the
    // originals are kept for the formula.
    const Plane a0 = a, b0 = b, c0 = c;
    float* const p[3] = {a.v.data(), b.v.data(), c.v.data()};
    const int steps[3] = {a.step(), b.step(), c.step()};
    ASSERT_EQ(imaging::colourTwistP3I(p, steps, sz, t), imaging::ok);
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) {
        // The expected sums are formed in double, and the tolerance leaves room for float rounding
        // in the result.
        const double in[3] = {a0.v[y * a.stride + x], b0.v[y * b.stride + x], c0.v[y * c.stride + x]};
        const float out[3] = {a.v[y * a.stride + x], b.v[y * b.stride + x], c.v[y * c.stride + x]};
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(out[i], t[i][0] * in[0] + t[i][1] * in[1] + t[i][2] * in[2] + t[i][3], 2e-6);
      }
    // The row padding of every plane stays as it was.
    for (int y = 0; y < sz.height; ++y) EXPECT_EQ(b.v[y * b.stride + sz.width], b0.v[y * b.stride + sz.width]);
  }
}

// The interleaved forms give the in-place planar form's bits: out of C3P3 equals the planes
// twisted in place, and P3C3 of those planes equals them twisted again, interleaved.
TEST(ColourTwist, InterleavedFormsGiveThePlanarSums) {
  const float t[3][4] = {{0.299f, 0.587f, 0.114f, 0.0f}, {-0.13f, -0.26f, 0.39f, 0.6f}, {1.5f, -2.0f, 0.25f, -1.0f}};
  for (Size sz : kSizes) {
    Plane rgb(sz.width, sz.height, 3, 5), back(sz.width, sz.height, 3, 5, -7.0f);
    fillRandom(rgb.v, 4, -1, 2);
    Plane a(sz.width, sz.height, 1, 1), b(sz.width, sz.height, 1, 6), c(sz.width, sz.height, 1, 3);
    // Copied while still all zero. The loop below fills only the pixels, so a and ra have equal
    // padding, and comparing the whole vectors also catches writes outside the region.
    Plane ra = a, rb = b, rc = c;
    for (int y = 0; y < sz.height; ++y)
      for (int x = 0; x < sz.width; ++x) {
        ra.v[y * ra.stride + x] = rgb.v[y * rgb.stride + 3 * x];
        rb.v[y * rb.stride + x] = rgb.v[y * rgb.stride + 3 * x + 1];
        rc.v[y * rc.stride + x] = rgb.v[y * rgb.stride + 3 * x + 2];
      }
    float* const p[3] = {a.v.data(), b.v.data(), c.v.data()};
    float* const ref[3] = {ra.v.data(), rb.v.data(), rc.v.data()};
    const int steps[3] = {a.step(), b.step(), c.step()};
    // Both calls start from the same pixels, one reading them interleaved and the other from the
    // split planes.
    ASSERT_EQ(imaging::colourTwistC3P3(rgb.v.data(), rgb.step(), p, steps, sz, t), imaging::ok);
    ASSERT_EQ(imaging::colourTwistP3I(ref, steps, sz, t), imaging::ok);
    EXPECT_EQ(a.v, ra.v);
    EXPECT_EQ(b.v, rb.v);
    EXPECT_EQ(c.v, rc.v);
    ASSERT_EQ(imaging::colourTwistP3C3(p, steps, back.v.data(), back.step(), sz, t), imaging::ok);
    // This second twist must come after the comparisons above, because it replaces the
    // once-twisted values in ref. It makes ref the expected result of the P3C3 call, which read
    // the once-twisted planes in p.
    ASSERT_EQ(imaging::colourTwistP3I(ref, steps, sz, t), imaging::ok);
    for (int y = 0; y < sz.height; ++y) {
      for (int x = 0; x < sz.width; ++x) {
        EXPECT_EQ(back.v[y * back.stride + 3 * x], ra.v[y * ra.stride + x]);
        EXPECT_EQ(back.v[y * back.stride + 3 * x + 1], rb.v[y * rb.stride + x]);
        EXPECT_EQ(back.v[y * back.stride + 3 * x + 2], rc.v[y * rc.stride + x]);
      }
      EXPECT_EQ(back.v[y * back.stride + 3 * sz.width], -7.0f);  // the padding stays
    }
  }
  std::vector<float> x(12, 1.0f), y(4), z(4);
  const int steps[3] = {16, 16, 16};
  // The first and third planes share a buffer. That is refused whether the planes are outputs, as
  // in C3P3, or inputs, as in P3C3.
  float* const alias[3] = {y.data(), z.data(), y.data()};
  EXPECT_EQ(imaging::colourTwistC3P3(x.data(), 48, alias, steps, {4, 1}, t), imaging::errBadArg);
  EXPECT_EQ(imaging::colourTwistP3C3(alias, steps, x.data(), 48, {4, 1}, t), imaging::errBadArg);
  // x is the source of the first call and the destination of the second, so unchanged ones show
  // that the refused P3C3 call wrote nothing.
  EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return v == 1.0f; }));
}

TEST(ColourTwist, RefusesBadArgumentsWithoutWriting) {
  // This matrix would turn 1 into 2 * 1 + 1 = 3, so any pixel written by a refused call differs
  // from its starting value.
  const float t[3][4] = {{2, 0, 0, 1}, {0, 2, 0, 1}, {0, 0, 2, 1}};
  std::vector<float> a(4, 1.0f), b(4, 1.0f);
  const int steps[3] = {16, 16, 16};
  float* const alias[3] = {a.data(), b.data(), a.data()};
  EXPECT_EQ(imaging::colourTwistP3I(alias, steps, {4, 1}, t), imaging::errBadArg);
  float* const withNull[3] = {a.data(), b.data(), nullptr};
  EXPECT_EQ(imaging::colourTwistP3I(withNull, steps, {4, 1}, t), imaging::errNullPtr);
  std::vector<float> c(4, 1.0f);
  float* const ok3[3] = {a.data(), b.data(), c.data()};
  EXPECT_EQ(imaging::colourTwistP3I(ok3, steps, {0, 1}, t), imaging::errSize);
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float v) { return v == 1.0f; }));
}

// HLS from the hexcone definition in degrees, written independently of the primitive.
void referenceHls(double r, double g, double b, double* hls) {
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b}), c = mx - mn;
  const double l = (mx + mn) / 2;
  double h = 0, s = 0;
  // Grey has no hue, and for black and white the divisor below would be zero, so both values stay
  // 0. For (0.75, 0.25, 0.25) c is 0.5 and l is 0.5, which gives s = 0.5.
  if (c > 0) {
    s = c / (1 - std::fabs(2 * l - 1));
    // Adding 6 keeps the argument of fmod positive when blue exceeds green: (1, 0, 1) gives -1 + 6
    // = 5, so 300 degrees or a hue of 5/6.
    double deg = mx == r   ? 60 * std::fmod((g - b) / c + 6, 6.0)
                 : mx == g ? 60 * ((b - r) / c + 2)
                           : 60 * ((r - g) / c + 4);
    h = std::fmod(deg, 360.0) / 360.0;
  }
  hls[0] = h;
  hls[1] = l;
  hls[2] = s;
}

// Rebuilds RGB from the hue's sixth of a turn: c goes to the strongest channel, x to the middle
// one, and m lifts all three to the wanted lightness. For (1/6, 0.5, 1) c and x are both 1 and m
// is 0, which is yellow.
void referenceRgb(double h, double l, double s, double* rgb) {
  const double c = (1 - std::fabs(2 * l - 1)) * s;
  // The hue must not be negative, since fmod keeps the sign and the switch would then pick the
  // wrong sector.
  const double hp = std::fmod(h, 1.0) * 6;
  const double x = c * (1 - std::fabs(std::fmod(hp, 2.0) - 1));
  double r1 = 0, g1 = 0, b1 = 0;
  switch (static_cast<int>(hp)) {
    case 0:
      r1 = c, g1 = x;
      break;
    case 1:
      r1 = x, g1 = c;
      break;
    case 2:
      g1 = c, b1 = x;
      break;
    case 3:
      g1 = x, b1 = c;
      break;
    case 4:
      r1 = x, b1 = c;
      break;
    // Takes sector 5, between magenta and red.
    default:
      r1 = c, b1 = x;
      break;
  }
  const double m = l - c / 2;
  rgb[0] = r1 + m;
  rgb[1] = g1 + m;
  rgb[2] = b1 + m;
}

TEST(Hls, NamedColoursTakeTheirHueAsAFractionOfATurn) {
  // Each row is used in both directions, so greys carry hue 0 and saturation 0, the values that
  // rgbToHls must return for them.
  struct Case {
    float rgb[3], hls[3];
  };
  const Case cases[] = {
      {{1, 0, 0}, {0, 0.5f, 1}},          {{0, 1, 0}, {1 / 3.0f, 0.5f, 1}}, {{0, 0, 1}, {2 / 3.0f, 0.5f, 1}},
      {{1, 1, 0}, {1 / 6.0f, 0.5f, 1}},   {{1, 0, 1}, {5 / 6.0f, 0.5f, 1}}, {{1, 1, 1}, {0, 1, 0}},
      {{0.5f, 0.5f, 0.5f}, {0, 0.5f, 0}}, {{0, 0, 0}, {0, 0, 0}},           {{0.75f, 0.25f, 0.25f}, {0, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    float out[3];
    ASSERT_EQ(imaging::rgbToHls(c.rgb, 12, out, 12, {1, 1}), imaging::ok);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.hls[i], 1e-6) << c.rgb[0] << ' ' << c.rgb[1] << ' ' << c.rgb[2];
    ASSERT_EQ(imaging::hlsToRgb(c.hls, 12, out, 12, {1, 1}), imaging::ok);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i], c.rgb[i], 1e-6);
  }
}

TEST(Hls, BothDirectionsMatchTheHexconeFormulas) {
  for (Size sz : kSizes) {
    Plane rgb(sz.width, sz.height, 3, 2);
    fillRandom(rgb.v, sz.width);
    Plane hls(sz.width, sz.height, 3, 2, -7.0f), back(sz.width, sz.height, 3, 2);
    ASSERT_EQ(imaging::rgbToHls(rgb.v.data(), rgb.step(), hls.v.data(), hls.step(), sz), imaging::ok);
    ASSERT_EQ(imaging::hlsToRgb(hls.v.data(), hls.step(), back.v.data(), back.step(), sz), imaging::ok);
    for (int y = 0; y < sz.height; ++y) {
      for (int x = 0; x < sz.width; ++x) {
        const float* in = &rgb.v[y * rgb.stride + 3 * x];
        const float* got = &hls.v[y * hls.stride + 3 * x];
        double want[3], wantRgb[3];
        referenceHls(in[0], in[1], in[2], want);
        EXPECT_GE(got[0], 0.0f);
        EXPECT_LT(got[0], 1.0f);
        const double dh = std::fabs(got[0] - want[0]);
        // Hue is a circle, so 0.999999 and 0 are only a millionth apart; the shorter way round is
        // the one measured.
        EXPECT_LT(std::min(dh, 1 - dh), 2e-6);
        EXPECT_NEAR(got[1], want[1], 1e-6);
        EXPECT_NEAR(got[2], want[2], 2e-5);  // division by small chroma sums
        // The reference starts from the primitive's own HLS values, so an error in the forward
        // direction does not count against the backward one. The comparison with in then checks
        // the round trip, with a wider tolerance because both conversions add rounding.
        referenceRgb(got[0], got[1], got[2], wantRgb);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(back.v[y * back.stride + 3 * x + i], wantRgb[i], 2e-6);
          EXPECT_NEAR(back.v[y * back.stride + 3 * x + i], in[i], 1e-5);
        }
      }
      EXPECT_EQ(hls.v[y * hls.stride + 3 * sz.width], -7.0f);
    }
  }
}

TEST(Hls, HueWrapsAndRgbIsNotClamped) {
  // A hue of 1 (and of 1.25 or -0.75) names the same colour as 0 (and 0.25).
  const float hls[4][3] = {{0, 0.4f, 0.8f}, {1, 0.4f, 0.8f}, {0.25f, 0.6f, 0.5f}, {-0.75f, 0.6f, 0.5f}};
  float rgb[4][3];
  // Four pixels of three floats make a row of 48 bytes, and rows 0 and 1 as well as 2 and 3 of hls
  // must come out alike.
  ASSERT_EQ(imaging::hlsToRgb(&hls[0][0], 48, &rgb[0][0], 48, {4, 1}), imaging::ok);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(rgb[0][i], rgb[1][i]);
    EXPECT_FLOAT_EQ(rgb[2][i], rgb[3][i]);
  }
  // In place, and out of range RGB converts as it stands: L = (1.2 + 0.2) / 2.
  float p[3] = {1.2f, 0.2f, 0.2f};
  ASSERT_EQ(imaging::rgbToHls(p, 12, p, 12, {1, 1}), imaging::ok);
  EXPECT_FLOAT_EQ(p[1], 0.7f);
  // Red is the largest channel and green equals blue, so the hue is exactly 0.
  EXPECT_FLOAT_EQ(p[0], 0.0f);
}

TEST(Threshold, LessThanRaisesSamplesToTheLevel) {
  float p[2][4] = {{-1, 0.5f, -0.25f, -2}, {NAN, -3, 0, 1}};  // column 3 lies outside the region
  // The NaN stays because no comparison with it is true, so it does not count as less than the
  // level.
  ASSERT_EQ(imaging::thresholdLT(&p[0][0], 16, {3, 2}, 0.0f), imaging::ok);
  const float want[2][4] = {{0, 0.5f, 0, -2}, {NAN, 0, 0, 1}};
  // NaN differs even from itself, so it needs isnan instead of an equality check.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      if (std::isnan(want[y][x]))
        EXPECT_TRUE(std::isnan(p[y][x]));
      else
        EXPECT_EQ(p[y][x], want[y][x]) << x << ',' << y;
  EXPECT_EQ(imaging::thresholdLT(&p[0][0], 16, {0, 2}, 0.0f), imaging::errSize);
}

}  // namespace
