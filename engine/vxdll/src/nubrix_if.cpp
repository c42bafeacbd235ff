// The JPEG-artefact export: forwards to the removal core and returns its result. Nothing is
// caught here: the core's allocation failures reach the caller as raised.
#include "nubrix_if.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "nubrix.h"
#include "ovilumeno40.h"
#include "ovlibutils.h"

std::string nubrixTraceLine(int sixteenBit, const void* pixels, int pixelStep, int rowStep, int width, int height,
                            unsigned char quality, int mode, int shiftStep, int spare, int rc) {
  char line[256];
  std::snprintf(line, sizeof line, "%d %" PRIxPTR " %d %d %d %d  %d %d %d %d  rc=%d", sixteenBit,
                reinterpret_cast<std::uintptr_t>(pixels), pixelStep, rowStep, width, height, static_cast<int>(quality),
                mode, shiftStep, spare, rc);
  return line;
}

int ovNubrix(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height, unsigned char quality,
             int mode, int shiftStep, int spare) {
  // The export's row step counts bytes and the core's samples; a 16-bit row step that is not a
  // whole number of samples cannot describe the image.
  const int sampleBytes = sixteenBit ? 2 : 1;
  const int rc = rowStep % sampleBytes != 0 ? 0
                                            : ov_nubrix(sixteenBit, pixels, pixelStep, rowStep / sampleBytes, width,
                                                        height, quality, mode, shiftStep);
  if (isTraceOn())
    traceMsg("F: ovNubrix",
             nubrixTraceLine(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep, spare, rc)
                 .c_str());
  return rc;
}
