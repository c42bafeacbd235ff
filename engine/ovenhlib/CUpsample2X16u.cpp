/*
 * Provides the 16-bit arithmetic for upsample2x::run: guide differences are summed with
 * saturation, weighted through a 65536-entry table that makeTable must fill before weigh reads it,
 * and results are rounded back to 16 bits.
 */
#include "ovenhlib/CUpsample2X16u.h"

#include <cmath>
#include <cstdlib>

#include "ovenhlib/upsample2x_internal.h"

namespace {

struct Policy16u {
  using Diff = unsigned short;
  float sigma;
  GIMG<unsigned short>* table;

  void makeTable() const {
    unsigned short* t = table->roiRow(0);
#pragma omp parallel for schedule(static)
    for (int d = 0; d < 65536; ++d) {
      double v = 65535.0 * std::exp((d / static_cast<double>(sigma)) * -0.5);
      if (v < 1.4) v = 1.0;
      t[d] = static_cast<unsigned short>(v);
    }
    // This entry also stands for every sum that addDiff cut off at 65535, so it gets the least
    // weight whatever sigma is; at sigma 100000 the formula alone would give about 47200.
    t[65535] = 1;
  }
  unsigned short addDiff(unsigned short acc, unsigned short a, unsigned short b) const {
    return static_cast<unsigned short>(std::min(65535, acc + std::abs(a - b)));
  }
  void weigh(const unsigned short* d, float* w, int n) const {
    const unsigned short* t = table->roiRow(0);
    for (int x = 0; x < n; ++x) w[x] = t[d[x]];
  }
  unsigned short store(float v) const { return imaging::SatRound<unsigned short>()(v); }
};

}  // namespace

int CUpSampleOV2X(IMG<unsigned short, 1>* const* low, IMG<unsigned short, 1>* const* out, int n,
                  IMG<unsigned short, 1>* const* guide, int nGuide, float sigma) {
  if (nGuide > 4) return 0;
  GIMG<unsigned short> table(65536, 1);
  return upsample2x::run(low, out, n, guide, nGuide, Policy16u{sigma, &table});
}
