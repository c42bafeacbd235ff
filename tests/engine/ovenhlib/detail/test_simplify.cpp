// Area simplification, toggle mapping, the edge map and the band-pass on small planes whose
// results follow by hand from the quantisation and the filters' arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ovenhlib/detail/Simplify.h"

namespace {

using Floats = std::vector<float>;
using Bytes = std::vector<unsigned char>;

constexpr float kStep = 0.0039138943f;  // one 8-bit level of the 255.5 quantisation
constexpr float kEdgeStep = 0.003921569f;

template <class T>
struct Img {
  GIMG<T> img;
  Img(int w, int h, T fill) : img(w, h) {
    for (int y = 0; y < h; ++y) std::fill_n(img.row(y), w, fill);
  }
  T& at(int x, int y) { return img.row(y)[x]; }
  std::vector<T> values() const {
    std::vector<T> v;
    for (int y = 0; y < img.height; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.width);
    return v;
  }
};
using Plane = Img<float>;
using Image8 = Img<unsigned char>;

float level(float v) { return std::nearbyint(std::min(v * 255.5f, 255.0f)) * kStep; }

TEST(AreaSimplify, SeriesRemovesSmallDotsAndQuantises) {
  struct Case {
    float background, dot;
    int area, steps;
    bool removed;
  } cases[] = {
      {0.2f, 1.0f, 8, 3, true},     // areas 2, 4, 8: gone at the first step
      {0.2f, 1.0f, 4, 3, false},    // s = 1: no step at all
      {0.8f, 0.0f, 8, 3, true},     // a dark dot is filled
      {0.8f, 0.0f, 100, 0, false},  // no steps: quantisation only
      {0.5f, 1.3f, 4, 3, false},    // above 1 saturates at 255
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.background << " " << c.dot << " " << c.area);
    Plane p(7, 6, c.background);
    p.at(3, 2) = c.dot;
    CAreaSimplify s;
    s.steps = c.steps;
    EXPECT_EQ(s.areaOpenCloseSeq(p.img, c.area), 0);
    Floats expected(42, level(c.background));
    if (!c.removed) expected[2 * 7 + 3] = level(c.dot);
    EXPECT_EQ(p.values(), expected);
  }
}

TEST(AreaSimplify, AreaOpenIsAnOpeningWithoutShiftingTheMinimum) {
  Image8 im(5, 5, 40);
  im.at(2, 2) = 200;
  CAreaSimplify s;
  EXPECT_EQ(s.areaOpen8u(im.img, 1), 1);
  EXPECT_EQ(im.at(2, 2), 200);
  EXPECT_EQ(s.areaOpen8u(im.img, 2), 1);
  EXPECT_EQ(im.values(), Bytes(25, 40));
}

// A horizontal ramp 0, 10, .., 80 on three rows.
struct Ramp : Image8 {
  Ramp() : Image8(9, 3, 0) {
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 9; ++x) at(x, y) = static_cast<unsigned char>(10 * x);
  }
};

TEST(ToggleContrast, MovesToTheNearerExtremumTiesToTheDilation) {
  // D = 20 20 30 .. 80 80, E = 0 0 10 .. 60 60: the ends move out, every other pixel lies
  // halfway and takes the dilation.
  const Bytes row = {0, 20, 30, 40, 50, 60, 70, 80, 80};
  Bytes expected;
  for (int y = 0; y < 3; ++y) expected.insert(expected.end(), row.begin(), row.end());
  CAreaSimplify s;
  for (float amount : {1.0f, 1.05f}) {
    Ramp im;
    EXPECT_EQ(s.toggleContrast(im.img, amount), 1);
    EXPECT_EQ(im.values(), expected) << amount;
  }
  Ramp plain;
  EXPECT_EQ(s.toggleContrastPlain(plain.img, 1), 1);
  EXPECT_EQ(plain.values(), expected);

  // Half a step: the image mixed 128 : 127 with one step measured against itself.
  Ramp half;
  s.toggleContrast(half.img, 0.5f);
  const Bytes input = Ramp().values();
  for (std::size_t i = 0; i < input.size(); ++i)
    EXPECT_EQ(half.values()[i], (input[i] * 128 + expected[i] * 127 + 127) / 255) << i;

  // Steps beyond 32 count as 32; below 0.01, and 0.06 of a step or less alone, nothing.
  Ramp many, capped, tiny;
  s.toggleContrast(many.img, 40.5f);
  s.toggleContrast(capped.img, 32.5f);
  EXPECT_EQ(many.values(), capped.values());
  s.toggleContrast(tiny.img, 0.06f);
  s.toggleContrastPlain(tiny.img, 0);
  EXPECT_EQ(tiny.values(), input);

  Image8 line(6, 1, 0);
  line.at(2, 0) = 90;
  s.toggleContrast(line.img, 3.5f);
  s.dilate3x3Repeat(line.img, 2);
  EXPECT_EQ(line.at(2, 0), 90);
  EXPECT_EQ(line.at(3, 0), 0);
}

TEST(ToggleContrast, BlendsHalfOfASecondStep) {
  // 1.5 steps: T = one step; then D and E one step further, measured against T, mixed 128 : 127.
  Ramp im;
  CAreaSimplify s;
  s.toggleContrast(im.img, 1.5f);
  // Two-fold D = 30 30 40 .. 80 80 80 80, E = 0 0 0 10 .. 50 50; against T only x = 0 lies
  // strictly nearer the erosion.
  const Bytes t = {0, 20, 30, 40, 50, 60, 70, 80, 80};
  const Bytes second = {0, 30, 40, 50, 60, 70, 80, 80, 80};
  for (int x = 0; x < 9; ++x) EXPECT_EQ(im.at(x, 1), (t[x] * 128 + second[x] * 127 + 127) / 255) << x;
}

TEST(AreaSimplify, SimplifyIsToggleThenSeriesOnEachPlane) {
  Plane a(9, 3, 0), b(9, 3, 0), c(9, 3, 0), ref(9, 3, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) a.at(x, y) = b.at(x, y) = c.at(x, y) = ref.at(x, y) = x * 10 * kStep;
  b.at(4, 1) = 1.0f;  // a small bright dot on one plane only
  GIMG<float>* planes[3] = {&a.img, &b.img, &c.img};
  CAreaSimplify s;
  EXPECT_EQ(s.Simplify(planes, 1.0f, 8), 0);

  Ramp toggled;
  s.toggleContrast(toggled.img, 1.0f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) ref.at(x, y) = toggled.at(x, y) * kStep;
  s.areaOpenCloseSeq(ref.img, 8);
  EXPECT_EQ(a.values(), ref.values());
  EXPECT_EQ(c.values(), ref.values());

  Plane d(9, 3, 0), r(9, 3, 0);
  d.at(4, 1) = r.at(4, 1) = 0.9f;
  GIMG<float>* only[3] = {&d.img, nullptr, nullptr};
  s.Simplify(only, 0.01f, 6);  // no toggle mapping
  s.areaOpenCloseSeq(r.img, 6);
  EXPECT_EQ(d.values(), r.values());
}

// Three planes holding a vertical step between columns 5 and 6 (0 to 0.4, 102 after the
// x 255 quantisation).
struct StepPlanes {
  Plane p[3] = {Plane(12, 8, 0), Plane(12, 8, 0), Plane(12, 8, 0)};
  GIMG<float>* ptr[3] = {&p[0].img, &p[1].img, &p[2].img};
  StepPlanes() {
    for (auto& q : p)
      for (int y = 0; y < 8; ++y)
        for (int x = 6; x < 12; ++x) q.at(x, y) = 0.4f;
  }
};

TEST(EdgeMap, ProfilesByModeAndSettings) {
  struct Case {
    int mode;
    float strength;
    int threshold;
    float postArea, sigma;
    Bytes profile;  // columns of every row, in 1/255
  } cases[] = {
      // 3 x 3: |Gx| = 408 >> 2 = 102; q just below 1 makes the gain 31/32.
      {1, 1.0f, 0, 0, 0, {0, 0, 0, 0, 0, 99, 99, 0, 0, 0, 0, 0}},
      // 5 x 5: 1632 and 4896 >> 5 give 51 and 153.
      {0, 1.0f, 0, 0, 0, {0, 0, 0, 0, 49, 148, 148, 49, 0, 0, 0, 0}},
      // Canny keeps column 5: 408 * 32 >> 7 = 102, times 255 / 256.
      {3, 1.0f, 0, 0, 0, {0, 0, 0, 0, 0, 102, 0, 0, 0, 0, 0, 0}},
      // A threshold at the maximum leaves nothing.
      {1, 1.0f, 102, 0, 0, Bytes(12, 0)},
      // The two edge columns (16 pixels) fall to an area filter of 100, except under Canny.
      {1, 1.0f, 0, 100, 0, Bytes(12, 0)},
      {3, 1.0f, 0, 100, 0, {0, 0, 0, 0, 0, 102, 0, 0, 0, 0, 0, 0}},
      // Saturated edges thickened by sigma 0.34 (r = 1): 255 - 196 beside them; 0.33 does not.
      {1, 4.0f, 0, 0, 0.34f, {0, 0, 0, 0, 59, 255, 255, 59, 0, 0, 0, 0}},
      {1, 4.0f, 0, 0, 0.33f, {0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " threshold " << c.threshold << " post " << c.postArea
                                    << " sigma " << c.sigma);
    StepPlanes sp;
    CAreaSimplify s;
    EXPECT_EQ(s.Edge(sp.ptr, c.mode, 0.0f, c.strength, c.threshold, c.postArea, c.sigma), 0);
    for (const Plane& q : sp.p)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_FLOAT_EQ(q.img.row(y)[x], c.profile[x] * kEdgeStep) << x << "," << y;
  }
}

TEST(EdgeMap, WeakStrengthLeavesPlanesAndNegativeThresholdsSubtractNothing) {
  StepPlanes untouched;
  CAreaSimplify s;
  s.Edge(untouched.ptr, 1, 0.0f, 0.0005f, 0, 0, 0);
  EXPECT_EQ(untouched.p[1].values(), StepPlanes().p[1].values());

  // Strength 0.001 runs (gain 0: an all-zero map); a threshold of -1 lowers q, subtracts 0.
  StepPlanes runs, negative;
  s.Edge(runs.ptr, 1, 0.0f, 0.001f, 0, 0, 0);
  EXPECT_EQ(runs.p[0].values(), Floats(96, 0.0f));
  s.Edge(negative.ptr, 1, 0.0f, 1.0f, -1, 0, 0);
  EXPECT_FLOAT_EQ(negative.p[2].at(5, 3), 99 * kEdgeStep);  // 102 * 31 / 32
}

// 0.2 with a bright 2 x 2 square of 0.6 at (1, 1) and a dark dot of 0 at (6, 4).
struct BandPlane : Plane {
  BandPlane() : Plane(9, 6, 0.2f) {
    at(1, 1) = at(2, 1) = at(1, 2) = at(2, 2) = 0.6f;
    at(6, 4) = 0.0f;
  }
};

TEST(Bandpass, BrightMinusDarkBandWithThresholdAndCurve) {
  // Levels 153 and 0 on 51: the square is +102, the dot -51, around 128.
  struct Case {
    float softness, gain, gamma;
    float square, dot;
  } cases[] = {
      {0.0f, 255.5f, 1.0f, 102, -51},
      {0.01f, 255.5f, 1.00005f, 102, -51},
      {0.5f, 255.5f, 1.0f, 74, 0},                            // (102 - 64) * 31 / 16 = 73.6; the dot drops under 64
      {0.0f, 0.5f * 255.5f / 102, 0.5f, 0.5f, -0.35355339f},  // -0.25 on knot 4 of m = 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.softness << " " << c.gain << " " << c.gamma);
    BandPlane p;
    CAreaSimplify s;
    EXPECT_EQ(s.Bandpass(p.img, 0, c.softness, 8, c.gain, c.gamma), 0);
    const float scale = c.gamma == 0.5f ? 1.0f : c.gain / 255.5f;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 9; ++x) {
        const bool square = x >= 1 && x <= 2 && y >= 1 && y <= 2, dot = x == 6 && y == 4;
        const float expected = square ? c.square * scale : dot ? c.dot * scale : 0.0f;
        EXPECT_NEAR(p.at(x, y), expected, 2e-6f) << x << "," << y;
      }
  }
}

TEST(Bandpass, SmallAreaKeepsTheSmallestStructuresAndEmptyBandsZero) {
  BandPlane p;
  CAreaSimplify s;
  s.Bandpass(p.img, 5, 0.0f, 8, 255.5f, 1.0f);  // both structures are below 5 pixels
  EXPECT_EQ(p.values(), Floats(54, 0.0f));
  BandPlane q;
  s.Bandpass(q.img, 8, 0.0f, 8, 255.5f, 1.0f);
  EXPECT_EQ(q.values(), Floats(54, 0.0f));
}

}  // namespace
