// Tests of ovsnfilter (the operators).
// The classic SUSAN operators on one grey image: smoothing against a direct reference over
// a mirrored border, edge marks on a step, thinning, corners and the dispatcher's modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "ovsnfixture.h"
#include "vxlib/smoothing/ovsnfilter.h"

namespace {

// A dark image with a bright vertical half from column `step` on.
Bytes stepImage(int w, int h, int step) {
  // One byte per pixel without row padding. The two halves differ by 150, far above the brightness
  // threshold of 20 used with this image.
  Bytes img(w * h, 50);
  for (int y = 0; y < h; ++y)
    for (int x = step; x < w; ++x) img[y * w + x] = 200;
  return img;
}

// ---- Smoothing ----

int mirror(int i, int n) { return i < 0 ? -1 - i : i >= n ? 2 * n - 1 - i : i; }

// Computes each pixel straight from the definition, reading `img` and writing `out`, so results
// never feed into later pixels. The border is handled by mirroring the coordinates instead of
// building a larger image.
Bytes smoothReference(const Bytes& img, int w, int h, int threshold, float dt, bool threeByThree) {
  const Table t(threshold, 2);
  // The window radius grows with dt: 1.0 gives 2 and 2.5 gives int(3.75) + 1 = 4. In 3 x 3 mode dt
  // has no influence here.
  const int m = threeByThree ? 1 : static_cast<int>(1.5 * dt) + 1;
  const auto at = [&](int x, int y) { return static_cast<int>(img[mirror(y, h) * w + mirror(x, w)]); };
  Bytes out = img;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int ctr = at(x, y);
      long long area = 0, total = 0;
      for (int i = -m; i <= m; ++i)
        for (int j = -m; j <= m; ++j) {
          const int v = at(x + j, y + i);
          const float q = static_cast<float>(i * i + j * j) / -(dt * dt);
          // The spatial weight is cut to an integer: at dt 1 the centre has 100 and a direct
          // neighbour has exp(-1) * 100 = 36. The cut has to match the tested code, since the
          // comparison is exact.
          const int mask = threeByThree ? 1 : static_cast<int>(static_cast<double>(std::exp(q)) * 100.0);
          // The table is indexed by a signed difference, so `handle` points at its middle entry.
          area += mask * t.handle[ctr - v];
          total += static_cast<long long>(v) * mask * t.handle[ctr - v];
        }
      // This is the centre pixel's own weight, its table entry of 100 times the mask's 1 or 100.
      // It is taken out of both sums so that a pixel cannot vote for itself.
      const long long c = threeByThree ? 100 : 10000;
      // Nothing but the centre had any weight, and the division below would be by zero. The mean
      // of the fourth and fifth of the eight sorted neighbours is used instead.
      if (area == c) {
        std::vector<int> nb;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j)
            if (i || j) nb.push_back(at(x + j, y + i));
        std::sort(nb.begin(), nb.end());
        out[y * w + x] = static_cast<unsigned char>((nb[3] + nb[4]) >> 1);
      } else {
        out[y * w + x] = static_cast<unsigned char>((total - ctr * c) / (area - c));
      }
    }
  return out;
}

TEST(SusanSmoothImage, MatchesDirectReferenceOverMirroredBorder) {
  const int w = 17, h = 13;
  const Bytes img = randomBytes(w * h, 1, 90, 150);
  for (bool three : {true, false}) {
    for (float dt : {1.0f, 2.5f}) {
      Bytes got = img;
      const Table t(15, 2);
      ASSERT_EQ(susan_smoothImage(three, got.data(), dt, w, h, t.handle), 1);
      EXPECT_EQ(got, smoothReference(img, w, h, 15, dt, three)) << three << " " << dt;
    }
  }
}

TEST(SusanSmoothImage, RefusalsLeaveTheImage) {
  const Bytes img = randomBytes(47 * 47, 2, 100, 130);
  const Table t(20, 2);
  const struct {
    int size;
    float dt;
    int three;
    int result;
  } cases[] = {{47, 16.0f, 0, 0}, {47, 16.0f, 1, 0}, {47, 15.0f, 0, 1}, {46, 15.0f, 0, 0},
               {47, -1.0f, 0, 0}, {47, NAN, 1, 0},   {2, 0.5f, 1, 0},   {3, 0.5f, 1, 1}};
  for (const auto& c : cases) {
    // The first size * size bytes are reused as a smaller square image.
    Bytes got(img.begin(), img.begin() + c.size * c.size);
    const Bytes before = got;
    EXPECT_EQ(susan_smoothImage(c.three, got.data(), c.dt, c.size, c.size, t.handle), c.result)
        << c.size << " " << c.dt << " " << c.three;
    if (!c.result) {
      EXPECT_EQ(got, before);
    }
  }
}

TEST(SusanSmoothImage, FlatStaysFlatAndASpikeTakesTheMedian) {
  const int w = 12, h = 10;
  for (int three : {1, 0}) {
    Bytes flat(w * h, 77);
    ovsn_8u(flat.data(), w, h, 0, 0, 0, three, 20, 1.0f, 0, 0, 0, 0);
    EXPECT_EQ(flat, Bytes(w * h, 77)) << three;
  }
  Bytes img(w * h, 100);
  // The spike is 50 above its surroundings, 2.5 times the threshold, so table weights are 0 both
  // ways: its neighbours ignore it, and it finds no similar pixel and takes their median of 100.
  img[5 * w + 6] = 150;
  ovsn_8u(img.data(), w, h, 0, 0, 0, 1, 20, 1.0f, 0, 0, 0, 0);
  EXPECT_EQ(img, Bytes(w * h, 100));
}

TEST(SusanSmoothImage, BorderHelpers) {
  // 3 x 2 image, border 2: rows and columns repeat their edge outward.
  unsigned char src[6] = {1, 2, 3, 4, 5, 6};
  // A border of 2 on both sides turns 3 x 2 into 7 x 6.
  unsigned char dst[7 * 6];
  unsigned char* ref = src;
  int w = 3, h = 2;
  ASSERT_EQ(mirrorBorders_8u(ref, dst, w, h, 2), 1);
  // The pointer and both sizes are passed by reference; on success they describe the bordered
  // copy, and on refusal they keep their old values.
  EXPECT_EQ(ref, dst);
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 6);
  // Indices -2, -1 map to 1, 0: the edge pixel itself is repeated first, then the one behind it.
  const int rowOf[6] = {1, 0, 0, 1, 1, 0};  // source row of each dst row
  const int colOf[7] = {1, 0, 0, 1, 2, 2, 1};
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(dst[y * 7 + x], src[rowOf[y] * 3 + colOf[x]]) << x << "," << y;

  ref = src, w = 3, h = 2;
  // Mirroring three rows outward would need a third source row, and the image has two.
  EXPECT_EQ(mirrorBorders_8u(ref, dst, w, h, 3), 0);
  EXPECT_EQ(ref, src);
  EXPECT_EQ(w, 3);

  const unsigned char m[9] = {9, 1, 8, 2, 200, 7, 3, 6, 4};  // neighbours sorted: 1 2 3 4 6 7 8 9
  // The centre value 200 takes no part; the result is (4 + 6) / 2 = 5.
  EXPECT_EQ(medianAt3x3_8u(m, 1, 1, 3), 5);
}

TEST(SusanResponses, ScalingToBytes) {
  // The smallest response maps to 0 and the largest to 255, with fractions cut: 5 out of 20 gives
  // 63.75, stored as 63. Equal responses give zeros instead of a division by zero, and the last
  // case has a range of 4000000000, more than a 32-bit int can hold.
  const struct {
    std::vector<int> in;
    Bytes want;
  } cases[] = {
      {{5, 5, 5}, {0, 0, 0}}, {{0, 10, 20, 5}, {0, 127, 255, 63}}, {{-2000000000, 0, 2000000000}, {0, 127, 255}}};
  for (const auto& c : cases) {
    // The 9 is a marker: it does not occur in the expected results, so an unwritten byte would
    // show.
    Bytes out(c.in.size(), 9);
    int_to_uchar(c.in.data(), out.data(), static_cast<int>(c.in.size()));
    EXPECT_EQ(out, c.want);
  }
}

// ---- Dispatcher ----

TEST(SusanDispatcher, PrincipleModesGiveTheScaledResponse) {
  const int w = 24, h = 20;
  const Bytes img = randomBytes(w * h, 3, 40, 200);
  const Table t(25, 6);
  // Mode 2 must use the corner limit 1850 and mode 0 the edge limit 2650. The 3 x 3 response takes
  // no limit, so the value in the second row is not used.
  const struct { int mode, three, limit; } cases[] = {{0, 0, 2650}, {1, 1, 2650}, {2, 0, 1850}};
  for (const auto& c : cases) {
    std::vector<int> response(w * h);
    Bytes want(w * h);
    if (c.three)
      susan_edges3x3(img.data(), response.data(), t.handle, w, h);
    else
      susan_response37(img.data(), response.data(), t.handle, c.limit, w, h);
    int_to_uchar(response.data(), want.data(), w * h);
    Bytes got = img;
    ASSERT_EQ(ovsn_8u(got.data(), w, h, c.mode, 1, 0, c.three, 25, 1.0f, 0, 0, 1850, 2650), 1);
    EXPECT_EQ(got, want) << c.mode;
  }
  Bytes got = img;
  // A mode outside 0 to 2 still reports success but leaves the pixels alone.
  EXPECT_EQ(ovsn_8u(got.data(), w, h, 3, 0, 0, 0, 25, 1.0f, 0, 0, 1850, 2650), 1);
  EXPECT_EQ(got, img);
}

// ---- Edges ----

// The columns holding edge marks, and whether every row of [r0, r1] has one.
std::set<int> markedColumns(const Bytes& marks, int w, int h, int r0, int r1, bool& everyRow) {
  // A byte below 8 counts as a mark, which covers the values that thinning adds later; 100 means
  // unmarked. Columns are collected from all rows, while `everyRow` looks at r0 to r1 alone.
  std::set<int> cols;
  everyRow = true;
  for (int y = 0; y < h; ++y) {
    bool any = false;
    for (int x = 0; x < w; ++x)
      if (marks[y * w + x] < 8) cols.insert(x), any = true;
    if (y >= r0 && y <= r1) everyRow &= any;
  }
  return cols;
}

TEST(SusanEdges, StepGivesOneColumnOfMarks) {
  const int w = 24, h = 20, step = 12;
  const Bytes img = stepImage(w, h, step);
  const Table t(20, 6);
  std::vector<int> response(w * h);
  for (int three : {1, 0}) {
    // The map has to be filled with 100 beforehand; the finder sets marks in it.
    Bytes marks(w * h, 100);
    if (three)
      susan_edgeMap3x3(img.data(), response.data(), marks.data(), t.handle, w, h);
    else
      susan_edgeMap37(img.data(), response.data(), marks.data(), t.handle, 2650, w, h);
    bool everyRow = false;
    // Rows near the top and bottom are exempt from the demand for a mark: two for the 3 x 3 finder
    // and four for the larger mask.
    const std::set<int> cols = markedColumns(marks, w, h, three ? 2 : 4, three ? h - 3 : h - 5, everyRow);
    ASSERT_EQ(cols.size(), 1u) << three;
    // The step lies between two columns, so a mark on either side of it is right.
    EXPECT_TRUE(*cols.begin() == step - 1 || *cols.begin() == step) << *cols.begin();
    EXPECT_TRUE(everyRow);

    // Drawn: marked pixels 0, their other neighbours 255, the rest untouched.
    Bytes want = img;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (marks[y * w + x] < 8)
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) want[(y + dy) * w + x + dx] = 255;
    for (int i = 0; i < w * h; ++i)
      if (marks[i] < 8) want[i] = 0;
    Bytes drawn = img;
    ovsn_8u(drawn.data(), w, h, 1, 0, 0, three, 20, 1.0f, 0, 0, 0, 2650);
    EXPECT_EQ(drawn, want) << three;
  }
  // A flat image has no response and no marks.
  Bytes flat(w * h, 90), marks(w * h, 100);
  susan_edgeMap37(flat.data(), response.data(), marks.data(), t.handle, 2650, w, h);
  EXPECT_EQ(marks, Bytes(w * h, 100));
  susan_edges3x3(flat.data(), response.data(), t.handle, w, h);
  EXPECT_EQ(response, std::vector<int>(w * h, 0));
}

TEST(SusanEdges, ThreeByThreeIgnoresTheEdgeLimit) {
  const int w = 20, h = 16;
  Bytes img = stepImage(w, h, 9);
  const Bytes noise = randomBytes(w * h, 4, 0, 30);
  for (int i = 0; i < w * h; ++i) img[i] = static_cast<unsigned char>(img[i] + noise[i]);
  Bytes a = img, b = img;
  ovsn_8u(a.data(), w, h, 1, 0, 0, 1, 20, 1.0f, 1, 0, 0, 100);
  ovsn_8u(b.data(), w, h, 1, 0, 0, 1, 20, 1.0f, 1, 0, 0, 3000);
  EXPECT_EQ(a, b);
  // Shows that edges were drawn at all; two untouched images would be equal too.
  EXPECT_NE(a, img);
}

TEST(SusanEdges, ThinningRemovesIsolatedMarksAndExtendsLineEnds) {
  const int w = 20, h = 20;
  // With no response anywhere, the isolated mark has nothing to grow into and is simply reset to
  // 100.
  std::vector<int> response(w * h, 0);
  Bytes marks(w * h, 100);
  marks[10 * w + 10] = 1;  // isolated
  susan_thinEdges(response.data(), marks.data(), w, h);
  EXPECT_EQ(marks, Bytes(w * h, 100));

  // A line of marks in row 8, columns 5..9, with response continuing to its right.
  for (int x = 5; x <= 9; ++x) marks[8 * w + x] = 1;
  for (int x = 10; x <= 15; ++x) response[8 * w + x] = 50;
  susan_thinEdges(response.data(), marks.data(), w, h);
  for (int x = 5; x <= 9; ++x) EXPECT_EQ(marks[8 * w + x], 1) << x;
  // Marks added at a line end count upwards from 4, and the growth stops after 6 although the
  // response runs on to column 15. Five old marks and three new ones make the 8 counted below.
  EXPECT_EQ(marks[8 * w + 10], 4);
  EXPECT_EQ(marks[8 * w + 11], 5);
  EXPECT_EQ(marks[8 * w + 12], 6);
  EXPECT_EQ(marks[8 * w + 13], 100) << "a mark of 6 is not extended";
  int count = 0;
  for (unsigned char m : marks) count += m < 8;
  EXPECT_EQ(count, 8);
}

// ---- Corners ----

std::vector<SusanCorner> corners(const SusanCorner* list) {
  // Walks up to the end marker, so a list without one would be read past its storage.
  std::vector<SusanCorner> out;
  for (int k = 0; list[k].kind != kSusanCornerEnd; ++k) out.push_back(list[k]);
  return out;
}

TEST(SusanCorners, BrightSquareGivesItsFourCorners) {
  const int w = 40, h = 40;
  Bytes img(w * h, 30);
  for (int y = 12; y < 28; ++y)
    for (int x = 12; x < 28; ++x) img[y * w + x] = 220;
  const Table t(20, 6);
  std::vector<int> response(w * h);
  std::vector<SusanCorner> list(kSusanCornerListSize);
  // The square covers 12 to 27 inclusive, hence 27 and not 28.
  const int sq[4][2] = {{12, 12}, {27, 12}, {12, 27}, {27, 27}};
  for (int quick : {0, 1}) {
    if (quick)
      susan_cornersFast(img.data(), response.data(), t.handle, 1850, list.data(), w, h);
    else
      susan_cornersFull(img.data(), response.data(), t.handle, 1850, list.data(), w, h);
    const auto found = corners(list.data());
    ASSERT_EQ(found.size(), 4u) << quick;
    for (const auto& c : sq) {
      const bool hit = std::any_of(found.begin(), found.end(), [&](const SusanCorner& f) {
        // One pixel of tolerance in each direction. Together with the count of exactly four, a hit
        // for each position means that there are no false corners.
        return std::abs(f.x - c[0]) <= 1 && std::abs(f.y - c[1]) <= 1;
      });
      EXPECT_TRUE(hit) << quick << " corner " << c[0] << "," << c[1];
    }
  }
}

TEST(SusanCorners, SmallAndFlatImagesGiveEmptyLists) {
  const Table t(20, 6);
  std::vector<SusanCorner> list(kSusanCornerListSize);
  std::vector<int> response(40 * 40);
  Bytes flat(40 * 40, 120);
  susan_cornersFull(flat.data(), response.data(), t.handle, 1850, list.data(), 40, 40);
  EXPECT_EQ(list[0].kind, kSusanCornerEnd);
  susan_cornersFast(flat.data(), response.data(), t.handle, 1850, list.data(), 40, 40);
  EXPECT_EQ(list[0].kind, kSusanCornerEnd);

  // 14 rows: too few for the fast finder, enough for the full one.
  const int w = 40, h = 14;
  Bytes img(w * h, 30);
  // The bright block touches the right and bottom borders, so its one inner corner lies at column
  // 20, row 7.
  for (int y = 7; y < h; ++y)
    for (int x = 20; x < w; ++x) img[y * w + x] = 220;
  susan_cornersFast(img.data(), response.data(), t.handle, 1850, list.data(), w, h);
  EXPECT_EQ(list[0].kind, kSusanCornerEnd);
  susan_cornersFull(img.data(), response.data(), t.handle, 1850, list.data(), w, h);
  EXPECT_NE(list[0].kind, kSusanCornerEnd);
}

TEST(SusanCorners, ListNeverOverflows) {
  // Bright dots 4 apart: each is a corner of the fast finder, more than the list holds.
  const int w = 520, h = 520;
  // The dots run from 7 to 511 in both directions, 127 a side, which makes 16129.
  Bytes img(w * h, 10);
  for (int y = 7; y < h - 7; y += 4)
    for (int x = 7; x < w - 7; x += 4) img[y * w + x] = 250;
  const Table t(20, 6);
  std::vector<int> response(w * h);
  // Four extra entries with kind -1 lie behind the stated capacity; they must still be there
  // afterwards.
  std::vector<SusanCorner> list(kSusanCornerListSize + 4, SusanCorner{-1, -1, -1, -1, -1, -1});
  susan_cornersFast(img.data(), response.data(), t.handle, 1850, list.data(), w, h);
  // One slot is kept for the end marker, so a full list holds one corner less than its size.
  EXPECT_EQ(corners(list.data()).size(), static_cast<std::size_t>(kSusanCornerListSize - 1));
  for (int k = kSusanCornerListSize; k < kSusanCornerListSize + 4; ++k) EXPECT_EQ(list[k].kind, -1);
}

TEST(SusanCorners, Drawing) {
  const int w = 8, h = 8;
  // The third field is the kind, and the last entry ends the list. Its coordinates 0, 0 must
  // therefore not be drawn.
  SusanCorner list[3] = {{2, 3, 0, 0, 0, 0}, {5, 5, 0, 0, 0, 0}, {0, 0, kSusanCornerEnd, 0, 0, 0}};
  Bytes img(w * h, 100);
  susan_drawCorners(img.data(), list, w, 1);
  for (int i = 0; i < w * h; ++i) EXPECT_EQ(img[i], i == 3 * w + 2 || i == 5 * w + 5 ? 0 : 100) << i;
  img.assign(w * h, 100);
  // With the last argument 0 the eight neighbours turn white as well; with 1 just the corner pixel
  // is blackened.
  susan_drawCorners(img.data(), list, w, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int want = 100;
      for (const auto& c : {list[0], list[1]})
        if (std::abs(x - c.x) <= 1 && std::abs(y - c.y) <= 1) want = (x == c.x && y == c.y) ? 0 : 255;
      EXPECT_EQ(img[y * w + x], want) << x << "," << y;
    }
}

}  // namespace
