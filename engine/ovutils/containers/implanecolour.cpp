/*
 * Converts pixels between RGB and two luma-chroma forms: studio-range YCbCr, whose components
 * carry offsets, and YUV, whose U and V are signed around 0. The arithmetic is done on float
 * planes by four functions, and the integer entry points wrap them: they check the buffer, widen
 * to float, call the float function, cap the result and narrow it again. Temporary planes belong
 * to a scope guard declared before they are allocated, so a failed allocation releases the earlier
 * ones. Functions return 0 for arguments they refuse and 1 otherwise, empty images and regions
 * included.
 */
#include "ovutils/containers/implanecolour.h"

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implaneops.h"

namespace {

using imaging::Size;
using PlaneF = ImPlane<float>;
using Planes3F = ImPlane3<float>;

// Caller pixel buffers: a null buffer, a negative size or a row step too small is refused; an
// empty buffer is valid and holds nothing to convert.
bool validPixels(const void* data, int step, int width, int height, int bytesPerPixel) {
  if (width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  // A single row never uses its step, so the step is not checked then. Otherwise ten pixels of 8
  // bytes need a step of at least 80; the product is formed in long long so that a huge width
  // cannot wrap.
  return data && (height == 1 || static_cast<long long>(step) >= static_cast<long long>(width) * bytesPerPixel);
}

template <class Rec>
bool regionInside(const Rec& p, const ImRect& r) {
  // The far corner is summed in long long, as x + width near the int limit would overflow and
  // could pass for a small value.
  return r.x >= 0 && r.y >= 0 &&
         planeCovers(p, static_cast<long long>(r.x) + r.width, static_cast<long long>(r.y) + r.height);
}

// A negative side counts as empty, so the conversions return before allocating or forming
// addresses.
bool isEmpty(const ImRect& r) { return r.width <= 0 || r.height <= 0; }

bool isWhole(const ImRect& r, ImSize s) { return r.x == 0 && r.y == 0 && r.width == s.width && r.height == s.height; }

template <class T>
T* planeAt(const ImPlane3<T>& p, int i, const ImRect& r) {
  return imaging::rowAt(p.plane(i), p.step, r.y) + r.x;
}

template <class T>
T* pixelAt(const ImPlane<T>& p, const ImRect& r) {
  // Three interleaved samples a pixel: a region starting at x = 5 begins 15 samples into the row.
  return p.row(r.y) + 3 * r.x;
}

// ---- Studio-range YCbCr on float planes ------------------------------------------------
// One plane of a triple or of the scratch block, all of one size and step.
struct Planes {
  int step;
  Size roi;
};

// dst += c * src, the product formed in `tmp`.
void addProduct(const Planes& g, const float* src, float c, float* tmp, float* dst) {
  // The source is left unchanged and tmp is overwritten, so tmp must be neither a plane still
  // needed nor dst itself.
  imaging::mulC(src, g.step, c, tmp, g.step, g.roi);
  imaging::addInPlace(tmp, g.step, dst, g.step, g.roi);
}

// dst = a * pa + b * pb + c * pc + offset, summed in that order.
void weightedSum(const Planes& g, float* dst, float* tmp, const float* pa, float a, const float* pb, float b,
                 const float* pc, float c, float offset) {
  // dst is written before pb and pc are read, so it may not be either of them; callers aim it at a
  // scratch plane for that reason.
  imaging::mulC(pa, g.step, a, dst, g.step, g.roi);
  addProduct(g, pb, b, tmp, dst);
  addProduct(g, pc, c, tmp, dst);
  imaging::addC(offset, dst, g.step, g.roi);
}

bool usable(const Planes3F& p) { return planeCovers(p, p.size.width, p.size.height); }

struct StudioOffsets {
  float k16, k128;
};

StudioOffsets studioOffsets(float lo, float hi) {
  const float r = hi - lo;
  // The factors are 16 / 255 and 128 / 255, so the offsets follow the sample range: for 0..32768
  // they are about 2056.03 and 16448.25. Only the width of the range counts; lo is not added.
  return {0.0627451f * r, 0.5019608f * r};
}

void copyBack(const Planes& g, const ImPlane4<float>& t, Planes3F& planes) {
  // The fourth scratch plane held nothing but intermediate products and is not copied.
  imaging::copy(t.p0, g.step, planes.p0, g.step, g.roi);
  imaging::copy(t.p1, g.step, planes.p1, g.step, g.roi);
  imaging::copy(t.p2, g.step, planes.p2, g.step, g.roi);
}

// ---- Four-sample pixels ----------------------------------------------------------------
using Convert32f = int (*)(Planes3F&, float, float);

// Samples 1..3 through three float planes of the 0..32768 range and back.
int convert16uC4(unsigned short* data, int step, int width, int height, Convert32f convert) {
  // Eight bytes a pixel: four samples of two bytes each.
  if (!validPixels(data, step, width, height, 8)) return 0;
  if (width == 0 || height == 0) return 1;
  const Size roi{width, height};
  Planes3F planes;
  ImPlane<unsigned short> work;
  PlaneRelease<Planes3F> rp(planes);
  PlaneRelease<ImPlane<unsigned short>> rw(work);
  allocPlanes3(planes, width, height);
  allocPlane(work, width, height);
  for (int s = 1; s <= 3; ++s) {
    // Sample s goes to plane s - 1; sample 0 is never copied out or back and so keeps its value.
    // One 16-bit work plane serves all channels in both directions.
    imaging::copyChannel<unsigned short>(data, step, 4, s, work.data, work.step, 1, 0, roi);
    imaging::convert(work.data, work.step, planes.plane(s - 1), planes.step, roi);
  }
  // Works in place on the float planes. The caller's pixels are first written after this call, so
  // an allocation failure inside it leaves them as they were.
  convert(planes, 0.0f, 32768.0f);
  for (int i = 0; i < 3; ++i) {
    // The float result is not limited to the range, and the unsigned conversion alone would let
    // values up to 65535 through.
    imaging::thresholdGT(planes.plane(i), planes.step, roi, 32768.0f);
    imaging::convert(planes.plane(i), planes.step, work.data, work.step, roi);
    imaging::copyChannel<unsigned short>(work.data, work.step, 1, 0, data, step, 4, i + 1, roi);
  }
  return 1;
}

using Convert8u = imaging::Status (*)(const unsigned char*, int, unsigned char*, int, Size, int, int);

// These type numbers are not the host pixel types: 0 takes four 8-bit samples a pixel, 1 four
// 16-bit samples. Type 2 is accepted without looking at the buffer and changes nothing; any other
// number is refused. Both directions share this switch and differ only in the two functions passed
// in.
int convertXrgb(int type, void* data, int step, int width, int height, Convert8u convert8u, Convert32f convert32f) {
  switch (type) {
    case 0: {
      if (!validPixels(data, step, width, height, 4)) return 0;
      if (width == 0 || height == 0) return 1;
      auto* p = static_cast<unsigned char*>(data);
      convert8u(p, step, p, step, {width, height}, 4, 1);
      return 1;
    }
    case 1:
      return convert16uC4(static_cast<unsigned short*>(data), step, width, height, convert32f);
    case 2:
      return 1;
    default:
      return 0;
  }
}

// ---- 16-bit YUV planes to interleaved RGB ----------------------------------------------
template <class T>
int yuvPlanesToRgb(const ImPlane3<short>& planes, ImPlane<T>& image, const ImRect& region) {
  if (!regionInside(planes, region) || !planeCovers(planes, planes.size.width, planes.size.height)) return 0;
  Planes3F fp;
  PlaneF fimg;
  PlaneRelease<Planes3F> rp(fp);
  PlaneRelease<PlaneF> ri(fimg);
  convertPlanes3(planes, fp);
  allocPlane(fimg, planes.size.width, planes.size.height, 3);
  const Size whole = toSize(planes.size);
  // For a partial region the float conversion fills just that part, and the rest of the new block
  // is uninitialised. Clearing it first makes the pixels outside the region come out as 0. An
  // empty image has no block, hence the test of data.
  if (!isWhole(region, planes.size) && fimg.data) imaging::set(0.0f, fimg.data, fimg.step, whole, 3);
  yuv2rgb_32fP3C3(fp, fimg, region);
  // Capped while still float, so that signed and unsigned outputs share the same top value, 32767.
  if (fimg.data) imaging::thresholdGT(fimg.data, fimg.step, whole, 32767.0f, 3);
  convertPlaneC3(fimg, image);
  return 1;
}

}  // namespace

int ycbcr2rgb_32fP3(ImPlane3<float>& planes, float lo, float hi) {
  if (!usable(planes)) return 0;
  if (planes.size.width == 0 || planes.size.height == 0) return 1;
  // The scratch planes are walked with the step of the caller's planes, so the two steps must be
  // equal; t.step is not consulted.
  const Planes g{planes.step, toSize(planes.size)};
  ImPlane4<float> t;
  PlaneRelease<ImPlane4<float>> rt(t);
  // Allocated before the offsets are taken off, so that a failure here leaves the caller's planes
  // unchanged.
  allocPlanes4(t, planes.size.width, planes.size.height);
  const StudioOffsets k = studioOffsets(lo, hi);
  float *y = planes.p0, *cb = planes.p1, *cr = planes.p2;
  // The offsets are subtracted in the caller's own planes, which are overwritten with the result
  // at the end anyway.
  imaging::addC(-k.k16, y, g.step, g.roi);
  imaging::addC(-k.k128, cb, g.step, g.roi);
  imaging::addC(-k.k128, cr, g.step, g.roi);
  // Each output needs the luma and at least one chroma plane, so all three are built in scratch
  // while the inputs stay intact; t.p3 holds the products. On a 0..1 range, luma 0.9215686 with
  // both chroma at 0.5019608 gives 0.8588235 * 1.164, about 0.9997, in all three. Nothing is
  // clamped here.
  imaging::mulC(y, g.step, 1.164f, t.p0, g.step, g.roi);
  addProduct(g, cr, 1.596f, t.p3, t.p0);
  imaging::mulC(y, g.step, 1.164f, t.p1, g.step, g.roi);
  addProduct(g, cr, -0.813f, t.p3, t.p1);
  addProduct(g, cb, -0.392f, t.p3, t.p1);
  imaging::mulC(y, g.step, 1.164f, t.p2, g.step, g.roi);
  addProduct(g, cb, 2.017f, t.p3, t.p2);
  copyBack(g, t, planes);
  return 1;
}

int rgb2ycbcr_32fP3(ImPlane3<float>& planes, float lo, float hi) {
  if (!usable(planes)) return 0;
  if (planes.size.width == 0 || planes.size.height == 0) return 1;
  const Planes g{planes.step, toSize(planes.size)};
  ImPlane4<float> t;
  PlaneRelease<ImPlane4<float>> rt(t);
  allocPlanes4(t, planes.size.width, planes.size.height);
  const StudioOffsets k = studioOffsets(lo, hi);
  const float *r = planes.p0, *gr = planes.p1, *b = planes.p2;
  // The luma weights sum to 0.859 and those of each chroma row to 0. White at 1 on a 0..1 range
  // therefore gives luma of about 0.9217 and both chroma at their offset, 0.5019608.
  weightedSum(g, t.p0, t.p3, r, 0.257f, gr, 0.504f, b, 0.098f, k.k16);
  weightedSum(g, t.p1, t.p3, r, -0.148f, gr, -0.291f, b, 0.439f, k.k128);
  weightedSum(g, t.p2, t.p3, r, 0.439f, gr, -0.368f, b, -0.071f, k.k128);
  copyBack(g, t, planes);
  return 1;
}

int ycbcr2rgb_16uC4I(unsigned short* data, int step, int width, int height) {
  return convert16uC4(data, step, width, height, ycbcr2rgb_32fP3);
}

int rgb2ycbcr_16uC4I(unsigned short* data, int step, int width, int height) {
  return convert16uC4(data, step, width, height, rgb2ycbcr_32fP3);
}

int ycbcr2rgbXrgb(int type, void* data, int step, int width, int height) {
  return convertXrgb(type, data, step, width, height, imaging::ycbcrToRgb8u, ycbcr2rgb_32fP3);
}

int rgb2ycbcrXrgb(int type, void* data, int step, int width, int height) {
  return convertXrgb(type, data, step, width, height, imaging::rgbToYcbcr8u, rgb2ycbcr_32fP3);
}

int rgb2yuv_32fC3P3(const ImPlane<float>& image, ImPlane3<float>& planes, const ImRect& region) {
  // Both records must contain the region. Samples of the planes outside it are not touched, so a
  // caller that needs them defined must set them first.
  if (!regionInside(image, region) || !regionInside(planes, region)) return 0;
  if (isEmpty(region)) return 1;
  const Size roi = toSize(region);
  PlaneF w;
  PlaneRelease<PlaneF> rw(w);
  allocPlane(w, region.width, region.height);
  const float* src = pixelAt(image, region);
  float *y = planeAt(planes, 0, region), *u = planeAt(planes, 1, region), *v = planeAt(planes, 2, region);
  const int ps = planes.step;

  imaging::copyChannel(src, image.step, 3, 0, w.data, w.step, 1, 0, roi);
  // The first channel is assigned rather than added, so the output planes need no clearing; the
  // other two channels are then accumulated on top.
  imaging::mulC(w.data, w.step, 0.299f, y, ps, roi);
  imaging::mulC(w.data, w.step, -0.147f, u, ps, roi);
  imaging::mulC(w.data, w.step, 0.615f, v, ps, roi);
  // G and B: one work plane, its factor chained from one component's weight to the next.
  const float chained[2][3] = {{0.587f, -0.49233389f, 1.7820069f}, {0.114f, 3.8245614f, -0.22935781f}};
  for (int c = 1; c <= 2; ++c) {
    imaging::copyChannel(src, image.step, 3, c, w.data, w.step, 1, 0, roi);
    float* const out[3] = {y, u, v};
    for (int k = 0; k < 3; ++k) {
      // The work plane is multiplied again at each step, so the order Y, U, V is fixed. For
      // channel 1 the weights run 0.587, then 0.587 * -0.49233389 = -0.289, then -0.289 *
      // 1.7820069 = -0.515; for channel 2 they are 0.114, 0.436 and -0.1.
      imaging::mulC(chained[c - 1][k], w.data, w.step, roi);
      imaging::addInPlace(w.data, w.step, out[k], ps, roi);
    }
  }
  return 1;
}

int yuv2rgb_32fP3C3(const ImPlane3<float>& planes, ImPlane<float>& image, const ImRect& region) {
  if (!regionInside(image, region) || !regionInside(planes, region)) return 0;
  if (isEmpty(region)) return 1;
  const Size roi = toSize(region);
  PlaneF w;
  PlaneRelease<PlaneF> rw(w);
  allocPlane(w, region.width, region.height);
  float* dst = pixelAt(image, region);
  const float *y = planeAt(planes, 0, region), *u = planeAt(planes, 1, region), *v = planeAt(planes, 2, region);
  const int ps = planes.step;

  // R = Y + 1.14 V goes to channel 0, and below B = Y + 2.032 U to channel 2. The planes are only
  // read, as Y, U and V are each needed again for G.
  imaging::mulC(v, ps, 1.14f, w.data, w.step, roi);
  imaging::addInPlace(y, ps, w.data, w.step, roi);
  imaging::copyChannel<float>(w.data, w.step, 1, 0, dst, image.step, 3, 0, roi);
  imaging::mulC(u, ps, 2.032f, w.data, w.step, roi);
  imaging::addInPlace(y, ps, w.data, w.step, roi);
  imaging::copyChannel<float>(w.data, w.step, 1, 0, dst, image.step, 3, 2, roi);
  // G = Y - 0.394 (U + 1.4746193 V) = Y - 0.394 U - 0.581 V.
  imaging::mulC(v, ps, 1.4746193f, w.data, w.step, roi);
  imaging::addInPlace(u, ps, w.data, w.step, roi);
  imaging::mulC(-0.394f, w.data, w.step, roi);
  imaging::addInPlace(y, ps, w.data, w.step, roi);
  imaging::copyChannel<float>(w.data, w.step, 1, 0, dst, image.step, 3, 1, roi);
  return 1;
}

int rgb2yuv_16uC3_16sP3(const ImPlane<unsigned short>& image, ImPlane3<short>& planes, const ImRect& region) {
  if (!regionInside(image, region) || !planeCovers(image, image.size.width, image.size.height)) return 0;
  PlaneF fimg;
  Planes3F fp;
  PlaneRelease<PlaneF> ri(fimg);
  PlaneRelease<Planes3F> rp(fp);
  convertPlaneC3(image, fimg);
  allocPlanes3(fp, image.size.width, image.size.height);
  // As in the opposite direction, samples outside a partial region would otherwise be converted
  // from uninitialised memory.
  if (!isWhole(region, image.size) && fp.p0) setPlanes3(0.0f, fp);
  rgb2yuv_32fC3P3(fimg, fp, region);
  // The destination is signed because U and V fall below 0 for many colours; no offset is added to
  // them.
  convertPlanes3(fp, planes);
  return 1;
}

int yuv2rgb_16sP3C3(const ImPlane3<short>& planes, ImPlane<short>& image, const ImRect& region) {
  return yuvPlanesToRgb(planes, image, region);
}

// Unsigned output stops at 32767 too, one below the 32768 cap of the four-sample conversions.
int yuv2rgb_16sP3_16uC3(const ImPlane3<short>& planes, ImPlane<unsigned short>& image, const ImRect& region) {
  return yuvPlanesToRgb(planes, image, region);
}

int yuv2rgb_16sC3I(short* data, int step, int width, int height) {
  if (!validPixels(data, step, width, height, 6)) return 0;
  if (width == 0 || height == 0) return 1;
  const Size roi{width, height};
  // A view of the caller's pixels; it is never released.
  const ImPlane<short> pixels{data, step, ImSize(width, height)};
  PlaneF fimg;
  Planes3F fp;
  PlaneRelease<PlaneF> ri(fimg);
  PlaneRelease<Planes3F> rp(fp);
  convertPlaneC3(pixels, fimg);
  allocPlanes3(fp, width, height);
  // The components are split off into planes of their own, which frees fimg to receive the RGB
  // result of the next call.
  for (int c = 0; c < 3; ++c) imaging::copyChannel<float>(fimg.data, fimg.step, 3, c, fp.plane(c), fp.step, 1, 0, roi);
  yuv2rgb_32fP3C3(fp, fimg, ImRect(0, 0, width, height));
  // The only write to the caller's pixels, after every allocation has succeeded. No separate cap
  // is needed, as the conversion to short saturates at 32767.
  imaging::convert(fimg.data, fimg.step, data, step, roi, 3);
  return 1;
}
