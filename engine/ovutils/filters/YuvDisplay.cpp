/*
 * Renders a window of three float planes as 8-bit RGB. Window and aspect are checked before
 * anything is allocated; then each plane is scaled in a float work plane and rounded into an 8-bit
 * plane of its own. One conversion joins the three into RGB, straight into the output when no
 * stretch is needed, otherwise into a temporary image that the cubic resize reads.
 */
#include "ovutils/filters/YuvDisplay.h"

#include <climits>
#include <cmath>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/resize.h"
#include "imaging/yuv.h"
#include "ovutils/containers/implaneops.h"

namespace {

using Plane8 = ImPlane<unsigned char>;
using PlaneF = ImPlane<float>;

bool windowInside(const PlaneF& p, const ImRect& r) {
  if (r.x < 0 || r.y < 0) return false;
  // The far edges are summed in 64 bits, so a large origin plus a large size cannot wrap round and
  // pass as inside.
  return planeCovers(p, static_cast<long long>(r.x) + r.width, static_cast<long long>(r.y) + r.height);
}

const float* windowOrigin(const PlaneF& p, const ImRect& r) { return p.row(r.y) + r.x; }

// dst = window * gain + offset, rounded to 8 bits through the float plane `work`.
void scaleToBytes(const PlaneF& src, const ImRect& r, float gain, float offset, PlaneF& work, Plane8& dst) {
  const imaging::Size roi{r.width, r.height};
  imaging::mulC(windowOrigin(src, r), src.step, gain, work.data, work.step, roi);
  imaging::addC(offset, work.data, work.step, roi);
  imaging::convert(work.data, work.step, dst.data, dst.step, roi);
}

// `out` takes w x h interleaved RGB pixels, keeping its block when the size already matches.
void resizeOut(Plane8& out, int w, int h) {
  // An empty size counts as a match even without a data block, since there is nothing to store.
  if (out.size == ImSize(w, h) && (out.data || w == 0 || h == 0)) return;
  freePlane(&out);
  allocPlane(out, w, h, 3);
}

}  // namespace

void YuvDisplay::render(const ImPlane<float>& planeY, const ImPlane<float>& planeU, const ImPlane<float>& planeV,
                        ImPlane<unsigned char>& out) {
  const ImRect win =
      region.width != 0 && region.height != 0 ? region : ImRect(0, 0, planeY.size.width, planeY.size.height);
  // The negated comparison also rejects a NaN aspect, which a plain aspect <= 0 test would let
  // through; isfinite then rejects infinity.
  if (win.width < 0 || win.height < 0 || !windowInside(planeY, win) || !windowInside(planeU, win) ||
      !windowInside(planeV, win) || !(aspect > 0.0f) || !std::isfinite(aspect))
    throw static_cast<int>(errDisplayWindow);
  const int w = win.width, h = win.height;

  // The stretched side is sized in float, as the factors are given; the factors themselves
  // are exact doubles.
  const bool taller = aspect < 1.0f;
  // Only one side grows: a 720 x 576 window becomes 720 x 1152 at aspect 0.5 and 1440 x 576 at
  // aspect 2.
  const float outW = taller ? static_cast<float>(w) : w * aspect;
  const float outH = taller ? h / aspect : static_cast<float>(h);
  // INT_MAX rounds up to 2147483648 as a float, so this test keeps out each size the casts below
  // could not represent.
  if (outW >= static_cast<float>(INT_MAX) || outH >= static_cast<float>(INT_MAX)) throw MemoryException();
  const int dstW = static_cast<int>(outW), dstH = static_cast<int>(outH);
  const double fx = taller ? 1.0 : static_cast<double>(aspect);
  const double fy = taller ? 1.0 / static_cast<double>(aspect) : 1.0;
  const bool stretch = std::abs(static_cast<double>(aspect) - 1.0) > 0.0001;

  PlaneF yf, uf, vf;
  Plane8 y8, u8, v8;
  PlaneRelease<PlaneF> ryf(yf), ruf(uf), rvf(vf);
  PlaneRelease<Plane8> ry8(y8), ru8(u8), rv8(v8);
  allocPlane(yf, w, h);
  allocPlane(uf, w, h);
  allocPlane(vf, w, h);
  allocPlane(y8, w, h);
  allocPlane(u8, w, h);
  allocPlane(v8, w, h);

  if (w > 0 && h > 0) {
    scaleToBytes(planeY, win, yGain, yOffset, yf, y8);
    // With chromaGain 0.5 and uOffsetScale 1 the offset is 64, so a neutral 128 stays 128 (64 +
    // 64).
    scaleToBytes(planeU, win, chromaGain, 128.0f * (1.0f - chromaGain * uOffsetScale), uf, u8);
    scaleToBytes(planeV, win, chromaGain, 128.0f * (1.0f - chromaGain), vf, v8);
  }
  // The conversion gets y8.step for all three pointers, which relies on the 8-bit planes being
  // allocated at one size.
  const unsigned char* const yuv[3] = {y8.data, u8.data, v8.data};

  if (stretch) {
    resizeOut(out, dstW, dstH);
    if (w == 0 || h == 0 || dstW == 0 || dstH == 0) return;
    Plane8 rgb;
    PlaneRelease<Plane8> rrgb(rgb);
    allocPlane(rgb, w, h, 3);
    imaging::yuvToRgb8uP3C3(yuv, y8.step, rgb.data, rgb.step, {w, h});
    imaging::resizeCubic8uC3(rgb.data, rgb.step, {w, h}, out.data, out.step, {dstW, dstH}, fx, fy);
  } else {
    resizeOut(out, w, h);
    if (w == 0 || h == 0) return;
    imaging::yuvToRgb8uP3C3(yuv, y8.step, out.data, out.step, {w, h});
  }
}
