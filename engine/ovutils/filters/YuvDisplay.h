// Display rendering of three float planes Y, U, V (U and V about 128, 0..255 scale) into an
// 8-bit interleaved RGB image: a window of the planes, a luma gain and offset, a chroma gain,
// and a correction of the pixel aspect ratio by cubic resizing.
#pragma once

#include "ovutils/containers/implane.h"

class YuvDisplay {
 public:
  YuvDisplay() = default;
  ~YuvDisplay() = default;

  // Renders `region` (or the whole of planeY when its width or height is 0) into `out`, an
  // interleaved three-sample record re-sized as needed: its block is kept when its size already
  // matches. Luma becomes Y * yGain + yOffset, U becomes U * chromaGain + 128 (1 - chromaGain *
  // uOffsetScale) and V becomes V * chromaGain + 128 (1 - chromaGain); the three are rounded to
  // 8 bits and converted to RGB. An aspect below 1 stretches the rows by 1 / aspect, above 1
  // the columns by aspect; within 0.0001 of 1 there is no resize.
  // Throws errDisplayWindow, with `out` untouched, when the window does not lie inside all
  // three planes or aspect is not a positive number; MemoryException when memory runs out
  // (`out` then keeps the size and block it had reached).
  void render(const ImPlane<float>& planeY, const ImPlane<float>& planeU, const ImPlane<float>& planeV,
              ImPlane<unsigned char>& out);

  float yOffset = 0.0f;
  float yGain = 1.0f;
  float chromaGain = 1.0f;
  float uOffsetScale = 1.0f;  // scales the neutral-value term of U only
  float aspect = 1.0f;        // pixel aspect ratio; 1 is square
  ImRect region;
};
