// The output stage: crop and resize into the caller's image, then levels and sharpening in
// YCbCr.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/arith.h"
#include "imaging/histogram.h"
#include "imaging/resize.h"
#include "imaging/yuv.h"
#include "ovutils/containers/overrors.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxvideo/drivers/srdizoom.h"
#include "vxvideo/drivers/srdizoom_internal.h"

namespace {

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

// A gain in 1/128 for a range of `span` levels stretched to 255, held in a byte: strengths
// whose quotient passes 255 get the largest gain a byte holds instead of wrapping around.
unsigned char stretchGain(float span) {
  const float q = std::trunc(32640.0f / span);
  return static_cast<unsigned char>(std::min(q, 255.0f));
}

// The 0.5 % levels of one channel, each searched over at most 50 bins from its end.
void levelsOf(const int* hist, int total, int& low, int& high) {
  const double threshold = 0.005 * total;
  long long run = 0;
  for (low = 0; low < 49; ++low) {
    run += hist[low];
    if (run > threshold) break;
  }
  run = 0;
  for (high = 255; high > 206; --high) {
    run += hist[high];
    if (run > threshold) break;
  }
}

}  // namespace

int cropResize_8uC4(const unsigned char* src, int srcStep, int srcWidth, int srcHeight, int cropTop, int cropBottom,
                    int cropLeft, int cropRight, unsigned char* dst, int dstStep, int dstWidth, int dstHeight) {
  const int cropWidth = srcWidth - cropLeft - cropRight, cropHeight = srcHeight - cropTop - cropBottom;
  // A negative margin would place the crop outside the source.
  if (cropWidth <= 0 || cropHeight <= 0 || std::min({cropTop, cropBottom, cropLeft, cropRight}) < 0) return 0;
  const unsigned char* first = src + static_cast<std::ptrdiff_t>(cropTop) * srcStep + 4 * cropLeft;
  if (cropWidth == dstWidth && cropHeight == dstHeight) {
    for (int y = 0; y < dstHeight; ++y)
      std::memcpy(dst + static_cast<std::ptrdiff_t>(y) * dstStep, first + static_cast<std::ptrdiff_t>(y) * srcStep,
                  4 * static_cast<std::size_t>(dstWidth));
    return 1;
  }
  const double fx = static_cast<double>(dstWidth) / cropWidth, fy = static_cast<double>(dstHeight) / cropHeight;
  const auto resize = fx < 0.3 || fy < 0.3 ? imaging::resizeSuper8uC4 : imaging::resizeLanczos8uC4;
  resize(first, srcStep, {cropWidth, cropHeight}, dst, dstStep, {dstWidth, dstHeight}, fx, fy);
  return 1;
}

int autoLevels_8uC4(unsigned char* image, int step, int width, int height, float lumaLevelStrength,
                    float chromaLevelStrength) {
  const srdizoom::Span sx = srdizoom::histogramSpan(width, width), sy = srdizoom::histogramSpan(height, height);
  int levels[257];
  for (int k = 0; k <= 256; ++k) levels[k] = k;
  int hist[3][256] = {};
  int* const h[3] = {hist[0], hist[1], hist[2]};
  imaging::histogramRangeAC4(image + static_cast<std::ptrdiff_t>(sy.start) * step + 4 * sx.start, step,
                             {sx.length, sy.length}, h, levels, 257);
  int low[3], high[3];
  for (int c = 0; c < 3; ++c) levelsOf(hist[c], sx.length * sy.length, low[c], high[c]);

  unsigned char offset[3] = {0, 0, 0}, gain[3] = {128, 128, 128};
  const float d = lumaLevelStrength, b = chromaLevelStrength;
  if (d > 0.01f) {
    offset[0] = static_cast<unsigned char>(std::trunc(d * low[0]));
    gain[0] = stretchGain(255.0f - d * static_cast<float>(low[0] + 255 - high[0]));
  }
  if (b > 0.01f) {
    const int m = std::min({low[1], low[2], 255 - high[1], 255 - high[2]});
    const int a = static_cast<int>(std::trunc(b * m));
    const unsigned char g = stretchGain(255.0f - 2.0f * b * static_cast<float>(m));
    // Keeps the neutral chroma at 127 or 128 after the stretch.
    const int t = (127 - a) * g / 128;
    const int o = t < 127 ? a - 1 : t > 127 ? a + 1 : a;
    offset[1] = offset[2] = static_cast<unsigned char>(std::clamp(o, 0, 255));
    gain[1] = gain[2] = g;
  }
  imaging::subCScaledAC4(offset, image, step, {width, height}, 0);
  imaging::mulCScaledAC4(gain, image, step, {width, height}, 7);
  return 1;
}

int enhanceOutput_8uC4(unsigned char* image, int step, int width, int height, float sharpenStrength, float scaleX,
                       float scaleY, float lumaLevelStrength, float chromaLevelStrength) {
  if (width < 8 || height < 8 || !within(sharpenStrength, 0, 10) || !within(scaleX, 0.01, 10) ||
      !within(scaleY, 0.01, 10) || !within(lumaLevelStrength, 0, 2) || !within(chromaLevelStrength, 0, 2))
    return 0;
  srdizoom::Bytes work = srdizoom::allocBytes(srdizoom::planeBytes(step, height));
  if (!work) return 0;
  unsigned char* ycc = work.get();
  imaging::rgbToYcbcr8u(image, step, ycc, step, {width, height}, 4, 0);
  if (lumaLevelStrength > 0.01f || chromaLevelStrength > 0.01f)
    autoLevels_8uC4(ycc, step, width, height, lumaLevelStrength, chromaLevelStrength);
  // Detail scales follow the zoom but never fall below 0.8.
  const float sx = std::max(0.8f, scaleX), sy = std::max(0.8f, scaleY);
  try {
    enhEdgeYuv_8u(ycc, 4, step, width, height, sharpenStrength, 0.01, sx, sy, 1.0f + 2.0f * sharpenStrength, 0, 0, 0, 0,
                  1.5f * sx, 1.5f * sy, 1.0);
  } catch (const MemoryException&) {
    return 0;  // the image itself has not been written yet
  }
  imaging::ycbcrToRgb8u(ycc, step, image, step, {width, height}, 4, 0);
  return 1;
}
