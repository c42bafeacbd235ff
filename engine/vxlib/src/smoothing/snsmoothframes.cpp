/*
 * Smooths one frame of a short sequence with the help of its neighbours and overwrites just that
 * frame. Both entries check flags and arguments, turn the interleaved frames into RGB or YUV
 * planes, let smoothWindow build the result in work, and convert it back as the flags ask.
 * smoothWindow first smooths the current frame alone, uses that as the reference for a weighted
 * pass over the whole window, and may then refine the result further. Output is written after all
 * input has been loaded, so the frame being replaced can also serve as a source.
 */
#include "vxlib/smoothing/snsmoothframes.h"

#include <array>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/smoothing/snfilter_8u.h"
#include "vxlib/smoothing/snsmooth_internal.h"

namespace {

using U8 = unsigned char;
using snsmooth::kMaxFrames;

// Bits of the flags argument. kYuvOutput has an effect only together with kYuvMode: 0x5 smooths in
// YUV and returns RGB, 0x7 leaves the frame in YUV, and 0x3 converts without smoothing.
constexpr int kYuvMode = 0x1;
constexpr int kYuvOutput = 0x2;
constexpr int kRunSmoothing = 0x4;
constexpr int kSusanRule = 0x10;
constexpr float kThresholdShrink = 0.75f;
// Upper bound applied to 16-bit output before conversion: 40000 is stored as 32766.
constexpr float kClamp16 = 32766.0f;

using FrameWeights = std::array<float, kMaxFrames>;

// 1.0 everywhere but 0.9 one frame and 0.81 two frames away from the current one.
FrameWeights frameWeights(int current) {
  // For current = 2 the list is 0.81, 0.9, 1, 0.9, 0.81, 1, 1. Entries from n onwards may be set
  // too, but the smoother is told to use n frames.
  FrameWeights w;
  w.fill(1.0f);
  const float near = 0.9f, next = near * near;
  for (int i : {current - 1, current + 1})
    if (i >= 0 && i < kMaxFrames) w[i] = near;
  for (int i : {current - 2, current + 2})
    if (i >= 0 && i < kMaxFrames) w[i] = next;
  return w;
}

// Takes untyped pointers so that both entries can share it. The region may touch the image edge
// here; when it is closer than the window radius, an 8-bit smoother returns 0 and its destination
// keeps the values it had.
bool acceptWindow(const void* const* frames, int n, int current, int width, int height, const ImRect& rc,
                  const float* t, const float* sigma) {
  if (n < 1 || n > kMaxFrames || current < 0 || current >= n || !frames || !t || !sigma) return false;
  for (int k = 0; k < n; ++k)
    if (!frames[k]) return false;
  if (width < 1 || height < 1 || rc.width < 1 || rc.height < 1 || rc.x < 0 || rc.y < 0) return false;
  // The sums are formed in 64 bits, as x plus width could overflow an int.
  if (static_cast<long long>(rc.x) + rc.width > width || static_cast<long long>(rc.y) + rc.height > height)
    return false;
  // Row bytes of a float interleaved image and rows of a triple.
  return static_cast<long long>(width) * 3 * static_cast<long long>(sizeof(float)) <= 0x7fffffff &&
         static_cast<long long>(height) * 3 <= 0x7fffffff;
}

// The plane triples of the window's frames, released with the object or on request.
template <class T>
class FrameTriples {
 public:
  FrameTriples() = default;
  // A copy would free the same planes twice, and its ptrs_ would still point into the source
  // object.
  FrameTriples(const FrameTriples&) = delete;
  FrameTriples& operator=(const FrameTriples&) = delete;
  ~FrameTriples() { release(); }

  // Does no bounds check: acceptWindow limits n to kMaxFrames. The count rises after the
  // allocation, so release() visits only triples that received planes. The returned reference
  // stays valid because the array does not move.
  ImPlane3<T>& add(int width, int height) {
    allocPlanes3(planes_[count_], width, height);
    ptrs_[count_] = &planes_[count_];
    return planes_[count_++];
  }
  // Valid until release(), which frees the planes but does not clear these pointers.
  const ImPlane3<T>* const* list() const { return ptrs_.data(); }
  const ImPlane3<T>& operator[](int k) const { return planes_[k]; }
  // Resetting the count makes a second call, such as the destructor's, do nothing.
  void release() {
    for (int k = 0; k < count_; ++k) freePlanes3(&planes_[k]);
    count_ = 0;
  }

 private:
  std::array<ImPlane3<T>, kMaxFrames> planes_{};
  std::array<const ImPlane3<T>*, kMaxFrames> ptrs_{};
  int count_ = 0;
};

// Maps a sample type to its three smoothers so that smoothWindow is written once. There is no
// general definition, so another type fails to compile.
template <class T>
struct Smoothers;

template <>
struct Smoothers<U8> {
  static constexpr auto plane = snSmoothing_8uFn;
  static constexpr auto rgb = snSmoothing_8uRGBFn;
  static constexpr auto yuv = snSmoothing_8uYUVFn;
};

template <>
struct Smoothers<float> {
  static constexpr auto plane = snSmoothing_32fFn;
  static constexpr auto rgb = snSmoothing_32fRGBFn;
  static constexpr auto yuv = snSmoothing_32fYUVFn;
};

// Pre-pass (or single-frame pass), multi-frame pass and extra passes on `work`; the frame
// triples are released after the multi-frame pass.
template <class T>
void smoothWindow(FrameTriples<T>& frames, int n, int current, ImPlane3<T>& work, const ImRect& rc, const float* t,
                  const float* sigma, int m, bool yuv, int centreFlag) {
  using S = Smoothers<T>;
  FrameWeights weights = frameWeights(current);
  const float ones[kMaxFrames] = {1, 1, 1, 1, 1, 1, 1};
  // The third entry stays 0 here because t holds just two values in YUV mode; t[2] is read in the
  // RGB branch alone. The caller's t is not changed.
  float scaled[3] = {t[0] * kThresholdShrink, t[1] * kThresholdShrink, 0.0f};
  // Gives work the current frame's values everywhere, since the smoothers write inside rc only and
  // take their reference from the destination.
  copyPlane(frames[current], work);
  if (yuv) {
    // The first pass of YUV mode smooths luma alone, in separate planes; chroma enters the next
    // pass as it was loaded.
    ImPlane<T> source, luma;
    PlaneRelease<ImPlane<T>> releaseSource(source), releaseLuma(luma);
    const ImPlane<T> workLuma = planeOf(work, 0);
    copyPlane(workLuma, source);
    copyPlane(workLuma, luma);
    const ImPlane<T>* single[1] = {&source};
    S::plane(single, 1, &luma, &rc, t[0], sigma[0], ones, centreFlag);
    // workLuma is a view of work's first plane, so this copy puts the smoothed luma where the next
    // call reads its reference.
    imaging::copy(luma.data, luma.step, workLuma.data, workLuma.step, {luma.size.width, luma.size.height});
    // Differences are measured from the smoothed luma to the unsmoothed frames, the current one
    // included, so noise in the centre pixel disturbs the range weights less.
    S::yuv(frames.list(), n, &work, &rc, scaled, sigma, weights.data(), centreFlag);
  } else {
    // The current frame's own triple is the source and work the destination, so the triple stays
    // unsmoothed for the multi-frame pass.
    const ImPlane3<T>* single[1] = {&frames[current]};
    S::rgb(single, 1, &work, &rc, t, sigma, ones, centreFlag);
    scaled[2] = t[2] * kThresholdShrink;
    S::rgb(frames.list(), n, &work, &rc, scaled, sigma, weights.data(), centreFlag);
  }
  // Up to seven triples are no longer needed; freeing them before the extra passes allocate their
  // copy keeps peak memory down.
  frames.release();
  if (m <= 0) return;
  // The extra passes have one frame, whose weight is entry 0. That entry is 0.9 when current is 1
  // and 0.81 when it is 2, so it must be reset.
  weights[0] = 1.0f;
  ImPlane3<T> copy;
  PlaneRelease<ImPlane3<T>> releaseCopy(copy);
  // The thresholds do not shrink again: from 8, the first pass uses 8 and all later ones 6. The
  // last argument, 1, lets the centre sample vote whatever the caller's flags say.
  for (int pass = 0; pass < m; ++pass) {
    copyPlane(work, copy);
    const ImPlane3<T>* single[1] = {&copy};
    if (yuv)
      S::yuv(single, 1, &work, &rc, scaled, sigma, weights.data(), 1);
    else
      S::rgb(single, 1, &work, &rc, scaled, sigma, weights.data(), 1);
  }
}

template <class T>
void splitInto(const T* src, int srcStep, const ImPlane3<T>& planes) {
  const imaging::Size size{planes.size.width, planes.size.height};
  for (int c = 0; c < 3; ++c) imaging::copyChannel(src, srcStep, 3, c, planes.plane(c), planes.step, 1, 0, size);
}

template <class T>
void mergeInto(const ImPlane3<T>& planes, T* dst, int dstStep) {
  const T* p[3] = {planes.p0, planes.p1, planes.p2};
  imaging::copyPlanarToInterleaved(p, planes.step, 3, dst, dstStep, {planes.size.width, planes.size.height});
}

// 8-bit RGB frame to 8-bit Y, U, V planes through an interleaved scratch image.
void loadYuv8u(const U8* frame, int width, const ImPlane<U8>& scratch, const ImPlane3<U8>& planes) {
  imaging::rgbToYuvAnalog(frame, 3 * width, scratch.data, scratch.step, {planes.size.width, planes.size.height});
  splitInto<U8>(scratch.data, scratch.step, planes);
}

// A 16-bit or 8-bit RGB frame to float Y, U, V or R, G, B planes.
void loadFloat(const void* frame, bool depth16, int width, int height, ImPlane<float>& image,
               const ImPlane3<float>& planes, bool yuv) {
  const imaging::Size size{width, height};
  if (depth16)
    imaging::convert(static_cast<const unsigned short*>(frame), 6 * width, image.data, image.step, size, 3);
  else
    imaging::convert(static_cast<const U8*>(frame), 3 * width, image.data, image.step, size, 3);
  if (yuv) {
    // A non-const copy of the descriptor for the converter; it refers to the same planes, so the
    // result reaches the caller's triple.
    ImPlane3<float> target = planes;
    rgb2yuv_32fC3P3(image, target, ImRect(0, 0, width, height));
  } else {
    splitInto<float>(image.data, image.step, planes);
  }
}

}  // namespace

int snSmoothFrames_8u(U8* const* frames, int n, int current, int width, int height, int x, int y, int regionWidth,
                      int regionHeight, const float* t, const float* sigma, int m, int flags) {
  // Returns before the arguments are checked, so a call with no flags succeeds even with null
  // frames.
  if (flags == 0) return 1;
  const ImRect rc(x, y, regionWidth, regionHeight);
  if (!acceptWindow(reinterpret_cast<const void* const*>(frames), n, current, width, height, rc, t, sigma)) return 0;
  const bool yuv = flags & kYuvMode, run = flags & kRunSmoothing;
  // Without YUV mode or smoothing there is nothing to do and the frame stays as it is. Bits 0x2
  // and 0x10 alone end here.
  if (!yuv && !run) return 1;
  // The flag is inverted: setting kSusanRule gives centreFlag 0, which leaves out the centre
  // samples of full-weight frames.
  const int centreFlag = flags & kSusanRule ? 0 : 1;

  ImPlane3<U8> work;
  ImPlane<U8> scratch;
  PlaneRelease<ImPlane3<U8>> releaseWork(work);
  PlaneRelease<ImPlane<U8>> releaseScratch(scratch);
  allocPlanes3(work, width, height);
  if (yuv) allocPlane(scratch, width, height, 3);

  if (run) {
    FrameTriples<U8> triples;
    for (int k = 0; k < n; ++k) {
      const ImPlane3<U8>& p = triples.add(width, height);
      if (yuv)
        loadYuv8u(frames[k], width, scratch, p);
      else
        splitInto<U8>(frames[k], 3 * width, p);
    }
    smoothWindow(triples, n, current, work, rc, t, sigma, m, yuv, centreFlag);
  } else {
    // Conversion without smoothing needs the current frame only, loaded straight into work.
    loadYuv8u(frames[current], width, scratch, work);
  }

  U8* out = frames[current];
  if (yuv && !(flags & kYuvOutput)) {
    const U8* planes[3] = {work.p0, work.p1, work.p2};
    imaging::yuvToRgb8uP3C3(planes, work.step, out, 3 * width, {width, height});
  } else {
    mergeInto<U8>(work, out, 3 * width);
  }
  return 1;
}

int snSmoothFrames_32f(int depth16, void* const* frames, int n, int current, int width, int height, int x, int y,
                       int regionWidth, int regionHeight, const float* t, const float* sigma, int m, int flags) {
  if (flags == 0) return 1;
  const ImRect rc(x, y, regionWidth, regionHeight);
  if (!acceptWindow(reinterpret_cast<const void* const*>(frames), n, current, width, height, rc, t, sigma)) return 0;
  const bool yuv = flags & kYuvMode, deep = depth16 != 0;
  // RGB frames are smoothed here even without kRunSmoothing, unlike in the 8-bit entry: flags of
  // 0x10 run the smoother here but return early there.
  const bool run = !yuv || (flags & kRunSmoothing);
  const int centreFlag = flags & kSusanRule ? 0 : 1;
  const imaging::Size size{width, height};

  ImPlane3<float> work;
  ImPlane<float> image;
  PlaneRelease<ImPlane3<float>> releaseWork(work);
  PlaneRelease<ImPlane<float>> releaseImage(image);
  allocPlanes3(work, width, height);
  // Serves as scratch for each loaded frame in turn and later as the interleaved output.
  allocPlane(image, width, height, 3);

  if (run) {
    FrameTriples<float> triples;
    for (int k = 0; k < n; ++k) loadFloat(frames[k], deep, width, height, image, triples.add(width, height), yuv);
    smoothWindow(triples, n, current, work, rc, t, sigma, m, yuv, centreFlag);
  } else {
    loadFloat(frames[current], deep, width, height, image, work, yuv);
  }

  if (yuv && (flags & kYuvOutput)) {
    // Float chroma is centred on zero and the output samples are unsigned, so U and V are shifted:
    // with 8-bit data, -20 becomes 108.
    const float offset = deep ? 16384.0f : 128.0f;
    for (float* p : {work.p1, work.p2})
      imaging::addC(offset, pixelAt(ImPlane<float>{p, work.step, work.size}, rc.x, rc.y), work.step,
                    {rc.width, rc.height});
    mergeInto<float>(work, image.data, image.step);
    imaging::thresholdGT(image.data, image.step, size, kClamp16, 3);
  } else {
    if (yuv)
      yuv2rgb_32fP3C3(work, image, ImRect(0, 0, width, height));
    else
      mergeInto<float>(work, image.data, image.step);
    if (deep) imaging::thresholdGT(image.data, image.step, size, kClamp16, 3);
  }
  // Writes the whole frame, including pixels outside the region, and leaves the other frames of
  // the window untouched.
  if (deep)
    imaging::convert(image.data, image.step, static_cast<unsigned short*>(frames[current]), 6 * width, size, 3);
  else
    imaging::convert(image.data, image.step, static_cast<U8*>(frames[current]), 3 * width, size, 3);
  return 1;
}
