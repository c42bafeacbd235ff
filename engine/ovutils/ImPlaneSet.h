// Frames of three plane records each, at a full size and a half size (chroma at half
// resolution in both directions). The set owns its three arrays, every record an entry points
// to, and each record's block; entries start null and are filled by whoever uses the set.
#pragma once

#include "implane.h"

class ImPlaneSet {
 public:
  ImPlaneSet(int width, int height, int count, int tag);
  ~ImPlaneSet();
  // Copies would release the same records twice.
  ImPlaneSet(const ImPlaneSet&) = delete;
  ImPlaneSet& operator=(const ImPlaneSet&) = delete;

  int tag;  // kept for the owner; the set does not read it
  int count;
  int width;
  int height;
  int halfWidth;   // width / 2, toward zero
  int halfHeight;  // height / 2, toward zero
  ImPlane<float>** planes0;
  ImPlane<float>** planes1;
  ImPlane<float>** planes2;
};
