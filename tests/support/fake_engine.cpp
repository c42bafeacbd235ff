// A stand-in for the engine library with the same three exports the editor binds. It records
// the arguments of its last calls, so that tests see exactly what the editor passed, and fails
// on request: FAKE_ENGINE_FAIL=estimate or =render in the environment, or fakeEngineFail();
// =final fails only the render of the result (its source is a copy, its destination the
// pixel segment, so their row steps differ).
#include "fake_engine.h"

#include <cstdlib>
#include <cstring>

namespace {
FakeEngineState state;

bool failing(const char* what) {
  if (state.fail && std::strcmp(state.fail, what) == 0) return true;
  const char* env = std::getenv("FAKE_ENGINE_FAIL");
  return env && std::strcmp(env, what) == 0;
}
}  // namespace

extern "C" {
OV_EXPORT FakeEngineState* fakeEngineState() { return &state; }

OV_EXPORT int ovLumenoRgb4(const HostImageIO* image, int processingMode, float adaptiveExposure, float exposureRadius,
                           float contrast, float brightness, float highlight, float shadow, float detailThreshold,
                           float detailRadius, float detailExponent, float detailStrength, float sharpen,
                           float adaptiveSaturation, float saturationRadius, float saturation, float boostExponent,
                           float hue, float noiseSuppression, const NoiseProfile* noiseProfile, float noiseWeight,
                           float jpegStrength, int useDenoise) {
  FakeFilterCall& c = state.filter;
  ++state.filterCalls;
  c.image = *image;
  c.processingMode = processingMode;
  const float values[20] = {adaptiveExposure, exposureRadius, contrast,        brightness,
                            highlight,        shadow,         detailThreshold, detailRadius,
                            detailExponent,   detailStrength, sharpen,         adaptiveSaturation,
                            saturationRadius, saturation,     boostExponent,   hue,
                            noiseSuppression, noiseWeight,    jpegStrength,    0.0f};
  std::memcpy(c.values, values, sizeof(values));
  c.profile = noiseProfile ? *noiseProfile : NoiseProfile{};
  c.useDenoise = useDenoise;
  if (failing("render") || (failing("final") && image->srcStride != image->dstStride)) return -1003;
  // Inverts every sample, so that a result is told apart from its source.
  const int bytes = image->format == OV_PIX_RGB16 ? 6 : 3;
  for (int y = 0; y < image->height; ++y) {
    const unsigned char* s = image->src + static_cast<size_t>(y) * image->srcStride;
    unsigned char* d = image->dst + static_cast<size_t>(y) * image->dstStride;
    if (image->format == OV_PIX_RGB16) {
      const auto* s16 = reinterpret_cast<const uint16_t*>(s);
      auto* d16 = reinterpret_cast<uint16_t*>(d);
      for (int i = 0; i < image->width * 3; ++i) d16[i] = static_cast<uint16_t>(32768 - s16[i]);
    } else {
      for (int i = 0; i < image->width * bytes; ++i) d[i] = static_cast<unsigned char>(255 - s[i]);
    }
  }
  if (image->progress) {
    image->progress(0, 2, image->user);
    image->progress(2, 2, image->user);
  }
  return 1;
}

OV_EXPORT int ovDenoiseEstNoise(const void* pixels, int format, int rowBytes, int width, int height,
                                float* profileOut) {
  ++state.estimateCalls;
  state.estimate = {pixels, format, rowBytes, width, height};
  if (failing("estimate")) return -2;
  const float profile[6] = {0.5f, 0.02f, 0.0f, 0.5f, 0.007f, 0.0f};
  std::memcpy(profileOut, profile, sizeof(profile));
  return 1;
}

#ifndef FAKE_ENGINE_WITHOUT_DISPLAY
// Nearest-neighbour enlargement of 8- or 16-bit RGB into B, G, R, 255 pixels.
OV_EXPORT int PSImage2QImage(const PSImageDesc* src, unsigned char* dst, int dstStride, int dstWidth, int dstHeight,
                             float scale) {
  ++state.displayCalls;
  state.displayScale = scale;
  for (int y = 0; y < dstHeight; ++y) {
    const int sy = std::min(src->height - 1, static_cast<int>(y / scale));
    unsigned char* d = dst + static_cast<size_t>(y) * dstStride;
    for (int x = 0; x < dstWidth; ++x, d += 4) {
      const int sx = std::min(src->width - 1, static_cast<int>(x / scale));
      const unsigned char* p = src->data + static_cast<size_t>(sy) * src->stride;
      int rgb[3];
      for (int k = 0; k < 3; ++k) {
        rgb[k] = src->type == OV_PIX_RGB16 ? std::min(255, reinterpret_cast<const uint16_t*>(p)[sx * 3 + k] >> 7)
                                           : p[sx * 3 + k];
      }
      d[0] = static_cast<unsigned char>(rgb[2]);
      d[1] = static_cast<unsigned char>(rgb[1]);
      d[2] = static_cast<unsigned char>(rgb[0]);
      d[3] = 255;
    }
  }
  return 1;
}
#endif
}
