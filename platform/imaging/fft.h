// Complex two-dimensional FFT of power-of-two sizes on FFTW (single precision).
//
// Complex samples are interleaved (re, im) float pairs, 8 bytes a sample, with row steps in
// bytes like every other plane. The forward transform is
//   X(u, v) = sum over x, y of x(x, y) * exp(-2 pi i (u x / W + v y / H)),
// the inverse the same sum with a positive exponent; `FftNorm` says which of them divides
// by W * H. Source and destination may be the same buffer.
//
// An `Fft2D` holds its plans and one contiguous work buffer: every call copies its source
// into that buffer, transforms it there and copies the result out, so callers' buffers
// need no particular alignment or step. One object therefore serves one thread at a time;
// use one object per thread. Plans are made with FFTW_ESTIMATE (planning is quick and the
// results do not depend on timing measurements), and planning and plan destruction take
// `fftwPlannerLock()`, the one lock that guards FFTW's planner in the whole program.
#pragma once

#include <complex>
#include <mutex>

#include "imaging/core.h"

namespace imaging {

// FFTW's planner keeps global state and is not thread-safe: every plan made or destroyed
// anywhere in the program must hold this lock.
std::mutex& fftwPlannerLock();

enum class FftNorm { none, forwardByN, inverseByN };

class Fft2D {
 public:
  // Largest order per axis: 2^16 samples.
  static constexpr int kMaxOrder = 16;

  Fft2D() = default;
  ~Fft2D();
  Fft2D(const Fft2D&) = delete;
  Fft2D& operator=(const Fft2D&) = delete;

  // Transforms of 2^orderX x 2^orderY samples (each order 0..kMaxOrder, else errBadArg);
  // errMemAlloc when the work buffer or a plan cannot be had. A failed init leaves the
  // object empty; a second init replaces the first.
  Status init(int orderX, int orderY, FftNorm norm);
  void release();

  Size size() const { return {width_, height_}; }

  // errSize when the object holds no transform, errNullPtr for null buffers, errStep for a
  // step shorter than a row; nothing is written then.
  Status forward(const std::complex<float>* src, int srcStep, std::complex<float>* dst, int dstStep);
  Status inverse(const std::complex<float>* src, int srcStep, std::complex<float>* dst, int dstStep);

 private:
  Status run(void* plan, float scale, const std::complex<float>* src, int srcStep, std::complex<float>* dst,
             int dstStep);

  int width_ = 0;
  int height_ = 0;
  float forwardScale_ = 1.0f;
  float inverseScale_ = 1.0f;
  std::complex<float>* buffer_ = nullptr;
  void* forwardPlan_ = nullptr;
  void* inversePlan_ = nullptr;
};

}  // namespace imaging
