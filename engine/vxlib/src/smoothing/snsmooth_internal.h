// Rules shared by the multi-frame structure-preserving smoothers of 8-bit and float planes:
// the window radius, the argument checks, the centre rule and the spatial weight of an offset.
#pragma once

#include <cmath>

#include "ovutils/containers/implane.h"

namespace snsmooth {

inline constexpr int kMaxFrames = 7;
// Offsets whose spatial weight is at or below this are skipped whole.
inline constexpr float kSpatialCut = 0.05f;

template <class Rec>
bool hasData(const Rec* p) {
  if constexpr (requires { p->data; })
    return p && p->data;
  else
    return p && p->p0;
}

// The frame list is complete, the destination holds data and the region is not empty and
// keeps at least `radius` pixels to every edge of the destination.
template <class Rec>
bool acceptCall(const Rec* const* frames, int n, const Rec* dst, const ImRect* region, int radius) {
  if (n < 1 || n > kMaxFrames || !frames || !hasData(dst) || !region) return false;
  for (int k = 0; k < n; ++k)
    if (!hasData(frames[k])) return false;
  const ImRect& r = *region;
  if (r.width < 1 || r.height < 1 || r.x < radius || r.y < radius) return false;
  return static_cast<long long>(dst->size.width) - r.x - r.width >= radius &&
         static_cast<long long>(dst->size.height) - r.y - r.height >= radius;
}

// Under the SUSAN rule (centreFlag 0) the centre sample of a frame of full weight does not vote.
inline bool skipCentre(int dx, int dy, int centreFlag, float frameWeight) {
  return dx == 0 && dy == 0 && centreFlag == 0 && !(1.0 > frameWeight);
}

// w * exp(-(dx^2 + dy^2) / sigma^2), all in single precision.
inline float spatialWeight(float frameWeight, int dx, int dy, float sigma) {
  return frameWeight * std::exp(-static_cast<float>(dx * dx + dy * dy) / (sigma * sigma));
}

// `count` planes of the region's size in one block, released with the object.
template <class T>
class RegionPlanes {
 public:
  RegionPlanes(const ImRect& region, int count) : height_(region.height) {
    const long long rows = static_cast<long long>(region.height) * count;
    if (rows > 0x7fffffff) throw MemoryException();
    if (count > 0) allocPlane(block_, region.width, static_cast<int>(rows));
  }
  RegionPlanes(const RegionPlanes&) = delete;
  RegionPlanes& operator=(const RegionPlanes&) = delete;

  ImPlane<T> operator[](int i) const {
    return ImPlane<T>{block_.row(i * height_), block_.step, ImSize(block_.size.width, height_)};
  }

 private:
  int height_;
  ImPlane<T> block_;
  PlaneRelease<ImPlane<T>> release_{block_};
};

}  // namespace snsmooth
