/*
 * Supplies the per-sample arithmetic that upsample2x::run needs for float and 8-bit images. Each
 * overload wraps sigma in a policy that sums absolute guide differences, turns a row of sums into
 * weights exp(-d / (2 sigma)) and converts results for storage. The float policy interpolates
 * between knots it holds itself, while the 8-bit one reads a table that makeTable must fill before
 * weigh runs.
 */
#include "ovenhlib/CUpsample2X.h"

#include <cmath>
#include <cstdlib>

#include "imaging/lut.h"
#include "ovenhlib/upsample2x_internal.h"

namespace {

struct PolicyFloat {
  using Diff = float;
  float levels[13];
  float values[13];

  explicit PolicyFloat(float sigma) {
    for (int k = 0; k < 12; ++k) {
      // Knots crowd towards zero, where the exponential bends most: k = 5 gives t of about 3.36,
      // so a level of 6.73 sigma and a weight near 0.035.
      const float t = static_cast<float>(std::pow(0.4 * k, 1.75));
      levels[k] = t * (sigma + sigma);
      values[k] = k == 0 ? 1.0f : static_cast<float>(std::exp(-static_cast<double>(t)));
    }
    levels[12] = 131072.0f;
    values[12] = 1.7371918e-12f;
  }
  void makeTable() const {}
  float addDiff(float acc, float a, float b) const { return acc + std::abs(a - b); }
  void weigh(const float* d, float* w, int n) const {
    for (int x = 0; x < n; ++x) w[x] = d[x];
    imaging::lutLinear(w, n * static_cast<int>(sizeof(float)), {n, 1}, values, levels, 13);
  }
  float store(float v) const { return v; }
};

struct Policy8u {
  using Diff = unsigned char;
  float sigma;
  GIMG<unsigned char>* table;

  void makeTable() const {
    unsigned char* t = table->roiRow(0);
#pragma omp parallel for schedule(static)
    for (int d = 0; d < 256; ++d) {
      double v = 255.0 * std::exp((d / static_cast<double>(sigma)) * -0.5);
      // The floor of 1 keeps even the largest difference from losing all weight; with sigma 10, d
      // = 20 gives 93 and d = 255 gives 1.
      if (v < 1.4) v = 1.0;
      t[d] = static_cast<unsigned char>(v);
    }
  }
  unsigned char addDiff(unsigned char acc, unsigned char a, unsigned char b) const {
    // Saturation keeps the sum a valid table index: 200 plus a difference of 100 gives 255.
    return static_cast<unsigned char>(std::min(255, acc + std::abs(a - b)));
  }
  void weigh(const unsigned char* d, float* w, int n) const {
    const unsigned char* t = table->roiRow(0);
    for (int x = 0; x < n; ++x) w[x] = t[d[x]];
  }
  unsigned char store(float v) const { return imaging::SatRound<unsigned char>()(v); }
};

}  // namespace

int CUpSampleOV2X(IMG<float, 1>* const* low, IMG<float, 1>* const* out, int n, IMG<float, 1>* const* guide, int nGuide,
                  float sigma) {
  return upsample2x::run(low, out, n, guide, nGuide, PolicyFloat(sigma));
}

int CUpSampleOV2X(IMG<unsigned char, 1>* const* low, IMG<unsigned char, 1>* const* out, int n,
                  IMG<unsigned char, 1>* const* guide, int nGuide, float sigma) {
  if (nGuide > 4) return 0;
  // The policy holds only a pointer, so the table has to outlive the call to run.
  GIMG<unsigned char> table(256, 1);
  return upsample2x::run(low, out, n, guide, nGuide, Policy8u{sigma, &table});
}
