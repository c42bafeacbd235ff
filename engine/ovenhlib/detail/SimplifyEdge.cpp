// The edge map and the band-pass of CAreaSimplify.
#include <algorithm>
#include <cmath>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/edges.h"
#include "imaging/greymorph.h"
#include "imaging/lut.h"
#include "imaging/stats.h"
#include "ovenhlib/detail/Maxtree.h"
#include "ovenhlib/detail/Simplify.h"
#include "ovenhlib/detail/simplify_internal.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/containers/overrors.h"
#include "ovutils/filters/gausstables.h"

namespace {

using simplify::Image8;

constexpr float kEdgeQuantise = 255.0f;
constexpr float kEdgeRestore = 0.003921569f;  // 1 / 255 in single precision
constexpr float kQuantise = 255.5f;

struct BytesRelease {
  void operator()(unsigned char* p) const { imaging::freeBytes(p); }
};
struct TableRelease {
  void operator()(std::int32_t* p) const { imaging::freeBytes(reinterpret_cast<unsigned char*>(p)); }
};

struct EdgeSettings {
  int mask;          // 3 or 5
  int shift;         // scale of the summed magnitudes
  float normaliser;  // gain of the mask on a unit step
  bool canny;
};

// The shift is the base-2 logarithm of the normaliser (4 = 2^2, 32 = 2^5), so the two must change
// together. Mode 0 gives the 5 x 5 mask without Canny, 1 the 3 x 3 without, 2 the 5 x 5 with it
// and 3 the 3 x 3 with it.
EdgeSettings edgeSettings(int mode) {
  const bool small = mode == 1 || mode == 3;
  return {small ? 3 : 5, small ? 2 : 5, small ? 4.0f : 32.0f, mode >= 2};
}

// The derivative and edge filters' work buffer, with the customary 100 bytes of slack.
std::unique_ptr<unsigned char, BytesRelease> edgeBuffer(imaging::Size size, const EdgeSettings& s) {
  std::size_t bytes = 0, canny = 0;
  imaging::sobelBufferSize(size, s.mask, &bytes);
  if (s.canny) imaging::cannyBufferSize(size, &canny);
  // One buffer serves the Sobel calls and then Canny, which run one after another, hence the
  // larger of the two sizes.
  std::unique_ptr<unsigned char, BytesRelease> buffer(imaging::allocBytes(std::max(bytes, canny) + 100));
  if (!buffer) throw static_cast<int>(errSignalAlloc);
  return buffer;
}

// Gx + Gy of the magnitudes into gy, shifted right by sf (rounded), then gy * gain >> gainSf
// when gainSf is not negative; the result saturated to 8 bits into x.
void magnitudeSum(GIMG<short>& gx, GIMG<short>& gy, Image8& x, int sf, int gain, int gainSf) {
  const imaging::Size size{x.roiWidth, x.roiHeight};
  // The signs are lost in both gx and gy from here on, so a step that needs signed derivatives has
  // to run earlier.
  imaging::absSatInPlace(gx.roi, gx.step, size);
  imaging::absSatInPlace(gy.roi, gy.step, size);
  imaging::addScaled(gx.roi, gx.step, gy.roi, gy.step, gy.roi, gy.step, size, sf);
  if (gainSf >= 0) imaging::mulCScaled(gy.roi, gy.step, static_cast<short>(gain), gy.roi, gy.step, size, gainSf);
  x.status = imaging::convert(gy.roi, gy.step, x.roi, x.step, size);
}

void edgePlane(GIMG<float>& plane, const EdgeSettings& s, float preArea, float strength, int threshold, float postArea,
               float sigma) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w <= 0 || h <= 0) return;
  const imaging::Size size{w, h};
  Image8 x(w, h), y(w, h);
  simplify::quantise(plane, x, kEdgeQuantise);
  if (preArea > 1.0f) {
    const int a = simplify::areaOf(preArea);
    simplify::openStep(x, a);
    simplify::closeStep(x, y, a);
  }

  const auto buffer = edgeBuffer(size, s);
  GIMG<short> gx(w, h), gy(w, h);
  imaging::sobelX(x.roi, x.step, gx.roi, gx.step, size, s.mask, buffer.get());
  imaging::sobelY(x.roi, x.step, gy.roi, gy.step, size, s.mask, buffer.get());

  if (!s.canny) {
    magnitudeSum(gx, gy, x, s.shift, 0, -1);
    unsigned char top = 0;
    imaging::maxValue(x.roi, x.step, size, &top);
    // Stretches what the subtraction leaves back to the old maximum: top 200 and threshold 50 give
    // q = 200 / 150 = 1.33, and at strength 1 the brightest pixel goes from 200 to 150 and then to
    // about 197. A threshold at or above top gives 0 and so an empty map.
    const double q = threshold < top ? top / (1e-7 + top - threshold) : 0.0;
    // A threshold outside 0..255 subtracts its nearest byte, not its low byte.
    const unsigned char cut = static_cast<unsigned char>(std::clamp(threshold, 0, 255));
    imaging::subCScaled(x.roi, x.step, cut, x.roi, x.step, size, 0);
    // The gain is held in 32nds, which the shift by 5 divides out; the byte limit caps it at 255 /
    // 32, just under 8.
    const int g = static_cast<int>(std::min(255.0, strength * 32.0 * q));
    imaging::mulCScaled(x.roi, x.step, static_cast<unsigned char>(g), x.roi, x.step, size, 5);
    const int post = simplify::areaOf(postArea);
    if (postArea > 1.0f && post > 1) {
      MaxtreeParams params;
      params.area = post;
      if (maxtreeFilter8u(params, x) != 0) throw static_cast<int>(errMaxTree);
    }
  } else {
    // A threshold below -1 would put the high threshold under the low one: no threshold then.
    const float low = std::max(0.0f, (threshold + 1.0f) * s.normaliser);
    // The thresholds are in units of the raw mask output: threshold 9 with the 3 x 3 mask gives
    // low = 10 * 4 = 40 and high = 80. This must precede magnitudeSum, which destroys the signs.
    imaging::canny(gx.roi, gx.step, gy.roi, gy.step, y.roi, y.step, size, low, 2.0f * low, buffer.get());
    const int g = static_cast<int>(std::min(255.0f, strength * 32.0f));
    // The mask gain is divided out only after the multiplication, which keeps low bits that an
    // earlier shift would drop: a 3 x 3 sum of 400 at strength 1 gives 400 * 32 / 128 = 100.
    magnitudeSum(gx, gy, x, 0, g, s.shift + 5);
    // A 0 in y clears the pixel, while 255 keeps it almost unchanged: 200 * 255 / 256 is about
    // 199.
    imaging::mulScaled(x.roi, x.step, y.roi, y.step, x.roi, x.step, size, 8);
  }

  if (sigma > 0.33f) {
    const int r = std::clamp(static_cast<int>(std::min(1.5 * sigma + 0.49, 4096.0)), 1, 4096);
    const int n = 2 * r + 1;
    std::unique_ptr<std::int32_t, TableRelease> func(creatGaussianMorph_32s(sigma, n, 255.0f));
    // The dilation needs unmodified neighbours, so it writes to y, whose earlier content is no
    // longer needed, and the result is copied back.
    imaging::dilateGrey(x.roi, x.step, y.roi, y.step, size, func.get(), {n, n}, r, r);
    imaging::copy(y.roi, y.step, x.roi, x.step, size);
  }
  simplify::restore(x, plane, kEdgeRestore);
}

// Soft threshold and gain of a band: z - 128 s, then * k / 16 (both saturating).
void softThreshold(Image8& z, float s) {
  if (!(s > 0.01f)) return;
  const imaging::Size size{z.roiWidth, z.roiHeight};
  // The gain k / 16 is about 1 / (1 - s), so 128 stays near 128: s = 0.5 subtracts 64 and gives k
  // = 31, taking 128 to 124 and values up to 64 to 0. The caller must limit s to 1 to keep the
  // divisor positive.
  imaging::subCScaled(z.roi, z.step, static_cast<unsigned char>(128.0f * s), z.roi, z.step, size, 0);
  const int k = static_cast<int>(std::min(16.0 / (1.0001 - s), 255.0));
  z.status = imaging::mulCScaled(z.roi, z.step, static_cast<unsigned char>(k), z.roi, z.step, size, 4);
}

// The sign-keeping power curve: |v| through nine knots of m (i / 8)^gamma, m the largest
// magnitude (at most 1).
void powerCurve(GIMG<float>& plane, Image8& mask, float gamma) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  const imaging::Size size{w, h};
  GIMG<float> t(w, h);
  imaging::compareC(plane.roi, plane.step, 0.0f, mask.roi, mask.step, size, imaging::CmpOp::less);
  imaging::abs(plane.roi, plane.step, t.roi, t.step, size);
  float top = 0.0f;
  imaging::maxValue(t.roi, t.step, size, &top);
  const float m = std::min(1.0f, top);
  float levels[9], values[9];
  for (int i = 0; i < 9; ++i) {
    // For a positive gamma both ends stay fixed and the middle bends: with m = 0.8 and gamma 2,
    // knot 4 maps 0.4 to 0.8 * 0.25 = 0.2.
    levels[i] = static_cast<float>(i * (m / 8.0));
    values[i] = static_cast<float>(m * std::pow(i / 8.0, static_cast<double>(gamma)));
  }
  imaging::lutLinear(t.roi, t.step, size, values, levels, 9);
  // The plane first takes the positive curve everywhere, then the negated copy where the mask
  // recorded a negative input.
  imaging::copy(t.roi, t.step, plane.roi, plane.step, size);
  imaging::mulC(-1.0f, t.roi, t.step, size);
  plane.status = imaging::copyMasked(t.roi, t.step, plane.roi, plane.step, size, mask.roi, mask.step);
}

}  // namespace

int CAreaSimplify::Edge(GIMG<float>** planes, int mode, float preArea, float strength, int threshold, float postArea,
                        float sigma) {
  // The negated comparison also turns away a NaN strength.
  if (!planes || !(strength >= 0.001f)) return 0;
  const EdgeSettings settings = edgeSettings(mode);
  OmpErrors errors;
#pragma omp parallel for schedule(static, 1)
  for (int i = 0; i < 3; ++i) {
    errors.run([&] {
      if (planes[i]) edgePlane(*planes[i], settings, preArea, strength, threshold, postArea, sigma);
    });
  }
  errors.rethrow();
  return 0;
}

int CAreaSimplify::Bandpass(GIMG<float>& plane, int smallArea, float softness, int largeArea, float gain, float gamma) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w <= 0 || h <= 0) return 0;
  const imaging::Size size{w, h};
  const float s = std::min(softness, 1.0f);
  if (smallArea >= largeArea) {
    imaging::set(0.0f, plane.roi, plane.step, size);
    return 0;
  }
  Image8 x(w, h), y(w, h), z(w, h);
  simplify::quantise(plane, x, kQuantise);
  // The bright half uses up x, so y keeps the quantised input for the dark half.
  imaging::copy(x.roi, x.step, y.roi, y.step, size);

  // Bright structures between the two areas, around 128.
  if (smallArea > 0) simplify::openStep(x, smallArea);
  // z keeps the image opened at smallArea while x is opened further, and their difference is the
  // band. With areas 10 and 100, a spot of 50 pixels survives in z only and remains; one of 5 is
  // in neither and one of 500 in both, so they cancel.
  imaging::copy(x.roi, x.step, z.roi, z.step, size);
  simplify::openStep(x, largeArea);
  imaging::subScaled(z.roi, z.step, x.roi, x.step, z.roi, z.step, size, 0);
  softThreshold(z, s);
  imaging::addCScaled<unsigned char>(128, z.roi, z.step, size, 0);
  imaging::copy(z.roi, z.step, x.roi, x.step, size);

  // Dark structures of the band: the same on the inverted input.
  simplify::invert(y, z);
  imaging::copy(z.roi, z.step, y.roi, y.step, size);
  if (smallArea > 0) {
    simplify::openStep(y, smallArea);
    imaging::copy(y.roi, y.step, z.roi, z.step, size);
  }
  simplify::openStep(y, largeArea);
  imaging::subScaled(z.roi, z.step, y.roi, y.step, z.roi, z.step, size, 0);
  softThreshold(z, s);
  imaging::subScaled(x.roi, x.step, z.roi, z.step, x.roi, x.step, size, 0);

  // This overwrites the scaled input that quantise left in the plane, so restore is not needed. A
  // level of 188 with gain 2 becomes 60 * 2 / 255.5 = 0.47.
  imaging::convert(x.roi, x.step, plane.roi, plane.step, size);
  imaging::addC(-128.0f, plane.roi, plane.step, size);
  imaging::mulC(static_cast<float>(gain / 255.5), plane.roi, plane.step, size);
  if (std::fabs(gamma - 1.0f) > 0.0001f) powerCurve(plane, x, gamma);
  return 0;
}
