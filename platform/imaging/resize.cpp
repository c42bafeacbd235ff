/*
 * Resamples images with a separable four-tap cubic, for interleaved 8-bit pixels and for single
 * float planes. The entry points check both regions and the factors, then build one tap table per
 * axis, holding clamped source indices and weights. A horizontal pass filters each source row to
 * destination width in a temporary float plane, and a vertical pass blends four of those rows per
 * output row. The source is therefore read completely before the first destination row is written.
 * Temporary storage grows with destination width times source height.
 */
#include "imaging/resize.h"

#include <algorithm>
#include <vector>

namespace imaging {
namespace {

// Catmull-Rom weights for the four taps around a fractional offset t in [0, 1).
void cubicWeights(double t, float w[4]) {
  // The two cubic pieces meet at distance 1 with value 0, and the outer one reaches 0 at distance
  // 2. For t = 0.5 the four weights are -1/16, 9/16, 9/16, -1/16; for t = 0 they are 0, 1, 0, 0,
  // which reproduces the source sample.
  const double a = -0.5;
  auto k = [a](double x) {
    x = std::abs(x);
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return ((a * x - 5 * a) * x + 8 * a) * x - 4 * a;
    return 0.0;
  };
  w[0] = static_cast<float>(k(t + 1));
  w[1] = static_cast<float>(k(t));
  w[2] = static_cast<float>(k(1 - t));
  w[3] = static_cast<float>(k(2 - t));
}

// Both vectors are flat, with position i owning entries 4i to 4i + 3 in each, so an index and its
// weight share one subscript.
struct Taps {
  std::vector<int> index;  // four clamped source indices per output position
  std::vector<float> weight;
};

// Needs srcLen of at least 1, since the index clamp runs from 0 to srcLen - 1. With factor 2,
// position 0 maps to s = -0.25, so f = -1 and t = 0.75; taps -2, -1, 0, 1 become indices 0, 0, 0,
// 1 when the source has two or more samples.
Taps makeTaps(int dstLen, int srcLen, double factor) {
  Taps taps;
  taps.index.resize(static_cast<std::size_t>(dstLen) * 4);
  taps.weight.resize(static_cast<std::size_t>(dstLen) * 4);
  for (int i = 0; i < dstLen; ++i) {
    const double s = (i + 0.5) / factor - 0.5;
    const double f = std::floor(s);
    cubicWeights(s - f, &taps.weight[static_cast<std::size_t>(i) * 4]);
    // Positions far outside the source (tiny factors put them beyond any int) replicate its
    // edge like the near ones, so the tap origin is limited before it becomes an int.
    const int first = static_cast<int>(std::clamp(f, -4.0, static_cast<double>(srcLen) + 4.0));
    for (int k = 0; k < 4; ++k)
      taps.index[static_cast<std::size_t>(i) * 4 + k] = std::clamp(first - 1 + k, 0, srcLen - 1);
  }
  return taps;
}

// One body for every channel count: channels only widen the rows and the inner tap loop.
template <int N>
Status resizeCubic(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                   double fx, double fy) {
  if (Status s = checkRegion(src, srcStep, srcRoi, srcRoi.width * N); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, dstRoi, dstRoi.width * N); s != ok) return s;
  // Written as a negated comparison so that a NaN factor is rejected along with zero and negative
  // ones.
  if (!(fx > 0) || !(fy > 0)) return errBadArg;

  const Taps tx = makeTaps(dstRoi.width, srcRoi.width, fx);
  const Taps ty = makeTaps(dstRoi.height, srcRoi.height, fy);
  // Horizontal pass into float rows, one per source row, then vertical taps over them.
  const std::size_t rowLen = static_cast<std::size_t>(dstRoi.width) * N;
  std::vector<float> horiz(rowLen * static_cast<std::size_t>(srcRoi.height));
  for (int y = 0; y < srcRoi.height; ++y) {
    const unsigned char* s = rowAt(src, srcStep, y);
    float* h = &horiz[rowLen * static_cast<std::size_t>(y)];
    for (int x = 0; x < dstRoi.width; ++x) {
      const int* ix = &tx.index[static_cast<std::size_t>(x) * 4];
      const float* wx = &tx.weight[static_cast<std::size_t>(x) * 4];
      for (int c = 0; c < N; ++c) {
        float acc = 0;
        // Indices count pixels, so they are scaled by N before the channel offset is added; this
        // keeps interleaved channels apart.
        for (int k = 0; k < 4; ++k) acc += wx[k] * s[ix[k] * N + c];
        h[x * N + c] = acc;
      }
    }
  }
  // Rounding and saturation wait until both passes are done. Negative weights can push a sum out
  // of range: 0, 255, 255, 0 at t = 0.5 gives 286.875, which must stay unclipped in the float rows
  // and is stored as 255.
  const SatRound<unsigned char> cvt;
  for (int y = 0; y < dstRoi.height; ++y) {
    const int* iy = &ty.index[static_cast<std::size_t>(y) * 4];
    const float* wy = &ty.weight[static_cast<std::size_t>(y) * 4];
    const float* r[4];
    // Near the top and bottom edges several of these pointers may name the same row, because the
    // indices were clamped.
    for (int k = 0; k < 4; ++k) r[k] = &horiz[rowLen * static_cast<std::size_t>(iy[k])];
    unsigned char* d = rowAt(dst, dstStep, y);
    for (std::size_t i = 0; i < rowLen; ++i)
      d[i] = cvt(wy[0] * r[0][i] + wy[1] * r[1][i] + wy[2] * r[2][i] + wy[3] * r[3][i]);
  }
  return ok;
}

}  // namespace

Status resizeCubic8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy) {
  return resizeCubic<4>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy);
}

// ---- Three-channel form ----------------------------------------------------------------
Status resizeCubic8uC3(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy) {
  return resizeCubic<3>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy);
}

}  // namespace imaging

// ---- One-channel float form --------------------------------------------------------------
namespace imaging {

// Runs the same two passes as the 8-bit template, but stores the vertical sum directly, so
// overshoot beyond the source range reaches the destination.
Status resizeCubic32fC1(const float* src, int srcStep, Size srcRoi, float* dst, int dstStep, Size dstRoi, double fx,
                        double fy) {
  if (Status s = checkRegion(src, srcStep, srcRoi, srcRoi.width); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, dstRoi, dstRoi.width); s != ok) return s;
  if (!(fx > 0) || !(fy > 0)) return errBadArg;
  const Taps tx = makeTaps(dstRoi.width, srcRoi.width, fx);
  const Taps ty = makeTaps(dstRoi.height, srcRoi.height, fy);
  const std::size_t rowLen = static_cast<std::size_t>(dstRoi.width);
  std::vector<float> horiz(rowLen * static_cast<std::size_t>(srcRoi.height));
  for (int y = 0; y < srcRoi.height; ++y) {
    const float* s = rowAt(src, srcStep, y);
    float* h = &horiz[rowLen * static_cast<std::size_t>(y)];
    for (std::size_t x = 0; x < rowLen; ++x) {
      const int* ix = &tx.index[x * 4];
      const float* wx = &tx.weight[x * 4];
      h[x] = wx[0] * s[ix[0]] + wx[1] * s[ix[1]] + wx[2] * s[ix[2]] + wx[3] * s[ix[3]];
    }
  }
  for (int y = 0; y < dstRoi.height; ++y) {
    const int* iy = &ty.index[static_cast<std::size_t>(y) * 4];
    const float* wy = &ty.weight[static_cast<std::size_t>(y) * 4];
    const float* r[4];
    for (int k = 0; k < 4; ++k) r[k] = &horiz[rowLen * static_cast<std::size_t>(iy[k])];
    float* d = rowAt(dst, dstStep, y);
    for (std::size_t i = 0; i < rowLen; ++i)
      d[i] = wy[0] * r[0][i] + wy[1] * r[1][i] + wy[2] * r[2][i] + wy[3] * r[3][i];
  }
  return ok;
}

}  // namespace imaging
