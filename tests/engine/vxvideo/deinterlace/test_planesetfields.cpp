// Field extraction and RGB intake on plane sets.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/alloc.h"
#include "ovutils/containers/ImPlaneSet.h"
#include "vxvideo/deinterlace/planesetfields.h"

namespace {

// A 6 x 5 plane whose line r holds 10 r + column.
struct Lines {
  ImPlane<unsigned char> p;
  Lines() {
    allocPlane(p, 6, 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) p.row(y)[x] = static_cast<unsigned char>(10 * y + x);
  }
  ~Lines() { freePlane(&p); }
};

// Column 0 holds ten times the line number, so the result shows which source lines were copied and
// in what order.
std::vector<int> firstColumn(const ImPlane<unsigned char>& p) {
  std::vector<int> v;
  for (int y = 0; y < p.size.height; ++y) v.push_back(p.row(y)[0]);
  return v;
}

TEST(PlaneSetFields, CopiesTheFieldOfTheLayout) {
  Lines src;
  struct Case {
    int interlace, field;
    std::vector<int> lines;  // first column of each copied line, 10 x the line number
  };
  // Five lines split into three even and two odd ones. Layout 1 puts the even lines in field 0 and
  // layout 2 swaps the two; layout 0 takes the whole picture whatever the field number, hence the
  // 5.
  const Case cases[] = {
      {0, 5, {0, 10, 20, 30, 40}}, {1, 0, {0, 20}}, {1, 1, {10, 30}}, {2, 0, {10, 30}}, {2, 1, {0, 20}},
  };
  for (const Case& c : cases) {
    ImPlaneSet set(6, 5, 1, c.interlace);
    ImPlane<unsigned char> dst;
    ASSERT_EQ(getField(&set, &src.p, c.field, &dst), 1);
    EXPECT_EQ(dst.size, ImSize(6, static_cast<int>(c.lines.size())));
    EXPECT_EQ(firstColumn(dst), c.lines) << c.interlace << " field " << c.field;
    // The last pixel of the last line shows that the full width was copied: lines {10, 30} must
    // end in 35.
    EXPECT_EQ(dst.row(dst.size.height - 1)[5], c.lines.back() + 5);
    freePlane(&dst);
  }
  // With interlaced layouts only fields 0 and 1 exist, and 3 is no known layout. A refusal must
  // leave the empty target without memory or size.
  for (auto [interlace, field] : {std::pair{2, 2}, {1, -1}, {3, 0}}) {
    ImPlaneSet set(6, 5, 1, interlace);
    ImPlane<unsigned char> dst;
    EXPECT_EQ(getField(&set, &src.p, field, &dst), 0);
    EXPECT_EQ(dst.data, nullptr);
    EXPECT_EQ(dst.size, ImSize());
  }
}

TEST(PlaneSetFields, KeepsATargetOfTheRightSize) {
  Lines src;
  ImPlaneSet set(6, 5, 1, 1);
  ImPlane<unsigned char> dst;
  // 6 x 2 is exactly the odd field of five lines, so the call has to write into this block instead
  // of replacing it.
  allocPlane(dst, 6, 2);
  unsigned char* const block = dst.data;
  const int step = dst.step;
  ASSERT_EQ(getField(&set, &src.p, 1, &dst), 1);
  EXPECT_EQ(dst.data, block);
  EXPECT_EQ(dst.step, step);
  EXPECT_EQ(firstColumn(dst), (std::vector<int>{10, 30}));
  // A target of another size is made anew.
  set.tag = 0;
  // The layout is read from the tag at each call: with 0 the same set now yields all five lines,
  // which the 6 x 2 block cannot hold.
  ASSERT_EQ(getField(&set, &src.p, 0, &dst), 1);
  EXPECT_EQ(dst.size, ImSize(6, 5));
  freePlane(&dst);
}

TEST(PlaneSetFields, LoadsRgbIntoAnalogYuvSlots) {
  ImPlaneSet set(4, 2, 3, 0);
  ImPlane<unsigned char> rgb;
  allocPlane(rgb, 4, 2, 3);
  const unsigned char pixels[][3] = {{255, 0, 0}, {128, 128, 128}, {0, 0, 0}, {255, 255, 255}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) rgb.row(y)[3 * x + c] = pixels[x][c];
  ASSERT_EQ(loadRgbSlot(&set, 1, &rgb), 1);
  EXPECT_EQ(set.planes0[0], nullptr);
  ASSERT_NE(set.planes0[1], nullptr);
  // Red gives Y = 0.299 x 255 = 76, U = 128 - 0.492 x 76.2 = 90.5, kept as 90, and V = 128 + 0.877
  // x 178.8 = 285, which saturates at 255. Greys have no colour difference and stay at 128.
  const int expect[3][4] = {{76, 128, 0, 255}, {90, 128, 128, 128}, {255, 128, 128, 128}};
  ImPlane<unsigned char>* planes[3] = {set.planes0[1], set.planes1[1], set.planes2[1]};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(planes[k]->size, ImSize(4, 2));
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(planes[k]->row(y)[x], expect[k][x]) << k << " at " << x << "," << y;
  }
  // A second load overwrites the same planes.
  unsigned char* const kept = planes[0]->data;
  rgb.row(0)[0] = 0;
  ASSERT_EQ(loadRgbSlot(&set, 1, &rgb), 1);
  EXPECT_EQ(set.planes0[1]->data, kept);
  EXPECT_EQ(set.planes0[1]->row(0)[0], 0);
  // A narrower picture, a slot outside the set: nothing created.
  ImPlane<unsigned char> narrow = rgb;
  narrow.size.width = 3;
  EXPECT_EQ(loadRgbSlot(&set, 0, &narrow), 0);
  // The set has three slots, 0 to 2, so 3 is the first index outside it.
  EXPECT_EQ(loadRgbSlot(&set, 3, &rgb), 0);
  EXPECT_EQ(set.planes0[0], nullptr);
  EXPECT_EQ(set.planes1[0], nullptr);
  EXPECT_EQ(set.planes2[0], nullptr);
  // A failed allocation leaves the slot empty (the leak check sees the first two blocks freed).
  imaging::injectAllocFailures(1, 2);
  // Slot 2 is still empty, so this load has to allocate; a filled slot would reuse its planes.
  EXPECT_THROW(loadRgbSlot(&set, 2, &rgb), MemoryException);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(set.planes0[2], nullptr);
  freePlane(&rgb);
}

}  // namespace
