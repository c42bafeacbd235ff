/*
 * Enlarges pictures two times, or only in height for a single plane, by building planes of samples
 * at whole and half positions and weaving them together. A window tile takes its luma from seven
 * frames and its chroma from means within the middle frame; the packed RGB forms copy the source
 * out of the buffer before overwriting that buffer. In both, phases 0 to 3 stand for the source
 * position, half a pixel right, half a pixel down, and both. Sharpening, when asked for, works on
 * the woven picture before the conversion to RGB.
 */
#include "vxvideo/drivers/frameenlarge.h"

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/sr2xcores.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/drivers/packedrgb.h"
#include "vxvideo/drivers/srtiles.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;
using Plane8 = ImPlane<unsigned char>;
using srplanes::at;

// Columns and rows of surroundings cut on each side of a tile, so a tile 64 wide is worked on as
// 64 + 2 x 38 = 140 columns.
constexpr int kMargin = 38;

// Records of one call, released together.
template <class T>
struct EnlargeRecords {
  ImPlane3<T> frame, work, phases[4];
  Plane8 luma[7], lumaPhases[4], big;
  ImPlane<float> in, out;
  EnlargeRecords() = default;
  // The destructor frees the planes, so a copied record would free the same memory a second time.
  EnlargeRecords(const EnlargeRecords&) = delete;
  EnlargeRecords& operator=(const EnlargeRecords&) = delete;
  ~EnlargeRecords() {
    for (auto* p : {&frame, &work, &phases[0], &phases[1], &phases[2], &phases[3]}) freePlanes3(p);
    for (auto& p : luma) freePlane(&p);
    for (auto& p : lumaPhases) freePlane(&p);
    freePlane(&big);
    freePlane(&in);
    freePlane(&out);
  }
};

// Edge enhancement of the enlarged luma held in four phase planes.
void sharpenLuma(EnlargeRecords<unsigned char>& rec, float s) {
  Plane8* p = rec.lumaPhases;
  const int w2 = 2 * p[0].size.width, h2 = 2 * p[0].size.height;
  const imaging::Size roi{w2, h2};
  allocPlane(rec.big, w2, h2);
  // The filter needs true neighbours at the doubled resolution, so the four phases are woven into
  // one plane first.
  interleave4To2x_8u(p[0], p[1], p[2], p[3], rec.big);
  allocPlane(rec.in, w2, h2);
  allocPlane(rec.out, w2, h2);
  imaging::convert(rec.big.data, rec.big.step, rec.in.data, rec.in.step, roi);
  // The factor is 1 / 255: the enhancer gets luma on a 0..1 scale, and the later multiplication by
  // 255 undoes this before the conversion back to bytes.
  imaging::mulC(0.003921569f, rec.in.data, rec.in.step, roi);
  EnhEdge enhancer(1.25f, 1.25f, 0.0001f, 1.0, 1.0);
  enhancer.gain = 3.0f * s;
  enhancer.offset = s;
  enhancer.enhance(rec.in, rec.out);
  imaging::mulC(255.0f, rec.out.data, rec.out.step, roi);
  imaging::convert(rec.out.data, rec.out.step, rec.big.data, rec.big.step, roi);
  // The result returns to the same four phases, so tilePhases picks up sharpened luma without
  // knowing whether this step ran.
  split2xTo4_8u(rec.big, p[0], p[1], p[2], p[3]);
}

// Phase records of the tile: the enlarged luma, and the chroma of the middle frame with its
// half-sample phases the rounded means of the neighbours (the diagonal one of the two means).
void tilePhases(EnlargeRecords<unsigned char>& rec, int cw, int ch) {
  const imaging::Size roi{cw, ch};
  const Planes8& f = rec.frame;
  for (int k = 0; k < 4; ++k) {
    allocPlanes3(rec.phases[k], cw, ch);
    // The copy starts at (38, 38) and covers cw x ch samples, which drops the margin and also the
    // extra row that an odd tile height adds.
    imaging::copy(pixelAt(rec.lumaPhases[k], kMargin, kMargin), rec.lumaPhases[k].step, rec.phases[k].p0,
                  rec.phases[k].step, roi);
  }
  for (int c = 1; c < 3; ++c) {
    const unsigned char* k = at(f, c, kMargin, kMargin);
    // The neighbours of the last tile column and row lie in the margin, so these reads stay inside
    // the record without special edge handling.
    const unsigned char* right = at(f, c, kMargin + 1, kMargin);
    const unsigned char* below = at(f, c, kMargin, kMargin + 1);
    auto out = [&](int p) { return rec.phases[p].plane(c); };
    const int s = rec.phases[0].step;
    imaging::copy(k, f.step, out(0), s, roi);
    // The final argument 1 halves the sum: samples 100 and 104 give 102.
    imaging::addScaled(k, f.step, right, f.step, out(1), s, roi, 1);
    imaging::addScaled(k, f.step, below, f.step, out(2), s, roi, 1);
    // Built from the two means just written, so it must come last. With 100 here, 104 to the right
    // and 108 below, the means are 102 and 104 and the diagonal is 103; the diagonal neighbour
    // itself is not read.
    imaging::addScaled(out(1), s, out(2), s, out(3), s, roi, 1);
  }
}

}  // namespace

int sr_2X_7Frame_8uC4(unsigned char* const frames[7], int colourByte, const int steps[7], int W, int H, int N, int x,
                      int y, int w, int h, unsigned char* dst, int dstStep, const float spread[4], float sharpen,
                      const float refWeight[4], const int bandLevels[2], const float temporalShare[4], int diagnostic) {
  if (N != 7 || !dst) return 0;
  // Clips the tile at the right and bottom: x = 64, w = 64 in a frame 100 wide leaves cw = 36.
  const int cw = x + w <= W ? w : W - x, ch = y + h <= H ? h : H - y;
  // An odd tile height gets one more row so that the padded height is even: ch = 35 gives 35 + 76
  // + 1 = 112.
  const int pw = cw + 2 * kMargin, ph = ch + 2 * kMargin + (ch % 2 != 0 ? 1 : 0);
  // Negative for tiles near the top or left edge, for example -38 at x = 0.
  const int x0 = x - kMargin, y0 = y - kMargin;
  EnlargeRecords<unsigned char> rec;
  allocPlanes3(rec.frame, pw, ph);
  allocPlanes3(rec.work, pw, ph);
  // The middle frame is fetched before any output is written, so a refusal here leaves dst
  // untouched; the destructor of rec releases what was allocated.
  if (!getTileYCbCr_8uC4(frames[3], colourByte, steps[3], W, H, x0, y0, rec.frame, rec.work)) return 0;

  float share[4] = {temporalShare[0], temporalShare[1], temporalShare[2], temporalShare[3]};
  bool missing[7] = {};
  for (int i = 0; i < 7; ++i) {
    allocPlane(rec.luma[i], pw, ph);
    missing[i] = getTileLuma_8uC4(frames[i], colourByte, steps[i], W, H, x0, y0, rec.luma[i]) == 0;
    // One missing neighbour switches off the temporal share of all four entries, not just its own.
    // Only the local copy changes.
    if (missing[i]) share[0] = share[1] = share[2] = share[3] = 0.0f;
  }
  // A missing neighbour stands in as the middle luma: spatial candidates never read it, and
  // the sharpening that runs over every frame then meets defined samples.
  for (int i = 0; i < 7; ++i)
    if (missing[i]) copyPlane(rec.luma[3], rec.luma[i]);
  // Gives the still empty phase planes their size, which sharpenLuma later reads from phase 0.
  for (Plane8& p : rec.lumaPhases) copyPlane(rec.luma[3], p);

  // Above 1.0001 only half of the excess counts: 1.5 becomes 1.25. The edge enhancement below
  // therefore starts at a sharpen of about 1.1.
  const float s = sharpen <= 1.0001f ? sharpen : 1.0f + (sharpen - 1.0f) * 0.5f;
  Plane8* lp = rec.lumaPhases;
  sr_2X_NFrame_8u(rec.luma, 3, lp[0], lp[1], lp[2], lp[3], spread, s, refWeight, bandLevels, share, diagnostic);
  if (static_cast<double>(s) > 1.05) sharpenLuma(rec, s);

  // Has to follow sharpenLuma, because it copies the luma phases into the records that are written
  // out.
  tilePhases(rec, cw, ch);
  put2xPhasesYCbCr_8uC4(rec.phases[0], rec.phases[1], rec.phases[2], rec.phases[3], 0, 0, dst, colourByte, dstStep,
                        2 * W, 2 * H, x, y, cw, ch, diagnostic == 0, rec.work);
  return 1;
}

int enlargeFrame2x_8u(unsigned char* buf, int W2, int H2, const float enlargeA[4], const float enlargeB[4],
                      float sharpen, float sigma, float gain, int enlargeC, int rawOutput) {
  // Odd sizes round down, so W2 = 101 gives w = 50 and 100 enlarged columns, while rows stay 303
  // bytes apart.
  const int w = W2 / 2, h = H2 / 2, step = 3 * W2;
  EnlargeRecords<unsigned char> rec;
  allocPlanes3(rec.frame, w, h);
  allocPlanes3(rec.work, w, h);
  // The source shares the buffer with the result, so it is read completely into planes before the
  // first write to buf.
  frameToYCbCr_8uP3(buf, step, w, h, rec.frame, rec.work);
  for (Planes8& p : rec.phases) copyPlane(rec.frame, p);
  Planes8* p = rec.phases;
  sn2x_8uYUV(rec.frame, p[0], p[1], p[2], p[3], enlargeA, enlargeB, enlargeC, rawOutput);
  if (static_cast<double>(sharpen) > 1.01) {
    // Written unconverted (convert is 0) because the edge enhancement expects luma and chroma in
    // the packed pixels; the conversion to RGB follows it, whatever rawOutput says.
    put2xPhasesYCbCr_8uC3(p[0], p[1], p[2], p[3], buf, step, W2, H2, 0, rec.work);
    enhEdgeYuv_8u(buf, 3, step, W2, H2, sharpen, 0.0001, sigma, sigma, gain, 1.0, 1.0, 0, 0, 1.5, 1.5, 0.5);
    imaging::ycbcrToRgb8u(buf, step, buf, step, {W2, H2}, 3, 0);
  } else {
    put2xPhasesYCbCr_8uC3(p[0], p[1], p[2], p[3], buf, step, W2, H2, rawOutput == 0, rec.work);
  }
  return 1;
}

int enlargeFrame2x_16s(short* buf, int W2, int H2, const float enlargeA[4], const float enlargeB[4], float sharpen,
                       float sigma, float gain, int enlargeC, int rawOutput) {
  const int w = W2 / 2, h = H2 / 2, pitch = 3 * W2;
  ImPlane3<short> frame, phases[4];
  // The guards free the planes on each way out, exceptions included.
  PlaneRelease<ImPlane3<short>> r0(frame), r1(phases[0]), r2(phases[1]), r3(phases[2]), r4(phases[3]);
  allocPlanes3(frame, w, h);
  frameToYUV_16sP3(buf, pitch, w, h, frame);
  for (auto& p : phases) copyPlane(frame, p);
  sn2x_16sYUV(frame, phases[0], phases[1], phases[2], phases[3], enlargeA, enlargeB, enlargeC, rawOutput);
  if (static_cast<double>(sharpen) > 1.01) {
    put2xPhasesYUV_16sC3(phases[0], phases[1], phases[2], phases[3], buf, pitch, W2, H2, 0);
    // The enhancement and the final conversion take the row distance in bytes, the phase writer in
    // samples: W2 = 100 gives a pitch of 300 and 600 bytes.
    const int bytes = 2 * pitch;
    enhEdgeYuv_16sC3(buf, bytes, W2, H2, sharpen, 0.0001, sigma, sigma, gain, 1.0, 1.0, 0, 0, 1.5, 1.5, 0.5);
    yuv2rgb_16sC3I(buf, bytes, W2, H2);
  } else {
    put2xPhasesYUV_16sC3(phases[0], phases[1], phases[2], phases[3], buf, pitch, W2, H2, rawOutput == 0);
  }
  return 1;
}

int enlargePlane12_8u(const unsigned char* src, int pixelStride, int rowStride, int w, int h, unsigned char* dst,
                      int dstRowStride, int fx, int fy) {
  if ((fx != 1 && fx != 2) || fy != 2 || w <= 0 || h <= 0 || !src || !dst) return 0;
  Plane8 work, out;
  PlaneRelease<Plane8> r1(work), r2(out);
  // Three extra samples on every side give the interpolation its surroundings.
  allocPlane(work, w + 6, h + 6);
  // Picks one channel out of interleaved data through pixelStride. The source is fully read here,
  // before dst is written.
  for (int r = 0; r < h; ++r)
    for (int col = 0; col < w; ++col)
      *pixelAt(work, 3 + col, 3 + r) =
          src[static_cast<std::ptrdiff_t>(r) * rowStride + static_cast<std::ptrdiff_t>(col) * pixelStride];
  // The frame around the copy repeats the source's edge, so the last half-sample means pair
  // the edge sample with itself.
  replicatePlaneBorder(work, 3, 3, 3, 3);
  allocPlane(out, w * fx, h * fy);
  // The last argument selects doubling of the height alone (1) or of both sizes (2), matching the
  // size of out.
  halfPelPlanes_8u(work, w, h, 3, 3, HalfPelOut{out.data, out.step}, fx == 1 ? 1 : 2);
  // Writes at the source's pixel stride, so with a stride of 2 bytes 0, 2, 4 of a row are set and
  // those between keep their content.
  for (int r = 0; r < h * fy; ++r)
    for (int col = 0; col < w * fx; ++col)
      dst[static_cast<std::ptrdiff_t>(r) * dstRowStride + static_cast<std::ptrdiff_t>(col) * pixelStride] =
          *pixelAt(out, col, r);
  return 1;
}
