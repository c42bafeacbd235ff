// The multi-frame cores under failing allocations, undersized outputs and a spread of 0: every
// failed work buffer raises MemoryException, outputs of the wrong size are refused with copies
// of the middle frame, and an exact match weighs full whatever the spread.
#include <gtest/gtest.h>

#include <vector>

#include "srfixtures.h"
#include "videoscene.h"
#include "vxvideo/cores/sr2xcores.h"
#include "vxvideo/cores/sr_2xframe.h"
#include "vxvideo/cores/sr_tempfilt.h"
#include "vxvideo/cores/tvsharpen.h"
#include "vxvideo/deinterlace/deint5field.h"
#include "vxvideo/deinterlace/sr_di_v3.h"
#include "vxvideo/deinterlace/sr_direct.h"

namespace {

// Runs the multi-frame cores on small scenes cut from one photo, loaded on first use and then
// kept, and turns a run into an Outcome that can be compared whole. The allocation tests give
// expectEveryAllocationFailureRaises a factory for fresh inputs and outputs and a lambda that
// makes the core call. The refusal test compares outputs with the middle frame instead, and the
// spread test compares the Outcomes of different spreads. Frames and fields are stored in time
// order, so the middle is index 3 of seven, 4 of nine and 2 of five.
const scene::Image& photo() {
  static const scene::Image p = scene::photoSource("coffee.png", 200, 100, 200, 200);
  return p;
}

// Whole records as bytes, to compare the outputs of two runs.
void append(std::vector<unsigned char>& out, const ImPlane3<unsigned char>& p) {
  // Only samples are appended, not the size, so two outputs of different shape could give equal
  // bytes. Where the shape matters it has to be checked separately, as expectCopyOf does.
  const scene::Image im = imageOf(p);
  for (const auto& plane : im.p) out.insert(out.end(), plane.v.begin(), plane.v.end());
}
void append(std::vector<unsigned char>& out, const ImPlane<unsigned char>& p) {
  const scene::Image im = imageOf(p);
  out.insert(out.end(), im.p[0].v.begin(), im.p[0].v.end());
}

// A core call on fresh copies of a moving scene: its result, then its outputs' bytes.
using Outcome = std::vector<unsigned char>;

// Seven frames of w x h moving (1.5, 0.5) samples a frame, as three-plane records.
struct Window7 {
  SceneFrames f;
  Window7(int w, int h) : f(scene::window(photo(), 7, w, h, 1, 40, 40, 3, 1)) {}
};

// Nine fields of w x rows moving (2, 1 row) a field period (prev4 .. prev1, centre, next1 .. next4).
struct Fields9 {
  SceneFrames f;
  // Single-plane records over plane 0 of the same fields, for the luma cores. They own nothing and
  // share the samples with f.
  std::vector<ImPlane<unsigned char>> y;
  Fields9(int w, int rows, int count = 9) : f(scene::fieldSequence(photo(), count, w, rows, 40, 40, 2, 2, 0)) {
    for (const auto& r : f.recs) y.push_back(ImPlane<unsigned char>{r.p0, r.step, r.size});
  }
};

// Small windows of a few samples keep the sweeps short.
namespace sweep {

const float spread[4] = {8, 8, 8, 8}, ref[4] = {0.1f, 0.1f, 0.1f, 0.1f}, chroma[4] = {1, 1, 1, 1};
const float share[4] = {0.5f, 0.5f, 0.5f, 0.5f}, sigma[4] = {1.2f, 1.2f, 1.2f, 1.2f};
const int bands[2] = {2, 2}, range[2] = {2, 2};
constexpr int w = 50, h = 48;

// Inputs and outputs for the two-times cores: seven frames with four three-plane outputs, and a
// separate luma set 8 samples larger each way, 58 by 56.
struct TwoTimes {
  Window7 in{w, h};
  OwnedPlanes3<unsigned char> ph[4] = {{w, h}, {w, h}, {w, h}, {w, h}};
  std::vector<std::unique_ptr<OwnedPlane<unsigned char>>> luma;
  std::vector<ImPlane<unsigned char>> lumaRecs;
  OwnedPlane<unsigned char> lph[4] = {{w + 8, h + 8}, {w + 8, h + 8}, {w + 8, h + 8}, {w + 8, h + 8}};
  TwoTimes() {
    // Zeroed so that a sample a core leaves unwritten has the same value in each run; otherwise
    // leftover memory could make equal runs differ.
    for (auto& p : ph) setPlanes3<unsigned char>(0, p.p);
    for (auto& p : lph) setPlane<unsigned char>(0, p.p);
    for (const auto& im : scene::window(photo(), 7, w + 8, h + 8, 1, 40, 40, 3, 1)) {
      // The planes sit behind unique_ptr, so the records taken below keep pointing at live samples
      // when the vector grows.
      luma.push_back(std::make_unique<OwnedPlane<unsigned char>>(w + 8, h + 8));
      for (int y = 0; y < h + 8; ++y)
        for (int x = 0; x < w + 8; ++x) (*luma.back())(x, y) = im.p[0].at(x, y);
      lumaRecs.push_back(luma.back()->p);
    }
  }
  // The core call is the argument, so it has finished before the outputs are read here. The result
  // code goes in front, so runs with equal samples but different results still compare unequal.
  Outcome phases(int r) const {
    Outcome o{static_cast<unsigned char>(r)};
    for (const auto& p : ph) append(o, p.p);
    return o;
  }
  Outcome lumaPhases(int r) const {
    Outcome o{static_cast<unsigned char>(r)};
    for (const auto& p : lph) append(o, p.p);
    return o;
  }
};
struct Temporal {
  SceneFrames f{scene::window(photo(), 5, w, h, 1, 40, 40, 2, 1)};
  // Starts without a block and is handed to the filter by address. It is a plain record with no
  // owner, so the destructor frees whatever it holds by then.
  ImPlane3<unsigned char> dst{};
  // Needed because declaring the deleted copy constructor removes the implicit default one.
  // Copying is barred since two objects would free the same dst.
  Temporal() = default;
  Temporal(const Temporal&) = delete;
  Temporal& operator=(const Temporal&) = delete;
  ~Temporal() { freePlanes3(&dst); }
  Outcome out(int r) const {
    Outcome o{static_cast<unsigned char>(r)};
    append(o, dst);
    return o;
  }
};
struct Deinterlace {
  Fields9 in{80, 72};
  OwnedPlanes3<unsigned char> centreOut{80, 72}, betweenOut{80, 72};
  // Views of plane 0 of the two outputs, so the luma core writes where out() reads and planes 1
  // and 2 stay zero. They must be declared after the outputs they are made from.
  ImPlane<unsigned char> co = centreOut.view(0), bo = betweenOut.view(0);
  Deinterlace() {
    setPlanes3<unsigned char>(0, centreOut.p);
    setPlanes3<unsigned char>(0, betweenOut.p);
  }
  Outcome out(int r) const {
    Outcome o{static_cast<unsigned char>(r)};
    append(o, centreOut.p);
    append(o, betweenOut.p);
    return o;
  }
};

}  // namespace sweep

TEST(MultiFrameCoreFaults, TwoTimesCoresRaiseOnEveryFailedAllocation) {
  using namespace sweep;
  // Building a new set for each call keeps one run's changes to frames or outputs from reaching
  // the next.
  auto makeTwoTimes = [] { return std::make_unique<TwoTimes>(); };
  {
    SCOPED_TRACE("sr_2X_NFrame_8uP3");
    expectEveryAllocationFailureRaises(makeTwoTimes, [&](auto& t) {
      auto& p = t->ph;
      return t->phases(sr_2X_NFrame_8uP3(t->in.f.recs.data(), 3, p[0].p, p[1].p, p[2].p, p[3].p, spread, 2.0f, ref,
                                         chroma, bands, share, 0));
    });
  }
  {
    SCOPED_TRACE("sr_2X_NFrame_8uP3Ex");
    expectEveryAllocationFailureRaises(makeTwoTimes, [&](auto& t) {
      auto& p = t->ph;
      return t->phases(sr_2X_NFrame_8uP3Ex(t->in.f.recs.data(), 3, p[0].p, p[1].p, p[2].p, p[3].p, spread, 2.0f, ref,
                                           chroma, bands, share, sigma, sigma, 0));
    });
  }
  {
    SCOPED_TRACE("sr_2X_NFrame_8u");
    expectEveryAllocationFailureRaises(makeTwoTimes, [&](auto& t) {
      auto& p = t->lph;
      return t->lumaPhases(
          sr_2X_NFrame_8u(t->lumaRecs.data(), 3, p[0].p, p[1].p, p[2].p, p[3].p, spread, 2.0f, ref, bands, share, 0));
    });
  }
  {
    SCOPED_TRACE("sr_2X_7YFrameYCbCr");
    expectEveryAllocationFailureRaises(
        makeTwoTimes,
        [&](auto& t) {
          auto& p = t->ph;
          return t->phases(
              sr_2X_7YFrameYCbCr(t->in.f.recs.data(), 3, &p[0].p, &p[1].p, &p[2].p, &p[3].p, spread, ref, 3, 0));
        },
        23);
  }

  {
    SCOPED_TRACE("prepareWork_8uP3");
    expectEveryAllocationFailureRaises(makeTwoTimes, [&](auto& t) {
      SharpenWork<unsigned char> work;
      const float gains[3] = {2.0f, 1.0f, 1.5f};
      // Frees the work buffers when the lambda is left by an exception too, which is the normal
      // way out when an allocation fails. It is declared after work, so it is destroyed while work
      // still exists.
      struct Release {
        SharpenWork<unsigned char>& w;
        ~Release() { freeSharpenWork(w); }
      } release{work};
      // The same work object serves all seven frames in turn.
      for (auto& frame : t->in.f.recs) prepareWork_8uP3(work, frame, gains, true);
      Outcome o;
      // The frames themselves are the output here, so the Outcome holds their samples and no
      // result code. A second run on the same frames would start from changed input.
      for (const auto& frame : t->in.f.recs) append(o, frame);
      return o;
    });
  }
}

TEST(MultiFrameCoreFaults, TemporalFiltersRaiseOnEveryFailedAllocation) {
  using namespace sweep;
  auto makeTemporal = [] { return std::make_unique<Temporal>(); };
  // Both variants take the same arguments except that the Ex form has sigma in front of range.
  for (bool ex : {false, true}) {
    SCOPED_TRACE(ex ? "sr_filt_NFrame_8uP3Ex" : "sr_filt_NFrame_8uP3");
    expectEveryAllocationFailureRaises(makeTemporal, [&](auto& t) {
      const int r =
          ex ? sr_filt_NFrame_8uP3Ex(t->f.recs.data(), 2, &t->dst, 10.0f, 2.0f, 0.3f, 1.0f, bands, 0.5f, sigma, range,
                                     1)
             : sr_filt_NFrame_8uP3(t->f.recs.data(), 2, &t->dst, 10.0f, 2.0f, 0.3f, 1.0f, bands, 0.5f, range, 1);
      return t->out(r);
    });
  }
  {
    SCOPED_TRACE("sr_filt_NFrameYCbCr");
    expectEveryAllocationFailureRaises(makeTemporal, [&](auto& t) {
      return t->out(sr_filt_NFrameYCbCr(t->f.recs.data(), 2, &t->dst, 20.0f, 0.3f, 3, 0, 0, 1));
    });
  }
}

TEST(MultiFrameCoreFaults, DeinterlacersRaiseOnEveryFailedAllocation) {
  using namespace sweep;
  auto makeDeinterlace = [] { return std::make_unique<Deinterlace>(); };
  const float costSigmas[2] = {1.0f, 1.0f};
  {
    SCOPED_TRACE("sr_DI5Field_8uP3");
    expectEveryAllocationFailureRaises(makeDeinterlace, [&](auto& d) {
      const auto& r = d->in.f.recs;
      // The argument order is the centre, then the earlier fields going back in time (3, 2, 1, 0),
      // then the later ones going forward (5 to 8). Swapping entries would feed the core a scene
      // with broken motion.
      return d->out(sr_DI5Field_8uP3(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8], &d->centreOut.p,
                                     &d->betweenOut.p, 10.0f, 0.2f, 1.0f, 3, 0.5f, costSigmas, 1));
    });
  }
  {
    SCOPED_TRACE("sr_DI5Field_8u");
    expectEveryAllocationFailureRaises(makeDeinterlace, [&](auto& d) {
      const auto& y = d->in.y;
      return d->out(sr_DI5Field_8u(&y[4], &y[3], &y[2], &y[1], &y[0], &y[5], &y[6], &y[7], &y[8], &d->co, &d->bo, 10.0f,
                                   0.2f, 3, 0.5f, 1));
    });
  }
  {
    SCOPED_TRACE("sr_DI9YFieldYCbCr");
    expectEveryAllocationFailureRaises(
        makeDeinterlace,
        [&](auto& d) {
          const auto& r = d->in.f.recs;
          return d->out(sr_DI9YFieldYCbCr(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8],
                                          &d->centreOut.p, &d->betweenOut.p, 1, 10.0f, 10.0f, 0.3f, 0.1f, 3));
        },
        7);
  }
  {
    SCOPED_TRACE("sr_DI5YFieldYCbCr");
    expectEveryAllocationFailureRaises(
        makeDeinterlace,
        [&](auto& d) {
          const auto& r = d->in.f.recs;
          // This core takes two neighbours on each side, so fields 0, 1, 7 and 8 of the nine are
          // not used.
          return d->out(sr_DI5YFieldYCbCr(&r[4], &r[3], &r[2], &r[5], &r[6], &d->centreOut.p, &d->betweenOut.p, 1,
                                          10.0f, 10.0f, 0.3f, 0.1f, 0));
        },
        23);
  }
}

// An output smaller than the middle frame, or without a block, is refused: result 0 and every
// output a copy of the middle frame, nothing written out of bounds.
TEST(MultiFrameCoreFaults, UndersizedOutputsAreRefusedWithCopiesOfTheMiddleFrame) {
  constexpr int w = 60, h = 56;
  const float spread[4] = {8, 8, 8, 8}, ref[4] = {0.1f, 0.1f, 0.1f, 0.1f}, chroma[4] = {1, 1, 1, 1};
  const float share[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const int bands[2] = {2, 2};
  auto expectCopyOf = [](const ImPlane3<unsigned char>& out, const ImPlane3<unsigned char>& mid, const char* what) {
    Outcome a, b;
    append(a, out);
    append(b, mid);
    // The size is compared as well as the samples, so an undersized output passes only if the core
    // has given it the full size of the middle frame.
    EXPECT_EQ(out.size, mid.size) << what;
    EXPECT_TRUE(a == b) << what;
  };
  // Each of the four outputs is the bad one in turn, in three ways: one column short (59 by 56), a
  // single row (60 by 1), and no block at all.
  for (int bad = 0; bad < 4; ++bad)
    for (ImSize small : {ImSize(w - 1, h), ImSize(w, 1), ImSize(0, 0)}) {
      Window7 in(w, h);
      OwnedPlanes3<unsigned char> ph[4] = {{w, h}, {w, h}, {w, h}, {w, h}};
      freePlanes3(&ph[bad].p);
      // For the size (0, 0) nothing is allocated, so the record stays empty after the free above.
      if (small.width > 0) allocPlanes3(ph[bad].p, small.width, small.height);
      EXPECT_EQ(sr_2X_NFrame_8uP3(in.f.recs.data(), 3, ph[0].p, ph[1].p, ph[2].p, ph[3].p, spread, 1.0f, ref, chroma,
                                  bands, share, 0),
                0)
          << bad;
      // The three outputs that had the right size must be copies too: one bad output refuses the
      // whole call.
      for (const auto& p : ph) expectCopyOf(p.p, in.f.recs[3], "two-times phase");

      // A fresh window and fresh outputs, so this check does not depend on what the first core did
      // with its own.
      Window7 in2(w, h);
      OwnedPlanes3<unsigned char> out[4] = {{w, h}, {w, h}, {w, h}, {w, h}};
      freePlanes3(&out[bad].p);
      if (small.width > 0) allocPlanes3(out[bad].p, small.width, small.height);
      EXPECT_EQ(sr_2X_7YFrameYCbCr(in2.f.recs.data(), 3, &out[0].p, &out[1].p, &out[2].p, &out[3].p, spread, ref, 3, 0),
                0)
          << bad;
      for (const auto& p : out) expectCopyOf(p.p, in2.f.recs[3], "window two-times output");
    }

  // The luma two-times cores too.
  {
    std::vector<std::unique_ptr<OwnedPlane<unsigned char>>> own;
    std::vector<ImPlane<unsigned char>> frames;
    for (int i = 0; i < 7; ++i) {
      // Each frame is flat with its own value, 40 to 46, so a copy of the middle frame can be told
      // from any other by one sample: 40 + 3 = 43.
      own.push_back(std::make_unique<OwnedPlane<unsigned char>>(w, h, static_cast<unsigned char>(40 + i)));
      frames.push_back(own.back()->p);
    }
    OwnedPlane<unsigned char> ph[4] = {{w, h}, {w, h}, {w, h - 2}, {w, h}};
    EXPECT_EQ(sr_2X_NFrame_8u(frames.data(), 3, ph[0].p, ph[1].p, ph[2].p, ph[3].p, spread, 1.0f, ref, bands, share, 0),
              0);
    for (const auto& p : ph) {
      // Must stop the test on failure: the third output began with 54 rows, and the next line
      // reads row 55.
      ASSERT_EQ(p.p.size, ImSize(w, h));
      EXPECT_EQ(p(5, h - 1), 43);
    }
  }

  // The field deinterlacing cores: an empty or short betweenOut, or a short neighbour field.
  for (int which = 0; which < 3; ++which) {
    Fields9 in(80, 72);
    OwnedPlanes3<unsigned char> centreOut(80, 72);
    // Case 0 leaves this output empty, case 1 makes it 40 rows instead of 72, and case 2 gives it
    // the right size but shortens a neighbour field.
    ImPlane3<unsigned char> betweenOut{};
    if (which == 1) allocPlanes3(betweenOut, 80, 40);
    if (which == 2) allocPlanes3(betweenOut, 80, 72);
    // A copy of the records, so the height changed below leaves the scene's own records alone. The
    // samples are shared and still have all 72 rows.
    auto r = in.f.recs;
    if (which == 2) r[0].size.height = 60;  // prev4 shorter than the centre
    const float costSigmas[2] = {1.0f, 1.0f};
    EXPECT_EQ(sr_DI5Field_8uP3(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8], &centreOut.p, &betweenOut,
                               10.0f, 0.2f, 1.0f, 3, 0.5f, costSigmas, 0),
              0)
        << which;
    expectCopyOf(centreOut.p, r[4], "centreOut");
    expectCopyOf(betweenOut, r[4], "betweenOut");
    // betweenOut is a plain record without an owner, so each pass must free it.
    freePlanes3(&betweenOut);

    // Here the centre output has no block in any of the three cases; only the between output
    // varies.
    ImPlane<unsigned char> between1{}, centre1{};
    auto y = in.y;
    if (which == 1) allocPlane(between1, 80, 40);
    if (which == 2) {
      allocPlane(between1, 80, 72);
      // The three-plane call shortened the earliest field; this one shortens the latest, so both
      // ends of the window are covered.
      y[8].size.height = 60;  // next4 shorter than the centre
    }
    EXPECT_EQ(sr_DI5Field_8u(&y[4], &y[3], &y[2], &y[1], &y[0], &y[5], &y[6], &y[7], &y[8], &centre1, &between1, 10.0f,
                             0.2f, 3, 0.5f, 0),
              0)
        << which;
    ASSERT_EQ(between1.size, ImSize(80, 72));
    // The last sample of the last row shows that the copy reaches the far corner. The size check
    // before it makes the read valid.
    EXPECT_EQ(between1.row(71)[79], y[4].row(71)[79]);
    freePlane(&between1);
    freePlane(&centre1);
  }
}

// A spread of 0 gives the weight table of the smallest spreads: full weight for an exact match
// (key 0), none for any other key. The entry for key 0 would otherwise be 0 / 0 cast to a byte.
TEST(MultiFrameCoreFaults, ASpreadOfZeroWeighsOnlyExactMatches) {
  // Runs the nine-field core with only the between spread varying, and returns just the output
  // that depends on it.
  auto nine = [](float betweenSpread) {
    Fields9 in(80, 52);
    const auto& r = in.f.recs;
    OwnedPlanes3<unsigned char> centreOut(80, 52), betweenOut(80, 52);
    setPlanes3<unsigned char>(0, betweenOut.p);
    // The result must be 1: two refused calls would both return copies of the centre field and
    // compare equal without using the spread at all.
    EXPECT_EQ(sr_DI9YFieldYCbCr(&r[4], &r[3], &r[2], &r[1], &r[0], &r[5], &r[6], &r[7], &r[8], &centreOut.p,
                                &betweenOut.p, 0, 10.0f, betweenSpread, 0.3f, 0.001f, 4),
              1);
    Outcome o;
    append(o, betweenOut.p);
    return o;
  };
  const Outcome zero = nine(0.0f);
  // A spread of 0 must give the same bytes as a tiny one.
  EXPECT_TRUE(zero == nine(1e-3f));
  EXPECT_FALSE(zero == nine(10.0f));  // the scene has keys other than 0 that a wider spread weighs

  // The same check for the five-field core, where the centre is field 2, with fields 1 and 0
  // before it and 3 and 4 after it.
  auto five = [](float spreadMissing) {
    Fields9 in(64, 44, 5);
    const auto& r = in.f.recs;
    OwnedPlanes3<unsigned char> keptOut(64, 44), missingOut(64, 44);
    setPlanes3<unsigned char>(0, missingOut.p);
    EXPECT_EQ(sr_DI5YFieldYCbCr(&r[2], &r[1], &r[0], &r[3], &r[4], &keptOut.p, &missingOut.p, 0, 10.0f, spreadMissing,
                                0.3f, 0.001f, 0),
              1);
    Outcome o;
    append(o, missingOut.p);
    return o;
  };
  const Outcome zero5 = five(0.0f);
  EXPECT_TRUE(zero5 == five(1e-3f));
  // Guards the equality above: if the spread had no effect on this scene, equal outputs would
  // prove nothing.
  EXPECT_FALSE(zero5 == five(10.0f));
}

}  // namespace
