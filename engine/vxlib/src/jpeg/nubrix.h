// JPEG-artefact removal by shifted re-compression. The image is re-compressed many times,
// each time shifted against the 8 x 8 block grid inside a window with replicated borders,
// decoded, shifted back and averaged: every copy keeps the content but puts its block edges
// elsewhere, so the average keeps the content and spreads the block artefacts out.
#pragma once

#include "jpeg/jpeg.h"

// The shift grid of a shift step K >= 1: n = (K + 7) / K offsets per axis, 0, K, 2K, ...
// (never above 7), and n * n shifts; shift t = i * n + j places the image at row offset
// offsets[i] and column offset offsets[j] of its window of (W + 8) x (H + 8).
struct NubrixGrid {
  int n;
  int offsets[8];
  int count() const { return n * n; }
};
NubrixGrid nubrixGrid(int shiftStep);

// The encoder's settings of a pass: a colour flag (YCbCr when true) and a subsampling code
// (0 none, 1 4:2:2, any other 4:1:1).
imaging::JpegOptions nubrixJpegOptions(bool ycbcr, int subsampling, int quality);

// The window of a shift: the W x H interleaved RGB image at (ox, oy) of a (W + 8) x (H + 8)
// window, the rows and columns around it repeating the nearest edge pixel.
void nubrixFillWindow(const unsigned char* rgb8, int rgbStep, int width, int height, unsigned char* window,
                      int windowStep, int ox, int oy);

// acc += src over W x H interleaved RGB pixels (sums of up to 64 bytes stay exact in float,
// so the order in which shifts are added does not matter).
void nubrixAccumulate(const unsigned char* src, int srcStep, float* acc, int accStep, int width, int height);

// One encode-decode pass in place on interleaved RGB rows; `buffer` is the encoder's
// destination and grows as the stream needs. False when the codec failed, and the image
// may then hold a part-decoded copy.
bool nubrixJpegPass(unsigned char* rgb, int step, int width, int height, imaging::JpegBuffer& buffer,
                    const imaging::JpegOptions& options);

// Removes the artefacts in place. `sixteenBit`: samples are unsigned 16-bit on the engine's
// 0..32768 scale (they enter the encoder as min(255, v >> 7) and come back times 128), else
// 8-bit. Channels 0..2 of every pixel are R, G, B; further samples of a pixel are left alone.
// `pixelStep` and `rowStep` count samples. `mode`: low nibble the subsampling code, a
// non-zero high nibble codes the colour as RGB instead of YCbCr. Runs the shifts in parallel.
//
// Every shift counts towards the average; a shift whose re-compression fails contributes the
// unprocessed image. Returns the number of re-compressions that succeeded; 0, with the image
// untouched, when none did, for an empty image, a shift step below 1 or a layout that cannot
// hold the image.
// Throws MemoryException when a working image cannot be allocated and int 401 when a JPEG
// buffer cannot; the image is then unchanged.
int ov_nubrix(int sixteenBit, void* data, int pixelStep, int rowStep, int width, int height, unsigned char quality,
              int mode, int shiftStep);

// The same on the calling thread (shifts row by row, one window and one JPEG buffer for all),
// followed by an edge restoration when any upper[k] > 1 or offset[k] > 0.05: the average is
// rounded to 16-bit and each channel goes three times through tdwledgeSerial_16s_C1IR with
// sigmas 4, 2 and 1 (median off, gain 3, lower clamp 0.1, 4 orientations) and the offset
// and upper clamp of that scale (offsets times 128 for 16-bit images). Without restoration
// the result is that of ov_nubrix. Returns as ov_nubrix does, and 0 untouched for missing
// offsets or clamps.
int nubrixSerial(int sixteenBit, void* data, int pixelStep, int rowStep, int width, int height, unsigned char quality,
                 int mode, int shiftStep, const float offset[3], const float upper[3]);

// The encode-decode pass alone on the caller's image (row step `step` bytes), starting in
// the caller's buffer and growing out of it when the stream needs more room. Returns 1, or 0
// when the codec failed or the arguments cannot describe an image; never throws.
int jpegRoundTrip(unsigned char* rgb, int step, int width, int height, unsigned char* jpegBuffer, int jpegBufferSize,
                  int ycbcr, int subsampling, int quality);
