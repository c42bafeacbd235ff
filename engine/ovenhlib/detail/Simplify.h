// Area simplification and its relatives on float planes in 0..1, all built on the max-tree
// area filter: an alternating sequential series of area openings and closings, a cartoon-like
// structure simplification that steepens edges by toggle mapping first, an edge-strength map
// and a band-pass over structure sizes.
//
// Every method works on each plane's region of interest in place and sizes its 8-bit work
// images by it. Failures raise plain int codes: 108 when a derivative buffer cannot be had,
// 109 when the area filter fails, and the image containers' codes (102, 112, 113 on
// allocation, 103 on a damaged guard row).
#pragma once

#include "ovutils/containers/ovimg.h"

class CAreaSimplify {
 public:
  double ratio = 2.0;  // factor between successive areas of the series
  int steps = 3;       // length of the series

  // The series of open and close steps whose areas rise by `ratio` to `area` (the largest
  // structure removed, in pixels), on the plane quantised to 8 bits (factor 255.5 in place).
  // Returns 0.
  int areaOpenCloseSeq(GIMG<float>& plane, int area);

  // One area opening of an 8-bit image as it stands (its minimum not shifted to 0) when area
  // is above 1. Returns 1.
  int areaOpen8u(GIMG<unsigned char>& image, int area);

  // Per plane: toggle mapping of strength `toggle` (0.01 or less: none), then the series of
  // areaOpenCloseSeq. planes holds three plane pointers (null entries are skipped), processed
  // in parallel. Returns 0.
  int Simplify(GIMG<float>** planes, float toggle, int area);

  // Toggle mapping of an 8-bit image in place: each pixel moves to the nearer of its n-fold
  // 3 x 3 dilation and erosion (a tie takes the dilation), n the integer part of `amount`
  // limited to 32; a fractional part above 0.06 blends in one further step with that weight.
  // Returns 1.
  int toggleContrast(GIMG<unsigned char>& image, float amount);
  // The same with a whole number of steps (below 1: unchanged) and no blend. Returns 1.
  int toggleContrastPlain(GIMG<unsigned char>& image, int count);
  // count times a 3 x 3 maximum of the interior followed by replication of the frame. Returns 1.
  int dilate3x3Repeat(GIMG<unsigned char>& image, int count);
  // Soft erosion and dilation with a Gaussian structuring function of creatGaussianMorph_32s
  // (scale -255 for the erosion, 255 for the dilation) on (2r + 1)^2 taps, r the integer part
  // of 1.5 sigma + 0.49 and at least 1; borders replicated. dst must have src's region size,
  // else nothing is written. Return 1.
  int erodeGaussMorph(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, float sigma);
  int dilateGaussMorph(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, float sigma);

  // Replaces each of three planes by a Sobel edge-strength map in 0..1. mode 1 and 3 use the
  // 3 x 3 mask, others the 5 x 5 one; mode 2 and above confine the map to Canny edges.
  // preArea and postArea clean the 8-bit map by area filters before and after, sigma above
  // 0.33 thickens it by a soft dilation; strength below 0.001 leaves the planes untouched.
  // Returns 0.
  int Edge(GIMG<float>** planes, int mode, float preArea, float strength, int threshold, float postArea, float sigma);

  // Replaces the plane by its band of structure sizes between smallArea and largeArea: bright
  // minus dark structures around 0, softly thresholded, scaled by gain / 255.5 and bent by a
  // sign-keeping power curve of exponent gamma. smallArea >= largeArea gives a zero plane.
  // Returns 0.
  int Bandpass(GIMG<float>& plane, int smallArea, float softness, int largeArea, float gain, float gamma);
};
