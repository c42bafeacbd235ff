/*
 * Runs the block walk of CNLBase through a subclass that records its calls, then compares the
 * recording with values computed directly. proc drives three overrides: allocWorkspace opens a
 * list of calls, TFdoABlock appends to it, and freeWorkspace moves it into strips, so one entry of
 * strips stands for one workspace. The tests read strips, directly or through inOrder, once proc
 * has returned or raised. They cover the distances, independence from the strip count, refused
 * arguments, and release of workspaces after an exception.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "nlfixtures.h"
#include "ovenhlib/nonlocal/NLBase.h"
#include "raised.h"
#include "vxdll/exportguard.h"

namespace {

using nltest::Plane;

// Holds one TFdoABlock call with its own copy of the map, because the walk goes on to use that map
// for later blocks. The defaulted equality compares the floats exactly, without tolerance.
struct Call {
  int refX, refY, winX, winY;
  float refEnergy;
  std::vector<float> map;  // searchWidth x searchHeight, row by row
  bool operator==(const Call&) const = default;
};

// Records every call of the walk, strip by strip.
class Recorder : public CNLBase {
 public:
  using CNLBase::CNLBase;
  using CNLBase::proc;
  // Counted from 0 within one workspace, so 3 raises at the fourth call of a strip. The default -1
  // never equals a list size.
  int throwAtCall = -1;  // raises int 42 at that call of a strip
  std::vector<std::vector<Call>> strips;
  std::atomic<int> allocated{0};

  // The strips' calls one after the other, in image order.
  std::vector<Call> inOrder() {
    // Empty strips must go first, since the sort reads a[0]. This shrinks strips itself, so count
    // the strips before calling.
    std::erase_if(strips, [](const auto& s) { return s.empty(); });
    std::sort(strips.begin(), strips.end(), [](const auto& a, const auto& b) { return a[0].refY < b[0].refY; });
    std::vector<Call> all;
    for (auto& s : strips) all.insert(all.end(), s.begin(), s.end());
    return all;
  }

 protected:
  void* allocWorkspace() override {
    ++allocated;
    return new std::vector<Call>;
  }
  void TFdoABlock(void* w, int refX, int refY, int winX, int winY, float refEnergy, GIMG<float>& map) override {
    auto& calls = *static_cast<std::vector<Call>*>(w);
    // Raised before the append, so a failing strip holds exactly throwAtCall entries.
    if (static_cast<int>(calls.size()) == throwAtCall) throw 42;
    calls.push_back({refX, refY, winX, winY, refEnergy, nltest::samples(map)});
    map.row(0)[0] = -1;  // the walk must rebuild the map for the next block
  }
  void freeWorkspace(void* w) override {
    auto* calls = static_cast<std::vector<Call>*>(w);
    // Strips may end at the same time on different threads, so the shared list needs the lock.
    // Empty and interrupted lists are stored too, which lets a test compare the size of strips
    // with allocated.
    std::lock_guard<std::mutex> lock(mutex_);
    strips.push_back(std::move(*calls));
    delete calls;
  }

 private:
  std::mutex mutex_;
};

// Sums squared differences in double, so that the reference's own rounding stays far below the
// float error being measured. Coordinates count from the region of interest, as those of the walk
// do.
double blockSsd(const std::vector<GIMG<float>*>& planes, int ax, int ay, int bx, int by, int b) {
  double s = 0;
  for (const GIMG<float>* p : planes)
    for (int i = 0; i < b; ++i)
      for (int j = 0; j < b; ++j) {
        const double d = static_cast<double>(p->roiRow(ay + i)[ax + j]) - p->roiRow(by + i)[bx + j];
        s += d * d;
      }
  return s;
}

double blockEnergy(const std::vector<GIMG<float>*>& planes, int x, int y, int b) {
  double s = 0;
  for (const GIMG<float>* p : planes)
    for (int i = 0; i < b; ++i)
      for (int j = 0; j < b; ++j) s += static_cast<double>(p->roiRow(y + i)[x + j]) * p->roiRow(y + i)[x + j];
  return s;
}

struct MapCase {
  // roiOffset is added to both sides of the plane and then shifted away, so width and height
  // describe the region the walk sees: 37 x 41 with offset 3 comes from a plane of 40 x 44.
  int planes, width, height, block, search, roiOffset;
};

TEST(NLBase, DistanceMapsAreBruteForceSsdsOverOneToThreePlanes) {
  for (const MapCase c :
       {MapCase{1, 45, 38, 5, 16, 0}, {2, 37, 41, 6, 13, 3}, {3, 16, 16, 5, 16, 0}, {1, 300, 40, 8, 32, 0}}) {
    SCOPED_TRACE(testing::Message() << c.planes << " planes " << c.width << "x" << c.height);
    std::vector<Plane> owned;
    std::vector<GIMG<float>*> planes;
    for (int p = 0; p < c.planes; ++p) {
      // Values far from 0 make the energies large against the distances, as in photographs.
      Plane noise = nltest::randomPlane(c.width + c.roiOffset, c.height + c.roiOffset, 17 + p);
      owned.push_back(
          nltest::makePlane(noise->width, noise->height, [&](int x, int y) { return 0.5 + 0.5 * noise->row(y)[x]; }));
      owned.back()->shiftRoi(c.roiOffset, c.roiOffset);
      planes.push_back(owned.back().get());
    }
    Recorder rec(c.block, c.search);
    ASSERT_EQ(rec.proc(planes.data(), c.planes), 0);
    const std::vector<Call> calls = rec.inOrder();
    ASSERT_FALSE(calls.empty());
    // Number of offsets at which a whole block fits the window: 16 - 5 + 1 = 12, so 0 to 11 are
    // valid and 12 to 15 are not.
    const int validW = c.search - c.block + 1, validH = validW;
    bool reachedRight = false, reachedBottom = false;
    double worst = 0;
    for (const Call& k : calls) {
      ASSERT_TRUE(k.winX >= 0 && k.winY >= 0 && k.winX + c.search <= c.width && k.winY + c.search <= c.height);
      // The reference block itself must lie at a valid offset, so the map includes its distance to
      // itself.
      ASSERT_TRUE(k.refX >= k.winX && k.refX - k.winX < validW && k.refY >= k.winY && k.refY - k.winY < validH);
      reachedRight |= k.refX == c.width - c.block;
      reachedBottom |= k.refY == c.height - c.block;
      const double e = blockEnergy(planes, k.refX, k.refY, c.block);
      EXPECT_NEAR(k.refEnergy, e, 1e-6 * e);
      for (int dy = 0; dy < c.search; ++dy)
        for (int dx = 0; dx < c.search; ++dx) {
          const float d = k.map[dy * c.search + dx];
          if (dx >= validW || dy >= validH) {
            ASSERT_EQ(d, k.refEnergy) << "outside the valid region";
            continue;
          }
          const double ref = blockSsd(planes, k.refX, k.refY, k.winX + dx, k.winY + dy, c.block);
          // The error is taken relative to both block energies. A distance near 0 is what remains
          // after these large terms cancel, so dividing by the distance would exaggerate the
          // rounding.
          const double scale = e + blockEnergy(planes, k.winX + dx, k.winY + dy, c.block);
          worst = std::max(worst, std::abs(d - ref) / scale);
        }
    }
    // Float cancellation of energies against the correlation: a few units of 2^-24 of the energies.
    EXPECT_LT(worst, 2e-6);
    EXPECT_TRUE(reachedRight && reachedBottom) << "edge blocks are clamped to end flush with the image";
    // The window fills the image, so the origin is its only possible position.
    if (c.width == c.search && c.height == c.search) {
      for (const Call& k : calls) EXPECT_TRUE(k.winX == 0 && k.winY == 0);
    }
  }
}

TEST(NLBase, OneStripMakesTheCallsOfFourStripsInTurn) {
  Plane plane = nltest::randomPlane(90, 77, 3);
  GIMG<float>* planes[] = {plane.get()};
  std::vector<Call> byStrips[2];
  for (int i = 0; i < 2; ++i) {
    Recorder rec(6, 16);
    rec.stripCount = i == 0 ? 1 : 4;
    ASSERT_EQ(rec.proc(planes, 1), 0);
    EXPECT_EQ(rec.strips.size(), static_cast<std::size_t>(rec.stripCount));
    byStrips[i] = rec.inOrder();
  }
  // Keeps the comparison below from passing on two empty or tiny recordings.
  ASSERT_GT(byStrips[0].size(), 100u);
  EXPECT_TRUE(byStrips[0] == byStrips[1]);
}

TEST(NLBase, RefusedCallsAndGeometries) {
  // A listed engine code, so that an export turns it into a documented result.
  EXPECT_EQ(raisedCode([] { Recorder(8, 10); }), errUnitSettings) << "search below block + step";
  EXPECT_EQ(raisedCode([] { Recorder(1, 10); }), errUnitSettings);
  // The comma expression gives the lambda an int result, although the constructor is expected to
  // raise first.
  EXPECT_EQ(exportResult([] { return Recorder(8, 10), 1; }), -878);

  Recorder rec(5, 16);
  Plane a = nltest::randomPlane(20, 20, 1), b = nltest::randomPlane(20, 21, 2), small = nltest::randomPlane(15, 30, 3);
  GIMG<float>* four[] = {a.get(), a.get(), a.get(), a.get()};
  GIMG<float>* mixed[] = {a.get(), b.get()};
  GIMG<float>* tooSmall[] = {small.get()};
  GIMG<float>* missing[] = {a.get(), nullptr};
  EXPECT_EQ(rec.proc(four, 0), nlBadArgument);
  EXPECT_EQ(rec.proc(four, 4), nlBadArgument);
  EXPECT_EQ(rec.proc(missing, 2), nlBadArgument);
  EXPECT_EQ(rec.proc(mixed, 2), nlSizeMismatch);
  // The plane is 15 wide, one less than the search window of 16.
  EXPECT_EQ(rec.proc(tooSmall, 1), nlSizeMismatch);
  // 5 + 12 = 17 exceeds the search size of 16, while the step of 2 set afterwards needs only 7.
  rec.stepX = 12;  // the window no longer holds a block and its step
  EXPECT_EQ(rec.proc(four, 1), nlBadArgument);
  rec.stepX = 2;
  EXPECT_TRUE(rec.strips.empty()) << "a refused walk makes no call";

  // Back to the defaults: the plans no longer match the search size until replanned.
  Plane big = nltest::randomPlane(40, 40, 4);
  GIMG<float>* bigPlanes[] = {big.get()};
  // The defaults bring a search size of 32, as the map size below shows, while the plans were made
  // for 16. planSearchFFT has to run before proc accepts the plane.
  rec.setDefaults();
  EXPECT_EQ(rec.proc(bigPlanes, 1), nlBadArgument);
  rec.planSearchFFT();
  EXPECT_EQ(rec.fftStride, 34);
  EXPECT_EQ(rec.proc(bigPlanes, 1), 0);
  EXPECT_EQ(rec.inOrder().front().map.size(), 32u * 32u);
}

TEST(NLBase, AFailureInsideTheWalkReachesTheCaller) {
  Plane plane = nltest::randomPlane(64, 64, 5);
  GIMG<float>* planes[] = {plane.get()};
  Recorder rec(6, 16);
  rec.stripCount = 4;
  rec.throwAtCall = 3;
  try {
    rec.proc(planes, 1);
    FAIL() << "nothing raised";
  } catch (int e) {
    EXPECT_EQ(e, 42);
  }
  // Without an allocation the next comparison would pass as 0 against 0.
  EXPECT_GE(rec.allocated, 1);
  EXPECT_EQ(rec.strips.size(), static_cast<std::size_t>(rec.allocated.load())) << "a workspace was not released";
}

}  // namespace
