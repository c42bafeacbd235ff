// The classic SUSAN operators on one grey image: the dispatcher, structure-preserving
// smoothing over a mirrored border with its median fallback, and the scaling of response
// images to 8 bits.
#include "vxlib/smoothing/ovsnfilter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

using ovsn::BrightnessTable;

// Scales the response image into the image over count samples.
void scaleResponse(const int* response, unsigned char* out, std::size_t count) {
  // On an empty range minmax_element returns the end pointer, which must not be dereferenced.
  if (count == 0) return;
  const auto [lo, hi] = std::minmax_element(response, response + count);
  // With responses from 0 to 630, a response of 315 becomes 255 * 315 / 630 = 127.
  const int64_t min = *lo, range = int64_t{*hi} - *lo;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(count);
  // 64-bit so that 255 times a response range of any limit does not overflow; a range of 0
  // (every response equal) gives 0 everywhere.
#pragma omp parallel for schedule(static)
  for (std::ptrdiff_t i = 0; i < n; ++i)
    out[i] = range ? static_cast<unsigned char>((255 * (response[i] - min)) / range) : 0;
}

// With principle set, the scaled response replaces the image, and thin and markOnly have no
// effect. Otherwise edges are marked, optionally thinned and drawn into the image. edgeLimit
// reaches only the 37-pixel operators.
void edgeMode(unsigned char* image, int width, int height, int principle, int threeByThree, int thin, int markOnly,
              int edgeLimit, int* response, const unsigned char* table, std::size_t pixels) {
  if (principle) {
    if (threeByThree)
      susan_edges3x3(image, response, table, width, height);
    else
      susan_response37(image, response, table, edgeLimit, width, height);
    // Safe to write into the image here because the response has been computed completely from it.
    scaleResponse(response, image, pixels);
    return;
  }
  const ovsn::Buffer<unsigned char> marks = ovsn::allocBuffer<unsigned char>(pixels);
  // 100 stands for "no edge", since only marks below 8 count as edges; the map has to be filled
  // before the finder runs.
  std::memset(marks.get(), 100, pixels);
  if (threeByThree)
    susan_edgeMap3x3(image, response, marks.get(), table, width, height);
  else
    susan_edgeMap37(image, response, marks.get(), table, edgeLimit, width, height);
  // Thinning compares responses and edits the marks, so it belongs between finding and drawing.
  if (thin) susan_thinEdges(response, marks.get(), width, height);
  susan_drawEdges(image, marks.get(), width, height, markOnly);
}

// The raw response uses the same 37-pixel operator as the edge mode, only with the corner limit;
// quick and markOnly matter just for the list route.
void cornerMode(unsigned char* image, int width, int height, int principle, int quick, int markOnly, int cornerLimit,
                int* response, const unsigned char* table, std::size_t pixels) {
  if (principle) {
    susan_response37(image, response, table, cornerLimit, width, height);
    scaleResponse(response, image, pixels);
    return;
  }
  const ovsn::Buffer<SusanCorner> list = ovsn::allocBuffer<SusanCorner>(kSusanCornerListSize);
  if (quick)
    susan_cornersFast(image, response, table, cornerLimit, list.get(), width, height);
  else
    susan_cornersFull(image, response, table, cornerLimit, list.get(), width, height);
  // An end marker in entry 0 means that no corner was found.
  if (list[0].kind != kSusanCornerEnd) susan_drawCorners(image, list.get(), width, markOnly);
}

}  // namespace

// On success imageRef is redirected to dst, so a caller that still needs the original image must
// keep its own pointer to it.
int mirrorBorders_8u(unsigned char*& imageRef, unsigned char* dst, int& widthRef, int& heightRef, int border) {
  const unsigned char* src = imageRef;
  const int w = widthRef, h = heightRef;
  if (border < 0 || border > w || border > h) return 0;  // the mirror would read outside the image
  const std::ptrdiff_t dw = static_cast<std::ptrdiff_t>(w) + 2 * border;
  const auto dstRow = [&](int k) { return dst + k * dw; };
  for (int k = 0; k < h; ++k) std::memcpy(dstRow(k + border) + border, src + static_cast<std::ptrdiff_t>(k) * w, w);
  // The edge row itself is repeated: with border 2, rows 1 and 0 of dst receive source rows 0 and
  // 1.
  for (int k = 0; k < border; ++k) {
    std::memcpy(dstRow(border - 1 - k) + border, src + static_cast<std::ptrdiff_t>(k) * w, w);
    std::memcpy(dstRow(h + border + k) + border, src + static_cast<std::ptrdiff_t>(h - 1 - k) * w, w);
  }
  // Runs after the rows are mirrored and covers those too, which fills the corners. With border 2
  // the row 1 2 3 4 becomes 2 1 1 2 3 4 4 3.
  for (int row = 0; row < h + 2 * border; ++row) {
    unsigned char* d = dstRow(row);
    for (int k = 0; k < border; ++k) {
      d[border - 1 - k] = d[border + k];
      d[w + border + k] = d[w + border - 1 - k];
    }
  }
  widthRef = w + 2 * border;
  heightRef = h + 2 * border;
  imageRef = dst;
  return 1;
}

// Reads all eight neighbours without a bounds test, so the position must lie at least one pixel
// inside the image.
unsigned char medianAt3x3_8u(const unsigned char* image, int row, int column, int width) {
  const unsigned char* p = image + static_cast<std::ptrdiff_t>(row) * width + column;
  unsigned char v[8];
  int n = 0;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (dy || dx) v[n++] = p[dy * width + dx];
  std::sort(v, v + 8);
  // Sorted neighbours 10 12 20 30 41 50 60 70 give (30 + 41) >> 1 = 35.
  return static_cast<unsigned char>((v[3] + v[4]) >> 1);
}

void int_to_uchar(const int* response, unsigned char* out, int count) {
  // A negative count must not reach the cast, where it would turn into a huge size.
  if (count > 0) scaleResponse(response, out, static_cast<std::size_t>(count));
}

int susan_smoothImage(int threeByThree, unsigned char* image, float distanceThreshold, int width, int height,
                      const unsigned char* table) {
  if (!(distanceThreshold <= 15.0f)) return 0;  // also refuses NaN
  // A threshold of 4 gives m = 7 and a window side of 15; the limit of 15 gives m = 23.
  const int m = threeByThree ? 1 : static_cast<int>(1.5 * distanceThreshold) + 1;
  if (m < 1) return 0;  // no window for thresholds of -2/3 and below
  // This also guarantees that m is below both dimensions, so mirrorBorders_8u cannot refuse and
  // its result needs no check.
  if (2 * m >= width || 2 * m >= height) return 0;

  int ew = width, eh = height;
  ovsn::Buffer<unsigned char> enlarged =
      ovsn::allocBuffer<unsigned char>(ovsn::imageBytes(width + 2 * m, height + 2 * m, 1));
  // mirrorBorders_8u moves this pointer to the enlarged buffer. Windows then read unfiltered
  // values from there while the results overwrite image.
  unsigned char* copy = image;
  mirrorBorders_8u(copy, enlarged.get(), ew, eh, m);

  const int side = 2 * m + 1;
  ovsn::Buffer<unsigned char> mask;
  if (!threeByThree) {
    mask = ovsn::allocBuffer<unsigned char>(static_cast<std::size_t>(side) * side);
    ovsn::fillSpatialMask(mask.get(), m, distanceThreshold, 1);
  }
  // 64-bit sums: at the largest window (47 x 47) the mask form reaches 2209 * 10000 * 255.
  const int64_t centre = threeByThree ? 100 : 10000;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char& out = image[static_cast<std::ptrdiff_t>(y) * width + x];
      // Taken before out is assigned; each pixel is visited once, so this is still the unfiltered
      // value.
      const int ctr = out;
      // Differences run from -255 to 255, so table must be a handle into the middle of its
      // allocation, as susan_brightnessLut describes.
      const unsigned char* t = table + ctr;  // t[-v] is table[ctr - v]
      int64_t area = 0, total = 0;
      for (int i = 0; i < side; ++i) {
        // Pixel (x, y) sits at (x + m, y + m) in the copy, so its window starts at (x, y) and
        // never needs a border test.
        const unsigned char* s = copy + static_cast<std::ptrdiff_t>(y + i) * ew + x;
        if (threeByThree) {
          for (int j = 0; j < side; ++j) {
            const int w = t[-s[j]];
            area += w;
            total += s[j] * w;
          }
        } else {
          const unsigned char* mk = mask.get() + i * side;
          for (int j = 0; j < side; ++j) {
            const int w = mk[j] * t[-s[j]];
            area += w;
            total += s[j] * w;
          }
        }
      }
      // The centre's own weight is taken out again, so the result is the mean of the neighbours
      // alone. For 3x3, ctr 100 with neighbours 110 (weight 60) and 90 (weight 30) gives total
      // 19300 and area 190, hence 9300 / 90 = 103. Equality means no neighbour had any weight, and
      // the median then also avoids a division by zero.
      if (area == centre)
        out = medianAt3x3_8u(copy, y + m, x + m, ew);
      else
        out = static_cast<unsigned char>((total - ctr * centre) / (area - centre));
    }
  }
  return 1;
}

int ovsn_8u(unsigned char* image, int width, int height, int mode, int principle, int quick, int threeByThree,
            int brightnessThreshold, float distanceThreshold, int thin, int markOnly, int cornerLimit, int edgeLimit) {
  // Only the value 1 does this; with any other principle, mode 0 still smooths.
  if (principle == 1 && mode == 0) mode = 1;
  // Returns 1 here too, so the result does not show whether the image was changed.
  if (mode < 0 || mode > 2 || width <= 0 || height <= 0) return 1;
  if (mode == 0) {
    // Smoothing uses the gentler form 2 and returns before the response buffer is allocated, as it
    // needs none.
    const BrightnessTable table(brightnessThreshold, 2, true);
    susan_smoothImage(threeByThree, image, distanceThreshold, width, height, table.handle());
    return 1;
  }
  const std::size_t pixels = ovsn::imageBytes(width, height, 1);
  const ovsn::Buffer<int> response = ovsn::allocBuffer<int>(pixels);
  // Form 6 cuts off more sharply: by the header's formula a difference of half the threshold
  // weighs 98 instead of 77, and one of twice the threshold 0 instead of 1.
  const BrightnessTable table(brightnessThreshold, 6, true);
  if (mode == 1)
    edgeMode(image, width, height, principle, threeByThree, thin, markOnly, edgeLimit, response.get(), table.handle(),
             pixels);
  else
    cornerMode(image, width, height, principle, quick, markOnly, cornerLimit, response.get(), table.handle(), pixels);
  return 1;
}
