/*
 * Wraps a pair of in-place FFTW plans, forward and inverse, around one work buffer owned by the
 * object. init makes the buffer and both plans; forward and inverse then go through run, which
 * copies the source in, executes the plan and copies the result out with its scale. The lock
 * covers planning and plan destruction but not execution, which FFTW allows to run concurrently on
 * separate buffers.
 */
#include "imaging/fft.h"

#include <fftw3.h>

#include <algorithm>

namespace imaging {

std::mutex& fftwPlannerLock() {
  static std::mutex lock;
  return lock;
}

Fft2D::~Fft2D() { release(); }

void Fft2D::release() {
  if (forwardPlan_ || inversePlan_) {
    std::lock_guard<std::mutex> hold(fftwPlannerLock());
    if (forwardPlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(forwardPlan_));
    if (inversePlan_) fftwf_destroy_plan(static_cast<fftwf_plan>(inversePlan_));
  }
  forwardPlan_ = inversePlan_ = nullptr;
  fftwf_free(buffer_);
  buffer_ = nullptr;
  width_ = height_ = 0;
}

Status Fft2D::init(int orderX, int orderY, FftNorm norm) {
  if (orderX < 0 || orderY < 0 || orderX > kMaxOrder || orderY > kMaxOrder) return errBadArg;
  // Has to come before the planner lock is taken below: release takes the same mutex, which is not
  // recursive.
  release();
  const int w = 1 << orderX;
  const int h = 1 << orderY;
  auto* buffer = static_cast<std::complex<float>*>(
      fftwf_malloc(sizeof(std::complex<float>) * static_cast<std::size_t>(w) * static_cast<std::size_t>(h)));
  if (!buffer) return errMemAlloc;
  auto* io = reinterpret_cast<fftwf_complex*>(buffer);
  fftwf_plan fwd = nullptr, inv = nullptr;
  {
    std::lock_guard<std::mutex> hold(fftwPlannerLock());
    // FFTW takes the slowest-varying dimension first, hence h before w.
    fwd = fftwf_plan_dft_2d(h, w, io, io, FFTW_FORWARD, FFTW_ESTIMATE);
    inv = fftwf_plan_dft_2d(h, w, io, io, FFTW_BACKWARD, FFTW_ESTIMATE);
    if (!fwd || !inv) {
      if (fwd) fftwf_destroy_plan(fwd);
      if (inv) fftwf_destroy_plan(inv);
      // Clearing both after either one fails lets the single test of fwd below cover the pair.
      fwd = inv = nullptr;
    }
  }
  if (!fwd) {
    fftwf_free(buffer);
    return errMemAlloc;
  }
  buffer_ = buffer;
  forwardPlan_ = fwd;
  inversePlan_ = inv;
  width_ = w;
  height_ = h;
  // FFTW leaves both directions unscaled, so a round trip multiplies by W * H. Orders 3 and 2 give
  // 8 x 4 samples and a factor of 1/32; the product is a power of two, so the factor is exact.
  const float byN = 1.0f / (static_cast<float>(w) * static_cast<float>(h));
  forwardScale_ = norm == FftNorm::forwardByN ? byN : 1.0f;
  inverseScale_ = norm == FftNorm::inverseByN ? byN : 1.0f;
  return ok;
}

Status Fft2D::run(void* plan, float scale, const std::complex<float>* src, int srcStep, std::complex<float>* dst,
                  int dstStep) {
  if (!plan) return errSize;
  const Size roi{width_, height_};
  if (Status s = checkRegion(src, srcStep, roi, width_); s != ok) return s;
  if (Status s = checkRegion(dst, dstStep, roi, width_); s != ok) return s;
  const std::size_t w = static_cast<std::size_t>(width_);
  for (int y = 0; y < height_; ++y) std::copy_n(rowAt(src, srcStep, y), w, buffer_ + y * w);
  auto* io = reinterpret_cast<fftwf_complex*>(buffer_);
  // The plans were made in place on this very buffer, which meets FFTW's demand that a new array
  // match the planned one in alignment and layout.
  fftwf_execute_dft(static_cast<fftwf_plan>(plan), io, io);
  for (int y = 0; y < height_; ++y) {
    const float* b = reinterpret_cast<const float*>(buffer_ + y * w);
    float* d = reinterpret_cast<float*>(rowAt(dst, dstStep, y));
    // Works on 2 * w floats a row, since real and imaginary parts take the same factor.
    if (scale == 1.0f)
      std::copy_n(b, 2 * w, d);
    else
      for (std::size_t i = 0; i < 2 * w; ++i) d[i] = b[i] * scale;
  }
  return ok;
}

Status Fft2D::forward(const std::complex<float>* src, int srcStep, std::complex<float>* dst, int dstStep) {
  return run(forwardPlan_, forwardScale_, src, srcStep, dst, dstStep);
}

Status Fft2D::inverse(const std::complex<float>* src, int srcStep, std::complex<float>* dst, int dstStep) {
  return run(inversePlan_, inverseScale_, src, srcStep, dst, dstStep);
}

}  // namespace imaging
