// Frame graph: recycling of input nodes when a window steps, the recycling rule and its tie,
// failures and the no-picture result, tolerance (also near the invalid index), invalidation,
// and the plane helpers of CFrameP (noise, prefilter, four-sample conversion).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "framegraph.h"
#include "imaging/resize.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/frames/Frame2X.h"

namespace {

// A node that counts its computations and answers `result`.
struct CountingNode : Frame {
  // The count runs over the node's whole life, so tests compare running totals. Whatever `result`
  // holds at the time is the answer of that computation, which lets a test turn a working node
  // into a failing one between two updates.
  int computes = 0, result = 0;
  int computeFrame() override {
    ++computes;
    return result;
  }
};

// A root node over n inputs that share one list. `own` keeps the nodes alive in order of creation,
// while the list holds plain pointers that an update may reorder, so `own[i]` and `at(i)` can be
// different nodes after the first step.
struct Graph {
  std::vector<std::unique_ptr<CountingNode>> own;
  std::unique_ptr<InputList> in;
  WindowSettings settings;
  CountingNode root;
  // The window spans 2 * half + 1 frames: the default half of 3 wants seven inputs, and nodes
  // beyond that number are spares. The root receives the address of `settings`, so later changes
  // to it take effect at the next update.
  explicit Graph(int n, int half = 3) {
    std::vector<Frame*> nodes;
    for (int i = 0; i < n; ++i) {
      own.push_back(std::make_unique<CountingNode>());
      nodes.push_back(own.back().get());
    }
    in = std::make_unique<InputList>(nodes);
    settings.half = half;
    root.inputs = &in->list;
    root.settings = &settings;
  }
  // Summing over `own` rather than over the list keeps the total independent of the order in which
  // recycling leaves the nodes.
  int inputComputes() const {
    int n = 0;
    for (auto& o : own) n += o->computes;
    return n;
  }
  Frame* at(int i) const { return in->list.frames[i]; }
};

TEST(FrameGraph, SteppingAWindowRecomputesOneInputAndTheNode) {
  Graph g(7);
  // Frame 10 with half 3 wants 7 to 13. None of the fresh nodes holds a wanted frame, so all seven
  // are computed once.
  ASSERT_EQ(g.root.updateFrame(10), 0);
  EXPECT_EQ(g.inputComputes(), 7);
  EXPECT_EQ(g.root.computes, 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g.at(i)->frameIndex, 7 + i);
  Frame* oldest = g.at(0);
  // Frame 11 wants 8 to 14. Six of these are already held, and the node with 7 is the one outside
  // the window, so one more computation brings the total from 7 to 8.
  ASSERT_EQ(g.root.updateFrame(11), 0);
  EXPECT_EQ(g.inputComputes(), 8);
  EXPECT_EQ(g.root.computes, 2);
  EXPECT_EQ(g.at(6), oldest);  // the node that held 7 now holds 14
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g.at(i)->frameIndex, 8 + i);
  ASSERT_EQ(g.root.updateFrame(10), 0);  // and back: the newest is recycled
  EXPECT_EQ(g.inputComputes(), 9);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g.at(i)->frameIndex, 7 + i);
  ASSERT_EQ(g.root.updateFrame(10), 0);  // the same frame: nothing at all
  EXPECT_EQ(g.inputComputes(), 9);
  EXPECT_EQ(g.root.computes, 3);
  // Four updates but three calls: the repeated frame 10 returns before the settings are asked.
  EXPECT_EQ(g.settings.calls, 3);
}

TEST(FrameGraph, AnInvalidInputIsRecomputedInPlace) {
  Graph g(8);  // one spare
  ASSERT_EQ(g.root.updateFrame(10), 0);
  // 100 lies 87 beyond the window's end at 13, which makes this spare the strongest candidate by
  // distance. The test shows that an invalid node already standing in the wanted position is used
  // before that candidate.
  g.at(7)->frameIndex = 100;  // a recyclable spare far outside
  Frame* third = g.at(3);
  third->frameIndex = kInvalidFrameIndex;
  // The root has to be invalid as well, since it still holds 10 and would otherwise return at once
  // without looking at its inputs.
  g.root.frameIndex = kInvalidFrameIndex;
  ASSERT_EQ(g.root.updateFrame(10), 0);
  EXPECT_EQ(g.at(3), third);
  EXPECT_EQ(third->frameIndex, 10);
  EXPECT_EQ(g.at(7)->frameIndex, 100);
  // The first update computed the seven wanted frames and left the spare alone; the second adds
  // just the node at position 3.
  EXPECT_EQ(g.inputComputes(), 8);
}

TEST(FrameGraph, TheFarthestOutsideIsRecycledAndTheEarlierWinsATie) {
  Graph g(4, 0);  // one wanted frame, three spares
  // The window is frame 10 alone, so the distances are 5, 7, 7 and 3. Positions 1 and 2 tie, and
  // the earlier one is taken.
  const int held[4] = {5, 3, 17, 13};
  for (int i = 0; i < 4; ++i) g.at(i)->frameIndex = held[i];
  Frame* first = g.at(0);
  Frame* second = g.at(1);
  ASSERT_EQ(g.root.updateFrame(10), 0);
  EXPECT_EQ(g.at(0), second);  // 3 and 17 are both 7 outside: position 1 wins
  EXPECT_EQ(second->frameIndex, 10);
  // The recycled node changes places with the one that stood in the wanted position, so no pointer
  // is lost from the list and the other entries stay where they were.
  EXPECT_EQ(g.at(1), first);
  EXPECT_EQ(g.at(2)->frameIndex, 17);

  Graph h(4, 0);
  // By distance the node holding 30 would win, being 20 outside, yet the invalid node at position
  // 3 is chosen because it has no picture worth keeping.
  const int held2[4] = {5, 30, 12, kInvalidFrameIndex};
  for (int i = 0; i < 4; ++i) h.at(i)->frameIndex = held2[i];
  Frame* invalid = h.at(3);
  ASSERT_EQ(h.root.updateFrame(10), 0);
  EXPECT_EQ(h.at(0), invalid);  // an invalid node is taken before any score
  EXPECT_EQ(h.at(1)->frameIndex, 30);
}

TEST(FrameGraph, FailuresTheNoPictureResultAndTolerance) {
  Graph g(7);
  // A non-zero answer of the settings is handed back as it is, before any input or the root itself
  // is computed.
  g.settings.answer = 5;
  EXPECT_EQ(g.root.updateFrame(10), 5);
  EXPECT_EQ(g.root.frameIndex, kInvalidFrameIndex);
  EXPECT_EQ(g.inputComputes(), 0);
  EXPECT_EQ(g.root.computes, 0);

  g.settings.answer = 0;
  // No picture counts as success for the caller, but the index stays invalid, so the next request
  // for the same frame computes again instead of reusing an empty result.
  g.root.result = kFrameNoPicture;
  EXPECT_EQ(g.root.updateFrame(10), 0);
  EXPECT_EQ(g.root.frameIndex, kInvalidFrameIndex);
  g.root.result = 9;
  EXPECT_EQ(g.root.updateFrame(10), 9);
  EXPECT_EQ(g.root.frameIndex, kInvalidFrameIndex);
  // The earlier updates left the inputs holding 7 to 13, so this node must be made invalid to be
  // computed again. Its code 4 travels up through the root, which keeps no index.
  g.own[2]->result = 4;  // an input's failure stops the node
  g.own[2]->frameIndex = kInvalidFrameIndex;
  g.root.result = 0;
  EXPECT_EQ(g.root.updateFrame(10), 4);
  EXPECT_EQ(g.root.frameIndex, kInvalidFrameIndex);

  CountingNode lone;  // no inputs: computed directly
  lone.tolerance = 2;
  EXPECT_EQ(lone.updateFrame(1 << 30), 0);  // the invalid index never matches, even 2^31 away
  EXPECT_EQ(lone.computes, 1);
  // Both requests are within 2 of the held 2^30 and reuse it. A hit must leave the held index
  // alone: had the first one moved it to 2^30 + 2, the second would be 4 away and would compute.
  EXPECT_EQ(lone.updateFrame((1 << 30) + 2), 0);
  EXPECT_EQ(lone.updateFrame((1 << 30) - 2), 0);
  EXPECT_EQ(lone.computes, 1);
  EXPECT_EQ(lone.updateFrame((1 << 30) + 3), 0);
  EXPECT_EQ(lone.computes, 2);
  // At the largest int, adding the tolerance of 2 no longer fits an int. The request is far from
  // the held 2^30 + 3 and computes; after the reset the same request must compute once more,
  // giving 4.
  EXPECT_EQ(lone.updateFrame(0x7fffffff), 0);
  lone.frameIndex = kInvalidFrameIndex;
  EXPECT_EQ(lone.updateFrame(0x7fffffff), 0);
  EXPECT_EQ(lone.computes, 4);
}

TEST(FrameGraph, InvalidationMarksTheWholeTree) {
  Graph g(7);
  Graph top(1, 0);
  // Replacing the entry in `nodes` puts g's root below top's root, which makes a tree of three
  // levels. The node that top created stays in `own` but is no longer an input.
  top.in->nodes[0] = &g.root;
  ASSERT_EQ(top.root.updateFrame(10), 0);
  EXPECT_EQ(g.root.frameIndex, 10);
  // Called on the top alone, this has to reach g's root and, through it, the seven inputs below.
  EXPECT_EQ(top.root.invalidateFrame(), 0);
  EXPECT_EQ(top.root.frameIndex, kInvalidFrameIndex);
  EXPECT_EQ(g.root.frameIndex, kInvalidFrameIndex);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(g.at(i)->frameIndex, kInvalidFrameIndex);
}

// ---- Plane helpers ----------------------------------------------------------------------------
template <class T>
struct PlanesNode : CFrameP<T> {
  // Allocates n planes of equal size. The members are reached through `this->` because the base
  // depends on T, and plain names are not looked up in such a base.
  PlanesNode(int w, int h, int n) {
    this->planeCount = n;
    for (int k = 0; k < n; ++k) allocPlane(this->planes[k], w, h);
  }
  // The loop covers the whole of `planes`, including any slots past the n that were allocated.
  ~PlanesNode() override {
    for (auto& p : this->planes) freePlane(&p);
  }
  int computeFrame() override { return 0; }
  T& at(int k, int x, int y) { return this->planes[k].row(y)[x]; }
  // Both bounds are inclusive. The values are drawn as int and then narrowed, since the standard
  // does not define this distribution for unsigned char.
  void fill(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    for (int k = 0; k < this->planeCount; ++k)
      for (int y = 0; y < this->planes[k].size.height; ++y)
        for (int x = 0; x < this->planes[k].size.width; ++x) at(k, x, y) = static_cast<T>(d(rng));
  }
  // Copies the samples without the padding between rows, so sample (x, y) is at y * width + x and
  // whole planes can be compared with ==.
  std::vector<T> plane(int k) {
    std::vector<T> v;
    for (int y = 0; y < this->planes[k].size.height; ++y)
      for (int x = 0; x < this->planes[k].size.width; ++x) v.push_back(at(k, x, y));
    return v;
  }
};

TEST(FramePlanes, NoiseDependsOnTheIndexOnly) {
  std::mt19937 rng(1);
  PlanesNode<unsigned char> a(20, 10, 3), b(20, 10, 3), c(20, 10, 3);
  a.fill(rng, 60, 190);
  const auto clean = a.plane(0);
  copyPlane(a.planes[0], b.planes[0]);
  copyPlane(a.planes[0], c.planes[0]);
  // Three nodes with the same samples, two of them at index 17: equal noise in these two shows
  // that it comes from the index and not from the node or from the order of calls.
  a.frameIndex = b.frameIndex = 17;
  c.frameIndex = 18;
  EXPECT_EQ(a.addFrameNoise(0, 5), 0);
  EXPECT_EQ(b.addFrameNoise(0, 5), 0);
  EXPECT_EQ(c.addFrameNoise(0, 5), 0);
  EXPECT_EQ(a.plane(0), b.plane(0));
  EXPECT_NE(a.plane(0), clean);
  EXPECT_NE(a.plane(0), c.plane(0));
  // With three planes the valid numbers are 0 to 2, so both 3 and -1 must be refused.
  EXPECT_EQ(a.addFrameNoise(3, 5), kFrameBadArgument);
  EXPECT_EQ(a.addFrameNoise(-1, 5), kFrameBadArgument);
}

TEST(FramePlanes, PrefilterRegionsProgressiveAndByField) {
  std::mt19937 rng(2);
  // 7 x 7 square median: only the centre can change.
  PlanesNode<short> sq(7, 7, 1);
  sq.fill(rng, 0, 32767);
  auto before = sq.plane(0);
  ASSERT_EQ(sq.prefilterFrame(0, 3, 0), 0);
  std::vector<short> sorted = before;
  // Of 49 sorted samples the median is number 24 counted from zero. The centre of the 7 x 7 plane
  // has the same number, 3 * 7 + 3 = 24, so the loop below uses 24 in both senses.
  std::nth_element(sorted.begin(), sorted.begin() + 24, sorted.end());
  auto after = sq.plane(0);
  for (int i = 0; i < 49; ++i) EXPECT_EQ(after[i], i == 24 ? sorted[24] : before[i]) << i;

  // Interlaced 3x3 cross: height 6 filters nothing; height 9 lines 2, 4 (even field) and 3, 5.
  for (int h : {6, 9}) {
    PlanesNode<unsigned char> f(12, h, 1);
    f.fill(rng, 0, 255);
    const auto src = f.plane(0);
    ASSERT_EQ(f.prefilterFrame(0, 1, 1), 0);
    const auto out = f.plane(0);
    auto s = [&](int x, int y) { return int(src[y * 12 + x]); };
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool filtered = h == 9 && y >= 2 && y <= 5 && x >= 1 && x <= 10;
        int expected = s(x, y);
        if (filtered) {
          // The vertical neighbours are two lines away because the adjacent lines belong to the
          // other field. The third smallest of the five values is the median.
          int v[5] = {s(x, y), s(x - 1, y), s(x + 1, y), s(x, y - 2), s(x, y + 2)};
          std::nth_element(v, v + 2, v + 5);
          expected = v[2];
        }
        ASSERT_EQ(out[y * 12 + x], expected) << h << ": " << x << "," << y;
      }
  }
  PlanesNode<unsigned char> p(8, 8, 2);
  // Two planes allow the numbers 0 and 1. A filter size of 4 is refused in the next check, while
  // size 0 is accepted and reports success.
  EXPECT_EQ(p.prefilterFrame(2, 1, 0), kFrameBadArgument);
  EXPECT_EQ(p.prefilterFrame(0, 4, 0), kFrameBadArgument);
  EXPECT_EQ(p.prefilterFrame(0, 0, 0), 0);
}

TEST(FramePlanes, FourSampleConversionResamplesByItsRule) {
  std::mt19937 rng(3);
  PlanesNode<unsigned char> n(40, 40, 3);
  n.fill(rng, 16, 235);
  n.frameIndex = 4;
  // Own size: no resampling, colour into samples 1..3, sample 0 untouched.
  std::vector<unsigned char> own(4 * 40 * 40, 0x77);
  ASSERT_EQ(n.convertARGB(own.data(), 4 * 40, 40, 40, false, 0), 0);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Four samples for each pixel: pixel (3, 1) starts at (40 + 3) * 4 = 172, and its colours
      // are at 173 to 175.
      const size_t p = (static_cast<size_t>(y) * 40 + x) * 4;
      ASSERT_EQ(own[p], 0x77);
      for (int k = 0; k < 3; ++k) ASSERT_EQ(own[p + 1 + k], n.at(k, x, y));
    }
  // Smaller than 0.49 both ways: supersampling; one way only: Lanczos.
  for (auto [w, h] : {std::pair{16, 16}, {16, 30}}) {
    std::vector<unsigned char> out(4 * w * h, 0), ref(w * h);
    ASSERT_EQ(n.convertARGB(out.data(), 4 * w, w, h, false, 0), 0);
    for (int k = 0; k < 3; ++k) {
      // 16 / 40 is 0.4 and 30 / 40 is 0.75, so the second size falls below the limit in width but
      // not in height.
      const double fx = w / 40.0, fy = h / 40.0;
      if (h == 16)
        imaging::resizeSuper8uC1(n.planes[k].data, n.planes[k].step, {40, 40}, ref.data(), w, {w, h}, fx, fy);
      else
        imaging::resizeLanczos8uC1(n.planes[k].data, n.planes[k].step, {40, 40}, ref.data(), w, {w, h}, fx, fy);
      for (int i = 0; i < w * h; ++i) ASSERT_EQ(out[4 * i + 1 + k], ref[i]) << w << "x" << h << " " << k;
    }
  }
  // Sixteen bits: no negative colour sample, resampled or not, with or without grain.
  PlanesNode<short> s(40, 40, 3);
  // The source reaches down to -3000, so the conversion has to clamp even when it neither
  // resamples nor adds grain.
  s.fill(rng, -3000, 32767);
  s.frameIndex = 9;
  for (int grain : {0, 900})
    for (int w : {40, 30}) {
      // The step is in bytes: four samples of two bytes make 8 * w. Filling with -1 serves two
      // checks, as a colour sample left unwritten fails the test for >= 0 and sample 0 must still
      // be -1 afterwards.
      std::vector<short> out(4 * w * w, -1);
      ASSERT_EQ(s.convertARGB(out.data(), 8 * w, w, w, true, grain), 0);
      for (size_t i = 0; i < out.size(); ++i)
        if (i % 4) {
          ASSERT_GE(out[i], 0) << grain << " " << w;
        }
      for (size_t i = 0; i < out.size(); i += 4) ASSERT_EQ(out[i], -1);
    }
  PlanesNode<short> two(8, 8, 2);
  std::vector<short> out(4 * 64, 0);
  EXPECT_EQ(two.convertARGB(out.data(), 64, 8, 8, true, 0), kFrameBadArgument);
}

}  // namespace
