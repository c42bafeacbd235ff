/*
 * Runs the shared upsampler on 16-bit planes with a table of 65536 weights, one per possible
 * saturated difference, made anew for each call.
 */
#include "ovenhlib/detail/CUpsample2X16u.h"

#include "ovenhlib/detail/upsample2x_internal.h"

int CUpSampleOV2X(IMG<unsigned short, 1>* const* low, IMG<unsigned short, 1>* const* out, int n,
                  IMG<unsigned short, 1>* const* guide, int nGuide, float sigma) {
  if (nGuide > 4) return 0;
  GIMG<unsigned short> table(65536, 1);
  return upsample2x::run(low, out, n, guide, nGuide, upsample2x::TablePolicy<unsigned short>{sigma, &table});
}
