// SUSAN filters on packed 8-bit buffers: structure-preserving smoothing passes and the
// denoise drivers built on them, and the classic smoothing, edge and corner operators on
// one grey image.
//
// Every neighbour of a pixel is weighted by how close its brightness is to the centre's
// (the brightness table) and, for smoothing, by its distance from the centre (the spatial
// mask). Buffers are packed: a row is width times channels bytes, a planar stack is its
// planes one after the other. Functions returning int give 0 when they refuse their input
// (nothing written, nothing allocated) and 1 otherwise. A table, mask or work buffer that
// cannot be allocated raises the int errSusanAlloc (403).
#pragma once

#include <cstdint>

// ---- Tables and mask radius -----------------------------------------------------------
// r = trunc(1.5 * sigma) + 1 (in double), clamped to 1..6; negative sigmas and NaN give 1.
int susanMaskRadius(float sigma);
// The largest radius over count sigmas; 0 when count is below 1.
int maskSizeN(const float* sigmas, int count);
// The window radius of a smoother over count sigmas (one per channel or plane): as
// maskSizeN, with a single sigma handled without a parallel region.
int ovsndn_masksize(const float* sigmas, int count);

// Allocates 516 bytes and stores through tableRef a handle 258 bytes into them, so that
// handle[k] for k in -256..256 is the weight of a brightness difference k:
// trunc(float(100.0 * double(expf(e)))) with q = float(k) / float(threshold) and
// e = -(q*q) (form 2, smoothing; every form other than 6) or e = -(q*q)^3 (form 6, edges
// and corners). A threshold of 0 gives zeros. The caller releases it with
// std::free(handle - 258).
void susan_brightnessLut(unsigned char*& tableRef, int threshold, int form);

// ---- Smoothing passes -----------------------------------------------------------------
// One SUSAN-weighted averaging step over the ROI x0..x0+roiW-1, y0..y0+roiH-1. Window values
// come from the source, which is never written; the centre value comes from the estimate,
// whose ROI pixels are overwritten in place with total / area (integer division), a pixel
// keeping its value when its area is 0. The window side is 2r + 1 with r the largest radius
// over all the sigmas the pass takes. A pass refuses a window wider or higher than the image
// and a non-empty ROI that comes closer than r to an image border; an empty ROI returns 1.
//
// Planar stack: window sums of every plane, each scaled by its weight in single precision
// and truncated, summed into one quotient.
int susan_smoothing_8uPn(const unsigned char* planes, unsigned char* estimate, int width, int height, int nPlanes,
                         int x0, int y0, int roiW, int roiH, int threshold, float sigma, const float* planeWeights);
int susan_smoothing_8uC1(const unsigned char* source, unsigned char* estimate, int width, int height, int x0, int y0,
                         int roiW, int roiH, int threshold, float sigma);
// Interleaved channels, each with its own table and mask and weighted on its own.
int susan_smoothing_8uC3(const unsigned char* source, unsigned char* estimate, int width, int height, int x0, int y0,
                         int roiW, int roiH, const int thresholds[3], const float sigmas[3]);
// 1 to 4 interleaved channels; refuses more.
int susan_smoothing_8uCn(const unsigned char* source, unsigned char* estimate, int nCh, int width, int height, int x0,
                         int y0, int roiW, int roiH, const int* thresholds, const float* sigmas);
// Channel 0 is luma: both the luma weights (table 0, mask 0) and the chroma weights
// (table 1, mask 1) come from the luma difference. With lumaOnly set only channel 0 is
// written.
int susan_smoothing_8uC3Luma(const unsigned char* source, unsigned char* estimate, int width, int height, int x0,
                             int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3], int lumaOnly);
// Frame-interleaved source: a pixel holds nFrames 3-channel samples (3 * nFrames bytes) and
// every window position contributes all of them; the estimate is a 3-channel image. Refuse
// fewer than two frames. Sums are 64-bit, so no frame count overflows them.
int susan_smoothing_8uC3Fn(const unsigned char* frames, unsigned char* estimate, int width, int height, int nFrames,
                           int x0, int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3]);
int susan_smoothing_8uC3FnLuma(const unsigned char* frames, unsigned char* estimate, int width, int height, int nFrames,
                               int x0, int y0, int roiW, int roiH, const int thresholds[3], const float sigmas[3]);

// ---- Denoise drivers ------------------------------------------------------------------
// Check the ROI (it must stay r pixels away from every border), copy the image, optionally
// replace the ROI by the cross median of the copy, then run nPasses passes (at least one)
// whose windows read the unfiltered copy; after each pass every threshold becomes
// trunc(threshold * pow(0.75, 1 / (nPasses - 1))). The caller's thresholds are not changed.
//
// Plane planeIndex of a planar stack, in place, with the whole stack as the source.
int ovsndn_8uPn(unsigned char* planes, int width, int height, int nPlanes, int planeIndex, int x0, int y0, int roiW,
                int roiH, int threshold, float sigma, const float* planeWeights, int nPasses, int crossMedian);
// Frame frameIndex of a frame-interleaved source into the 3-channel dst: nPasses - 1 passes
// on the extracted frame, then one pass over all frames. Flags: low four bits non-zero
// select the cross-median prefilter; the next four bits equal to 1 the luma-guided passes.
int ovsndn_8uC3R(unsigned char* dst, const unsigned char* frames, int width, int height, int nFrames, int x0, int y0,
                 int roiW, int roiH, int frameIndex, const int thresholds[3], const float sigmas[3], int nPasses,
                 int flags);
// Luma-guided, in place: nPasses - 1 luma-only passes, then one pass on all channels.
int ovsndn_8uC3IR(unsigned char* image, int width, int height, int x0, int y0, int roiW, int roiH,
                  const int thresholds[3], const float sigmas[3], int nPasses, int crossMedian);
// Per channel, in place, 1 to 4 channels; refuses any other count.
int ovsndn_8uCn(unsigned char* image, int nCh, int width, int height, int x0, int y0, int roiW, int roiH,
                const int* thresholds, const float* sigmas, int nPasses, int crossMedian);
int ovsndn_8uC1IR(unsigned char* image, int width, int height, int x0, int y0, int roiW, int roiH, int threshold,
                  float sigma, int nPasses, int crossMedian);

// The cross median of the ROI of src into dst (same coordinates, row step in bytes): the
// median of (left, centre, right) unless the median of (up, centre, down) lies closer to
// its three samples (sum of absolute differences), a tie keeping the horizontal one. The
// caller guarantees the rows and columns around the ROI. Returns 1.
int crossMedian3_8uC1(const unsigned char* src, unsigned char* dst, int step, int x0, int y0, int roiW, int roiH);
// Across planes of a stack of width x height planes: for planes firstPlane..+nPlanes-1,
// rows y0..y0+nRows-1 and every column, the median of (previous plane, centre, next plane)
// when it lies strictly closer to its samples than the median of (up, centre, down), else
// the latter. The caller guarantees the rows and planes around. Returns 1.
int crossMedian3_8uPn(const unsigned char* src, unsigned char* dst, int width, int height, int y0, int firstPlane,
                      int nRows, int nPlanes);

// ---- Edge detector --------------------------------------------------------------------
// Responses are limit - n where the USAN value n (100 plus the form-6 table entries of the
// neighbours) is at most the limit, 0 elsewhere. Edge marks below 8 are edges: 1 gradient
// case, 2 symmetric case, 3 moved back into line by the thinning, 4 to 6 line extension.
// The caller fills the mark map with 100 beforehand.
int susan_edgeMap3x3(const unsigned char* image, int* response, unsigned char* marks, const unsigned char* table,
                     int width, int height);
int susan_edgeMap37(const unsigned char* image, int* response, unsigned char* marks, const unsigned char* table,
                    int limit, int width, int height);
void susan_thinEdges(const int* response, unsigned char* marks, int width, int height);
// Unless markOnly is set every marked pixel first sets its neighbours inside the image to
// 255; then every marked pixel becomes 0.
void susan_drawEdges(unsigned char* image, const unsigned char* marks, int width, int height, int markOnly);

// ---- Corner detector ------------------------------------------------------------------
struct SusanCorner {
  int32_t x;
  int32_t y;
  int32_t kind;  // 0 a corner, kSusanCornerEnd the end of the list
  int32_t dx;
  int32_t dy;
  int32_t mean;
};
static_assert(sizeof(SusanCorner) == 24, "a corner entry is six 32-bit ints");

inline constexpr int kSusanCornerEnd = 7;
// A corner list holds this many entries; the finders stop collecting once all but the last
// are taken, so the end marker always fits.
inline constexpr int kSusanCornerListSize = 15000;

// Both finders zero the response, fill the list from entry 0 and end it with a marker.
int susan_cornersFast(const unsigned char* image, int* response, const unsigned char* table, int limit,
                      SusanCorner* list, int width, int height);
int susan_cornersFull(const unsigned char* image, int* response, const unsigned char* table, int limit,
                      SusanCorner* list, int width, int height);
// With markOnly each corner pixel becomes 0; otherwise its eight neighbours become 255 and
// the pixel 0.
void susan_drawCorners(unsigned char* image, const SusanCorner* list, int width, int markOnly);

// ---- Operator dispatcher and smoothing ------------------------------------------------
// In place on one grey image. mode 0 smoothing, 1 edges, 2 corners; with principle set the
// operator's raw response image scaled to 0..255 replaces the image (principle 1 turns
// smoothing into edges). Returns 1.
int ovsn_8u(unsigned char* image, int width, int height, int mode, int principle, int quick, int threeByThree,
            int brightnessThreshold, float distanceThreshold, int thin, int markOnly, int cornerLimit, int edgeLimit);

// Smooths the image in place over a mirrored border with the form-2 table: 3x3 windows, or
// windows of radius trunc(1.5 * distanceThreshold) + 1 weighted by the spatial mask of
// sigma distanceThreshold. A pixel whose neighbours all weigh 0 takes the median of its
// eight neighbours. Refuses a distanceThreshold above 15 or not a number, a radius below 1
// and a border (twice the radius) not smaller than the width and the height.
int susan_smoothImage(int threeByThree, unsigned char* image, float distanceThreshold, int width, int height,
                      const unsigned char* table);
// The USAN response over the 37-pixel circular mask (rows and columns 3 in from the edges).
int susan_response37(const unsigned char* image, int* response, const unsigned char* table, int limit, int width,
                     int height);
// The USAN response over the 3x3 neighbourhood with the fixed limit 730.
int susan_edges3x3(const unsigned char* image, int* response, const unsigned char* table, int width, int height);
// out[i] = 255 * (response[i] - min) / (max - min), truncated; all 0 when every response is
// equal.
void int_to_uchar(const int* response, unsigned char* out, int count);
// Copies the image into dst, which is (width + 2 border) x (height + 2 border), with the
// edge rows and columns repeated outward (... 3 2 1 | 1 2 3 ...); then imageRef points at
// dst and the width and height become those of dst. A border below 0 or above the width or
// the height is refused (0, nothing changed).
int mirrorBorders_8u(unsigned char*& imageRef, unsigned char* dst, int& widthRef, int& heightRef, int border);
// (fourth smallest + fifth smallest) >> 1 of the eight neighbours of (row, column).
unsigned char medianAt3x3_8u(const unsigned char* image, int row, int column, int width);
