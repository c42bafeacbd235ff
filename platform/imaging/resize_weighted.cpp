// Supersampling and Lanczos resizing: one separable weighted-sum body, two ways of making
// the per-axis weights.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/resize.h"

namespace imaging {
namespace {

// Per destination position: `count` source indices (already clamped to the source) and raw
// weights from `first`; `total` is their sum, the position's divisor.
struct AxisWeights {
  // The vectors first, count and total have one entry per destination position, while index and
  // weight have one per tap, laid end to end for all positions.
  std::vector<int> first, count, index;
  std::vector<double> weight, total;

  // The tap belongs to the position that the next close call finishes.
  void add(int i, double w) {
    index.push_back(i);
    weight.push_back(w);
  }
  // Expects start to be the size of index before the position's first add. Positions must be
  // closed once each in ascending order, because readers look them up by position number. The
  // weights stay unnormalised; only their sum is recorded.
  void close(std::size_t start) {
    first.push_back(static_cast<int>(start));
    count.push_back(static_cast<int>(index.size() - start));
    double t = 0;
    for (std::size_t k = start; k < index.size(); ++k) t += weight[k];
    total.push_back(t);
  }
};

// Removes division noise from interval ends: 2.9999999999 becomes 3, so a block meant to end there
// does not leave a sliver of weight on the neighbouring sample.
double snapped(double v) {
  const double r = std::nearbyint(v);
  return std::abs(v - r) < 1e-9 ? r : v;
}

// With factor 0.4, position 0 covers 0 to 2.5 and gets weights 1, 1, 0.5 with total 2.5; position
// 1 covers 2.5 to 5 and gets 0.5, 1, 1. With factor 2, position 1 covers 0.5 to 1, a single tap of
// weight 0.5 whose total is also 0.5, so the sample is copied.
AxisWeights areaWeights(int dstLen, int srcLen, double factor) {
  AxisWeights a;
  for (int i = 0; i < dstLen; ++i) {
    const std::size_t start = a.index.size();
    const double lo = snapped(i / factor), hi = snapped((i + 1) / factor);
    for (int j = static_cast<int>(std::floor(lo)); j < hi; ++j) {
      const double w = std::min(hi, j + 1.0) - std::max(lo, static_cast<double>(j));
      // Overlap beyond the source is credited to the edge sample, which may then appear in several
      // taps of one position.
      if (w > 0) a.add(std::clamp(j, 0, srcLen - 1), w);
    }
    a.close(start);
  }
  return a;
}

double lanczos3(double d) {
  // The formula below would be 0 / 0 here; 1 is its limit.
  if (d == 0) return 1.0;
  if (std::abs(d) >= 3) return 0.0;
  const double pi = 3.141592653589793, x = pi * d;
  return 3.0 * std::sin(x) * std::sin(x / 3.0) / (x * x);
}

// Each position gets six taps, repeated indices included. Halfway between samples the weights are
// about 0.024, -0.135, 0.608 and their mirror image, which sum to about 0.994 rather than 1, so
// the recorded total is needed as a divisor.
AxisWeights lanczosWeights(int dstLen, int srcLen, double factor) {
  AxisWeights a;
  for (int i = 0; i < dstLen; ++i) {
    const std::size_t start = a.index.size();
    const double s = (i + 0.5) / factor - 0.5;
    const int f = static_cast<int>(std::floor(s));
    for (int j = f - 2; j <= f + 3; ++j) a.add(std::clamp(j, 0, srcLen - 1), lanczos3(s - j));
    a.close(start);
  }
  return a;
}

// Horizontal pass into double rows (one per source row), then the vertical pass; each output
// is the weighted sum over the product of the two positions' totals.
template <class T, int N>
Status resizeWeighted(const T* src, int srcStep, Size srcRoi, T* dst, int dstStep, Size dstRoi, double fx, double fy,
                      AxisWeights (*weights)(int, int, double)) {
  if (Status s = checkRegion(src, srcStep, srcRoi, srcRoi.width * N); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, dstRoi, dstRoi.width * N); s != ok) return s;
  // Infinity is refused as well as NaN: it would shrink area intervals to zero length, leaving no
  // taps and a zero divisor.
  if (!(fx > 0) || !(fy > 0) || !std::isfinite(fx) || !std::isfinite(fy)) return errBadArg;

  // The weight function is the only difference between the two resizing methods, and it is called
  // once per axis with that axis's lengths and factor.
  const AxisWeights wx = weights(dstRoi.width, srcRoi.width, fx);
  const AxisWeights wy = weights(dstRoi.height, srcRoi.height, fy);
  const std::size_t rowLen = static_cast<std::size_t>(dstRoi.width) * N;
  std::vector<double> horiz(rowLen * static_cast<std::size_t>(srcRoi.height));
  for (int y = 0; y < srcRoi.height; ++y) {
    const T* s = rowAt(src, srcStep, y);
    double* h = &horiz[rowLen * static_cast<std::size_t>(y)];
    for (int x = 0; x < dstRoi.width; ++x) {
      const int k0 = wx.first[x], n = wx.count[x];
      for (int c = 0; c < N; ++c) {
        double acc = 0;
        for (int k = k0; k < k0 + n; ++k) acc += wx.weight[k] * s[wx.index[k] * N + c];
        h[x * N + c] = acc;
      }
    }
  }
  // One accumulator row serves all output rows, so it has to be cleared before each. Adding whole
  // source rows in turn copes with a tap count that varies by position.
  std::vector<double> acc(rowLen);
  const SatRound<T> cvt;
  for (int y = 0; y < dstRoi.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int k = wy.first[y]; k < wy.first[y] + wy.count[y]; ++k) {
      const double w = wy.weight[k];
      const double* h = &horiz[rowLen * static_cast<std::size_t>(wy.index[k])];
      for (std::size_t i = 0; i < rowLen; ++i) acc[i] += w * h[i];
    }
    T* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < dstRoi.width; ++x) {
      // Neither pass normalised its sums, so one division by both totals does it. Halving a 2 x 2
      // block of 1, 2, 3, 4 gives 10 / 4 = 2.5, which rounds to the even value 2.
      const double norm = wx.total[x] * wy.total[y];
      for (int c = 0; c < N; ++c) d[x * N + c] = cvt(acc[x * N + c] / norm);
    }
  }
  return ok;
}

}  // namespace

// The fourth sample is averaged like the other three and does not weight them.
Status resizeSuper8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy) {
  return resizeWeighted<unsigned char, 4>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, areaWeights);
}

Status resizeSuper8uC1(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep, Size dstRoi,
                       double fx, double fy) {
  return resizeWeighted<unsigned char, 1>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, areaWeights);
}

Status resizeSuper16uC1(const unsigned short* src, int srcStep, Size srcRoi, unsigned short* dst, int dstStep,
                        Size dstRoi, double fx, double fy) {
  return resizeWeighted<unsigned short, 1>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, areaWeights);
}

// Negative lobes can carry results past the sample range near sharp edges, where the final
// conversion saturates them.
Status resizeLanczos8uC4(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep,
                         Size dstRoi, double fx, double fy) {
  return resizeWeighted<unsigned char, 4>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, lanczosWeights);
}

Status resizeLanczos8uC1(const unsigned char* src, int srcStep, Size srcRoi, unsigned char* dst, int dstStep,
                         Size dstRoi, double fx, double fy) {
  return resizeWeighted<unsigned char, 1>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, lanczosWeights);
}

Status resizeLanczos16uC1(const unsigned short* src, int srcStep, Size srcRoi, unsigned short* dst, int dstStep,
                          Size dstRoi, double fx, double fy) {
  return resizeWeighted<unsigned short, 1>(src, srcStep, srcRoi, dst, dstStep, dstRoi, fx, fy, lanczosWeights);
}

}  // namespace imaging
