/*
 * Averages JPEG round trips of one picture placed at different shifts, so that block patterns,
 * which fall elsewhere each time, even out. Proc packs the planes into an 8-bit copy, threads send
 * shifted windows of it through JPEG and add the results to one shared sum, and the mean goes back
 * into the planes.
 */
#include "ovenhlib/denoise/NubrixRGB.h"

#include "imaging/convert.h"
#include "imaging/copy.h"
#include "ovutils/containers/omperrors.h"
#include "vxlib/jpeg/nubrix.h"

namespace {

bool acceptable(GIMG<float>* const planes[3], int shiftStep) {
  if (!planes || shiftStep < 1) return false;
  for (int k = 0; k < 3; ++k)
    if (!planes[k] || !planes[k]->roi) return false;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  // A pixel of three floats takes 12 bytes, so this keeps the byte length of a row in int range.
  if (w <= 0 || h <= 0 || static_cast<long long>(w) + 8 > 0x7fffffff / 12) return false;
  for (int k = 1; k < 3; ++k)
    if (planes[k]->roiWidth != w || planes[k]->roiHeight != h) return false;
  return true;
}

}  // namespace

int NubrixRGB::Proc(GIMG<float>* planes[3]) {
  if (!acceptable(planes, shiftStep)) return 0;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;

  // The planes themselves stay as they are until the result is written.
  IMG3<unsigned char> rgb8(w, h);
  for (int k = 0; k < 3; ++k) {
    const GIMG<float>& p = *planes[k];
    for (int y = 0; y < h; ++y) {
      const float* in = p.roiRow(y);
      unsigned char* out = rgb8.roiRow(y) + k;
      const imaging::SatTrunc<unsigned char> cvt;
      // Truncation after scaling by 255.5 takes 1.0 to 255 and 0.5 to 127; the final division uses
      // the same 255.5.
      for (int x = 0; x < w; ++x) out[3 * x] = cvt(in[x] * 255.5f);
    }
  }
  IMG3<float> acc(w, h);
  imaging::set(0.0f, acc.roi, acc.step, {w, h}, 3);

  const imaging::JpegOptions options = nubrixJpegOptions(ycbcr != 0, subsampling, quality);
  const NubrixGrid grid = nubrixGrid(shiftStep);
  int succeeded = 0;
  OmpErrors errors;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < grid.n; ++i) {
    // An exception must not leave a parallel region, so it is held here and rethrown after the
    // loop, before the planes are written.
    errors.run([&] {
      const int oy = grid.offsets[i];
      IMG3<unsigned char> window(w + 8, h + 8);
      imaging::JpegBuffer jpeg;
      if (!jpeg.reserve(static_cast<std::size_t>(h + 8) * window.step + 256)) throw static_cast<int>(errJpegUnitAlloc);
      for (int j = 0; j < grid.n; ++j) {
        const int ox = grid.offsets[j];
        nubrixFillWindow(rgb8.roi, rgb8.step, w, h, window.roi, window.step, ox, oy);
        const bool ok = nubrixJpegPass(window.roi, window.step, w + 8, h + 8, jpeg, options);
        // A failed pass may have left a part-decoded window: it adds the unprocessed image.
#pragma omp critical(nubrixrgb_accumulate)
        {
          if (ok) {
            nubrixAccumulate(window.roiRow(oy) + 3 * ox, window.step, acc.roi, acc.step, w, h);
            ++succeeded;
          } else {
            // Adding something for a failed pass keeps the divisor grid.count() right.
            nubrixAccumulate(rgb8.roi, rgb8.step, acc.roi, acc.step, w, h);
          }
        }
      }
    });
  }
  errors.rethrow();

  const float s = 1.0f / (255.5f * static_cast<float>(grid.count()));
  for (int k = 0; k < 3; ++k) {
    GIMG<float>& p = *planes[k];
    for (int y = 0; y < h; ++y) {
      const float* in = acc.roiRow(y) + k;
      float* out = p.roiRow(y);
      for (int x = 0; x < w; ++x) out[x] = in[3 * x] * s;
    }
  }
  // With 0 successes the planes have still been rewritten, from the 8-bit copy.
  return succeeded;
}

bool NubrixRGB::jpegRoundTrip(unsigned char* rgb, int step, int width, int height, unsigned char* jpegBuffer,
                              int jpegBufferSize, int ycbcr, int subsampling, int quality) {
  // Without the leading :: the member would call itself.
  return ::jpegRoundTrip(rgb, step, width, height, jpegBuffer, jpegBufferSize, ycbcr, subsampling, quality) == 1;
}
