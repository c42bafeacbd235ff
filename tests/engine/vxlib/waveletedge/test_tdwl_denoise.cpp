// Multi-scale oriented denoise of float and 16-bit planes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/containers/overrors.h"
#include "tdwlfixture.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_denoise.h"

namespace {

// Integer-valued samples, so that the float and the 16-bit members see the same input.
template <class Rec>
void fillInts(const Rec& rec, int planes, int lo, int hi, unsigned seed) {
  // The draws are ints made in plane, row, column order, so two images of the same size filled
  // with the same seed and range hold the same numbers whatever their sample type. The rejection
  // and allocation tests rely on this for their float and short copies.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(lo, hi);
  const ImSize s = rec.r.size;
  // The + 0 inside decltype makes the expression a value instead of the reference that at returns,
  // so the cast target is a plain arithmetic type: float for float planes, int for short ones,
  // which the assignment then narrows.
  for (int k = 0; k < planes; ++k)
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) rec.at(k, x, y) = static_cast<decltype(rec.at(0, 0, 0) + 0)>(u(rng));
}

// The loop bounds come from the source alone, so the target must be at least as large as one plane
// of it. Converting nothing, it takes the same sample type on both sides.
template <class T>
void copyInto(const Rec3<T>& from, int k, const Rec1<T>& to) {
  for (int y = 0; y < from.r.size.height; ++y)
    for (int x = 0; x < from.r.size.width; ++x) to.at(x, y) = from.at(k, x, y);
}

// (sum of the bank's even kernels * v)(x, y), in double.
double summedEven(const TdwlBank& b, const std::function<double(int, int)>& v, int x, int y) {
  // The kernel is stored row by row with its centre at index r in both directions, so offset (i,
  // j) sits at (j + r) * size + (i + r). Nothing limits x + i or y + j, so callers must pass
  // points at least r samples from the border, which is why the tests loop from 8 to w - 8.
  const int r = b.size / 2;
  double acc = 0;
  for (int j = -r; j <= r; ++j)
    for (int i = -r; i <= r; ++i) {
      // Adding the orientations first gives the same result as filtering with each kernel and
      // adding the responses, because the filter is linear. That equality is what lets one sum
      // stand for the whole unit-gain reconstruction.
      double s = 0;
      for (int o = 0; o < b.pairs; ++o) s += b.even(o)[(j + r) * b.size + (i + r)];
      acc += s * v(x + i, y + j);
    }
  return acc;
}

// The parameter arrays for one denoise call. noise and divisor hold one entry per band and plane,
// upper one per band, and lower is a single bound shared by the bands.
struct Law {
  std::vector<float> noise, divisor, upper;
  float lower;
  // Every band and plane alike.
  static Law flat(int bands, int perBand, float noise, float divisor, float upper, float lower) {
    // Aggregate initialisation, so the order must match the field order above. For example,
    // flat(4, 3, ...) yields 12 noise levels, 12 divisors and 4 upper bounds, while a one-plane
    // law uses perBand 1 and gets 4 of each.
    return {std::vector<float>(bands * perBand, noise), std::vector<float>(bands * perBand, divisor),
            std::vector<float>(bands, upper), lower};
  }
};

// The run3 and run1 overloads pick the member from the image's sample type, so a test can write
// the same call for float and short. They hand over raw pointers into the vectors, and the law
// must therefore hold enough entries for the number of scales requested.
int run3(Rec3<float>& img, const Law& l, int orientations, int scales) {
  return tdwldn4scale_32fRGB_P3IR(img.r, l.noise.data(), l.divisor.data(), l.upper.data(), l.lower, orientations,
                                  scales);
}
// Only the 16-bit members take a median code. The default of 0 keeps the call comparable with the
// float overload, which has no such step.
int run3(Rec3<short>& img, const Law& l, int orientations, int scales, int median = 0) {
  return tdwldnEdge_P3(img.r, median, l.noise.data(), l.divisor.data(), l.upper.data(), l.lower, orientations, scales);
}
int run1(Rec1<float>& img, const Law& l, int orientations, int scales) {
  return tdwldnEdge_32f_C1(img.p, l.noise.data(), l.divisor.data(), l.upper.data(), l.lower, orientations, scales);
}
int run1(Rec1<short>& img, const Law& l, int orientations, int scales, int median = 0) {
  return tdwldnEdge_16s_C1(img.p, median, l.noise.data(), l.divisor.data(), l.upper.data(), l.lower, orientations,
                           scales);
}

TEST(TdwlDenoise, RejectedInputIsUntouchedAndNothingIsAllocated) {
  struct Case {
    int w, h, orientations;
    bool nullArrays;
  };
  // One fault per case: width 24, height 24, three orientation counts other than 4 and 8, and a
  // null array with otherwise valid arguments. A 30 x 28 image is accepted by the allocation test
  // below, so 30 x 30 does not fail for its size.
  const Case cases[] = {{24, 100, 4, false}, {100, 24, 8, false}, {30, 30, 6, false},
                        {30, 30, 0, false},  {30, 30, 16, false}, {30, 30, 4, true}};
  const Law law = Law::flat(4, 3, 1, 1, 1, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " orientations " << c.orientations);
    Rec3<float> f3(c.w, c.h);
    Rec3<short> s3(c.w, c.h);
    Rec1<float> f1(c.w, c.h);
    Rec1<short> s1(c.w, c.h);
    fillInts(f3, 3, -50, 50, 1);
    fillInts(s3, 3, -50, 50, 1);
    copyInto(f3, 0, f1);
    copyInto(s3, 0, s1);
    const auto b0 = f3.values();
    const auto b1 = s3.values();
    const auto b2 = f1.values();
    const auto b3 = s1.values();
    // Only the noise pointer becomes null; divisor and upper stay valid, so the result of 0 can
    // come from this one argument alone.
    const float* n = c.nullArrays ? nullptr : law.noise.data();
    // From here an allocation inside a member would throw and fail the test, which proves that the
    // checks come before any work plane is requested. The images and snapshots are made earlier
    // because they need memory themselves.
    imaging::injectAllocFailures(-1);
    EXPECT_EQ(tdwldn4scale_32fRGB_P3IR(f3.r, n, law.divisor.data(), law.upper.data(), 0, c.orientations, 4), 0);
    EXPECT_EQ(tdwldnEdge_P3(s3.r, 2, n, law.divisor.data(), law.upper.data(), 0, c.orientations, 4), 0);
    EXPECT_EQ(tdwldnEdge_32f_C1(f1.p, n, law.divisor.data(), law.upper.data(), 0, c.orientations, 4), 0);
    EXPECT_EQ(tdwldnEdge_16s_C1(s1.p, 2, n, law.divisor.data(), law.upper.data(), 0, c.orientations, 4), 0);
    // Injection has to end before the next case builds its images.
    imaging::injectAllocFailures(0);
    EXPECT_EQ(f3.values(), b0);
    EXPECT_EQ(s3.values(), b1);
    EXPECT_EQ(f1.values(), b2);
    EXPECT_EQ(s1.values(), b3);
  }
}

// With every gain 1 the bands of a response add up to the response, so the working
// rectangle becomes the base plus the detail filtered by the bank's summed even kernels.
TEST(TdwlDenoise, UnitGainsRebuildTheBasePlusTheSummedEvenFilteredDetail) {
  const int w = 41, h = 37;
  for (int orientations : {4, 8}) {
    SCOPED_TRACE(testing::Message() << orientations << " orientations");
    const TdwlBank& b = *tdwlBank(orientations);
    // Upper and lower bound are both 1, so the clamp has a single possible outcome and the noise
    // level of 5 has no influence on the gain.
    const Law law3 = Law::flat(4, 3, 5, 1, 1, 1), law1 = Law::flat(4, 1, 5, 1, 1, 1);

    Rec3<float> img(w, h), input(w, h), detail(w, h), base(w, h);
    fillInts(img, 3, 0, 1000, 3);
    copyPlane(img.r, input.r);
    copyPlane(img.r, detail.r);
    // The split works in place: afterwards detail holds the high part and base the low part. It
    // therefore runs on a copy, and 6 is the sigma that four scales start from.
    guassLPFHPF(detail.r, base.r, 6.0f);
    ASSERT_EQ(run3(img, law3, orientations, 4), 1);
    // Only samples at least 8 from the border are compared, so that the kernel window around them
    // stays inside detail.
    for (int k = 0; k < 3; ++k)
      for (int y = 8; y < h - 8; ++y)
        for (int x = 8; x < w - 8; ++x) {
          const double want = base.at(k, x, y) + summedEven(
                                                     b, [&](int i, int j) { return double(detail.at(k, i, j)); }, x, y);
          ASSERT_NEAR(img.at(k, x, y), want, 2e-3) << k << ":" << x << "," << y;
        }

    // The one-plane run starts from plane 0 of the saved input, since img already holds the
    // three-plane result. It has its own split, guassLPFHPF_C1, so the expected base must be built
    // with that one and not taken from the planar base.
    Rec1<float> one(w, h), oneDetail(w, h), oneBase(w, h);
    copyInto(input, 0, one);
    copyPlane(one.p, oneDetail.p);
    guassLPFHPF_C1(oneDetail.p, oneBase.p, 6.0f);
    ASSERT_EQ(run1(one, law1, orientations, 4), 1);
    for (int y = 8; y < h - 8; ++y)
      for (int x = 8; x < w - 8; ++x) {
        const double want = oneBase.at(x, y) + summedEven(
                                                   b, [&](int i, int j) { return double(oneDetail.at(i, j)); }, x, y);
        ASSERT_NEAR(one.at(x, y), want, 2e-2) << x << "," << y;
      }
  }
}

// Bounds of 0 remove all detail: the result is the Gaussian base of the scale count's first
// sigma, over whole planes.
TEST(TdwlDenoise, ZeroBoundsLeaveTheBaseOfTheScaleCountsFirstSigma) {
  const struct {
    // Scale counts 2, 3 and 4 start at sigma 4, 5 and 6. The counts 0, 1 and 5 lie outside that
    // range and must behave like 4, so the laws carry four bands for all cases.
    int scales;
    float sigma;
  } cases[] = {{2, 4.0f}, {3, 5.0f}, {4, 6.0f}, {0, 6.0f}, {1, 6.0f}, {5, 6.0f}};
  const int w = 45, h = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scales " << c.scales);
    const Law law3 = Law::flat(4, 3, 2, 1, 0, 0), law1 = Law::flat(4, 1, 2, 1, 0, 0);
    Rec3<float> img(w, h), src(w, h), base(w, h);
    fillInts(img, 3, 0, 900, 7);
    Rec1<float> one(w, h), oneSrc(w, h), oneBase(w, h);
    // Plane 1 is copied out twice before img is overwritten: one copy goes through the denoise,
    // the other through the reference split.
    copyInto(img, 1, one);
    copyInto(img, 1, oneSrc);
    copyPlane(img.r, src.r);
    guassLPFHPF(src.r, base.r, c.sigma);
    ASSERT_EQ(run3(img, law3, 8, c.scales), 1);
    // Exact equality is possible because a gain of 0 adds nothing to the base, so no rounding
    // separates the two paths. The frame is included, as the base covers the full plane.
    EXPECT_EQ(img.values(), base.values());

    guassLPFHPF_C1(oneSrc.p, oneBase.p, c.sigma);
    ASSERT_EQ(run1(one, law1, 4, c.scales), 1);
    EXPECT_EQ(one.values(), oneBase.values());
  }
}

// Upper bounds {1, 0} with a negligible noise level pass the coarse band of every response
// and drop the fine one: base + sum over orientations of the sigma 1.5 low-pass of even_o.
TEST(TdwlDenoise, EachBandTakesItsOwnUpperBoundAndSigma) {
  const int w = 48, h = 44;
  const TdwlBank& b = *tdwlBank(4);
  Law law3 = Law::flat(2, 3, 1e-30f, 1, 0, 0), law1 = Law::flat(2, 1, 1e-30f, 1, 0, 0);
  // Replaces the zero upper bounds given to flat. Entry 0 belongs to the coarse band and entry 1
  // to the fine one; swapping them would let the wrong band through.
  law3.upper = law1.upper = {1, 0};

  Rec3<float> img(w, h), input(w, h), detail(w, h), want(w, h), even(w, h), odd(w, h), low(w, h);
  fillInts(img, 3, 0, 2000, 11);
  // img is denoised in place later, so the untouched samples are kept for the one-plane half of
  // the test.
  copyPlane(img.r, input.r);
  copyPlane(img.r, detail.r);
  // want starts as the sigma 4 base and detail becomes the high part; the loop then adds one
  // low-passed response per orientation to want.
  guassLPFHPF(detail.r, want.r, 4.0f);
  // The low-pass reads whole planes, so they are given defined values first, in case tdwlResponses
  // leaves some samples unwritten.
  setPlanes3(0.0f, even.r);
  setPlanes3(0.0f, odd.r);
  for (int o = 0; o < b.pairs; ++o) {
    for (int k = 0; k < 3; ++k) tdwlResponses(detail.plane(k), b, o, even.plane(k), odd.plane(k));
    // low receives the sigma 1.5 part, which is the coarse band, and even is left with the
    // remainder, which is the fine band that the second bound of 0 drops.
    guassLPFHPF(even.r, low.r, 1.5f);
    Rec1<float> ones(w, h);
    // A gain of one everywhere makes the accumulation add the band unchanged, matching the upper
    // bound of 1.
    setPlane(1.0f, ones.p);
    for (int k = 0; k < 3; ++k) tdwlAccumulate(ones.p, low.plane(k), want.plane(k));
  }
  ASSERT_EQ(run3(img, law3, 4, 2), 1);
  for (int k = 0; k < 3; ++k)
    for (int y = 8; y < h - 8; ++y)
      for (int x = 8; x < w - 8; ++x) ASSERT_NEAR(img.at(k, x, y), want.at(k, x, y), 2e-3) << k << ":" << x << "," << y;

  Rec1<float> one(w, h), d1(w, h), want1(w, h), e1(w, h), o1(w, h), l1(w, h), ones(w, h);
  // Restarts from the saved input because img now holds the denoised planes. The steps below
  // repeat the planar construction with the one-plane split.
  copyInto(input, 2, one);
  copyPlane(one.p, d1.p);
  guassLPFHPF_C1(d1.p, want1.p, 4.0f);
  setPlane(0.0f, e1.p);
  setPlane(0.0f, o1.p);
  setPlane(1.0f, ones.p);
  for (int o = 0; o < b.pairs; ++o) {
    tdwlResponses(d1.p, b, o, e1.p, o1.p);
    guassLPFHPF_C1(e1.p, l1.p, 1.5f);
    tdwlAccumulate(ones.p, l1.p, want1.p);
  }
  ASSERT_EQ(run1(one, law1, 4, 2), 1);
  for (int y = 8; y < h - 8; ++y)
    for (int x = 8; x < w - 8; ++x) ASSERT_NEAR(one.at(x, y), want1.at(x, y), 2e-2) << x << "," << y;
}

// The 16-bit members run the float members' arithmetic on a median-filtered copy and round
// the result: the same samples, exactly.
TEST(TdwlDenoise, SixteenBitMembersAreTheRoundedFloatMembersOfTheMedianFilteredInput) {
  const int w = 52, h = 46;
  Law law3{{}, {}, {2.5f, 1.2f, 0.8f}, 0.1f}, law1{{}, {}, {2.0f, 1.0f, 0.9f}, 0.05f};
  // Three bands times three planes need nine entries, all different, so that an index mix-up
  // between bands or planes would change the result. The last pair, at i = 8, is noise 76 and
  // divisor 3.
  for (int i = 0; i < 9; ++i) {
    law3.noise.push_back(20.0f + 7 * i);
    law3.divisor.push_back(1.0f + 0.25f * i);
  }
  law1.noise = {30, 15, 9};
  law1.divisor = {1.5f, 2, 1};
  for (int median : {0, 2, 5}) {
    SCOPED_TRACE(testing::Message() << "median " << median);
    Rec3<short> s3(w, h);
    fillInts(s3, 3, -3000, 3000, 13);
    Rec3<short> filtered(w, h);
    copyPlane(s3.r, filtered.r);
    // Codes 1 to 4 select a filter and anything else means none. Of the three tried, 2 is
    // filtered, while 0 and 5 both expect the unfiltered input.
    medianFilterBySize(filtered.r, median > 0 && median < 5 ? median : 0);
    Rec3<float> f3(w, h);
    convertPlanes3(filtered.r, f3.r);
    // The short member gets the raw samples and does its own median, while the float member gets
    // the copy filtered above. Filtering in both places, or in neither, would break the match.
    ASSERT_EQ(run3(s3, law3, 8, 3, median), 1);
    ASSERT_EQ(run3(f3, law3, 8, 3), 1);
    Rec3<short> rounded(w, h);
    convertPlanes3(f3.r, rounded.r);
    EXPECT_EQ(s3.values(), rounded.values());

    Rec1<short> s1(w, h), f1Rounded(w, h);
    // This plane has already been through the median once. With code 2 the member filters it
    // again, and so does the reference copy below, so both sides still start from equal samples.
    copyInto(filtered, 1, s1);
    Rec1<short> f1Median(w, h);
    copyPlane(s1.p, f1Median.p);
    medianFilterBySize(f1Median.p, median > 0 && median < 5 ? median : 0);
    Rec1<float> f1(w, h);
    convertPlane(f1Median.p, f1.p);
    ASSERT_EQ(run1(s1, law1, 4, 3, median), 1);
    ASSERT_EQ(run1(f1, law1, 4, 3), 1);
    convertPlane(f1.p, f1Rounded.p);
    EXPECT_EQ(s1.values(), f1Rounded.values());
  }
}

TEST(TdwlDenoise, RemovesNoiseAndKeepsAStrongEdge) {
  const int w = 96, h = 72;
  Rec3<float> img(w, h);
  std::mt19937 rng(19);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  // A vertical step of 0.6 between columns 47 and 48, the same in the three planes, with
  // independent noise of standard deviation 0.02 on top.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.at(k, x, y) = (x < w / 2 ? 0.2f : 0.8f) + noise(rng);
  // Noise levels about the bands' energy of the noise alone.
  const Law law = Law::flat(4, 3, 0.004f, 2.0f, 1.0f, 0.0f);
  ASSERT_EQ(run3(img, law, 8, 4), 1);
  for (int k = 0; k < 3; ++k) {
    double sum = 0, sq = 0;
    int n = 0;
    // Rows 20 to 51 and columns 20 to 39 give 640 samples on the dark side. The nearest column is
    // 9 away from the first bright one, which keeps the step itself out of the statistics.
    for (int y = 20; y < h - 20; ++y)
      for (int x = 20; x < 40; ++x) {
        sum += img.at(k, x, y);
        sq += double(img.at(k, x, y)) * img.at(k, x, y);
        ++n;
      }
    // Standard deviation as the root of the mean square minus the squared mean. The limit asks for
    // roughly a third of the input noise.
    EXPECT_LT(std::sqrt(sq / n - (sum / n) * (sum / n)), 0.007) << k;  // the noise was 0.02
    double step = 0;
    // Columns 50 and 45 lie equally far from the edge, which falls between 47 and 48. The
    // difference is averaged over the same 32 rows.
    for (int y = 20; y < h - 20; ++y) step += img.at(k, w / 2 + 2, y) - img.at(k, w / 2 - 3, y);
    EXPECT_GT(step / (h - 40), 0.5) << k;  // of 0.6
  }
}

// Every failing allocation, early or inside a later split, leaves the caller's image as it was.
TEST(TdwlDenoise, AllocationFailuresThrowAndLeaveTheInput) {
  const int w = 30, h = 28;
  const Law law3 = Law::flat(4, 3, 5, 1, 1, 0), law1 = Law::flat(4, 1, 5, 1, 1, 0);
  Rec3<float> f3(w, h);
  Rec3<short> s3(w, h);
  Rec1<float> f1(w, h);
  Rec1<short> s1(w, h);
  fillInts(f3, 3, 0, 500, 23);
  fillInts(s3, 3, 0, 500, 23);
  copyInto(f3, 0, f1);
  copyInto(s3, 0, s1);
  const std::vector<std::function<int()>> calls = {
      [&] { return run3(f3, law3, 4, 2); }, [&] { return run3(s3, law3, 4, 2, 2); },
      [&] { return run1(f1, law1, 4, 2); }, [&] { return run1(s1, law1, 4, 2, 2); }};
  for (std::size_t c = 0; c < calls.size(); ++c) {
    // Taken anew for each member, because the previous one finished its last attempt successfully
    // and changed its image.
    const auto before = std::make_tuple(f3.values(), s3.values(), f1.values(), s1.values());
    int after = 0;
    // after is the number of allocations let through before they start to fail: 0 breaks the
    // first, 1 the second, and so on. The loop ends at the first count with which the call
    // completes.
    for (;; ++after) {
      // Stops the search if a member keeps throwing, instead of looping forever.
      ASSERT_LT(after, 400) << c;
      imaging::injectAllocFailures(-1, after);
      bool threw = false;
      try {
        calls[c]();
      } catch (const MemoryException&) {
        threw = true;
      }
      // Switched off on both paths, before the loop is left or the images are compared, so that
      // later code can allocate again.
      imaging::injectAllocFailures(0);
      if (!threw) break;
      // All four images are compared, so a member that fails must also leave the other three
      // alone.
      ASSERT_EQ(std::make_tuple(f3.values(), s3.values(), f1.values(), s1.values()), before) << c << " " << after;
    }
    EXPECT_GT(after, 8) << c;  // failures reached past the work planes
  }
}

}  // namespace
