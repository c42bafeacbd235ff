// Border helpers the engine's filters share: replication of the bands along the four edges
// from the nearest inner row or column, copies of edge bands between equally sized images,
// constant edge bands, and the extension of a float image into a larger one.
//
// The replication and copy forms return 1, or 0 with nothing written when a band leaves no
// inner row or column to copy from (replication) or the images differ in size (copies).
// Image-object forms work on the image's region of interest: its origin and its size.
#pragma once

#include "ovutils/containers/ovimg.h"

// Raw buffers, argument order (data, step, width, height, top, bottom, left, right); step in
// bytes, width in pixels (bytes for the 8u form).
int borderReplicate_32f(float* data, int step, int width, int height, int top, int bottom, int left, int right);
int borderReplicate_8u(unsigned char* data, int step, int width, int height, int top, int bottom, int left, int right);
int borderReplicate_8uC3(unsigned char* data, int step, int width, int height, int top, int bottom, int left,
                         int right);

// Image objects, argument order (image, left, top, right, bottom).
int borderReplicateImg_32f(GIMG<float>& image, int left, int top, int right, int bottom);
int borderReplicateImg_32fC3(IMG3<float>& image, int left, int top, int right, int bottom);
int borderReplicateImg_16u(GIMG<unsigned short>& image, int left, int top, int right, int bottom);
int borderReplicateImg_16s(GIMG<short>& image, int left, int top, int right, int bottom);
int borderReplicateImg_8u(GIMG<unsigned char>& image, int left, int top, int right, int bottom);

// Copies the edge bands of src over the same places of dst, in the order top, bottom, left,
// right; the side bands run over the full height and so include the corners. A band of 0 or
// less is skipped, one wider than the image covers all of it.
int borderCopy_32f(const GIMG<float>& src, GIMG<float>& dst, int top, int bottom, int left, int right);
int borderCopy_16u(const GIMG<unsigned short>& src, GIMG<unsigned short>& dst, int sideWidth, int bandHeight);
int borderCopy_16s(const GIMG<short>& src, GIMG<short>& dst, int sideWidth, int bandHeight);
int borderCopy_8u(const GIMG<unsigned char>& src, GIMG<unsigned char>& dst, int sideWidth, int bandHeight);
int borderCopy_16s(const short* src, int srcStep, short* dst, int dstStep, int width, int height, int sideWidth,
                   int bandHeight);

// Sets the top and bottom bandHeight rows and the left and right sideWidth columns to value.
void fillBorderBands(GIMG<unsigned char>& image, unsigned char value, int sideWidth, int bandHeight);

// Copies the overlapping top-left part of src (full sizes) into dst; where dst is wider or
// higher, the extra columns repeat src's last column and the extra rows its last row, so the
// new corner holds src's last pixel. 1, or 0 for an empty image (nothing written).
int extendImage(const GIMG<float>& src, GIMG<float>& dst);
