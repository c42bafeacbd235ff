/*
 * Softens JPEG block edges in an interleaved three-channel image by re-compressing shifted copies
 * of it and averaging the results. Each pass places an 8-bit copy at one grid offset inside a
 * window 8 pixels larger each way, encodes and decodes the window, and adds the part under the
 * image to a float sum. The sum is then scaled by the number of passes and written over the
 * caller's pixels. One entry point runs the passes on OpenMP threads; the serial one reuses a
 * single window and can restore edges by wavelets before writing back. The caller's image is
 * written last, so an earlier failure leaves it as it came.
 */
#include "vxlib/jpeg/nubrix.h"

#include <algorithm>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/border.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/containers/overrors.h"
#include "vxlib/waveletedge/tdwl_1s.h"

namespace {

struct FreeImage {
  void operator()(void* p) const { imaging::freeImage(p); }
};

// A working image from the aligned allocator, released with it.
template <class T>
struct Work {
  std::unique_ptr<T, FreeImage> data;
  int step = 0;
  Work(int width, int channels, int height) {
    // The allocator chooses the step, which may exceed the row's own bytes, so rows must be
    // reached through row() or rowAt and not by multiplying the width.
    data.reset(static_cast<T*>(imaging::allocImage(width * channels * static_cast<int>(sizeof(T)), height, &step)));
    if (!data) throw MemoryException();
  }
  T* row(int y) const { return imaging::rowAt(data.get(), step, y); }
};

// What ov_nubrix needs of its arguments: a non-empty image that its steps can address.
bool acceptable(const void* data, int pixelStep, int rowStep, int width, int height, int shiftStep) {
  // Three channels are read and written per pixel, hence the minimum pixelStep; further channels,
  // such as a fourth, are stepped over and keep their values.
  if (!data || width <= 0 || height <= 0 || shiftStep < 1 || pixelStep < 3) return false;
  // The widest row any work image needs: float, three channels, with the window's 8 extra columns.
  // Bounding it here keeps the int product in Work from overflowing; the largest width accepted is
  // 178956962, as (178956962 + 8) * 12 = 2147483640.
  const long long widest = (static_cast<long long>(width) + 8) * 3 * static_cast<long long>(sizeof(float));
  if (widest > 0x7fffffffLL || static_cast<long long>(height) + 8 > 0x7fffffffLL) return false;
  // rowStep counts elements, not bytes, and the last pixel needs only its three channels: width 10
  // with pixelStep 4 requires 9 * 4 + 3 = 39. Negative steps fail this test too.
  return rowStep >= (static_cast<long long>(width) - 1) * pixelStep + 3;
}

// `parallel`: over the rows on the worker threads, else on the calling thread.
template <class T>
void toRgb8(const T* data, int pixelStep, int rowStep, int width, int height, const Work<unsigned char>& rgb8,
            bool parallel) {
#pragma omp parallel for schedule(static) if (parallel)
  for (int y = 0; y < height; ++y) {
    // The product is formed in ptrdiff_t because y * rowStep can exceed int on large images.
    const T* in = data + static_cast<std::ptrdiff_t>(y) * rowStep;
    unsigned char* out = rgb8.row(y);
    for (int x = 0; x < width; ++x, in += pixelStep, out += 3)
      for (int c = 0; c < 3; ++c) {
        // 16-bit samples are taken on a 0..32767 scale, 128 units per 8-bit level: 12800 gives 100
        // and 32767 gives 255. Larger values, from 32768 up, would give 256 or more and are held
        // at 255.
        if constexpr (sizeof(T) == 1)
          out[c] = in[c];
        else
          out[c] = static_cast<unsigned char>(std::min(in[c] >> 7, 255));
      }
  }
}

// Channels 0..2 of every pixel from acc * s: below 0 gives 0, above the maximum the maximum,
// anything else truncated towards zero.
template <class T>
void writeBack(const Work<float>& acc, float s, float maximum, T* data, int pixelStep, int rowStep, int width,
               int height, bool parallel) {
#pragma omp parallel for schedule(static) if (parallel)
  for (int y = 0; y < height; ++y) {
    const float* in = acc.row(y);
    T* out = data + static_cast<std::ptrdiff_t>(y) * rowStep;
    for (int x = 0; x < width; ++x, out += pixelStep)
      for (int c = 0; c < 3; ++c) {
        const float v = in[3 * x + c] * s;
        // The limits are applied before the cast because converting an out-of-range float to an
        // integer type is undefined.
        out[c] = static_cast<T>(v < 0.0f ? 0.0f : v > maximum ? maximum : v);
      }
  }
}

// Threaded form. The passes share only the read-only rgb8 and the sum; each has its own window and
// JPEG buffer, so memory use grows with the number of threads.
template <class T>
int removeArtefacts(T* data, int pixelStep, int rowStep, int width, int height, unsigned char quality, int mode,
                    int shiftStep) {
  // The high four bits of mode select the colour handling (YCbCr when all are 0) and the low four
  // the subsampling: 0x11 means no YCbCr with 4:2:2.
  const imaging::JpegOptions options = nubrixJpegOptions((mode & 0xF0) == 0, mode & 0x0F, quality);
  Work<unsigned char> rgb8(width, 3, height);
  toRgb8(data, pixelStep, rowStep, width, height, rgb8, true);
  Work<float> acc(width, 3, height);
  imaging::set(0.0f, acc.row(0), acc.step, {width, height}, 3);

  const NubrixGrid grid = nubrixGrid(shiftStep);
  const int total = grid.count();
  int succeeded = 0;
  OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
  // One flat index covers both offsets, so whole shifts are handed out to threads: with n = 3, t =
  // 5 gives oy = offsets[1] and ox = offsets[2].
  for (int t = 0; t < total; ++t) {
    // An exception must not leave an OpenMP region, so it is held here and thrown again after the
    // loop, before any pixel of the caller is written.
    errors.run([&] {
      const int oy = grid.offsets[t / grid.n], ox = grid.offsets[t % grid.n];
      Work<unsigned char> window(width + 8, 3, height + 8);
      imaging::JpegBuffer jpeg;
      if (!jpeg.reserve(static_cast<std::size_t>(window.step) * (static_cast<std::size_t>(height) + 8) + 128))
        throw static_cast<int>(errJpegCoreAlloc);
      nubrixFillWindow(rgb8.row(0), rgb8.step, width, height, window.row(0), window.step, ox, oy);
      const bool ok = nubrixJpegPass(window.row(0), window.step, width + 8, height + 8, jpeg, options);
      // A failed pass may have left a part-decoded window: it adds the unprocessed image.
#pragma omp critical(nubrix_accumulate)
      {
        // Either branch adds exactly one image, which is why the sum can be divided by the total
        // and not by the successes. The sums are whole numbers of at most 64 * 255 = 16320, exact
        // in float, so the order in which threads arrive does not change the result.
        if (ok) {
          nubrixAccumulate(window.row(oy) + 3 * ox, window.step, acc.row(0), acc.step, width, height);
          ++succeeded;
        } else {
          nubrixAccumulate(rgb8.row(0), rgb8.step, acc.row(0), acc.step, width, height);
        }
      }
    });
  }
  errors.rethrow();
  // Nothing was re-compressed: the image stays exactly as it came, not on the 8-bit grid.
  if (succeeded == 0) return 0;

  const bool sixteen = sizeof(T) == 2;
  // Average and return to the data's scale in one factor: with 4 passes a sum of 400 becomes 100
  // for 8-bit data and 12800 for 16-bit data.
  const float s = (sixteen ? 128.0f : 1.0f) / static_cast<float>(total);
  writeBack(acc, s, sixteen ? 32767.0f : 255.0f, data, pixelStep, rowStep, width, height, true);
  return succeeded;
}

// The edge restoration of the serial form, in place on the scaled average.
void restoreEdges(const Work<float>& acc, int width, int height, const float offset[3], const float upper[3],
                  bool sixteen) {
  // 16-bit data is 128 times larger than 8-bit data here, so the offsets are scaled with it; the
  // upper values are passed on unscaled.
  const float scale = sixteen ? 128.0f : 1.0f;
  const float offsets[3] = {offset[0] * scale, offset[1] * scale, offset[2] * scale};
  Work<short> rgb16(width, 3, height);
  imaging::convert(acc.row(0), acc.step, rgb16.row(0), rgb16.step, {width, height}, 3);
  ImPlane<short> plane;
  PlaneRelease<ImPlane<short>> release(plane);
  allocPlane(plane, width, height);
  const float sigmas[3][2] = {{4.0f, 4.0f}, {2.0f, 2.0f}, {1.0f, 1.0f}};
  // The filter takes one channel at a time, so a single plane serves all three in turn. It works
  // in place: each sigma pair, from 4 down to 1, starts from the result of the one before.
  for (int k = 0; k < 3; ++k) {
    imaging::copyChannel(rgb16.row(0), rgb16.step, 3, k, plane.data, plane.step, 1, 0, {width, height});
    for (int scaleIndex = 0; scaleIndex < 3; ++scaleIndex)
      tdwledgeSerial_16s_C1IR(plane, sigmas[scaleIndex], 0, offsets[scaleIndex], 3.0f, upper[scaleIndex], 0.1f, 4);
    imaging::copyChannel(plane.data, plane.step, 1, 0, rgb16.row(0), rgb16.step, 3, k, {width, height});
  }
  imaging::convert(rgb16.row(0), rgb16.step, acc.row(0), acc.step, {width, height}, 3);
}

// Same averaging on the calling thread, with one window and one JPEG buffer for all shifts. Reuse
// is sound because nubrixFillWindow rewrites the whole window, image and border, so nothing
// decoded by an earlier pass survives.
template <class T>
int removeArtefactsSerial(T* data, int pixelStep, int rowStep, int width, int height, unsigned char quality, int mode,
                          int shiftStep, const float offset[3], const float upper[3]) {
  const imaging::JpegOptions options = nubrixJpegOptions((mode & 0xF0) == 0, mode & 0x0F, quality);
  Work<unsigned char> rgb8(width, 3, height);
  toRgb8(data, pixelStep, rowStep, width, height, rgb8, false);
  Work<float> acc(width, 3, height);
  imaging::set(0.0f, acc.row(0), acc.step, {width, height}, 3);
  Work<unsigned char> window(width + 8, 3, height + 8);
  imaging::JpegBuffer jpeg;
  if (!jpeg.reserve(static_cast<std::size_t>(window.step) * (static_cast<std::size_t>(height) + 8)))
    throw static_cast<int>(errJpegCoreAlloc);

  const NubrixGrid grid = nubrixGrid(shiftStep);
  int succeeded = 0;
  for (int i = 0; i < grid.n; ++i)
    for (int j = 0; j < grid.n; ++j) {
      const int oy = grid.offsets[i], ox = grid.offsets[j];
      nubrixFillWindow(rgb8.row(0), rgb8.step, width, height, window.row(0), window.step, ox, oy);
      if (nubrixJpegPass(window.row(0), window.step, width + 8, height + 8, jpeg, options)) {
        nubrixAccumulate(window.row(oy) + 3 * ox, window.step, acc.row(0), acc.step, width, height);
        ++succeeded;
      } else {
        nubrixAccumulate(rgb8.row(0), rgb8.step, acc.row(0), acc.step, width, height);
      }
    }

  if (succeeded == 0) return 0;
  const bool sixteen = sizeof(T) == 2;
  // Scaled before the restoration, which expects values in the data's own range; writeBack
  // therefore gets a factor of 1 and only limits and truncates.
  imaging::mulC((sixteen ? 128.0f : 1.0f) / static_cast<float>(grid.count()), acc.row(0), acc.step, {width, height}, 3);
  bool restore = false;
  // One channel-independent switch: a single upper above 1 or offset above 0.05 runs all three
  // scales, otherwise the wavelet step and its rounding to short are skipped.
  for (int k = 0; k < 3; ++k) restore |= upper[k] > 1.0f || static_cast<double>(offset[k]) > 0.05;
  if (restore) restoreEdges(acc, width, height, offset, upper, sixteen);
  writeBack(acc, 1.0f, sixteen ? 32767.0f : 255.0f, data, pixelStep, rowStep, width, height, false);
  return succeeded;
}

}  // namespace

NubrixGrid nubrixGrid(int shiftStep) {
  NubrixGrid g{};
  // ceil(8 / shiftStep) without forming shiftStep + 7, which wraps for steps near INT_MAX: a
  // step of a whole block or more is one shift.
  g.n = shiftStep >= 8 ? 1 : (shiftStep + 7) / shiftStep;
  // Offsets stay within 0..7: a step of 3 gives n = 3 and 0, 3, 6; a step of 1 gives all eight.
  // The window's 8 spare rows and columns rely on this.
  for (int i = 0; i < g.n; ++i) g.offsets[i] = i * shiftStep;
  return g;
}

// Any subsampling value other than 0 and 1 selects 4:1:1.
imaging::JpegOptions nubrixJpegOptions(bool ycbcr, int subsampling, int quality) {
  const imaging::JpegSampling sampling = subsampling == 0   ? imaging::JpegSampling::none
                                         : subsampling == 1 ? imaging::JpegSampling::s422
                                                            : imaging::JpegSampling::s411;
  return {quality, sampling, ycbcr};
}

// Places the image at (ox, oy) and fills the remaining 8 rows and columns by repeating its edge
// pixels. Moving the image moves the 8x8 block grid relative to it, so block edges fall elsewhere
// in each pass.
void nubrixFillWindow(const unsigned char* rgb8, int rgbStep, int width, int height, unsigned char* window,
                      int windowStep, int ox, int oy) {
  imaging::copy(rgb8, rgbStep, imaging::rowAt(window, windowStep, oy) + 3 * ox, windowStep, {width, height}, 3);
  imaging::replicateBorder(window, windowStep, {width + 8, height + 8}, 3, oy, 8 - oy, ox, 8 - ox);
}

void nubrixAccumulate(const unsigned char* src, int srcStep, float* acc, int accStep, int width, int height) {
  const int n = 3 * width;
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = imaging::rowAt(src, srcStep, y);
    float* d = imaging::rowAt(acc, accStep, y);
    for (int i = 0; i < n; ++i) d[i] += static_cast<float>(s[i]);
  }
}

// Works in place: the decoded pixels replace the input. When encoding fails, decoding is not
// attempted.
bool nubrixJpegPass(unsigned char* rgb, int step, int width, int height, imaging::JpegBuffer& buffer,
                    const imaging::JpegOptions& options) {
  if (imaging::encodeJpegRgb(rgb, step, {width, height}, options, buffer) != imaging::ok) return false;
  return imaging::decodeJpegRgb(buffer.data(), buffer.size(), rgb, step, {width, height}) == imaging::ok;
}

// Returns how many passes succeeded; 0 means refused arguments or no successful pass, with the
// image unchanged in both cases. sixteenBit also sets the unit of both steps, which then count
// shorts. Allocation failures are thrown, not returned.
int ov_nubrix(int sixteenBit, void* data, int pixelStep, int rowStep, int width, int height, unsigned char quality,
              int mode, int shiftStep) {
  if (!acceptable(data, pixelStep, rowStep, width, height, shiftStep)) return 0;
  if (sixteenBit)
    return removeArtefacts(static_cast<unsigned short*>(data), pixelStep, rowStep, width, height, quality, mode,
                           shiftStep);
  return removeArtefacts(static_cast<unsigned char*>(data), pixelStep, rowStep, width, height, quality, mode,
                         shiftStep);
}

int nubrixSerial(int sixteenBit, void* data, int pixelStep, int rowStep, int width, int height, unsigned char quality,
                 int mode, int shiftStep, const float offset[3], const float upper[3]) {
  if (!offset || !upper || !acceptable(data, pixelStep, rowStep, width, height, shiftStep)) return 0;
  if (sixteenBit)
    return removeArtefactsSerial(static_cast<unsigned short*>(data), pixelStep, rowStep, width, height, quality, mode,
                                 shiftStep, offset, upper);
  return removeArtefactsSerial(static_cast<unsigned char*>(data), pixelStep, rowStep, width, height, quality, mode,
                               shiftStep, offset, upper);
}

// A single pass without shift or averaging, straight on the caller's pixels. A null jpegBuffer or
// a size of 0 or less leaves the JPEG buffer as constructed. The arguments are not checked here,
// unlike in the two entry points above.
int jpegRoundTrip(unsigned char* rgb, int step, int width, int height, unsigned char* jpegBuffer, int jpegBufferSize,
                  int ycbcr, int subsampling, int quality) {
  imaging::JpegBuffer buffer;
  if (jpegBuffer && jpegBufferSize > 0) buffer.adopt(jpegBuffer, static_cast<std::size_t>(jpegBufferSize));
  return nubrixJpegPass(rgb, step, width, height, buffer, nubrixJpegOptions(ycbcr != 0, subsampling, quality)) ? 1 : 0;
}
