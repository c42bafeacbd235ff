// SUSAN smoothing passes: one weighted averaging step over a ROI, windows from the source,
// centre from and result into the estimate.
//
// Sums are 64-bit: the frame-interleaved members at the largest window and five or more
// frames would overflow 32 bits on bright, flat content, and the planar member sums over
// any number of planes. Wherever 32 bits suffice the results are the same.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

using ovsn::BrightnessTable;

// Window geometry and ROI of one pass, checked before anything is built.
struct PassArea {
  int width, height, r, x0, y0, roiW, roiH;
  int side() const { return 2 * r + 1; }
  // The source is read without border handling, so a window larger than the image cannot be used
  // at any position.
  bool windowFits() const { return side() <= width && side() <= height; }
  bool empty() const { return roiW <= 0 || roiH <= 0; }
  // Every window of the ROI lies inside the image.
  bool roiFits() const {
    return x0 >= r && y0 >= r && int64_t{x0} + roiW + r <= width && int64_t{y0} + roiH + r <= height;
  }
};

// 0 refuse, 1 nothing to do, -1 run.
int screen(const PassArea& a) {
  // The order decides the result: an oversized window is refused even for an empty ROI, whereas an
  // empty ROI counts as success wherever it is placed.
  if (!a.windowFits()) return 0;
  if (a.empty()) return 1;
  return a.roiFits() ? -1 : 0;
}

// Spatial masks of several sigmas interleaved per position, all of the common side.
ovsn::Buffer<unsigned char> interleavedMasks(const float* sigmas, int count, int r) {
  const int side = 2 * r + 1;
  ovsn::Buffer<unsigned char> masks = ovsn::allocBuffer<unsigned char>(static_cast<std::size_t>(side) * side * count);
  // Weight c of window position k ends up at k * count + c, which lets a pass walk all masks in
  // step with the pixels. Each mask is built at the common radius r, even when its own sigma would
  // need less.
  for (int c = 0; c < count; ++c) ovsn::fillSpatialMask(masks.get() + c, r, sigmas[c], count);
  return masks;
}

// trunc(v) in 64 bits; NaN gives 0 and values beyond +-2^62 saturate, so that the sums and
// the quotient of the planar member stay defined for any plane weight.
int64_t truncSat(float v) {
  constexpr float lim = 4.611686e18f;
  // The NaN test has to come first: clamp would pass NaN through, and converting it to an integer
  // is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int64_t>(std::clamp(v, -lim, lim));
}

// Each channel weighted on its own: nCh channels in the estimate, pixelBytes per source
// pixel whose nSamples samples of channel ch lie 3 bytes apart (frames) starting at ch.
void passPerChannel(const unsigned char* src, unsigned char* est, const PassArea& a, int nCh, int pixelBytes,
                    int nSamples, const unsigned char* const* tables, const unsigned char* masks) {
  const int side = a.side();
  // Source rows are measured in pixelBytes, while the estimate is packed with nCh bytes per pixel.
  // The two strides differ when the source holds several frames.
  const std::ptrdiff_t srcRow = static_cast<std::ptrdiff_t>(a.width) * pixelBytes;
  for (int y = a.y0; y < a.y0 + a.roiH; ++y) {
    for (int x = a.x0; x < a.x0 + a.roiW; ++x) {
      unsigned char* e = est + (static_cast<std::ptrdiff_t>(y) * a.width + x) * nCh;
      const unsigned char* win = src + (y - a.r) * srcRow + static_cast<std::ptrdiff_t>(x - a.r) * pixelBytes;
      for (int ch = 0; ch < nCh; ++ch) {
        // The centre value comes from the estimate and the window from the source. As the source
        // is not written, pixels do not influence each other within a pass, provided the two
        // buffers are separate.
        const unsigned char* t = tables[ch] + e[ch];  // t[-v] is table[ctr - v]
        const unsigned char* m = masks + ch;
        int64_t area = 0, total = 0;
        for (int i = 0; i < side; ++i) {
          const unsigned char* s = win + i * srcRow + ch;
          for (int j = 0; j < side; ++j, s += pixelBytes, m += nCh) {
            // The frames of one position share its spatial weight but get their own brightness
            // weight. With one sample the factor 3 has no effect, so other channel counts work as
            // well.
            for (int f = 0; f < nSamples; ++f) {
              const int v = s[3 * f];
              const int w = *m * t[-v];
              area += w;
              // The int product fits, being at most 255 cubed, about 16.6 million; the 64-bit
              // total takes the growth.
              total += v * w;
            }
          }
        }
        // A zero weight sum keeps the previous estimate. Otherwise the result is a truncated
        // weighted mean of bytes, so it fits a byte: 100 and 103 with weights 3000 and 1000 give
        // 403000 / 4000 = 100.
        if (area) e[ch] = static_cast<unsigned char>(total / area);
      }
    }
  }
}

// Luma-guided: both weights from the luma difference; masks interleaved luma, chroma.
void passLuma(const unsigned char* src, unsigned char* est, const PassArea& a, int pixelBytes, int nSamples,
              const unsigned char* tableL, const unsigned char* tableC, const unsigned char* masks, bool lumaOnly) {
  const int side = a.side();
  const std::ptrdiff_t srcRow = static_cast<std::ptrdiff_t>(a.width) * pixelBytes;
  for (int y = a.y0; y < a.y0 + a.roiH; ++y) {
    for (int x = a.x0; x < a.x0 + a.roiW; ++x) {
      unsigned char* e = est + (static_cast<std::ptrdiff_t>(y) * a.width + x) * 3;
      const unsigned char* win = src + (y - a.r) * srcRow + static_cast<std::ptrdiff_t>(x - a.r) * pixelBytes;
      // Both tables are centred on the luma estimate as it was before this pixel's update, since
      // e[0] is rewritten after the window has been summed.
      const unsigned char* tl = tableL + e[0];
      const unsigned char* tc = tableC + e[0];
      const unsigned char* m = masks;
      int64_t areaL = 0, totalL = 0, areaC = 0, total1 = 0, total2 = 0;
      for (int i = 0; i < side; ++i) {
        const unsigned char* s = win + i * srcRow;
        for (int j = 0; j < side; ++j, s += pixelBytes, m += 2) {
          for (int f = 0; f < nSamples; ++f) {
            const unsigned char* p = s + 3 * f;
            const int wl = m[0] * tl[-p[0]];
            areaL += wl;
            totalL += p[0] * wl;
            // Skipping the chroma sums leaves areaC at 0, so the test after the window also leaves
            // both chroma bytes of the estimate unchanged.
            if (lumaOnly) continue;
            // The chroma weight compares luma with luma, so colour is averaged over pixels of
            // similar brightness and both chroma samples share one weight sum.
            const int wc = m[1] * tc[-p[0]];
            areaC += wc;
            total1 += p[1] * wc;
            total2 += p[2] * wc;
          }
        }
      }
      if (areaL) e[0] = static_cast<unsigned char>(totalL / areaL);
      if (areaC) {
        e[1] = static_cast<unsigned char>(total1 / areaC);
        e[2] = static_cast<unsigned char>(total2 / areaC);
      }
    }
  }
}

int smoothPerChannel(const unsigned char* src, unsigned char* est, const PassArea& a, int nCh, int pixelBytes,
                     int nSamples, const int* thresholds, const float* sigmas) {
  // Screening comes before the tables and masks are allocated, so refused and empty calls cost
  // nothing and leave the estimate alone.
  if (const int s = screen(a); s >= 0) return s;
  // The four slots cap nCh at 4. The owning pointers release the tables on return and also when a
  // later allocation throws.
  std::unique_ptr<BrightnessTable> owned[4];
  const unsigned char* tables[4];
  for (int c = 0; c < nCh; ++c) {
    owned[c] = std::make_unique<BrightnessTable>(thresholds[c], 2, false);
    tables[c] = owned[c]->handle();
  }
  const ovsn::Buffer<unsigned char> masks = interleavedMasks(sigmas, nCh, a.r);
  passPerChannel(src, est, a, nCh, pixelBytes, nSamples, tables, masks.get());
  return 1;
}

int smoothLuma(const unsigned char* src, unsigned char* est, const PassArea& a, int pixelBytes, int nSamples,
               const int thresholds[3], const float sigmas[3], bool lumaOnly) {
  if (const int s = screen(a); s >= 0) return s;
  // Both chroma channels use the second threshold and the second sigma. The third sigma matters
  // solely through the window radius that the callers compute from all three.
  const BrightnessTable tableL(thresholds[0], 2, false), tableC(thresholds[1], 2, false);
  const ovsn::Buffer<unsigned char> masks = interleavedMasks(sigmas, 2, a.r);
  passLuma(src, est, a, pixelBytes, nSamples, tableL.handle(), tableC.handle(), masks.get(), lumaOnly);
  return 1;
}

int radius3(const float sigmas[3]) {
  // The masks are interleaved over one window, so the largest radius has to serve all channels.
  return std::max({susanMaskRadius(sigmas[0]), susanMaskRadius(sigmas[1]), susanMaskRadius(sigmas[2])});
}

}  // namespace

int susan_smoothing_8uPn(const unsigned char* planes, unsigned char* estimate, int width, int height, int nPlanes,
                         int x0, int y0, int roiW, int roiH, int threshold, float sigma, const float* planeWeights) {
  const PassArea a{width, height, susanMaskRadius(sigma), x0, y0, roiW, roiH};
  // Testing the plane count before screening makes a call without planes fail even when its ROI is
  // empty.
  if (!a.windowFits() || nPlanes <= 0) return 0;
  if (const int s = screen(a); s >= 0) return s;
  const BrightnessTable table(threshold, 2, true);
  const ovsn::Buffer<unsigned char> mask = interleavedMasks(&sigma, 1, a.r);
  const int side = a.side();
  const std::size_t planeSize = static_cast<std::size_t>(width) * height;
  for (int y = y0; y < y0 + roiH; ++y) {
    for (int x = x0; x < x0 + roiW; ++x) {
      unsigned char& e = estimate[static_cast<std::size_t>(y) * width + x];
      // Every plane is compared with the same estimate value, which is updated after the last
      // plane.
      const unsigned char* t = table.handle() + e;
      int64_t num = 0, den = 0;
      for (int p = 0; p < nPlanes; ++p) {
        // The planes lie one after another, each width * height bytes, and the window sits at the
        // same position in each of them.
        const unsigned char* win = planes + p * planeSize + static_cast<std::size_t>(y - a.r) * width + (x - a.r);
        const unsigned char* m = mask.get();
        int64_t area = 0, total = 0;
        for (int i = 0; i < side; ++i, win += width) {
          for (int j = 0; j < side; ++j) {
            const int v = win[j];
            const int w = m[i * side + j] * t[-v];
            area += w;
            total += v * w;
          }
        }
        // The plane weight scales both the area and the total, so it sets the plane's share
        // without shifting the brightness. Areas of 1000 each, totals of 100000 and 120000 and
        // weights 1 and 0.5 give 160000 / 1500 = 106. Each product is truncated before it is
        // added.
        den += truncSat(static_cast<float>(area) * planeWeights[p]);
        num += truncSat(static_cast<float>(total) * planeWeights[p]);
      }
      // When the weighted areas add up to 0, the estimate keeps its value.
      if (den) e = static_cast<unsigned char>(num / den);
    }
  }
  return 1;
}

int susan_smoothing_8uC1(const unsigned char* source, unsigned char* estimate, int width, int height, int x0, int y0,
                         int roiW, int roiH, int threshold, float sigma) {
  const PassArea a{width, height, susanMaskRadius(sigma), x0, y0, roiW, roiH};
  if (const int s = screen(a); s >= 0) return s;
  const BrightnessTable table(threshold, 2, true);
  const ovsn::Buffer<unsigned char> mask = interleavedMasks(&sigma, 1, a.r);
  const unsigned char* tables[1] = {table.handle()};
  // The plain image is the case of one channel, one byte per pixel and one sample.
  passPerChannel(source, estimate, a, 1, 1, 1, tables, mask.get());
  return 1;
}

int susan_smoothing_8uC3(const unsigned char* source, unsigned char* estimate, int width, int height, int x0, int y0,
                         int roiW, int roiH, const int thresholds[3], const float sigmas[3]) {
  const PassArea a{width, height, radius3(sigmas), x0, y0, roiW, roiH};
  return smoothPerChannel(source, estimate, a, 3, 3, 1, thresholds, sigmas);
}

int susan_smoothing_8uCn(const unsigned char* source, unsigned char* estimate, int nCh, int width, int height, int x0,
                         int y0, int roiW, int roiH, const int* thresholds, const float* sigmas) {
  // This test must precede the radius computation and the four-slot table array, both of which use
  // nCh as given.
  if (nCh < 1 || nCh > 4) return 0;
  const PassArea a{width, height, ovsn::parallelMaxRadius(sigmas, nCh), x0, y0, roiW, roiH};
  // The source has as many bytes per pixel as there are channels, and one sample each.
  return smoothPerChannel(source, estimate, a, nCh, nCh, 1, thresholds, sigmas);
}

int susan_smoothing_8uC3Luma(const unsigned char* source, unsigned char* estimate, int width, int height, int x0,
                             int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3], int lumaOnly) {
  const PassArea a{width, height, radius3(sigmas), x0, y0, roiW, roiH};
  // With lumaOnly set, chroma stays as it is in the estimate, which lets a caller refine luma over
  // several passes first.
  return smoothLuma(source, estimate, a, 3, 1, thresholds, sigmas, lumaOnly != 0);
}

int susan_smoothing_8uC3Fn(const unsigned char* frames, unsigned char* estimate, int width, int height, int nFrames,
                           int x0, int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3]) {
  const PassArea a{width, height, radius3(sigmas), x0, y0, roiW, roiH};
  // Fewer than two frames are refused even for an empty ROI, and the estimate is not touched.
  if (!a.windowFits() || nFrames < 2) return 0;
  // A source pixel holds 3 * nFrames bytes, the frames' triples side by side, while the estimate
  // has a single triple per pixel. With 5 frames the window advances 15 bytes per pixel.
  return smoothPerChannel(frames, estimate, a, 3, 3 * nFrames, nFrames, thresholds, sigmas);
}

int susan_smoothing_8uC3FnLuma(const unsigned char* frames, unsigned char* estimate, int width, int height, int nFrames,
                               int x0, int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3]) {
  const PassArea a{width, height, radius3(sigmas), x0, y0, roiW, roiH};
  if (!a.windowFits() || nFrames < 2) return 0;
  // Chroma is included here, so the luma of each frame weights both that frame's luma and its
  // chroma samples.
  return smoothLuma(frames, estimate, a, 3 * nFrames, nFrames, thresholds, sigmas, false);
}
