/*
 * Removes small structures and steepens edges by filtering 8-bit copies of the image. A float
 * plane is scaled and converted by quantise, filtered as bytes and brought back by restore; in
 * between the plane itself holds scaled values, so the two factors must be reciprocals. Closings
 * are built from openings of the inverted image, and toggle mapping from repeated 3 x 3 dilations
 * and erosions compared with their input. A failing area filter throws an int, which Simplify
 * holds inside its parallel loop and raises again after it.
 */
#include "ovenhlib/detail/Simplify.h"

#include <cmath>
#include <limits>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/greymorph.h"
#include "imaging/morphology.h"
#include "imaging/stats.h"
#include "ovenhlib/detail/Maxtree.h"
#include "ovenhlib/detail/simplify_internal.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/containers/overrors.h"
#include "ovutils/filters/borders.h"
#include "ovutils/filters/gausstables.h"

namespace simplify {

namespace {}  // namespace

void quantise(GIMG<float>& plane, Image8& x, float factor) {
  const imaging::Size size{plane.roiWidth, plane.roiHeight};
  imaging::mulC(factor, plane.roi, plane.step, size);
  plane.status = imaging::convert(plane.roi, plane.step, x.roi, x.step, size);
}

void restore(const Image8& x, GIMG<float>& plane, float factor) {
  const imaging::Size size{plane.roiWidth, plane.roiHeight};
  imaging::convert(x.roi, x.step, plane.roi, plane.step, size);
  plane.status = imaging::mulC(factor, plane.roi, plane.step, size);
}

// The opening raises no pixel, so adding the minimum back stays within 255. If the minimum cannot
// be read, x is left as it was. With an area of 1 or less the filter is skipped, and the
// subtraction and addition cancel out.
void openStep(Image8& x, int area) {
  const imaging::Size size = roiSize(x);
  unsigned char m = 0;
  if (imaging::minValue(x.roi, x.step, size, &m) != imaging::ok) return;
  imaging::subCScaled(x.roi, x.step, m, x.roi, x.step, size, 0);
  if (area > 1) {
    MaxtreeParams params;
    params.area = area;
    if (maxtreeFilter8u(params, x) != 0) throw static_cast<int>(errMaxTree);
  }
  x.status = imaging::addCScaled(m, x.roi, x.step, size, 0);
}

void invert(const Image8& src, Image8& dst) {
  const imaging::Size size = roiSize(src);
  imaging::set<unsigned char>(255, dst.roi, dst.step, size);
  dst.status = imaging::subScaled(dst.roi, dst.step, src.roi, src.step, dst.roi, dst.step, size, 0);
}

// Overwrites y. Inversion turns dark spots into bright ones that an opening can remove: a spot of
// 40 on a ground of 90 is filtered as 215 on 165.
void closeStep(Image8& x, Image8& y, int area) {
  invert(x, y);
  openStep(y, area);
  invert(y, x);
}

int areaOf(double v) {
  // The negated test also sends NaN to 0. The upper limit is checked before the cast because
  // converting a double beyond the int range is undefined.
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(v);
}

}  // namespace simplify

namespace {

using simplify::Image8;

constexpr float kQuantise = 255.5f;
constexpr float kRestore = 0.0039138943f;  // 1 / 255.5 in single precision
constexpr int kMaxToggleSteps = 32;

// The alternating series: areas rising by `ratio` up to `area`, each an opening then a closing.
void openCloseSeries(Image8& x, Image8& y, double ratio, int steps, int area) {
  // Starts low enough for the last step to reach `area`: with ratio 2 and 3 steps, 100 starts at
  // 100 / 4 = 25, then 50 and 100. The 0.49 in the loop rounds to nearest, so 2.5 is used as 2. A
  // start of 1 or less ends the loop at once.
  float s = static_cast<float>(area / std::pow(ratio, steps - 1));
  for (int k = 0; k < steps && s > 1.0f; ++k) {
    const int a = simplify::areaOf(s + 0.49);
    simplify::openStep(x, a);
    simplify::closeStep(x, y, a);
    s = static_cast<float>(s * ratio);
  }
}

// count passes of a 3 x 3 filter over the interior, each followed by replication of the frame.
template <class Pass>
void repeat3x3(Image8& img, int count, Pass pass) {
  const int w = img.roiWidth, h = img.roiHeight;
  for (int i = 0; i < count; ++i) {
    // The pass covers the interior only, since its mask reads one pixel beyond on each side. The
    // frame is renewed before the next pass, which would otherwise read stale border values.
    img.status = pass(img.roiRow(1) + 1, img.step, imaging::Size{w - 2, h - 2});
    borderReplicate_8u(img.roi, img.step, w, h, 1, 1, 1, 1);
  }
}

void dilateSteps(Image8& img, int count) {
  repeat3x3(img, count,
            [](unsigned char* p, int step, imaging::Size r) { return imaging::dilate3x3InPlace(p, step, r); });
}

void erodeSteps(Image8& img, int count) {
  repeat3x3(img, count,
            [](unsigned char* p, int step, imaging::Size r) { return imaging::erode3x3InPlace(p, step, r); });
}

// Work images of the toggle mapping; all of the image's region size.
struct ToggleWork {
  Image8 dilated, eroded, up, down, nearerErosion;
  ToggleWork(int w, int h) : dilated(w, h), eroded(w, h), up(w, h), down(w, h), nearerErosion(w, h) {}

  // image = the dilation, or the erosion where that lies strictly nearer to `ref`.
  void select(const Image8& ref, Image8& image) {
    const imaging::Size size{image.roiWidth, image.roiHeight};
    // Both differences are taken before image is written, because toggle may pass the same image
    // as ref. With ref 100, dilation 130 and erosion 90, up is 30 and down 10, so the pixel
    // becomes 90.
    imaging::subScaled(dilated.roi, dilated.step, ref.roi, ref.step, up.roi, up.step, size, 0);
    imaging::subScaled(ref.roi, ref.step, eroded.roi, eroded.step, down.roi, down.step, size, 0);
    imaging::compare(up.roi, up.step, down.roi, down.step, nearerErosion.roi, nearerErosion.step, size,
                     imaging::CmpOp::greater);
    imaging::copy(dilated.roi, dilated.step, image.roi, image.step, size);
    image.status = imaging::copyMasked(eroded.roi, eroded.step, image.roi, image.step, size, nearerErosion.roi,
                                       nearerErosion.step);
  }
};

// The n-fold toggle mapping; with a blend weight above 0 the result is then mixed with one
// further step, measured against the n-fold result.
void toggle(Image8& image, int n, int blend) {
  const int w = image.roiWidth, h = image.roiHeight;
  if (w <= 0 || h <= 0) return;
  const imaging::Size size{w, h};
  ToggleWork work(w, h);
  imaging::copy(image.roi, image.step, work.dilated.roi, work.dilated.step, size);
  dilateSteps(work.dilated, n);
  imaging::copy(image.roi, image.step, work.eroded.roi, work.eroded.step, size);
  erodeSteps(work.eroded, n);
  work.select(image, image);
  if (blend <= 0) return;

  Image8 saved(w, h);
  imaging::copy(image.roi, image.step, saved.roi, saved.step, size);
  // The two work images still hold the n-fold results, so one more pass makes them (n + 1)-fold.
  // With n = 0 they are copies of the input and this is the first step.
  dilateSteps(work.dilated, 1);
  erodeSteps(work.eroded, 1);
  work.select(saved, image);
  // The mask is no longer needed after select, so its image takes the mix. An amount of 2.5
  // arrives as n = 2 and blend 127, leaving weight 128 for the two-step result.
  Image8& mixed = work.nearerErosion;
  imaging::alphaBlendC(saved.roi, saved.step, 255 - blend, image.roi, image.step, blend, mixed.roi, mixed.step, size);
  image.status = imaging::copy(mixed.roi, mixed.step, image.roi, image.step, size);
}

struct TableRelease {
  void operator()(std::int32_t* p) const { imaging::freeBytes(reinterpret_cast<unsigned char*>(p)); }
};

int gaussMorph(const Image8& src, Image8& dst, float sigma, float scale, bool dilation) {
  const imaging::Size size{src.roiWidth, src.roiHeight};
  if (size.width <= 0 || size.height <= 0 || dst.roiWidth != size.width || dst.roiHeight != size.height) return 1;
  const double rd = 1.5 * sigma + 0.49;
  // A sigma of 2 gives rd = 3.49, so r = 3 and a 7 x 7 table. The limits are tested on the double,
  // before the cast.
  const int r = rd >= 2.0 ? (rd > 4096.0 ? 4096 : static_cast<int>(rd)) : 1;
  const int n = 2 * r + 1;
  std::unique_ptr<std::int32_t, TableRelease> func(creatGaussianMorph_32s(sigma, n, scale));
  dst.status = dilation ? imaging::dilateGrey(src.roi, src.step, dst.roi, dst.step, size, func.get(), {n, n}, r, r)
                        : imaging::erodeGrey(src.roi, src.step, dst.roi, dst.step, size, func.get(), {n, n}, r, r);
  return 1;
}

}  // namespace

int CAreaSimplify::areaOpenCloseSeq(GIMG<float>& plane, int area) {
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (w <= 0 || h <= 0) return 0;
  Image8 x(w, h), y(w, h);
  simplify::quantise(plane, x, kQuantise);
  openCloseSeries(x, y, ratio, steps, area);
  simplify::restore(x, plane, kRestore);
  return 0;
}

int CAreaSimplify::areaOpen8u(GIMG<unsigned char>& image, int area) {
  if (area <= 1) return 1;
  MaxtreeParams params;
  params.area = area;
  if (maxtreeFilter8u(params, image) != 0) throw static_cast<int>(errMaxTree);
  return 1;
}

int CAreaSimplify::Simplify(GIMG<float>** planes, float toggleAmount, int area) {
  if (!planes) return 0;
  OmpErrors errors;
#pragma omp parallel for schedule(static, 1)
  for (int i = 0; i < 3; ++i) {
    // An exception must not leave an OpenMP loop body, so it is held here until rethrow. The
    // return inside leaves only the lambda and so skips a single plane.
    errors.run([&] {
      GIMG<float>* plane = planes[i];
      if (!plane || plane->roiWidth <= 0 || plane->roiHeight <= 0) return;
      Image8 x(plane->roiWidth, plane->roiHeight), y(plane->roiWidth, plane->roiHeight);
      simplify::quantise(*plane, x, kQuantise);
      if (toggleAmount > 0.01f) toggleContrast(x, toggleAmount);
      openCloseSeries(x, y, ratio, steps, area);
      simplify::restore(x, *plane, kRestore);
    });
  }
  errors.rethrow();
  return 0;
}

int CAreaSimplify::toggleContrast(GIMG<unsigned char>& image, float amount) {
  if (!(amount >= 0.01f)) return 1;
  const float whole = std::trunc(amount);
  const float frac = amount - whole;
  // The limit is tested in float, ahead of the cast, so huge amounts are handled too. An amount of
  // 40.5 gives n = 32 and keeps its fraction of 0.5; 1.05 gives one step without a blend.
  const int n = whole > kMaxToggleSteps ? kMaxToggleSteps : static_cast<int>(whole);
  if (n < 1 && frac <= 0.06f) return 1;
  toggle(image, n, frac > 0.06f ? static_cast<int>(255.0f * frac) : 0);
  return 1;
}

int CAreaSimplify::toggleContrastPlain(GIMG<unsigned char>& image, int count) {
  if (count < 1) return 1;
  toggle(image, count > kMaxToggleSteps ? kMaxToggleSteps : count, 0);
  return 1;
}

int CAreaSimplify::dilate3x3Repeat(GIMG<unsigned char>& image, int count) {
  dilateSteps(image, count);
  return 1;
}

int CAreaSimplify::erodeGaussMorph(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, float sigma) {
  return gaussMorph(src, dst, sigma, -255.0f, false);
}

int CAreaSimplify::dilateGaussMorph(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, float sigma) {
  return gaussMorph(src, dst, sigma, 255.0f, true);
}
