/*
 * Holds a float plane with a margin on all sides and keeps the image's region on the interior, so
 * that filters can read past the edges. Copying in fills the interior and then tiles it
 * periodically into the margins; adding and transposing widen the region to the whole image for
 * the call and then restore it. Code that changes the interior directly must call wrapBorder
 * before the margins are read again. copyIn, copyOut and copyFrom return 0 for success, add and
 * transposeTo 1.
 */
#include "ovenhlib/wavelets/CWaveletPlane.h"

#include <climits>
#include <cstring>
#include <new>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/transpose.h"
#include "ovutils/blockproc/rowbands.h"

CWaveletPlane::CWaveletPlane(ImSize nominal, int planeKind, int borderWidth) : kind(planeKind), margin(borderWidth) {
  if (nominal.width <= 0 || nominal.height <= 0 || (nominal.width & 1) || (nominal.height & 1) || borderWidth < 0)
    throw static_cast<int>(errOddWaveletPlane);
  size = nominal;
  // Summed in 64 bits so that the range tests come before the narrowing to int. An interior 8 wide
  // with margin 5 makes 8 + 10 + 1 = 19 columns; tile leaves the last column and row alone.
  const long long w = logicalWidth() + 2LL * margin + 1;
  const long long h = logicalHeight() + 2LL * margin + 1;
  if (w >= INT_MAX) throw static_cast<int>(errImageAllocWide);
  if (h >= INT_MAX) throw static_cast<int>(errImageAllocTall);
  image = new (std::nothrow) GIMG<float>(static_cast<int>(w), static_cast<int>(h));
  if (!image) throw static_cast<int>(errWorkAlloc);
  // Zeroed so that the margins the filters pass over but never fill hold finite values; a
  // transform makes dozens of these at once, so the workers clear them and fault their pages
  // in together.
  forRowBands(image->height, image->width, [&](int y0, int rows) {
    imaging::set(0.0f, image->row(y0), image->step, {image->width, rows});
  });
  setInteriorRoi();
}

CWaveletPlane::~CWaveletPlane() noexcept(false) { delete image; }

// Expects a region that covers the whole image, as in a new image or after resetRoi, because the
// interior is reached by a shift.
void CWaveletPlane::setInteriorRoi() {
  image->shiftRoi(margin, margin);
  image->roiWidth = logicalWidth();
  image->roiHeight = logicalHeight();
}

// Ignores kind and nominal size. Equal interiors and margins also mean equal whole images, which
// add relies on.
bool CWaveletPlane::sameGeometry(const CWaveletPlane& other) const {
  return margin == other.margin && image->roiWidth == other.image->roiWidth &&
         image->roiHeight == other.image->roiHeight;
}

int CWaveletPlane::add(CWaveletPlane& other) {
  if (!sameGeometry(other)) return 0;
  // Margins are added along with the interiors, so two periodic planes give a periodic sum without
  // another wrap. The result 1 only says that the geometry matched; the primitive's outcome is in
  // image->status.
  image->resetRoi();
  other.image->resetRoi();
  image->status = imaging::addInPlace(other.image->data, other.image->step, image->data, image->step,
                                      {image->width, image->height});
  setInteriorRoi();
  // A plane added to itself has its interior set already; a second call would not start from the
  // whole image.
  if (&other != this) other.setInteriorRoi();
  return 1;
}

int CWaveletPlane::transposeTo(CWaveletPlane& dst) {
  if (&dst == this || dst.margin != margin || dst.image->roiWidth != image->roiHeight ||
      dst.image->roiHeight != image->roiWidth)
    return 0;
  // The margins are transposed too, left becoming top, so a periodic border stays periodic in dst.
  image->resetRoi();
  dst.image->resetRoi();
  const imaging::Status s =
      imaging::transpose(image->data, image->step, dst.image->data, dst.image->step, {image->width, image->height});
  // Both regions go back to the interiors also on failure, so that no later reader of the
  // planes' regions sees the whole area.
  setInteriorRoi();
  dst.setInteriorRoi();
  return s == imaging::ok ? 1 : 0;
}

// Repeats the top left wc x hc samples, both at least 1, over the rest of the interior and the
// margins. The period is wc, not W: with W = 8, wc = 6 and margin 5, the right loop fills r[6] to
// r[12], and r[12] copies r[6], itself a copy of r[0]. Both loops must therefore run outwards from
// the content.
void CWaveletPlane::tile(int wc, int hc) {
  const int W = logicalWidth(), H = logicalHeight();
  for (int y = 0; y < hc; ++y) {
    float* r = at(0, y);
    for (int k = 0; k < margin; ++k) r[-1 - k] = r[wc - 1 - k];
    for (int t = 0; t < W - wc + margin; ++t) r[wc + t] = r[t];
  }
  // Whole rows including the margins just filled; in increasing order, so that a margin wider
  // than the interior repeats rows written a moment earlier.
  const std::size_t rowBytes = sizeof(float) * (static_cast<std::size_t>(W) + 2 * static_cast<std::size_t>(margin));
  for (int k = 0; k < margin; ++k) std::memcpy(at(-margin, -1 - k), at(-margin, hc - 1 - k), rowBytes);
  for (int t = 0; t < H - hc + margin; ++t) std::memcpy(at(-margin, hc + t), at(-margin, t), rowBytes);
}

int CWaveletPlane::copyIn(const float* src, int srcStep, ImSize srcSize) {
  const int W = logicalWidth(), H = logicalHeight();
  // For W = 8 a source 4 wide is accepted and tiled, 3 is refused, and one wider than 8 is
  // cropped.
  if (srcSize.width < W / 2 || srcSize.height < H / 2) return 2;
  const int wc = std::min(srcSize.width, W), hc = std::min(srcSize.height, H);
  // With an interior 1 wide, W / 2 is 0 and an empty source passes the test above; this one stops
  // it before tile.
  if (wc < 1 || hc < 1) return 2;
  if (imaging::copy(src, srcStep, image->roi, image->step, {wc, hc}) != imaging::ok) return 2;
  tile(wc, hc);
  return 0;
}

int CWaveletPlane::copyOut(float* dst, int dstStep, ImSize dstSize) const {
  // Copies the part common to both sizes from the top left; any remainder of dst is left as it
  // was, and an empty overlap counts as success.
  const int w = std::min(dstSize.width, logicalWidth()), h = std::min(dstSize.height, logicalHeight());
  if (w < 1 || h < 1) return 0;
  return imaging::copy(static_cast<const float*>(image->roi), image->step, dst, dstStep, {w, h}) == imaging::ok ? 0 : 2;
}

int CWaveletPlane::copyFrom(const GIMG<float>& src) {
  const int W = logicalWidth(), H = logicalHeight();
  // Unlike copyIn, a source smaller than the interior is refused rather than tiled; a larger one
  // is cropped.
  if (src.roiWidth < W || src.roiHeight < H) return 2;
  if (imaging::copy(static_cast<const float*>(src.roi), src.step, image->roi, image->step, {W, H}) != imaging::ok)
    return 2;
  wrapBorder();
  return 0;
}

// With the full interior as content, only the margins are written.
void CWaveletPlane::wrapBorder() { tile(logicalWidth(), logicalHeight()); }
