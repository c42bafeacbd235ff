/*
 * Converts colour triples by 3 x 4 matrices, through interleaved copies for HLS, and by a weighted
 * sum for luma alone. The planar matrix forms work in place on the regions, while the forms that
 * read or write an interleaved image run in row bands between the planes' regions and the whole
 * image. Planes are checked for null and for equal regions before use. The int functions report a
 * mismatch as 0, the luma functions through the status of their output.
 */
#include "ovutils/filters/colourtwist.h"

#include "imaging/arith.h"
#include "imaging/colour.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "ovutils/blockproc/rowbands.h"

namespace {

using Twist = float[3][4];

// Each row gives one output as a weighted sum of the three inputs plus the last column. The luma
// weights add up to 1 and each chroma row to about 0, so a grey pixel keeps its value as luma and
// gets almost no chroma.
const Twist kForwardPlain = {
    {0.299f, 0.587f, 0.114f, 0.0f},
    {-0.1306f, -0.2564f, 0.3871f, 0.0f},
    {0.3729f, -0.3122f, -0.0606f, 0.0f},
};
// The noise estimation's form: chroma centred on positive offsets, coefficients to one more digit.
const Twist kForwardOffset = {
    {0.299f, 0.587f, 0.114f, 0.0f},
    {-0.13062f, -0.25644f, 0.38706f, 0.61176f},
    {0.37288f, -0.31224f, -0.060639f, 0.53725f},
};
// Zero chroma leaves R = G = B = luma, since the first column is all ones.
const Twist kInversePlain = {
    {1.0f, 0.0f, 1.88f, 0.0f},
    {1.0f, -0.4446f, -0.9576f, 0.0f},
    {1.0f, 2.289f, 0.0f, 0.0f},
};
const Twist kInverseOffset = {
    {1.0f, 0.0f, 1.88f, -1.0100299f},
    {1.0f, -0.4446f, -0.9576f, 0.7864285f},
    {1.0f, 2.289f, 0.0f, -1.4003187f},
};

bool sameRegion(const GIMG<float>& a, const GIMG<float>& b) {
  return a.roiWidth == b.roiWidth && a.roiHeight == b.roiHeight;
}

bool validTriple(GIMG<float>* const planes[3]) {
  // The null tests must stay ahead of the comparisons, which dereference the planes.
  return planes && planes[0] && planes[1] && planes[2] && sameRegion(*planes[0], *planes[1]) &&
         sameRegion(*planes[0], *planes[2]);
}

int twist(GIMG<float>* const planes[3], const Twist& t) {
  if (!validTriple(planes)) return 0;
  float* const p[3] = {planes[0]->roi, planes[1]->roi, planes[2]->roi};
  const int steps[3] = {planes[0]->step, planes[1]->step, planes[2]->step};
  imaging::colourTwistP3I(p, steps, roiSize(*planes[0]), t);
  return 1;
}

bool sameSize(const GIMG<float>& p, const IMG3<float>& rgb) {
  // The plane side is its region but the RGB side is the full image, matching the roiRow and row
  // addressing used by the band loops.
  return p.roiWidth == rgb.width && p.roiHeight == rgb.height;
}

// The band of rows y0 .. y0+rows-1 of each plane's region.
struct PlaneRows {
  float* rows[3];
  int steps[3];
  PlaneRows(GIMG<float>* const planes[3], int y0) {
    for (int k = 0; k < 3; ++k) {
      rows[k] = planes[k]->roiRow(y0);
      steps[k] = planes[k]->step;
    }
  }
};

// Interleaves the triple, converts it with `convert` (after clamping to [0, 1] when asked)
// and spreads the result back over the planes.
template <class Convert>
int convertThroughInterleaved(GIMG<float>* const planes[3], bool clampFirst, Convert convert) {
  if (!validTriple(planes)) return 0;
  const imaging::Size roi = roiSize(*planes[0]);
  // An empty region counts as success and returns before any image is allocated.
  if (roi.width <= 0 || roi.height <= 0) return 1;
  IMG3<float> in(roi.width, roi.height);
  IMG3<float> out(roi.width, roi.height);
  // Plane k becomes sample k of each pixel; the loop after the conversion undoes this, and as the
  // work images are separate, the planes stay unchanged until then.
  for (int k = 0; k < 3; ++k) imaging::copyChannel(planes[k]->roi, planes[k]->step, 1, 0, in.data, in.step, 3, k, roi);
  if (clampFirst) {
    // Negative samples become 0 and samples above 1 become 1, so -0.1 enters the conversion as 0
    // and 1.2 as 1.
    imaging::thresholdLT(in.data, in.step, roi, 0.0f, 3);
    imaging::thresholdGT(in.data, in.step, roi, 1.0f, 3);
  }
  convert(in.data, in.step, out.data, out.step, roi);
  for (int k = 0; k < 3; ++k)
    planes[k]->status = imaging::copyChannel(out.data, out.step, 3, k, planes[k]->roi, planes[k]->step, 1, 0, roi);
  return 1;
}

}  // namespace

int rgbToLumaChroma(GIMG<float>* const planes[3], bool noOffset) {
  return twist(planes, noOffset ? kForwardPlain : kForwardOffset);
}

int lumaChromaToRgb(GIMG<float>* const planes[3], bool noOffset) {
  return twist(planes, noOffset ? kInversePlain : kInverseOffset);
}

int rgbToLumaChroma(const IMG3<float>& rgb, GIMG<float>* const planes[3]) {
  if (!validTriple(planes) || !sameSize(*planes[0], rgb)) return 0;
  // Each call reads and writes only rows y0 to y0 + rows - 1, in the image and in the planes
  // alike, so no band depends on another.
  forRowBands(rgb.height, 3 * rgb.width, [&](int y0, int rows) {
    const PlaneRows band(planes, y0);
    imaging::colourTwistC3P3(rgb.row(y0), rgb.step, band.rows, band.steps, {rgb.width, rows}, kForwardPlain);
  });
  return 1;
}

int lumaChromaToRgb(GIMG<float>* const planes[3], IMG3<float>& rgb) {
  if (!validTriple(planes) || !sameSize(*planes[0], rgb)) return 0;
  forRowBands(rgb.height, 3 * rgb.width, [&](int y0, int rows) {
    const PlaneRows band(planes, y0);
    // Uses the matrix without offsets, so planes made by rgbToLumaChroma with noOffset false need
    // the planar inverse instead.
    imaging::colourTwistP3C3(band.rows, band.steps, rgb.row(y0), rgb.step, {rgb.width, rows}, kInversePlain);
  });
  return 1;
}

int rgbToHls_32fP3(GIMG<float>* const planes[3]) { return convertThroughInterleaved(planes, false, imaging::rgbToHls); }

// Only this direction clamps its input first; rgbToHls_32fP3 passes samples on as they are.
int hlsToRgb_32fP3(GIMG<float>* const planes[3]) { return convertThroughInterleaved(planes, true, imaging::hlsToRgb); }

void rgbToLuma_32f(const GIMG<float>& r, const GIMG<float>& g, const GIMG<float>& b, GIMG<float>& luma) {
  if (!sameRegion(luma, r) || !sameRegion(luma, g) || !sameRegion(luma, b)) {
    luma.status = imaging::errSize;
    return;
  }
  const imaging::Size roi = roiSize(luma);
  // Luma is overwritten here while g and b are still to be read, so it must not share samples with
  // either of them.
  luma.status = imaging::mulC(r.roi, r.step, 0.299f, luma.roi, luma.step, roi);
  if (roi.width <= 0 || roi.height <= 0) return;
  // One scratch image serves both remaining channels: green is added to luma before blue replaces
  // it.
  GIMG<float> scratch(roi.width, roi.height);
  imaging::mulC(g.roi, g.step, 0.587f, scratch.data, scratch.step, roi);
  imaging::addInPlace(scratch.data, scratch.step, luma.roi, luma.step, roi);
  imaging::mulC(b.roi, b.step, 0.114f, scratch.data, scratch.step, roi);
  luma.status = imaging::addInPlace(scratch.data, scratch.step, luma.roi, luma.step, roi);
}

void rgbToLuma_32f(GIMG<float>* const planes[3], GIMG<float>& luma) {
  if (!validTriple(planes)) {
    luma.status = imaging::errSize;
    return;
  }
  rgbToLuma_32f(*planes[0], *planes[1], *planes[2], luma);
}
