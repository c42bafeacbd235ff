// SUSAN edge detector: USAN responses, direction from the USAN's moments, non-maximum
// suppression across the edge, thinning of the mark map and drawing.
#include <cmath>
#include <cstring>

#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

// The response and the suppression step must use the same limit, because suppression recovers n as
// limit minus the response.
inline constexpr int kEdge3x3Limit = 730;

// Marks 1 to 6 are written as edges and 100 as a removal, so a map has to start at 8 or more
// wherever there is no edge.
bool isEdge(unsigned char mark) { return mark < 8; }

// Suppression step (a rows, b columns) across the edge.
struct Step {
  int a, b;
};

Step gradientStep(int x, int y) {
  // A zero x gets a huge slope and so falls into the vertical case. The caller's length test has
  // already excluded x and y both being zero.
  float z = x != 0 ? static_cast<float>(y) / static_cast<float>(x) : 1000000.0f;
  int s = 1;
  if (z < 0) {
    z = -z;
    s = -1;
  }
  // The direction is rounded to a row, a column or a diagonal: (10, 4) has slope 0.4 and steps
  // along the row, (10, 8) steps {1, 1}, and (10, -8) steps {-1, 1}. Opposite vectors share an
  // axis, which suffices as both ways are searched.
  if (z < 0.5f) return {0, 1};
  if (z > 2.0f) return {1, 0};
  return s > 0 ? Step{1, 1} : Step{-1, 1};
}

Step symmetricStep(const ovsn::UsanMoments& m) {
  // The spreads are compared instead of the first moments. A USAN stretched along a column has a
  // small xx against yy, so the step goes across it, along the row.
  const float z = m.yy != 0 ? static_cast<float>(m.xx) / static_cast<float>(m.yy) : 1000000.0f;
  if (z < 0.5f) return {0, 1};
  if (z > 2.0f) return {1, 0};
  // A positive xy means the USAN runs down to the right, so the step takes the other diagonal.
  return m.xy > 0 ? Step{-1, 1} : Step{1, 1};
}

// Responses limit - n where the USAN value n over `usan` is at most the limit, inside the
// given inset from every edge; zero elsewhere.
template <class Usan>
void usanResponse(const unsigned char* image, int* response, const unsigned char* table, int limit, int width,
                  int height, int inset, Usan usan) {
  std::memset(response, 0, ovsn::imageBytes(width, height, 1) * sizeof(int));
  if (width <= 2 * inset || height <= 2 * inset) return;
  for (int row = inset; row < height - inset; ++row) {
    for (int col = inset; col < width - inset; ++col) {
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(row) * width + col;
      const int n = usan(image + i, width, table);
      // A value equal to the limit stores 0, which suppression treats as no response.
      if (n <= limit) response[i] = limit - n;
    }
  }
}

// Marks the local maxima across the edge: gradient case (mark 1) when n exceeds
// gradientFrom and the first moments are long enough, the symmetric case (mark 2) otherwise.
// `reach` is the number of suppression steps each way.
template <class Moments>
void suppress(const unsigned char* image, const int* response, unsigned char* marks, const unsigned char* table,
              int limit, int width, int height, int inset, int gradientFrom, double lengthFactor, int reach,
              Moments moments) {
  for (int row = inset; row < height - inset; ++row) {
    for (int col = inset; col < width - inset; ++col) {
      const std::ptrdiff_t i = static_cast<std::ptrdiff_t>(row) * width + col;
      const int m = response[i];
      if (m <= 0) continue;
      const int n = limit - m;
      const ovsn::UsanMoments mo = moments(image + i, width, table);
      int mark = 2;
      Step step;
      if (n > gradientFrom && std::sqrt(static_cast<float>(mo.x * mo.x + mo.y * mo.y)) > lengthFactor * n) {
        step = gradientStep(mo.x, mo.y);
        mark = 1;
      } else {
        step = symmetricStep(mo);
      }
      // The step becomes a single offset. The scan's inset must cover both the moment mask and
      // `reach` steps, or the reads would leave the image.
      const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(step.a) * width + step.b;
      bool peak = true;
      // One side is tested strictly and the other loosely, so two equal neighbours across an edge
      // do not both survive: the one at +d stays and the other is dropped.
      for (int k = 1; k <= reach && peak; ++k) peak = m > response[i + k * d] && m >= response[i - k * d];
      if (peak) marks[i] = static_cast<unsigned char>(mark);
    }
  }
}

// The ring of the eight neighbours, 45 degrees apart, and their raster order.
constexpr int kRingRow[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int kRingCol[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
constexpr int kRasterToRing[8] = {0, 1, 2, 7, 3, 6, 5, 4};  // raster neighbour k -> ring index
constexpr int kAngleWeight[5] = {4, 3, 2, 0, 0};            // by 45-degree steps from the direction

// The scan's next pixel is (row, col) with the row at least 4 and the column at least 5;
// `col` is returned one less, the loop's own increment brings it there.
void resumeAt(int& row, int& col, int r, int c) {
  // Both loop counters are changed by reference. The inner loop goes on along the earlier row, and
  // the outer loop then scans the rows below again. Calls must come last in their branch, since
  // row and col no longer name the current pixel afterwards.
  row = std::max(r, 4);
  col = std::max(c, 5) - 1;
}

}  // namespace

int susan_edges3x3(const unsigned char* image, int* response, const unsigned char* table, int width, int height) {
  usanResponse(image, response, table, kEdge3x3Limit, width, height, 1, ovsn::usan3x3);
  return 1;
}

int susan_response37(const unsigned char* image, int* response, const unsigned char* table, int limit, int width,
                     int height) {
  usanResponse(image, response, table, limit, width, height, 3, ovsn::usan37);
  return 1;
}

int susan_edgeMap3x3(const unsigned char* image, int* response, unsigned char* marks, const unsigned char* table,
                     int width, int height) {
  // Marks are written just at the peaks found, so the caller has to fill the map with a non-edge
  // value beforehand. An image too small for the inset still gets its responses but no marks.
  susan_edges3x3(image, response, table, width, height);
  if (width > 4 && height > 4)
    suppress(image, response, marks, table, kEdge3x3Limit, width, height, 2, 250, 0.4, 1, ovsn::moments3x3);
  return 1;
}

int susan_edgeMap37(const unsigned char* image, int* response, unsigned char* marks, const unsigned char* table,
                    int limit, int width, int height) {
  susan_response37(image, response, table, limit, width, height);
  // The inset of 4 covers the mask radius of 3 and the two suppression steps, so at least 9 pixels
  // each way are needed to mark anything.
  if (width > 8 && height > 8)
    suppress(image, response, marks, table, limit, width, height, 4, 600, 0.9, 2, ovsn::moments37);
  return 1;
}

void susan_thinEdges(const int* response, unsigned char* marks, int width, int height) {
  if (width < 9 || height < 9) return;
  const auto at = [&](int r, int c) -> unsigned char& { return marks[static_cast<std::ptrdiff_t>(r) * width + c]; };
  const auto resp = [&](int r, int c) { return response[static_cast<std::ptrdiff_t>(r) * width + c]; };
  // Every move back follows a change of the map; the budget only guarantees that the scan
  // ends on maps whose removals and extensions could feed each other forever.
  long long backSteps = 16LL * width * height;
  for (int row = 4; row < height - 4; ++row) {
    for (int col = 4; col < width - 4; ++col) {
      unsigned char& mark = at(row, col);
      if (!isEdge(mark)) continue;
      bool b[3][3];
      int nb = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          b[i][j] = (i != 1 || j != 1) && isEdge(at(row + i - 1, col + j - 1));
          nb += b[i][j];
        }
      if (nb == 0) {
        // An isolated point is removed.
        mark = 100;
      } else if (nb == 1) {
        // A line end with one neighbour may be extended. The marks count the growth, 4, 5, 6, and
        // a 6 stops it, so an original edge point grows by at most three pixels.
        if (mark >= 6) continue;
        int present = 0;
        for (int k = 0; k < 8; ++k)
          if (b[kRingRow[k] + 1][kRingCol[k] + 1]) present = k;
        const int opposite = (present + 4) % 8;
        int best = 0, winner = -1;
        for (int k = 0; k < 8; ++k) {
          const int ring = kRasterToRing[k];
          // Ring distance wraps around: ring 7 against opposite 0 gives d = 7, hence one step and
          // weight 3. Continuing straight is favoured, so a response of 50 ahead (200) beats 60
          // beside it (180). Positions three or four steps away weigh 0, so the line cannot turn
          // back.
          const int d = std::abs(ring - opposite);
          const int v = kAngleWeight[std::min(d, 8 - d)] * resp(row + kRingRow[ring], col + kRingCol[ring]);
          if (v > best) best = v, winner = ring;
        }
        if (winner < 0) continue;
        const int wr = row + kRingRow[winner], wc = col + kRingCol[winner];
        at(wr, wc) = static_cast<unsigned char>(mark < 4 ? 4 : mark + 1);
        // A new point earlier in raster order has already been passed, so the scan returns to it;
        // a later one is reached anyway.
        if ((kRingRow[winner] < 0 || (kRingRow[winner] == 0 && kRingCol[winner] < 0)) && backSteps-- > 0)
          resumeAt(row, col, wr, wc);
      } else if (nb == 2) {
        const int corners = b[0][0] + b[0][2] + b[2][0] + b[2][2];
        // This holds for two corner neighbours on the same side, not for two opposite ones, which
        // already form a straight diagonal. The point is a kink, and (dx, dy) leads to the pixel
        // between the two corners.
        if (corners == 2 && (b[0][0] || b[2][2]) && (b[0][2] || b[2][0])) {
          int dx = 0, dy = 1;
          if (b[0][0] && b[0][2])
            dx = 0, dy = -1;
          else if (b[0][0])
            dx = -1, dy = 0;
          else if (b[0][2])
            dx = 1, dy = 0;
          const int num = resp(row + dy, col + dx), den = resp(row, col);
          // The kink is straightened when the middle pixel has more than 0.7 of this response, say
          // 80 against 100.
          const bool strong = den != 0 ? static_cast<float>(num) / static_cast<float>(den) > 0.7f : num > 0;
          // The three pixels beyond the middle must be free, so that the moved point does not
          // touch another line.
          bool clear;
          if (dx == 0)
            clear = !isEdge(at(row + 2 * dy, col - 1)) && !isEdge(at(row + 2 * dy, col)) &&
                    !isEdge(at(row + 2 * dy, col + 1));
          else
            clear = !isEdge(at(row - 1, col + 2 * dx)) && !isEdge(at(row, col + 2 * dx)) &&
                    !isEdge(at(row + 1, col + 2 * dx));
          if (strong && clear) {
            mark = 100;
            at(row + dy, col + dx) = 3;
          }
        } else {
          const int sides = b[0][1] + b[1][0] + b[1][2] + b[2][1];
          const bool continues = (b[0][1] && (isEdge(at(row - 2, col - 1)) || isEdge(at(row - 2, col + 1)))) ||
                                 (b[1][0] && (isEdge(at(row - 1, col - 2)) || isEdge(at(row + 1, col - 2)))) ||
                                 (b[1][2] && (isEdge(at(row - 1, col + 2)) || isEdge(at(row + 1, col + 2)))) ||
                                 (b[2][1] && (isEdge(at(row + 2, col - 1)) || isEdge(at(row + 2, col + 1))));
          // One vertical and one horizontal neighbour form a staircase corner. They touch each
          // other diagonally, so the line stays connected without this point. The removal changes
          // the neighbourhood of earlier pixels, so the scan restarts at the upper left.
          if (sides == 2 && (b[1][0] || b[1][2]) && (b[0][1] || b[2][1]) && continues) {
            mark = 100;
            if (backSteps-- > 0) resumeAt(row, col, row - 1, col - 1);
          }
        }
      } else if (b[0][1] + b[1][0] + b[1][2] + b[2][1] > 1) {
        // Each p covers a corner and one adjoining side, and links counts the sides that join two
        // such groups; the difference counts the separate branches. Up, upper right and right give
        // 2 - 1 = 1, so the point goes. Up, right and lower left give 3 - 1 = 2, and the point
        // stays because it joins them.
        const bool p1 = b[0][0] || b[0][1], p2 = b[0][2] || b[1][2], p3 = b[2][2] || b[2][1], p4 = b[2][0] || b[1][0];
        const int links = (b[0][1] && p2) + (b[1][2] && p3) + (b[2][1] && p4) + (b[1][0] && p1);
        if (p1 + p2 + p3 + p4 - links < 2) {
          mark = 100;
          if (backSteps-- > 0) resumeAt(row, col, row - 1, col - 1);
        }
      }
    }
  }
}

void susan_drawEdges(unsigned char* image, const unsigned char* marks, int width, int height, int markOnly) {
  const auto at = [&](int r, int c) -> unsigned char& { return image[static_cast<std::ptrdiff_t>(r) * width + c]; };
  const auto marked = [&](int r, int c) { return isEdge(marks[static_cast<std::ptrdiff_t>(r) * width + c]); };
  // The white surroundings of all edges are drawn before any black point, so one edge's halo
  // cannot cover another edge. The block is clipped at the image border.
  if (!markOnly) {
    for (int row = 0; row < height; ++row)
      for (int col = 0; col < width; ++col) {
        if (!marked(row, col)) continue;
        for (int r = std::max(row - 1, 0); r <= std::min(row + 1, height - 1); ++r)
          for (int c = std::max(col - 1, 0); c <= std::min(col + 1, width - 1); ++c)
            if (r != row || c != col) at(r, c) = 255;
      }
  }
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      if (marked(row, col)) at(row, col) = 0;
}
