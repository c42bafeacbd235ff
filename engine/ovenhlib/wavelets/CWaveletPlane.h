// A float plane with a periodic border of `margin` samples on every side, so that the
// dual-tree transform's filters run across the plane's edges as circular convolutions
// without bounds tests. It serves as the transform's input, its bands and its work planes.
#pragma once

#include "ovutils/containers/implane.h"
#include "ovutils/containers/ovimg.h"

class CWaveletPlane {
 public:
  int kind = 0;  // 0: full-size plane; 1: lowpass band; 2..4: detail bands (interior is half the nominal size)
  GIMG<float>* image = nullptr;
  ImSize size;  // nominal size, both even
  int margin = 0;

  // Throws 2 for a nominal size that is odd or not positive or a negative margin, 1 when the image
  // object cannot be made, and the image container's codes (102, 112, 113) when its buffer
  // cannot be allocated. The samples start out zero.
  CWaveletPlane(ImSize nominal, int kind, int margin);
  CWaveletPlane(const CWaveletPlane&) = delete;
  CWaveletPlane& operator=(const CWaveletPlane&) = delete;
  // The image raises 103 here when its guard row was damaged.
  ~CWaveletPlane() noexcept(false);

  // Interior (logical) size.
  int logicalWidth() const { return kind == 0 ? size.width : (size.width + 1) >> 1; }
  int logicalHeight() const { return kind == 0 ? size.height : (size.height + 1) >> 1; }

  // Interior sample (x, y); x and y may reach into the border.
  float* at(int x, int y) const { return image->roiRow(y) + x; }

  // Moves the image's region from the whole allocated area to the interior.
  void setInteriorRoi();
  bool sameGeometry(const CWaveletPlane& other) const;

  // this += other over the whole allocated area; 0 (nothing done) when the geometries differ,
  // else 1 with the primitive's status in image->status.
  int add(CWaveletPlane& other);
  // dst[x][y] = this[y][x] over the whole allocated area; 1 on success, 0 (nothing changed)
  // when dst's geometry is not the transpose of this one's or the transposition fails.
  int transposeTo(CWaveletPlane& dst);

  // Fills the interior from the top-left min(sw, W') x min(sh, H') samples of src and tiles
  // them periodically over the interior and the margins. 2 (plane unchanged) when the source is
  // smaller than half the interior in either direction or cannot be read; else 0.
  int copyIn(const float* src, int srcStep, ImSize srcSize);
  // Copies the top-left min(dw, W') x min(dh, H') interior samples out; 2 (nothing written)
  // when the destination cannot be written; else 0.
  int copyOut(float* dst, int dstStep, ImSize dstSize) const;
  // Copies W' x H' samples from src's region into the interior and wraps the border; 2 (plane
  // unchanged) when that region is smaller than the interior; else 0.
  int copyFrom(const GIMG<float>& src);
  // Refills the margins periodically from the interior.
  void wrapBorder();

 private:
  // Steps 3 and 4 of the periodic fill: tiles the top-left wc x hc interior samples.
  void tile(int wc, int hc);
};
