/*
 * Smooths an image in repeated passes on planar work copies, optionally sharpening edges after
 * each pass. An entry checks the buffer, converts it to work planes, and gives runPasses one
 * lambda that smooths and one that runs the edge pass. The passes share the work planes, a 16-bit
 * scratch plane and the threshold array, so each pass starts from the result of the one before,
 * with smaller thresholds. The caller's pixels are read before the passes and written after them,
 * which is why a failed allocation leaves them as they were.
 */
#include "vxlib/smoothing/snsmoothedge.h"

#include <type_traits>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/smoothing/snfilter_8u.h"
#include "vxlib/smoothing/snsmooth_internal.h"
#include "vxlib/waveletedge/tdwl_edge.h"

namespace {

using U8 = unsigned char;

// Must exceed kGrowth by at least the largest window radius: 16 - 8 leaves 8 pixels around the
// grown region, and the 8-bit smoothers need up to 6. With less room they would return 0 and write
// nothing, and runPasses does not look at that result.
constexpr int kMargin = 16;
constexpr int kGrowth = 8;
constexpr float kThresholdShrink = 0.75f;
const float kOneFrame[1] = {1.0f};

// wanted() decides both whether the 16-bit scratch plane is allocated and whether the edge pass
// runs, so the two must keep using the same test.
struct EdgeArgs {
  float sigma, strength, mix;
  bool wanted() const {
    // Widening to double settles the borderline floats: 0.1f is slightly above 0.1 and 0.96f
    // slightly below 0.96, so both switch the pass on, while 1.04f is slightly below 1.04 and does
    // not.
    return static_cast<double>(mix) > 0.1 || static_cast<double>(strength) > 1.04 ||
           static_cast<double>(strength) < 0.96;
  }
};

// Checks before anything is allocated that the grown region will fit and that later int sizes
// cannot overflow.
bool acceptBuffer(const void* data, int width, int height, int x, int y, int rw, int rh, int bytesPerPixel) {
  if (!data || width < 1 || height < 1 || rw < 1 || rh < 1 || x < kMargin || y < kMargin) return false;
  // Subtracting in 64 bits keeps huge coordinates from wrapping. With width 40 and x 16, rw 8
  // leaves 16 pixels and passes; rw 9 leaves 15 and is refused.
  if (static_cast<long long>(width) - x - rw < kMargin || static_cast<long long>(height) - y - rh < kMargin)
    return false;
  // Row bytes of the buffer and of a float interleaved work image, and the rows of a triple.
  return static_cast<long long>(width) * 3 * static_cast<long long>(sizeof(float)) <= 0x7fffffff &&
         static_cast<long long>(width) * bytesPerPixel <= 0x7fffffff &&
         static_cast<long long>(height) * 3 <= 0x7fffffff;
}

// The oriented edge pass of the 16-bit plane in place: eight equally weighted orientations,
// no median prefilter and no lower gain bound.
void orientedEdgePass(ImPlane<short>& plane, const EdgeArgs& edge, float noise) {
  const float sigma[2] = {edge.sigma, edge.sigma};
  const float weights[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  tdwledge_16s_C1IR(plane, sigma, 0, noise, edge.strength, edge.mix, weights, 0.0f, 8);
}

// Works on the whole plane, not just the grown region, so every sample comes back as a whole
// number once this has run.
void edgeOnFloat(const ImPlane<float>& plane, ImPlane<short>& samples, const EdgeArgs& edge) {
  convertPlane(plane, samples);
  orientedEdgePass(samples, edge, 4.0f);
  // Copies the descriptor, not the pixels: out refers to the same memory as the const plane, so
  // the conversion below lands in the work image.
  ImPlane<float> out = plane;
  convertPlane(samples, out);
}

// 8-bit samples reach the edge pass times 64 and come back divided with rounding.
void edgeOn8u(const ImPlane<U8>& plane, ImPlane<short>& samples, const EdgeArgs& edge) {
  convertPlane(plane, samples);
  const imaging::Size size{samples.size.width, samples.size.height};
  // A scale of -6 multiplies by 2^6. The largest sample, 255, becomes 16320, which leaves headroom
  // in a short and gives the edge pass fractional steps of 1/64.
  imaging::addCScaled<short>(0, samples.data, samples.step, size, -6);
  orientedEdgePass(samples, edge, 2.0f);
  // A scale of 6 divides by 64 with rounding: 100 went in as 6400, and an edge result of 6433
  // returns as 101, one of 6431 as 100.
  imaging::addCScaled<short>(0, samples.data, samples.step, size, 6);
  ImPlane<U8> out = plane;
  convertPlane(samples, out);
}

// The n + 1 passes on `work`: copy, smooth the grown region, edge pass on the chosen planes,
// shrink the thresholds.
template <class Rec, class Smooth, class Edge>
void runPasses(Rec& work, const ImRect& grown, int n, const EdgeArgs& edge, float* thresholds, int count,
               Smooth&& smooth, Edge&& edgeStep) {
  // Starts empty and gets its storage from copyPlane; the guard is declared first so that the
  // storage is freed even when a later step throws.
  Rec copy;
  PlaneRelease<Rec> releaseCopy(copy);
  // The 64-bit counter lets the loop end when n is the largest int. An n of 0 gives one pass, a
  // negative n none.
  for (long long pass = 0; pass <= n; ++pass) {
    // The smoother needs this pass's starting values as its frame while work serves as reference
    // and destination.
    copyPlane(work, copy);
    const Rec* frames[1] = {&copy};
    smooth(frames, &work, &grown, thresholds);
    if (edge.wanted()) edgeStep();
    // Scales in place, after the smoother has used the values: a threshold of 8 with n = 2 is
    // applied as 8, 6 and 4.5 and is left at 3.375.
    for (int i = 0; i < count; ++i) thresholds[i] *= kThresholdShrink;
  }
}

// Needs no clipping because acceptBuffer has already demanded kMargin pixels on each side. For x
// 16 and rw 8 the result starts at 8 and is 24 wide.
ImRect grownRegion(int x, int y, int rw, int rh) {
  return ImRect(x - kGrowth, y - kGrowth, rw + 2 * kGrowth, rh + 2 * kGrowth);
}

// A view of the caller's memory with gapless rows, for example 1280 bytes a row for 640 shorts in
// one channel. It owns nothing and must not be given to a PlaneRelease.
template <class T>
ImPlane<T> bufferPlane(T* data, int width, int height, int channels) {
  return ImPlane<T>{data, static_cast<int>(sizeof(T)) * channels * width, ImSize(width, height)};
}

// Interleaved three-sample rows into the planes of a triple and back.
template <class T>
void splitInto(const T* src, int srcStep, const ImPlane3<T>& planes) {
  // Takes channel c of three-sample pixels and stores it as channel 0 of one-sample pixels, once
  // per plane.
  const imaging::Size size{planes.size.width, planes.size.height};
  for (int c = 0; c < 3; ++c) imaging::copyChannel(src, srcStep, 3, c, planes.plane(c), planes.step, 1, 0, size);
}

template <class T>
void mergeInto(const ImPlane3<T>& planes, T* dst, int dstStep) {
  const T* p[3] = {planes.p0, planes.p1, planes.p2};
  imaging::copyPlanarToInterleaved(p, planes.step, 3, dst, dstStep, {planes.size.width, planes.size.height});
}

// The one-plane entries: the buffer's samples in a work plane of type W (float for the 16-bit
// entry, the bytes themselves for the 8-bit one), smoothed, edge-enhanced and written back.
template <class W, class T>
int smoothEdgeC1(T* data, int width, int height, int x, int y, int rw, int rh, float t, float sigma, int n,
                 const EdgeArgs& edge) {
  // Selects the branches at compile time. The unused branch is discarded, which is required
  // because the float and 8-bit smoothers take different plane types.
  constexpr bool kFloat = std::is_same_v<W, float>;
  if (!acceptBuffer(data, width, height, x, y, rw, rh, static_cast<int>(sizeof(T)))) return 0;
  const ImPlane<T> buffer = bufferPlane(data, width, height, 1);
  ImPlane<W> work;
  ImPlane<short> samples;
  PlaneRelease<ImPlane<W>> releaseWork(work);
  PlaneRelease<ImPlane<short>> releaseSamples(samples);
  // Allocated once and reused by all passes. When the edge pass is off the plane stays empty, and
  // the lambda that would use it is not called.
  if (edge.wanted()) allocPlane(samples, width, height);
  if constexpr (kFloat)
    convertPlane(buffer, work);
  else
    copyPlane(buffer, work);

  // &t is the address of the by-value parameter, so the shrinking stays inside this call, unlike
  // in the three-plane entries.
  runPasses(
      work, grownRegion(x, y, rw, rh), n, edge, &t, 1,
      [&](const ImPlane<W>* const* frames, ImPlane<W>* dst, const ImRect* region, float* th) {
        if constexpr (kFloat)
          snSmoothing_32fFn(frames, 1, dst, region, *th, sigma, kOneFrame, 0);
        else
          snSmoothing_8uFn(frames, 1, dst, region, *th, sigma, kOneFrame, 0);
      },
      [&] {
        if constexpr (kFloat)
          edgeOnFloat(work, samples, edge);
        else
          edgeOn8u(work, samples, edge);
      });

  // Shorts are exact in float, so pixels outside the grown region return unchanged if no edge pass
  // ran.
  if constexpr (kFloat)
    imaging::convert(work.data, work.step, data, buffer.step, {width, height});
  else
    imaging::copy(work.data, work.step, data, buffer.step, {width, height});
  return 1;
}

// Selects the conversion, the smoother, the number of thresholds (three for rgb, two for yuv) and
// the planes that get the edge pass.
enum class Colour { rgb, yuv };

// The 16-bit interleaved entries: float R, G, B or Y, U, V planes.
int smoothEdge16sC3(short* data, int width, int height, int x, int y, int rw, int rh, float* t, const float* sigma,
                    int n, const EdgeArgs& edge, Colour colour) {
  // 6 is the byte size of a pixel of three shorts. t and sigma are tested here because
  // acceptBuffer does not see them.
  if (!t || !sigma || !acceptBuffer(data, width, height, x, y, rw, rh, 6)) return 0;
  const ImRect full(0, 0, width, height);
  const imaging::Size size{width, height};
  ImPlane<float> image;
  ImPlane3<float> work;
  ImPlane<short> samples;
  PlaneRelease<ImPlane<float>> releaseImage(image);
  PlaneRelease<ImPlane3<float>> releaseWork(work);
  PlaneRelease<ImPlane<short>> releaseSamples(samples);
  allocPlane(image, width, height, 3);
  allocPlanes3(work, width, height);
  if (edge.wanted()) allocPlane(samples, width, height);

  imaging::convert(data, 6 * width, image.data, image.step, size, 3);
  if (colour == Colour::yuv)
    rgb2yuv_32fC3P3(image, work, full);
  else
    splitInto<float>(image.data, image.step, work);

  // In YUV mode the edge pass touches plane 0, the luma, and leaves chroma to the smoother.
  const int edgePlanes = colour == Colour::yuv ? 1 : 3;
  // Passes the caller's own t, so its first two or three entries hold the shrunken thresholds
  // afterwards.
  runPasses(
      work, grownRegion(x, y, rw, rh), n, edge, t, colour == Colour::yuv ? 2 : 3,
      [&](const ImPlane3<float>* const* frames, ImPlane3<float>* dst, const ImRect* region, float* th) {
        if (colour == Colour::yuv)
          snSmoothing_32fYUVFn(frames, 1, dst, region, th, sigma, kOneFrame, 0);
        else
          snSmoothing_32fRGBFn(frames, 1, dst, region, th, sigma, kOneFrame, 0);
      },
      [&] {
        // The planes take turns with the one scratch plane; edgeOnFloat has copied its result back
        // before the next plane overwrites it.
        for (int c = 0; c < edgePlanes; ++c) edgeOnFloat(planeOf(work, c), samples, edge);
      });

  // image can be reused for the output because its input samples were already moved into work.
  if (colour == Colour::yuv)
    yuv2rgb_32fP3C3(work, image, full);
  else
    mergeInto<float>(work, image.data, image.step);
  imaging::convert(image.data, image.step, data, 6 * width, size, 3);
  return 1;
}

// The 8-bit interleaved entries: 8-bit R, G, B or Y, U, V planes.
int smoothEdge8uC3(U8* data, int width, int height, int x, int y, int rw, int rh, float* t, const float* sigma, int n,
                   const EdgeArgs& edge, Colour colour) {
  if (!t || !sigma || !acceptBuffer(data, width, height, x, y, rw, rh, 3)) return 0;
  const imaging::Size size{width, height};
  ImPlane3<U8> work;
  // Interleaved scratch for the forward conversion, filled in YUV mode only; the way back goes
  // straight from planes to the caller's buffer.
  ImPlane<U8> yuv;
  ImPlane<short> samples;
  PlaneRelease<ImPlane3<U8>> releaseWork(work);
  PlaneRelease<ImPlane<U8>> releaseYuv(yuv);
  PlaneRelease<ImPlane<short>> releaseSamples(samples);
  allocPlanes3(work, width, height);
  if (edge.wanted()) allocPlane(samples, width, height);

  if (colour == Colour::yuv) {
    allocPlane(yuv, width, height, 3);
    // Y, U and V are held in 8 bits, so the round trip rounds and can slightly alter pixels the
    // smoother did not touch.
    imaging::rgbToYuvAnalog(data, 3 * width, yuv.data, yuv.step, size);
    splitInto<U8>(yuv.data, yuv.step, work);
  } else {
    splitInto<U8>(data, 3 * width, work);
  }

  const int edgePlanes = colour == Colour::yuv ? 1 : 3;
  runPasses(
      work, grownRegion(x, y, rw, rh), n, edge, t, colour == Colour::yuv ? 2 : 3,
      [&](const ImPlane3<U8>* const* frames, ImPlane3<U8>* dst, const ImRect* region, float* th) {
        if (colour == Colour::yuv)
          snSmoothing_8uYUVFn(frames, 1, dst, region, th, sigma, kOneFrame, 0);
        else
          snSmoothing_8uRGBFn(frames, 1, dst, region, th, sigma, kOneFrame, 0);
      },
      [&] {
        for (int c = 0; c < edgePlanes; ++c) edgeOn8u(planeOf(work, c), samples, edge);
      });

  if (colour == Colour::yuv) {
    const U8* planes[3] = {work.p0, work.p1, work.p2};
    imaging::yuvToRgb8uP3C3(planes, work.step, data, 3 * width, size);
  } else {
    mergeInto<U8>(work, data, 3 * width);
  }
  return 1;
}

}  // namespace

// The template argument is the work format: float here, so fractions survive from pass to pass,
// and bytes in the 8-bit entry below.
int snSmoothEdge_16sC1(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float t,
                       float sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdgeC1<float>(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                             {edgeSigma, edgeStrength, edgeMix});
}

int snSmoothEdge_8uC1(U8* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float t,
                      float sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdgeC1<U8>(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                          {edgeSigma, edgeStrength, edgeMix});
}

int snSmoothEdge_16sC3(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                       const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdge16sC3(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                         {edgeSigma, edgeStrength, edgeMix}, Colour::rgb);
}

int snSmoothEdge_16sC3Yuv(short* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                          const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdge16sC3(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                         {edgeSigma, edgeStrength, edgeMix}, Colour::yuv);
}

int snSmoothEdge_8uC3(U8* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                      const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdge8uC3(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                        {edgeSigma, edgeStrength, edgeMix}, Colour::rgb);
}

int snSmoothEdge_8uC3Yuv(U8* data, int width, int height, int x, int y, int regionWidth, int regionHeight, float* t,
                         const float* sigma, int n, float edgeSigma, float edgeStrength, float edgeMix) {
  return smoothEdge8uC3(data, width, height, x, y, regionWidth, regionHeight, t, sigma, n,
                        {edgeSigma, edgeStrength, edgeMix}, Colour::yuv);
}
