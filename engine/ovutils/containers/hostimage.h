// Host pixel types and the conversions between host rectangles and float images.
// Float samples are host samples scaled by 2^-8 (8-bit) or 2^-15 (16-bit, 32768 = full scale).
#pragma once

#include "ovilumeno40.h"
#include "ovutils/containers/implane.h"
#include "ovutils/containers/ovimg.h"

int bytesPerPixel(int type);    // 3, 6, 4, 8 for the colour types; 0 otherwise
int bytesPerChannel(int type);  // 2 for 16-bit types, else 1
int channelCount(int type);     // 3 colour, 1 grey, 0 unknown
unsigned char* pixelAddress(int type, unsigned char* base, int stride, int x, int y);  // null for unknown types
int roundUp16(int n);

// Host to float. Each returns 1, or 0 with nothing written for a type it does not take.
// The readers of whole rectangles add 0.49 to every sample before scaling; the block
// readers do not, and replicate the image's last column and row into the missing part.
int hostToPlanes(int type, const unsigned char* rect, int stride, GIMG<float>* planes[3]);
int hostRectToPlanes(int type, unsigned char* base, int stride, int imageWidth, int imageHeight, int x, int y, int w,
                     int h, GIMG<float>* planes[3]);
int hostToImg3(int type, unsigned char* base, int stride, int x, int y, IMG3<float>* img);
int hostBlockToImgs(int type, unsigned char* base, int stride, int imageWidth, int imageHeight, int x, int y,
                    GIMG<float>* planes[3]);
int grayBlockToImg(int type, unsigned char* base, int stride, int imageWidth, int imageHeight, int x, int y,
                   GIMG<float>* plane);
int grayToImg(int type, const unsigned char* rect, int stride, GIMG<float>* plane);

// Float to host. The float source is multiplied in place by 256 or 32768 first; samples
// round to nearest (halves to even), saturate, and 16-bit colour samples clamp at 32768.
int planesToHost(float* planes[3], int steps[3], ImSize size, int type, unsigned char* dst, int dstStride);
int imgsToHost(GIMG<float>* planes[3], int type, unsigned char* dst, int dstStride);
int img3ToHost(IMG3<float>* img, int type, unsigned char* dst, int dstStride);
int planesToGray(GIMG<float>* plane, int type, unsigned char* dst, int dstStride);

// Grey exchange: 16 to 8 bits is max(v - 128, 0) / 128 rounded and saturated; 8 to 16 bits
// is (v + 1) * 128.
int gray16To8(const unsigned short* src, int srcStride, int width, int height, unsigned char* dst, int dstStride);
int gray8To16(const unsigned char* src, int srcStride, int width, int height, unsigned short* dst, int dstStride);
