// Plain-text dumps of images for debugging, and their readers. Developers write intermediate
// images with these and read such files back to feed a unit with known data; no processing
// path calls them (they write files and console messages).
//
// File layout: a header line with the width and the height (plane records) or the width,
// the height and a channel count (image containers), then one line per row, top row first,
// every value followed by a blank ("%d " for integer samples, "%e " for float samples), the
// samples of a pixel next to each other. Readers accept any white space between values; an
// integer read for an 8-bit sample keeps its low 8 bits.
//
// Every function returns 1 on success and 0 when a file cannot be opened (with "Cannot open
// file for write: <path>" or "Cannot open file for read: <path>" on the console) or a reader
// refuses the file. Readers take all values into memory before they change anything, so a
// refused file (a header that does not parse or does not fit, or fewer values than the
// header announces) leaves the image as it was.
#pragma once

#include "ovutils/containers/implane.h"
#include "ovutils/containers/ovimg.h"
#include "ovutils/filters/imageops.h"

// ---- Plane records (header: width height) -------------------------------------------------
// 8-bit planes of `channels` (1 or 3) interleaved samples a pixel.
int writeTxt(const char* path, const ImPlane<unsigned char>& plane, int channels = 1);
int writeTxt(const char* path, const ImPlane<Complex32f>& plane);  // re and im of each pixel
int writeTxt(const char* path, const ImPlane<float>& plane);
// One line of `count` values and no header.
int writeTxt(const char* path, const unsigned char* data, int count);

// A header of another size than the plane's prints "Warning: readTxt_8u: image size not
// match <path> <width> <height>" (readTxt_32f for float) and the plane is given the file's
// size: the new block is allocated before the old one is released, so a failed allocation
// (MemoryException) leaves the plane as it was.
int readTxt_8u(const char* path, ImPlane<unsigned char>& plane, int channels = 1);
int readTxt_32f(const char* path, ImPlane<float>& plane);

// ---- Image containers (header: width height channels), over the region of interest ---------
// Appends the line to "C:/temp/dbg.log"; 0 and no message when it cannot be opened.
int dumpLog(const char* text);

// `count` images of image 0's region size, interleaved per pixel, values clamped to -1000..1000.
int writeTxt_32f(const char* path, GIMG<float>* const images[], int count);
// Channel k (1-based) of such a file; the header must give the image's region size and at
// least k channels.
int readTxt_32f(const char* path, GIMG<float>& image, int k);

int writeTxt(const char* path, const short* data, int step, int width, int height);
int writeTxt(const char* path, const float* data, int step, int width, int height);

int writeTxt(const char* path, const IMG3<unsigned char>& image);
int writeTxt(const char* path, const GIMG<unsigned char>& image);
int writeTxt(const char* path, const IMG3<float>& image);  // clamped to -1000..1000
int writeTxt(const char* path, const GIMG<float>& image);  // not clamped

// Strict readers: the header must be exactly the region's width and height and the image's
// channel count; otherwise "Error: readTxt_32f: image size not match <path> <w> <h> <c>"
// and 0, the image unchanged.
int readTxt_32f(const char* path, IMG3<unsigned char>& image);
int readTxt_32f(const char* path, GIMG<unsigned char>& image);
int readTxt_32f(const char* path, IMG3<float>& image);
// Tolerant reader: any header (its third number is ignored); the region is set to 0, then
// the top-left min(file, region) rows and columns are taken from the file.
int readTxt_32f(const char* path, GIMG<float>& image);
