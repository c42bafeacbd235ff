/*
 * Applies edge enhancement to caller-owned pixel buffers of several layouts and writes the result
 * back in place. Each entry checks its arguments, converts samples to scaled planes, runs the
 * filters there and converts back, returning 0 for rejected arguments and 1 otherwise, an empty
 * image included. Most entries share one path through three float planes, with the first plane
 * treated as luma and the other two as chroma. One entry filters a single channel in float, and
 * the last works on a 16-bit integer plane through a chain of median, smoothing and wavelet steps.
 * Units differ between entries: some take the row step in bytes, others in samples.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"
#include "vxlib/enlarge/enhedge.h"
#include "vxlib/smoothing/snfilter_32f.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_edge.h"

namespace {

// Width of the replicated frame that some entries put around the image, so that filters find
// neighbours at the picture's edge. Entries passing a margin of 0 work on the bare image.
constexpr int kMargin = 8;

// Carries the tuning values from the public entries to runChroma in double precision; they are
// narrowed to float there. The entries fill it by position, so the order of the fields must match
// their initialiser lists.
struct Common {
  double offset, eps, sigmaX, sigmaY, gain, chromaSigmaX, chromaSigmaY;
  int chromaShiftX, chromaShiftY;
  double alignSigmaX, alignSigmaY, alignThreshold;
};

// Three float planes released together.
struct Planes3 {
  ImPlane<float> c[3];
  Planes3(int w, int h) {
    // A constructor that throws gets no destructor call, so planes allocated before the failure
    // must be freed here.
    try {
      for (auto& p : c) allocPlane(p, w, h);
    } catch (...) {
      release();
      throw;
    }
  }
  ~Planes3() { release(); }
  void release() {
    for (auto& p : c) freePlane(&p);
  }
};

// Hands the planes over as luma, first chroma and second chroma. The numbers given to the EnhEdge
// constructor for the sigmas and eps are placeholders that the assignments below replace.
int runChroma(const Common& a, Planes3& p) {
  EnhEdgeParams params{EnhEdge(1.5f, 1.5f, 0.01f, 1.0, 1.0)};
  params.edge.offset = static_cast<float>(a.offset);
  params.edge.eps = static_cast<float>(a.eps);
  params.edge.sigmaX = static_cast<float>(a.sigmaX);
  params.edge.sigmaY = static_cast<float>(a.sigmaY);
  params.edge.gain = static_cast<float>(a.gain);
  params.chromaSigmaX = static_cast<float>(a.chromaSigmaX);
  params.chromaSigmaY = static_cast<float>(a.chromaSigmaY);
  params.chromaShiftX = a.chromaShiftX;
  params.chromaShiftY = a.chromaShiftY;
  params.alignSigmaX = static_cast<float>(a.alignSigmaX);
  params.alignSigmaY = static_cast<float>(a.alignSigmaY);
  params.alignThreshold = static_cast<float>(a.alignThreshold);
  return enhEdgeChroma4P(params, p.c[0], p.c[1], p.c[2]);
}

// The buffer holds `height` rows of `rowBytes` bytes `step` bytes apart.
bool bufferFits(const void* data, long long step, long long rowBytes, int width, int height) {
  // Empty images pass even with a null pointer, so callers must return before touching the data.
  // For other sizes the step must cover a full row, which also rules out negative steps.
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  return data != nullptr && step >= rowBytes;
}

// Both steps are in bytes whatever T is, and the offset is computed in 64 bits so that large
// images do not overflow an int product.
template <class T>
T* pixelAt(void* data, long long rowStep, long long pixelStep, int x, int y) {
  return reinterpret_cast<T*>(static_cast<char*>(data) + y * rowStep + x * pixelStep);
}

// Reads sample `first + k` (k = 0..2) of every pixel, times `scale`, into the planes at
// (margin, margin), then replicates the margin; `rowStep` and `pixelStep` in bytes.
template <class T>
void readPlanes(void* data, long long rowStep, long long pixelStep, int first, int w, int h, float scale, Planes3& p,
                int margin, int count = 3) {
  // The planes must measure at least w + 2 * margin by h + 2 * margin. With a margin of 8, image
  // sample (0, 0) lands at plane position (8, 8).
  for (int k = 0; k < count; ++k) {
    for (int y = 0; y < h; ++y) {
      float* d = p.c[k].row(y + margin) + margin;
      for (int x = 0; x < w; ++x)
        d[x] = static_cast<float>(pixelAt<T>(data, rowStep, pixelStep, x, y)[first + k]) * scale;
    }
    // Replication has to follow the copy, since it takes its values from the image's outermost
    // samples.
    if (margin > 0) replicatePlaneBorder(p.c[k], margin, margin, margin, margin);
  }
}

template <class T, class Convert>
void writePlanes(void* data, long long rowStep, long long pixelStep, int first, int w, int h, const Planes3& p,
                 int margin, Convert cvt) {
  // Only the image area is written, so the margin is dropped. Samples of a pixel outside first to
  // first + 2 keep their values, such as the leading one in the four-sample layouts.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < h; ++y) {
      const float* s = p.c[k].row(y + margin) + margin;
      for (int x = 0; x < w; ++x) pixelAt<T>(data, rowStep, pixelStep, x, y)[first + k] = cvt(s[x]);
    }
}

// Shared path of the interleaved entries: read, filter, write back. The buffer must have passed
// bufferFits already. scale and cvt have to be chosen together, because cvt undoes the scaling and
// decides how the result is rounded and limited.
template <class T>
int enhanceInterleaved(void* data, long long rowStep, long long pixelStep, int first, int w, int h, float scale,
                       int margin, const Common& a, auto cvt) {
  if (w == 0 || h == 0) return 1;
  Planes3 p(w + 2 * margin, h + 2 * margin);
  readPlanes<T>(data, rowStep, pixelStep, first, w, h, scale, p, margin);
  runChroma(a, p);
  writePlanes<T>(data, rowStep, pixelStep, first, w, h, p, margin, cvt);
  return 1;
}

// v < lo gives lo, v > hi gives hi, otherwise v truncated toward zero.
template <class T>
T truncClamp(float v, float lo, float hi) {
  // With limits 0 and 255, 254.9 gives 254, -3 gives 0 and 300 gives 255. Testing before the cast
  // matters because converting an out-of-range float to an integer type is undefined.
  if (v < lo) return static_cast<T>(lo);
  if (v > hi) return static_cast<T>(hi);
  return static_cast<T>(v);
}

}  // namespace

int enhEdgeRgb_8u16uC3(int is16, void* data, int step, int width, int height, double offset, double eps, double sigmaX,
                       double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                       int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold) {
  const Common a{offset,       eps,          sigmaX,       sigmaY,      gain,        chromaSigmaX,
                 chromaSigmaY, chromaShiftX, chromaShiftY, alignSigmaX, alignSigmaY, alignThreshold};
  const long long sampleBytes = is16 ? 2 : 1;
  // The row step of this entry counts samples, so it is turned into bytes before the check and the
  // pixel access.
  const long long rowStep = static_cast<long long>(step) * sampleBytes;
  if (!bufferFits(data, rowStep, 3LL * width * sampleBytes, width, height)) return 0;
  if (width == 0 || height == 0) return 1;
  ImPlane<float> rgb;
  ImPlane3<float> yuv;
  PlaneRelease<ImPlane<float>> relRgb(rgb);
  PlaneRelease<ImPlane3<float>> relYuv(yuv);
  allocPlane(rgb, width, height, 3);
  allocPlanes3(yuv, width, height);
  Planes3 p(width, height);
  // In the 16-bit case 32768 stands for 1.0, in the 8-bit case 256 does, so a byte of 255 becomes
  // about 0.996.
  const float scale = is16 ? 1.f / 32768.f : 1.f / 256.f;
  for (int y = 0; y < height; ++y) {
    float* d = rgb.row(y);
    if (is16) {
      const auto* s = pixelAt<unsigned short>(data, rowStep, 0, 0, y);
      for (int i = 0; i < 3 * width; ++i) d[i] = s[i] * scale;
    } else {
      const auto* s = pixelAt<unsigned char>(data, rowStep, 0, 0, y);
      for (int i = 0; i < 3 * width; ++i) d[i] = s[i] * scale;
    }
  }
  const ImRect all(0, 0, width, height);
  rgb2yuv_32fC3P3(rgb, yuv, all);
  // The filter takes three independent planes, while yuv keeps its planes under one common step;
  // rows are therefore copied over and, after filtering, copied back for the inverse conversion.
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < height; ++y)
      std::memcpy(p.c[k].row(y), reinterpret_cast<char*>(yuv.plane(k)) + static_cast<std::ptrdiff_t>(y) * yuv.step,
                  sizeof(float) * width);
  runChroma(a, p);
  for (int k = 0; k < 3; ++k)
    for (int y = 0; y < height; ++y)
      std::memcpy(reinterpret_cast<char*>(yuv.plane(k)) + static_cast<std::ptrdiff_t>(y) * yuv.step, p.c[k].row(y),
                  sizeof(float) * width);
  yuv2rgb_32fP3C3(yuv, rgb, all);
  for (int y = 0; y < height; ++y) {
    const float* s = rgb.row(y);
    if (is16) {
      auto* d = pixelAt<unsigned short>(data, rowStep, 0, 0, y);
      // Full scale is one above the largest stored value: 1.0 scales to 32768 and is stored as
      // 32767. In the byte case 1.0 scales to 256 and is stored as 255.
      for (int i = 0; i < 3 * width; ++i) d[i] = truncClamp<unsigned short>(s[i] * 32768.f, 0.f, 32767.f);
    } else {
      auto* d = pixelAt<unsigned char>(data, rowStep, 0, 0, y);
      for (int i = 0; i < 3 * width; ++i) d[i] = truncClamp<unsigned char>(s[i] * 256.f, 0.f, 255.f);
    }
  }
  return 1;
}

int enhEdgeYuv_16sC3(short* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold) {
  const Common a{offset,       eps,          sigmaX,       sigmaY,      gain,        chromaSigmaX,
                 chromaSigmaY, chromaShiftX, chromaShiftY, alignSigmaX, alignSigmaY, alignThreshold};
  // Three 16-bit samples make six bytes per pixel; step is in bytes here.
  if (!bufferFits(data, step, 6LL * width, width, height)) return 0;
  return enhanceInterleaved<short>(data, step, 6, 0, width, height, 1.f / 65536.f, 0, a,
                                   [](float v) { return truncClamp<short>(v * 65536.f, -32767.f, 32767.f); });
}

int enhEdgeXrgb_type(int type, void* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold) {
  // Type 0 has four 8-bit samples per pixel and type 1 four 16-bit samples; any other type is
  // refused before the buffer is looked at.
  if (type != 0 && type != 1) return 0;
  const Common a{offset,       eps,          sigmaX,       sigmaY,      gain,        chromaSigmaX,
                 chromaSigmaY, chromaShiftX, chromaShiftY, alignSigmaX, alignSigmaY, alignThreshold};
  if (type == 0) {
    if (!bufferFits(data, step, 4LL * width, width, height)) return 0;
    // Starting at sample 1 leaves the first sample of each pixel out of both reading and writing,
    // so it keeps its value.
    return enhanceInterleaved<unsigned char>(data, step, 4, 1, width, height, 1.f / 255.f, kMargin, a,
                                             [](float v) { return imaging::SatRound<unsigned char>()(v * 255.f); });
  }
  if (!bufferFits(data, step, 8LL * width, width, height)) return 0;
  return enhanceInterleaved<unsigned short>(data, step, 8, 1, width, height, 1.f / 32768.f, kMargin, a, [](float v) {
    // The cap makes 1.0, stored as 32768, the largest output. An input of 40000 reads as about
    // 1.22 and, if unfiltered, comes back as 32768.
    return imaging::SatRound<unsigned short>()(std::min(v * 32768.f, 32768.f));
  });
}

int enhEdgeYuv_32sC3(int* data, int step, int width, int height, double offset, double eps, double sigmaX,
                     double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                     int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold) {
  const Common a{offset,       eps,          sigmaX,       sigmaY,      gain,        chromaSigmaX,
                 chromaSigmaY, chromaShiftX, chromaShiftY, alignSigmaX, alignSigmaY, alignThreshold};
  // Three 32-bit samples make twelve bytes per pixel. The planes hold floats, so magnitudes above
  // 2^24 can lose low bits: 16777217 is read as 16777216.
  if (!bufferFits(data, step, 12LL * width, width, height)) return 0;
  return enhanceInterleaved<int>(data, step, 12, 0, width, height, 1.f / 65536.f, kMargin, a, [](float v) {
    return imaging::saturate<int>(std::trunc(static_cast<double>(v) * 65536.0));
  });
}

int enhEdgeYuv_8u(unsigned char* data, int pixelStride, int rowStride, int width, int height, double offset, double eps,
                  double sigmaX, double sigmaY, double gain, double chromaSigmaX, double chromaSigmaY, int chromaShiftX,
                  int chromaShiftY, double alignSigmaX, double alignSigmaY, double alignThreshold) {
  const Common a{offset,       eps,          sigmaX,       sigmaY,      gain,        chromaSigmaX,
                 chromaSigmaY, chromaShiftX, chromaShiftY, alignSigmaX, alignSigmaY, alignThreshold};
  // Three samples are accessed in each pixel, so a smaller stride would make neighbouring pixels
  // overlap.
  if (pixelStride < 3) return 0;
  if (!bufferFits(data, rowStride, static_cast<long long>(pixelStride) * width, width, height)) return 0;
  // The two factors are reciprocal up to float rounding. A byte of 255 becomes about 0.9996 in the
  // plane, and results above 255 after scaling back are cut to 255.
  return enhanceInterleaved<unsigned char>(data, rowStride, pixelStride, 0, width, height, 0.0039200312f, 0, a,
                                           [](float v) { return truncClamp<unsigned char>(v * 255.1f, 0.f, 255.f); });
}

// Enhances only the first sample of each pixel, with no colour step. To treat another channel the
// caller would have to offset data, and the size check still counts whole pixels from the pointer
// given.
int enhEdgeChannel_type(int type, void* data, int channels, int step, int width, int height, double offset, double eps,
                        double sigmaX, double sigmaY, double gain) {
  if ((type != 0 && type != 1) || (channels != 1 && channels != 3 && channels != 4)) return 0;
  const long long sampleBytes = type == 1 ? 2 : 1;
  if (!bufferFits(data, step, sampleBytes * channels * width, width, height)) return 0;
  if (width == 0 || height == 0) return 1;
  ImPlane<float> in, out;
  PlaneRelease<ImPlane<float>> relIn(in), relOut(out);
  allocPlane(in, width + 2 * kMargin, height + 2 * kMargin);
  allocPlane(out, width + 2 * kMargin, height + 2 * kMargin);
  const float scale = type == 1 ? 1.f / 32768.f : 1.f / 255.f;
  for (int y = 0; y < height; ++y) {
    float* d = in.row(y + kMargin) + kMargin;
    for (int x = 0; x < width; ++x)
      d[x] = scale * (type == 1 ? static_cast<float>(*pixelAt<unsigned short>(data, step, 2LL * channels, x, y))
                                : static_cast<float>(*pixelAt<unsigned char>(data, step, channels, x, y)));
  }
  // Fills the frame around the image before filtering, as the planes are allocated uninitialised
  // as far as this function is concerned and enhance is given their full size.
  replicatePlaneBorder(in, kMargin, kMargin, kMargin, kMargin);
  EnhEdge e(static_cast<float>(sigmaX), static_cast<float>(sigmaY), static_cast<float>(eps), 1.0, 1.0);
  e.offset = static_cast<float>(offset);
  e.gain = static_cast<float>(gain);
  e.enhance(in, out);
  // Reads from the image area of the output plane and stores one sample per pixel, so further
  // channels stay as they were.
  for (int y = 0; y < height; ++y) {
    const float* s = out.row(y + kMargin) + kMargin;
    for (int x = 0; x < width; ++x) {
      if (type == 1)
        *pixelAt<unsigned short>(data, step, 2LL * channels, x, y) =
            imaging::SatRound<unsigned short>()(std::min(s[x] * 32768.f, 32768.f));
      else
        *pixelAt<unsigned char>(data, step, channels, x, y) = imaging::SatRound<unsigned char>()(s[x] * 255.f);
    }
  }
  return 1;
}

// Filters one channel through a short plane, then blends the result with the original samples.
// pixelStride and rowStep count samples, not bytes. Every filter stage is optional and works on
// the output of the stage before it.
int enhEdgeEnhance(int is16, void* data, int pixelStride, int rowStep, int width, int height, int medianCode,
                   float smoothThreshold, float smoothSigma, const float thresholds[3], const float gains[3],
                   float edgeMix, float mix) {
  const long long sampleBytes = is16 ? 2 : 1;
  const long long rowBytes = rowStep * sampleBytes, pixelBytes = pixelStride * sampleBytes;
  // The last pixel of a row needs just its one sample, so a channel inside interleaved data can be
  // passed: ten 8-bit pixels at stride 3 need 9 * 3 + 1 = 28 bytes.
  if (pixelStride < 1 || !bufferFits(data, rowBytes, pixelBytes * (width - 1) + sampleBytes, width, height)) return 0;
  if (width == 0 || height == 0) return 1;
  ImPlane<short> plane;
  PlaneRelease<ImPlane<short>> rel(plane);
  allocPlane(plane, width, height);
  // Reads the caller's buffer, which stays unmodified until the final loop; that loop uses it
  // again for the blend.
  auto input = [&](int x, int y) -> int {
    return is16 ? *pixelAt<unsigned short>(data, rowBytes, pixelBytes, x, y)
                : *pixelAt<unsigned char>(data, rowBytes, pixelBytes, x, y);
  };
  for (int y = 0; y < height; ++y) {
    short* d = plane.row(y);
    // Bytes are multiplied by 128 to use the short range: 255 becomes 32640, which still fits.
    // 16-bit input is capped at 32767 because larger values would turn negative in a short.
    for (int x = 0; x < width; ++x) d[x] = static_cast<short>(is16 ? std::min(input(x, y), 32767) : input(x, y) * 128);
  }
  // Codes below 1 skip the median and codes above 4 are treated as 4.
  if (medianCode >= 1) medianFilterBySize(plane, std::min(medianCode, 4));
  if (smoothThreshold > 0.2f) {
    ImPlane<float> f, frame;
    PlaneRelease<ImPlane<float>> relF(f), relFrame(frame);
    convertPlane(plane, f);
    // The smoother gets its own copy as source because f is its destination. The region leaves six
    // samples free on each side.
    copyPlane(f, frame);
    const ImPlane<float>* frames[1] = {&frame};
    const ImRect region(6, 6, width - 12, height - 12);
    const float weights[2] = {1.f, 1.f};
    snSmoothing_32fFn(frames, 1, &f, &region, 128.f * smoothThreshold, smoothSigma, weights, 0);
    convertPlane(f, plane);
  }
  // Three wavelet passes follow with sigmas 5, 2 and 0.75, each on the previous result. A pass is
  // skipped while its threshold and gain are both at or below their limits. Thresholds are
  // multiplied by 128 to match the scale of byte data in the plane.
  if (thresholds[0] > 0.1f || gains[0] > 1.01f) {
    const float sigma[2] = {5.f, 5.f};
    tdwledgeSerial_16s_C1IR(plane, sigma, 0, 128.f * thresholds[0], 3.f, gains[0], 0.f, 4);
  }
  if (thresholds[1] > 0.1f || gains[1] > 1.01f) {
    const float sigma[2] = {2.f, 2.f};
    tdwledgeSerial_16s_C1IR(plane, sigma, 0, 128.f * thresholds[1], 3.f, gains[1], 0.f, 4);
  }
  // The last pass has a lower switch-on threshold than the other two and is the one that receives
  // edgeMix.
  if (thresholds[2] > 0.01f || gains[2] > 1.01f) {
    const float sigma[2] = {0.75f, 0.75f};
    const float weights[8] = {0.5f, 1.f, 1.f, 1.f, 0.5f, 1.f, 1.f, 1.f};
    tdwledge_16s_C1IR(plane, sigma, 0, 128.f * thresholds[2], gains[2], edgeMix, weights, 0.f, 8);
  }
  for (int y = 0; y < height; ++y) {
    const short* s = plane.row(y);
    for (int x = 0; x < width; ++x) {
      const float in = static_cast<float>(input(x, y));
      if (is16) {
        // mix is the share of the original: 0 gives the filtered value alone, 1 the original
        // alone. Here both are on the same scale already.
        const float v = s[x] * (1.f - mix) + mix * in;
        *pixelAt<unsigned short>(data, rowBytes, pixelBytes, x, y) = truncClamp<unsigned short>(v, 0.f, 32767.f);
      } else {
        // Dividing by 128 returns the filtered value to byte scale. For s = 12800, in = 80 and mix
        // = 0.25 this gives 75 + 20 = 95.
        const float v = s[x] * (1.f - mix) / 128.f + mix * in;
        *pixelAt<unsigned char>(data, rowBytes, pixelBytes, x, y) = truncClamp<unsigned char>(v, 0.f, 255.f);
      }
    }
  }
  return 1;
}
