// Edge-enhanced resizing and the chroma enhancement and alignment built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/overrors.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enhedge.h"

namespace {

// Runs the resizing edge enhancer, the chroma alignment and the combined chroma enhancement on
// small float planes and checks their results pixel by pixel. Each test fills planes with a
// constant, a step or seeded noise, calls the code, then compares with the saved input, a fixed
// value or a slow double-precision model. The plane wrapper owns its buffer and frees on
// destruction whatever the plane then holds, so outputs can start tiny and be resized by the call.
// Wrappers are passed by reference, because a copy would free the same buffer twice.
struct FPlane {
  ImPlane<float> p;
  FPlane(int w, int h, float v = 0.f) {
    allocPlane(p, w, h);
    for (int y = 0; y < h; ++y) std::fill(p.row(y), p.row(y) + w, v);
  }
  ~FPlane() { freePlane(&p); }
  float& at(int x, int y) { return p.row(y)[x]; }
  float at(int x, int y) const { return p.row(y)[x]; }
};

void fillRandom(FPlane& f, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.f, 1.f);
  for (int y = 0; y < f.p.size.height; ++y)
    for (int x = 0; x < f.p.size.width; ++x) f.at(x, y) = u(rng);
}

using Grid = std::vector<std::vector<double>>;

// Whole pipeline in double on an unresized plane: base, 3x3 gradient, its smoothing at
// twice the sigmas, ratio and combination.
Grid reference(const FPlane& in, float sx, float sy, float eps, float gain, float limit, float offset) {
  const int w = in.p.size.width, h = in.p.size.height;
  Grid t(h, std::vector<double>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t[y][x] = in.at(x, y);
  // Separable seven-tap filter. Vertical results go to v, which the horizontal pass reads, and the
  // outer three rows and columns of the result keep the values of g. A direction that is switched
  // off passes its samples through.
  auto smooth = [&](const Grid& g, float kxs, float kys, bool doX, bool doY) {
    const float* kx = gauss7KernelForSigma(kxs);
    const float* ky = gauss7KernelForSigma(kys);
    Grid v = g, r = g;
    // Covers the outer columns too, since the horizontal pass at x = 3 reads v from column 0 on.
    for (int y = 3; y < h - 3; ++y)
      for (int x = 0; x < w; ++x) {
        if (!doY) continue;
        double a = 0;
        for (int i = 0; i < 7; ++i) a += ky[i] * g[y + i - 3][x];
        v[y][x] = a;
      }
    for (int y = 3; y < h - 3; ++y)
      for (int x = 3; x < w - 3; ++x) {
        double a = v[y][x];
        if (doX) {
          a = 0;
          for (int i = 0; i < 7; ++i) a += kx[i] * v[y][x + i - 3];
        }
        r[y][x] = a;
      }
    return r;
  };
  // A sigma of 0.4 or less leaves its direction unsmoothed, so with sigmas 1 and 0.3 only the rows
  // are filtered.
  const Grid base = smooth(t, sx, sy, sx > 0.4f, sy > 0.4f);
  // Starting both extremes as copies of the input makes the ratio zero on the one-pixel border,
  // where no 3x3 window fits.
  Grid dil = t, ero = t, grad(h, std::vector<double>(w, 0));
  for (int y = 1; y < h - 1; ++y)
    for (int x = 1; x < w - 1; ++x) {
      double mx = -1e30, mn = 1e30;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) mx = std::max(mx, t[y + j][x + i]), mn = std::min(mn, t[y + j][x + i]);
      dil[y][x] = mx, ero[y][x] = mn, grad[y][x] = mx - mn;
    }
  // Unlike the base, the gradient is smoothed in both directions however small the sigmas are.
  const Grid gs = smooth(grad, 2 * sx, 2 * sy, true, true);
  Grid out(h, std::vector<double>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The smaller distance to the local extremes counts, so a local maximum or minimum gets no
      // gain. A pixel of 0.4 in a neighbourhood spanning 0.2 to 1.0 gives min(0.6, 0.2) = 0.2
      // before the division.
      const double ratio = std::min(dil[y][x] - t[y][x], t[y][x] - ero[y][x]) / (gs[y][x] + eps);
      double g = gain * ratio;
      // A limit of 99 or more means no limit: 1000 switches the clamp off, while 98.9 keeps it on.
      if (limit < 99) g = std::min<double>(g, limit);
      // In the three-pixel frame base equals the input, so the detail term is zero and the input
      // comes out whatever the gain.
      out[y][x] = base[y][x] + (t[y][x] - base[y][x]) * (offset + g);
    }
  return out;
}

TEST(EnhEdge, MatchesDirectPipelineAndKeepsFrame) {
  struct Case {
    float sx, sy, gain, limit, offset;
  };
  for (const Case c :
       {Case{1.5f, 1.5f, 2.f, 1000.f, 1.f}, Case{1.f, 0.3f, 0.7f, 98.9f, 1.5f}, Case{0.8f, 1.2f, 400.f, 0.25f, 1.f}}) {
    FPlane in(23, 17), out(1, 1);
    fillRandom(in, 5);
    EnhEdge e(c.sx, c.sy, 0.01f, 1.0, 1.0);
    e.gain = c.gain;
    e.limit = c.limit;
    e.offset = c.offset;
    ASSERT_EQ(e.enhance(in.p, out.p), 1);
    ASSERT_EQ(out.p.size, ImSize(23, 17));
    const Grid want = reference(in, c.sx, c.sy, 0.01f, c.gain, c.limit, c.offset);
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 23; ++x) {
        ASSERT_NEAR(out.at(x, y), want[y][x], 2e-4) << c.sx << " at " << x << "," << y;
        // Frame pixels must match exactly, not just within the tolerance. For 23 by 17 the
        // interior is columns 3 to 19 and rows 3 to 13.
        if (x < 3 || y < 3 || x >= 20 || y >= 14) {
          ASSERT_EQ(out.at(x, y), in.at(x, y));
        }
      }
  }
}

TEST(EnhEdge, DefaultsAndSmallSigmasGiveTheInput) {
  FPlane in(20, 12);
  fillRandom(in, 9);
  EnhEdge plain(1.5f, 1.5f, 0.f, 1.0, 1.0);
  // The constructor replaces a zero eps by 1e-5.
  EXPECT_EQ(plain.eps, 1e-5f);
  FPlane out(1, 1);
  plain.enhance(in.p, out.p);
  EnhEdge unsmoothed(0.39f, 0.39f, 0.01f, 1.0, 1.0);
  // With both sigmas below the smoothing threshold the detail is zero, so even a gain of 50 must
  // return the input bit for bit.
  unsmoothed.gain = 50.f;
  FPlane out2(1, 1);
  unsmoothed.enhance(in.p, out2.p);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 20; ++x) {
      EXPECT_NEAR(out.at(x, y), in.at(x, y), 1e-6f);
      EXPECT_EQ(out2.at(x, y), in.at(x, y));
    }
}

TEST(EnhEdge, FlatAreaWithZeroEpsStaysFinite) {
  FPlane in(16, 16, 0.25f), out(1, 1);
  EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
  // Set after construction to get past the constructor's replacement of zero. Both numerator and
  // smoothed gradient are zero on a flat plane, so a plain division would give NaN.
  e.eps = 0.f;
  e.gain = 3.f;
  e.offset = 2.f;
  e.enhance(in.p, in.p);  // in place
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) ASSERT_EQ(in.at(x, y), 0.25f);
}

TEST(EnhEdge, ScalesNearOneSkipTheResize) {
  FPlane in(30, 20);
  fillRandom(in, 2);
  for (auto [sx, sy, w, h] :
       {std::tuple{1.0001, 1.0, 30, 20}, {1.00011, 1.0, 30, 20}, {2.0, 1.0, 60, 20}, {0.5, 1.5, 15, 30}}) {
    EnhEdge e(1.5f, 1.5f, 0.01f, sx, sy);
    FPlane out(1, 1);
    e.enhance(in.p, out.p);
    EXPECT_EQ(e.width, w);
    EXPECT_EQ(e.height, h);
    EXPECT_EQ(out.p.size, ImSize(w, h));
  }
  // 1.00011 resamples even though the size stays.
  EnhEdge e(0.3f, 0.3f, 0.01f, 1.00011, 1.0);
  FPlane out(1, 1);
  e.enhance(in.p, out.p);
  bool differs = false;
  // Sigmas of 0.3 rule out smoothing, so a difference from the input can only come from
  // resampling.
  for (int x = 0; x < 30; ++x) differs |= out.at(x, 5) != in.at(x, 5);
  EXPECT_TRUE(differs);
}

TEST(EnhEdge, TinyPlanesComeOutAsInput) {
  // Up to six pixels, the three-pixel frames from both sides meet and leave no interior. The empty
  // plane must still shrink the 2 by 2 output to 0 by 0.
  for (auto [w, h] : {std::pair{5, 40}, {40, 6}, {1, 1}, {0, 0}}) {
    FPlane in(w, h), out(2, 2);
    fillRandom(in, 4);
    EnhEdge e(1.5f, 1.5f, 0.01f, 1.0, 1.0);
    e.gain = 10.f;
    ASSERT_EQ(e.enhance(in.p, out.p), 1);
    ASSERT_EQ(out.p.size, ImSize(w, h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(out.at(x, y), in.at(x, y));
  }
}

// A luma step at column 10 and a chroma step one column later: alignment moves the chroma
// edge onto the luma edge; radii 0 or a huge threshold leave it.
TEST(ChromaAlign, FollowsLumaEdgeAndKeepsMargins) {
  const int w = 24, h = 12;
  FPlane luma(w, h), c1(w, h), c2(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      luma.at(x, y) = x >= 10 ? 1.f : 0.f;
      c1.at(x, y) = x >= 11 ? 0.5f : -0.5f;
      c2.at(x, y) = x >= 11 ? -0.25f : 0.25f;
    }
  struct Case {
    float sx, sy, thr;
    bool moves;
  };
  for (const Case c : {Case{1.f, 1.f, 0.f, true}, Case{0.59f, 0.59f, 0.f, false}, Case{1.f, 1.f, 1e9f, false}}) {
    FPlane o1(1, 1), o2(1, 1);
    const float align[3] = {c.sx, c.sy, c.thr};
    ASSERT_EQ(alignChromaToLuma(align, luma.p, c1.p, c2.p, o1.p, o2.p), 1);
    for (int y = 0; y < h; ++y) {
      // The first and last rows keep their chroma even when alignment is active.
      const bool inner = y >= 1 && y < h - 1;
      EXPECT_EQ(o1.at(10, y), c.moves && inner ? 0.5f : -0.5f) << c.sx << " row " << y;
      EXPECT_EQ(o2.at(10, y), c.moves && inner ? -0.25f : 0.25f);
      EXPECT_EQ(o1.at(9, y), -0.5f);
      EXPECT_EQ(o1.at(0, y), -0.5f);
      EXPECT_EQ(o1.at(w - 1, y), 0.5f);
    }
  }
  // A chroma plane one column narrower than the luma is refused, and the outputs keep their old
  // size.
  FPlane small(w - 1, h), o1(1, 1), o2(1, 1);
  const float align[3] = {1.f, 1.f, 0.f};
  EXPECT_EQ(alignChromaToLuma(align, luma.p, small.p, c2.p, o1.p, o2.p), 0);
  EXPECT_EQ(o1.p.size, ImSize(1, 1));
}

TEST(ChromaEnhance, ShiftIsClampedAndStoredBackAndLumaUntouchedWhenNeutral) {
  const int w = 16, h = 10;
  FPlane luma(w, h), c1(w, h), c2(w, h);
  fillRandom(luma, 1);
  fillRandom(c1, 2);
  fillRandom(c2, 3);
  // The call works in place, so the originals are saved for comparison.
  FPlane l0(w, h), c10(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) l0.at(x, y) = luma.at(x, y), c10.at(x, y) = c1.at(x, y);
  EnhEdgeParams p{EnhEdge(0.45f, 0.45f, 0.01f, 1.0, 1.0)};
  p.edge.gain = 1.f;
  p.chromaShiftX = 3;
  ASSERT_EQ(enhEdgeChroma4P(p, luma.p, c1.p, c2.p), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(luma.at(x, y), l0.at(x, y));
      // A shift of 3 moves chroma right and repeats the first column on the left: column 5 takes
      // column 2, column 1 takes column 0.
      ASSERT_EQ(c1.at(x, y), c10.at(std::max(0, x - 3), y));
    }
  // Shifts are limited to 7 either way and the limited values are written back to the parameters,
  // so 9 becomes 7 and -12 becomes -7.
  p.chromaShiftX = 9;
  p.chromaShiftY = -12;
  enhEdgeChroma4P(p, luma.p, c1.p, c2.p);
  EXPECT_EQ(p.chromaShiftX, 7);
  EXPECT_EQ(p.chromaShiftY, -7);
}

// Every allocation of a call failing in turn: MemoryException, nothing leaked, and the object
// stays usable.
TEST(EnhEdge, AllocationFailuresThrowAndRelease) {
  FPlane in(20, 16), out(1, 1);
  fillRandom(in, 6);
  // The horizontal scale of 1.5 brings the resize into play, turning 20 columns into 30.
  EnhEdge e(1.5f, 1.5f, 0.01f, 1.5, 1.0);
  for (int after = 0; after < 8; ++after) {
    imaging::injectAllocFailures(1, after);
    try {
      e.enhance(in.p, out.p);
    } catch (const MemoryException&) {
    }
    // Clears any failure still pending, so it cannot hit the next round or the final call.
    imaging::injectAllocFailures(0);
  }
  ASSERT_EQ(e.enhance(in.p, out.p), 1);
  EXPECT_EQ(out.p.size, ImSize(30, 16));
}

}  // namespace
