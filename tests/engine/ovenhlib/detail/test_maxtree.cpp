// The max-tree area filter against a brute-force area opening, its tree, and its rules.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "ovenhlib/detail/Maxtree.h"

namespace {

using Pixels = std::vector<unsigned char>;

struct Image8 {
  GIMG<unsigned char> img;
  Image8(int w, int h, const Pixels& v) : img(w, h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) img.row(y)[x] = v[static_cast<std::size_t>(y) * w + x];
  }
  Pixels values() const {
    Pixels v;
    for (int y = 0; y < img.height; ++y) v.insert(v.end(), img.row(y), img.row(y) + img.width);
    return v;
  }
};

Pixels filtered(int w, int h, const Pixels& v, double area) {
  Image8 im(w, h, v);
  MaxtreeParams params;
  params.area = area;
  EXPECT_EQ(maxtreeFilter8u(params, im.img), 0);
  return im.values();
}

// Size of the 4-connected component of {value >= t} that holds p.
int componentSize(int w, int h, const Pixels& v, int p, int t) {
  std::vector<char> seen(v.size(), 0);
  std::vector<int> stack{p};
  seen[p] = 1;
  int count = 0;
  while (!stack.empty()) {
    const int q = stack.back();
    stack.pop_back();
    ++count;
    const int x = q % w, y = q / w;
    const int nx[4] = {x + 1, x, x - 1, x}, ny[4] = {y, y - 1, y, y + 1};
    for (int i = 0; i < 4; ++i) {
      if (nx[i] < 0 || nx[i] >= w || ny[i] < 0 || ny[i] >= h) continue;
      const int r = ny[i] * w + nx[i];
      if (!seen[r] && v[r] >= t) {
        seen[r] = 1;
        stack.push_back(r);
      }
    }
  }
  return count;
}

// Area opening by definition: the highest level at or below the pixel whose component has at
// least `area` pixels; the image minimum at the latest.
Pixels areaOpening(int w, int h, const Pixels& v, int area) {
  const int lowest = *std::min_element(v.begin(), v.end());
  Pixels out(v.size());
  for (int p = 0; p < w * h; ++p) {
    int t = v[p];
    while (t > lowest && componentSize(w, h, v, p, t) < area) --t;
    out[p] = static_cast<unsigned char>(t);
  }
  return out;
}

TEST(Maxtree, MatchesBruteForceAreaOpening) {
  std::mt19937 rng(7);
  for (int lowest : {0, 40}) {
    const int w = 13, h = 9;
    Pixels v(w * h);
    for (auto& s : v) s = static_cast<unsigned char>(lowest + rng() % 6 * 20);
    for (int area : {0, 1, 2, 3, 5, 8, 20, 200}) {
      SCOPED_TRACE(testing::Message() << "lowest " << lowest << " area " << area);
      EXPECT_EQ(filtered(w, h, v, area), areaOpening(w, h, v, area));
    }
  }
}

TEST(Maxtree, SmallStructuresFlattenByArea) {
  // An isolated bright pixel; a 3 x 3 square of 100 with a 2-pixel spot of 150 inside.
  Pixels dot(25, 0);
  dot[12] = 200;
  EXPECT_EQ(filtered(5, 5, dot, 1), dot);
  EXPECT_EQ(filtered(5, 5, dot, 2), Pixels(25, 0));
  EXPECT_EQ(filtered(5, 5, dot, 2.9), Pixels(25, 0));  // the area is truncated, not rounded

  Pixels square(49, 0), flatSpot(49, 0);
  for (int y = 2; y < 5; ++y)
    for (int x = 2; x < 5; ++x) square[y * 7 + x] = flatSpot[y * 7 + x] = 100;
  square[3 * 7 + 3] = square[3 * 7 + 4] = 150;
  EXPECT_EQ(filtered(7, 7, square, 3), flatSpot);
  EXPECT_EQ(filtered(7, 7, square, 10), Pixels(49, 0));

  // Two bright pixels that touch only at a corner are two components of one pixel each.
  Pixels diagonal(16, 10);
  diagonal[5] = diagonal[10] = 90;
  EXPECT_EQ(filtered(4, 4, diagonal, 2), Pixels(16, 10));
}

TEST(Maxtree, ConstantImageAndNonsenseAreasKeepTheImage) {
  const Pixels flat(12, 77);
  EXPECT_EQ(filtered(4, 3, flat, 50), flat);
  Pixels dot(9, 3);
  dot[4] = 9;
  EXPECT_EQ(filtered(3, 3, dot, -5), dot);
  EXPECT_EQ(filtered(3, 3, dot, std::nan("")), dot);
  EXPECT_EQ(filtered(3, 3, dot, 1e300), Pixels(9, 3));
}

TEST(Maxtree, FiltersTheRegionOfInterestOnly) {
  Pixels v(36, 50);
  v[2 * 6 + 2] = 250;  // inside the region
  v[0] = 250;          // outside it
  Image8 im(6, 6, v);
  im.img.shiftRoi(1, 1);
  im.img.roiWidth -= 1;
  im.img.roiHeight -= 1;
  MaxtreeParams params;
  params.area = 3;
  ASSERT_EQ(maxtreeFilter8u(params, im.img), 0);
  Pixels expected = v;
  expected[2 * 6 + 2] = 50;
  EXPECT_EQ(im.values(), expected);
}

TEST(Maxtree, AllocationFailureLeavesTheImage) {
  Pixels v(20, 0);
  v[7] = 99;
  for (int after = 0; after < 8; ++after) {
    Image8 im(5, 4, v);
    MaxtreeParams params;
    params.area = 4;
    imaging::injectAllocFailures(1, after);
    const int r = maxtreeFilter8u(params, im.img);
    imaging::injectAllocFailures(0);
    if (r == 0) {
      EXPECT_EQ(im.values(), Pixels(20, 0)) << after;
      break;
    }
    EXPECT_EQ(r, 7);
    EXPECT_EQ(im.values(), v) << after;
  }
}

TEST(Maxtree, TreeStartsAtFirstDarkestPixelAndCountsAreas) {
  GreyImage8* g = createGreyImage8(4, 2);
  ASSERT_NE(g, nullptr);
  const unsigned char v[8] = {9, 9, 3, 9, 9, 3, 7, 7};
  std::copy(v, v + 8, g->data);
  MaxtreeIndex* index = buildMaxtree(*g);
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->pixelsBelowLevel[3], 0);
  EXPECT_EQ(index->pixelsBelowLevel[7], 2);
  EXPECT_EQ(index->pixelsBelowLevel[9], 4);
  // The root at 3 holds all 8 pixels; the 7s {6, 7} carry the 9 at pixel 3; the 9s {0, 1, 4}
  // stand on the root.
  const MaxtreeNode& root = index->nodes[0];
  EXPECT_EQ(root.parent, 0u);
  EXPECT_EQ(root.area, 8u);
  EXPECT_EQ(index->nodesAtLevel[3], 1u);
  EXPECT_EQ(index->nodesAtLevel[7], 1u);
  EXPECT_EQ(index->nodesAtLevel[9], 2u);
  const MaxtreeNode& seven = index->nodes[2];
  EXPECT_EQ(seven.area, 3u);
  EXPECT_EQ(seven.parent, 0u);
  // Flooding from pixel 2 reaches pixel 3 (right) before 1 (left): {3} is created first.
  EXPECT_EQ(index->nodes[4].area, 1u);
  EXPECT_EQ(index->nodes[4].parent, 2u);
  EXPECT_EQ(index->nodes[5].area, 3u);
  EXPECT_EQ(index->nodes[5].parent, 0u);
  EXPECT_EQ(index->status[2], 0);
  EXPECT_EQ(index->status[5], 0);
  EXPECT_EQ(index->status[3], 0);
  EXPECT_EQ(index->status[1], 1);

  GreyImage8* out = createGreyImage8(4, 2);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(maxtreeSubtractRule(*index, *g, *out, 2), 0);
  // Kept nodes give their height above the root; the single 9 takes its parent's 4.
  const unsigned char residue[8] = {6, 6, 0, 4, 6, 0, 4, 4};
  EXPECT_TRUE(std::equal(out->data, out->data + 8, residue));
  ASSERT_EQ(maxtreeAreaRule(*index, *g, *out, 2), 0);
  const unsigned char opened[8] = {9, 9, 3, 7, 9, 3, 7, 7};
  EXPECT_TRUE(std::equal(out->data, out->data + 8, opened));
  releaseGreyImage8(out);
  releaseMaxtreeIndex(index);
  releaseGreyImage8(g);
}

TEST(Maxtree, NeighboursInOrderRightUpLeftDown) {
  int out[4];
  ASSERT_EQ(neighbours4(3, 9, 4, out), 4);
  EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{5, 1, 3, 7}));
  ASSERT_EQ(neighbours4(3, 9, 0, out), 2);
  EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{1, 3}));
  ASSERT_EQ(neighbours4(3, 9, 8, out), 2);
  EXPECT_EQ(std::vector<int>(out, out + 2), (std::vector<int>{5, 7}));
}

TEST(Maxtree, QueueSetSlicesByHistogram) {
  std::int32_t histogram[256] = {};
  histogram[0] = 2;
  histogram[5] = 3;
  LevelQueues* q = HQueueCreate(5, histogram);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->queue[0].pixels, q->storage);
  EXPECT_EQ(q->queue[5].pixels, q->storage + 2);
  EXPECT_EQ(q->queue[255].pixels, q->storage + 5);
  EXPECT_EQ(q->queue[5].head, 0);
  EXPECT_EQ(q->queue[5].tail, 0);
  releaseLevelQueues(q);
  histogram[9] = 1;  // more pixels than the count
  EXPECT_EQ(HQueueCreate(5, histogram), nullptr);
}

}  // namespace
