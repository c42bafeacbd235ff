// Pair kernels against a scalar reference on random windows; the uncalled kernels, bounds and
// clamps on small cases; the field pair keys and clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxvideo/cores/srkernel.h"
#include "vxvideo/deinterlace/fieldkernels.h"

namespace {

// The box filter leaves a ring of 2, so 7 x 5 pixels of this window see the whole chain and the
// rest test the ring rules.
constexpr int kW = 11, kH = 9;  // the window
// Every offset plus the window has to stay within 24. The furthest reach below is row 12 + 9 = 21,
// so larger offsets or windows need larger frames.
constexpr int kF = 24;          // frame size: windows sit at offsets inside it

// Halves go to the even neighbour in the default rounding mode: (1, 2) gives 2 and (2, 3) gives 2
// as well. The sum is formed in int, so 16-bit samples cannot overflow it.
int avg(int p, int q) { return static_cast<int>(std::nearbyint((p + q) / 2.0)); }
int sat(int v, int lo, int hi) { return std::clamp(v, lo, hi); }

// The kernel's chain per pixel on int maps: key before the median (step 4), then the median
// and box rings.
struct Ref {
  // key is the map after the median, diff the same map after the box as well. The kernels' key and
  // diff outputs are compared with these two.
  std::vector<int> diff, key;
};

// The getters hide plane and offset, so one chain serves 8 and 16 bits and one or three planes; lo
// and hi are the limits of the sample type. Chroma enters only with three planes and a weight
// above 8, and a factor of 64 or less leaves the key unscaled.
template <class Get>
Ref reference(Get r, Get a, Get b, int planes, int chromaWeight, int factor, int lo, int hi) {
  std::vector<int> d(kW * kH);
  auto ad = [&](int p, int q) { return sat(std::abs(p - q), lo, hi); };
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The mismatch between a and b counts half and each mismatch against r a quarter. Rounding
      // happens at every step, so the nesting must stay as it is: 10, 20 and 30 give avg(10, 20) =
      // 15, then avg(15, 30) = 22.
      int v = avg(avg(ad(r(0, x, y), a(0, x, y)), ad(r(0, x, y), b(0, x, y))), ad(a(0, x, y), b(0, x, y)));
      if (planes == 3 && chromaWeight > 8) {
        // Chroma compares only against r, never a with b, so its four mismatches count a quarter
        // each.
        int c = avg(avg(ad(r(1, x, y), a(1, x, y)), ad(r(1, x, y), b(1, x, y))),
                    avg(ad(r(2, x, y), a(2, x, y)), ad(r(2, x, y), b(2, x, y))));
        // 64 stands for a weight of one. With weight 100 a chroma mismatch of 200 becomes 312.5
        // and saturates to 255, while 20 with weight 9 becomes 3.
        if (chromaWeight != 64) c = sat(static_cast<int>(std::nearbyint(c * chromaWeight / 64.0)), lo, hi);
        v = sat(v + c, lo, hi);
      }
      // The factor comes after the chroma sum and so scales both parts. With 128, a key of 100
      // becomes 200 and a key of 200 saturates at 255.
      if (factor > 64) v = sat(static_cast<int>(std::nearbyint(v * factor / 64.0)), lo, hi);
      d[y * kW + x] = v;
    }
  // Both maps start as the raw key, so the outermost ring, which neither filter reaches, keeps it.
  Ref out{d, d};
  for (int y = 1; y < kH - 1; ++y)
    for (int x = 1; x < kW - 1; ++x) {
      std::array<int, 5> c = {d[y * kW + x], d[(y - 1) * kW + x], d[(y + 1) * kW + x], d[y * kW + x - 1],
                              d[y * kW + x + 1]};
      // This puts the third smallest of the five cross samples at index 2. The samples come from d
      // and not from out.key, so no filtered value feeds the next median.
      std::nth_element(c.begin(), c.begin() + 2, c.end());
      out.key[y * kW + x] = c[2];
    }
  // The box starts from the median map, so the second ring keeps the median value and only pixels
  // at least 2 from the edge are averaged.
  out.diff = out.key;
  for (int y = 2; y < kH - 2; ++y)
    for (int x = 2; x < kW - 2; ++x) {
      int s = 0;
      for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) s += out.key[(y + j) * kW + x + i];
      // A tie cannot occur, since a whole sum divided by 25 never ends in exactly one half, so the
      // rounding rule for halves does not matter here.
      out.diff[y * kW + x] = static_cast<int>(std::floor(s / 25.0 + 0.5));
    }
  return out;
}

template <class P>
void expectMap(const P& plane, const std::vector<int>& want, const char* what) {
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) ASSERT_EQ(plane.row(y)[x], want[y * kW + x]) << what << " at " << x << "," << y;
}

TEST(PairKernels, ThreePlaneMembersMatchTheScalarChain) {
  std::mt19937 rng(12);
  OwnedPlanes3<unsigned char> ref(kF, kF), fa(kF, kF), fb(kF, kF), mean(kW, kH);
  OwnedPlane<unsigned char> diff(kW, kH), key(kW, kH), work(kW, kH);
  // All three windows sit at different offsets, so a swapped or dropped offset shows up as a
  // mismatch.
  const int rx = 3, ry = 4, ax = 6, ay = 2, bx = 1, by = 7;
  // 8 is the last chroma weight without effect and 9 the first with one; 64 and 65 do the same for
  // the factor.
  for (int cw : {0, 8, 9, 64, 100})
    for (int factor : {64, 65, 128, 255})
      for (bool single : {false, true}) {
        ref.fillRandom(rng, 0, 255);
        fa.fillRandom(rng, 0, 255);
        fb.fillRandom(rng, 0, 255);
        // The shift members take both samples from one frame at two offsets, so the expected
        // values must read fa twice.
        const auto& B = single ? fa : fb;
        // One lambda makes all the getters because reference takes r, a and b as a single type,
        // and separately written lambdas would not match it.
        auto get = [](const OwnedPlanes3<unsigned char>& f, int ox, int oy) {
          return [&f, ox, oy](int c, int x, int y) { return int(f(c, x + ox, y + oy)); };
        };
        const Ref want = reference(get(ref, rx, ry), get(fa, ax, ay), get(B, bx, by), 3, cw, factor, 0, 255);
        if (single)
          shiftPairDiffMean_8uP3(ref.p, fa.p, cw, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p, work.p);
        else
          pairDiffMean_8uP3(ref.p, fa.p, fb.p, cw, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p, work.p);
        expectMap(diff.p, want.diff, "diff");
        expectMap(key.p, want.key, "keyCopy");
        // The mean has no ring: every pixel of the window, in all three planes, is the plain
        // rounded average of the pair.
        for (int c = 0; c < 3; ++c)
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
              ASSERT_EQ(mean(c, x, y), avg(fa(c, x + ax, y + ay), B(c, x + bx, y + by))) << c;
        // The Gaussian members: same key, then guass9Filter where sigma, widened to double, is
        // above 0.8 (0.8f itself lies just above).
        for (float sigma : {0.79f, 0.8f, 1.5f}) {
          if (single)
            shiftPairDiffMeanGauss_8uP3(ref.p, fa.p, sigma, cw, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p,
                                        work.p);
          else
            pairDiffMeanGauss_8uP3(ref.p, fa.p, fb.p, sigma, cw, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p,
                                   work.p);
          expectMap(key.p, want.key, "gauss keyCopy");
          // The expected map starts from the reference key and passes through the library's own
          // filter in place, with t as scratch. The test therefore shows when the filter runs and
          // on what input, not that the filter itself is right.
          OwnedPlane<unsigned char> g(kW, kH), t(kW, kH);
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) g(x, y) = static_cast<unsigned char>(want.key[y * kW + x]);
          if (static_cast<double>(sigma) > 0.8) guass9Filter(g.p, sigma, sigma, t.p);
          for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) ASSERT_EQ(diff(x, y), g(x, y)) << sigma;
        }
      }
}

TEST(PairKernels, OnePlaneMembersMatchTheScalarChain) {
  std::mt19937 rng(13);
  const int rx = 2, ry = 5, ax = 9, ay = 1, bx = 4, by = 12;
  // 0 and 64 must give the same unscaled key, as scaling starts above 64.
  for (int factor : {0, 64, 65, 128, 255}) {
    OwnedPlane<unsigned char> ref(kF, kF), fa(kF, kF), fb(kF, kF), diff(kW, kH), mean(kW, kH), key(kW, kH),
        work(kW, kH);
    ref.fillRandom(rng, 0, 255);
    fa.fillRandom(rng, 0, 255);
    fb.fillRandom(rng, 0, 255);
    // The plane argument is ignored; with one plane the reference never asks for chroma.
    auto get = [](const OwnedPlane<unsigned char>& f, int ox, int oy) {
      return [&f, ox, oy](int, int x, int y) { return int(f(x + ox, y + oy)); };
    };
    Ref want = reference(get(ref, rx, ry), get(fa, ax, ay), get(fb, bx, by), 1, 0, factor, 0, 255);
    pairDiffMean_8u(ref.p, fa.p, fb.p, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p, work.p);
    expectMap(diff.p, want.diff, "8u diff");
    expectMap(key.p, want.key, "8u key");
    EXPECT_EQ(mean(3, 3), avg(fa(3 + ax, 3 + ay), fb(3 + bx, 3 + by)));
    // The shift member gets the reference rebuilt with fa in both places, because its second
    // sample is fa at (bx, by).
    want = reference(get(ref, rx, ry), get(fa, ax, ay), get(fa, bx, by), 1, 0, factor, 0, 255);
    shiftPairDiffMean_8u(ref.p, fa.p, factor, rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p, work.p);
    expectMap(diff.p, want.diff, "8u shift diff");
  }
  // A negative factor counts as no scaling. The largest one still fits the reference's int
  // product: 32767 x 32767 is about 1.07 x 10^9.
  for (int factor : {-5, 64, 65, 128, 32767}) {
    OwnedPlane<short> ref(kF, kF), fa(kF, kF), fb(kF, kF), diff(kW, kH), mean(kW, kH), key(kW, kH), work(kW, kH);
    ref.fillRandom(rng, -32768, 32767);
    fa.fillRandom(rng, -32768, 32767);
    fb.fillRandom(rng, -32768, 32767);
    // Both forced samples land on window position (1, 1), where the mismatch 32767 + 32768 = 65535
    // has to be cut to 32767.
    fa(ax + 1, ay + 1) = -32768;  // |p - q| saturates: -32768 against a positive sample
    ref(rx + 1, ry + 1) = 32767;
    auto get = [](const OwnedPlane<short>& f, int ox, int oy) {
      return [&f, ox, oy](int, int x, int y) { return int(f(x + ox, y + oy)); };
    };
    Ref want = reference(get(ref, rx, ry), get(fa, ax, ay), get(fb, bx, by), 1, 0, factor, -32768, 32767);
    pairDiffMean_16s(ref.p, fa.p, fb.p, static_cast<short>(factor), rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p,
                     work.p);
    expectMap(diff.p, want.diff, "16s diff");
    expectMap(key.p, want.key, "16s key");
    EXPECT_EQ(mean(1, 1), avg(fa(1 + ax, 1 + ay), fb(1 + bx, 1 + by)));
    want = reference(get(ref, rx, ry), get(fa, ax, ay), get(fa, bx, by), 1, 0, factor, -32768, 32767);
    shiftPairDiffMean_16s(ref.p, fa.p, static_cast<short>(factor), rx, ry, ax, ay, bx, by, diff.p, mean.p, key.p,
                          work.p);
    expectMap(diff.p, want.diff, "16s shift diff");
  }
}

TEST(PairKernels, IdenticalSamplesGiveZeroKeysAndTheReferenceAsMean) {
  std::mt19937 rng(2);
  OwnedPlanes3<unsigned char> f(kF, kF), mean(kW, kH);
  f.fillRandom(rng, 0, 255);
  OwnedPlane<unsigned char> diff(kW, kH), key(kW, kH), work(kW, kH), wk(kW, kH);
  pairDiffMean_8uP3(f.p, f.p, f.p, 100, 128, 3, 3, 3, 3, 3, 3, diff.p, mean.p, key.p, work.p);
  // The lambda reads the buffers that all the kernels share, so it has to run after each call and
  // before the next one overwrites them.
  auto expectZeroAndRef = [&](const char* what) {
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        ASSERT_EQ(diff(x, y), 0) << what;
        for (int c = 0; c < 3; ++c) ASSERT_EQ(mean(c, x, y), f(c, x + 3, y + 3)) << what;
      }
  };
  expectZeroAndRef("pairDiffMean");
  pairRefDiffMean_8uP3(f.p, &diff.p.size, 2.0f, 64, 128, 3, 3, f.p, 3, 3, f.p, 3, 3, diff.p, mean.p, work.p);
  expectZeroAndRef("pairRefDiffMean");
  pairDiffSumMean_8uP3(f.p, f.p, f.p, f.p, f.p, 2.0f, 64, 128, 3, 3, 3, 3, 3, 3, diff.p, mean.p, work.p);
  expectZeroAndRef("pairDiffSumMean");
  // This kernel takes one window origin and adds the shifts to it, so shifts of 0 at (3, 3)
  // address the same samples as the absolute offsets (3, 3) in the calls above.
  pairKeys_8uP3(&f.p, &f.p, &f.p, 3, 3, 0, 0, 0, 0, &diff.p, &wk.p, &mean.p);
  expectZeroAndRef("pairKeys");
  EXPECT_EQ(wk(5, 5), 0);
  shiftPairDiffSumMean_8uP3(f.p, f.p, f.p, 0.5f, 9, 64, 7, 3, 3, 3, 3, 3, 3, diff.p, mean.p, work.p);
  EXPECT_EQ(diff(4, 4), 7);  // the bias on the zero key and on the |A - B| map
  EXPECT_EQ(work(4, 4), 7);
}

TEST(PairKernels, SummedKeysAddTheMismatches) {
  OwnedPlanes3<unsigned char> r(kF, kF), a(kF, kF), b(kF, kF), mean(kW, kH);
  for (int c = 0; c < 3; ++c) {
    setPlane<unsigned char>(100, r.view(c));
    setPlane<unsigned char>(c == 0 ? 110 : 100, a.view(c));
    setPlane<unsigned char>(c == 0 ? 85 : 120, b.view(c));
  }
  OwnedPlane<unsigned char> diff(kW, kH), work(kW, kH);
  // Y: 10 + 15; chroma: avg(0 + 20, 0 + 20) = 20, weighted 32/64 -> 10; factor 128 doubles.
  pairDiffSumMean_8uP3(r.p, a.p, b.p, a.p, b.p, 0.0f, 32, 128, 0, 0, 0, 0, 0, 0, diff.p, mean.p, work.p);
  // The luma sum of 25 plus the weighted chroma of 10 makes 35, and the factor doubles it to 70.
  // The planes are flat, so smoothing cannot change the value.
  EXPECT_EQ(diff(5, 4), 70);
  // This map holds |110 - 85| without chroma, weight or factor.
  EXPECT_EQ(work(5, 4), 25);
  EXPECT_EQ(mean(0, 5, 4), avg(110, 85));
}

TEST(NeighbourBounds, LargestAndSmallestTriplesWithSaturatingMargins) {
  OwnedPlanes3<unsigned char> src(kF, kF), lower(kW, kH), upper(kW, kH), target(kW, kH), fb(kF, kF);
  OwnedPlane<unsigned char> mask(kW, kH), lw(kW, kH), uw(kW, kH);
  std::mt19937 rng(21);
  src.fillRandom(rng, 0, 255);
  bounds2x2_8uP3(src.p, 2, 3, 10, lower.p, upper.p, mask.p);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // The comparisons below are strict, so equal luma keeps the earlier position in this order.
      // The kernel must break ties the same way, or the chroma of the triple could differ.
      const int pos[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
      int hi = 0, lo = 0;
      for (int i = 1; i < 4; ++i) {
        const int v = src(0, x + 2 + pos[i][0], y + 3 + pos[i][1]);
        if (v > src(0, x + 2 + pos[hi][0], y + 3 + pos[hi][1])) hi = i;
        if (v < src(0, x + 2 + pos[lo][0], y + 3 + pos[lo][1])) lo = i;
      }
      // Luma alone picks the pixel and its chroma comes along, so a chroma bound need not be the
      // extreme of its own plane. The margin applies to all three planes and saturates: 250 + 10
      // gives 255 and 5 - 10 gives 0.
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(upper(c, x, y), std::min(255, src(c, x + 2 + pos[hi][0], y + 3 + pos[hi][1]) + 10));
        ASSERT_EQ(lower(c, x, y), std::max(0, src(c, x + 2 + pos[lo][0], y + 3 + pos[lo][1]) - 10));
      }
    }
  boundsHoriz_8uP3(src.p, 1, 1, 0, lower.p, upper.p, mask.p);
  EXPECT_EQ(upper(0, 4, 4), std::max(src(0, 5, 5), src(0, 6, 5)));
  // This call overwrites the bounds of the horizontal one, so the clamp below runs against the
  // vertical pair. Reordering the calls would change what is tested, though the check would still
  // follow, as it reads the same planes.
  boundsVert_8uP3(src.p, 1, 1, 0, lower.p, upper.p, mask.p);
  EXPECT_EQ(lower(0, 4, 4), std::min(src(0, 5, 5), src(0, 5, 6)));
  // Clamp of a target against those bounds: out-of-range pixels take the fallback's triple.
  fb.fillRandom(rng, 0, 255);
  OwnedPlanes3<unsigned char> big(kF, kF);
  big.fillRandom(rng, 0, 255);
  // The clamp works in place, so the old triples are saved first, row by row to match the index y
  // * kW + x.
  std::vector<std::array<int, 3>> before;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) before.push_back({big(0, x + 2, y + 2), big(1, x + 2, y + 2), big(2, x + 2, y + 2)});
  clampToBounds_8uP3(fb.p, big.p, 2, 2, lower.p, upper.p, mask.p);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const auto& t = before[y * kW + x];
      // Only luma decides, but all three planes are replaced together. The replacement is the
      // fallback's pixel at the same place and not the bound itself.
      const bool out = t[0] > upper(0, x, y) || t[0] < lower(0, x, y);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(big(c, x + 2, y + 2), out ? fb(c, x + 2, y + 2) : t[c]);
    }
  target.fillRandom(rng, 0, 255);
  before.clear();
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) before.push_back({target(0, x, y), target(1, x, y), target(2, x, y)});
  // This member builds its own luma bounds from lines y + 2 and y + 3 of the source. The target is
  // addressed from its own origin, while source and fallback are read at offset (1, 2).
  clampToLinePair_8uP3(5, src.p, fb.p, 1, 2, target.p, lw.p, uw.p, mask.p);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int s0 = src(0, x + 1, y + 2), s1 = src(0, x + 1, y + 3);
      const auto& t = before[y * kW + x];
      // The margin widens the pair's range before the test: luma 100 and 120 with margin 5 accept
      // 95 to 125.
      const bool out = t[0] > std::min(255, std::max(s0, s1) + 5) || t[0] < std::max(0, std::min(s0, s1) - 5);
      for (int c = 0; c < 3; ++c) ASSERT_EQ(target(c, x, y), out ? fb(c, x + 1, y + 2) : t[c]);
    }
}

TEST(FieldKernels, PairKeysAgainstTheirFormulas) {
  std::mt19937 rng(31);
  OwnedPlanes3<unsigned char> r(kF, kF), a(kF, kF), b(kF, kF), mean(kW, kH);
  OwnedPlane<unsigned char> g(kF, kF), h(kF, kF), r1(kF, kF), key(kW, kH), wk(kW, kH);
  for (auto* p : {&r, &a, &b}) p->fillRandom(rng, 0, 255);
  for (auto* p : {&g, &h, &r1}) p->fillRandom(rng, 0, 255);
  // The shifts are relative to (x, y). Their signs are mixed to catch a wrong direction, and the
  // origin is large enough that no index turns negative: 5 - 2 = 3 and 6 - 4 = 2.
  const int x = 5, y = 6, ax = -2, ay = 1, bx = 3, by = -4;
  // The key and the mean come from a and b in every variant, so only the three sources of wk are
  // passed in. These keys are raw differences, with no median or box, so no ring is set apart.
  auto check = [&](auto refY, auto aY, auto bY, const char* what) {
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i) {
        ASSERT_EQ(wk(i, j), avg(std::abs(aY(i, j) - refY(i, j)), std::abs(bY(i, j) - refY(i, j)))) << what;
        ASSERT_EQ(key(i, j), std::abs(b(0, i + x + bx, j + y + by) - a(0, i + x + ax, j + y + ay))) << what;
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(mean(c, i, j), avg(a(c, i + x + ax, j + y + ay), b(c, i + x + bx, j + y + by))) << what;
      }
  };
  pairKeys_8uP3(&r.p, &a.p, &b.p, x, y, ax, ay, bx, by, &key.p, &wk.p, &mean.p);
  check([&](int i, int j) { return int(r(0, i + x, j + y)); },
        [&](int i, int j) { return int(a(0, i + x + ax, j + y + ay)); },
        [&](int i, int j) { return int(b(0, i + x + bx, j + y + by)); }, "pairKeys");
  // Here g and h carry their own shifts, (1, 2) and (-1, -2), independent of those of a and b.
  pairKeysRef_8uP3(&a.p, &b.p, &r.p, &g.p, &h.p, x, y, ax, ay, bx, by, 1, 2, -1, -2, &key.p, &wk.p, &mean.p);
  check([&](int i, int j) { return int(r(0, i + x, j + y)); },
        [&](int i, int j) { return int(g(i + x + 1, j + y + 2)); },
        [&](int i, int j) { return int(h(i + x - 1, j + y - 2)); }, "pairKeysRef");
  // This variant has no separate shifts: g and h move with a and b, and the reference is a single
  // plane.
  pairKeysRef_8u(&a.p, &b.p, &r1.p, &g.p, &h.p, x, y, ax, ay, bx, by, &key.p, &wk.p, &mean.p);
  check([&](int i, int j) { return int(r1(i + x, j + y)); },
        [&](int i, int j) { return int(g(i + x + ax, j + y + ay)); },
        [&](int i, int j) { return int(h(i + x + bx, j + y + by)); }, "pairKeysRef_8u");
}

TEST(FieldKernels, ClampsToTheLumaRangeOfTheSourcePair) {
  OwnedPlanes3<unsigned char> src(4, 4), t(4, 4);
  for (int c = 0; c < 3; ++c)
    setPlane<unsigned char>(0, ImPlane<unsigned char>{src.p.plane(c), src.p.step, src.p.size});
  // Column 1: sources 50 (row 1) and 80 (row 2), chroma 11/12 and 21/22.
  src(0, 1, 1) = 50, src(1, 1, 1) = 11, src(2, 1, 1) = 12;
  src(0, 1, 2) = 80, src(1, 1, 2) = 21, src(2, 1, 2) = 22;
  const int targets[3] = {60, 40, 90};  // inside, below, above
  // 60 lies within 50 to 80 and keeps its own chroma. 40 and 90 lie outside and take the whole
  // triple of the nearer source, chroma included.
  const int want[3][3] = {{60, 200, 201}, {50, 11, 12}, {80, 21, 22}};
  for (int i = 0; i < 3; ++i) {
    // All three samples are set again in each pass because the clamp overwrites them.
    t(0, 1, 1) = static_cast<unsigned char>(targets[i]), t(1, 1, 1) = 200, t(2, 1, 1) = 201;
    clampToPairVert_8uP3(&src.p, &t.p, 1, 1, 1, 1);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(t(c, 1, 1), want[i][c]) << i;
  }
  // Horizontal pair (1, 1), (2, 1) with equal Y: the first is the lower source.
  src(0, 2, 1) = 50, src(1, 2, 1) = 99;
  // Both sources have luma 50, so the range is a single value and any other luma is replaced. 30
  // lies below it and takes the lower source, the first, with Cb 11.
  t(0, 1, 1) = 30;
  clampToPairHoriz_8uP3(&src.p, &t.p, 1, 1, 1, 1);
  EXPECT_EQ(t(1, 1, 1), 11);
  // The luma has to be set again, since the first clamp replaced the pixel. 70 lies above the
  // range, so the second source now supplies Cb 99, which shows that equal luma still gives two
  // distinct sources.
  t(0, 1, 1) = 70;
  clampToPairHoriz_8uP3(&src.p, &t.p, 1, 1, 1, 1);
  EXPECT_EQ(t(1, 1, 1), 99);
}

}  // namespace
