// Thresholds in place.
#pragma once

#include "imaging/core.h"

namespace imaging {

// Every sample above `level` becomes `level`. With `skipFirst`, the first sample of each
// `channels`-sample pixel is left alone (the four-sample forms whose sample 0 is not colour).
template <class T>
Status thresholdGT(T* p, int step, Size roi, T level, int channels = 1, bool skipFirst = false) {
  const int w = roi.width;
  return forRowsInPlace(p, step, w * channels, roi, [=](T* d) {
    for (int x = 0; x < w; ++x)
      for (int c = skipFirst ? 1 : 0; c < channels; ++c)
        if (d[x * channels + c] > level) d[x * channels + c] = level;
  });
}

// Every sample below `level` becomes `level`; `skipFirst` as for thresholdGT.
template <class T>
Status thresholdLT(T* p, int step, Size roi, T level, int channels = 1, bool skipFirst = false) {
  const int w = roi.width;
  return forRowsInPlace(p, step, w * channels, roi, [=](T* d) {
    for (int x = 0; x < w; ++x)
      for (int c = skipFirst ? 1 : 0; c < channels; ++c)
        if (d[x * channels + c] < level) d[x * channels + c] = level;
  });
}

}  // namespace imaging
