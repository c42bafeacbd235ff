/*
 * Converts between host pixel rectangles, with one, three or four samples of 8 or 16 bits a pixel,
 * and float planes or interleaved float images. Small predicates on the type code give sample
 * width, samples a pixel and the place of the colour samples, and the readers and writers branch
 * on them. Reading finds the address, widens the samples to float and lets scaleIn bring them to
 * about 0..1. Writing scales the float source up in place, converts it and caps 16-bit samples at
 * full scale, so a source image is spent after one write. No state is kept between calls.
 */
#include "ovutils/containers/hostimage.h"

#include "imaging/arith.h"
#include "imaging/border.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/threshold.h"

namespace {

using imaging::Size;

// Types 1 and 3 have three samples a pixel, 5 and 6 four, 7 and 8 one. A new type must be entered
// in each of these predicates that applies to it, as the conversions below rely on them together.
bool isColour(int type) { return type == 1 || type == 3 || type == 5 || type == 6; }
bool isGray(int type) { return type == 7 || type == 8; }
bool isWide(int type) { return type == 3 || type == 6 || type == 8; }
int samplesPerPixel(int type) { return type == 5 || type == 6 ? 4 : type == 1 || type == 3 ? 3 : 1; }
// In four-sample pixels the colour lies in samples 1 to 3; the channel copies skip sample 0 in
// both directions.
int firstColourSample(int type) { return type == 5 || type == 6 ? 1 : 0; }
float sampleScale(int type) { return isWide(type) ? 1.0f / 32768 : 1.0f / 256; }

// Scales a float plane in place to about 0..1, with the reading offset when asked.
template <int N>
void scaleIn(IMG<float, N>& img, Size sz, int type, bool offset) {
  // The offset is in host levels and so is scaled as well: an 8-bit 128 becomes 0.5 without it and
  // 128.49 / 256, about 0.5019, with it.
  const float s = sampleScale(type);
  img.status = imaging::mulC(s, img.roi, img.step, sz, N);
  if (offset) img.status = imaging::addC(0.49f * s, img.roi, img.step, sz, N);
}

// One colour channel of the host rectangle into a float plane, exactly, unscaled.
template <class S>
void readChannel(const unsigned char* rect, int stride, int type, int c, GIMG<float>& plane, Size sz) {
  // The channel is first gathered into a plane of the host's own sample type, because the widening
  // to float works on whole rows of adjacent samples.
  GIMG<S> tmp(sz.width, sz.height);
  imaging::copyChannel(reinterpret_cast<const S*>(rect), stride, samplesPerPixel(type), c + firstColourSample(type),
                       tmp.data, tmp.step, 1, 0, sz);
  imaging::convert(tmp.data, tmp.step, plane.roi, plane.step, sz);
}

void readColour(int type, const unsigned char* rect, int stride, GIMG<float>* planes[3], Size sz, bool offset) {
  for (int c = 0; c < 3; ++c) {
    if (isWide(type))
      readChannel<unsigned short>(rect, stride, type, c, *planes[c], sz);
    else
      readChannel<unsigned char>(rect, stride, type, c, *planes[c], sz);
  }
  // Scaling waits until the three channels are in, and takes its size from planes[0], so the other
  // two planes must be at least as large.
  for (int c = 0; c < 3; ++c) scaleIn(*planes[c], {planes[0]->roiWidth, planes[0]->roiHeight}, type, offset);
}

// Replicates the last in-image column and row of a block into its missing part.
void replicateEdges(GIMG<float>& p, int bw, int bh, int mr, int mb) {
  // The size passed is that of the full block, missing part included; mr and mb say how many of
  // its right columns and bottom rows are to be filled.
  imaging::replicateBorder(p.roi, p.step, {bw, bh}, 1, 0, mb, 0, mr);
}

template <class S>
void writeColour(float* const planes[3], const int steps[3], Size sz, int type, unsigned char* dst, int dstStride) {
  const float inv = isWide(type) ? 32768.0f : 256.0f;
  GIMG<S> tmp(sz.width, sz.height);
  for (int c = 0; c < 3; ++c) {
    // This overwrites the caller's float samples, so the same planes cannot be written out a
    // second time without being filled again.
    imaging::mulC(inv, planes[c], steps[c], sz);
    imaging::convert(planes[c], steps[c], tmp.data, tmp.step, sz);
    imaging::copyChannel(tmp.data, tmp.step, 1, 0, reinterpret_cast<S*>(dst), dstStride, samplesPerPixel(type),
                         c + firstColourSample(type), sz);
  }
  // The unsigned conversion itself stops only at 65535, so the cap is a separate pass over the
  // finished pixels: a float 1.5 gives 49152, which is then cut to 32768.
  if (isWide(type))
    imaging::thresholdGT(reinterpret_cast<unsigned short*>(dst), dstStride, sz, static_cast<unsigned short>(32768),
                         samplesPerPixel(type), type == 6);
}

}  // namespace

int bytesPerPixel(int type) {
  switch (type) {
    case 1:
      return 3;
    case 3:
      return 6;
    case 5:
      return 4;
    case 6:
      return 8;
    default:
      return 0;
  }
}

int bytesPerChannel(int type) { return isWide(type) ? 2 : 1; }

int channelCount(int type) { return isColour(type) ? 3 : isGray(type) ? 1 : 0; }

unsigned char* pixelAddress(int type, unsigned char* base, int stride, int x, int y) {
  if (!isColour(type) && !isGray(type)) return nullptr;
  // Worked out here rather than taken from bytesPerPixel, which gives 0 for the grey types. For
  // type 6 it is 4 * 2 = 8, so x = 10 lies 80 bytes into the row. The products are formed in
  // ptrdiff_t so that large images do not overflow an int.
  const int bpp = samplesPerPixel(type) * bytesPerChannel(type);
  return base + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * bpp;
}

// Multiples of 16, 0 among them, stay as they are; 17 becomes 16 * 1 + 16 = 32.
int roundUp16(int n) { return n % 16 == 0 ? n : 16 * (n / 16) + 16; }

int hostToPlanes(int type, const unsigned char* rect, int stride, GIMG<float>* planes[3]) {
  if (!isColour(type)) return 0;
  readColour(type, rect, stride, planes, roiSize(*planes[0]), true);
  return 1;
}

// The planes are owned through the array: one of the wrong size is deleted and replaced, so each
// entry must be null or come from new. The image size is not used, hence the rectangle is not
// clipped and must lie inside the image. The result is 3 whatever the type, also when no samples
// were read.
int hostRectToPlanes(int type, unsigned char* base, int stride, int, int, int x, int y, int w, int h,
                     GIMG<float>* planes[3]) {
  for (int c = 0; c < 3; ++c) {
    if (planes[c] && (planes[c]->width != w || planes[c]->height != h)) {
      delete planes[c];
      // Cleared before the new allocation, so that a failure there does not leave the caller a
      // pointer to a deleted plane.
      planes[c] = nullptr;
    }
    if (!planes[c]) planes[c] = new GIMG<float>(w, h);
  }
  if (unsigned char* p = pixelAddress(type, base, stride, x, y)) hostToPlanes(type, p, stride, planes);
  return 3;
}

int hostToImg3(int type, unsigned char* base, int stride, int x, int y, IMG3<float>* img) {
  if (!isColour(type)) return 0;
  const Size sz{img->roiWidth, img->roiHeight};
  const unsigned char* rect = pixelAddress(type, base, stride, x, y);
  // The pointer argument serves only to choose S; the calls pass null and it is never read.
  auto read = [&]<class S>(S*) {
    const S* src = reinterpret_cast<const S*>(rect);
    if (samplesPerPixel(type) == 3) {
      imaging::convert(src, stride, img->roi, img->step, sz, 3);
      return;
    }
    IMG3<S> tmp(sz.width, sz.height);
    // Samples 1 to 3 are packed into channels 0 to 2 first, so that one three-channel conversion
    // can finish both pixel layouts.
    for (int c = 0; c < 3; ++c) imaging::copyChannel(src, stride, 4, c + 1, tmp.data, tmp.step, 3, c, sz);
    imaging::convert(tmp.data, tmp.step, img->roi, img->step, sz, 3);
  };
  if (isWide(type))
    read(static_cast<unsigned short*>(nullptr));
  else
    read(static_cast<unsigned char*>(nullptr));
  scaleIn(*img, sz, type, true);
  return 1;
}

int hostBlockToImgs(int type, unsigned char* base, int stride, int imageWidth, int imageHeight, int x, int y,
                    GIMG<float>* planes[3]) {
  if (!isColour(type)) return 0;
  const int bw = planes[0]->roiWidth, bh = planes[0]->roiHeight;
  // With 64 columns at x = 96 in an image 128 wide, mr is 32 and 32 columns are read. Only the
  // right and bottom edges are cut this way, so x and y must not be negative.
  const int mr = std::max(x + bw - imageWidth, 0), mb = std::max(y + bh - imageHeight, 0);
  const unsigned char* p = pixelAddress(type, base, stride, x, y);
  const Size inImage{bw - mr, bh - mb};
  // A block wholly past the right or bottom edge has no last column or row to repeat, and is
  // refused before any plane is touched.
  if (inImage.width <= 0 || inImage.height <= 0) return 0;
  for (int c = 0; c < 3; ++c) {
    if (isWide(type))
      readChannel<unsigned short>(p, stride, type, c, *planes[c], inImage);
    else
      readChannel<unsigned char>(p, stride, type, c, *planes[c], inImage);
    // Scaling runs over the full block, including what the missing part held before; the
    // replication after it overwrites that part with samples already scaled.
    scaleIn(*planes[c], {bw, bh}, type, false);
    replicateEdges(*planes[c], bw, bh, mr, mb);
  }
  return 1;
}

int grayBlockToImg(int type, unsigned char* base, int stride, int imageWidth, int imageHeight, int x, int y,
                   GIMG<float>* plane) {
  if (!isGray(type)) return 0;
  const int bw = plane->roiWidth, bh = plane->roiHeight;
  const int mr = std::max(x + bw - imageWidth, 0), mb = std::max(y + bh - imageHeight, 0);
  const unsigned char* p = pixelAddress(type, base, stride, x, y);
  const Size inImage{bw - mr, bh - mb};
  // As for colour blocks, at least one column and one row must lie inside the image for the
  // replication to have a source.
  if (inImage.width <= 0 || inImage.height <= 0) return 0;
  if (isWide(type))
    imaging::convert(reinterpret_cast<const unsigned short*>(p), stride, plane->roi, plane->step, inImage);
  else
    imaging::convert(p, stride, plane->roi, plane->step, inImage);
  scaleIn(*plane, {bw, bh}, type, false);
  replicateEdges(*plane, bw, bh, mr, mb);
  return 1;
}

int grayToImg(int type, const unsigned char* rect, int stride, GIMG<float>* plane) {
  if (!isGray(type)) return 0;
  const Size sz = roiSize(*plane);
  if (isWide(type))
    imaging::convert(reinterpret_cast<const unsigned short*>(rect), stride, plane->roi, plane->step, sz);
  else
    imaging::convert(rect, stride, plane->roi, plane->step, sz);
  scaleIn(*plane, sz, type, true);
  return 1;
}

int planesToHost(float* planes[3], int steps[3], ImSize size, int type, unsigned char* dst, int dstStride) {
  if (!isColour(type)) return 0;
  const Size sz{size.width, size.height};
  if (isWide(type))
    writeColour<unsigned short>(planes, steps, sz, type, dst, dstStride);
  else
    writeColour<unsigned char>(planes, steps, sz, type, dst, dstStride);
  return 1;
}

int imgsToHost(GIMG<float>* planes[3], int type, unsigned char* dst, int dstStride) {
  // The planes may differ in row step, but planes[0] alone gives the size written.
  float* p[3] = {planes[0]->roi, planes[1]->roi, planes[2]->roi};
  int steps[3] = {planes[0]->step, planes[1]->step, planes[2]->step};
  return planesToHost(p, steps, ImSize(planes[0]->roiWidth, planes[0]->roiHeight), type, dst, dstStride);
}

int img3ToHost(IMG3<float>* img, int type, unsigned char* dst, int dstStride) {
  if (!isColour(type)) return 0;
  const Size sz{img->roiWidth, img->roiHeight};
  // Done after the type check, so a refused type leaves the float image unscaled.
  imaging::mulC(isWide(type) ? 32768.0f : 256.0f, img->roi, img->step, sz, 3);
  auto write = [&]<class S>(S*) {
    S* out = reinterpret_cast<S*>(dst);
    if (samplesPerPixel(type) == 3) {
      imaging::convert(img->roi, img->step, out, dstStride, sz, 3);
      return;
    }
    // The three-channel 16-bit container is signed; its samples are only carried here.
    using Carrier = std::conditional_t<sizeof(S) == 2, short, S>;
    IMG3<Carrier> tmp(sz.width, sz.height);
    S* t = reinterpret_cast<S*>(tmp.data);
    // Converting through the unsigned view matters: full scale 32768 does not fit a short and
    // would be cut to 32767.
    imaging::convert(img->roi, img->step, t, tmp.step, sz, 3);
    for (int c = 0; c < 3; ++c) imaging::copyChannel(t, tmp.step, 3, c, out, dstStride, 4, c + 1, sz);
  };
  if (isWide(type)) {
    write(static_cast<unsigned short*>(nullptr));
    imaging::thresholdGT(reinterpret_cast<unsigned short*>(dst), dstStride, sz, static_cast<unsigned short>(32768),
                         samplesPerPixel(type), type == 6);
  } else {
    write(static_cast<unsigned char*>(nullptr));
  }
  return 1;
}

int planesToGray(GIMG<float>* plane, int type, unsigned char* dst, int dstStride) {
  if (!isGray(type)) return 0;
  const Size sz = roiSize(*plane);
  imaging::mulC(isWide(type) ? 32768.0f : 256.0f, plane->roi, plane->step, sz);
  if (isWide(type)) {
    auto* out = reinterpret_cast<unsigned short*>(dst);
    imaging::convert(plane->roi, plane->step, out, dstStride, sz);
    // Grey 16-bit samples are capped at full scale just like the colour ones.
    imaging::thresholdGT(out, dstStride, sz, static_cast<unsigned short>(32768));
  } else {
    imaging::convert(plane->roi, plane->step, dst, dstStride, sz);
  }
  return 1;
}

int gray16To8(const unsigned short* src, int srcStride, int width, int height, unsigned char* dst, int dstStride) {
  GIMG<unsigned short> tmp(width, height);
  // The unsigned subtraction stops at 0, so 100 gives 0, while 200 gives 72 / 128, rounded to 1.
  // The result can reach 511 for 65535, which is why it goes through a 16-bit plane and is
  // saturated to 255 by the conversion.
  imaging::subCScaled(src, srcStride, static_cast<unsigned short>(128), tmp.data, tmp.step, {width, height}, 7);
  imaging::convert(tmp.data, tmp.step, dst, dstStride, {width, height});
  return 1;
}

int gray8To16(const unsigned char* src, int srcStride, int width, int height, unsigned short* dst, int dstStride) {
  imaging::convert(src, srcStride, dst, dstStride, {width, height});
  // Done after widening, since 255 + 1 does not fit 8 bits; 255 becomes 256 * 128 = 32768 and 0
  // becomes 128. gray16To8 takes exactly this back, as (v + 1) * 128 - 128 is v * 128.
  imaging::addCScaled(static_cast<unsigned short>(1), dst, dstStride, {width, height}, -7);
  return 1;
}
