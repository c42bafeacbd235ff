// Frame shift estimation and field motion search on rendered windows with known motion, and
// the search's quirks on flat frames and empty grids.
#include <gtest/gtest.h>

#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxvideo/cores/frameshift.h"
#include "vxvideo/deinterlace/fieldkernels.h"

namespace {

// Checks motion searches against synthetic scenes whose shift per frame is known, so the expected
// answer is exact. Window renders one moving scene in several sample formats; frameShift runs the
// four estimateShifts forms on it and expects one common answer, and fieldShift does the same for
// the two fieldMotionSearch forms. The tests then compare that common answer with the motion put
// in. The margin of 16 leaves a 72 - 32 = 40 by 56 - 32 = 24 block in the middle, so shifted
// blocks still have samples to read around it.
constexpr int kW = 72, kH = 56, kMargin = 16;

// A window of 2a + 1 texture frames moving (mx, my) whole pixels per frame, as three-plane
// 8-bit, one-plane 8-bit and 16-bit (x 128) records.
struct Window {
  // The p lists own the samples through their pointers. The r lists hold only records pointing
  // into them, laid out one after another as the estimators take them, so they are valid only
  // while the Window lives.
  std::vector<OwnedPlanes3<unsigned char>*> p3;
  std::vector<OwnedPlane<unsigned char>*> p8;
  std::vector<OwnedPlane<short>*> p16;
  std::vector<ImPlane3<unsigned char>> r3;
  std::vector<ImPlane<unsigned char>> r8;
  std::vector<ImPlane<short>> r16;
  Window(const scene::Image& src, int a, int mx, int my) {
    // With a = 2 this gives five frames, and the middle one is index 2.
    for (const auto& f : scene::window(src, 2 * a + 1, kW, kH, 1, 40, 40, mx, my)) {
      p3.push_back(new OwnedPlanes3<unsigned char>(kW, kH));
      p8.push_back(new OwnedPlane<unsigned char>(kW, kH));
      p16.push_back(new OwnedPlane<short>(kW, kH));
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          for (int c = 0; c < 3; ++c) (*p3.back())(c, x, y) = f.p[c].at(x, y);
          (*p8.back())(x, y) = f.p[0].at(x, y);
          (*p16.back())(x, y) = static_cast<short>(128 * f.p[0].at(x, y));
        }
      r3.push_back(p3.back()->p);
      r8.push_back(p8.back()->p);
      r16.push_back(p16.back()->p);
    }
  }
  ~Window() {
    for (auto* p : p3) delete p;
    for (auto* p : p8) delete p;
    for (auto* p : p16) delete p;
  }
};

struct Shift {
  int x, y;
  bool operator==(const Shift&) const = default;
};

// All four frame forms agree; returns their answer.
Shift frameShift(const Window& w, int a, int range, int rangeY) {
  // One block serves all four forms, so a difference between their answers can only come from the
  // sample format or plane count.
  const ImSize block(kW - 2 * kMargin, kH - 2 * kMargin);
  Shift s[4];
  EXPECT_EQ(estimateShifts_8u(w.r3.data(), a, kMargin, kMargin, &block, range, rangeY, &s[0].x, &s[0].y), 1);
  estimateShifts_8uC1(w.r8.data(), a, kMargin, kMargin, &block, range, rangeY, &s[1].x, &s[1].y);
  estimateShifts_16s(w.r16.data(), a, kMargin, kMargin, &block, range, rangeY, &s[2].x, &s[2].y);
  std::vector<ImPlane3<short>> r16p3;
  std::vector<OwnedPlanes3<short>*> own;
  for (const auto& p : w.p16) {
    own.push_back(new OwnedPlanes3<short>(kW, kH));
    // Only plane 0 gets the picture here; planes 1 and 2 stay as constructed. The form is still
    // expected to match the others.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) (*own.back())(0, x, y) = (*p)(x, y);
    r16p3.push_back(own.back()->p);
  }
  estimateShifts_16sP3(r16p3.data(), a, kMargin, kMargin, &block, range, rangeY, &s[3].x, &s[3].y);
  for (auto* p : own) delete p;
  // The first form is the reference. A mismatch is reported with the index of the form, and the
  // caller still gets the first answer.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s[i], s[0]) << "form " << i;
  return s[0];
}

// The field search over a window whose fields all show the texture moved k (u, v) for k field
// periods; centre and line average alike.
Shift fieldShift(const scene::Image& src, int u, int v, int range, int rangeY) {
  auto frames = scene::window(src, 9, kW, kH, 1, 40, 40, u, v);  // frame 4 the centre
  // The same nine fields in both depths. The 16-bit copy is scaled by 100, at most 25500, and the
  // scale must not change which shift wins.
  std::vector<OwnedPlane<short>*> f16;
  std::vector<OwnedPlane<unsigned char>*> f8;
  for (const auto& f : frames) {
    f16.push_back(new OwnedPlane<short>(kW, kH));
    f8.push_back(new OwnedPlane<unsigned char>(kW, kH));
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        (*f8.back())(x, y) = f.p[0].at(x, y);
        (*f16.back())(x, y) = static_cast<short>(100 * f.p[0].at(x, y));
      }
  }
  // The block is 32 by 16 at (20, 20), which leaves 20 samples on each side. A shift of 4 per
  // period adds up to 4 x 4 = 16 at the farthest fields, still inside the plane.
  const ImSize block(kW - 2 * kMargin - 8, kH - 2 * kMargin - 8);
  const int o = kMargin + 4;
  auto& c16 = f16[4]->p;
  Shift a, b;
  // prev1..prev4 are frames 3..0, next1..next4 frames 5..8.
  fieldMotionSearch_16s(c16, c16, f16[3]->p, f16[2]->p, f16[1]->p, f16[0]->p, f16[5]->p, f16[6]->p, f16[7]->p,
                        f16[8]->p, o, o, &block, range, rangeY, &a.x, &a.y);
  auto& c8 = f8[4]->p;
  EXPECT_EQ(fieldMotionSearch_8u(c8, c8, f8[3]->p, f8[2]->p, f8[1]->p, f8[0]->p, f8[5]->p, f8[6]->p, f8[7]->p, f8[8]->p,
                                 o, o, &block, range, rangeY, &b.x, &b.y),
            1);
  EXPECT_EQ(a, b);
  for (auto* p : f16) delete p;
  for (auto* p : f8) delete p;
  return a;
}

TEST(FrameShift, RecoversWholePixelMotionOnTexture) {
  const scene::Image tex = scene::textureSource(200, 200, 5);
  // Every component lies within the search range of 4, and the zero shift shows that a still scene
  // is not given a false motion.
  for (Shift m : {Shift{2, 0}, Shift{1, 1}, Shift{-3, 3}, Shift{0, 0}}) {
    Window w(tex, 2, m.x, m.y);
    EXPECT_EQ(frameShift(w, 2, 4, 4), m) << m.x << "," << m.y;
  }
}

TEST(FrameShift, FlatFramesNoHalfWindowAndEmptyGridKeepTheSearchOrder) {
  const scene::Image flat = scene::rampSource(200, 200, 90, 0, 0);
  Window still(flat, 2, 1, 1);
  // The window is asked to move by (1, 1), but flat frames look alike at any shift. The tie must
  // go to (-3, -3), not to zero or to the requested motion.
  EXPECT_EQ(frameShift(still, 2, 4, 4), (Shift{-3, -3}));
  const scene::Image tex = scene::textureSource(200, 200, 6);
  Window moving(tex, 2, 1, 1);
  EXPECT_EQ(frameShift(moving, 0, 4, 4), (Shift{-3, -3}));  // a = 0: every cost 0
  EXPECT_EQ(frameShift(moving, 2, 4, 0), (Shift{1, 1}));    // only the diagonals of (0, 0)
  Window across(tex, 2, -1, 1);
  // A range of 0 in x still allows x = -1, just as rangeY 0 above allowed y = 1: the range does
  // not strictly cap the answer.
  EXPECT_EQ(frameShift(across, 2, 0, 4), (Shift{-1, 1}));
}

TEST(FieldMotionSearch, RecoversMotionPerFieldPeriod) {
  const scene::Image tex = scene::textureSource(260, 260, 9);
  for (Shift m : {Shift{2, 0}, Shift{1, 1}, Shift{-3, 3}, Shift{0, 0}}) EXPECT_EQ(fieldShift(tex, m.x, m.y, 4, 4), m);
  // The flat scene ties again, so the field search must settle on the same (-3, -3) as the frame
  // search.
  EXPECT_EQ(fieldShift(scene::rampSource(260, 260, 50, 0, 0), 1, 0, 4, 4), (Shift{-3, -3}));
  EXPECT_EQ(fieldShift(tex, 1, -1, 4, 0), (Shift{1, -1}));
}

}  // namespace
