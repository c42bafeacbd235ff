// Slots of three 8-bit plane records each (Y, U, V) of pictures of one size, with the
// interlace layout of that material. The set owns its three arrays, every record an entry
// points to, and each record's block; entries start null and are filled by whoever uses the
// set.
#pragma once

#include "ovutils/containers/implane.h"

class ImPlaneSet {
 public:
  ImPlaneSet(int width, int height, int count, int tag);
  ~ImPlaneSet();
  // Copies would release the same records twice.
  ImPlaneSet(const ImPlaneSet&) = delete;
  ImPlaneSet& operator=(const ImPlaneSet&) = delete;

  int tag;    // interlace: 0 progressive, 1 field 0 on the even lines, 2 on the odd lines
  int count;  // slots
  int width;
  int height;
  int halfWidth;                     // width / 2, toward zero
  int halfHeight;                    // height / 2, toward zero
  ImPlane<unsigned char>** planes0;  // Y
  ImPlane<unsigned char>** planes1;  // U
  ImPlane<unsigned char>** planes2;  // V
};
