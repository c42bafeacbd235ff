// Border replication in place: the bands along the four edges of a region take the value of
// the nearest pixel inside them, so that a later filter can read past the edge of its data.
// Pixels of `channels` samples are replicated whole.
#pragma once

#include <algorithm>
#include <cstring>

#include "imaging/core.h"

namespace imaging {

// Rows 0 .. top-1 become copies of row `top` and the last `bottom` rows copies of the row
// above them; then in every row the first `left` pixels take the value of pixel `left` and
// the last `right` pixels that of the pixel before them. Corners thus hold the nearest inner
// corner pixel. A band of 0 or less does nothing. The bands of one direction must leave at
// least one inner row or column (top + bottom < height, left + right < width), else errSize
// and nothing is written.
template <class T>
Status replicateBorder(T* p, int step, Size roi, int channels, int top, int bottom, int left, int right) {
  if (channels <= 0) return errBadArg;
  if (Status s = checkRegion(p, step, roi, roi.width * channels); s != ok) return s;
  top = std::max(top, 0);
  bottom = std::max(bottom, 0);
  left = std::max(left, 0);
  right = std::max(right, 0);
  if (top + static_cast<long long>(bottom) >= roi.height || left + static_cast<long long>(right) >= roi.width)
    return errSize;
  const std::size_t rowBytes = sizeof(T) * static_cast<std::size_t>(roi.width) * channels;
  for (int y = 0; y < top; ++y) std::memcpy(rowAt(p, step, y), rowAt(p, step, top), rowBytes);
  for (int y = roi.height - bottom; y < roi.height; ++y)
    std::memcpy(rowAt(p, step, y), rowAt(p, step, roi.height - bottom - 1), rowBytes);
  if (left == 0 && right == 0) return ok;
  const int lastInner = roi.width - right - 1;
  for (int y = 0; y < roi.height; ++y) {
    T* r = rowAt(p, step, y);
    for (int x = 0; x < left; ++x) std::copy_n(r + left * channels, channels, r + x * channels);
    for (int x = lastInner + 1; x < roi.width; ++x) std::copy_n(r + lastInner * channels, channels, r + x * channels);
  }
  return ok;
}

}  // namespace imaging
