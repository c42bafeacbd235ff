// The filter rectangle's pixels between the host and interleaved RGB rows: the whole
// rectangle in one host request in each direction.
#include <cstring>

#include "globals.h"
#include "host/piutilities.h"

namespace {

// 1.0 in 16.16 fixed point: one sample for each pixel, unscaled.
constexpr Fixed kFullRate = 0x10000;

enum class Direction { read, write };

// One transfer through the host. The other direction's rectangle stays empty, so a read requests
// no output and a write no input; a host error comes back as false.
bool request(const VRect& rect, Direction direction) {
  const VRect empty{0, 0, 0, 0};
  SetInRect(gFilterRecord, direction == Direction::read ? rect : empty);
  SetOutRect(gFilterRecord, direction == Direction::write ? rect : empty);
  SetMaskRect(gFilterRecord, empty);
  gFilterRecord->inLoPlane = gFilterRecord->outLoPlane = 0;
  // Planes 0 to 2 inclusive: the three samples a pixel that rowDataBytes counts on.
  gFilterRecord->inHiPlane = gFilterRecord->outHiPlane = 2;
  if (gFilterRecord->supportsPadding) {
    gFilterRecord->inputPadding = plugInWantsErrorOnBoundsException;
    gFilterRecord->outputPadding = plugInWantsErrorOnBoundsException;
  }
  if (gFilterRecord->samplingSupport) gFilterRecord->inputRate = kFullRate;
  return gFilterRecord->advanceState() == noErr;
}

// Pixel data in one row, without padding: 300 pixels at 16 bits take 300 * 3 * 2 = 1800 bytes.
std::size_t rowDataBytes(const VRect& rect) {
  return static_cast<std::size_t>(rect.right - rect.left) * 3 * (is16Bits() ? 2 : 1);
}

}  // namespace

bool is16Bits() {
  switch (gFilterRecord->imageMode) {
    case plugInModeBitmap:
    case plugInModeRGBColor:
      return false;
    case plugInModeRGB48:
      return true;
    default:
      throw filterBadMode;
  }
}

bool getInData(const VRect& rect, void* dst, std::int32_t step) {
  // Comes before the request, so that a mode is16Bits rejects throws before the host is asked for
  // pixels.
  const std::size_t bytes = rowDataBytes(rect);
  if (!request(rect, Direction::read)) return false;
  // With no destination the request alone is made and nothing is copied.
  if (!dst) return true;
  const auto* in = static_cast<const unsigned char*>(gFilterRecord->inData);
  auto* out = static_cast<unsigned char*>(dst);
  for (std::int32_t y = 0; y < rect.bottom - rect.top; ++y)
    std::memcpy(out + static_cast<std::size_t>(y) * step, in + static_cast<std::size_t>(y) * gFilterRecord->inRowBytes,
                bytes);
  return true;
}

bool saveOutData(const VRect& rect, const void* src, std::int32_t step) {
  const std::size_t bytes = rowDataBytes(rect);
  if (!request(rect, Direction::write)) return false;
  if (!src) return true;
  const auto* in = static_cast<const unsigned char*>(src);
  // Read after the request, since advanceState supplies the buffer and its row distance.
  auto* out = static_cast<unsigned char*>(gFilterRecord->outData);
  for (std::int32_t y = 0; y < rect.bottom - rect.top; ++y)
    std::memcpy(out + static_cast<std::size_t>(y) * gFilterRecord->outRowBytes, in + static_cast<std::size_t>(y) * step,
                bytes);
  return true;
}
