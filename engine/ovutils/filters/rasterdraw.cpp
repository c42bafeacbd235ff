/*
 * Paints bytes into a caller's buffer. Discs are built from clipped horizontal runs, and a thick
 * line is a chain of discs, so lines inherit the clipping of the disc code.
 */
#include "ovutils/filters/rasterdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

bool usable(const unsigned char* buffer, int width, int height) { return buffer && width > 0 && height > 0; }

// Columns x0 .. x1 of row y, clipped; coordinates are wide so that x +- r cannot overflow.
void fillRow(unsigned char* buffer, int step, int width, long long y, long long x0, long long x1, unsigned char value) {
  x0 = std::max(x0, 0LL);
  x1 = std::min(x1, static_cast<long long>(width) - 1);
  // A run wholly left or right of the buffer ends up reversed here; its length must not reach
  // memset.
  if (x1 < x0) return;
  std::memset(buffer + y * step + x0, value, static_cast<std::size_t>(x1 - x0 + 1));
}

}  // namespace

int drawDisc(unsigned char* buffer, int step, int width, int height, int x, int y, int r, unsigned char value) {
  if (r < 0 || !usable(buffer, width, height)) return 0;
  if (r == 0) {
    if (x < 0 || x >= width || y < 0 || y >= height) return 0;
    buffer[static_cast<long long>(y) * step + x] = value;
    return 1;
  }
  // Limiting the offsets keeps y + i within 0 .. height - 1, as fillRow clips columns but not
  // rows. A disc wholly above or below gives first > last and no rows.
  const long long first = std::max(-static_cast<long long>(r), -static_cast<long long>(y));
  const long long last = std::min(static_cast<long long>(r), static_cast<long long>(height) - 1 - y);
  // The square is taken in double because r * r overflows an int beyond 46340.
  const double rr = static_cast<double>(r) * r;
  for (long long i = first; i <= last; ++i) {
    // For r = 2 the half-widths are 2 at i = 0, 2 at i = +-1 (1.73 + 0.49 = 2.22) and 0 at i =
    // +-2, so the rows are 1, 5, 5, 5 and 1 pixels wide.
    const long long half = static_cast<long long>(std::sqrt(rr - static_cast<double>(i) * i) + 0.49);
    fillRow(buffer, step, width, y + i, static_cast<long long>(x) - half, static_cast<long long>(x) + half, value);
  }
  return 1;
}

int drawThickLine(unsigned char* buffer, int step, int width, int height, int x0, int y0, int x1, int y1, int r,
                  unsigned char value) {
  if (r < 0) return 1;
  // The start point is drawn here, which also covers a line of zero length; the loops below begin
  // one step further on.
  drawDisc(buffer, step, width, height, x0, y0, r, value);
  const long long dx = static_cast<long long>(x1) - x0, dy = static_cast<long long>(y1) - y0;
  auto at = [](float slope, float intercept, long long t) {
    // For non-negative values this rounds to nearest with an exact half going down: 2.5 becomes
    // 2.99999 and is cut to 2.
    const double v = static_cast<double>(slope * static_cast<float>(t) + intercept) + 0.49999;
    // Clamping first matters because converting a double outside the int range is undefined.
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  if (std::llabs(dy) < std::llabs(dx)) {
    const float slope = static_cast<float>(dy) / static_cast<float>(dx);
    const float intercept = static_cast<float>(y0) - static_cast<float>(x0) * slope;
    const long long s = dx > 0 ? 1 : -1;
    // The end value is x1 + s so that x1 itself is drawn. From (0, 0) to (4, 2) the centres after
    // the start are (1, 0), (2, 1), (3, 1) and (4, 2).
    for (long long x = x0 + s; x != static_cast<long long>(x1) + s; x += s)
      drawDisc(buffer, step, width, height, static_cast<int>(x), at(slope, intercept, x), r, value);
  } else if (dy != 0) {
    const float slope = static_cast<float>(dx) / static_cast<float>(dy);
    const float intercept = static_cast<float>(x0) - static_cast<float>(y0) * slope;
    const long long s = dy > 0 ? 1 : -1;
    for (long long y = y0 + s; y != static_cast<long long>(y1) + s; y += s)
      drawDisc(buffer, step, width, height, at(slope, intercept, y), static_cast<int>(y), r, value);
  }
  return 1;
}

int drawSpan(unsigned char* buffer, int step, int width, int height, int x0, int x1, int y, unsigned char value) {
  if (!usable(buffer, width, height) || y < 0 || y >= height) return 0;
  const int from = std::max(std::min(x0, x1), 0), to = std::min(std::max(x0, x1), width - 1);
  if (to < from) return 0;
  fillRow(buffer, step, width, y, from, to, value);
  return 1;
}
