/*
 * Supplies the rules by which float and 8-bit guide differences become weights; the three
 * upsampling passes run in the shared template, which takes the rule as a policy object.
 */
#include "ovenhlib/detail/CUpsample2X.h"

#include <cmath>
#include <cstdlib>

#include "imaging/lut.h"
#include "ovenhlib/detail/upsample2x_internal.h"

namespace {

struct PolicyFloat {
  using Diff = float;
  float levels[13];
  float values[13];

  // Knots lie at d = 2 sigma t with t = (0.4 k)^1.75, which packs them near zero where the
  // exponential is steepest. For k = 5, t is about 3.36, d about 6.7 sigma and the weight about
  // 0.035.
  explicit PolicyFloat(float sigma) {
    for (int k = 0; k < 12; ++k) {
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

}  // namespace

int CUpSampleOV2X(IMG<float, 1>* const* low, IMG<float, 1>* const* out, int n, IMG<float, 1>* const* guide, int nGuide,
                  float sigma) {
  return upsample2x::run(low, out, n, guide, nGuide, PolicyFloat(sigma));
}

int CUpSampleOV2X(IMG<unsigned char, 1>* const* low, IMG<unsigned char, 1>* const* out, int n,
                  IMG<unsigned char, 1>* const* guide, int nGuide, float sigma) {
  // Tested before the table is made, so a refused call allocates nothing.
  if (nGuide > 4) return 0;
  GIMG<unsigned char> table(256, 1);
  return upsample2x::run(low, out, n, guide, nGuide, upsample2x::TablePolicy<unsigned char>{sigma, &table});
}
