// SUSAN corner detector: candidates whose USAN value lies below the geometric limit,
// non-maximum suppression in a 7x7 block, the corner list and its drawing.
#include <cstdlib>
#include <cstring>

#include "vxlib/smoothing/ovsnfilter.h"
#include "vxlib/smoothing/ovsnfilter_internal.h"

namespace {

// The USAN value over the 37-pixel mask, stopping once it reaches the limit: such a pixel
// is no candidate whatever the rest adds.
int usan37UpTo(const unsigned char* p, std::ptrdiff_t step, const unsigned char* table, int limit) {
  // Table entries are unsigned, so the sum can only grow. The break is tested after a whole row,
  // so a returned value at or above the limit may be partial, while one below the limit is the
  // full sum.
  const int ctr = *p;
  int n = 100;
  for (int dy = -3; dy <= 3; ++dy) {
    const unsigned char* row = p + dy * step;
    const int h = ovsn::kUsanHalf[dy + 3];
    for (int dx = -h; dx <= h; ++dx)
      if (dy || dx) n += table[ctr - row[dx]];
    if (n >= limit) break;
  }
  return n;
}

// A pixel with response m > 0 is a corner when it beats the 24 responses of its 7x7 block
// before it in raster order and is not below the 24 after it.
bool isPeak(const int* r, std::ptrdiff_t step) {
  const int m = *r;
  if (m <= 0) return false;
  for (int dy = -3; dy <= 3; ++dy)
    for (int dx = -3; dx <= 3; ++dx) {
      // The strict test before and the loose test after settle ties: of two equal responses in one
      // block the earlier in raster order stays and the later fails.
      const bool before = dy < 0 || (dy == 0 && dx < 0);
      const int v = r[dy * step + dx];
      if (before ? m <= v : (dy || dx) && m < v) return false;
    }
  return true;
}

// The cast truncates toward zero, so the half is added away from zero: 1.5 gives 2 and -1.5 gives
// -2.
int rnd(float a) { return a >= 0 ? static_cast<int>(a + 0.5f) : static_cast<int>(a - 0.5f); }

// The list fills from entry 0 and stops one short of its size, so the end marker fits.
class CornerList {
 public:
  explicit CornerList(SusanCorner* list) : list_(list) {}
  bool full() const { return count_ == kSusanCornerListSize - 1; }
  // There is no bounds check here; the detectors test full() before each add.
  void add(int x, int y, int dx, int dy, int mean) { list_[count_++] = SusanCorner{x, y, 0, dx, dy, mean}; }
  void end() { list_[count_].kind = kSusanCornerEnd; }

 private:
  SusanCorner* list_;
  int count_ = 0;
};

}  // namespace

int susan_cornersFast(const unsigned char* image, int* response, const unsigned char* table, int limit,
                      SusanCorner* list, int width, int height) {
  // The whole map is cleared because isPeak also reads up to three pixels outside the scanned
  // area, where no response is written.
  std::memset(response, 0, ovsn::imageBytes(width, height, 1) * sizeof(int));
  CornerList corners(list);
  // The scan keeps 7 pixels from each border, so 15 is the smallest side that leaves a pixel to
  // test.
  if (height < 15 || width <= 14) {
    corners.end();
    return 1;
  }
  const std::ptrdiff_t w = width;
  for (int row = 7; row < height - 7; ++row)
    for (int col = 7; col < width - 7; ++col) {
      const std::ptrdiff_t i = row * w + col;
      const int n = usan37UpTo(image + i, w, table, limit);
      if (n < limit) response[i] = limit - n;
    }
  // Suppression needs the responses after a pixel too, hence a second scan once the map is
  // complete. A full list ends it, and corners further down are dropped.
  for (int row = 7; row < height - 7 && !corners.full(); ++row)
    for (int col = 7; col < width - 7 && !corners.full(); ++col) {
      const std::ptrdiff_t i = row * w + col;
      if (!isPeak(response + i, w)) continue;
      const unsigned char* p = image + i;
      int block = 0, colSum[5] = {}, rowSum[5] = {};
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int v = p[dy * w + dx];
          block += v;
          colSum[dx + 2] += v;
          rowSum[dy + 2] += v;
        }
      // Columns are weighted -2, -1, 0, 1, 2 over the 5x5 block. A ramp rising by 3 per column
      // gives (2 * 60 + 30) / 15 = 10, and the result stays within -255..255.
      const int dx = (2 * (colSum[4] - colSum[0]) + colSum[3] - colSum[1]) / 15;
      const int dy = (2 * (rowSum[4] - rowSum[0]) + rowSum[3] - rowSum[1]) / 15;
      corners.add(col, row, dx, dy, block / 25);
    }
  corners.end();
  return 1;
}

int susan_cornersFull(const unsigned char* image, int* response, const unsigned char* table, int limit,
                      SusanCorner* list, int width, int height) {
  const std::size_t pixels = ovsn::imageBytes(width, height, 1);
  std::memset(response, 0, pixels * sizeof(int));
  // These buffers start uninitialised. They are written just where a response is set, and isPeak
  // accepts no pixel without a positive response, so no unset entry is read.
  const ovsn::Buffer<int> cgx = ovsn::allocBuffer<int>(pixels), cgy = ovsn::allocBuffer<int>(pixels);
  CornerList corners(list);
  if (height < 11 || width <= 10) {
    corners.end();
    return 1;
  }
  const std::ptrdiff_t w = width;
  for (int row = 5; row < height - 5; ++row)
    for (int col = 5; col < width - 5; ++col) {
      const std::ptrdiff_t i = row * w + col;
      const unsigned char* p = image + i;
      const int n = usan37UpTo(p, w, table, limit);
      if (n >= limit) continue;
      const ovsn::UsanMoments m = ovsn::moments37(p, w, table);
      // The first moment must be longer than about 0.71 n, which drops pixels whose USAN is
      // centred close to them. As n is at least 100, a zero moment ends here too, so the divisions
      // below have a nonzero divisor.
      if (m.x * m.x + m.y * m.y <= (n * n) / 2) continue;
      const unsigned char* t = table + *p;  // t[-v] is table[ctr - v]
      int along = 0;
      // Three pixels are sampled from the centre towards the USAN's centre of gravity, whole steps
      // on the longer axis and rounded ones on the other. Moments x = 300, y = 100 visit columns
      // 1, 2, 3 at rows 0, 1, 1.
      if (m.y * m.y < m.x * m.x) {
        const int s = m.x > 0 ? 1 : -1;
        const float f = static_cast<float>(m.y) / static_cast<float>(std::abs(m.x));
        for (int k = 1; k <= 3; ++k) along += t[-p[rnd(k * f) * w + k * s]];
      } else {
        const int s = m.y > 0 ? 1 : -1;
        const float f = static_cast<float>(m.x) / static_cast<float>(std::abs(m.y));
        for (int k = 1; k <= 3; ++k) along += t[-p[k * s * w + rnd(k * f)]];
      }
      if (along > 290) {
        response[i] = limit - n;
        // This is the centre of gravity scaled by 51 per pixel. Offsets reach 3 at most, so the
        // value stays below 153 in size.
        cgx[i] = (51 * m.x) / n;
        cgy[i] = (51 * m.y) / n;
      }
    }
  for (int row = 5; row < height - 5 && !corners.full(); ++row)
    for (int col = 5; col < width - 5 && !corners.full(); ++col) {
      const std::ptrdiff_t i = row * w + col;
      if (isPeak(response + i, w)) corners.add(col, row, cgx[i], cgy[i], image[i]);
    }
  corners.end();
  return 1;
}

void susan_drawCorners(unsigned char* image, const SusanCorner* list, int width, int markOnly) {
  const std::ptrdiff_t w = width;
  for (int k = 0; k < kSusanCornerListSize && list[k].kind != kSusanCornerEnd; ++k) {
    // The 3x3 block is written without clipping, so a listed corner must lie at least one pixel
    // inside the image, as both detectors ensure with their margins.
    unsigned char* p = image + list[k].y * w + list[k].x;
    if (!markOnly)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) p[dy * w + dx] = 255;
    *p = 0;
  }
}
