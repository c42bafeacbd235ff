/*
 * Checks the image containers through their visible results: aligned rows, a guard row just past
 * the last image row that is verified at release, a heap fallback with its own step, and refusal
 * of oversized images. guardHolds reads the guard pattern and expectGuardRaise breaks it.
 * Allocation failures are armed as a shared count that later allocations use up, so tests that
 * could leave some unspent set it back to 0. The remaining tests cover region shifts and the way
 * raised codes become export results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "imagecheck.h"
#include "imaging/alloc.h"
#include "ovutils/containers/ovimg.h"
#include "vxdll/exportguard.h"

namespace {

template <class Img>
bool guardHolds(const Img& img, const void* value, std::size_t size) {
  // The guard starts step * height bytes into the buffer. Only width elements are compared, so for
  // a three-channel image this covers the first third of the row's samples.
  const unsigned char* row =
      reinterpret_cast<const unsigned char*>(img.data) + static_cast<std::size_t>(img.step) * img.height;
  for (int i = 0; i < img.width; ++i)
    if (std::memcmp(row + i * size, value, size) != 0) return false;
  return true;
}

TEST(IMG, OwnBufferHasAlignedRowsAndAGuardRow) {
  IMG3<float> img(100, 50);
  EXPECT_EQ(img.step % 32, 0);
  // 100 pixels of three 4-byte floats need 1200 bytes; alignment may only add to that.
  EXPECT_GE(img.step, 1200);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(img.data) % 32, 0u);
  EXPECT_EQ(img.allocKind, 1);
  EXPECT_EQ(img.external, 0);
  EXPECT_EQ(img.status, 1);
  const std::uint32_t bits = 0x6D676EFF;
  EXPECT_TRUE(guardHolds(img, &bits, 4));

  GIMG<unsigned char> g8(9, 2);
  const unsigned char m = 'm';
  EXPECT_TRUE(guardHolds(g8, &m, 1));
  IMG3<short> s3(5, 2);
  const short s = 0x6D6E;
  EXPECT_TRUE(guardHolds(s3, &s, 2));
  GIMG<unsigned short> u16(5, 2);
  const unsigned short u = 0x6D6F;
  EXPECT_TRUE(guardHolds(u16, &u, 2));
}

// Damages the guard, expects 103 at release, and frees what the failed release keeps.
template <class Img>
void expectGuardRaise(Img* img) {
  // Saved first, because the object can no longer be read once delete has thrown, while its buffer
  // still has to be freed.
  void* data = img->data;
  // Flipping a bit changes the byte whatever the guard holds; storing a constant could happen to
  // match it.
  reinterpret_cast<unsigned char*>(img->data)[static_cast<std::size_t>(img->step) * img->height] ^= 0x01;
  try {
    delete img;
    FAIL() << "no raise";
  } catch (int e) {
    EXPECT_EQ(e, 103);
  }
  imaging::freeImage(data);
}

TEST(IMG, DamagedGuardRaises103ForEveryElementType) {
  expectGuardRaise(new GIMG<unsigned char>(4, 4));
  expectGuardRaise(new IMG3<unsigned char>(4, 4));
  expectGuardRaise(new GIMG<short>(4, 4));
  expectGuardRaise(new IMG3<short>(4, 4));
  expectGuardRaise(new GIMG<unsigned short>(4, 4));
  expectGuardRaise(new GIMG<float>(4, 4));
  expectGuardRaise(new IMG3<float>(4, 4));
}

TEST(IMG, DamagedGuardDoesNotRaiseWhileAnotherErrorPropagates) {
  void* data = nullptr;
  try {
    GIMG<float> img(3, 3);
    data = img.data;
    reinterpret_cast<unsigned char*>(img.data)[static_cast<std::size_t>(img.step) * 3] = 0;
    // Unwinding destroys img with its guard damaged. A second exception leaving that destructor
    // would call std::terminate, so the check has to stay silent here.
    throw 42;
  } catch (int e) {
    EXPECT_EQ(e, 42);
  }
  (void)data;
}

TEST(IMG, ExternalBufferIsNeitherWrittenNorFreed) {
  unsigned char buf[64];
  std::memset(buf, 0xAB, sizeof(buf));
  {
    // Four rows of 16 bytes fill all 64 bytes, so a guard row written here would land past the end
    // of buf.
    GIMG<unsigned char> img(4, 4, buf, 16);
    EXPECT_EQ(img.external, 1);
    EXPECT_EQ(img.allocKind, 0);
    EXPECT_EQ(img.step, 16);
  }
  for (unsigned char b : buf) EXPECT_EQ(b, 0xAB);
}

TEST(IMG, ZeroWidthFallsBackToTheHeap) {
  GIMG<float> img(0, 7);
  EXPECT_EQ(img.allocKind, 0);
  EXPECT_EQ(img.step, 16);
  EXPECT_NE(img.data, nullptr);
}

TEST(IMG, HeapFallbackWhenTheAlignedAllocatorDeclines) {
  // One armed failure is spent by the aligned allocator, which leaves the heap attempt free to
  // succeed.
  imaging::injectAllocFailures(1);
  IMG3<float> img(10, 4);
  EXPECT_EQ(img.allocKind, 0);
  // Ten pixels of 12 bytes make 120, which rounds up to the aligned step of 128.
  EXPECT_EQ(img.step, 128 + 16);  // aligned step 128 cut to 16 plus 16
  const std::uint32_t bits = 0x6D676EFF;
  EXPECT_TRUE(guardHolds(img, &bits, 4));
}

TEST(IMG, RowsBeyondAnIntStepAreRefusedBeforeAnyWrite) {
  // 2^29 floats make a row of 2^31 bytes; the old fallback gave such an image a 16-byte step
  // and wrote its guard row far past the block.
  struct Case {
    int w, h, code;
  };
  // A row that is too long raises 112. In the last case a row is only 4000 bytes and the height is
  // what is excessive, which raises 113.
  for (Case c : {Case{1 << 29, 1, 112}, Case{(1 << 29) + 8, 2, 112}, Case{1000, 0x7fffffff, 113}}) {
    int raised = -1;
    try {
      GIMG<float> img(c.w, c.h);
    } catch (int e) {
      raised = e;
    }
    EXPECT_EQ(raised, c.code) << c.w << " x " << c.h;
  }
  int raised = -1;
  try {
    IMG3<unsigned char> img(800'000'000, 1);  // 2.4e9 bytes a row
  } catch (int e) {
    raised = e;
  }
  EXPECT_EQ(raised, 112);
}

TEST(IMG, RegionShiftsAccumulateAndReset) {
  GIMG<short> img(10, 10);
  img.shiftRoi(2, 3);
  EXPECT_EQ(img.roiWidth, 8);
  EXPECT_EQ(img.roiHeight, 7);
  // Two shorts across are 4 bytes, and three rows down add three steps.
  EXPECT_EQ(reinterpret_cast<char*>(img.roi) - reinterpret_cast<char*>(img.data), 4 + 3 * img.step);
  img.shiftRoi(1, 0);
  EXPECT_EQ(img.roiWidth, 7);
  img.resetRoi();
  EXPECT_EQ(img.roi, img.data);
  EXPECT_EQ(img.roiWidth, 10);
  EXPECT_EQ(img.roiHeight, 10);
}

// The addressing helpers on shifted regions: sizes, a pixel's first sample, a view of the
// region, and a copy that writes the destination's region and nothing around it.
TEST(IMG, RegionHelpersAddressViewAndCopyTheRegionAlone) {
  imagecheck::PaddedBuffer<unsigned short> src(9, 7, 3), dst(9, 7, 3);
  imagecheck::fillRandom(src, 0, 65535, 7);
  IMG3<unsigned short> a(9, 7, src.data(), src.step()), b(9, 7, dst.data(), dst.step());
  a.shiftRoi(2, 1);
  b.shiftRoi(2, 1);
  EXPECT_EQ(roiSize(a).width, 7);
  EXPECT_EQ(roiSize(a).height, 6);
  EXPECT_EQ(fullSize(a).width, 9);
  EXPECT_EQ(fullSize(a).height, 7);
  // Region coordinates add to the shift: (1, 2) inside a region that starts at (2, 1) is (3, 3) of
  // the whole image.
  EXPECT_EQ(roiPixel(a, 1, 2), &src.at(3, 3));
  const IMG3<unsigned short> view = regionView(a);
  EXPECT_EQ(view.data, a.roi);
  EXPECT_EQ(view.width, 7);
  EXPECT_EQ(view.height, 6);
  EXPECT_EQ(view.external, 1);

  // One sample just left of the region and one just above it, kept to show that the copy stays
  // inside.
  const unsigned short left = dst.at(1, 3, 2), above = dst.at(4, 0, 0);
  ASSERT_EQ(copyRegion(a, b), imaging::ok);
  EXPECT_EQ(imagecheck::firstDifference(a.roi, a.step, b.roi, b.step, 7, 6, 3), "");
  EXPECT_EQ(dst.at(1, 3, 2), left);
  EXPECT_EQ(dst.at(4, 0, 0), above);
  EXPECT_TRUE(dst.marginUntouched());
  EXPECT_TRUE(src.marginUntouched());
}

TEST(IMG, AllocationFailureCodesAndTheirExportResults) {
  struct Case {
    int w, h, code, result;
  };
  // Among these cases 6000 wide reports 112, 6000 high reports 113, and a moderate size 102. The
  // export result is the code minus 1000, so 112 becomes -888.
  for (Case c : {Case{6000, 100, 112, -888}, Case{100, 6000, 113, -887}, Case{100, 100, 102, -898}}) {
    imaging::injectAllocFailures(2);  // the aligned allocator and the heap fallback
    int raised = -1;
    try {
      IMG3<float> img(c.w, c.h);
    } catch (int e) {
      raised = e;
    }
    imaging::injectAllocFailures(0);
    EXPECT_EQ(raised, c.code);
    // The constructor above used up the failures, so they are armed again for the exported probe.
    imaging::injectAllocFailures(2);
    EXPECT_EQ(exportResult([&] { return probeImg3Alloc(c.w, c.h, 3); }), c.result);
    imaging::injectAllocFailures(0);
  }
}

TEST(ExportResult, CodesBecomeNegativeResults) {
  EXPECT_EQ(exportResult([] { return 1; }), 1);
  EXPECT_EQ(exportResult([]() -> int { throw 103; }), -897);
  // Running out of memory carries no code of its own, so both exception types give the bare -1000.
  EXPECT_EQ(exportResult([]() -> int { throw MemoryException(); }), -1000);
  EXPECT_EQ(exportResult([]() -> int { throw std::bad_alloc(); }), -1000);
}

TEST(ProbeImg3Alloc, AcceptsWhatFits) {
  EXPECT_EQ(probeImg3Alloc(64, 64, 0), 1);
  EXPECT_EQ(probeImg3Alloc(64, 64, 20), 1);
}

}  // namespace
