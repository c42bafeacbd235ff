// The per-pixel weighted mean of the YCbCr deinterlacing cores over a window of w x h:
// (r x reference + sum of w_i x sample_i) / (r + sum of w_i), accumulated in float planes.
#pragma once

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "ovutils/containers/implane.h"
#include "vxvideo/cores/srplanes.h"

template <class T>
class WeightedMean {
 public:
  // MemoryException when a plane cannot be had.
  WeightedMean(int w, int h) : roi_{w, h} {
    try {
      allocPlanes3(sums_, w, h);
      allocPlane(weightSum_, w, h);
      allocPlane(work_, w, h);
    } catch (...) {
      release();
      throw;
    }
  }
  WeightedMean(const WeightedMean&) = delete;
  WeightedMean& operator=(const WeightedMean&) = delete;
  ~WeightedMean() { release(); }

  // Sums = the reference window at (x, y) times r; weight sum = r.
  void start(const ImPlane3<T>& ref, int x, int y, float r) {
    for (int c = 0; c < 3; ++c) {
      imaging::convert(srplanes::at(ref, c, x, y), ref.step, sums_.plane(c), sums_.step, roi_);
      imaging::mulC(r, sums_.plane(c), sums_.step, roi_);
    }
    imaging::set(r, weightSum_.data, weightSum_.step, roi_);
  }
  void add(const ImPlane<T>& weight, const ImPlane3<T>& sample) {
    imaging::convert(weight.data, weight.step, work_.data, work_.step, roi_);
    imaging::addInPlace(work_.data, work_.step, weightSum_.data, weightSum_.step, roi_);
    for (int c = 0; c < 3; ++c)
      imaging::addProduct(weight.data, weight.step, sample.plane(c), sample.step, sums_.plane(c), sums_.step, roi_);
  }
  // map = weight sum x factor, rounded to nearest and saturated.
  void weightMap(float factor, ImPlane<T>& map) {
    imaging::mulC(weightSum_.data, weightSum_.step, factor, work_.data, work_.step, roi_);
    imaging::convert(work_.data, work_.step, map.data, map.step, roi_);
  }
  // The window of out at (x, y) = sums x (1 / weight sum), rounded to nearest and saturated.
  void finish(ImPlane3<T>& out, int x, int y) {
    imaging::set(1.0f, work_.data, work_.step, roi_);
    imaging::divInPlace(weightSum_.data, weightSum_.step, work_.data, work_.step, roi_);
    for (int c = 0; c < 3; ++c) {
      imaging::mulInPlace(work_.data, work_.step, sums_.plane(c), sums_.step, roi_);
      imaging::convert(sums_.plane(c), sums_.step, srplanes::at(out, c, x, y), out.step, roi_);
    }
  }

 private:
  void release() {
    freePlanes3(&sums_);
    freePlane(&weightSum_);
    freePlane(&work_);
  }
  imaging::Size roi_;
  ImPlane3<float> sums_;
  ImPlane<float> weightSum_, work_;
};
