// JPEG-artefact removal by shifted re-compression for an image held as three float planes
// R, G, B with values 0..1: the settings are set on the object, `Proc` does the work.
#pragma once

#include "ovutils/containers/ovimg.h"

class NubrixRGB {
 public:
  int subsampling = 0;  // 0 none, 1 4:2:2, any other value 4:1:1
  int shiftStep = 1;    // K >= 1: distance between the grid shifts, in pixels
  unsigned char quality = 75;
  int ycbcr = 1;  // non-zero: the colour is coded as YCbCr, zero: as RGB

  // Replaces the planes (each over its region of interest, all of the size of the first) by
  // the average of the re-compressed copies, v -> trunc(255.5 v) on the way in and the
  // average divided by 255.5 on the way out. Every shift counts towards the average; a shift
  // whose re-compression fails contributes the unprocessed image. Returns the number of
  // re-compressions that succeeded; 0, with the planes untouched, for missing planes, planes
  // of different or empty sizes or a shift step below 1. Allocation failures throw the
  // containers' codes or int 114 (a JPEG buffer), and the planes are then left as they were.
  int Proc(GIMG<float>* planes[3]);

  // The encode-decode pass alone (see jpegRoundTrip); true on success.
  bool jpegRoundTrip(unsigned char* rgb, int step, int width, int height, unsigned char* jpegBuffer, int jpegBufferSize,
                     int ycbcr, int subsampling, int quality);
};
