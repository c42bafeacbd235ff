// 2x enlargement of three-plane YUV images (8-bit and 16-bit signed) by phase images, and the
// polyphase, half-sample and bilinear phase helpers.
//
// A phase image (dx, dy), dx and dy in {0, 1}, holds the value at input position
// (x + dx/2, y + dy/2); the enlarged image takes phase(dx, dy)(x, y) at (2x + dx, 2y + dy).
// Phases are indexed k = 0..3 in the order (0, 0), (1, 0), (0, 1), (1, 1).
//
// The polyphase filters write the region (3, 3) .. (W - 4, H - 4) of their output with fixed
// symmetric integer kernels (7 taps on a co-sited axis, 6 taps on a half-sample axis; the
// phase (1, 1) kernel sums to 1028, the others to 1024), each sum divided by the kernel sum,
// rounded to nearest (halves to even) and saturated. The range filter corrects the region
// inset by 6 against symmetric pairs of input samples weighted by their luma differences;
// the clamp limits a half-sample phase to the range of its nearest co-sited samples.
//
// Functions return 1, or 0 with nothing written for phase indices outside 0..1, for an
// output smaller than the input, and for the other refusals named below. Work planes are
// allocated per call (MemoryException, with what was allocated released).
#pragma once

#include "ovutils/containers/implane.h"

// Work record of the 8-bit range filter over the region inset by bx = by = 6.
struct PhaseRangeWork8u {
  PhaseRangeWork8u(int width, int height);  // of the input; work planes (W - 12) x (H - 12)
  PhaseRangeWork8u(const PhaseRangeWork8u&) = delete;
  PhaseRangeWork8u& operator=(const PhaseRangeWork8u&) = delete;
  ~PhaseRangeWork8u();
  // table[i] = trunc(254.999 * exp(-(i / s)^2)).
  void setStrength(float s);

  int bx = 6, by = 6;
  float w0 = 0.f;  // own weight of the interpolated value
  int pairCount = 0;
  const signed char (*pairs)[2] = nullptr;
  unsigned char table[256] = {};
  int medianCode = 0;  // 0 none, 3 a 5x5 median of the pair differences
  ImSize region;
  ImPlane3<float> acc;
  ImPlane<float> sum, recip;  // weight sums; the pair weights of one pass
  ImPlane<unsigned char> diff, weight;
};

// Work record of the 16-bit range filter: weights from a piecewise-linear curve of 13 knots
// sampling exp(-(d / s)^2) (the last knot at 1e30 with value 1e-30, so no weight is 0).
struct PhaseRangeWork16s {
  PhaseRangeWork16s(int width, int height);
  PhaseRangeWork16s(const PhaseRangeWork16s&) = delete;
  PhaseRangeWork16s& operator=(const PhaseRangeWork16s&) = delete;
  ~PhaseRangeWork16s();
  void setStrength(float s);

  int bx = 6, by = 6;
  float w0 = 0.f;
  int pairCount = 0;
  const signed char (*pairs)[2] = nullptr;
  int levelCount = 13;
  float levels[13] = {};
  const float* values = nullptr;
  int medianCode = 0;
  ImSize region;
  ImPlane3<float> acc;
  ImPlane<float> sum, weights;
  ImPlane<short> diff, scratch;
};

// s[k] is phase k's range strength (luma units of the data), r[k] its own weight; a phase
// with s[k] <= 0.1 stays the polyphase result. Corrected half-sample phases are clamped
// after the first range pass, and again after the second when clampFlag is not 0. Where all
// weights of a sample are 0 (own weight 0) the sample keeps its interpolated value.
int sn2x_8uYUV(const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& out00, ImPlane3<unsigned char>& out10,
               ImPlane3<unsigned char>& out01, ImPlane3<unsigned char>& out11, const float s[4], const float r[4],
               int clampFlag, int ignored);
int sn2x_16sYUV(const ImPlane3<short>& in, ImPlane3<short>& out00, ImPlane3<short>& out10, ImPlane3<short>& out01,
                ImPlane3<short>& out11, const float s[4], const float r[4], int clampFlag, int ignored);

int rangeFilterPhase_8uYUV(PhaseRangeWork8u& work, const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& phase,
                           int dx, int dy);
int rangeFilterPhase_16sYUV(PhaseRangeWork16s& work, const ImPlane3<short>& in, ImPlane3<short>& phase, int dx, int dy);

// Half-sample phases only, inside the frame bx, by, against the co-sited phase `ref`: a luma
// above (below) every nearest reference luma becomes the largest (smallest) of them and
// takes that sample's chroma. Returns 1; nothing happens for (0, 0) or other indices.
int clampPhase_8uYUV(ImPlane3<unsigned char>& phase, int dx, int dy, int bx, int by,
                     const ImPlane3<unsigned char>& ref);
int clampPhase_16sYUV(ImPlane3<short>& phase, int dx, int dy, int bx, int by, const ImPlane3<short>& ref);

int filterPhase3P_8u(const ImPlane3<unsigned char>& in, ImPlane3<unsigned char>& out, int dx, int dy);
int filterPhase3P_16s(const ImPlane3<short>& in, ImPlane3<short>& out, int dx, int dy);
int filterPhase_8u(const ImPlane<unsigned char>& in, ImPlane<unsigned char>& out, int dx, int dy);
int filterPhase_16s(const ImPlane<short>& in, ImPlane<short>& out, int dx, int dy);

// ---- Half-sample expansion of a block ---------------------------------------------------
// Output rows start at `data`, `step` bytes apart.
struct HalfPelOut {
  void* data;
  int step;
};

// The w x h block at (x, y) with its half-sample averages ((a + b) / 2 rounded to nearest,
// halves to even). Type 1 writes w x 2h: block rows at even rows and the averages of rows
// i and i + 1 at odd rows. Type 2 writes 2w x 2h: samples at (2j, 2i), horizontal averages at
// (2j + 1, 2i), vertical ones at (2j, 2i + 1) and the average of two horizontal averages at
// (2j + 1, 2i + 1). The block reads one more row (and for type 2 one more column) of the
// plane; 0 with nothing written for another type or when those samples are not all inside
// the plane.
int halfPelPlanes_8u(const ImPlane<unsigned char>& plane, int w, int h, int x, int y, const HalfPelOut& out, int type);
int halfPelPlanes_16s(const ImPlane<short>& plane, int w, int h, int x, int y, const HalfPelOut& out, int type);

// ---- Bilinear phases --------------------------------------------------------------------
// (0, 0) copies the source (the destination takes its size); the half-sample phases write
// the rounded average of columns x and x + 1, rows y and y + 1, or both (two roundings) over
// (W - 1) x (H - 1), leaving the last column and row; 0 with nothing written when the
// destination does not cover that.
int bilinearPhase3P_16s(const ImPlane3<short>& src, ImPlane3<short>& dst, int dx, int dy);
int bilinearPhase_16s(const ImPlane<short>& src, ImPlane<short>& dst, int dx, int dy);
int bilinearPhase_8u(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int dx, int dy);
int bilinearPhase3P_8u(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst, int dx, int dy);

// A rows x cols float array.
class fmatrix {
 public:
  fmatrix(int rows, int cols);
  fmatrix(const fmatrix&) = delete;
  fmatrix& operator=(const fmatrix&) = delete;
  virtual ~fmatrix();

  float* data = nullptr;
  int rows;
  int cols;
};
