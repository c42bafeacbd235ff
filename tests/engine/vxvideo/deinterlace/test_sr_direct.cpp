// Five-field YCbCr deinterlacer: exact rebuilding of moving ramps in 8 and 16 bits, the
// interpolation-only paths, refusals, flat fields, the weight map and the pair kernels against
// per-pixel references.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "srfixtures.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/deinterlace/sr_direct.h"

namespace {

// Field times and parities of kept, before1, before2, after1, after2.
constexpr int kTime[5] = {0, -1, -2, 1, 2};
constexpr bool kKeptParity[5] = {true, false, true, false, true};

// Frame line L at field time t shows scale (x - mx t + 2 (L - my t) + 30); row r of a field
// lies on line 2r (kept's parity) or 2r + 1.
struct Motion {
  int mx, my;
};

// Holds the five inputs in the order of kTime, with the kept field at index 0, and both outputs.
// The outputs start at 0 so that a test can tell written samples from untouched ones.
template <class T>
struct Five {
  std::vector<std::unique_ptr<OwnedPlanes3<T>>> f;
  OwnedPlanes3<T> keptOut, missingOut;
  Five(int w, int h) : keptOut(w, h), missingOut(w, h) {
    for (int k = 0; k < 5; ++k) f.push_back(std::make_unique<OwnedPlanes3<T>>(w, h));
    setPlanes3(T(0), keptOut.p);
    setPlanes3(T(0), missingOut.p);
  }
  // Cb is the complement of Y, so it moves along with it but slopes the other way. For the sizes
  // and motions used here the unscaled value stays within 18 to 229, so scale 1 fits a byte and
  // scale 128 peaks at 29312, inside a short.
  void ramp(Motion m, int scale) {
    for (int k = 0; k < 5; ++k)
      for (int y = 0; y < f[k]->p.size.height; ++y)
        for (int x = 0; x < f[k]->p.size.width; ++x) {
          const int line = 2 * y + !kKeptParity[k], t = kTime[k];
          const int v = scale * (x - m.mx * t + 2 * (line - m.my * t) + 30);
          (*f[k])(0, x, y) = static_cast<T>(v);
          (*f[k])(1, x, y) = static_cast<T>(scale * 255 - v);
          (*f[k])(2, x, y) = static_cast<T>(scale * 128);
        }
  }
  void flat(T value) {
    for (auto& p : f) setPlanes3(value, p->p);
  }
  int run(float spreadKept, float spreadMissing, float refKept, float refMissing, int diagnostic = 0) {
    auto* k = &f[0]->p;
    // The branch must be chosen at compile time, since each entry point takes planes of its own
    // sample type and the other call would not compile.
    if constexpr (sizeof(T) == 2)
      return sr_DI5YFieldYCbCr_16s(k, &f[1]->p, &f[2]->p, &f[3]->p, &f[4]->p, &keptOut.p, &missingOut.p, diagnostic,
                                   spreadKept, spreadMissing, refKept, refMissing, 0);
    else
      return sr_DI5YFieldYCbCr(k, &f[1]->p, &f[2]->p, &f[3]->p, &f[4]->p, &keptOut.p, &missingOut.p, diagnostic,
                               spreadKept, spreadMissing, refKept, refMissing, 0);
  }
  // Compares all three channels over columns x0 to x1 - 1 and rows y0 to y1 - 1.
  bool equal(const OwnedPlanes3<T>& a, const OwnedPlanes3<T>& b, int x0, int y0, int x1, int y1) const {
    for (int c = 0; c < 3; ++c)
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
          if (a(c, x, y) != b(c, x, y)) return false;
    return true;
  }
  bool equalWhole(const OwnedPlanes3<T>& a, const OwnedPlanes3<T>& b) const {
    return equal(a, b, 0, 0, a.p.size.width, a.p.size.height);
  }
};

template <class T>
void checkRampRebuilt(int scale) {
  const int W = 48, H = 36;
  for (Motion m : {Motion{0, 0}, Motion{1, 0}, Motion{-3, 0}, Motion{2, 2}, Motion{0, -2}}) {
    Five<T> f(W, H);
    f.ramp(m, scale);
    ASSERT_EQ(f.run(10.0f, 10.0f, 0.5f, 0.05f), 1);
    // Only the inner area is checked, 20 columns and 14 rows in from the edges, because candidates
    // are not applied outside it. In a 48 x 36 field that leaves 8 x 8 pixels.
    for (int y = 14; y < H - 14; ++y)
      for (int x = 20; x < W - 20; ++x) {
        // The missing lines belong to the kept field's time, t = 0, so the motion drops out and
        // one formula serves every case. At (20, 14) it gives 20 + 2 x 29 + 30 = 108, or 13824 at
        // scale 128.
        const int missing = scale * (x + 2 * (2 * y + 1) + 30);
        ASSERT_EQ(f.missingOut(0, x, y), missing) << m.mx << "," << m.my << " at " << x << "," << y;
        ASSERT_EQ(f.missingOut(1, x, y), scale * 255 - missing) << m.mx << "," << m.my << " at " << x << "," << y;
        // The kept spread of 10 sends these lines through refinement too, yet on a consistent ramp
        // they must come back unchanged.
        ASSERT_EQ(f.keptOut(0, x, y), (*f.f[0])(0, x, y));
      }
  }
}

TEST(DI5YField, RebuildsMovingRampsExactly8u) { checkRampRebuilt<unsigned char>(1); }
TEST(DI5YField, RebuildsMovingRampsExactly16s) { checkRampRebuilt<short>(128); }

TEST(DI5YField, LowSpreadsGiveTheInterpolationAndACopy) {
  std::mt19937 rng(1);
  Five<unsigned char> f(60, 40);
  for (auto& p : f.f) p->fillRandom(rng, 0, 255);
  OwnedPlanes3<unsigned char> interp(60, 40);
  // Zeroed like the outputs, so any sample the filter leaves unwritten compares equal on both
  // sides.
  setPlanes3<unsigned char>(0, interp.p);
  filterPhase3P_8u(f.f[0]->p, interp.p, 0, 1);
  EXPECT_EQ(f.run(0.5f, 0.5f, 0.5f, 0.5f), 1);
  EXPECT_TRUE(f.equalWhole(f.missingOut, interp));
  EXPECT_TRUE(f.equalWhole(f.keptOut, *f.f[0]));

  // Kept lines below 0.9: missing lines filtered, kept lines a copy.
  EXPECT_EQ(f.run(0.8f, 10.0f, 0.5f, 0.5f), 1);
  EXPECT_TRUE(f.equalWhole(f.keptOut, *f.f[0]));
  // On noise the candidates must change something within the inner area, columns 20 to 39 and rows
  // 14 to 25; equality would mean that the filter had not run.
  EXPECT_FALSE(f.equal(f.missingOut, interp, 20, 14, 40, 26));
  EXPECT_TRUE(f.equal(f.missingOut, interp, 3, 3, 57, 14));  // outside the inner area
}

TEST(DI5YField, RefusesFieldsBelow42x30) {
  std::mt19937 rng(2);
  struct Case {
    int w, h, result;
  };
  // One column short, one row short, then the smallest accepted size, whose inner area is just 2 x
  // 2.
  for (Case c : {Case{41, 100, 0}, Case{100, 29, 0}, Case{42, 30, 1}}) {
    Five<unsigned char> f(c.w, c.h);
    for (auto& p : f.f) p->fillRandom(rng, 0, 255);
    EXPECT_EQ(f.run(5.0f, 5.0f, 0.5f, 0.5f), c.result) << c.w << "x" << c.h;
    // A refusal still writes: both outputs, zero until then, receive a copy of the kept field.
    if (c.result == 0) {
      EXPECT_TRUE(f.equalWhole(f.keptOut, *f.f[0]));
      EXPECT_TRUE(f.equalWhole(f.missingOut, *f.f[0]));
    }
  }
}

TEST(DI5YField, RefusesOutputsOfAnotherSize) {
  Five<unsigned char> f(60, 40);
  f.flat(9);
  OwnedPlanes3<unsigned char> small(30, 20);
  auto* k = &f.f[0]->p;
  EXPECT_EQ(sr_DI5YFieldYCbCr(k, &f.f[1]->p, &f.f[2]->p, &f.f[3]->p, &f.f[4]->p, &f.keptOut.p, &small.p, 0, 5, 5, 0.5f,
                              0.5f, 0),
            0);
  // The refused call has also remade the output at the size of the fields, so its size is read
  // again after the call.
  EXPECT_EQ(small.p.size, ImSize(60, 40));
  EXPECT_TRUE(f.equalWhole(small, *f.f[0]));
}

TEST(DI5YField, FlatFieldsGiveTheConstantAndTheWeightMap) {
  // Every key is 0: 35 candidates of weight 255 beside wMissing = 2550, so the map is
  // (2550 + 35 x 255) x 255 / (6 x 2550) = 191.25 -> 191 in Cr of both inner areas.
  Five<unsigned char> f(60, 40);
  f.flat(77);
  // A reference of 10 gives wMissing = 10 x 255 = 2550, and the diagnostic flag replaces Cr by the
  // map while Y and Cb keep the picture.
  ASSERT_EQ(f.run(5.0f, 5.0f, 0.5f, 10.0f, 1), 1);
  for (int y = 14; y < 26; ++y)
    for (int x = 20; x < 40; ++x)
      for (auto* out : {&f.missingOut, &f.keptOut}) {
        ASSERT_EQ((*out)(0, x, y), 77);
        ASSERT_EQ((*out)(1, x, y), 77);
        ASSERT_EQ((*out)(2, x, y), 191);
      }
  Five<short> g(60, 40);
  g.flat(9000);
  ASSERT_EQ(g.run(600.0f, 600.0f, 0.5f, 0.5f), 1);
  for (int y = 14; y < 26; ++y)
    for (int x = 20; x < 40; ++x) ASSERT_EQ(g.missingOut(0, x, y), 9000);
}

TEST(DI5YField, ZeroInterpolationWeightKeepsTheInterpolationWhereNoCandidateWeighs) {
  // Neighbours far from the kept field: every key is at least 2 x 123, weight 0.
  Five<unsigned char> f(60, 40);
  f.flat(200);
  setPlanes3<unsigned char>(77, f.f[0]->p);
  OwnedPlanes3<unsigned char> interp(60, 40);
  setPlanes3<unsigned char>(0, interp.p);
  filterPhase3P_8u(f.f[0]->p, interp.p, 0, 1);
  // With a missing reference of 0 the interpolation weighs nothing either, so the sum of weights
  // is 0 and a plain weighted mean would divide by zero. The interpolated value must survive.
  ASSERT_EQ(f.run(0.5f, 10.0f, 0.5f, 0.0f), 1);
  EXPECT_TRUE(f.equal(f.missingOut, interp, 20, 14, 40, 26));
}

// ---- Pair kernels against per-pixel references --------------------------------------------

int avgEven(int a, int b) { return static_cast<int>(std::nearbyint((a + b) / 2.0)); }

template <class T>
void checkKernels(int lo, int hi, int cap) {
  std::mt19937 rng(11);
  // The offsets keep every read inside the 40 x 30 planes: A is read at columns 9 to 16 and B at
  // 15 to 22. dA and dB differ, so swapping them would show.
  const int W = 40, H = 30, x = 12, y = 10, dx = 3, dA = -2, dB = 1;
  OwnedPlanes3<T> A(W, H), B(W, H), K(W, H), S(8, 6);
  OwnedPlane<T> R(W, H), GA(W, H), GB(W, H), E1(8, 6), E2(8, 6);
  for (auto* p : {&A, &B, &K}) p->fillRandom(rng, lo, hi);
  for (auto* p : {&R, &GA, &GB}) p->fillRandom(rng, lo, hi);
  if constexpr (sizeof(T) == 1)
    missingLineCandidate_8uP3(A.p, B.p, R.p, GA.p, GB.p, x, y, dx, dA, dB, E1.p, E2.p, S.p);
  else
    missingLineCandidate_16sP3(A.p, B.p, R.p, GA.p, GB.p, x, y, dx, dA, dB, E1.p, E2.p, S.p);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) {
      const int ax = x + i - dx, ay = y + j + dA, bx = x + i + dx, by = y + j + dB, r = R(x + i, y + j);
      // This key is a sum of two differences and saturates at the sample type's maximum: 200 + 180
      // gives 255 in 8 bits.
      ASSERT_EQ(E2(i, j), std::min(cap, std::abs(GB(bx, by) - r) + std::abs(GA(ax, ay) - r)));
      ASSERT_EQ(E1(i, j), std::abs(B(0, bx, by) - A(0, ax, ay)));
      // Halves round to the even neighbour, so 4 and 5 give 4 while 5 and 6 give 6; always
      // rounding up would fail on the first pair.
      for (int c = 0; c < 3; ++c) ASSERT_EQ(S(c, i, j), avgEven(A(c, ax, ay), B(c, bx, by)));
    }
  if constexpr (sizeof(T) == 1)
    keptLineCandidate_8uP3(K.p, A.p, B.p, x, y, dx, dA, dB, E1.p, S.p);
  else
    keptLineCandidate_16sP3(K.p, A.p, B.p, x, y, dx, dA, dB, E1.p, S.p);
  for (int j = 0; j < 6; ++j)
    for (int i = 0; i < 8; ++i) {
      const int ax = x + i - dx, ay = y + j + dA, bx = x + i + dx, by = y + j + dB, k = K(0, x + i, y + j);
      // For kept lines the key is the mean of the two differences, not their sum, so it fits the
      // sample type without a cap.
      ASSERT_EQ(E1(i, j), avgEven(std::abs(B(0, bx, by) - k), std::abs(A(0, ax, ay) - k)));
      for (int c = 0; c < 3; ++c) ASSERT_EQ(S(c, i, j), avgEven(A(c, ax, ay), B(c, bx, by)));
    }
}

TEST(DI5YFieldKernels, MatchPerPixelReferences) {
  checkKernels<unsigned char>(0, 255, 255);
  // The 16-bit samples are drawn from the non-negative half of short, so a single difference
  // cannot exceed 32767.
  checkKernels<short>(0, 32767, 32767);
}

}  // namespace
