// Plane copies, conversions, border bands and per-pixel selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/implaneops.h"

namespace {

// A const record still gives writable pixels, because only the record is const and not the block
// it points to.
template <class T>
T& at(const ImPlane<T>& p, int x, int y) {
  return p.row(y)[x];
}

// The step is in bytes, so the row address is computed through a char pointer before indexing by
// sample.
template <class T>
T& at3(const ImPlane3<T>& p, int i, int x, int y) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(p.plane(i)) + static_cast<std::ptrdiff_t>(y) * p.step)[x];
}

// Values stay within 0 to 96, so they fit each sample type used here, unsigned char included.
// Steps of 7 along a row and 13 down a column make direct neighbours differ, which exposes a copy
// that is off by one: with seed 1, pixel (2, 1) is 14 + 13 + 1 = 28.
template <class T>
void fillPattern(const ImPlane<T>& p, int seed) {
  for (int y = 0; y < p.size.height; ++y)
    for (int x = 0; x < p.size.width; ++x) at(p, x, y) = static_cast<T>((x * 7 + y * 13 + seed) % 97);
}

TEST(PlaneAssign, KeepsTheBlockOnlyWhenTheSizeMatches) {
  ImPlane<float> src, same, other;
  // Guards are declared after the records they release, so they are destroyed first, while the
  // records still exist.
  PlaneRelease<ImPlane<float>> r1(src), r2(same), r3(other);
  allocPlane(src, 8, 8);
  allocPlane(same, 8, 8);
  allocPlane(other, 16, 8);
  fillPattern(src, 1);
  float* kept = same.data;
  copyPlane(src, same);
  EXPECT_EQ(same.data, kept);
  // The old block would have been large enough, but its step was 64 bytes for 16 floats. A step of
  // 32 afterwards shows that the plane was laid out anew for 8 floats a row.
  copyPlane(src, other);
  EXPECT_EQ(other.size, ImSize(8, 8));
  EXPECT_EQ(other.step, 32);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(at(other, x, y), at(src, x, y));
}

// A failed allocation leaves the new size and no block; the next assignment allocates again
// instead of copying into nothing.
TEST(PlaneAssign, RecoversFromAFailedAllocation) {
  ImPlane<short> src, dst;
  PlaneRelease<ImPlane<short>> r1(src), r2(dst);
  allocPlane(src, 5, 4);
  fillPattern(src, 3);
  imaging::injectAllocFailures(1);
  // dst now has the size of src but no block, so on the second copy a size comparison alone would
  // wrongly keep it.
  EXPECT_THROW(copyPlane(src, dst), MemoryException);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(dst.size, ImSize(5, 4));
  EXPECT_EQ(dst.data, nullptr);
  copyPlane(src, dst);
  ASSERT_NE(dst.data, nullptr);
  EXPECT_EQ(at(dst, 4, 3), at(src, 4, 3));
}

TEST(PlaneConvert, RoundsHalvesToEvenAndSaturates) {
  const float in[] = {-3.0f, 2.4f, 2.6f, 300.0f, 2.5f, 3.5f, -2.5f, 40000.0f};
  ImPlane<float> f;
  ImPlane<unsigned char> u8;
  ImPlane<short> s16;
  PlaneRelease<ImPlane<float>> r1(f);
  PlaneRelease<ImPlane<unsigned char>> r2(u8);
  PlaneRelease<ImPlane<short>> r3(s16);
  allocPlane(f, 8, 1);
  std::copy(in, in + 8, f.data);
  // The destination starts empty and takes its size from the source. Values outside 0 to 255 stop
  // at the ends: -3 and -2.5 become 0, 300 and 40000 become 255.
  convertPlane(f, u8);
  const unsigned char want8[] = {0, 2, 3, 255, 2, 4, 0, 255};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u8.data[i], want8[i]) << in[i];
  // Exact halves go to the even neighbour: 2.5 to 2, 3.5 to 4, -2.5 to -2.
  convertPlane(f, s16);
  const short want16[] = {-3, 2, 3, 300, 2, 4, -2, 32767};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s16.data[i], want16[i]) << in[i];

  // These replace two results with values outside the 8-bit range, to check that the conversion
  // between integer types saturates and does not wrap.
  s16.data[0] = -5;
  s16.data[1] = 400;
  convertPlane(s16, u8);
  EXPECT_EQ(u8.data[0], 0);
  EXPECT_EQ(u8.data[1], 255);
  convertPlane(u8, f);
  EXPECT_EQ(f.data[1], 255.0f);
}

TEST(PlaneConvert, ThreePlaneAndInterleavedForms) {
  ImPlane3<float> f3(3, 2);
  ImPlane3<unsigned short> u3;
  ImPlane3<short> s3;
  ImPlane<short> c3;
  ImPlane<float> fc3;
  ImPlane<unsigned short> uc3;
  PlaneRelease<ImPlane3<float>> r1(f3);
  PlaneRelease<ImPlane3<unsigned short>> r2(u3);
  PlaneRelease<ImPlane3<short>> r3(s3);
  PlaneRelease<ImPlane<short>> r4(c3);
  PlaneRelease<ImPlane<float>> r5(fc3);
  PlaneRelease<ImPlane<unsigned short>> r6(uc3);
  // Sample (x, y) of plane i is 1000 * i + 10 * x + y, so a value tells where it came from. Plane
  // 2 is lowered by 0.5 to put each of its samples on an exact half: at (1, 1) it holds 2010.5.
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) at3(f3, i, x, y) = i * 1000.0f + x * 10.0f + y - 0.5f * (i == 2);
  // The even neighbour of -7.5 is -8, which the signed planes keep and the unsigned ones store as
  // 0.
  at3(f3, 0, 0, 0) = -7.5f;
  convertPlanes3(f3, u3);
  convertPlanes3(f3, s3);
  EXPECT_EQ(at3(u3, 0, 0, 0), 0);
  EXPECT_EQ(at3(s3, 0, 0, 0), -8);
  EXPECT_EQ(at3(s3, 2, 1, 1), 2010);  // 2010.5 to even
  EXPECT_EQ(at3(u3, 1, 2, 1), 1021);

  convertPlaneC3(s3, c3);  // planes 0, 1, 2 become samples 0, 1, 2
  ASSERT_EQ(c3.size, ImSize(3, 2));
  for (int i = 0; i < 3; ++i)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) ASSERT_EQ(c3.row(y)[x * 3 + i], at3(s3, i, x, y));

  convertPlaneC3(c3, fc3);
  // Plane 2 at (2, 1) held 2020.5, which was already rounded to the even 2020 on the way through
  // short.
  EXPECT_EQ(fc3.row(1)[2 * 3 + 2], 2020.0f);
  // Sample 1 of the first pixel goes above the 16-bit range, while sample 0 still holds -8, so one
  // call covers both ends.
  fc3.row(0)[1] = 70000.5f;
  convertPlaneC3(fc3, uc3);
  EXPECT_EQ(uc3.row(0)[1], 65535);
  EXPECT_EQ(uc3.row(0)[0], 0);
}

TEST(PlaneCopy, PlaneOfASetAndInterleavedRows) {
  ImPlane3<unsigned char> p3(4, 3);
  ImPlane<unsigned char> one, rgb, rgbCopy;
  PlaneRelease<ImPlane3<unsigned char>> r1(p3);
  PlaneRelease<ImPlane<unsigned char>> r2(one), r3(rgb), r4(rgbCopy);
  const unsigned char fill[] = {16, 128, 200};
  setPlanes3(fill, p3);
  EXPECT_EQ(copyPlane(p3, 2, one), 1);
  EXPECT_EQ(one.size, ImSize(4, 3));
  EXPECT_EQ(at(one, 3, 2), 200);
  // Plane indices are 0 to 2; the next one is refused with 0.
  EXPECT_EQ(copyPlane(p3, 3, one), 0);

  allocPlane(rgb, 5, 2, 3);
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 15; ++i) rgb.row(y)[i] = static_cast<unsigned char>(i + 20 * y);
  // The last argument is the number of samples per pixel. Sizes count pixels, so without it only
  // part of each 15-sample row would be covered.
  copyPlane(rgb, rgbCopy, 3);
  EXPECT_EQ(rgbCopy.size, ImSize(5, 2));
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 15; ++i) ASSERT_EQ(rgbCopy.row(y)[i], rgb.row(y)[i]);
}

TEST(PlaneWindow, RectAndBorderBands) {
  ImPlane<short> src, dst;
  PlaneRelease<ImPlane<short>> r1(src), r2(dst);
  allocPlane(src, 10, 8);
  allocPlane(dst, 10, 8);
  fillPattern(src, 0);
  setPlane<short>(-1, dst);
  // The window lands at the origin of dst and not at its place in src. dst keeps its size, and the
  // column just right of the copied window still holds the fill.
  EXPECT_EQ(copyPlaneRect(src, ImRect(3, 2, 4, 5), dst), 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 4; ++x) ASSERT_EQ(at(dst, x, y), at(src, x + 3, y + 2));
  EXPECT_EQ(at(dst, 4, 0), -1);
  // 7 + 4 is 11, and src has 10 columns.
  EXPECT_EQ(copyPlaneRect(src, ImRect(7, 2, 4, 5), dst), 0);  // one column past src

  setPlane<short>(-1, dst);
  // The first number is the band's width in columns and the second its height in rows: columns 0,
  // 1, 8 and 9, and rows 0 and 7. The inner pixels keep -1.
  EXPECT_EQ(copyPlaneBorder(src, dst, 2, 1), 1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool band = y < 1 || y >= 7 || x < 2 || x >= 8;
      ASSERT_EQ(at(dst, x, y), band ? at(src, x, y) : -1) << x << "," << y;
    }
  ImPlane<short> small;
  PlaneRelease<ImPlane<short>> r3(small);
  allocPlane(small, 9, 8);
  // Planes of different sizes are refused, and so is a band of 11 columns on a plane of 10.
  EXPECT_EQ(copyPlaneBorder(src, small, 2, 1), 0);
  EXPECT_EQ(copyPlaneBorder(src, dst, 11, 1), 0);
}

// Expected band replication: each pixel takes the nearest pixel of the inner area.
template <class T>
T replicated(const std::vector<T>& before, int w, int h, int x, int y, int top, int bottom, int left, int right) {
  // Clamping the position to the inner area gives the nearest inner pixel. With w = 9, h = 7, left
  // 3, right 0, top 2 and bottom 1, the inner area is columns 3 to 8 and rows 2 to 5, so the
  // corner (0, 0) takes (3, 2). The bands must leave an inner pixel, because std::clamp needs its
  // lower bound not to exceed the upper. The array is packed, without row padding.
  const int sx = std::clamp(x, left, w - right - 1), sy = std::clamp(y, top, h - bottom - 1);
  return before[sy * w + sx];
}

TEST(PlaneBorder, ReplicationInBothArgumentOrders) {
  // The 6 x 6 plane with one band on every side: the corner takes element (1, 1), row 0 the
  // values of row 1 with its ends replaced by elements 1 and 4 of row 1.
  ImPlane<unsigned char> p;
  PlaneRelease<ImPlane<unsigned char>> r1(p);
  allocPlane(p, 6, 6);
  fillPattern(p, 5);
  // Saved beforehand, because replication also overwrites the two ends of row 1.
  std::vector<unsigned char> row1(p.row(1), p.row(1) + 6);
  EXPECT_EQ(replicatePlaneBorder(p, 1, 1, 1, 1), 1);
  EXPECT_EQ(at(p, 0, 0), row1[1]);
  for (int x = 1; x < 5; ++x) EXPECT_EQ(at(p, x, 0), row1[x]);
  EXPECT_EQ(at(p, 5, 0), row1[4]);

  // Unequal bands tell the two argument orders apart: (top, bottom, left, right) for the
  // 8-bit, 16-bit and three-plane forms, (left, right, top, bottom) for the float plane.
  const int w = 9, h = 7, top = 2, bottom = 1, left = 3, right = 0;
  ImPlane<float> f;
  ImPlane3<short> s3(w, h);
  PlaneRelease<ImPlane<float>> r2(f);
  PlaneRelease<ImPlane3<short>> r3(s3);
  allocPlane(f, w, h);
  std::vector<float> beforeF(w * h);
  // Holds the three planes one after another, each packed into w * h values, so plane i starts at
  // i * w * h.
  std::vector<short> beforeS(3 * w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      at(f, x, y) = beforeF[y * w + x] = static_cast<float>(x + 10 * y);
      for (int i = 0; i < 3; ++i) at3(s3, i, x, y) = beforeS[(i * h + y) * w + x] = static_cast<short>(i * 100 + x - y);
    }
  EXPECT_EQ(replicatePlaneBorder(f, left, right, top, bottom), 1);
  EXPECT_EQ(replicatePlaneBorder(s3, top, bottom, left, right), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ASSERT_EQ(at(f, x, y), replicated(beforeF, w, h, x, y, top, bottom, left, right)) << x << "," << y;
      for (int i = 0; i < 3; ++i) {
        const std::vector<short> plane(beforeS.begin() + i * w * h, beforeS.begin() + (i + 1) * w * h);
        ASSERT_EQ(at3(s3, i, x, y), replicated(plane, w, h, x, y, top, bottom, left, right)) << i;
      }
    }

  // A band that leaves no inner row is refused and changes nothing.
  setPlane(0.0f, f);
  // The float form takes left, right, top, bottom: here the top band covers all 7 rows, and in the
  // next call the right band covers all 9 columns.
  EXPECT_EQ(replicatePlaneBorder(f, 0, 0, h, 0), 0);
  EXPECT_EQ(replicatePlaneBorder(f, 0, w, 0, 0), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ASSERT_EQ(at(f, x, y), 0.0f);
}

TEST(PlaneSelect, ShiftedMinimumAndMaximum) {
  ImPlane<short> src, dst;
  ImPlane<unsigned char> mask;
  PlaneRelease<ImPlane<short>> r1(src), r2(dst);
  PlaneRelease<ImPlane<unsigned char>> r3(mask);
  allocPlane(src, 5, 3);
  allocPlane(dst, 3, 1);
  allocPlane(mask, 3, 1);
  setPlane<short>(0, src);
  at(src, 2, 1) = 99, at(src, 3, 1) = 100, at(src, 4, 1) = 101;  // the window at (2, 1)
  // The size of dst sets the size of the window, here 3 x 1, so the candidates are 99, 100 and 101
  // against a current value of 100. The mask has the size of dst, and its contents are not
  // checked.
  setPlane<short>(100, dst);
  EXPECT_EQ(minShiftedPlane(src, 2, 1, dst, mask), 1);
  EXPECT_EQ(at(dst, 0, 0), 99);
  EXPECT_EQ(at(dst, 1, 0), 100);
  EXPECT_EQ(at(dst, 2, 0), 100);
  // The minimum has changed dst, so it is refilled before the maximum is taken from the same
  // window.
  setPlane<short>(100, dst);
  EXPECT_EQ(maxShiftedPlane(src, 2, 1, dst, mask), 1);
  EXPECT_EQ(at(dst, 0, 0), 100);
  EXPECT_EQ(at(dst, 2, 0), 101);
  // Columns 3 to 5 would be needed, and src ends at column 4. Negative shifts are refused too.
  EXPECT_EQ(minShiftedPlane(src, 3, 1, dst, mask), 0);  // the window would pass src's edge
  EXPECT_EQ(minShiftedPlane(src, -1, 0, dst, mask), 0);

  // Three planes: plane 0 decides and the triple moves whole, also when planes 1 and 2 of
  // the candidate are larger (minimum) or smaller (maximum).
  ImPlane3<unsigned char> s3(2, 1), d3(2, 1);
  PlaneRelease<ImPlane3<unsigned char>> r4(s3), r5(d3);
  const unsigned char cand[3][2] = {{10, 50}, {200, 200}, {1, 1}};
  const unsigned char cur[3][2] = {{20, 40}, {5, 5}, {250, 250}};
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < 2; ++x) at3(s3, i, x, 0) = cand[i][x], at3(d3, i, x, 0) = cur[i][x];
  // Pixel 0 has 10 against 20, so the candidate (10, 200, 1) replaces all three samples, although
  // 200 is larger than the current 5. Pixel 1 has 50 against 40 and keeps (40, 5, 250).
  EXPECT_EQ(minShiftedPlanes3(s3, 0, 0, d3, mask), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at3(d3, i, 0, 0), cand[i][0]);
    EXPECT_EQ(at3(d3, i, 1, 0), cur[i][1]);
  }
  for (int i = 0; i < 3; ++i)
    for (int x = 0; x < 2; ++x) at3(d3, i, x, 0) = cur[i][x];
  // The maximum reverses the choice: pixel 0 keeps its current triple and pixel 1 takes the
  // candidate.
  EXPECT_EQ(maxShiftedPlanes3(s3, 0, 0, d3, mask), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at3(d3, i, 0, 0), cur[i][0]);
    EXPECT_EQ(at3(d3, i, 1, 0), cand[i][1]);
  }

  ImPlane<unsigned char> a, b;
  PlaneRelease<ImPlane<unsigned char>> r6(a), r7(b);
  allocPlane(a, 3, 1);
  allocPlane(b, 3, 1);
  a.data[0] = 1, a.data[1] = 5, a.data[2] = 9;
  b.data[0] = 5, b.data[1] = 5, b.data[2] = 5;
  EXPECT_EQ(minPlane(a, b, mask), 1);
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(b.data[2], 5);
  // b is both operand and result, so this call starts from the minimum (1, 5, 5). Against a = (1,
  // 5, 9) it gives (1, 5, 9).
  EXPECT_EQ(maxPlane(a, b, mask), 1);
  EXPECT_EQ(b.data[0], 1);
  EXPECT_EQ(b.data[2], 9);
}

TEST(PlaneSelect, RankInsertionKeepsTheSmallestInOrder) {
  // Three pixels take the three worked cases: v = 15, 40 and 5 into (10, 20, 30).
  ImPlane<unsigned char> v, levels[3], mask;
  PlaneRelease<ImPlane<unsigned char>> rv(v), rm(mask), l0(levels[0]), l1(levels[1]), l2(levels[2]);
  allocPlane(v, 3, 1);
  allocPlane(mask, 3, 1);
  // Each level is one plane holding the value of that rank for each pixel, here 10, 20 and 30
  // throughout. The levels must be in ascending order before an insertion.
  for (int k = 0; k < 3; ++k) {
    allocPlane(levels[k], 3, 1);
    setPlane(static_cast<unsigned char>(10 * (k + 1)), levels[k]);
  }
  v.data[0] = 15, v.data[1] = 40, v.data[2] = 5;
  // 15 goes between 10 and 20 and pushes 30 out; 40 is larger than each level and is dropped; 5
  // goes in front and moves 10 and 20 up by one.
  EXPECT_EQ(rankInsert_8u_C1R(v, levels, 3, mask), 1);
  const int want[3][3] = {{10, 15, 20}, {10, 20, 30}, {5, 10, 20}};
  for (int p = 0; p < 3; ++p)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(levels[k].data[p], want[p][k]) << "pixel " << p << " level " << k;

  // A stream of values into four levels started at the maximum leaves, per pixel, the four
  // smallest values sorted.
  const int w = 19, count = 4, n = 12;
  ImPlane<short> sv, sl[count];
  ImPlane<unsigned char> m;
  PlaneRelease<ImPlane<short>> rsv(sv), rs0(sl[0]), rs1(sl[1]), rs2(sl[2]), rs3(sl[3]);
  PlaneRelease<ImPlane<unsigned char>> rm2(m);
  allocPlane(sv, w, 1);
  allocPlane(m, w, 1);
  // Starting at the largest short lets the values from the stream push the start values out. After
  // 12 insertions none of them is left in the four levels.
  for (auto& l : sl) {
    allocPlane(l, w, 1);
    setPlane<short>(32767, l);
  }
  std::mt19937 rng(2);
  std::vector<std::vector<short>> seen(w);
  for (int i = 0; i < n; ++i) {
    // The cast to int before the subtraction allows negative results, so the values are -4 to 4.
    // Twelve draws from nine values must repeat, so equal values are inserted as well. The same
    // value goes to the plane and to the reference list.
    for (int x = 0; x < w; ++x) seen[x].push_back(sv.data[x] = static_cast<short>(static_cast<int>(rng() % 9) - 4));
    ASSERT_EQ(rankInsert_16s_C1R(sv, sl, count, m), 1);
  }
  for (int x = 0; x < w; ++x) {
    std::sort(seen[x].begin(), seen[x].end());
    for (int k = 0; k < count; ++k) ASSERT_EQ(sl[k].data[x], seen[x][k]) << x << " level " << k;
  }
  // A list with no levels is refused.
  EXPECT_EQ(rankInsert_16s_C1R(sv, sl, 0, m), 0);
}

TEST(PlaneBlend, WeightsOver255) {
  ImPlane3<unsigned char> a(2, 1), b(2, 1);
  ImPlane<unsigned char> wa, wb;
  ImPlane<float> acc;
  PlaneRelease<ImPlane3<unsigned char>> r1(a), r2(b);
  PlaneRelease<ImPlane<unsigned char>> r3(wa), r4(wb);
  PlaneRelease<ImPlane<float>> r5(acc);
  allocPlane(wa, 2, 1);
  allocPlane(wb, 2, 1);
  allocPlane(acc, 2, 1);
  // Pixel 0: weights 255 and 0 give a; pixel 1: 128 and 127 on 200 and 100 give 150.
  wa.data[0] = 255, wb.data[0] = 0, wa.data[1] = 128, wb.data[1] = 127;
  // The two weights of a pixel sum to 255, which is also the divisor: (128 * 200 + 127 * 100) /
  // 255 is 150.2, stored as 150. In pixel 0 each plane has its own value, 250, 249 and 248, so
  // mixed-up planes would show.
  for (int i = 0; i < 3; ++i) {
    at3(a, i, 0, 0) = static_cast<unsigned char>(250 - i), at3(b, i, 0, 0) = 3;
    at3(a, i, 1, 0) = 200, at3(b, i, 1, 0) = 100;
  }
  // b is the second input and also receives the result. acc is a float work plane supplied by the
  // caller, and one smaller than the images is refused, as the 1 x 1 plane below shows.
  EXPECT_EQ(blendPlanes3_8u(a, wa, b, wb, acc), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(at3(b, i, 0, 0), 250 - i);
    EXPECT_EQ(at3(b, i, 1, 0), 150);
  }
  ImPlane<float> small;
  PlaneRelease<ImPlane<float>> r6(small);
  allocPlane(small, 1, 1);
  EXPECT_EQ(blendPlanes3_8u(a, wa, b, wb, small), 0);
}

}  // namespace
