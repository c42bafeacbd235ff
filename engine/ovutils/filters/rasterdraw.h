// Raster drawing on 8-bit masks: one byte value written into a buffer of `width` x `height`
// bytes with a row step in bytes; x to the right, y down. Everything is clipped to the buffer.
#pragma once

// A filled disc of radius r around (x, y); row offset i gets the half-width
// trunc(sqrt(r^2 - i^2) + 0.49). r = 0 sets the single pixel. 1 when anything was drawn or
// attempted, 0 for r < 0, for a single pixel outside the buffer or for no buffer.
int drawDisc(unsigned char* buffer, int step, int width, int height, int x, int y, int r, unsigned char value);

// Discs of radius r (single pixels for r = 0) along the line from (x0, y0) to (x1, y1),
// stepping one pixel along its major axis; nothing for r < 0. Returns 1.
int drawThickLine(unsigned char* buffer, int step, int width, int height, int x0, int y0, int x1, int y1, int r,
                  unsigned char value);

// The bytes from min(x0, x1) to max(x0, x1) of row y. 1 when a span was written, 0 when the
// row lies outside or the clipped span is empty.
int drawSpan(unsigned char* buffer, int step, int width, int height, int x0, int x1, int y, unsigned char value);
