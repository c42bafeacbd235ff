/*
 * Builds a repeated dilation and a repeated erosion of the plane in scratch images, measures how
 * far each lies from the original, and writes the nearer one back. The plane itself stays
 * untouched until both distances are known.
 */
#include "ovutils/filters/morphtoggle.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/border.h"
#include "imaging/compare.h"
#include "imaging/copy.h"
#include "imaging/morphology.h"

namespace {

constexpr int kMaxPasses = 32;

// k passes of a 3x3 filter over the inner region, each followed by edge replication.
template <class Pass>
void repeat3x3(GIMG<float>& img, int k, Pass pass) {
  const imaging::Size full{img.roiWidth, img.roiHeight};
  const imaging::Size inner{full.width - 2, full.height - 2};
  for (int i = 0; i < k; ++i) {
    // The 3x3 mask needs a neighbour on every side, so a pass covers the inner pixels and the next
    // line refills the rim that the following pass reads.
    img.status = pass(img.roiRow(1) + 1, img.step, inner);
    imaging::replicateBorder(img.roi, img.step, full, 1, 1, 1, 1, 1);
  }
}

}  // namespace

int morphToggle_32f(GIMG<float>& plane, int n) {
  const int k = std::min(n, kMaxPasses);
  const int w = plane.roiWidth, h = plane.roiHeight;
  if (k <= 0 || w < 3 || h < 3) return 1;
  const imaging::Size full{w, h};

  GIMG<float> dilated(w, h), eroded(w, h);
  imaging::copy(plane.roi, plane.step, dilated.roi, dilated.step, full);
  repeat3x3(dilated, k, [](float* p, int step, imaging::Size r) { return imaging::dilate3x3InPlace(p, step, r); });
  // The erosion starts from the original again, not from the dilated image.
  imaging::copy(plane.roi, plane.step, eroded.roi, eroded.step, full);
  repeat3x3(eroded, k, [](float* p, int step, imaging::Size r) { return imaging::erode3x3InPlace(p, step, r); });

  GIMG<float> up(w, h), down(w, h);
  GIMG<unsigned char> nearerErosion(w, h);
  imaging::sub(dilated.roi, dilated.step, plane.roi, plane.step, up.roi, up.step, full);
  imaging::sub(plane.roi, plane.step, eroded.roi, eroded.step, down.roi, down.step, full);
  // With a pixel of 7, a dilation of 10 and an erosion of 5, up is 3 and down is 2, so the mask is
  // set and the pixel becomes 5.
  imaging::compare(up.roi, up.step, down.roi, down.step, nearerErosion.roi, nearerErosion.step, full,
                   imaging::CmpOp::greater);
  imaging::copy(dilated.roi, dilated.step, plane.roi, plane.step, full);
  plane.status =
      imaging::copyMasked(eroded.roi, eroded.step, plane.roi, plane.step, full, nearerErosion.roi, nearerErosion.step);
  return 1;
}
