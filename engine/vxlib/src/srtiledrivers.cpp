/*
 * Runs the temporal filter on packed colour frames by converting them to YCbCr planes, filtering
 * the window and converting the middle result back. One entry cuts a tile with a surrounding
 * margin out of full frames and writes only the tile to a separate destination; the other takes
 * ready-made tiles and overwrites the middle one. The planes are private copies, which matters
 * because the filter sharpens its input in place.
 */
#include "vxlib/srtiledrivers.h"

#include <vector>

#include "vxlib/packedrgb.h"
#include "vxlib/sr_tempfilt.h"
#include "vxlib/srtiles.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;

// Records of one call, released together.
struct Records {
  // The destructor also runs when a later allocation throws. Copying is disabled because two
  // records would free the same planes.
  std::vector<Planes8> frames;
  Planes8 work, output;
  explicit Records(int n) : frames(static_cast<size_t>(n)) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;
  ~Records() {
    for (auto& f : frames) freePlanes3(&f);
    freePlanes3(&work);
    freePlanes3(&output);
  }
};

// Search range per frame step; the margin computed in the tile entry relies on this 4.
const int kRange[2] = {4, 4};

}  // namespace

int sr_filt_NFrameTile_8u(int mode, unsigned char* const frames[], int colourByte, const int steps[], int W, int H,
                          int N, int x, int y, int w, int h, unsigned char* dst, int dstStep, float spread,
                          float lumaGain, float refWeight, float chromaGain, const int bandLevels[2],
                          float temporalShare, int diagnostic) {
  if (N != 3 && N != 5 && N != 7 && N != 9) return 0;
  if (mode == 1 || mode == 2) return 1;
  if (mode != 0 || (colourByte != 0 && colourByte != 1)) return 0;
  // The filter leaves 4 * half + 8 pixels unfiltered on each side, so this margin keeps the whole
  // tile inside the filtered area with 4 to spare. For N = 3, m is 16 against 12.
  const int half = N / 2, m = 4 * half + 12;
  // Clips the tile at the right and bottom edges: W = 100, x = 90, w = 20 gives cw = 10.
  const int cw = x + w <= W ? w : W - x, ch = y + h <= H ? h : H - y;
  const int pw = cw + 2 * m, ph = ch + 2 * m;
  Records rec(N);
  allocPlanes3(rec.work, pw, ph);
  for (int i = 0; i < N; ++i) {
    allocPlanes3(rec.frames[i], pw, ph);
    getTileYCbCr_8uC4(frames[i], colourByte, steps[i], W, H, x - m, y - m, rec.frames[i], rec.work);
  }
  allocPlanes3(rec.output, pw, ph);
  sr_filt_NFrame_8uP3(rec.frames.data(), half, &rec.output, spread, lumaGain, refWeight, chromaGain, bandLevels,
                      temporalShare, kRange, diagnostic);
  putTileYCbCr_8uC4(rec.output, m, m, dst, colourByte, dstStep, W, H, x, y, cw, ch, diagnostic == 0, rec.work);
  return 1;
}

int sr_filt_NFrameTile_8uEx(unsigned char* const tiles[], int a, int W, int H, float spread, float lumaGain,
                            float refWeight, float chromaGain, const int bandLevels[2], float temporalShare,
                            const float keySigma[2], int diagnostic) {
  // Keeps the window within the nine frames the filter accepts.
  if (a < 0 || a > 4) return 0;
  const int n = 2 * a + 1;
  Records rec(n);
  allocPlanes3(rec.work, W, H);
  for (int i = 0; i < n; ++i) {
    allocPlanes3(rec.frames[i], W, H);
    frameToYCbCr_8uP3(tiles[i], 3 * W, W, H, rec.frames[i], rec.work);
  }
  allocPlanes3(rec.output, W, H);
  sr_filt_NFrame_8uP3Ex(rec.frames.data(), a, &rec.output, spread, lumaGain, refWeight, chromaGain, bandLevels,
                        temporalShare, keySigma, kRange, diagnostic);
  // The whole tile is written back, including the border the filter only sharpened.
  ycbcrToFrame_8uP3(rec.output, tiles[a], W, H, diagnostic == 0, rec.work);
  return 1;
}
