#pragma once

#include <QImage>
#include <QRect>

// Conversions between the exchange layout (interleaved RGB, 16-bit samples 0..32768) and
// 32-bit display images (bytes blue, green, red, 255).
int rgb16ToQImage(int width, int height, const unsigned char* src, int srcRowBytes, unsigned char* dst,
                  int dstBytesPerLine);
int rgb8ToQImage(int width, int height, const unsigned char* src, int srcRowBytes, unsigned char* dst,
                 int dstBytesPerLine);
int argb32QImageToRgb16(int width, int height, const unsigned char* src, int srcBytesPerLine, unsigned char* dst,
                        int dstRowBytes);
// A 32-bit display image (Format_ARGB32) of the given size whose pixels lie in a large buffer;
// a null image when the memory cannot be had. The pixels are not initialised.
QImage largeDisplayImage(int width, int height);
// A black 32-bit display image whose pages stay untouched until its pixels are used; a null
// image when the memory cannot be had.
QImage blankDisplayImage(int width, int height);
// Copies the pixels of r between two images of the same size.
int copyQImage32Rect(const QImage& src, QImage& dst, const QRect& r);
// Pastes the whole of src into dst with its top-left pixel at r's top-left.
int copyQImage32ToQImage32Rect(const QImage& src, QImage& dst, const QRect& r);
// Enlarges the whole of src by scale into the region r of dst, each pixel of r taking the
// source pixel it falls in (rows repeated by copy): the same sampling as a nearest-neighbour
// enlargement, at the cost of a copy.
void enlargeQImage32Nearest(const QImage& src, QImage& dst, const QRect& r, float scale);
