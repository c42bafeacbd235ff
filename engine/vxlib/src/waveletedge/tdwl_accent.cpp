#include "vxlib/waveletedge/tdwl_accent.h"

#include <algorithm>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/threshold.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"

namespace {

// trunc(v) saturated to 16 bits, NaN as 0: large factors and thresholds clip instead of
// wrapping around or overflowing the conversion.
int truncSat16(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::trunc(std::clamp(v, -32768.0, 32767.0)));
}

}  // namespace

int tdwlAccentDetail_16s(ImPlane<short>& plane, const float sigma[2], float g, float t, float f) {
  if (!sigma || (!plane.data && plane.size.width * plane.size.height != 0)) return 0;
  const ImSize s = plane.size;
  const imaging::Size roi{s.width, s.height};
  const float share = std::max(0.0f, g - f);

  ImPlane<short> base, tmp;
  PlaneRelease<ImPlane<short>> r0(base), r1(tmp);
  allocPlane(base, s.width, s.height);
  allocPlane(tmp, s.width, s.height);
  if (!plane.data) return 1;

  copyPlane(plane, base);
  guass9Filter(base, sigma[0], sigma[1], tmp);
  short* p = plane.data;
  const int ps = plane.step;
  imaging::subScaled(p, ps, base.data, base.step, p, ps, roi, 0);  // the detail d

  const auto m1 = static_cast<short>(truncSat16(256.0 * f));
  imaging::mulCScaled(p, ps, m1, tmp.data, tmp.step, roi, 8);
  imaging::addScaled(base.data, base.step, tmp.data, tmp.step, base.data, base.step, roi, 0);  // T + f d

  const auto m2 = static_cast<short>(truncSat16(8.0 * share));
  imaging::mulCScaled(p, ps, m2, p, ps, roi, 3);  // the accent e

  // Offsets beyond 16 bits are clipped where that changes nothing after the clamps at 0:
  // e - c for c >= 32767 is never above 0, e + c for c >= 32768 never below it.
  const double threshold = static_cast<double>(share) * t;
  const auto above = static_cast<short>(truncSat16(threshold + 0.49));
  const double c2 = std::isnan(threshold) ? 0.0 : std::clamp(std::trunc(threshold + 0.5), -32767.0, 32768.0);
  const auto below = static_cast<short>(-c2);
  imaging::subCScaled(p, ps, above, tmp.data, tmp.step, roi, 0);
  imaging::thresholdLT(tmp.data, tmp.step, roi, short{0});
  imaging::subCScaled(p, ps, below, p, ps, roi, 0);
  imaging::thresholdGT(p, ps, roi, short{0});
  imaging::addScaled(tmp.data, tmp.step, p, ps, tmp.data, tmp.step, roi, 0);
  imaging::addScaled(tmp.data, tmp.step, base.data, base.step, p, ps, roi, 0);
  return 1;
}
