/*
 * Averages many decoded copies of one image, each re-compressed at a different position against
 * the block grid. The samples are first reduced to an 8-bit RGB copy that all shifts share and
 * only read. Each shift, running in parallel, places that copy in a window of its own, sends it
 * through the codec and adds the matching part to one shared float sum inside a critical section.
 * The caller's samples are overwritten only after the last shift, once any stored error has been
 * rethrown, so a throw leaves them unchanged.
 */
#include "nubrix.h"

#include <algorithm>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/border.h"
#include "imaging/copy.h"
#include "omperrors.h"
#include "overrors.h"

namespace {

struct FreeImage {
  void operator()(void* p) const { imaging::freeImage(p); }
};

// A working image from the aligned allocator, released with it.
template <class T>
struct Work {
  std::unique_ptr<T, FreeImage> data;
  // Row distance in bytes, filled in by allocImage; rows may be padded, so go through row() rather
  // than multiplying by the width.
  int step = 0;
  Work(int width, int channels, int height) {
    // This int product relies on acceptable(), which bounds the widest row used here, (width + 8)
    // * 3 floats.
    data.reset(static_cast<T*>(imaging::allocImage(width * channels * static_cast<int>(sizeof(T)), height, &step)));
    if (!data) throw MemoryException();
  }
  T* row(int y) const { return imaging::rowAt(data.get(), step, y); }
};

// What ov_nubrix needs of its arguments: a non-empty image that its steps can address.
bool acceptable(const void* data, int pixelStep, int rowStep, int width, int height, int shiftStep) {
  // A pixelStep below 3 would make the three channels of neighbouring pixels overlap.
  if (!data || width <= 0 || height <= 0 || shiftStep < 1 || pixelStep < 3) return false;
  // Computed in 64 bits because the check itself could overflow: the widest accepted width is
  // 178956962, where (width + 8) * 12 is 2147483640.
  const long long widest = (static_cast<long long>(width) + 8) * 3 * static_cast<long long>(sizeof(float));
  if (widest > 0x7fffffffLL || static_cast<long long>(height) + 8 > 0x7fffffffLL) return false;
  // The last pixel of a row needs only its three channels, not a full step: 10 pixels at pixelStep
  // 4 need 9 * 4 + 3 = 39 samples, not 40.
  return rowStep >= (static_cast<long long>(width) - 1) * pixelStep + 3;
}

// 16-bit samples lose their low 7 bits: 32767 >> 7 is 255, while 32768 >> 7 is 256 and has to be
// clamped before the cast, or it would wrap to 0.
template <class T>
void toRgb8(const T* data, int pixelStep, int rowStep, int width, int height, const Work<unsigned char>& rgb8) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    // Widened before multiplying, since y * rowStep can exceed an int on a large image.
    const T* in = data + static_cast<std::ptrdiff_t>(y) * rowStep;
    unsigned char* out = rgb8.row(y);
    for (int x = 0; x < width; ++x, in += pixelStep, out += 3)
      for (int c = 0; c < 3; ++c) {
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
               int height) {
#pragma omp parallel for schedule(static)
  for (int y = 0; y < height; ++y) {
    const float* in = acc.row(y);
    T* out = data + static_cast<std::ptrdiff_t>(y) * rowStep;
    for (int x = 0; x < width; ++x, out += pixelStep)
      for (int c = 0; c < 3; ++c) {
        const float v = in[3 * x + c] * s;
        out[c] = static_cast<T>(v < 0.0f ? 0.0f : v > maximum ? maximum : v);
      }
  }
}

template <class T>
int removeArtefacts(T* data, int pixelStep, int rowStep, int width, int height, unsigned char quality, int mode,
                    int shiftStep) {
  // Only the low eight bits of mode count: 0x02 means YCbCr with 4:1:1, 0x11 means RGB with 4:2:2.
  const imaging::JpegOptions options = nubrixJpegOptions((mode & 0xF0) == 0, mode & 0x0F, quality);
  Work<unsigned char> rgb8(width, 3, height);
  toRgb8(data, pixelStep, rowStep, width, height, rgb8);
  Work<float> acc(width, 3, height);
  // nubrixAccumulate only ever adds, so the sum has to start at zero.
  imaging::set(0.0f, acc.row(0), acc.step, {width, height}, 3);

  const NubrixGrid grid = nubrixGrid(shiftStep);
  const int total = grid.count();
  int succeeded = 0;
  // An exception must not leave the body of an OpenMP loop, so each shift runs inside errors.run
  // and rethrow() waits until the loop has ended.
  OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
  for (int t = 0; t < total; ++t) {
    errors.run([&] {
      // With shiftStep 3 the offsets are 0, 3, 6 and n is 3; t = 5 gives oy = offsets[1] = 3 and
      // ox = offsets[2] = 6.
      const int oy = grid.offsets[t / grid.n], ox = grid.offsets[t % grid.n];
      // Window and JPEG buffer belong to one iteration because the codec pass overwrites both;
      // memory use therefore grows with the number of threads.
      Work<unsigned char> window(width + 8, 3, height + 8);
      imaging::JpegBuffer jpeg;
      if (!jpeg.reserve(static_cast<std::size_t>(window.step) * (static_cast<std::size_t>(height) + 8) + 128))
        throw static_cast<int>(errJpegCoreAlloc);
      nubrixFillWindow(rgb8.row(0), rgb8.step, width, height, window.row(0), window.step, ox, oy);
      const bool ok = nubrixJpegPass(window.row(0), window.step, width + 8, height + 8, jpeg, options);
      // A failed pass may have left a part-decoded window: it adds the unprocessed image.
#pragma omp critical(nubrix_accumulate)
      {
        // The critical section protects succeeded as well as the sum, so a plain int is enough.
        if (ok) {
          // Reading from row oy and byte 3 * ox undoes the shift, so every copy lands on the same
          // pixels of the sum.
          nubrixAccumulate(window.row(oy) + 3 * ox, window.step, acc.row(0), acc.step, width, height);
          ++succeeded;
        } else {
          // Keeps the number of summands per pixel equal to total, which the scale below divides
          // by.
          nubrixAccumulate(rgb8.row(0), rgb8.step, acc.row(0), acc.step, width, height);
        }
      }
    });
  }
  errors.rethrow();

  const bool sixteen = sizeof(T) == 2;
  // For 64 shifts and a pixel sum of 6432 (average 100.5), 16-bit data gets 6432 * 2 = 12864 and
  // keeps the half step; 8-bit data gets 100.5, truncated to 100.
  const float s = (sixteen ? 128.0f : 1.0f) / static_cast<float>(total);
  writeBack(acc, s, sixteen ? 32767.0f : 255.0f, data, pixelStep, rowStep, width, height);
  return succeeded;
}

}  // namespace

// Step 1 gives 8 offsets and just fills the array, step 4 gives 0 and 4, and step 8 gives offset 0
// alone. A step of 0 would divide by zero; ov_nubrix refuses it beforehand.
NubrixGrid nubrixGrid(int shiftStep) {
  NubrixGrid g{};
  g.n = (shiftStep + 7) / shiftStep;
  for (int i = 0; i < g.n; ++i) g.offsets[i] = i * shiftStep;
  return g;
}

imaging::JpegOptions nubrixJpegOptions(bool ycbcr, int subsampling, int quality) {
  const imaging::JpegSampling sampling = subsampling == 0   ? imaging::JpegSampling::none
                                         : subsampling == 1 ? imaging::JpegSampling::s422
                                                            : imaging::JpegSampling::s411;
  return {quality, sampling, ycbcr};
}

void nubrixFillWindow(const unsigned char* rgb8, int rgbStep, int width, int height, unsigned char* window,
                      int windowStep, int ox, int oy) {
  // The copy must come first, as the border is replicated from its edge pixels. Offsets oy = 3, ox
  // = 6 leave 3 rows above and 5 below, 6 columns left and 2 right.
  imaging::copy(rgb8, rgbStep, imaging::rowAt(window, windowStep, oy) + 3 * ox, windowStep, {width, height}, 3);
  imaging::replicateBorder(window, windowStep, {width + 8, height + 8}, 3, oy, 8 - oy, ox, 8 - ox);
}

// Takes no lock: parallel callers must serialise calls that share acc, as removeArtefacts does.
void nubrixAccumulate(const unsigned char* src, int srcStep, float* acc, int accStep, int width, int height) {
  const int n = 3 * width;
  for (int y = 0; y < height; ++y) {
    const unsigned char* s = imaging::rowAt(src, srcStep, y);
    float* d = imaging::rowAt(acc, accStep, y);
    for (int i = 0; i < n; ++i) d[i] += static_cast<float>(s[i]);
  }
}

bool nubrixJpegPass(unsigned char* rgb, int step, int width, int height, imaging::JpegBuffer& buffer,
                    const imaging::JpegOptions& options) {
  // Decoding writes over the encoder's input, so a caller that must survive a failure needs its
  // own copy; removeArtefacts falls back on rgb8.
  if (imaging::encodeJpegRgb(rgb, step, {width, height}, options, buffer) != imaging::ok) return false;
  return imaging::decodeJpegRgb(buffer.data(), buffer.size(), rgb, step, {width, height}) == imaging::ok;
}

int ov_nubrix(int sixteenBit, void* data, int pixelStep, int rowStep, int width, int height, unsigned char quality,
              int mode, int shiftStep) {
  if (!acceptable(data, pixelStep, rowStep, width, height, shiftStep)) return 0;
  // Both steps count samples, not bytes, so the same values serve either sample type.
  if (sixteenBit)
    return removeArtefacts(static_cast<unsigned short*>(data), pixelStep, rowStep, width, height, quality, mode,
                           shiftStep);
  return removeArtefacts(static_cast<unsigned char*>(data), pixelStep, rowStep, width, height, quality, mode,
                         shiftStep);
}

int jpegRoundTrip(unsigned char* rgb, int step, int width, int height, unsigned char* jpegBuffer, int jpegBufferSize,
                  int ycbcr, int subsampling, int quality) {
  imaging::JpegBuffer buffer;
  // The size is tested before the cast, since a negative one would become a huge size_t.
  if (jpegBuffer && jpegBufferSize > 0) buffer.adopt(jpegBuffer, static_cast<std::size_t>(jpegBufferSize));
  return nubrixJpegPass(rgb, step, width, height, buffer, nubrixJpegOptions(ycbcr != 0, subsampling, quality)) ? 1 : 0;
}
