/*
 * Runs one wavelet level forward or inverse by handing plane interiors, filters and a work buffer
 * to the imaging library's two-dimensional primitive. init picks the filter pair and builds the
 * spec and buffer; run then checks that the five planes fit together and makes the call. The spec
 * and buffer belong to the record, and init can be repeated to change filters.
 */
#include "ovenhlib/wavelets/CWTLevel.h"

#include "imaging/alloc.h"
#include "ovenhlib/wavelets/dtdwtfilters.h"

namespace {

constexpr int kBorder = dtdwt::kTaps / 2;
// For k = 0, tap n = 5 reads x[0] and later taps read x[-1], x[-2] and so on, so the input's
// margin must be filled before the forward run.
constexpr int kForwardAnchor = 5;  // out[k] = sum h[n] x[2k + 5 - n], as the row filters of the transform
constexpr int kInverseAnchor = 4;  // y[n] = sum g[t] u[(n + 4 - t) / 2]

// The primitive gets bare pointers and one size, so margins and interiors must be matched here,
// before it reads or writes through them.
bool levelFits(int border, const CWaveletPlane& fullPlane, const CWaveletPlane& approx, const CWaveletPlane& dx,
               const CWaveletPlane& dy, const CWaveletPlane& dxy) {
  return fullPlane.margin == border && approx.margin == border && dx.margin == border && dy.margin == border &&
         dxy.margin == border && approx.size == fullPlane.size &&
         fullPlane.image->roiWidth == 2 * approx.image->roiWidth &&
         fullPlane.image->roiHeight == 2 * approx.image->roiHeight && approx.sameGeometry(dx) &&
         approx.sameGeometry(dy) && approx.sameGeometry(dxy);
}

// CWaveletPlane's constructor refuses odd sizes, so rounding up changes nothing for the sizes it
// sets: 10 gives 11 >> 1 = 5.
imaging::Size bandSize(const CWaveletPlane& p) { return {(p.size.width + 1) >> 1, (p.size.height + 1) >> 1}; }

// Makes the spec with initSpec, then its work buffer; throws 1 or 108 as the records promise.
template <class Spec, class Init, class BufSize, class Free>
void makeSpec(Spec*& spec, unsigned char*& buffer, Init initSpec, BufSize bufSize, Free freeSpec) {
  // spec must be null on entry, as release leaves it, because a null afterwards is the sign of
  // failure. If the buffer then fails, the spec is freed and cleared here, so the record holds
  // neither and its destructor has nothing to free twice.
  initSpec(&spec);
  if (!spec) throw static_cast<int>(errWorkAlloc);
  int bytes = 0;
  bufSize(spec, &bytes);
  buffer = imaging::allocBytes(static_cast<std::size_t>(bytes));
  if (!buffer) {
    freeSpec(spec);
    spec = nullptr;
    throw static_cast<int>(errSignalAlloc);
  }
}

}  // namespace

CWTLevelForward::~CWTLevelForward() { release(); }

// Also runs on a record that was never initialised, where both pointers are null. Clearing them
// keeps a later init or the destructor from freeing the same memory again.
void CWTLevelForward::release() {
  imaging::wtFwdFree(spec);
  imaging::freeBytes(buffer);
  spec = nullptr;
  buffer = nullptr;
}

void CWTLevelForward::init(bool first, bool tree0) {
  release();
  const dtdwt::FilterPair& f = dtdwt::analysisPair(first, tree0 ? 0 : 1);
  makeSpec(
      spec, buffer,
      [&](imaging::WTFwdSpec** s) {
        imaging::wtFwdInitAlloc(s, f.lo, dtdwt::kTaps, kForwardAnchor, f.hi, dtdwt::kTaps, kForwardAnchor);
      },
      imaging::wtFwdGetBufSize, imaging::wtFwdFree);
  // border is 0 until a first init succeeds, so before that run answers 4 for planes that have a
  // margin.
  border = kBorder;
}

int CWTLevelForward::run(CWaveletPlane& in, CWaveletPlane& approx, CWaveletPlane& detailX, CWaveletPlane& detailY,
                         CWaveletPlane& detailXY) {
  if (!levelFits(border, in, approx, detailX, detailY, detailXY)) return 4;
  // The size passed is that of one band, not of the input. Only band interiors are handed over as
  // output, so their margins have to be wrapped before the inverse reads them.
  const imaging::Status s = imaging::wtFwd(
      in.image->roi, in.image->step, approx.image->roi, approx.image->step, detailX.image->roi, detailX.image->step,
      detailY.image->roi, detailY.image->step, detailXY.image->roi, detailXY.image->step, bandSize(in), spec, buffer);
  return s == imaging::ok ? 0 : 6;
}

CWTLevelInverse::~CWTLevelInverse() { release(); }

void CWTLevelInverse::release() {
  imaging::wtInvFree(spec);
  imaging::freeBytes(buffer);
  spec = nullptr;
  buffer = nullptr;
}

void CWTLevelInverse::init(bool first, bool tree0) {
  release();
  const dtdwt::FilterPair& f = dtdwt::synthesisPair(first, tree0 ? 0 : 1);
  makeSpec(
      spec, buffer,
      [&](imaging::WTInvSpec** s) {
        imaging::wtInvInitAlloc(s, f.lo, dtdwt::kTaps, kInverseAnchor, f.hi, dtdwt::kTaps, kInverseAnchor);
      },
      imaging::wtInvGetBufSize, imaging::wtInvFree);
  border = kBorder;
}

int CWTLevelInverse::run(CWaveletPlane& approx, CWaveletPlane& detailX, CWaveletPlane& detailY, CWaveletPlane& detailXY,
                         CWaveletPlane& out) {
  if (!levelFits(border, out, approx, detailX, detailY, detailXY)) return 4;
  // As in the forward call, the size is that of one band; out's interior is twice as wide and
  // high.
  const imaging::Status s =
      imaging::wtInv(approx.image->roi, approx.image->step, detailX.image->roi, detailX.image->step, detailY.image->roi,
                     detailY.image->step, detailXY.image->roi, detailXY.image->step, bandSize(out), out.image->roi,
                     out.image->step, spec, buffer);
  return s == imaging::ok ? 0 : 6;
}
