/*
 * Allocates, fills and releases one-, three- and four-plane image records and checks the size,
 * pointers and row step that each call leaves behind. The step counts bytes while the plane
 * pointers are typed, so pointer distances are compared in bytes or scaled by the sample size.
 * Out-of-memory cases go through imaging::injectAllocFailures, whose pending count outlives a
 * single call; cases that might not use it up set it back to 0 so that later tests can allocate.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "imaging/alloc.h"
#include "ovutils/containers/implane.h"

namespace {

TEST(ImPlane, AllocationSizesStepsAndAlignment) {
  ImPlane<float> p;
  allocPlane(p, 0, 5);
  EXPECT_EQ(p.size, ImSize(0, 5));
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.step, 0);

  allocPlane(p, 7, 3);
  // Seven floats take 28 bytes, and the step is rounded up to the next multiple of 32.
  EXPECT_EQ(p.step, 32);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p.data) % 32, 0u);
  freePlane(&p);

  ImPlane<unsigned short> rgb;
  allocPlane(rgb, 10, 2, 3);
  EXPECT_EQ(rgb.step, 64);  // 60 bytes of interleaved samples
  freePlane(&rgb);

  ImPlane3<unsigned char> p3;
  allocPlanes3(p3, 10, 4);
  EXPECT_EQ(p3.p1 - p3.p0, 4 * p3.step);
  EXPECT_EQ(p3.p2 - p3.p0, 8 * p3.step);
  freePlanes3(&p3);
  EXPECT_EQ(p3.p0, nullptr);
  EXPECT_EQ(p3.size, ImSize(0, 0));

  ImPlane3<float> c(3, 2);
  // The pointers count floats and the step counts bytes, hence the division by 4 for a distance of
  // two rows.
  EXPECT_EQ(c.p1 - c.p0, 2 * c.step / 4);
  freePlanes3(&c);

  ImPlane4<float> p4;
  allocPlanes4(p4, 5, 5);
  // Plane 3 starts after three planes of 5 rows each, 15 steps from plane 0.
  EXPECT_EQ(reinterpret_cast<char*>(p4.p3) - reinterpret_cast<char*>(p4.p0), 15 * p4.step);
  freePlanes4(&p4);
}

TEST(ImPlane, ReleaseFormsAndRepeatedRelease) {
  freePlane(static_cast<ImPlane<float>*>(nullptr));
  ImPlane<float> p;
  allocPlane(p, 4, 4);
  freePlane(&p);
  freePlane(&p);
  EXPECT_EQ(p.size, ImSize(0, 0));

  ImPlane<float> empty;
  // A size with no block behind it, the same state that a failed allocation leaves.
  empty.size = ImSize(8, 8);
  freePlane(empty);  // data form: nothing at all
  EXPECT_EQ(empty.size, ImSize(8, 8));
  freePlane(&empty);  // pointer form: zeroes the size
  EXPECT_EQ(empty.size, ImSize(0, 0));
}

TEST(ImPlane, ReallocKeepsABlockOfTheRightSize) {
  ImPlane<float> p;
  allocPlane(p, 6, 6);
  setPlane(3.5f, p);
  float* block = p.data;
  reallocPlane(p, 6, 6);
  EXPECT_EQ(p.data, block);
  EXPECT_EQ(p.row(5)[5], 3.5f);
  reallocPlane(p, 9, 2);
  EXPECT_EQ(p.size, ImSize(9, 2));
  freePlane(&p);
}

TEST(ImPlane, ReallocAfterAFailedAllocationAllocatesAgain) {
  ImPlane<float> p;
  imaging::injectAllocFailures(1);
  EXPECT_THROW(reallocPlane(p, 8, 8), MemoryException);
  EXPECT_EQ(p.size, ImSize(8, 8));
  // The size already matches here, so reallocPlane must also look at the null data pointer before
  // it keeps the block.
  reallocPlane(p, 8, 8);
  EXPECT_NE(p.data, nullptr);
  freePlane(&p);
}

TEST(ImPlane, FailedAllocationThrowsMemoryExceptionWithSizeSet) {
  ImPlane<float> p;
  imaging::injectAllocFailures(1);
  EXPECT_THROW(allocPlane(p, 16, 16), MemoryException);
  EXPECT_EQ(p.size, ImSize(16, 16));
  EXPECT_EQ(p.data, nullptr);
  EXPECT_EQ(p.step, 0);
  ImPlane<float> neg;
  // No failure is injected: the negative width alone has to raise the exception.
  EXPECT_THROW(allocPlane(neg, -4, 4), MemoryException);
}

TEST(ImPlane, SizesWhoseIntProductWrapsAreNotEmpty) {
  // 65536 x 65536 has a 32-bit product of 0; it must be allocated or refused, never taken
  // as an empty record.
  imaging::injectAllocFailures(1);
  ImPlane<unsigned char> p;
  EXPECT_THROW(allocPlane(p, 65536, 65536), MemoryException);
  // If the size was refused before the allocator was reached, the injected failure is still
  // pending and would hit a later allocation.
  imaging::injectAllocFailures(0);
  EXPECT_EQ(p.size, ImSize(65536, 65536));
  EXPECT_EQ(p.data, nullptr);
  imaging::injectAllocFailures(1);
  ImPlane3<float> p3;
  EXPECT_THROW(allocPlanes3(p3, 65536, 65536), MemoryException);
  imaging::injectAllocFailures(0);
  // Three or four planes whose int row count wraps to a small positive one (2 and 4 rows).
  ImPlane3<unsigned char> tall;
  // 3 * 1431655766 is 4294967298, which is 2 more than 2^32 and so wraps to 2.
  EXPECT_THROW(allocPlanes3(tall, 1, 1431655766), MemoryException);
  ImPlane4<float> tall4;
  // 4 * 1073741825 is 4294967300, which wraps to 4.
  EXPECT_THROW(allocPlanes4(tall4, 1, 1073741825), MemoryException);
  ImPlane<float> wrapped;
  imaging::injectAllocFailures(1);
  EXPECT_THROW(reallocPlane(wrapped, 65536, 65536), MemoryException);
  imaging::injectAllocFailures(0);
}

TEST(ImPlane, FillsAndScopedRelease) {
  ImPlane3<unsigned char> p3;
  // The guard is bound while the record is still empty, before allocPlanes3 fills in the pointers.
  PlaneRelease<ImPlane3<unsigned char>> release(p3);
  allocPlanes3(p3, 5, 3);
  const unsigned char yuv[3] = {16, 128, 128};
  setPlanes3(yuv, p3);
  EXPECT_EQ(p3.p0[4], 16);
  EXPECT_EQ(p3.p1[0], 128);
  // Last pixel of the last row; with 8-bit samples the byte step is also the sample step.
  EXPECT_EQ(p3.p2[p3.step * 2 + 4], 128);

  ImPlane3<short> s3(4, 4);
  PlaneRelease<ImPlane3<short>> releaseS(s3);
  setPlanes3<short>(-2, s3);
  EXPECT_EQ(s3.p2[3], -2);

  ImPlane<unsigned char> one;
  PlaneRelease<ImPlane<unsigned char>> releaseOne(one);
  allocPlane(one, 3, 3);
  setPlane<unsigned char>(9, one);
  EXPECT_EQ(one.row(2)[2], 9);
}

}  // namespace
