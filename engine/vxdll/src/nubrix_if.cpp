// The JPEG-artefact export: forwards to the removal core and returns its result, 0 for an image
// it refused or could not process, which is then left as it was.
#include "vxdll/nubrix_if.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "ovilumeno40.h"
#include "ovutils/runtime/ovlibutils.h"
#include "vxdll/exportargs.h"
#include "vxlib/jpeg/nubrix.h"

std::string nubrixTraceLine(int sixteenBit, const void* pixels, int pixelStep, int rowStep, int width, int height,
                            unsigned char quality, int mode, int shiftStep, int spare, int rc) {
  char line[256];
  std::snprintf(line, sizeof line, "%d %" PRIxPTR " %d %d %d %d  %d %d %d %d  rc=%d", sixteenBit,
                reinterpret_cast<std::uintptr_t>(pixels), pixelStep, rowStep, width, height, static_cast<int>(quality),
                mode, shiftStep, spare, rc);
  return line;
}

namespace {

// The export's row step counts bytes and the core's samples: 16-bit samples must start on an
// even address with an even row step. A failure inside (memory above all) is raised before
// the image is written back.
int removeArtefacts(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height,
                    unsigned char quality, int mode, int shiftStep) {
  const int sampleBytes = sixteenBit ? 2 : 1;
  if (!samplesAligned(pixels, rowStep, sampleBytes)) return 0;
  return ov_nubrix(sixteenBit, pixels, pixelStep, rowStep / sampleBytes, width, height, quality, mode, shiftStep);
}

void traceCall(int sixteenBit, const void* pixels, int pixelStep, int rowStep, int width, int height,
               unsigned char quality, int mode, int shiftStep, int spare, int rc) {
  if (isTraceOn())
    traceMsg("F: ovNubrix",
             nubrixTraceLine(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep, spare, rc)
                 .c_str());
}

}  // namespace

int removeJpegArtefacts(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height,
                        unsigned char quality, int mode, int shiftStep, int spare) {
  const int rc = removeArtefacts(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep);
  traceCall(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep, spare, rc);
  return rc;
}

// No exception may leave the C export: for its outside callers a failure inside is a refusal.
int ovNubrix(int sixteenBit, void* pixels, int pixelStep, int rowStep, int width, int height, unsigned char quality,
             int mode, int shiftStep, int spare) {
  int rc = 0;
  try {
    rc = removeArtefacts(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep);
  } catch (...) {
    rc = 0;
  }
  traceCall(sixteenBit, pixels, pixelStep, rowStep, width, height, quality, mode, shiftStep, spare, rc);
  return rc;
}
