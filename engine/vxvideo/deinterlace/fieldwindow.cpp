/*
 * Clips each axis to the frame and gives the remaining rows and columns to the margins.
 */
#include "vxvideo/deinterlace/fieldwindow.h"

#include <algorithm>

FieldWindow clipFieldWindow(int W, int H, int x0, int y0, int offset, int lineStep, ImSize plane) {
  FieldWindow f;
  f.left = std::max(0, -x0);
  f.srcX = std::max(x0, 0);
  f.columns = std::min(plane.width - f.left, W - f.srcX);
  f.right = plane.width - f.left - std::max(f.columns, 0);
  if (y0 < 0) {
    f.top = -y0 / lineStep;
    f.srcLine = offset;
  } else {
    f.srcLine = y0 + offset;
  }
  const int linesLeft = f.srcLine <= H - 1 ? (H - 1 - f.srcLine) / lineStep + 1 : 0;
  f.rows = std::min(plane.height - f.top, linesLeft);
  f.bottom = plane.height - f.top - std::max(f.rows, 0);
  return f;
}
