/*
 * Copies and compares noise descriptions through one shared table of member pointers, so both
 * functions cover the same fields.
 */
#include "ovutils/containers/noiseprofile.h"

#include <cmath>

namespace {

// A field missing from this table would be neither copied nor compared.
constexpr float NoiseProfile::*kFields[] = {&NoiseProfile::levelFine,   &NoiseProfile::sigmaFine,
                                            &NoiseProfile::ratioFine,   &NoiseProfile::levelCoarse,
                                            &NoiseProfile::sigmaCoarse, &NoiseProfile::ratioCoarse};

}  // namespace

void copyNoiseProfile(const NoiseProfile& src, NoiseProfile& dst) {
  for (auto f : kFields) dst.*f = src.*f;
}

int sameNoiseProfile(const NoiseProfile& a, const NoiseProfile& b) {
  for (auto f : kFields)
    if (std::fabs(a.*f - b.*f) > 0.000001f) return 0;
  return 1;
}
