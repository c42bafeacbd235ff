// The engine's filter-side exports: the noise estimation that the editor runs once on its
// copy of the image.
#include <algorithm>
#include <exception>
#include <utility>

#include "NoiseEstbyMedf.h"
#include "colourtwist.h"
#include "hostimage.h"
#include "ovilumeno40.h"

namespace {

constexpr int kNoiseWindow = 2048;

// The measurement window along one axis: 2048 samples about centred, starting on an even
// sample, or the whole extent rounded down to a multiple of 4.
void noiseWindow(int extent, int* start, int* size) {
  if (extent >= kNoiseWindow) {
    *size = kNoiseWindow;
    *start = 2 * ((extent - kNoiseWindow) / 4);
  } else {
    *size = extent / 4 * 4;
    *start = 0;
  }
}

// The R, G, B planes of the window, released on every way out; a damaged guard row raises
// its code once all three are freed, unless another failure is already on its way.
struct WindowPlanes {
  GIMG<float>* planes[3] = {};
  WindowPlanes() = default;
  WindowPlanes(const WindowPlanes&) = delete;
  WindowPlanes& operator=(const WindowPlanes&) = delete;
  ~WindowPlanes() noexcept(false) {
    int failure = 0;
    for (GIMG<float>*& p : planes) {
      try {
        delete std::exchange(p, nullptr);
      } catch (int code) {
        if (!failure) failure = code;
      }
    }
    if (failure && std::uncaught_exceptions() == 0) throw failure;
  }
};

}  // namespace

int ovDenoiseEstNoise(const void* pixels, int format, int rowBytes, int width, int height, float* profileOut) {
  if (!pixels || !profileOut || channelCount(format) != 3 || width <= 0 || height <= 0 ||
      static_cast<long long>(width) * bytesPerPixel(format) > rowBytes)
    return -2;
  int x0, y0, w, h;
  noiseWindow(width, &x0, &w);
  noiseWindow(height, &y0, &h);
  if (w < NoiseEstbyMedf::kMinSide || h < NoiseEstbyMedf::kMinSide) return -2;

  WindowPlanes window;
  // The reader only reads through its pointer.
  unsigned char* base = static_cast<unsigned char*>(const_cast<void*>(pixels));
  if (hostRectToPlanes(format, base, rowBytes, width, height, x0, y0, w, h, window.planes) != 3) return -2;
  rgbToLumaChroma(window.planes, false);
  NoiseEstbyMedf estimator;
  const float s = estimator.estNoise(window.planes[0]);
  const float level = estimator.meanLevel;
  const float fine = 1.4f * s;
  const float profile[6] = {level, fine, 0, level, 0.35f * fine, 0};
  std::copy(profile, profile + 6, profileOut);
  return 1;
}
