// Tests of CDTDWT2dDenoise, CDTDWT2dDnCR, CDTDWT2dDnCbCr and CDTDWT2dDnYCbCr.
// The dual-tree wavelet denoisers against a per-coefficient reference: the same transform
// run directly, every gain computed from its formula in double precision, then inverted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/wavelets/CDTDWT2d.h"
#include "ovenhlib/wavelets/CDTDWT2dDenoise.h"
#include "ovenhlib/wavelets/CDTDWT2dDnCR.h"
#include "ovenhlib/wavelets/CDTDWT2dDnCbCr.h"
#include "ovenhlib/wavelets/CDTDWT2dDnYCbCr.h"
#include "ovutils/filters/morphtoggle.h"

namespace {

// One factor per level, with index 0 for level 0. referenceCbCr and referenceYCbCr divide their
// thresholds by it, while referenceCR multiplies the magnitudes by it instead.
constexpr double kNorm[8] = {1.6085, 1.5959, 1.5962, 1.5959, 1.5944, 1.5964, 1.5957, 1.5765};

struct Plane {
  int w = 0, h = 0;
  std::vector<float> v;
};

// The same seed and range give the same plane again, so planes that must differ need different
// seeds.
Plane randomPlane(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  Plane p{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
  for (float& x : p.v) x = u(rng);
  return p;
}

// Works sample by sample over a's count, so both planes must have the same size.
Plane mix(const Plane& a, float wa, const Plane& b, float wb) {
  Plane p = a;
  for (std::size_t i = 0; i < p.v.size(); ++i) p.v[i] = wa * a.v[i] + wb * b.v[i];
  return p;
}

// A GIMG whose region sits inside a larger allocation, so that a unit using the whole
// allocation instead of the region shows.
struct Image {
  GIMG<float> g;
  // The region starts at column 2, row 1, leaving two spare columns on the left, one on the right,
  // and one row above and below. shiftRoi alone would leave a region one column and one row too
  // large, so its size is set afterwards.
  explicit Image(const Plane& p) : g(p.w + 3, p.h + 2) {
    for (int y = 0; y < g.height; ++y) std::fill(g.row(y), g.row(y) + g.width, -7.0f);
    g.shiftRoi(2, 1);
    g.roiWidth = p.w;
    g.roiHeight = p.h;
    for (int y = 0; y < p.h; ++y) std::copy(&p.v[y * p.w], &p.v[y * p.w] + p.w, g.roiRow(y));
  }
  // Packs the region without row gaps, so the result can be compared index by index with the input
  // Plane.
  Plane read() const {
    Plane p{g.roiWidth, g.roiHeight, std::vector<float>(static_cast<std::size_t>(g.roiWidth) * g.roiHeight)};
    for (int y = 0; y < p.h; ++y) std::copy(g.roiRow(y), g.roiRow(y) + p.w, &p.v[y * p.w]);
    return p;
  }
  // The samples around the region keep their fill.
  bool frameIntact() const {
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        // The offsets 1 and 2 must match the shiftRoi(2, 1) in the constructor.
        const bool inside = y >= 1 && y < 1 + g.roiHeight && x >= 2 && x < 2 + g.roiWidth;
        if (!inside && g.row(y)[x] != -7.0f) return false;
      }
    return true;
  }
};

// Returns the largest single difference, so one wrong sample is enough to fail a test. A result of
// 0 is used as the check for untouched planes.
float maxAbsDiff(const Plane& a, const Plane& b) {
  float m = 0.0f;
  for (std::size_t i = 0; i < a.v.size(); ++i) m = std::max(m, std::abs(a.v[i] - b.v[i]));
  return m;
}

// The transform of a plane tiled periodically over the padded size, coefficient access, and
// the way back.
struct RefTransform {
  std::unique_ptr<CDTDWT2d> t;
  int w, h;
  // Fills the whole padded area by repetition, then runs the forward transform, so the subbands
  // are ready once the object exists. With 40 x 24 padded to 128 x 128, the sample at x = 100, y =
  // 30 comes from column 20, row 6, which is p.v[260].
  RefTransform(const Plane& p, int levels) : t(std::make_unique<CDTDWT2d>(ImSize(p.w, p.h), levels)), w(p.w), h(p.h) {
    const int W = t->image->logicalWidth(), H = t->image->logicalHeight();
    std::vector<float> tiled(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) tiled[y * W + x] = p.v[(y % p.h) * p.w + x % p.w];
    EXPECT_EQ(t->image->copyIn(tiled.data(), W * static_cast<int>(sizeof(float)), ImSize(W, H)), 0);
    EXPECT_EQ(t->forward(), 0);
  }
  // Calls f(re, im) for every coefficient of subband (l, o).
  void each(int l, int o, const std::function<void(float&, float&)>& f) {
    GIMG<float>& re = *t->subband(l, o, true);
    GIMG<float>& im = *t->subband(l, o, false);
    for (int y = 0; y < re.roiHeight; ++y)
      for (int x = 0; x < re.roiWidth; ++x) f(re.roiRow(y)[x], im.roiRow(y)[x]);
  }
  std::vector<double> magnitudes(int l, int o) {
    std::vector<double> m;
    each(l, o, [&](float& a, float& b) { m.push_back(std::hypot(double(a), double(b))); });
    return m;
  }
  // g needs one entry per coefficient, in the order of magnitudes(). Both parts get the same real
  // factor, which changes the magnitude and keeps the phase.
  void scale(int l, int o, const std::vector<double>& g) {
    std::size_t i = 0;
    each(l, o, [&](float& a, float& b) {
      a = static_cast<float>(a * g[i]);
      b = static_cast<float>(b * g[i]);
      ++i;
    });
  }
  // Call it after the last scale(), since it inverts the subbands as they stand. copyOut then
  // takes only the top-left w x h part and drops the repeated tiles.
  Plane result() {
    EXPECT_EQ(t->inverse(false), 0);
    Plane p{w, h, std::vector<float>(static_cast<std::size_t>(w) * h)};
    EXPECT_EQ(t->image->copyOut(p.v.data(), w * static_cast<int>(sizeof(float)), ImSize(w, h)), 0);
    return p;
  }
};

// The transform supplies six values. Levels 6 and 7 reuse the last one, so the result has eight
// entries and can be indexed by level like kNorm.
std::vector<double> gains(float x) {
  float g[6];
  CDTDWT2d::subbandNoiseGain(x, g);
  std::vector<double> out(g, g + 6);
  out.push_back(g[5]);
  out.push_back(g[5]);
  return out;
}

double clampd(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// ---- Set-up, shared by the four classes -------------------------------------------------

template <class D>
class DtdwtSetup : public testing::Test {};
using Denoisers = testing::Types<CDTDWT2dDnCbCr, CDTDWT2dDnCR, CDTDWT2dDnYCbCr, CDTDWT2dDenoise>;
TYPED_TEST_SUITE(DtdwtSetup, Denoisers);

TYPED_TEST(DtdwtSetup, KeepsTransformsUntilSizeOrLevelsChange) {
  TypeParam d;
  // Taken from the array itself, so the same test body fits each class whatever number of
  // transforms it holds.
  constexpr int n = static_cast<int>(std::size(d.transforms));
  ASSERT_EQ(d.setup(40, 30, 3), 0);
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
  EXPECT_EQ(d.levels, 3);
  CDTDWT2d* first[n];
  std::copy(d.transforms, d.transforms + n, first);
  for (int i = 0; i < n; ++i) ASSERT_NE(first[i], nullptr);
  // Equal arguments must keep the very same objects, which the pointer comparison shows.
  ASSERT_EQ(d.setup(40, 30, 3), 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(d.transforms[i], first[i]);

  // One changed dimension is enough to rebuild. The old addresses aren't compared here, because a
  // new object may be placed where an old one was freed.
  ASSERT_EQ(d.setup(40, 31, 3), 0);
  for (int i = 0; i < n; ++i) {
    ASSERT_NE(d.transforms[i], nullptr);
    EXPECT_EQ(d.transforms[i]->levels, 3);
  }
  EXPECT_EQ(d.height, 31);

  try {
    // Eight levels raise the int 5. The size and level count must be cleared along with the
    // pointers: if 40, 31, 3 were still stored, the next set-up with those values would look
    // unchanged and leave the transforms null.
    d.setup(40, 31, 8);
    ADD_FAILURE() << "no raise for 8 levels";
  } catch (int e) {
    EXPECT_EQ(e, 5);
  }
  EXPECT_EQ(d.width, 0);
  EXPECT_EQ(d.levels, 0);
  for (int i = 0; i < n; ++i) EXPECT_EQ(d.transforms[i], nullptr);
  EXPECT_EQ(d.setup(40, 31, 3), 0);  // rebuilt after the failure
  EXPECT_NE(d.transforms[n - 1], nullptr);
}

// ---- CDTDWT2dDnCbCr ---------------------------------------------------------------------

struct CbCrCase {
  int w, h, levels;
  float tc1, tc2, xc, ty, xy;
};

// Each chroma gain follows how much of the luma coefficient survived the luma pass, from yb to ya.
// From level 1 on, the chroma coefficient's own strength can raise it. With luma magnitudes 1
// before and 0.6 after and a scaled threshold of 0.1, r is 0.5. A chroma magnitude of 0.6 against
// t = 0.2 gives 0.4 / 0.5 = 0.8, which wins.
std::pair<Plane, Plane> referenceCbCr(const CbCrCase& c, const Plane& yb, const Plane& ya, const Plane& c1,
                                      const Plane& c2) {
  // Upper limits per level. The first three exceed 1, so fine detail may be amplified slightly.
  const double caps[8] = {1.3, 1.1, 1.05, 1, 1, 1, 1, 1};
  RefTransform t0(yb, c.levels), t1(ya, c.levels), t2(c1, c.levels), t3(c2, c.levels);
  RefTransform* chroma[2] = {&t2, &t3};
  const double tc[2] = {c.tc1, c.tc2};
  const std::vector<double> gY = gains(c.xy), gC = gains(c.xc);
  for (int l = 0; l < c.levels; ++l)
    for (int o = 0; o < 6; ++o) {
      const std::vector<double> a = t0.magnitudes(l, o), b = t1.magnitudes(l, o);
      std::vector<double> r(a.size());
      // Goes negative when the remaining luma is below its threshold, and the clamp later turns
      // that into 0. The tiny addend keeps a zero coefficient from dividing by zero.
      for (std::size_t i = 0; i < a.size(); ++i) r[i] = (b[i] - c.ty / kNorm[l] * gY[l]) / (a[i] + 1e-15);
      for (int k = 0; k < 2; ++k) {
        const std::vector<double> m = chroma[k]->magnitudes(l, o);
        const double t = tc[k] / kNorm[l] * gC[l];
        std::vector<double> g(a.size());
        // Level 0 uses the luma ratio alone. Elsewhere the chroma's own gain is 0 at m = t and
        // reaches 1 at m = 3.5 t. With t = 0 the divisor is only 1e-15, so a non-zero coefficient
        // goes straight to the cap.
        for (std::size_t i = 0; i < a.size(); ++i)
          g[i] = l == 0 ? clampd(r[i], 0, caps[0]) : clampd(std::max(r[i], (m[i] - t) / (2.5 * t + 1e-15)), 0, caps[l]);
        chroma[k]->scale(l, o, g);
      }
    }
  return {t2.result(), t3.result()};
}

TEST(CDTDWT2dDnCbCr, MatchesThePerCoefficientReference) {
  const CbCrCase cases[] = {
      {64, 48, 3, 0.3f, 0.1f, 0.8f, 0.05f, 0.65f},
      {64, 48, 4, 0.0f, 2.0f, 1.3f, 0.0f, 1.1f},        // a chroma threshold of 0: its own gain at the cap
      {40, 24, 6, 0.3f, 0.15f, 0.8125f, 0.02f, 0.65f},  // under half the padded 128 x 128: tiled
  };
  for (const CbCrCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.levels << " levels, tc1 " << c.tc1);
    const Plane yb = randomPlane(c.w, c.h, 1);
    // The luma pass kept 60 % of the plane and added other detail: survival ratios on both
    // sides of 0 and of the caps.
    const Plane ya = mix(yb, 0.6f, randomPlane(c.w, c.h, 2), 0.4f);
    const Plane c1 = randomPlane(c.w, c.h, 3, -0.2f, 0.2f), c2 = randomPlane(c.w, c.h, 4, -0.3f, 0.1f);
    Image iyb(yb), iya(ya), ic1(c1), ic2(c2);
    CDTDWT2dDnCbCr d;
    ASSERT_EQ(d.setup(c.w, c.h, c.levels), 0);
    // Overwrites the two chroma regions in place, while both luma planes serve only as input and
    // are checked for exact equality below.
    ASSERT_EQ(d.denoiseC(&iyb.g, &iya.g, &ic1.g, &ic2.g, c.tc1, c.tc2, c.xc, c.ty, c.xy), 0);
    const auto [r1, r2] = referenceCbCr(c, yb, ya, c1, c2);
    const Plane o1 = ic1.read(), o2 = ic2.read();
    // The tolerance covers the rounding between the engine's gains and those computed here in
    // double.
    EXPECT_LE(maxAbsDiff(o1, r1), 2e-5f);
    EXPECT_LE(maxAbsDiff(o2, r2), 2e-5f);
    EXPECT_GT(maxAbsDiff(o1, c1), 0.01f);  // the reference is not the input itself
    EXPECT_LE(maxAbsDiff(iyb.read(), yb), 0.0f);
    EXPECT_LE(maxAbsDiff(iya.read(), ya), 0.0f);
    EXPECT_TRUE(ic1.frameIntact() && ic2.frameIntact());
  }
}

// With nothing taken from the luma and chroma thresholds far above every coefficient, all
// gains are 1: the chroma comes back as it went in, through every level count the engine can
// be set up with and through the tiling of small planes.
TEST(CDTDWT2dDnCbCr, ChromaPassesUnchangedWhenTheLumaKeptEverything) {
  const ImSize sizes[][1] = {{{64, 48}}, {{40, 40}}, {{130, 70}}};
  const int levels[] = {3, 6, 7};
  for (int k = 0; k < 3; ++k) {
    const ImSize s = sizes[k][0];
    SCOPED_TRACE(testing::Message() << s.width << "x" << s.height << ", " << levels[k] << " levels");
    const Plane y = randomPlane(s.width, s.height, 5), c1 = randomPlane(s.width, s.height, 6, -0.5f, 0.5f),
                c2 = randomPlane(s.width, s.height, 7);
    Image iy(y), iy2(y), ic1(c1), ic2(c2);
    CDTDWT2dDnCbCr d;
    ASSERT_EQ(d.setup(s.width, s.height, levels[k]), 0);
    // Equal luma planes and a luma threshold of 0 make the survival ratio practically 1. The
    // chroma thresholds of 1e6 push the chroma's own gain to about -0.4, so the ratio wins. With
    // small thresholds that gain could rise to the caps of 1.1 and 1.05 at levels 1 and 2 and
    // change the planes.
    ASSERT_EQ(d.denoiseC(&iy.g, &iy2.g, &ic1.g, &ic2.g, 1e6f, 1e6f, 0.8f, 0.0f, 0.65f), 0);
    EXPECT_LE(maxAbsDiff(ic1.read(), c1), 1e-5f);
    EXPECT_LE(maxAbsDiff(ic2.read(), c2), 1e-5f);
  }
}

TEST(CDTDWT2dDnCbCr, RejectsPlanesOfAnotherSizeAndTouchesNothing) {
  const Plane p = randomPlane(32, 32, 8), wide = randomPlane(33, 32, 9), low = randomPlane(32, 31, 9);
  Image a(p), b(p), c1(p), c2(p), w(wide), l(low);
  CDTDWT2dDnCbCr fresh;
  EXPECT_EQ(fresh.denoiseC(&a.g, &b.g, &c1.g, &c2.g, 0.1f, 0.1f, 0.8f, 0.01f, 0.65f), 4);  // no set-up
  CDTDWT2dDnCbCr d;
  ASSERT_EQ(d.setup(32, 32, 2), 0);
  // Each row spoils one argument: a wide first luma, a low second luma, a wide second chroma, a
  // low first chroma, and a null first chroma.
  GIMG<float>* const calls[][4] = {{&w.g, &b.g, &c1.g, &c2.g},
                                   {&a.g, &l.g, &c1.g, &c2.g},
                                   {&a.g, &b.g, &c1.g, &w.g},
                                   {&a.g, &b.g, &l.g, &c2.g},
                                   {&a.g, &b.g, nullptr, &c2.g}};
  for (const auto& call : calls)
    EXPECT_EQ(d.denoiseC(call[0], call[1], call[2], call[3], 0.1f, 0.1f, 0.8f, 0.01f, 0.65f), 4);
  EXPECT_EQ(maxAbsDiff(c1.read(), p), 0.0f);
  EXPECT_EQ(maxAbsDiff(c2.read(), p), 0.0f);
  // l took the place of an output plane in the fourth call, so it too must be unchanged.
  EXPECT_EQ(maxAbsDiff(l.read(), low), 0.0f);
}

TEST(CDTDWT2dDnCbCr, TransformFailureWritesNothing) {
  const Plane p = randomPlane(32, 32, 10), c = randomPlane(32, 32, 11);
  Image a(p), b(p), c1(c), c2(c);
  CDTDWT2dDnCbCr d;
  // Set-up has to come before the injected failure, so that the failure strikes inside denoiseC
  // and not while the transforms are built.
  ASSERT_EQ(d.setup(32, 32, 2), 0);
  imaging::injectAllocFailures(-1);  // the transforms' work planes are made on first use
  const int r = d.denoiseC(&a.g, &b.g, &c1.g, &c2.g, 0.1f, 0.1f, 0.8f, 0.5f, 0.65f);
  imaging::injectAllocFailures(0);
  // The failure arrives as a return code, not as an exception, and the chroma planes still hold
  // their input.
  EXPECT_EQ(r, 9);
  EXPECT_EQ(maxAbsDiff(c1.read(), c), 0.0f);
  EXPECT_EQ(maxAbsDiff(c2.read(), c), 0.0f);
  // The same object works again without another setup() once allocation succeeds.
  EXPECT_EQ(d.denoiseC(&a.g, &b.g, &c1.g, &c2.g, 0.1f, 0.1f, 0.8f, 0.5f, 0.65f), 0);
}

// ---- CDTDWT2dDnCR -----------------------------------------------------------------------

Plane referenceCR(const Plane& a, const Plane& b, int levels, float tB, float tA, float x) {
  RefTransform ta(a, levels), tb(b, levels);
  const std::vector<double> g = gains(x);
  for (int l = 0; l < levels; ++l)
    for (int o = 0; o < 6; ++o) {
      const std::vector<double> ma = ta.magnitudes(l, o), mb = tb.magnitudes(l, o);
      std::vector<double> gain(ma.size());
      for (std::size_t i = 0; i < ma.size(); ++i) {
        // The magnitudes are scaled up here and the thresholds left undivided, so the small
        // addends 1e-10 and 1e-8 apply on the scaled side.
        const double av = ma[i] * kNorm[l] + 1e-10, t = tA * g[l];
        const double r = (mb[i] * kNorm[l] - tB * g[l]) / av, m = (av - t) / (2.5 * t + 1e-8);
        gain[i] = clampd(std::max(r, m), 0, 1);
      }
      ta.scale(l, o, gain);
    }
  return ta.result();
}

TEST(CDTDWT2dDnCR, MatchesThePerCoefficientReference) {
  struct Case {
    int w, h, levels;
    float tB, tA, x;
  } cases[] = {{64, 40, 3, 0.2f, 0.5f, 0.8f}, {48, 48, 4, 0.8f, 0.5f, 0.3f}, {20, 36, 5, 0.3f, 0.3f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", " << c.levels << " levels");
    // The guide shares half of a's content, so the ratio varies between coefficients and isn't the
    // same everywhere.
    const Plane a = randomPlane(c.w, c.h, 12), b = mix(a, 0.5f, randomPlane(c.w, c.h, 13), 0.5f);
    Image ia(a), ib(b);
    CDTDWT2dDnCR d;
    ASSERT_EQ(d.setup(c.w, c.h, c.levels), 0);
    ASSERT_EQ(d.denoise(&ia.g, &ib.g, c.tB, c.tA, c.x), 0);
    EXPECT_LE(maxAbsDiff(ia.read(), referenceCR(a, b, c.levels, c.tB, c.tA, c.x)), 2e-5f);
    // Shows that filtering took place, as a call that did nothing would otherwise only be caught
    // by the reference.
    EXPECT_GT(maxAbsDiff(ia.read(), a), 0.01f);
    EXPECT_EQ(maxAbsDiff(ib.read(), b), 0.0f);
    EXPECT_TRUE(ia.frameIntact());
  }
}

TEST(CDTDWT2dDnCR, ItsOwnGuideWithoutThresholdsChangesNothing) {
  const Plane a = randomPlane(50, 30, 14);
  Image ia(a), ib(a);
  CDTDWT2dDnCR d;
  ASSERT_EQ(d.setup(50, 30, 4), 0);
  // With both thresholds 0 and equal planes, r is just under 1, and m divides by only 1e-8, so it
  // is cut to 1 for ordinary coefficients. What remains is the round trip through the transform.
  ASSERT_EQ(d.denoise(&ia.g, &ib.g, 0.0f, 0.0f, 0.8f), 0);
  EXPECT_LE(maxAbsDiff(ia.read(), a), 1e-5f);
}

TEST(CDTDWT2dDnCR, RejectsAGuideOfAnotherSize) {
  const Plane a = randomPlane(32, 32, 15), b = randomPlane(32, 40, 16);
  Image ia(a), ib(b);
  CDTDWT2dDnCR d;
  ASSERT_EQ(d.setup(32, 32, 2), 0);
  // The first call has a guide of the wrong size, the second a target of the wrong size with a
  // fitting guide. Both must be refused.
  EXPECT_EQ(d.denoise(&ia.g, &ib.g, 0.1f, 0.1f, 0.8f), 4);
  EXPECT_EQ(d.denoise(&ib.g, &ia.g, 0.1f, 0.1f, 0.8f), 4);
  EXPECT_EQ(maxAbsDiff(ia.read(), a), 0.0f);
}

// ---- CDTDWT2dDnYCbCr --------------------------------------------------------------------

struct YCbCrCase {
  int w, h, levels;
  float tY, xA, tL, tCb, tCr, xB;
};

std::vector<Plane> referenceYCbCr(const YCbCrCase& c, const Plane& y, const Plane& cb, const Plane& cr) {
  const double chromaCaps[8] = {2.0, 1.1, 1.05, 1, 1, 1, 1, 1};
  RefTransform ty(y, c.levels), tcb(cb, c.levels), tcr(cr, c.levels);
  RefTransform* chroma[2] = {&tcb, &tcr};
  const double tc[2] = {c.tCb, c.tCr};
  const std::vector<double> gA = gains(c.xA), gB = gains(c.xB);
  for (int l = 0; l < c.levels; ++l)
    for (int o = 0; o < 6; ++o) {
      // This copy holds the luma magnitudes before scaling, and k must be built from those, not
      // from the reduced luma.
      const std::vector<double> m = ty.magnitudes(l, o);
      const double tY = c.tY / kNorm[l] * gA[l], tL = c.tL / kNorm[l] * gA[l];
      std::vector<double> g(m.size()), k(m.size());
      for (std::size_t i = 0; i < m.size(); ++i) {
        // With tY = 0.2, a magnitude of 0.4 gives 0.2 / 0.5 = 0.4. From 0.7 up the gain is 1, and
        // from 0.25 down it is the floor of 0.1.
        g[i] = clampd((m[i] - tY) / (2.5 * tY + 1e-15), 0.1, 1.0);
        k[i] = (m[i] - tL) * chromaCaps[l] / (2.5 * tL + 1e-15);
      }
      // The luma gains must be applied before the loop below, which reuses g for the chroma gains.
      ty.scale(l, o, g);
      for (int n = 0; n < 2; ++n) {
        const std::vector<double> mc = chroma[n]->magnitudes(l, o);
        const double t = tc[n] / kNorm[l] * gB[l];
        for (std::size_t i = 0; i < m.size(); ++i)
          g[i] = clampd(std::max(k[i], (mc[i] - t) * chromaCaps[l] / (2.5 * t + 1e-15)), 0.01, chromaCaps[l]);
        chroma[n]->scale(l, o, g);
      }
    }
  return {ty.result(), tcb.result(), tcr.result()};
}

TEST(CDTDWT2dDnYCbCr, MatchesThePerCoefficientReference) {
  const YCbCrCase cases[] = {
      {64, 48, 3, 0.2f, 0.65f, 0.3f, 0.2f, 0.1f, 0.8f},
      {40, 56, 4, 1e6f, 0.65f, 1e6f, 1e6f, 1e6f, 0.8f},  // everything at its floor: 0.1 and 0.01
  };
  for (const YCbCrCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << ", tY " << c.tY);
    const Plane y = randomPlane(c.w, c.h, 17), cb = randomPlane(c.w, c.h, 18, -0.2f, 0.2f),
                cr = mix(y, 0.3f, randomPlane(c.w, c.h, 19, -0.2f, 0.2f), 1.0f);
    Image iy(y), icb(cb), icr(cr);
    CDTDWT2dDnYCbCr d;
    ASSERT_EQ(d.setup(c.w, c.h, c.levels), 0);
    // The last argument is the number of toggle passes. At 0 the result is the plain inverse
    // transform, which is what the reference computes.
    ASSERT_EQ(d.denoise(&iy.g, c.tY, c.xA, &icb.g, &icr.g, c.tL, c.tCb, c.tCr, c.xB, 0), 0);
    const std::vector<Plane> ref = referenceYCbCr(c, y, cb, cr);
    EXPECT_LE(maxAbsDiff(iy.read(), ref[0]), 2e-5f);
    EXPECT_LE(maxAbsDiff(icb.read(), ref[1]), 2e-5f);
    EXPECT_LE(maxAbsDiff(icr.read(), ref[2]), 2e-5f);
    EXPECT_GT(maxAbsDiff(iy.read(), y), 0.01f);
    EXPECT_TRUE(iy.frameIntact() && icb.frameIntact() && icr.frameIntact());
  }
}

TEST(CDTDWT2dDnYCbCr, TogglePassesFinishOnlyTheChroma) {
  const Plane y = randomPlane(48, 40, 20), cb = randomPlane(48, 40, 21), cr = randomPlane(48, 40, 22);
  Image y0(y), cb0(cb), cr0(cr), y2(y), cb2(cb), cr2(cr);
  CDTDWT2dDnYCbCr d;
  ASSERT_EQ(d.setup(48, 40, 3), 0);
  ASSERT_EQ(d.denoise(&y0.g, 0.2f, 0.65f, &cb0.g, &cr0.g, 0.3f, 0.2f, 0.2f, 0.8f, 0), 0);
  // Same input and thresholds as the call above, differing only in the two toggle passes.
  ASSERT_EQ(d.denoise(&y2.g, 0.2f, 0.65f, &cb2.g, &cr2.g, 0.3f, 0.2f, 0.2f, 0.8f, 2), 0);
  EXPECT_EQ(maxAbsDiff(y2.read(), y0.read()), 0.0f);
  // Running the toggle filter by hand on the results without passes must reproduce the built-in
  // ones exactly, which also shows that the passes come after the inverse transform.
  for (Image* c : {&cb0, &cr0}) ASSERT_EQ(morphToggle_32f(c->g, 2), 1);
  EXPECT_EQ(maxAbsDiff(cb2.read(), cb0.read()), 0.0f);
  EXPECT_EQ(maxAbsDiff(cr2.read(), cr0.read()), 0.0f);
}

TEST(CDTDWT2dDnYCbCr, RejectsACrOfAnotherSize) {
  const Plane p = randomPlane(32, 32, 23), q = randomPlane(32, 33, 24);
  Image y(p), cb(p), cr(q);
  CDTDWT2dDnYCbCr d;
  ASSERT_EQ(d.setup(32, 32, 2), 0);
  // Only Cr has the wrong size, yet luma and Cb must stay untouched as well, so sizes have to be
  // checked before anything is written.
  EXPECT_EQ(d.denoise(&y.g, 0.2f, 0.65f, &cb.g, &cr.g, 0.3f, 0.2f, 0.2f, 0.8f, 1), 4);
  EXPECT_EQ(maxAbsDiff(y.read(), p), 0.0f);
  EXPECT_EQ(maxAbsDiff(cb.read(), p), 0.0f);
  EXPECT_EQ(maxAbsDiff(cr.read(), q), 0.0f);
}

// ---- CDTDWT2dDenoise --------------------------------------------------------------------

TEST(CDTDWT2dDenoise, SmoothMatchesPowerSubtraction) {
  const Plane p = randomPlane(56, 40, 25);
  for (float t : {0.0f, 0.15f, 1e4f}) {
    SCOPED_TRACE(testing::Message() << "t " << t);
    RefTransform ref(p, 3);
    for (int l = 0; l < 3; ++l)
      for (int o = 0; o < 6; ++o) {
        std::vector<double> g = ref.magnitudes(l, o);
        // g holds the magnitudes first and is turned into gains in place. The addend makes a zero
        // coefficient give 0 and not 0 / 0.
        for (double& v : g) v = std::max(v * v - double(t) * t, 0.0) / (v * v + 1e-14);
        ref.scale(l, o, g);
      }
    Image img(p);
    CDTDWT2dDenoise d;
    ASSERT_EQ(d.setup(56, 40, 3), 0);
    ASSERT_EQ(d.Smooth(&img.g, t), 0);
    EXPECT_LE(maxAbsDiff(img.read(), ref.result()), 2e-5f);
    // Without a threshold the gains are practically 1, so the input itself must come back.
    if (t == 0.0f) {
      EXPECT_LE(maxAbsDiff(img.read(), p), 1e-5f);
    }
    EXPECT_TRUE(img.frameIntact());
  }
}

// Above every coefficient's magnitude only the low-pass image is left: the same plane with
// all detail bands cleared.
TEST(CDTDWT2dDenoise, LargeThresholdLeavesTheLowpassImage) {
  const Plane p = randomPlane(40, 40, 26);
  RefTransform ref(p, 3);
  for (int l = 0; l < 3; ++l)
    for (int o = 0; o < 6; ++o) ref.each(l, o, [](float& a, float& b) { a = b = 0.0f; });
  const Plane lowpass = ref.result();
  Image img(p);
  CDTDWT2dDenoise d;
  ASSERT_EQ(d.setup(40, 40, 3), 0);
  ASSERT_EQ(d.Smooth(&img.g, 1e4f), 0);
  // The tolerance is tighter than for the other thresholds because the gains are exactly 0 on both
  // sides, leaving no gain rounding.
  EXPECT_LE(maxAbsDiff(img.read(), lowpass), 1e-6f);
  EXPECT_GT(maxAbsDiff(lowpass, p), 0.1f);

  const Plane other = randomPlane(40, 41, 27);
  Image wrong(other);
  // One extra row is enough for a refusal, and the image keeps its contents.
  EXPECT_EQ(d.Smooth(&wrong.g, 1.0f), 4);
  EXPECT_EQ(maxAbsDiff(wrong.read(), other), 0.0f);
}

}  // namespace
