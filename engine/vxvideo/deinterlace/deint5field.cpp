/*
 * Rebuilds the lines between the lines of one field by ranking candidate samples per pixel and
 * blending the ones kept. The public entries check their pointers, gather the settings in a Params
 * and run a Core made for that one call. Core::run writes the line average, smooths all fields,
 * inserts spatial and then motion candidates into the rank stack, and takes the weighted mean.
 * Each candidate is built in the same key, weight key and sample planes of Work, so it has to be
 * inserted before the next one is made. Overloads on the plane records hide the differences
 * between the three sample layouts.
 */
#include "vxvideo/deinterlace/deint5field.h"

#include <cmath>
#include <vector>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/enlarge/enlarge.h"
#include "vxvideo/cores/rankstack.h"
#include "vxvideo/cores/srplanes.h"
#include "vxvideo/cores/tvsharpen.h"
#include "vxvideo/deinterlace/dikernels.h"
#include "vxvideo/deinterlace/fieldkernels.h"

namespace {

// Motion samples are read outside the window, so this margin bounds the displacements. With a
// global motion of at most 4 per axis, the farthest is 2 * 3 + 4 * 4 = 22 pixels, from the
// half-line velocities.
constexpr int kOrigin = 32;       // the window's first pixel in every plane
constexpr int kSearchInset = 20;  // the motion search's block, inset in the planes
constexpr int kSearchRange = 4;
// Indexed by the absolute deviation from the global motion, which must stay within 0..5; the
// sweeps below reach at most 4.
constexpr double kDirectionFactor[6] = {1.0, 1.0, 1.05, 1.1, 1.15, 1.2};
constexpr double kSpatialFactor[5] = {1.1, 1.0, 1.0, 1.0, 1.1};  // directions -2..2

// The values index both the field array and Work::smoothed, so the two must keep the same order.
// Indices 3 and 7 are prev3 and next3, which feed the motion search but give no samples.
enum Slot { kCentre = 0, kPrev1 = 1, kPrev2 = 2, kPrev4 = 4, kNext1 = 5, kNext2 = 6, kNext4 = 8 };

struct Offset {
  int x;
  int y;
};

// One motion candidate: the main field sampled at a, checked against the second field at b
// (the next field of the trajectory) and the check field at k on the other side in time;
// (vx, vy) indexes its weight factor.
struct Trajectory {
  // Slot values; each picks a field together with its smoothed plane.
  int main, second, check;
  Offset a, b, k;
  int vx, vy;
};

// The motion candidates in insert order: whole-pixel velocities around (mvx, mvy) through the
// nearest fields, then half-line velocities through the fields of the centre's parity.
std::vector<Trajectory> trajectories(int mvx, int mvy, int sweepX) {
  // Gives 10 * (2 * sweepX + 1) + 16 entries: 86 for a sweep of 3 and 106 for a sweep of 4.
  std::vector<Trajectory> t;
  for (int dx = -sweepX; dx <= sweepX; ++dx)
    for (int dy = -2; dy <= 2; ++dy) {
      // u leads back in time and v forward. With motion (1, 0) and dx = dy = 0, u is (-1, 0):
      // prev1 is read at (-1, 0), prev2 at twice that, (-2, 0), and next1 at (1, 0), all on one
      // straight line through the pixel.
      const Offset u{dx - mvx, dy - mvy}, v{dx + mvx, dy + mvy};
      // dx and dy, not the full displacement, go in as the velocity, so the weight grows with the
      // distance from the global motion and not with the motion itself.
      t.push_back({kPrev1, kPrev2, kNext1, u, {2 * u.x, 2 * u.y}, {-u.x, -u.y}, dx, dy});
      t.push_back({kNext1, kNext2, kPrev1, v, {2 * v.x, 2 * v.y}, {-v.x, -v.y}, dx, dy});
    }
  // These displacements span two field periods. The odd values of a therefore give half-pixel
  // steps per field, which the whole-pixel sweep above does not reach.
  for (int a : {-3, -1, 1, 3})
    for (int j = 0; j <= 1; ++j) {
      // Fields of the centre's parity have no row level with the between-line, so j picks the row
      // above (0) or below (1) and the check field takes the opposite one. Without global motion,
      // a = 1 and j = 0 read prev2 at (1, 0) and next2 at (-1, 1).
      t.push_back({kPrev2,
                   kPrev4,
                   kNext2,
                   {a - 2 * mvx, j - 2 * mvy},
                   {2 * a - 4 * mvx, 2 * j - 1 - 4 * mvy},
                   {2 * mvx - a, 1 - j + 2 * mvy},
                   a,
                   0});
      t.push_back({kNext2,
                   kNext4,
                   kPrev2,
                   {a + 2 * mvx, j + 2 * mvy},
                   {2 * a + 4 * mvx, 2 * j - 1 + 4 * mvy},
                   {-a - 2 * mvx, 1 - j - 2 * mvy},
                   a,
                   0});
    }
  return t;
}

// ---- Layout-specific steps, overloaded on the plane records -------------------------------
template <class T>
void lineAverage(const ImPlane<T>& centre, ImPlane<T>& between) {
  // Averages each row with the one below it, so there is one result row fewer than input rows and
  // a single row has nothing to pair with.
  const ImSize s = centre.size;
  if (s.height < 2) return;
  imaging::addScaled(centre.data, centre.step, centre.row(1), centre.step, between.data, between.step,
                     {s.width, s.height - 1}, 1);
}
void lineAverage(const ImPlane3<unsigned char>& centre, ImPlane3<unsigned char>& between) {
  filterPhase3P_8u(centre, between, 0, 1);
}

void smooth(const ImPlane<short>& src, ImPlane<short>& dst) { gauss3x3_16s(src, dst); }
void smooth(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst) { gauss3x3_8u(src, dst); }
// Triples are smoothed from their luma alone, so the motion search sees a single plane in every
// layout.
void smooth(const ImPlane3<unsigned char>& src, ImPlane<unsigned char>& dst) { gauss3x3_8uLuma(src, dst); }

// Expects the ten planes in the order of Work::smoothed: the centre and the line average are
// passed first, then the eight neighbours, nearest first on each side.
void motionSearch(const ImPlane<short>* s, const ImSize& size, int* u, int* v) {
  fieldMotionSearch_16s(s[0], s[9], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], kSearchInset, kSearchInset, &size,
                        kSearchRange, kSearchRange, u, v);
}
void motionSearch(const ImPlane<unsigned char>* s, const ImSize& size, int* u, int* v) {
  fieldMotionSearch_8u(s[0], s[9], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], kSearchInset, kSearchInset, &size,
                       kSearchRange, kSearchRange, u, v);
}

// The stack covers only the window, whose origin in the full planes is handed over here. The
// insert, clip and mean overloads below work on all its levels, 0 to levelCount - 1.
void stackInit(RankStack_16s& st, ImSize win, int levels, bool keepMap) {
  rankStackInit_16s(st, win.width, win.height, kOrigin, kOrigin, levels, true, keepMap);
}
void stackInit(RankStack_8u& st, ImSize win, int levels, bool keepMap) {
  rankStackInit_8u(st, win.width, win.height, kOrigin, kOrigin, levels, true, keepMap);
}
void stackInit(RankStack_8uP3& st, ImSize win, int levels, bool keepMap) {
  rankStackInit_8uP3(st, win.width, win.height, kOrigin, kOrigin, levels, true, keepMap);
}
void stackFree(RankStack_16s& st) { rankStackFree_16s(st); }
void stackFree(RankStack_8u& st) { rankStackFree_8u(st); }
void stackFree(RankStack_8uP3& st) { rankStackFree_8uP3(st); }
void stackInsert(RankStack_16s& st, const ImPlane<short>& k, const ImPlane<short>& s, const ImPlane<short>& w) {
  rankStackInsert_16s(st, k, s, w, 0, st.levelCount - 1);
}
void stackInsert(RankStack_8u& st, const ImPlane<unsigned char>& k, const ImPlane<unsigned char>& s,
                 const ImPlane<unsigned char>& w) {
  rankStackInsert_8u(st, k, s, w, 0, st.levelCount - 1);
}
void stackInsert(RankStack_8uP3& st, const ImPlane<unsigned char>& k, const ImPlane3<unsigned char>& s,
                 const ImPlane<unsigned char>& w) {
  rankStackInsert_8uP3(st, k, s, w, 0, st.levelCount - 1);
}
void stackClip(RankStack_16s& st, const ImPlane<short>& lo, const ImPlane<short>& hi) {
  rankStackClip_16s(st, lo, hi, 0, st.levelCount - 1);
}
void stackClip(RankStack_8u& st, const ImPlane<unsigned char>& lo, const ImPlane<unsigned char>& hi) {
  rankStackClip_8u(st, lo, hi, 0, st.levelCount - 1);
}
void stackClip(RankStack_8uP3& st, const ImPlane3<unsigned char>& lo, const ImPlane3<unsigned char>& hi) {
  rankStackClip_8uP3(st, lo, hi, 0, st.levelCount - 1);
}
// ref is input and output at once: it must still hold the line average on entry, and its window
// holds the blend afterwards.
void stackMean(RankStack_16s& st, float spread, float refWeight, ImPlane<short>& ref) {
  rankStackWeightedMean_16s(st, spread, refWeight, ref, nullptr, 0, st.levelCount - 1);
}
void stackMean(RankStack_8u& st, float spread, float refWeight, ImPlane<unsigned char>& ref) {
  rankStackWeightedMean_8u(st, spread, refWeight, ref, nullptr, 0, st.levelCount - 1);
}
void stackMean(RankStack_8uP3& st, float spread, float refWeight, ImPlane3<unsigned char>& ref) {
  rankStackWeightedMean_8uP3(st, spread, refWeight, ref, nullptr, 0, st.levelCount - 1);
}

// The range of the two vertical neighbours: a copy of the centre window one row down, then the
// per-pixel minimum and maximum with the window itself (ties keep the line below).
template <class T>
void clipBounds(const ImPlane<T>& centre, ImPlane<T>& lower, ImPlane<T>& upper, ImPlane<unsigned char>& mask) {
  const imaging::Size roi = toSize(lower.size);
  imaging::copy(pixelAt(centre, kOrigin, kOrigin + 1), centre.step, lower.data, lower.step, roi);
  imaging::copy(lower.data, lower.step, upper.data, upper.step, roi);
  // With 10 in row r and 14 in row r + 1, lower becomes 10 and upper 14, so a spatial sample of 20
  // is brought back to 14.
  minShiftedPlane(centre, kOrigin, kOrigin, lower, mask);
  maxShiftedPlane(centre, kOrigin, kOrigin, upper, mask);
}
void clipBounds(const ImPlane3<unsigned char>& centre, ImPlane3<unsigned char>& lower, ImPlane3<unsigned char>& upper,
                ImPlane<unsigned char>& mask) {
  const imaging::Size roi = toSize(lower.size);
  for (int c = 0; c < 3; ++c) {
    imaging::copy(srplanes::at(centre, c, kOrigin, kOrigin + 1), centre.step, lower.plane(c), lower.step, roi);
    imaging::copy(lower.plane(c), lower.step, upper.plane(c), upper.step, roi);
  }
  minShiftedPlanes3(centre, kOrigin, kOrigin, lower, mask);
  maxShiftedPlanes3(centre, kOrigin, kOrigin, upper, mask);
}

// The stack's weight map into the window of a result (the third plane of a triple).
template <class T>
void putWeightMap(const ImPlane<T>& map, ImPlane<T>& result) {
  imaging::copy(map.data, map.step, pixelAt(result, kOrigin, kOrigin), result.step, toSize(map.size));
}
// Only the third plane is overwritten; the first two keep their picture samples.
void putWeightMap(const ImPlane<unsigned char>& map, ImPlane3<unsigned char>& result) {
  imaging::copy(map.data, map.step, srplanes::at(result, 2, kOrigin, kOrigin), result.step, toSize(map.size));
}

void allocLike(ImPlane<short>& p, ImSize s) { allocPlane(p, s.width, s.height); }
void allocLike(ImPlane<unsigned char>& p, ImSize s) { allocPlane(p, s.width, s.height); }
void allocLike(ImPlane3<unsigned char>& p, ImSize s) { allocPlanes3(p, s.width, s.height); }

// Tells a single plane from a triple by its data member, so that Work can free either kind through
// one call.
template <class Rec>
void release(Rec& r) {
  if constexpr (requires { r.data; })
    freePlane(&r);
  else
    freePlanes3(&r);
}

// The work of one call: ten smoothed planes (the centre, the eight neighbours, the line
// average), the window planes and the stack, all released with the record.
template <class Plane, class T, class Stack>
struct Work {
  ImPlane<T> smoothed[10];  // 0 centre, 1..8 prev1..next4, 9 the line average
  ImPlane<T> key, weightKey, scratch;
  ImPlane<unsigned char> mask8;
  Plane sample, lower, upper;
  Stack stack{};
  // Set only once stackInit has returned. If an allocation before it throws, the destructor then
  // leaves the uninitialised stack alone.
  bool stackMade = false;
  Work() = default;
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  // Also runs after the early returns of run, when no plane was allocated, so it relies on
  // default-made records being acceptable to the free functions.
  ~Work() {
    for (auto& s : smoothed) freePlane(&s);
    for (auto* p : {&key, &weightKey, &scratch}) freePlane(p);
    freePlane(&mask8);
    release(sample);
    release(lower);
    release(upper);
    if (stackMade) stackFree(stack);
  }
};

// chromaWeight and costSigmas are read only in the three-plane branches; the single-plane entries
// pass 0 and null for them.
struct Params {
  float spread, refWeight;
  int levelCount;
  float balance;
  int keepWeightMap;
  float chromaWeight;
  const float* costSigmas;
};

// Initialised as an aggregate, so the order of the data members must match the braces in
// singlePlane and sr_DI5Field_8uP3. It refers to the caller's planes and settings without owning
// them, and must not outlive the call.
template <class Plane, class T, class Stack>
struct Core {
  const Plane* const* fields;  // 0 centre, 1..4 prev1..prev4, 5..8 next1..next4
  Plane& centreOut;
  Plane& betweenOut;
  const Params& p;
  Work<Plane, T, Stack> w;
  ImSize win;

  static constexpr bool kThree = !std::is_same_v<Plane, ImPlane<T>>;

  // Fills the key, weight key and sample for edge direction t from the pair (t, 0) and (-t, 1).
  // The pair lies symmetrically about the missing pixel: t = 1 joins the right neighbour above
  // with the left neighbour below, and t = 0 is the vertical pair.
  void spatial(int t, int weight, int penalty) {
    const ImPlane<T>& sC = w.smoothed[0];
    const ImPlane<T>& sB = w.smoothed[9];
    if constexpr (kThree) {
      // The chroma weight in 64ths: 0.5 gives 32. It has to stay below 4.0 to fit the byte.
      const auto cw = static_cast<unsigned char>(static_cast<int>(std::trunc(64.0f * p.chromaWeight)));
      diSpatialCandidate_8uP3(*fields[kCentre], sC, sB, &win, p.costSigmas[0], cw, static_cast<T>(weight),
                              static_cast<T>(penalty), kOrigin, kOrigin, t, 0, -t, 1, w.key, w.weightKey, w.sample,
                              w.scratch);
    } else if constexpr (sizeof(T) == 2) {
      diSpatialCandidate_16s(*fields[kCentre], sC, sB, &win, static_cast<T>(weight), static_cast<T>(penalty), kOrigin,
                             kOrigin, t, 0, -t, 1, w.key, w.weightKey, w.sample);
    } else {
      diSpatialCandidate_8u(*fields[kCentre], sC, sB, &win, static_cast<T>(weight), static_cast<T>(penalty), kOrigin,
                            kOrigin, t, 0, -t, 1, w.key, w.weightKey, w.sample);
    }
  }

  // Fills the same three planes as spatial, from the three fields of one trajectory, each read at
  // its own displacement from the window.
  void motion(const Trajectory& tr, int weight) {
    const ImPlane<T>* s = w.smoothed;
    if constexpr (kThree) {
      const auto cw = static_cast<unsigned char>(static_cast<int>(std::trunc(64.0f * p.chromaWeight)));
      diMotionCandidate_8uP3(*fields[kCentre], s[0], s[9], kOrigin, kOrigin, &win, p.costSigmas[1], cw,
                             static_cast<T>(weight), *fields[tr.main], s[tr.main], tr.a.x, tr.a.y, *fields[tr.second],
                             s[tr.second], tr.b.x, tr.b.y, *fields[tr.check], s[tr.check], tr.k.x, tr.k.y, w.key,
                             w.weightKey, w.sample, w.scratch);
    } else if constexpr (sizeof(T) == 2) {
      diMotionCandidate_16s(*fields[kCentre], s[0], s[9], kOrigin, kOrigin, &win, static_cast<T>(weight),
                            *fields[tr.main], s[tr.main], tr.a.x, tr.a.y, *fields[tr.second], s[tr.second], tr.b.x,
                            tr.b.y, *fields[tr.check], s[tr.check], tr.k.x, tr.k.y, w.key, w.weightKey, w.sample,
                            w.scratch);
    } else {
      diMotionCandidate_8u(*fields[kCentre], s[0], s[9], kOrigin, kOrigin, &win, static_cast<T>(weight),
                           *fields[tr.main], s[tr.main], tr.a.x, tr.a.y, *fields[tr.second], s[tr.second], tr.b.x,
                           tr.b.y, *fields[tr.check], s[tr.check], tr.k.x, tr.k.y, w.key, w.weightKey, w.sample,
                           w.scratch);
    }
  }

  // Returns 0 only when the sizes or the level count rule the work out, and 1 otherwise, also when
  // just the line average was made.
  int run() {
    // Widened to double, so the floats nearest 0.95 and 0.05 still enable both kinds.
    const bool doSpatial = static_cast<double>(p.balance)<0.95, doMotion = static_cast<double>(p.balance)> 0.05;
    const Plane& centre = *fields[kCentre];
    // Done before any check, so that centreOut is valid on every return.
    copyPlane(centre, centreOut);
    const ImSize size = centre.size;
    // Negative for planes under 64 pixels; the test below rejects that before anything is
    // allocated. A 66 x 66 plane gives the smallest accepted window, 2 x 2.
    win = ImSize(size.width - 2 * kOrigin, size.height - 2 * kOrigin);
    // Every field is read, and betweenOut written, at the centre's size.
    bool sizesMatch = betweenOut.size == size && planeCovers(betweenOut, size.width, size.height);
    // Equal sizes alone are not enough: each record must also have a block that covers that size,
    // since the kernels read it directly.
    for (int k = 1; k <= 8; ++k)
      sizesMatch = sizesMatch && fields[k]->size == size && planeCovers(*fields[k], size.width, size.height);
    if (win.width < 2 || win.height < 2 || p.levelCount < 1 || p.levelCount > 6 || !sizesMatch) {
      copyPlane(centre, betweenOut);
      return 0;
    }
    lineAverage(centre, betweenOut);
    // The line average stands as the result here, and no weight map is written even when
    // keepWeightMap is set.
    if (p.spread < 0.50001f) return 1;

    // The smoothed planes need the full size because the search and the displaced samples read
    // outside the window; the candidate planes hold the window only.
    for (auto& s : w.smoothed) allocPlane(s, size.width, size.height);
    for (auto* q : {&w.key, &w.weightKey, &w.scratch}) allocPlane(*q, win.width, win.height);
    allocPlane(w.mask8, win.width, win.height);
    allocLike(w.sample, win);
    allocLike(w.lower, win);
    allocLike(w.upper, win);
    for (int k = 0; k <= 8; ++k) smooth(*fields[k], w.smoothed[k]);
    // Has to come after lineAverage, which fills betweenOut, and before stackMean, which
    // overwrites its window.
    smooth(betweenOut, w.smoothed[9]);
    stackInit(w.stack, win, p.levelCount, p.keepWeightMap != 0);
    w.stackMade = true;

    const DiWeightScales scales = diWeightScales(p.balance);
    if (doSpatial) {
      // Handed on as the sample type: its low 8 or 16 bits.
      const int penalty = imaging::saturate<int>(std::trunc(p.spread));
      // The steepest directions, -2 and 2, get the larger weight 70 at scale 64, against 64 for
      // the three between them.
      for (int t = -2; t <= 2; ++t) {
        spatial(t, diSpatialWeight(t, scales.spatial), penalty);
        stackInsert(w.stack, w.key, w.sample, w.weightKey);
      }
    }
    // The clip stands between the two kinds of candidates because it acts on everything already in
    // the stack. Placed after the motion loop it would also force motion samples into the range of
    // the vertical neighbours and lose detail that only the other fields show.
    clipBounds(centre, w.lower, w.upper, w.mask8);
    stackClip(w.stack, w.lower, w.upper);
    if (doMotion) {
      int mvx = 0, mvy = 0;
      // The search block reaches 12 pixels beyond the window on every side: a plane 144 wide has a
      // window of 80 and a block of 104.
      const ImSize block(size.width - 2 * kSearchInset, size.height - 2 * kSearchInset);
      motionSearch(w.smoothed, block, &mvx, &mvy);
      // Triples sweep one pixel farther to each side than single planes.
      for (const Trajectory& tr : trajectories(mvx, mvy, kThree ? 4 : 3)) {
        motion(tr, diMotionWeight(tr.vx, tr.vy, scales.motion));
        stackInsert(w.stack, w.key, w.sample, w.weightKey);
      }
    }
    // betweenOut has not been written since lineAverage, so its window still supplies the
    // reference.
    stackMean(w.stack, p.spread, p.refWeight, betweenOut);
    // For single planes the map replaces the picture in both windows, the rebuilt lines as well as
    // the copy of the centre. It exists only because stackInit was given the same flag.
    if (p.keepWeightMap != 0) {
      putWeightMap(w.stack.weightMap, betweenOut);
      putWeightMap(w.stack.weightMap, centreOut);
    }
    return 1;
  }
};

// Looks at the pointers alone and must pass before Core is built, which binds references to both
// outputs.
template <class Plane>
bool allGiven(const Plane* const fields[9], const Plane* centreOut, const Plane* betweenOut) {
  for (int k = 0; k < 9; ++k)
    if (!fields[k]) return false;
  return centreOut && betweenOut;
}

template <class T>
int singlePlane(const ImPlane<T>* const fields[9], ImPlane<T>* centreOut, ImPlane<T>* betweenOut, const Params& p) {
  using S = std::conditional_t<sizeof(T) == 2, RankStack_16s, RankStack_8u>;
  // The two empty braces stand for the work record and the window size, which run fills.
  Core<ImPlane<T>, T, S> core{fields, *centreOut, *betweenOut, p, {}, {}};
  return core.run();
}

}  // namespace

// At most one scale rises above 64. A balance of 0.75 gives spatial 96 and motion 64, 0.25 gives
// the reverse, and at 0.5 both are 64, so there is no jump where the cases meet.
DiWeightScales diWeightScales(float balance) {
  // Single precision, as the truncation depends on it.
  return {balance <= 0.5f ? 64 : static_cast<int>(128.0f * balance),
          balance > 0.5f ? 64 : static_cast<int>(128.0f * (1.0f - balance))};
}

// t must lie in -2..2. Adding 0.499 before truncation rounds to nearest with exact halves going
// down: 1.1 * 64 + 0.499 = 70.899 gives 70.
int diSpatialWeight(int t, int scale) { return static_cast<int>(std::trunc(kSpatialFactor[t + 2] * scale + 0.499)); }

// Even zero deviation costs sqrt(2) * 64 + 0.499, which truncates to 91, more than a spatial
// candidate at the same scale. For balances within 0..1 the largest weight used is 199, for (4, 2)
// at scale 128, so it still fits an 8-bit sample.
int diMotionWeight(int dx, int dy, int scale) {
  const double fx = kDirectionFactor[std::abs(dx)], fy = kDirectionFactor[std::abs(dy)];
  return static_cast<int>(std::trunc(std::sqrt(fx * fx + fy * fy) * scale + 0.499));
}

int sr_DI5Field_16s(const ImPlane<short>* centre, const ImPlane<short>* prev1, const ImPlane<short>* prev2,
                    const ImPlane<short>* prev3, const ImPlane<short>* prev4, const ImPlane<short>* next1,
                    const ImPlane<short>* next2, const ImPlane<short>* next3, const ImPlane<short>* next4,
                    ImPlane<short>* centreOut, ImPlane<short>* betweenOut, float spread, float refWeight,
                    int levelCount, float balance, int keepWeightMap) {
  // This order defines the Slot numbers and must not change on its own.
  const ImPlane<short>* fields[9] = {centre, prev1, prev2, prev3, prev4, next1, next2, next3, next4};
  if (!allGiven(fields, centreOut, betweenOut)) return 0;
  return singlePlane(fields, centreOut, betweenOut,
                     {spread, refWeight, levelCount, balance, keepWeightMap, 0.0f, nullptr});
}

int sr_DI5Field_8u(const ImPlane<unsigned char>* centre, const ImPlane<unsigned char>* prev1,
                   const ImPlane<unsigned char>* prev2, const ImPlane<unsigned char>* prev3,
                   const ImPlane<unsigned char>* prev4, const ImPlane<unsigned char>* next1,
                   const ImPlane<unsigned char>* next2, const ImPlane<unsigned char>* next3,
                   const ImPlane<unsigned char>* next4, ImPlane<unsigned char>* centreOut,
                   ImPlane<unsigned char>* betweenOut, float spread, float refWeight, int levelCount, float balance,
                   int keepWeightMap) {
  const ImPlane<unsigned char>* fields[9] = {centre, prev1, prev2, prev3, prev4, next1, next2, next3, next4};
  if (!allGiven(fields, centreOut, betweenOut)) return 0;
  return singlePlane(fields, centreOut, betweenOut,
                     {spread, refWeight, levelCount, balance, keepWeightMap, 0.0f, nullptr});
}

int sr_DI5Field_8uP3(const ImPlane3<unsigned char>* centre, const ImPlane3<unsigned char>* prev1,
                     const ImPlane3<unsigned char>* prev2, const ImPlane3<unsigned char>* prev3,
                     const ImPlane3<unsigned char>* prev4, const ImPlane3<unsigned char>* next1,
                     const ImPlane3<unsigned char>* next2, const ImPlane3<unsigned char>* next3,
                     const ImPlane3<unsigned char>* next4, ImPlane3<unsigned char>* centreOut,
                     ImPlane3<unsigned char>* betweenOut, float spread, float refWeight, float chromaWeight,
                     int levelCount, float balance, const float* costSigmas, int keepWeightMap) {
  const ImPlane3<unsigned char>* fields[9] = {centre, prev1, prev2, prev3, prev4, next1, next2, next3, next4};
  // costSigmas is tested here because the spatial candidates read its first entry and the motion
  // candidates its second without a further check.
  if (!allGiven(fields, centreOut, betweenOut) || !costSigmas) return 0;
  const Params p{spread, refWeight, levelCount, balance, keepWeightMap, chromaWeight, costSigmas};
  Core<ImPlane3<unsigned char>, unsigned char, RankStack_8uP3> core{fields, *centreOut, *betweenOut, p, {}, {}};
  return core.run();
}
