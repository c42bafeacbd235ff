/*
 * Sharpens a luma plane in place, then blurs, shifts and realigns the two chroma planes that
 * belong to it. The main routine runs up to four optional steps in a fixed order, and later steps
 * read what earlier ones wrote: the alignment search compares against luma that may already be
 * enhanced and moves chroma that may already be blurred and shifted. Scratch planes are tied to
 * guard objects declared beside them.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enhedge.h"

namespace {

// new(x, y) = old(x - sx, y - sy), the nearest edge sample where that lies outside.
void shiftPlane(ImPlane<float>& p, int sx, int sy, ImPlane<float>& work) {
  const int w = p.size.width, h = p.size.height;
  // The copy is needed because the shift writes back into p: reading p directly would pick up
  // samples already overwritten. work must be at least as large as p.
  for (int y = 0; y < h; ++y) std::memcpy(work.row(y), p.row(y), sizeof(float) * w);
  for (int y = 0; y < h; ++y) {
    const float* s = work.row(std::clamp(y - sy, 0, h - 1));
    float* d = p.row(y);
    for (int x = 0; x < w; ++x) d[x] = s[std::clamp(x - sx, 0, w - 1)];
  }
}

// Adding 0.4 before truncating raises the radius near a fraction of 0.6: 0.5 gives 0, 1.5 gives 1
// and 2.7 gives 3. Larger values stop at 6.
int searchRadius(float sigma) { return std::min(6, static_cast<int>(std::trunc(static_cast<double>(sigma) + 0.4))); }

}  // namespace

// For each interior pixel, finds the nearby offset whose smoothed luma is closest to the pixel's
// own unsmoothed luma, and takes both chroma samples from there. Returns 0 before touching the
// outputs when a chroma plane fails the size check, otherwise 1.
int alignChromaToLuma(const float align[3], const ImPlane<float>& luma, const ImPlane<float>& chroma1,
                      const ImPlane<float>& chroma2, ImPlane<float>& out1, ImPlane<float>& out2) {
  const int w = luma.size.width, h = luma.size.height;
  if (!planeCovers(chroma1, w, h) || !planeCovers(chroma2, w, h)) return 0;
  ImPlane<float> smooth, cost;
  PlaneRelease<ImPlane<float>> relS(smooth), relC(cost);
  copyPlane(luma, smooth);
  allocPlane(cost, w, h);
  reallocPlane(out1, w, h);
  reallocPlane(out2, w, h);
  // Start from unchanged chroma: the search writes only the interior, and the early returns below
  // leave these copies as the result.
  for (int y = 0; y < h; ++y) {
    std::memcpy(out1.row(y), chroma1.row(y), sizeof(float) * w);
    std::memcpy(out2.row(y), chroma2.row(y), sizeof(float) * w);
  }
  if (w == 0 || h == 0) return 1;
  gauss7Filter_32f(smooth, align[0], align[1]);

  const int rx = searchRadius(align[0]), ry = searchRadius(align[1]);
  const int x0 = rx, x1 = w - rx, y0 = ry, y1 = h - ry;
  if (x1 <= x0 || y1 <= y0) return 1;
  for (int y = y0; y < y1; ++y) std::fill(cost.row(y) + x0, cost.row(y) + x1, 1e9f);
  // The weight favours near offsets: with rx = ry = 1 the centre costs 1.0 times the luma
  // difference, a side neighbour 1.15 times and a corner 1.3 times.
  for (int dy = -ry; dy <= ry; ++dy)
    for (int dx = -rx; dx <= rx; ++dx) {
      // With no search radius only the own offset exists; its weight does not matter.
      const float wgt = rx + ry == 0 ? 1.f : static_cast<float>(1.0 + 0.3 * (std::abs(dx) + std::abs(dy)) / (rx + ry));
      for (int y = y0; y < y1; ++y) {
        const float* s = smooth.row(y + dy) + dx;
        const float* l = luma.row(y);
        const float* c1 = chroma1.row(y + dy) + dx;
        const float* c2 = chroma2.row(y + dy) + dx;
        float* b = cost.row(y);
        float* o1 = out1.row(y);
        float* o2 = out2.row(y);
        for (int x = x0; x < x1; ++x) {
          const float c = std::abs(s[x] - l[x]) * wgt;
          // The strict comparison keeps the first offset in scan order when costs are equal.
          const bool take = c < b[x];
          b[x] = take ? c : b[x];
          o1[x] = take ? c1[x] : o1[x];
          o2[x] = take ? c2[x] : o2[x];
        }
      }
    }
  // Pixels whose luma is close to its local mean keep their own chroma.
  const float threshold = align[2];
  for (int y = y0; y < y1; ++y) {
    const float* s = smooth.row(y);
    const float* l = luma.row(y);
    const float* c1 = chroma1.row(y);
    const float* c2 = chroma2.row(y);
    float* o1 = out1.row(y);
    float* o2 = out2.row(y);
    for (int x = x0; x < x1; ++x)
      if (std::abs(s[x] - l[x]) < threshold) {
        o1[x] = c1[x];
        o2[x] = c2[x];
      }
  }
  return 1;
}

int enhEdgeChroma4P(EnhEdgeParams& params, ImPlane<float>& luma, ImPlane<float>& chroma1, ImPlane<float>& chroma2) {
  EnhEdge& e = params.edge;
  const int w = luma.size.width, h = luma.size.height;
  if (e.offset > 1.f || e.gain > 1.f || static_cast<double>(e.sigmaX) > 0.45 || static_cast<double>(e.sigmaY) > 0.45) {
    ImPlane<float> enhanced;
    PlaneRelease<ImPlane<float>> rel(enhanced);
    allocPlane(enhanced, w, h);
    e.enhance(luma, enhanced);
    // The luma has to be replaced here because the alignment step further down searches in it.
    copyPlane(enhanced, luma);
  }
  if (static_cast<double>(params.chromaSigmaX) > 0.4 || static_cast<double>(params.chromaSigmaY) > 0.4) {
    gauss7Filter_32f(chroma1, params.chromaSigmaX, params.chromaSigmaY);
    gauss7Filter_32f(chroma2, params.chromaSigmaX, params.chromaSigmaY);
  }
  if (params.chromaShiftX != 0 || params.chromaShiftY != 0) {
    // The limited shifts are stored back into params, so the caller's record changes too.
    params.chromaShiftX = std::clamp(params.chromaShiftX, -7, 7);
    params.chromaShiftY = std::clamp(params.chromaShiftY, -7, 7);
    for (ImPlane<float>* c : {&chroma1, &chroma2}) {
      if (c->size.width == 0 || c->size.height == 0) continue;
      ImPlane<float> work;
      PlaneRelease<ImPlane<float>> rel(work);
      allocPlane(work, c->size.width, c->size.height);
      shiftPlane(*c, params.chromaShiftX, params.chromaShiftY, work);
    }
  }
  if (static_cast<double>(params.alignSigmaX) > 0.4 || static_cast<double>(params.alignSigmaY) > 0.4) {
    const float align[3] = {params.alignSigmaX, params.alignSigmaY, params.alignThreshold};
    ImPlane<float> a1, a2;
    PlaneRelease<ImPlane<float>> rel1(a1), rel2(a2);
    // The results go to separate planes because the search still reads neighbouring chroma while
    // it writes; they replace the inputs only after it has finished.
    if (alignChromaToLuma(align, luma, chroma1, chroma2, a1, a2)) {
      copyPlane(a1, chroma1);
      copyPlane(a2, chroma2);
    }
  }
  return 1;
}
