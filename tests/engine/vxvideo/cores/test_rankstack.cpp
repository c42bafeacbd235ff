// The sorted sample stack against a scalar reference per pixel: insertion into bands, the
// weighted means against double formulas, and the clip.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxvideo/cores/rankstack.h"

namespace {

// Fills sample stacks on a 9 by 4 grid and holds their levels, blended means and weight maps
// against values worked out by plain scalar code. A test builds a stack with an init call, feeds
// it planes of keys, samples and weight keys through inserts, then reads the levels directly or
// runs the mean or the clip, and frees it. Inserts have to come before the mean or clip they are
// meant to affect, since those work on the levels stored so far. The mean writes into the
// reference plane itself, so a test that needs the old values copies them first.
constexpr int W = 9, H = 4;

// Per pixel and band: (key, sample, weight key) entries kept sorted, earlier arrivals first on
// ties, at most the band's length, empty slots holding `empty`.
struct Entry {
  int key, sample, wk;
};

// Puts the entry before the first strictly larger key and drops the last one, so the length stays
// fixed. With keys 1, 3, 3 an incoming 3 finds nothing larger and is lost, while an incoming 1
// gives 1, 1, 3 with the newcomer second. A key equal to the empty marker is never smaller than a
// stored one, so it changes nothing.
void refInsert(std::vector<Entry>& band, Entry e) {
  for (size_t j = 0; j < band.size(); ++j)
    if (e.key < band[j].key) {
      band.insert(band.begin() + j, e);
      band.pop_back();
      return;
    }
}

// Mirrors 40 rounds of inserts in the scalar reference and compares the levels only at the end.
// Stack, T and Three must describe the same layout, and `empty` must be the marker that init puts
// in unused slots, because unfilled levels are compared too.
template <class Stack, class T, bool Three>
void insertMatchesReference(int empty, int keyMax) {
  Stack st;
  constexpr int kLevels = 7;
  // Without braces the first else belongs to the inner test on Three and the second to the outer
  // test on T; the free calls at the end rely on the same pairing.
  if constexpr (std::is_same_v<T, unsigned char>)
    if constexpr (Three)
      rankStackInit_8uP3(st, W, H, 0, 0, kLevels, true, false);
    else
      rankStackInit_8u(st, W, H, 0, 0, kLevels, true, false);
  else if constexpr (Three)
    rankStackInit_16sP3(st, W, H, 0, 0, kLevels, true, false);
  else
    rankStackInit_16s(st, W, H, 0, 0, kLevels, true, false);
  // Both ends are inclusive level numbers, so the bands hold 3, 1 and 3 levels and together use up
  // the 7 that were built. An insert into one band must leave the other two untouched.
  const int bands[3][2] = {{0, 2}, {3, 3}, {4, 6}};
  std::vector<std::vector<Entry>> ref(W * H * 3);
  for (int b = 0; b < 3; ++b)
    for (int i = 0; i < W * H; ++i) ref[i * 3 + b].assign(bands[b][1] - bands[b][0] + 1, Entry{empty, 0, empty});
  std::mt19937 rng(101);
  for (int round = 0; round < 40; ++round) {
    // The band changes with round % 3 and the row of empty keys with round % 4. As 3 and 4 share
    // no factor, each band meets an empty key in each row within 12 rounds.
    const int b = round % 3;
    OwnedPlane<T> key(W, H), wk(W, H);
    key.fillRandom(rng, 0, keyMax);
    wk.fillRandom(rng, 0, 200);
    for (int x = 0; x < W; ++x) key(x, round % H) = static_cast<T>(empty);  // never stored
    std::conditional_t<Three, OwnedPlanes3<T>, OwnedPlane<T>> sample(W, H);
    // The limit of 250 keeps 250 - Y from going negative, which would wrap in an unsigned char. Y
    // = 40 gives the triple 40, 210, 20.
    sample.fillRandom(rng, 0, 250);
    if constexpr (Three)  // chroma derived from Y, so a triple that came apart shows
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          sample(1, x, y) = static_cast<T>(250 - sample(0, x, y));
          sample(2, x, y) = static_cast<T>(sample(0, x, y) / 2);
        }
    if constexpr (Three) {
      if constexpr (std::is_same_v<T, unsigned char>)
        rankStackInsert_8uP3(st, key.p, sample.p, wk.p, bands[b][0], bands[b][1]);
      else
        rankStackInsert_16sP3(st, key.p, sample.p, wk.p, bands[b][0], bands[b][1]);
    } else if constexpr (std::is_same_v<T, unsigned char>) {
      rankStackInsert_8u(st, key.p, sample.p, wk.p, bands[b][0], bands[b][1]);
    } else {
      rankStackInsert_16s(st, key.p, sample.p, wk.p, bands[b][0], bands[b][1]);
    }
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        int sv;
        if constexpr (Three)
          sv = sample(0, x, y);
        else
          sv = sample(x, y);
        // Only Y enters the reference; the chroma check recomputes the other two planes from it.
        refInsert(ref[(y * W + x) * 3 + b], Entry{key(x, y), sv, wk(x, y)});
      }
  }
  for (int b = 0; b < 3; ++b)
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const auto& band = ref[(y * W + x) * 3 + b];
        for (int j = 0; j < int(band.size()); ++j) {
          const int lv = bands[b][0] + j;
          ASSERT_EQ(st.keys[lv].row(y)[x], band[j].key) << lv << " " << x << "," << y;
          ASSERT_EQ(st.weightKeys[lv].row(y)[x], band[j].wk) << lv;
          // The step counts bytes, so the row address is formed on a char pointer before it is
          // cast back to T.
          auto plane = [&](int c) {
            if constexpr (Three)
              return int(
                  reinterpret_cast<T*>(reinterpret_cast<char*>(st.samples[lv].plane(c)) + y * st.samples[lv].step)[x]);
            else
              return int(st.samples[lv].row(y)[x]);
          };
          ASSERT_EQ(plane(0), band[j].sample) << lv << " " << x << "," << y;
          // Unused slots hold 0 in Y, and 250 - 0 would not match their zero chroma, so the
          // relation is tested on filled slots only.
          if (Three && band[j].key != empty) {
            ASSERT_EQ(plane(1), 250 - band[j].sample);
            ASSERT_EQ(plane(2), band[j].sample / 2);
          }
        }
      }
  if constexpr (std::is_same_v<T, unsigned char>)
    if constexpr (Three)
      rankStackFree_8uP3(st);
    else
      rankStackFree_8u(st);
  else if constexpr (Three)
    rankStackFree_16sP3(st);
  else
    rankStackFree_16s(st);
  // Freeing must also reset the records, so that a freed stack no longer points at its old planes.
  EXPECT_EQ(st.keys[0].data, nullptr);
  EXPECT_EQ(st.sums.size.width, 0);
}

TEST(RankStack, InsertKeepsTheSmallestKeysOfEachBandInArrivalOrder) {
  // The marker is the largest value of the sample type, so any smaller key can displace an empty
  // slot. Keys no larger than 6 make ties frequent, which is what exercises the arrival order.
  insertMatchesReference<RankStack_8u, unsigned char, false>(255, 6);
  insertMatchesReference<RankStack_16s, short, false>(32767, 6);
  insertMatchesReference<RankStack_8uP3, unsigned char, true>(255, 6);
  insertMatchesReference<RankStack_16sP3, short, true>(32767, 6);
}

TEST(RankStack, BuilderStartsEmptyWithZeroSamplesAndReleasesOnFailure) {
  RankStack_8uP3 st;
  // Three levels with no weight keys but with a weight map: levels 0 to 2 exist, level 3 must stay
  // null, and the last two flags decide separately whether weightKeys and weightMap are allocated.
  rankStackInit_8uP3(st, W, H, 1, 2, 3, false, true);
  EXPECT_EQ(st.keys[2].row(H - 1)[W - 1], 255);
  EXPECT_EQ(st.samples[2].p2[0], 0);
  EXPECT_EQ(st.keys[3].data, nullptr);
  EXPECT_NE(st.weightMap.data, nullptr);
  EXPECT_EQ(st.weightKeys[0].data, nullptr);
  rankStackFree_8uP3(st);
  imaging::injectAllocFailures(1, 5);
  RankStack_16s s16;
  EXPECT_THROW(rankStackInit_16s(s16, W, H, 0, 0, 4, true, true), MemoryException);
  imaging::injectAllocFailures(0);
  // The loop runs over all possible levels, not just the 4 requested, so a plane left behind
  // anywhere by the failed build would show.
  for (int i = 0; i < kRankStackMaxLevels; ++i) EXPECT_EQ(s16.keys[i].data, nullptr);
  EXPECT_EQ(s16.weightSum.data, nullptr);
}

// A one-pixel-wide scenario per column: levels filled by inserts, then the mean against the
// double formula.
double weight8(int d, double spread) {
  // The weight is cut down, not rounded: at spread 20 a distance of 20 gives 255 * 0.3679 = 93.8
  // and so 93. Distance 255 is forced to 0 because it is the empty marker.
  return d >= 255 ? 0.0 : std::trunc(255.0 * std::exp(-(d / spread) * (d / spread)));
}

TEST(RankStack, EightBitWeightedMeanMatchesTheDoubleFormula) {
  constexpr int kLevels = 4;
  std::mt19937 rng(7);
  for (bool withBase : {false, true})
    for (float spread : {3.0f, 20.0f, 100.0f}) {
      RankStack_8uP3 st;
      rankStackInit_8uP3(st, W, H, 2, 1, kLevels, true, true);
      OwnedPlanes3<unsigned char> ref(W + 3, H + 2);
      ref.fillRandom(rng, 0, 255);
      OwnedPlane<unsigned char> base(W, H);
      base.fillRandom(rng, 0, 60);
      std::vector<std::vector<std::array<int, 4>>> kept(W * H);  // wk, Y, Cb, Cr
      for (int n = 0; n < 3; ++n) {                              // three of four levels filled: one slot stays empty
        // The keys 0, 1, 2 rise with the inserts, so level n holds insert n. The weight keys are
        // random and take no part in the ordering; they only set the weights.
        OwnedPlane<unsigned char> key(W, H, static_cast<unsigned char>(n)), wk(W, H);
        wk.fillRandom(rng, 0, 120);
        OwnedPlanes3<unsigned char> s(W, H);
        s.fillRandom(rng, 0, 255);
        rankStackInsert_8uP3(st, key.p, s.p, wk.p, 0, kLevels - 1);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) kept[y * W + x].push_back({wk(x, y), s(0, x, y), s(1, x, y), s(2, x, y)});
      }
      std::vector<std::array<int, 3>> before(W * H);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < 3; ++c) before[y * W + x][c] = ref(c, x + 2, y + 1);
      rankStackWeightedMean_8uP3(st, spread, 0.5f, ref.p, withBase ? &base.p : nullptr, 0, 9999);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          // Full weight is 255 in the 8-bit stacks, so a reference weight of 0.5 counts as 127.5
          // beside the sample weights.
          const double r = 255.0 * 0.5;
          double wsum = r, s[3] = {r * before[y * W + x][0], r * before[y * W + x][1], r * before[y * W + x][2]};
          double mapSum = 0;
          for (const auto& e : kept[y * W + x]) {
            // The base is taken off the weight key and the difference stops at 0: weight key 30
            // over base 50 gives distance 0 and the full weight 255.
            const int d = withBase ? std::max(e[0] - base(x, y), 0) : e[0];
            const double w = weight8(d, spread);
            wsum += w;
            mapSum += w;
            for (int c = 0; c < 3; ++c) s[c] += w * e[c + 1];
          }
          // The stored result is an integer, so rounding alone may put it 0.5 away from the double
          // value.
          for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(ref(c, x + 2, y + 1), s[c] / wsum, 0.5 + 1e-3) << spread << " " << withBase << " " << c;
          // The empty fourth level weighs 0, also against a base at spread 100.
          ASSERT_NEAR(st.weightMap.row(y)[x], mapSum / kLevels, 0.5 + 1e-3);
        }
      rankStackFree_8uP3(st);
    }
}

// Key 0 means full weight, so n filled levels out of 5 give a map value of 51 * n. With n = 3 the
// map reads 153 and the mean is (10 + 3 * 77) / 4 = 60.25, stored as 60.
TEST(RankStack, EightBitWeightMapCountsFullWeightLevels) {
  constexpr int kLevels = 5;
  for (int n = 0; n <= kLevels; ++n) {
    RankStack_8u st;
    rankStackInit_8u(st, W, H, 0, 0, kLevels, false, true);
    OwnedPlane<unsigned char> key(W, H, 0), s(W, H, 77), ref(W, H, 10);
    // Equal keys queue up behind earlier ones, so n inserts fill exactly n levels.
    for (int i = 0; i < n; ++i) rankStackInsert_8u(st, key.p, s.p, key.p, 0, kLevels - 1);
    rankStackWeightedMean_8u(st, 10.0f, 1.0f, ref.p, nullptr, 0, 9999);
    EXPECT_EQ(st.weightMap.row(1)[3], static_cast<int>(std::nearbyint(255.0 * n / kLevels))) << n;
    EXPECT_EQ(ref(3, 1), static_cast<int>(std::nearbyint((255.0 * 10 + 255.0 * 77 * n) / (255.0 * (1 + n)))));
    rankStackFree_8u(st);
  }
}

// Three cases in order: an empty stack with reference weight 0 has a zero total and must not
// divide by it, a reversed level range must change nothing although level 0 is filled by then, and
// a range reaching beyond both ends must be cut to the existing levels.
TEST(RankStack, EmptyRangesAndZeroTotalsKeepTheReference) {
  RankStack_8u st;
  rankStackInit_8u(st, W, H, 0, 0, 3, false, false);
  OwnedPlane<unsigned char> key(W, H, 0), s(W, H, 200), ref(W, H), base(W, H, 0);
  std::mt19937 rng(3);
  ref.fillRandom(rng, 0, 255);
  std::vector<int> before;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) before.push_back(ref(x, y));
  // Spread 100 with a base: an empty slot (key 255) would weigh table[255 - base] without care.
  rankStackWeightedMean_8u(st, 100.0f, 0.0f, ref.p, &base.p, 0, 9999);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(ref(x, y), before[y * W + x]);
  rankStackInsert_8u(st, key.p, s.p, key.p, 0, 2);
  rankStackWeightedMean_8u(st, 100.0f, 1.0f, ref.p, nullptr, 2, 1);  // first > last
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(ref(x, y), before[y * W + x]);
  rankStackWeightedMean_8u(st, 100.0f, 0.0f, ref.p, nullptr, -4, 9999);
  // With reference weight 0 the single stored sample makes up the whole mean.
  EXPECT_EQ(ref(4, 2), 200);
  rankStackFree_8u(st);
}

// The 16-bit piecewise-linear Gaussian at knots and between them.
double weight16(double d, double spread) {
  // f holds the knots in units of the spread and v the curve exp(-f * f) at them, with one more
  // value for the closing knot at 131072.
  const double f[12] = {0, 0.15, 0.25, 0.5, 1, 1.25, 1.5, 1.75, 2, 2.25, 3, 5};
  const double v[13] = {1,        0.97775,  0.93941,   0.7788,     0.36788,    0.20961, 0.1054,
                        0.046771, 0.018316, 0.0063297, 0.00012341, 1.3888e-11, 1e-11};
  double lv[13];
  for (int k = 0; k < 12; ++k) lv[k] = float(f[k]) * float(spread);
  lv[12] = 131072;
  // Linear between neighbouring knots: at spread 400, distance 300 lies halfway between 200
  // (0.7788) and 400 (0.36788) and weighs 0.57334.
  for (int k = 0; k < 12; ++k)
    if (d >= lv[k] && d < lv[k + 1]) return v[k] + (d - lv[k]) * (v[k + 1] - v[k]) / (lv[k + 1] - lv[k]);
  return d;
}

TEST(RankStack, SixteenBitWeightedMeanFollowsTheCurve) {
  const float spread = 400.0f;
  // Keys at knots (0.5, 1, 3 spreads), between them, and 0 (raised to 1 in the one-plane layout).
  const int keys[] = {200, 400, 1200, 300, 0};
  RankStack_16s st;
  rankStackInit_16s(st, W, H, 1, 1, 5, false, true);
  OwnedPlane<short> ref(W + 2, H + 2, 1000);
  for (int i = 0; i < 5; ++i) {
    // Each key has its own sample, 3000 for the first up to 19000 for key 0, so a weight given to
    // the wrong sample moves the mean.
    OwnedPlane<short> key(W, H, static_cast<short>(keys[i])), s(W, H, static_cast<short>(3000 + 4000 * i));
    rankStackInsert_16s(st, key.p, s.p, key.p, 0, 4);
  }
  rankStackWeightedMean_16s(st, spread, 0.25f, ref.p, nullptr, 0, 9999);
  // Here full weight is 1, so the reference weight enters unscaled, unlike in the 8-bit test.
  double wsum = 0.25, sum = 0.25 * 1000;
  int order[] = {4, 0, 3, 1, 2};  // ascending keys
  for (int i : order) {
    const double w = weight16(std::max(keys[i], 1), spread);
    wsum += w;
    sum += w * (3000 + 4000 * i);
  }
  EXPECT_NEAR(ref(3, 2), sum / wsum, 0.5 + 1e-2);
  // The map averages over all 5 levels and shows full weight as 32767. The weights add up to about
  // 2.72, which gives roughly 17824.
  EXPECT_NEAR(st.weightMap.row(2)[2], (wsum - 0.25) * 32767 / 5, 1.0);
  EXPECT_EQ(ref(0, 0), 1000);  // outside the window
  rankStackFree_16s(st);
}

TEST(RankStack, ClipBoundsSamplesUpperFirstAndTriplesFollowY) {
  RankStack_8u st;
  rankStackInit_8u(st, W, H, 0, 0, 2, false, false);
  OwnedPlane<unsigned char> key(W, H, 1), s(W, H), lower(W, H, 100), upper(W, H, 50);
  std::mt19937 rng(11);
  s.fillRandom(rng, 0, 255);
  rankStackInsert_8u(st, key.p, s.p, key.p, 0, 1);
  // Each sample is first lowered to at most 50 and then raised to at least 100, so the random
  // content no longer matters. Keys must come through unchanged.
  rankStackClip_8u(st, lower.p, upper.p, 0, 9999);
  EXPECT_EQ(st.samples[0].row(1)[1], 100);  // lower above upper: lower wins
  EXPECT_EQ(st.keys[0].row(1)[1], 1);
  rankStackFree_8u(st);

  RankStack_16sP3 s3;
  rankStackInit_16sP3(s3, W, H, 0, 0, 1, false, false);
  OwnedPlane<short> k16(W, H, 1);
  OwnedPlanes3<short> t(W, H), lo(W, H), hi(W, H);
  for (int c = 0; c < 3; ++c) {
    setPlane<short>(c == 0 ? 500 : 9000, t.view(c));  // chroma far outside the bounds
    setPlane<short>(c == 0 ? 400 : 0, lo.view(c));
    setPlane<short>(c == 0 ? 600 : 10, hi.view(c));
  }
  t(0, 2, 1) = 700;  // above: the whole triple takes upper's
  rankStackInsert_16sP3(s3, k16.p, t.p, k16.p, 0, 0);
  // Only Y is compared with the bounds. At (0, 0) Y = 500 lies within 400 to 600, so chroma 9000
  // survives although its own bound is 10; at (2, 1) Y = 700 is too high and the triple becomes
  // 600, 10, 10.
  rankStackClip_16sP3(s3, lo.p, hi.p, 0, 0);
  auto sample = [&](int c, int x, int y) {
    return reinterpret_cast<short*>(reinterpret_cast<char*>(s3.samples[0].plane(c)) + y * s3.samples[0].step)[x];
  };
  EXPECT_EQ(sample(0, 0, 0), 500);
  EXPECT_EQ(sample(1, 0, 0), 9000);
  EXPECT_EQ(sample(0, 2, 1), 600);
  EXPECT_EQ(sample(1, 2, 1), 10);
  EXPECT_EQ(sample(2, 2, 1), 10);
  rankStackFree_16sP3(s3);
}

}  // namespace
