// The binary records that one run of the filter hands between the host plug-in and the
// editor: the parameter record, the exchange record of the parameter segment and the layout
// of the pixel segment. Both processes map the same bytes, so every offset is fixed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr const char* kParamSegmentName = "__orvaneLumeno_param";
inline constexpr const char* kRgbSegmentName = "__orvaneLumeno_rgb";

// Spare bytes after the last row of the pixel segment; no side stores pixels there.
inline constexpr std::size_t kRgbSpareBytes = 64;

// Doubles may sit on 4-byte boundaries: the layout must not depend on the compiler's
// alignment of double.
#pragma pack(push, 4)

struct piParam {
  std::int32_t processingMode;
  double adaptiveExposure;
  double exposureRegions;
  double contrast;
  double brightness;
  double highlight;
  double shadow;
  double detailStrength;
  double detailBoost;
  double detailThreshold;
  double detailRadius;
  double sharpen;
  double adaptiveSaturation;
  double saturationRegions;
  double saturation;
  double saturationBoost;
  double hue;
  double noiseSuppression;
  double noiseAmount;
  std::int32_t useDenoise;
};

struct IPCParams {
  std::uint8_t showUI;
  std::uint8_t resultStatus;
  char errorMessage[258];
  std::int32_t width;
  std::int32_t height;
  std::int32_t rowBytes;
  std::int32_t depthMode;
  piParam param;
};

#pragma pack(pop)

static_assert(sizeof(piParam) == 152);
static_assert(offsetof(piParam, adaptiveExposure) == 4);
static_assert(offsetof(piParam, hue) == 124);
static_assert(offsetof(piParam, noiseAmount) == 140);
static_assert(offsetof(piParam, useDenoise) == 148);
static_assert(sizeof(IPCParams) == 428);
static_assert(offsetof(IPCParams, resultStatus) == 1);
static_assert(offsetof(IPCParams, errorMessage) == 2);
static_assert(offsetof(IPCParams, width) == 260);
static_assert(offsetof(IPCParams, rowBytes) == 268);
static_assert(offsetof(IPCParams, depthMode) == 272);
static_assert(offsetof(IPCParams, param) == 276);

// The parameters of a fresh run (the plug-in's first run and the editor's reset).
inline constexpr piParam kDefaultParams = {
    .processingMode = 0,
    .adaptiveExposure = 0.0,
    .exposureRegions = 4.0,
    .contrast = 0.0,
    .brightness = 0.0,
    .highlight = 0.02,
    .shadow = 0.02,
    .detailStrength = 1.0,
    .detailBoost = 1.0,
    .detailThreshold = 0.15,
    .detailRadius = 25.0,
    .sharpen = 1.0,
    .adaptiveSaturation = 0.0,
    .saturationRegions = 1.0,
    .saturation = 1.0,
    .saturationBoost = 1.0,
    .hue = 0.0,
    .noiseSuppression = 0.0,
    .noiseAmount = 0.75,
    .useDenoise = 0,
};

// `resultStatus` values.
inline constexpr std::uint8_t kStatusOK = 0;
inline constexpr std::uint8_t kStatusCancelled = 1;
inline constexpr std::uint8_t kStatusFailed = 2;
inline constexpr std::uint8_t kStatusNoResult = 255;

// `depthMode` values.
inline constexpr std::int32_t kDepth8 = 1;
inline constexpr std::int32_t kDepth16 = 2;

// Bytes per row in the pixel segment: 8-bit rows are padded to an even length. Negative for
// a width or depth the segment cannot hold.
inline constexpr std::int64_t rgbRowBytes(std::int64_t width, std::int32_t depthMode) {
  if (width < 0 || (depthMode != kDepth8 && depthMode != kDepth16)) return -1;
  return depthMode == kDepth16 ? width * 6 : (width * 3 + 1) & ~std::int64_t{1};
}

// The status byte announces every other byte of the result, so it is written last and read
// first, with the ordering that makes the announced bytes visible to the reader.
inline void storeResultStatus(IPCParams& record, std::uint8_t status) {
  std::atomic_ref<std::uint8_t>(record.resultStatus).store(status, std::memory_order_release);
}

inline std::uint8_t loadResultStatus(const IPCParams& record) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(record.resultStatus)).load(std::memory_order_acquire);
}
