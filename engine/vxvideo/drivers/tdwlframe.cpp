/*
 * Filters a window of an interleaved three-channel or single-channel frame in place with wavelet
 * edge filters, optionally in YUV and optionally field by field. For three channels, a work object
 * ties the stages together: the window with its margin is read into 16-bit planes, filtered,
 * sharpened, and written back to the same place. Interlaced frames go through that path once per
 * field, each field being split into a temporary buffer and merged back before the next. Window
 * checks come before any sample is changed.
 */
#include "vxvideo/drivers/tdwlframe.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "ovutils/containers/overrors.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_accent.h"
#include "vxlib/waveletedge/tdwl_edge.h"
#include "vxlib/waveletedge/tdwl_work.h"
#include "vxvideo/drivers/tdwlframe_internal.h"

using namespace tdwlframe;

namespace {

// Margin on each side of the window, read, filtered and written back with it. FieldWork spells
// twice this value as 16, so the two must change together.
constexpr int kMargin = 8;
constexpr short kMax16 = 0x7FFF;

// Bits of the flags argument. kKeepYuv matters only together with kYuv: 1 | 4 filters in YUV and
// returns to RGB, while 1 | 2 just converts the window and leaves YUV in the frame.
enum Flags { kYuv = 1, kKeepYuv = 2, kFilter = 4 };

// The window of an interleaved RGB frame and the work records of one tdwlField_C3 call, all
// allocated before anything is read.
struct FieldWork {
  // Points at the window's margin corner inside the caller's frame; not owned, and used for both
  // reading and writing.
  void* window;
  int frameStep;
  imaging::Size roi;
  // The samples being filtered: R, G, B or Y, U, V, depending on the kYuv flag.
  ImPlane3<short> planes;
  ImPlane3<unsigned char> bytes;        // 8-bit samples
  ImPlane<unsigned short> interleaved;  // 16-bit YUV samples
  // The guards are declared after the planes they refer to, so they are destroyed before them. If
  // a later allocation in the constructor throws, these finished members are still destroyed.
  PlaneRelease<ImPlane3<short>> r0{planes};
  PlaneRelease<ImPlane3<unsigned char>> r1{bytes};
  PlaneRelease<ImPlane<unsigned short>> r2{interleaved};

  // The caller must have checked the window with windowFits, since the pointer is computed here
  // without a check.
  FieldWork(bool is16, bool yuv, void* data, int width, int x, int y, int rw, int rh) : roi{rw + 16, rh + 16} {
    window = is16 ? static_cast<void*>(windowOrigin<short>(data, width, 3, x, y, kMargin))
                  : static_cast<void*>(windowOrigin<unsigned char>(data, width, 3, x, y, kMargin));
    frameStep = is16 ? tdwlframe::frameStep<short>(width, 3) : 3 * width;
    allocPlanes3(planes, roi.width, roi.height);
    // Eight-bit data needs byte planes in each mode; 16-bit data needs the extra record only for
    // the YUV conversions.
    if (!is16)
      allocPlanes3(bytes, roi.width, roi.height);
    else if (yuv)
      allocPlane(interleaved, roi.width, roi.height, 3);
  }
};

void splitChannels(const auto* src, int srcStep, auto* planes[3], int planeStep, imaging::Size roi) {
  for (int k = 0; k < 3; ++k) imaging::copyChannel(src, srcStep, 3, k, planes[k], planeStep, 1, 0, roi);
}

// Fills w.planes from the frame. Eight-bit samples pass through the byte planes and keep their
// 0..255 values, with no scaling up.
void readWindow(FieldWork& w, bool is16, bool yuv) {
  short* wp[3] = {w.planes.p0, w.planes.p1, w.planes.p2};
  if (is16) {
    const auto* src = static_cast<const short*>(w.window);
    if (yuv) {
      // The converter takes its input as a plane record of unsigned samples, so the window is
      // first copied into one.
      imaging::copy(reinterpret_cast<const unsigned short*>(src), w.frameStep, w.interleaved.data, w.interleaved.step,
                    w.roi, 3);
      rgb2yuv_16uC3_16sP3(w.interleaved, w.planes, ImRect(0, 0, w.roi.width, w.roi.height));
    } else {
      splitChannels(src, w.frameStep, wp, w.planes.step, w.roi);
    }
    return;
  }
  const auto* src = static_cast<const unsigned char*>(w.window);
  unsigned char* bp[3] = {w.bytes.p0, w.bytes.p1, w.bytes.p2};
  if (yuv)
    imaging::rgbToYuvAnalogC3P3(src, w.frameStep, bp, w.bytes.step, w.roi);
  else
    splitChannels(src, w.frameStep, bp, w.bytes.step, w.roi);
  for (int k = 0; k < 3; ++k) imaging::convert(bp[k], w.bytes.step, wp[k], w.planes.step, w.roi);
}

// Brings samples into 0..32767 before they are stored: -5 becomes 0.
void clamp15(short* p, int step, imaging::Size roi) {
  imaging::thresholdLT(p, step, roi, short{0});
  imaging::thresholdGT(p, step, roi, kMax16);
}

// Reverse of readWindow, to the same window. Samples go back as RGB unless both yuv and keepYuv
// are set; the work planes are altered on the way.
void writeWindow(FieldWork& w, bool is16, bool yuv, bool keepYuv) {
  const int ps = w.planes.step;
  short* wp[3] = {w.planes.p0, w.planes.p1, w.planes.p2};
  if (is16) {
    auto* dst = static_cast<short*>(w.window);
    if (yuv && !keepYuv) {
      yuv2rgb_16sP3_16uC3(w.planes, w.interleaved, ImRect(0, 0, w.roi.width, w.roi.height));
      imaging::copy(w.interleaved.data, w.interleaved.step, reinterpret_cast<unsigned short*>(dst), w.frameStep, w.roi,
                    3);
      return;
    }
    // The 16-bit chroma planes are centred on zero. The offset must come before the clamp, which
    // would otherwise cut off negative chroma: -100 is stored as 16284 and 0 as 16384.
    if (yuv)
      for (int k = 1; k < 3; ++k) imaging::addCScaled(short{0x4000}, wp[k], ps, w.roi, 0);
    for (int k = 0; k < 3; ++k) clamp15(wp[k], ps, w.roi);
    imaging::copyPlanarToInterleaved<short>(wp, ps, 3, dst, w.frameStep, w.roi);
    return;
  }
  auto* dst = static_cast<unsigned char*>(w.window);
  unsigned char* bp[3] = {w.bytes.p0, w.bytes.p1, w.bytes.p2};
  // Filtering can push values out of the byte range; the narrowing saturates, so 300 becomes 255.
  for (int k = 0; k < 3; ++k) imaging::convert(wp[k], ps, bp[k], w.bytes.step, w.roi);
  if (yuv && !keepYuv)
    imaging::yuvToRgb8uP3C3(bp, w.bytes.step, dst, w.frameStep, w.roi);
  else
    imaging::copyPlanarToInterleaved<unsigned char>(bp, w.bytes.step, 3, dst, w.frameStep, w.roi);
}

// U and V in place: offset removed (8-bit), the gain in quarters, the accent, offset back.
void accentChroma(FieldWork& w, bool is16, const float* chromaSigmas, float t, float u, float v, float chromaGain) {
  const bool gained = std::fabs(static_cast<double>(chromaGain) - 1.0) > 0.001;
  // The gain is applied in whole quarters, truncated: 1.3 gives 5 quarters, an effective 1.25, and
  // 1.1 gives 4, which changes nothing.
  const auto quarters = imaging::saturate<short>(std::trunc(4.0f * chromaGain));
  for (int k = 1; k < 3; ++k) {
    ImPlane<short> p = planeOf(w.planes, k);
    // The gain has to act around zero. A sample of 138 becomes 10, a gain of 1.5 makes it 15, and
    // before any accent the restored offset gives 143.
    if (!is16) imaging::addCScaled(short{-128}, p.data, p.step, w.roi, 0);
    if (gained) imaging::mulCScaled(p.data, p.step, quarters, p.data, p.step, w.roi, 2);
    tdwlAccentDetail_16s(p, chromaSigmas, t, u, v);
    if (!is16) imaging::addCScaled(short{128}, p.data, p.step, w.roi, 0);
  }
}

}  // namespace

// Processes one progressive frame or one field. The return value is the filter's; without kFilter
// it stays 0, although the window has been converted and written back.
int tdwlField_C3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                 const float* sigmas, float h, float l, float m, int o, int orientations, int flags,
                 const float* chromaSigmas, float t, float u, float v, float chromaGain, float edgeGain, int variant,
                 void* ctx) {
  if (!windowFits(data, width, height, x, y, rw, rh, kMargin)) return 0;
  const bool yuv = flags & kYuv, filter = flags & kFilter;
  // Sigmas are required only by the steps that read them, so a pure conversion may pass null
  // pointers.
  if (filter && (!sigmas || (yuv && !chromaSigmas))) return 0;
  FieldWork w(is16 != 0, yuv, data, width, x, y, rw, rh);
  readWindow(w, is16 != 0, yuv);
  int result = 0;
  if (filter) {
    std::unique_ptr<EdgeStep> edge;
    // An empty pointer means no sharpening. When present, the step runs after the main filter, on
    // luma alone in YUV mode and on all three channels in RGB mode.
    if (sharpens(edgeGain)) edge = std::make_unique<EdgeStep>(sigmas, edgeGain);
    if (yuv) {
      ImPlane<short> luma = planeOf(w.planes, 0);
      result = lumaEdgeFilter(luma, sigmas, medianCode, h, l, m, o, orientations, variant, ctx);
      if (edge) edge->run(luma);
      // This test is finer than the one in accentChroma: a gain of 1.0005 gets in, but the
      // multiplication there is skipped and only the accent runs.
      if (chromaSigmas[0] > 0.51f || chromaSigmas[1] > 0.51f || std::fabs(static_cast<double>(chromaGain) - 1.0) > 1e-6)
        accentChroma(w, is16 != 0, chromaSigmas, t, u, v, chromaGain);
    } else {
      // In RGB mode the three channels share the offset h and a fixed gain of 3.
      const float offsets[3] = {h, h, h}, gains[3] = {3.0f, 3.0f, 3.0f};
      // A non-zero variant reads ctx as an array of floats; the plain filter does not receive it.
      result = variant != 0 ? tdwldnEdge_16s_P3(w.planes, sigmas, medianCode, offsets, gains, l, m,
                                                static_cast<const float*>(ctx), static_cast<float>(o), orientations)
                            : tdwldnEdgePlain_32f_P3(w.planes, sigmas, medianCode, offsets, gains, l,
                                                     static_cast<float>(o), orientations);
      if (edge)
        for (int k = 0; k < 3; ++k) {
          ImPlane<short> p = planeOf(w.planes, k);
          edge->run(p);
        }
    }
  }
  // Runs with or without filtering, so the conversion flags take effect on their own.
  writeWindow(w, is16 != 0, yuv, flags & kKeepYuv);
  return result;
}

namespace {

// Copies every second row, starting at row `field`, into a tightly packed buffer. Field 1 begins
// with frame row 1. With an odd height the last row belongs to neither field: 481 rows give two
// fields of 240.
template <class T>
void splitField(int field, const T* frame, int width, int height, T* buffer) {
  const int step = frameStep<T>(width, 3);
  imaging::copy(frame + static_cast<std::ptrdiff_t>(field) * 3 * width, 2 * step, buffer, step, {width, height / 2}, 3);
}

// Puts a buffer made by splitField back on the rows it came from; the other field's rows are not
// touched.
template <class T>
void mergeField(int field, T* frame, int width, int height, const T* buffer) {
  const int step = frameStep<T>(width, 3);
  imaging::copy(buffer, step, frame + static_cast<std::ptrdiff_t>(field) * 3 * width, 2 * step, {width, height / 2}, 3);
}

}  // namespace

// The buffer must hold width x (height / 2) x 3 samples; the same size applies to the other split
// and merge functions.
void fieldSplit_8uC3(int field, const unsigned char* frame, int width, int height, unsigned char* buffer) {
  splitField(field, frame, width, height, buffer);
}

void fieldSplit_16sC3(int field, const short* frame, int width, int height, short* buffer) {
  splitField(field, frame, width, height, buffer);
}

void fieldMerge_8uC3(int field, unsigned char* frame, int width, int height, const unsigned char* buffer) {
  mergeField(field, frame, width, height, buffer);
}

void fieldMerge_16sC3(int field, short* frame, int width, int height, const short* buffer) {
  mergeField(field, frame, width, height, buffer);
}

// For interlaced input the window is given in frame rows and halved for the fields. The results of
// the field calls are not passed on: the function returns 1 once both fields are merged.
int tdwlFrame_C3(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                 const float* sigmas, float h, float l, float m, int o, int orientations, int flags,
                 const float* chromaSigmas, float t, float u, float v, float chromaGain, float edgeGain, int interlaced,
                 int variant, void* ctx) {
  if (interlaced == 0)
    return tdwlField_C3(is16, data, width, height, x, y, rw, rh, medianCode, sigmas, h, l, m, o, orientations, flags,
                        chromaSigmas, t, u, v, chromaGain, edgeGain, variant, ctx);
  // Integer halves: height 480, y = 33 and rh = 64 become 240, 16 and 32 field rows.
  const int fieldHeight = height / 2, fy = y / 2, frh = rh / 2;
  // Both fields share one window: refuse before either is touched.
  if (!windowFits(data, width, fieldHeight, x, fy, rw, frh, kMargin)) return 0;
  // Widening to size_t before multiplying keeps the byte count of a large frame from overflowing
  // int.
  const std::size_t bytes =
      static_cast<std::size_t>(width) * fieldHeight * 3 * (is16 ? sizeof(short) : sizeof(unsigned char));
  // Owned by the pointer, so the buffer is also released when a field call throws.
  std::unique_ptr<unsigned char[], decltype(&imaging::freeBytes)> buffer(imaging::allocBytes(bytes),
                                                                         imaging::freeBytes);
  if (!buffer) throw static_cast<int>(errEdgeChainAlloc);
  // Both fields use the same buffer, so each has to be merged before the next split overwrites it.
  for (int field = 0; field < 2; ++field) {
    if (is16)
      fieldSplit_16sC3(field, static_cast<const short*>(data), width, height, reinterpret_cast<short*>(buffer.get()));
    else
      fieldSplit_8uC3(field, static_cast<const unsigned char*>(data), width, height, buffer.get());
    tdwlField_C3(is16, buffer.get(), width, fieldHeight, x, fy, rw, frh, medianCode, sigmas, h, l, m, o, orientations,
                 flags, chromaSigmas, t, u, v, chromaGain, edgeGain, variant, ctx);
    if (is16)
      fieldMerge_16sC3(field, static_cast<short*>(data), width, height, reinterpret_cast<const short*>(buffer.get()));
    else
      fieldMerge_8uC3(field, static_cast<unsigned char*>(data), width, height, buffer.get());
  }
  return 1;
}

// Single-channel counterpart of tdwlField_C3's luma path: filter, then optional sharpening, in
// place and without colour handling. Sigmas are always required here.
int tdwlEdgeFrame_16s(int is16, void* data, int width, int height, int x, int y, int rw, int rh, int medianCode,
                      const float* sigmas, float h, float l, float m, int o, int orientations, float edgeGain,
                      int variant, void* ctx) {
  if (!windowFits(data, width, height, x, y, rw, rh, kMargin) || !sigmas) return 0;
  const imaging::Size roi{rw + 2 * kMargin, rh + 2 * kMargin};
  ImPlane<short> plane;
  PlaneRelease<ImPlane<short>> release(plane);
  allocPlane(plane, roi.width, roi.height);
  std::unique_ptr<EdgeStep> edge;
  if (sharpens(edgeGain)) edge = std::make_unique<EdgeStep>(sigmas, edgeGain);
  if (is16) {
    const short* src = windowOrigin<short>(data, width, 1, x, y, kMargin);
    imaging::copy(src, frameStep<short>(width, 1), plane.data, plane.step, roi);
  } else {
    const unsigned char* src = windowOrigin<unsigned char>(data, width, 1, x, y, kMargin);
    // Bytes are widened without scaling, so the filter sees 0..255 and the narrowing at the end
    // needs no shift.
    imaging::convert(src, width, plane.data, plane.step, roi);
  }
  const int result = lumaEdgeFilter(plane, sigmas, medianCode, h, l, m, o, orientations, variant, ctx);
  if (edge) edge->run(plane);
  // The whole plane goes back, margin included, so up to 8 samples around the requested window can
  // change as well.
  if (is16)
    imaging::copy(plane.data, plane.step, windowOrigin<short>(data, width, 1, x, y, kMargin),
                  frameStep<short>(width, 1), roi);
  else
    imaging::convert(plane.data, plane.step, windowOrigin<unsigned char>(data, width, 1, x, y, kMargin), width, roi);
  return result;
}
