/*
 * Moves samples between plane records: copies, sample-type conversions, border filling, per-pixel
 * minimum and maximum, ranked insertion and blending, with the sample loops left to the imaging
 * primitives. Assignments go through resizeTo, which fits the destination, and then copyOrConvert,
 * which fills it. The other operations check sizes and blocks first, so a refusal comes before the
 * first write, and only then form row pointers and call the primitives. Selections run in two
 * steps, a compare that fills the caller's mask and a masked copy that reads it. Nothing is kept
 * between calls: the mask and the accumulator are caller-owned scratch whose old contents over the
 * worked area are lost.
 */
#include "ovutils/containers/implaneops.h"

#include <algorithm>
#include <type_traits>

#include "imaging/arith.h"
#include "imaging/compare.h"
#include "imaging/convert.h"
#include "imaging/copy.h"

namespace {

using imaging::CmpOp;
using imaging::Size;

// A record with such a size may have no block, so callers ask this before they form a row pointer
// or call a primitive.
bool isEmpty(ImSize s) { return s.width <= 0 || s.height <= 0; }

// The destination takes `size`, keeping its block when it already has one of that size. A
// record left with the size but no block by a failed allocation is allocated again rather
// than taken for a usable one.
template <class T>
void resizeTo(ImPlane<T>& dst, ImSize size, int channels = 1) {
  // The match is on the size in pixels alone; `channels` counts only when a new block is
  // allocated. An empty size needs no block, so a null pointer is accepted there.
  if (dst.size == size && (dst.data || isEmpty(size))) return;
  // The old block goes before the new one is requested, so the former contents cannot be recovered
  // if the allocation throws.
  freePlane(&dst);
  allocPlane(dst, size.width, size.height, channels);
}

template <class T>
void resizeTo(ImPlane3<T>& dst, ImSize size) {
  // p0 stands for all three planes here, as it does in planeCovers.
  if (dst.size == size && (dst.p0 || isEmpty(size))) return;
  freePlanes3(&dst);
  allocPlanes3(dst, size.width, size.height);
}

// The branch is chosen at compile time from the two sample types: equal types are copied
// unchanged, different ones go through the rounding and saturating conversion. This lets one
// assign template serve both the copy and the convert functions.
template <class S, class D>
void copyOrConvert(const S* src, int srcStep, D* dst, int dstStep, ImSize size, int channels = 1) {
  // Both pointers may be null for an empty record, so this return has to come before either
  // primitive.
  if (isEmpty(size)) return;
  if constexpr (std::is_same_v<S, D>)
    imaging::copy(src, srcStep, dst, dstStep, toSize(size), channels);
  else
    imaging::convert(src, srcStep, dst, dstStep, toSize(size), channels);
}

template <class S, class D>
void assign(const ImPlane<S>& src, ImPlane<D>& dst, int channels = 1) {
  // Resizing comes first because it may replace the block; dst.data and dst.step are valid for the
  // copy only when read afterwards.
  resizeTo(dst, src.size, channels);
  copyOrConvert(src.data, src.step, dst.data, dst.step, src.size, channels);
}

template <class S, class D>
void assign3(const ImPlane3<S>& src, ImPlane3<D>& dst) {
  resizeTo(dst, src.size);
  // One step serves all three planes of a record, while source and destination may have different
  // steps.
  for (int i = 0; i < 3; ++i) copyOrConvert(src.plane(i), src.step, dst.plane(i), dst.step, src.size);
}

template <class T>
int copyBorder(const ImPlane<T>& src, ImPlane<T>& dst, int columns, int rows) {
  const int w = src.size.width, h = src.size.height;
  // Counts above the plane are refused because w - columns and h - rows below would turn negative
  // and point before the block. Negative counts pass and simply skip their bands. The test also
  // runs for an empty plane, so 1 column on a plane of width 0 gives 0, while 0 columns gives 1.
  if (!(dst.size == src.size) || !planeCovers(src, w, h) || !planeCovers(dst, w, h) || columns > w || rows > h)
    return 0;
  if (isEmpty(src.size)) return 1;
  // With w = 8, h = 6, rows = 1 and columns = 2, this copies rows 0 and 5, and the next block
  // copies columns 0..1 and 6..7. The corners are copied twice with the same values, which does no
  // harm.
  if (rows > 0) {
    imaging::copy(src.data, src.step, dst.data, dst.step, {w, rows});
    imaging::copy(src.row(h - rows), src.step, dst.row(h - rows), dst.step, {w, rows});
  }
  if (columns > 0) {
    imaging::copy(src.data, src.step, dst.data, dst.step, {columns, h});
    imaging::copy(src.data + (w - columns), src.step, dst.data + (w - columns), dst.step, {columns, h});
  }
  return 1;
}

// Every count must leave at least one inner row or column to copy from.
bool bandsFit(ImSize s, int top, int bottom, int left, int right) {
  // Each count is tested alone, so opposite bands may overlap: height 5 accepts top 4 with bottom
  // 4. A plane of width or height 0 is refused even with all counts 0, since 0 < 0 fails.
  return top < s.height && bottom < s.height && left < s.width && right < s.width;
}

// Fills whole rows first, then the columns of every row, including the rows just filled. In a 6 x
// 5 plane with top 1, bottom 2, left 2 and right 1, row 0 copies row 1 and rows 3 and 4 copy row
// 2; then on each row elements 0 and 1 take element 2, and element 5 takes element 4. Requires
// counts that are not negative and have passed bandsFit.
template <class T>
void replicateBands(T* data, int step, ImSize size, int top, int bottom, int left, int right) {
  const int w = size.width, h = size.height;
  auto row = [&](int y) { return imaging::rowAt(data, step, y); };
  for (int y = 0; y < top; ++y) imaging::copy(row(top), step, row(y), step, {w, 1});
  for (int y = h - bottom; y < h; ++y) imaging::copy(row(h - bottom - 1), step, row(y), step, {w, 1});
  for (int y = 0; y < h; ++y) {
    T* r = row(y);
    // In a top or bottom row r[left] already holds the value of the nearest inner row, which is
    // how a corner gets the inner corner pixel.
    if (left > 0) imaging::set(r[left], r, step, {left, 1});
    if (right > 0) imaging::set(r[w - right - 1], r + (w - right), step, {right, 1});
  }
}

template <class T>
int replicate(ImPlane<T>& p, int top, int bottom, int left, int right) {
  // Negative counts become 0 before the test, so bandsFit sees the counts that are really used and
  // a plane without rows or columns cannot slip through on a negative one.
  top = std::max(top, 0), bottom = std::max(bottom, 0), left = std::max(left, 0), right = std::max(right, 0);
  if (!bandsFit(p.size, top, bottom, left, right) || !planeCovers(p, p.size.width, p.size.height)) return 0;
  replicateBands(p.data, p.step, p.size, top, bottom, left, right);
  return 1;
}

template <class T>
int replicate3(ImPlane3<T>& p, int top, int bottom, int left, int right) {
  top = std::max(top, 0), bottom = std::max(bottom, 0), left = std::max(left, 0), right = std::max(right, 0);
  // The three planes share size and step, so one check before the loop covers them all and a
  // refusal cannot leave only some planes changed.
  if (!bandsFit(p.size, top, bottom, left, right) || !planeCovers(p, p.size.width, p.size.height)) return 0;
  for (int i = 0; i < 3; ++i) replicateBands(p.plane(i), p.step, p.size, top, bottom, left, right);
  return 1;
}

// The window of a record at element (x, y) with w x h pixels lies inside it.
template <class Rec>
bool windowInside(const Rec& src, int x, int y, int w, int h) {
  // The sums are formed in long long so that a large offset cannot wrap: x = 2147483647 with w = 1
  // gives 2147483648, which exceeds every int width and is refused. planeCovers checks the right
  // and bottom edges, the sign tests the left and top ones.
  return x >= 0 && y >= 0 && planeCovers(src, static_cast<long long>(x) + w, static_cast<long long>(y) + h);
}

// dst = candidate where candidate `op` dst, through the mask.
template <class T>
void selectInto(const T* cand, int candStep, T* dst, int dstStep, ImPlane<unsigned char>& mask, Size roi, CmpOp op) {
  // The compare must finish before the copy, which overwrites the dst values it reads. Both
  // operators in use are strict, so a tie leaves the mask clear and dst as it was.
  imaging::compare(cand, candStep, dst, dstStep, mask.data, mask.step, roi, op);
  imaging::copyMasked(cand, candStep, dst, dstStep, roi, mask.data, mask.step);
}

template <class T>
int selectShifted(const ImPlane<T>& src, int x, int y, ImPlane<T>& dst, ImPlane<unsigned char>& mask, CmpOp op) {
  // The size of dst sets the area, so src and mask may be larger and the rest of them plays no
  // part.
  const int w = dst.size.width, h = dst.size.height;
  if (!windowInside(src, x, y, w, h) || !planeCovers(dst, w, h) || !planeCovers(mask, w, h)) return 0;
  if (isEmpty(dst.size)) return 1;
  // Moves the source origin only: with x = 2 and y = 1, dst pixel (0, 0) meets src pixel (2, 1).
  selectInto(src.row(y) + x, src.step, dst.data, dst.step, mask, {w, h}, op);
  return 1;
}

int selectShifted3(const ImPlane3<unsigned char>& src, int x, int y, ImPlane3<unsigned char>& dst,
                   ImPlane<unsigned char>& mask, CmpOp op) {
  const int w = dst.size.width, h = dst.size.height;
  if (!windowInside(src, x, y, w, h) || !planeCovers(dst, w, h) || !planeCovers(mask, w, h)) return 0;
  if (isEmpty(dst.size)) return 1;
  auto window = [&](int i) { return imaging::rowAt(src.plane(i), src.step, y) + x; };
  // The mask is made once, from plane 0, before any plane is copied. Making it again inside the
  // loop would compare plane 0 with its own new values. For a minimum, candidate (10, 200, 5)
  // against dst (20, 1, 1) wins on 10 < 20 and replaces all three samples, although 200 is above
  // 1.
  imaging::compare(window(0), src.step, dst.p0, dst.step, mask.data, mask.step, {w, h}, op);
  for (int i = 0; i < 3; ++i)
    imaging::copyMasked(window(i), src.step, dst.plane(i), dst.step, {w, h}, mask.data, mask.step);
  return 1;
}

int selectPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, ImPlane<unsigned char>& mask,
                CmpOp op) {
  // Here the source sets the area; dst pixels outside it keep their values.
  const int w = src.size.width, h = src.size.height;
  if (!planeCovers(src, w, h) || !planeCovers(dst, w, h) || !planeCovers(mask, w, h)) return 0;
  if (isEmpty(src.size)) return 1;
  selectInto(src.data, src.step, dst.data, dst.step, mask, {w, h}, op);
  return 1;
}

// Works like one pass of an insertion sort, done for all pixels at once from the highest level
// down. Inserting 5 into 3, 7, 9: at 9 the top becomes 5; at 7 the 7 moves up over that 5 and 5
// takes its place; at 3 nothing happens, leaving 3, 5, 7. The levels must already ascend at each
// pixel.
template <class T>
int rankInsert(const ImPlane<T>& v, ImPlane<T> levels[], int count, ImPlane<unsigned char>& mask) {
  const int w = v.size.width, h = v.size.height;
  if (!levels || count < 1 || !planeCovers(v, w, h) || !planeCovers(mask, w, h)) return 0;
  // All levels are checked before the first one is written, so a misfit in a later level leaves
  // the earlier ones unchanged.
  for (int k = 0; k < count; ++k)
    if (!planeCovers(levels[k], w, h)) return 0;
  if (isEmpty(v.size)) return 1;
  for (int k = count - 1; k >= 0; --k) {
    imaging::compare(v.data, v.step, levels[k].data, levels[k].step, mask.data, mask.step, {w, h}, CmpOp::less);
    // Level k must move up before v overwrites it. Where v is below level k it was also below
    // level k + 1, so that level now holds only a copy of v and can be overwritten without loss.
    // The top level has nowhere to go, and its old value is dropped.
    if (k < count - 1)
      imaging::copyMasked(levels[k].data, levels[k].step, levels[k + 1].data, levels[k + 1].step, {w, h}, mask.data,
                          mask.step);
    imaging::copyMasked(v.data, v.step, levels[k].data, levels[k].step, {w, h}, mask.data, mask.step);
  }
  return 1;
}

}  // namespace

void copyPlane(const ImPlane<float>& src, ImPlane<float>& dst) { assign(src, dst); }
void copyPlane(const ImPlane<short>& src, ImPlane<short>& dst) { assign(src, dst); }
void copyPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst) { assign(src, dst); }
void copyPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int channels) {
  assign(src, dst, channels);
}
void copyPlane(const ImPlane3<unsigned char>& src, ImPlane3<unsigned char>& dst) { assign3(src, dst); }
void copyPlane(const ImPlane3<float>& src, ImPlane3<float>& dst) { assign3(src, dst); }
void copyPlane(const ImPlane3<short>& src, ImPlane3<short>& dst) { assign3(src, dst); }

int copyPlane(const ImPlane3<unsigned char>& src, int plane, ImPlane<unsigned char>& dst) {
  // Tested before the resize, because resizing could already release the block of dst.
  if (plane < 0 || plane > 2) return 0;
  resizeTo(dst, src.size);
  copyOrConvert(src.plane(plane), src.step, dst.data, dst.step, src.size);
  return 1;
}

void convertPlane(const ImPlane<float>& src, ImPlane<short>& dst) { assign(src, dst); }
void convertPlane(const ImPlane<float>& src, ImPlane<unsigned char>& dst) { assign(src, dst); }
void convertPlane(const ImPlane<short>& src, ImPlane<float>& dst) { assign(src, dst); }
void convertPlane(const ImPlane<unsigned char>& src, ImPlane<float>& dst) { assign(src, dst); }
void convertPlane(const ImPlane<short>& src, ImPlane<unsigned char>& dst) { assign(src, dst); }
void convertPlane(const ImPlane<unsigned char>& src, ImPlane<short>& dst) { assign(src, dst); }

void convertPlanes3(const ImPlane3<float>& src, ImPlane3<unsigned short>& dst) { assign3(src, dst); }
void convertPlanes3(const ImPlane3<float>& src, ImPlane3<short>& dst) { assign3(src, dst); }
void convertPlanes3(const ImPlane3<unsigned short>& src, ImPlane3<float>& dst) { assign3(src, dst); }
void convertPlanes3(const ImPlane3<short>& src, ImPlane3<float>& dst) { assign3(src, dst); }

// The 3 is samples per pixel; sizes still count pixels, so an image 10 wide has 30 samples in a
// row.
void convertPlaneC3(const ImPlane<float>& src, ImPlane<unsigned short>& dst) { assign(src, dst, 3); }
void convertPlaneC3(const ImPlane<float>& src, ImPlane<short>& dst) { assign(src, dst, 3); }
void convertPlaneC3(const ImPlane<unsigned short>& src, ImPlane<float>& dst) { assign(src, dst, 3); }
void convertPlaneC3(const ImPlane<short>& src, ImPlane<float>& dst) { assign(src, dst, 3); }

// Resizes the destination even for an empty source, then weaves the planes together: rows 1, 2 and
// 10, 20 and 100, 200 become 1, 10, 100, 2, 20, 200.
void convertPlaneC3(const ImPlane3<short>& src, ImPlane<short>& dst) {
  resizeTo(dst, src.size, 3);
  if (isEmpty(src.size)) return;
  const short* planes[3] = {src.p0, src.p1, src.p2};
  imaging::copyPlanarToInterleaved(planes, src.step, 3, dst.data, dst.step, toSize(src.size));
}

int copyPlaneRect(const ImPlane<short>& src, const ImRect& r, ImPlane<short>& dst) {
  // Unlike the other checked operations, an empty window is refused here rather than counted as
  // done. The destination is not resized, and whatever lies beyond the window's size in it stays.
  if (r.width <= 0 || r.height <= 0 || !windowInside(src, r.x, r.y, r.width, r.height) ||
      !planeCovers(dst, r.width, r.height))
    return 0;
  imaging::copy(src.row(r.y) + r.x, src.step, dst.data, dst.step, {r.width, r.height});
  return 1;
}

int copyPlaneBorder(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, int columns, int rows) {
  return copyBorder(src, dst, columns, rows);
}
int copyPlaneBorder(const ImPlane<short>& src, ImPlane<short>& dst, int columns, int rows) {
  return copyBorder(src, dst, columns, rows);
}
int copyPlaneBorder(const ImPlane<float>& src, ImPlane<float>& dst, int columns, int rows) {
  return copyBorder(src, dst, columns, rows);
}

int replicatePlaneBorder(ImPlane<unsigned char>& plane, int top, int bottom, int left, int right) {
  return replicate(plane, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane<short>& plane, int top, int bottom, int left, int right) {
  return replicate(plane, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane<unsigned short>& plane, int top, int bottom, int left, int right) {
  return replicate(plane, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane3<unsigned char>& planes, int top, int bottom, int left, int right) {
  return replicate3(planes, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane3<short>& planes, int top, int bottom, int left, int right) {
  return replicate3(planes, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane3<unsigned short>& planes, int top, int bottom, int left, int right) {
  return replicate3(planes, top, bottom, left, right);
}
int replicatePlaneBorder(ImPlane3<float>& planes, int top, int bottom, int left, int right) {
  return replicate3(planes, top, bottom, left, right);
}
// The counts are put back into the shared order here. All four are plain ints, so a call moved
// from another sample type still compiles: (2, 2, 0, 0) fills columns on a float plane but rows on
// the others.
int replicatePlaneBorder(ImPlane<float>& plane, int left, int right, int top, int bottom) {
  return replicate(plane, top, bottom, left, right);
}

// CmpOp::less lets the candidate win where it is below dst, which makes a minimum; the maximum
// forms differ only in passing CmpOp::greater.
int minShiftedPlane(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst, ImPlane<unsigned char>& mask) {
  return selectShifted(src, x, y, dst, mask, CmpOp::less);
}
int minShiftedPlane(const ImPlane<unsigned char>& src, int x, int y, ImPlane<unsigned char>& dst,
                    ImPlane<unsigned char>& mask) {
  return selectShifted(src, x, y, dst, mask, CmpOp::less);
}
int maxShiftedPlane(const ImPlane<short>& src, int x, int y, ImPlane<short>& dst, ImPlane<unsigned char>& mask) {
  return selectShifted(src, x, y, dst, mask, CmpOp::greater);
}
int maxShiftedPlane(const ImPlane<unsigned char>& src, int x, int y, ImPlane<unsigned char>& dst,
                    ImPlane<unsigned char>& mask) {
  return selectShifted(src, x, y, dst, mask, CmpOp::greater);
}

int minShiftedPlanes3(const ImPlane3<unsigned char>& src, int x, int y, ImPlane3<unsigned char>& dst,
                      ImPlane<unsigned char>& mask) {
  return selectShifted3(src, x, y, dst, mask, CmpOp::less);
}
int maxShiftedPlanes3(const ImPlane3<unsigned char>& src, int x, int y, ImPlane3<unsigned char>& dst,
                      ImPlane<unsigned char>& mask) {
  return selectShifted3(src, x, y, dst, mask, CmpOp::greater);
}

int minPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, ImPlane<unsigned char>& mask) {
  return selectPlane(src, dst, mask, CmpOp::less);
}
int maxPlane(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& dst, ImPlane<unsigned char>& mask) {
  return selectPlane(src, dst, mask, CmpOp::greater);
}

int rankInsert_16s_C1R(const ImPlane<short>& v, ImPlane<short> levels[], int count, ImPlane<unsigned char>& mask) {
  return rankInsert(v, levels, count, mask);
}
int rankInsert_8u_C1R(const ImPlane<unsigned char>& v, ImPlane<unsigned char> levels[], int count,
                      ImPlane<unsigned char>& mask) {
  return rankInsert(v, levels, count, mask);
}

// Works plane by plane, with b as both second input and result. For a = 200 with weight 128 and b
// = 100 with weight 127, the sum is 25600 + 12700 = 38300, which scales to about 150.2 and is
// stored as 150. The weights need not add up to 255: with both at 255 the same samples give 300,
// stored as 255.
int blendPlanes3_8u(const ImPlane3<unsigned char>& a, const ImPlane<unsigned char>& weightA, ImPlane3<unsigned char>& b,
                    const ImPlane<unsigned char>& weightB, ImPlane<float>& accumulator) {
  const int w = a.size.width, h = a.size.height;
  if (!planeCovers(a, w, h) || !planeCovers(b, w, h) || !planeCovers(weightA, w, h) || !planeCovers(weightB, w, h) ||
      !planeCovers(accumulator, w, h))
    return 0;
  if (isEmpty(a.size)) return 1;
  const Size roi{w, h};
  for (int i = 0; i < 3; ++i) {
    // addProduct adds to what is already there, so without this reset each plane would include the
    // result of the one before.
    imaging::set(0.0f, accumulator.data, accumulator.step, roi);
    imaging::addProduct(a.plane(i), a.step, weightA.data, weightA.step, accumulator.data, accumulator.step, roi);
    // The old b has to be read before the convert below replaces it. The sum is at most 2 * 255 *
    // 255 = 130050, which a float holds exactly, so rounding first enters with the scaling.
    imaging::addProduct(b.plane(i), b.step, weightB.data, weightB.step, accumulator.data, accumulator.step, roi);
    imaging::mulC(0.003921569f, accumulator.data, accumulator.step, roi);  // 1/255 in single precision
    imaging::convert(accumulator.data, accumulator.step, b.plane(i), b.step, roi);
  }
  return 1;
}
