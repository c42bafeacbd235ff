// The frame nodes' conversion of their planes into four-sample pixels.
#include <cstdint>

#include "imaging/arith.h"
#include "imaging/resize.h"
#include "imaging/threshold.h"
#include "vxvideo/drivers/srtiles.h"
#include "vxvideo/frames/Frame2X.h"

namespace {

// Supersampling when both factors reduce below 0.49, Lanczos otherwise.
void resample(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, double fx, double fy, bool super) {
  const imaging::Size s{src.size.width, src.size.height}, d{dst.size.width, dst.size.height};
  if (super)
    imaging::resizeSuper8uC1(src.data, src.step, s, dst.data, dst.step, d, fx, fy);
  else
    imaging::resizeLanczos8uC1(src.data, src.step, s, dst.data, dst.step, d, fx, fy);
}

// Sixteen-bit planes resample as unsigned samples: negative ones of the source are first set
// to 0 (in the node's own plane), results above 32767 clamped.
void resample(ImPlane<short>& src, ImPlane<short>& dst, double fx, double fy, bool super) {
  const imaging::Size s{src.size.width, src.size.height}, d{dst.size.width, dst.size.height};
  // Must run before the unsigned view is read, where -1 would count as 65535.
  imaging::thresholdLT(src.data, src.step, s, short(0));
  auto* in = reinterpret_cast<const unsigned short*>(src.data);
  auto* out = reinterpret_cast<unsigned short*>(dst.data);
  if (super)
    imaging::resizeSuper16uC1(in, src.step, s, out, dst.step, d, fx, fy);
  else
    imaging::resizeLanczos16uC1(in, src.step, s, out, dst.step, d, fx, fy);
  // A result of 40000 would read back as -25536 through the signed plane.
  imaging::thresholdGT(out, dst.step, d, static_cast<unsigned short>(32767));
}

void putPlanes(const ImPlane<unsigned char>* p, unsigned char* dst, int dstStep, int width, int height, bool convert,
               ImPlane3<unsigned char>& work) {
  putTileYCbCrPlanes_8uC4(p[0], p[1], p[2], 0, 0, dst, 1, dstStep, width, height, 0, 0, width, height, convert, work);
}
void putPlanes(const ImPlane<short>* p, short* dst, int dstStep, int width, int height, bool convert,
               ImPlane3<short>& work) {
  putTileYCbCrPlanes_16sC4(p[0], p[1], p[2], 0, 0, dst, 1, dstStep, width, height, 0, 0, width, height, convert, work);
}

}  // namespace

// Brings the planes to the target size if needed, then converts and interleaves them in one call
// covering the whole picture, and adds grain last, on the finished pixels.
template <class T>
int CFrameP<T>::convertARGB(void* dst, int dstStep, int width, int height, bool convert, int grain) {
  if (planeCount < 3) return kFrameBadArgument;
  T* pixels = static_cast<T*>(dst);
  const int w0 = planes[0].size.width, h0 = planes[0].size.height;
  ImPlane3<T> work;
  ImPlane<T> resized[3];
  // The guards are bound before the first allocation, so a later one that throws still releases
  // the planes already obtained.
  PlaneRelease<ImPlane3<T>> r0(work);
  PlaneRelease<ImPlane<T>> r1(resized[0]), r2(resized[1]), r3(resized[2]);
  allocPlanes3(work, width, height);
  // At equal size the node's own planes are converted directly, without a copy and without
  // clamping their negative samples.
  if (width == w0 && height == h0) {
    putPlanes(planes, pixels, dstStep, width, height, convert, work);
  } else {
    for (auto& p : resized) allocPlane(p, width, height);
    // The factors come from plane 0 and serve all three planes, so the chroma must have the luma's
    // size. From 1920 x 1080, 640 x 360 gives 0.33 on both axes and supersamples, while 960 x 540
    // gives 0.5 and takes Lanczos.
    const double fx = static_cast<double>(width) / w0, fy = static_cast<double>(height) / h0;
    const bool super = fx < 0.49 && fy < 0.49;
#pragma omp parallel for schedule(static)
    for (int k = 0; k < 3; ++k) resample(planes[k], resized[k], fx, fy, super);
    putPlanes(resized, pixels, dstStep, width, height, convert, work);
  }
  const imaging::Size roi{width, height};
  if (grain != 0) {
    unsigned seed = static_cast<unsigned>(frameIndex);
    // The deviation is narrowed to the sample width first, so for bytes a grain of 300 acts as 44.
    const float deviation = sizeof(T) == 1 ? static_cast<float>(static_cast<std::uint8_t>(grain))
                                           : static_cast<float>(static_cast<std::int16_t>(grain));
    imaging::addRandGaussAC4I(pixels, dstStep, roi, 0, 0.0f, deviation, &seed);
  }
  // Comes after the grain, which can push dark samples below 0, and also runs without grain.
  if constexpr (sizeof(T) == 2) imaging::thresholdLT(pixels, dstStep, roi, T(0), 4, true);
  return 0;
}

// The body is visible only here, so each sample type needs its own instantiation.
template int CFrameP<unsigned char>::convertARGB(void*, int, int, int, bool, int);
template int CFrameP<short>::convertARGB(void*, int, int, int, bool, int);
