// 2x enlargement of YUV planes by phase images: polyphase kernels, range correction, clamp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "ovutils/containers/implane.h"
#include "vxlib/enlarge/enlarge.h"

namespace {

// Checks the stages of a 2x image enlarger, and the whole of it, against small reference
// calculations. Phase (dx, dy) holds samples lying half a pixel right when dx is 1 and half a
// pixel down when dy is 1. A polyphase filter first fills a phase from the input, a range pass
// then corrects it in place, and a clamp holds it to the values of phase (0, 0). This owner of
// three planes carries most of the images and frees them in its destructor. Its fill value doubles
// as a marker that shows which pixels a call left alone.
template <class T>
struct P3 {
  ImPlane3<T> p;
  P3(int w, int h, T v = 0) {
    allocPlanes3(p, w, h);
    fill(v);
  }
  ~P3() { freePlanes3(&p); }
  void fill(T v) {
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < p.size.height; ++y)
        for (int x = 0; x < p.size.width; ++x) at(k, x, y) = v;
  }
  // The step counts bytes, so the row address is worked out on a char pointer and cast back to T
  // before x is applied.
  T& at(int k, int x, int y) { return reinterpret_cast<T*>(reinterpret_cast<char*>(p.plane(k)) + y * p.step)[x]; }
  T at(int k, int x, int y) const {
    return reinterpret_cast<const T*>(reinterpret_cast<const char*>(p.plane(k)) + y * p.step)[x];
  }
};

// Draws as int because the standard distribution is not defined for character types. Both limits
// are inclusive, so lo and hi must fit T. The fixed seed repeats the same image on each run.
template <class T>
void randomFill(P3<T>& a, int lo, int hi, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(lo, hi);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < a.p.size.height; ++y)
      for (int x = 0; x < a.p.size.width; ++x) a.at(k, x, y) = static_cast<T>(u(rng));
}

// The kernels as printed, indexed [dy][dx]: separable-looking tables written out in full.
const std::vector<std::vector<int>> kKernels[2][2] = {{{{0, 0, 1, 2, 1, 0, 0},
                                                        {0, 2, -6, -23, -6, 2, 0},
                                                        {1, -6, -18, 122, -18, -6, 1},
                                                        {2, -23, 122, 724, 122, -23, 2},
                                                        {1, -6, -18, 122, -18, -6, 1},
                                                        {0, 2, -6, -23, -6, 2, 0},
                                                        {0, 0, 1, 2, 1, 0, 0}},
                                                       {{0, 0, 2, 2, 0, 0},
                                                        {1, 1, -18, -18, 1, 1},
                                                        {4, -32, 67, 67, -32, 4},
                                                        {5, -43, 500, 500, -43, 5},
                                                        {4, -32, 67, 67, -32, 4},
                                                        {1, 1, -18, -18, 1, 1},
                                                        {0, 0, 2, 2, 0, 0}}},
                                                      {{{0, 1, 4, 5, 4, 1, 0},
                                                        {0, 1, -32, -43, -32, 1, 0},
                                                        {2, -18, 67, 500, 67, -18, 2},
                                                        {2, -18, 67, 500, 67, -18, 2},
                                                        {0, 1, -32, -43, -32, 1, 0},
                                                        {0, 1, 4, 5, 4, 1, 0}},
                                                       {{0, 2, 5, 5, 2, 0},
                                                        {2, -12, -42, -42, -12, 2},
                                                        {5, -42, 339, 339, -42, 5},
                                                        {5, -42, 339, 339, -42, 5},
                                                        {2, -12, -42, -42, -12, 2},
                                                        {0, 2, 5, 5, 2, 0}}}};

// Direct evaluation in double with rounding half to even and saturation.
template <class T>
T polyphaseRef(const P3<T>& in, int k, int x, int y, int dx, int dy) {
  // A whole-sample direction has 7 taps and a half-sample direction has 6, so dx sets the number
  // of columns and dy the number of rows.
  const auto& kern = kKernels[dy][dx];
  const int kh = static_cast<int>(kern.size()), kw = static_cast<int>(kern[0].size());
  double s = 0, div = 0;
  for (int j = 0; j < kh; ++j)
    for (int i = 0; i < kw; ++i) {
      // Seven taps start at x - 3 and centre on x. Six taps start at x - 2 and end at x + 3, which
      // centres them on x + 0.5. The caller must keep three pixels free on each side, since
      // nothing here checks the bounds.
      s += kern[j][i] * static_cast<double>(in.at(k, x + i - (kw == 7 ? 3 : 2), y + j - (kh == 7 ? 3 : 2)));
      // The divisor is summed from the table because it differs: three tables add up to 1024, but
      // the (1, 1) table adds up to 1028. Dividing that one by 1024 would turn a constant 140 into
      // 140.55, stored as 141.
      div += kern[j][i];
    }
  // In the default rounding mode a half goes to the even neighbour, so 2.5 gives 2 and 3.5 gives
  // 4.
  const double v = std::nearbyint(s / div);
  // Negative taps can push the result outside the range of T, and converting such a double to an
  // integer is undefined, so the clamp has to come before the cast.
  return static_cast<T>(std::clamp<double>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// Runs all four phases over random data and compares each pixel of the three planes, including the
// border that the filter must leave alone.
template <class T>
void checkPolyphase(int lo, int hi) {
  const int w = 19, h = 14;
  P3<T> in(w, h);
  randomFill(in, lo, hi, 3);
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k is dx and bit 1 is dy, so k = 2 is the phase shifted down only. The arrays of
    // strengths, weights and pair tables further down use the same numbering.
    const int dx = k & 1, dy = k >> 1;
    P3<T> out(w, h, 77);
    int rc;
    if constexpr (sizeof(T) == 1)
      rc = filterPhase3P_8u(in.p, out.p, dx, dy);
    else
      rc = filterPhase3P_16s(in.p, out.p, dx, dy);
    ASSERT_EQ(rc, 1);
    for (int pl = 0; pl < 3; ++pl)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The widest kernel reaches three pixels each way, so for 19 x 14 only x 3..15 and y
          // 3..10 are computed. The same margin holds for the 6-tap phases, and outside it the
          // marker 77 must survive.
          const bool inside = x >= 3 && y >= 3 && x < w - 3 && y < h - 3;
          ASSERT_EQ(out.at(pl, x, y), inside ? polyphaseRef(in, pl, x, y, dx, dy) : T(77))
              << "phase " << k << " at " << x << "," << y;
        }
  }
}

TEST(Enlarge, PolyphaseMatchesDirectKernelsWithRoundingAndSaturation) {
  // The full value range of each type is used so that the negative lobes can drive results past
  // both ends and exercise the saturation.
  checkPolyphase<unsigned char>(0, 255);
  checkPolyphase<short>(-32768, 32767);
  // One-plane members and refusals.
  ImPlane<short> a, b;
  PlaneRelease<ImPlane<short>> ra(a), rb(b);
  allocPlane(a, 10, 10);
  allocPlane(b, 10, 10);
  setPlane<short>(-500, a);
  setPlane<short>(1, b);
  // A phase offset other than 0 or 1 is refused with 0, and the destination keeps its old value.
  EXPECT_EQ(filterPhase_16s(a, b, 2, 0), 0);
  EXPECT_EQ(b.row(5)[5], 1);
  EXPECT_EQ(filterPhase_16s(a, b, 1, 1), 1);
  // The weights are normalised by their sum, so a constant -500 comes through unchanged, while row
  // 2 below lies in the unwritten border and still holds 1.
  EXPECT_EQ(b.row(5)[5], -500);
  EXPECT_EQ(b.row(2)[5], 1);
  P3<unsigned char> i8(10, 10), o8(10, 10, 9);
  EXPECT_EQ(filterPhase3P_8u(i8.p, o8.p, 0, -1), 0);
  EXPECT_EQ(o8.at(0, 5, 5), 9);
}

// A flat image must pass through filter, range passes and clamp unchanged: each weighted mean of
// equal values is that value, and the clamp finds nothing outside its references. The 16-bit run
// uses a negative level to cover signed data.
TEST(Enlarge, ConstantImageGivesConstantPhases) {
  const float s8[4] = {10, 10, 10, 10}, r[4] = {0.5f, 0.5f, 0.5f, 0.5f}, s16[4] = {1000, 1000, 1000, 1000};
  P3<unsigned char> in8(24, 20, 140);
  // The vector holds pointers, so building it copies no image object, and each one is deleted once
  // after it has been checked.
  std::vector<P3<unsigned char>*> o8 = {new P3<unsigned char>(24, 20), new P3<unsigned char>(24, 20),
                                        new P3<unsigned char>(24, 20), new P3<unsigned char>(24, 20)};
  ASSERT_EQ(sn2x_8uYUV(in8.p, o8[0]->p, o8[1]->p, o8[2]->p, o8[3]->p, s8, r, 1, 0), 1);
  P3<short> in16(24, 20, -1234);
  std::vector<P3<short>*> o16 = {new P3<short>(24, 20), new P3<short>(24, 20), new P3<short>(24, 20),
                                 new P3<short>(24, 20)};
  ASSERT_EQ(sn2x_16sYUV(in16.p, o16[0]->p, o16[1]->p, o16[2]->p, o16[3]->p, s16, r, 1, 0), 1);
  for (int k = 0; k < 4; ++k) {
    // The loop limits are the 24 x 20 size less three pixels on each side.
    for (int pl = 0; pl < 3; ++pl)
      for (int y = 3; y < 17; ++y)
        for (int x = 3; x < 21; ++x) {
          ASSERT_EQ(o8[k]->at(pl, x, y), 140);
          ASSERT_EQ(o16[k]->at(pl, x, y), -1234);
        }
    EXPECT_EQ(o8[k]->at(0, 2, 2), 0);  // outer three pixels are not written
    delete o8[k];
    delete o16[k];
  }
}

// A sharp vertical luma edge: the (1, 0) phase's negative lobes overshoot beside it. With a
// strength the result stays within its co-sited neighbours; without one the polyphase
// result stays.
TEST(Enlarge, HalfSamplePhaseIsClampedAcrossEdges) {
  // Near the edge the kernels give a clear overshoot. At x = 13 the (1, 0) phase takes weights 15
  // - 105 = -90 from the bright side, so 40 - 90 * 160 / 1024 is about 26. Phase (0, 0) gives 36
  // at x = 13 and 48 at x = 14, so 26 lies below both.
  const int w = 30, h = 20;
  P3<unsigned char> in(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      in.at(0, x, y) = x < 15 ? 40 : 200;
      in.at(1, x, y) = x < 15 ? 100 : 150;
      in.at(2, x, y) = 128;
    }
  // A strength of exactly 0.1 still counts as off, so the first round must return the bare
  // polyphase result. The second round turns the correction on.
  for (float strength : {0.1f, 20.f}) {
    // Only phase (1, 0) receives a strength.
    const float s[4] = {0, strength, 0, 0}, r[4] = {1, 1, 1, 1};
    P3<unsigned char> o00(w, h), o10(w, h), o01(w, h), o11(w, h);
    ASSERT_EQ(sn2x_8uYUV(in.p, o00.p, o10.p, o01.p, o11.p, s, r, 0, 0), 1);
    P3<unsigned char> pure(w, h);
    filterPhase3P_8u(in.p, pure.p, 1, 0);
    bool overshoot = false;
    // Stays six pixels inside the image, where the range pass and clamp work, and leaves room to
    // read x + 1.
    for (int x = 6; x < w - 7; ++x) {
      // The half-sample pixel lies between x and x + 1 of phase (0, 0), so those two values bound
      // it.
      const int lo = std::min(o00.at(0, x, 10), o00.at(0, x + 1, 10));
      const int hi = std::max(o00.at(0, x, 10), o00.at(0, x + 1, 10));
      const int v = o10.at(0, x, 10);
      overshoot |= v < lo || v > hi;
      if (strength < 0.11f) {
        EXPECT_EQ(v, pure.at(0, x, 10));
      }
    }
    // Works both ways: without a strength an overshoot must appear somewhere in the row, which
    // proves that the edge is sharp enough for the clamped case to mean something.
    EXPECT_EQ(overshoot, strength < 0.11f);
  }
}

// When references tie in luma, the choice shows only in the chroma, so each reference carries its
// own chroma value. The clamp copies the luma and chroma of the reference it picks, not just the
// limited luma.
TEST(Enlarge, ClampTiesPickTheDocumentedReference) {
  P3<short> ref(4, 4), ph(4, 4);
  // Two references (1, 0) of equal luma and different chroma: a value above both takes the
  // second, one below both the first.
  ref.at(0, 1, 1) = 10, ref.at(1, 1, 1) = 1;
  ref.at(0, 2, 1) = 10, ref.at(1, 2, 1) = 2;
  // 50 lies above both references of 10, so the pixel takes luma 10 and chroma 2 from x = 2.
  ph.at(0, 1, 1) = 50;
  // -5 lies below both references of 3, so the pixel takes luma 3 and chroma 7 from x = 1.
  ph.at(0, 1, 2) = -5;
  ref.at(0, 1, 2) = 3, ref.at(1, 1, 2) = 7;
  ref.at(0, 2, 2) = 3, ref.at(1, 2, 2) = 8;
  ASSERT_EQ(clampPhase_16sYUV(ph.p, 1, 0, 1, 1, ref.p), 1);
  EXPECT_EQ(ph.at(0, 1, 1), 10);
  EXPECT_EQ(ph.at(1, 1, 1), 2);
  EXPECT_EQ(ph.at(0, 1, 2), 3);
  EXPECT_EQ(ph.at(1, 1, 2), 7);
  // Four references of equal luma: both directions keep the first, (x, y).
  P3<short> ref4(4, 4, 20), ph4(4, 4);
  // The chroma encodes the position as i + 10 * j, so the 11 expected below identifies the
  // reference at (1, 1).
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) ref4.at(1, i, j) = static_cast<short>(i + 10 * j);
  ph4.at(0, 1, 1) = 99;
  clampPhase_16sYUV(ph4.p, 1, 1, 1, 1, ref4.p);
  EXPECT_EQ(ph4.at(0, 1, 1), 20);
  EXPECT_EQ(ph4.at(1, 1, 1), 11);
  ph4.at(0, 1, 1) = 99;
  clampPhase_16sYUV(ph4.p, 0, 0, 1, 1, ref4.p);  // the co-sited phase is never clamped
  EXPECT_EQ(ph4.at(0, 1, 1), 99);
}

// One range pass of phase (0, 0) against a direct per-pixel evaluation of the pair rule.
TEST(Enlarge, RangePassMatchesPairRule) {
  const int w = 22, h = 18;
  P3<unsigned char> in(w, h), ph(w, h);
  // The narrow range keeps luma differences moderate against the strength of 25, so that many
  // pairs get a weight that matters.
  randomFill(in, 60, 120, 8);
  filterPhase3P_8u(in.p, ph.p, 0, 0);
  // The range pass overwrites its phase in place, so the unfiltered values are saved first; the
  // reference needs them as its centre pixel and for the border check.
  P3<unsigned char> before(w, h);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) before.at(k, x, y) = ph.at(k, x, y);
  PhaseRangeWork8u work(w, h);
  // The 8-bit table holds weights from 0 to 254, so the centre weight is scaled by 255 to match.
  // The 16-bit pass works with weights up to 1 and takes 0.3 directly.
  work.w0 = 255.f * 0.3f;
  work.setStrength(25.f);
  // The table truncates 254.999 * exp(0), so a zero difference weighs 254 and not 255.
  EXPECT_EQ(work.table[0], 254);
  ASSERT_EQ(rangeFilterPhase_8uYUV(work, in.p, ph.p, 0, 0), 1);
  // Each offset stands for two samples, itself and its mirror image through the centre pixel. Only
  // one of the two is listed, since listing both would count the pair twice.
  const int pairs[16][2] = {{0, -1}, {1, -3}, {1, -2}, {1, -1}, {1, 0},  {1, 1},  {1, 2}, {1, 3},
                            {2, -3}, {2, -1}, {2, 1},  {2, 3},  {3, -2}, {3, -1}, {3, 1}, {3, 2}};
  auto even = [](int s) { return static_cast<int>(std::nearbyint(s / 2.0)); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The pass leaves a border of six pixels exactly as the polyphase filter wrote it.
      if (x < 6 || y < 6 || x >= w - 6 || y >= h - 6) {
        for (int k = 0; k < 3; ++k) ASSERT_EQ(ph.at(k, x, y), before.at(k, x, y));
        continue;
      }
      const int p = before.at(0, x, y);
      float sum = work.w0, acc[3];
      for (int k = 0; k < 3; ++k) acc[k] = work.w0 * before.at(k, x, y);
      for (auto& pr : pairs) {
        const int ax = x + pr[0], ay = y + pr[1], bx = x - pr[0], by = y - pr[1];
        const int a = in.at(0, ax, ay), b = in.at(0, bx, by);
        // The two differences from the centre are added and capped at 255 before the difference
        // within the pair joins them, and the total is halved to even. With p = 100, a = 90 and b
        // = 104 this is (14 + 14) / 2 = 14, which weighs 186 at strength 25.
        const int d = even(std::min(255, std::abs(a - p) + std::abs(b - p)) + std::abs(a - b));
        const float wt = static_cast<float>(static_cast<int>(254.999 * std::exp(-std::pow(d / 25.0, 2))));
        sum += wt;
        // Luma alone decides the weight, and all three planes use it. The mean of a pair is
        // rounded to an integer before weighting, which an exact average would not reproduce.
        for (int k = 0; k < 3; ++k) acc[k] += wt * even(in.at(k, ax, ay) + in.at(k, bx, by));
      }
      // Storing the result as an integer accounts for up to 0.5, and the small extra allows for
      // float arithmetic in the filter.
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(ph.at(k, x, y), acc[k] / sum, 0.5f + 1e-3f) << x << "," << y;
    }
}

// The 16-bit range curve as printed: exp(-(level/s)^2) at the listed levels, linear between.
double rangeCurve16(double d, float s) {
  static const float factor[12] = {0, 0.15f, 0.25f, 0.5f, 1, 1.25f, 1.5f, 1.75f, 2, 2.25f, 3, 5};
  // One value more than there are factors: the last belongs to the far end point set below.
  static const double value[13] = {1,        0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                                   0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-30};
  double level[13];
  // The levels scale with the strength. At s = 700, d = 525 falls halfway between 350 and 700, so
  // the result is the mean of 0.7788 and 0.36788, about 0.5733.
  for (int k = 0; k < 12; ++k) level[k] = static_cast<float>(s * factor[k]);
  // A distant end point closes the last segment, so differences beyond 5 s still find a segment
  // and get a weight of practically zero.
  level[12] = 1e30;
  for (int k = 0; k < 12; ++k)
    if (d >= level[k] && d < level[k + 1])
      return value[k] + (d - level[k]) * (value[k + 1] - value[k]) / (level[k + 1] - level[k]);
  return d;
}

// Compares the pass with a direct sum for all four phases. The reflection adds dx and dy, which
// centres each pair on the half-sample position: in phase (1, 0) the pair (1, 0) reads x + 1 and
// x, the two samples on either side of the output.
TEST(Enlarge, SixteenBitRangePassMatchesEveryPhasesPairTable) {
  // Each pair (a, b) reads q1 = (x + a, y + b) and its reflection q2 = (x + dx - a, y + dy - b).
  const std::vector<std::pair<int, int>> tables[4] = {{{0, -1},
                                                       {1, -3},
                                                       {1, -2},
                                                       {1, -1},
                                                       {1, 0},
                                                       {1, 1},
                                                       {1, 2},
                                                       {1, 3},
                                                       {2, -3},
                                                       {2, -1},
                                                       {2, 1},
                                                       {2, 3},
                                                       {3, -2},
                                                       {3, -1},
                                                       {3, 1},
                                                       {3, 2}},
                                                      {{1, -3},
                                                       {1, -2},
                                                       {1, -1},
                                                       {1, 0},
                                                       {1, 1},
                                                       {1, 2},
                                                       {1, 3},
                                                       {2, -3},
                                                       {2, -1},
                                                       {2, 1},
                                                       {2, 3},
                                                       {3, -1},
                                                       {3, 1},
                                                       {4, -1},
                                                       {4, 1}},
                                                      {{0, 0},
                                                       {1, -3},
                                                       {1, -2},
                                                       {1, -1},
                                                       {1, 0},
                                                       {1, 1},
                                                       {1, 2},
                                                       {1, 3},
                                                       {1, 4},
                                                       {2, -1},
                                                       {2, 0},
                                                       {2, 1},
                                                       {2, 2},
                                                       {3, 0},
                                                       {3, 1}},
                                                      {{1, -3},
                                                       {1, -2},
                                                       {1, -1},
                                                       {1, 0},
                                                       {1, 1},
                                                       {1, 2},
                                                       {1, 3},
                                                       {1, 4},
                                                       {2, -2},
                                                       {2, 0},
                                                       {2, 1},
                                                       {2, 3},
                                                       {3, -1},
                                                       {3, 0},
                                                       {3, 1},
                                                       {3, 2},
                                                       {4, 0},
                                                       {4, 1}}};
  const int w = 23, h = 19;
  const float strength = 700.f;
  P3<short> in(w, h);
  randomFill(in, 2000, 5000, 12);
  auto even = [](int v) { return static_cast<int>(std::nearbyint(v / 2.0)); };
  for (int k = 0; k < 4; ++k) {
    const int dx = k & 1, dy = k >> 1;
    // The phase is filtered in place, so a copy keeps the centre values that the reference
    // compares against.
    P3<short> ph(w, h), before(w, h);
    ASSERT_EQ(filterPhase3P_16s(in.p, ph.p, dx, dy), 1);
    for (int pl = 0; pl < 3; ++pl)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) before.at(pl, x, y) = ph.at(pl, x, y);
    PhaseRangeWork16s work(w, h);
    work.w0 = 0.3f;
    // Code 0 uses the pair differences without a median. With one, a weight would also depend on
    // neighbouring pixels and the sum below would not match.
    work.medianCode = 0;
    work.setStrength(strength);
    ASSERT_EQ(rangeFilterPhase_16sYUV(work, in.p, ph.p, dx, dy), 1);
    // The number of pairs depends on the phase: 16, 15, 15 and 18 for k = 0 to 3.
    EXPECT_EQ(work.pairCount, static_cast<int>(tables[k].size())) << "phase " << k;
    for (int y = 6; y < h - 6; ++y)
      for (int x = 6; x < w - 6; ++x) {
        const int p = before.at(0, x, y);
        double sum = work.w0, acc[3];
        for (int pl = 0; pl < 3; ++pl) acc[pl] = work.w0 * before.at(pl, x, y);
        for (auto [a, b] : tables[k]) {
          const int x1 = x + a, y1 = y + b, x2 = x + dx - a, y2 = y + dy - b;
          const int q1 = in.at(0, x1, y1), q2 = in.at(0, x2, y2);
          // Unlike the 8-bit rule, the sum of the differences is not capped before it is halved.
          const double wt = rangeCurve16(even(std::abs(q1 - p) + std::abs(q2 - p) + std::abs(q1 - q2)), strength);
          sum += wt;
          for (int pl = 0; pl < 3; ++pl) acc[pl] += wt * even(in.at(pl, x1, y1) + in.at(pl, x2, y2));
        }
        for (int pl = 0; pl < 3; ++pl)
          ASSERT_NEAR(ph.at(pl, x, y), acc[pl] / sum, 0.5 + 2e-3) << "phase " << k << " at " << x << "," << y;
      }
  }
}

// Type 2 doubles a block in both directions and type 1 only vertically. The values include
// negative numbers and sums beyond 16 bits, so sign and overflow handling show up.
TEST(Enlarge, SixteenBitHalfPelExpansion) {
  ImPlane<short> pl;
  PlaneRelease<ImPlane<short>> rel(pl);
  allocPlane(pl, 4, 3);
  const short v[3][4] = {{-3, 1, 4, 9}, {-1, 2, 7, 30000}, {3, -5, 3, 32767}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) pl.row(y)[x] = v[y][x];
  auto avg = [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); };
  short buf[4][8];
  for (auto& r : buf)
    for (short& b : r) b = 0x5A5A;
  // Reads a 2 x 2 block starting at column 1, row 0. The 16 is the output pitch in bytes, which is
  // 8 shorts.
  ASSERT_EQ(halfPelPlanes_16s(pl, 2, 2, 1, 0, HalfPelOut{buf, 16}, 2), 1);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const int x = 1 + j;
      // The centre sample is the mean of two means that are already rounded. For i = j = 0, 1 and
      // 4 give 2, 2 and 7 give 4, and the result is 3; the direct mean of the four, 3.5, would
      // round to 4.
      const int h0 = avg(v[i][x], v[i][x + 1]), h1 = avg(v[i + 1][x], v[i + 1][x + 1]);
      EXPECT_EQ(buf[2 * i][2 * j], v[i][x]);
      EXPECT_EQ(buf[2 * i][2 * j + 1], h0) << i << "," << j;
      EXPECT_EQ(buf[2 * i + 1][2 * j], avg(v[i][x], v[i + 1][x]));
      EXPECT_EQ(buf[2 * i + 1][2 * j + 1], avg(h0, h1)) << i << "," << j;
    }
  // Two source columns make four output columns, so column 4 keeps the marker.
  EXPECT_EQ(buf[0][4], 0x5A5A);
  ASSERT_EQ(halfPelPlanes_16s(pl, 4, 2, 0, 0, HalfPelOut{buf, 16}, 1), 1);
  EXPECT_EQ(buf[1][3], avg(9, 30000));
  // The sum 62767 does not fit a short, so the mean must be formed in a wider type. It also reads
  // source row 2, one row below the block.
  EXPECT_EQ(buf[3][3], avg(30000, 32767));
  EXPECT_EQ(buf[2][0], -1);
}

TEST(Enlarge, HalfPelExpansionRoundsHalvesToEven) {
  ImPlane<unsigned char> pl;
  PlaneRelease<ImPlane<unsigned char>> rel(pl);
  allocPlane(pl, 4, 3);
  const unsigned char v[3][4] = {{0, 1, 4, 9}, {1, 2, 7, 200}, {3, 3, 3, 3}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) pl.row(y)[x] = v[y][x];
  auto avg = [](int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); };
  unsigned char buf[4][8];
  std::memset(buf, 0xEE, sizeof buf);
  // The pitch is again in bytes, here the same as the number of samples in a row.
  ASSERT_EQ(halfPelPlanes_8u(pl, 2, 2, 1, 0, HalfPelOut{buf, 8}, 2), 1);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      const int x = 1 + j;
      const int h0 = avg(v[i][x], v[i][x + 1]), h1 = avg(v[i + 1][x], v[i + 1][x + 1]);
      EXPECT_EQ(buf[2 * i][2 * j], v[i][x]);
      EXPECT_EQ(buf[2 * i][2 * j + 1], h0);
      EXPECT_EQ(buf[2 * i + 1][2 * j], avg(v[i][x], v[i + 1][x]));
      EXPECT_EQ(buf[2 * i + 1][2 * j + 1], avg(h0, h1));
    }
  EXPECT_EQ(buf[0][4], 0xEE);
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(halfPelPlanes_8u(pl, 4, 2, 0, 0, HalfPelOut{buf, 8}, 1), 1);
  // 104.5 rounds to the even 104.
  EXPECT_EQ(buf[1][3], avg(9, 200));
  EXPECT_EQ(buf[2][3], 200);
  EXPECT_EQ(buf[0][4], 0xEE);  // w columns only
  // Another type, or a block whose extra row or column lies outside, writes nothing.
  std::memset(buf, 0xEE, sizeof buf);
  // Three refusals: type 3 is not accepted; type 2 at width 4 would need a fifth column; type 1 at
  // height 3 would need a fourth row. Type 1 at width 4 was accepted above because it reads no
  // extra column.
  EXPECT_EQ(halfPelPlanes_8u(pl, 2, 2, 0, 0, HalfPelOut{buf, 8}, 3), 0);
  EXPECT_EQ(halfPelPlanes_8u(pl, 4, 2, 0, 0, HalfPelOut{buf, 8}, 2), 0);
  EXPECT_EQ(halfPelPlanes_8u(pl, 2, 3, 0, 0, HalfPelOut{buf, 8}, 1), 0);
  EXPECT_EQ(buf[0][0], 0xEE);
}

TEST(Enlarge, BilinearPhasesAverageWithTwoRoundings) {
  ImPlane<short> src, dst;
  PlaneRelease<ImPlane<short>> r1(src), r2(dst);
  allocPlane(src, 3, 2);
  allocPlane(dst, 3, 2);
  const short v[2][3] = {{0, 1, -7}, {1, 2, 5}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) src.row(y)[x] = v[y][x];
  struct Case {
    int dx, dy;
    short first, second;
  };
  for (const Case c : {Case{1, 1, 1, 0}, Case{1, 0, 0, -3}, Case{0, 1, 0, 2}}) {
    setPlane<short>(99, dst);
    ASSERT_EQ(bilinearPhase_16s(src, dst, c.dx, c.dy), 1);
    EXPECT_EQ(dst.row(0)[0], c.first) << c.dx << c.dy;
    EXPECT_EQ(dst.row(0)[1], c.second) << c.dx << c.dy;
    // The last column and the last row are left unwritten in all three phases, even where the
    // shift runs in the other direction only.
    EXPECT_EQ(dst.row(0)[2], 99);
    EXPECT_EQ(dst.row(1)[0], 99);
  }
  ImPlane<short> copy;
  PlaneRelease<ImPlane<short>> r3(copy);
  // Phase (0, 0) is a plain copy that includes the last row and column, and it gives an empty
  // destination the size of the source.
  ASSERT_EQ(bilinearPhase_16s(src, copy, 0, 0), 1);
  EXPECT_EQ(copy.size, ImSize(3, 2));
  EXPECT_EQ(copy.row(1)[2], 5);
  ImPlane<short> tooSmall;
  PlaneRelease<ImPlane<short>> r4(tooSmall);
  allocPlane(tooSmall, 1, 1);
  tooSmall.data[0] = 42;
  // A destination that is allocated but too small is refused and not resized, and its single pixel
  // keeps 42.
  EXPECT_EQ(bilinearPhase_16s(src, tooSmall, 1, 0), 0);
  EXPECT_EQ(bilinearPhase_16s(src, dst, 0, 2), 0);
  EXPECT_EQ(tooSmall.data[0], 42);
}

}  // namespace
