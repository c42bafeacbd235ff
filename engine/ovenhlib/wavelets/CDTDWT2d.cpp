/*
 * Splits a float image into complex wavelet subbands over several levels and rebuilds it, in
 * planes the object owns. Four filter trees, one for each pairing of a row and a column filter
 * set, split their own lowpass band again at each further level; transposing turns every column
 * pass into a row pass. Sums and differences of opposite trees then give the subbands that callers
 * read. The inverse first undoes this mixing, so it needs bands that are still mixed, then works
 * from the coarsest level to the finest and averages the four results.
 */
#include "ovenhlib/wavelets/CDTDWT2d.h"

#include <climits>
#include <exception>
#include <new>

#include "imaging/arith.h"
#include "imaging/fir.h"
#include "imaging/magnitude.h"
#include "ovenhlib/wavelets/dtdwtfilters.h"

namespace {

constexpr int kMargin = dtdwt::kTaps / 2;
constexpr float kInvSqrt2 = 0.70710677f;
// Tree order of every pass: (0, 0), (0, 1), (1, 0), (1, 1).
constexpr int kTrees[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// [o] = {k, kind}: the complex subband of orientation o is tree (0, k) + i tree (1, k), band kind.
constexpr int kOrientation[6][2] = {{0, 3}, {1, 4}, {0, 2}, {1, 2}, {0, 4}, {1, 3}};

constexpr float kMagnitudeFactor[8] = {1.6085f, 1.5959f, 1.5962f, 1.5959f, 1.5944f, 1.5964f, 1.5957f, 1.5765f};

// Row r: level value (r + 1) / 10; column n: transform level n.
constexpr float kNoiseGain[20][6] = {
    {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f}, {1.0004f, 1.0017f, 1.0003f, 1.0021f, 1.0069f, 1.0211f},
    {0.9821f, 0.9939f, 0.9980f, 1.0015f, 1.0067f, 1.0210f}, {0.8167f, 0.9216f, 0.9763f, 0.9957f, 1.0049f, 1.0203f},
    {0.5558f, 0.7981f, 0.9377f, 0.9852f, 1.0017f, 1.0192f}, {0.3610f, 0.6889f, 0.9007f, 0.9747f, 0.9985f, 1.0181f},
    {0.2434f, 0.6007f, 0.8665f, 0.9645f, 0.9954f, 1.0170f}, {0.1719f, 0.5240f, 0.8316f, 0.9537f, 0.9922f, 1.0160f},
    {0.1254f, 0.4549f, 0.7952f, 0.9419f, 0.9887f, 1.0148f}, {0.0933f, 0.3929f, 0.7573f, 0.9290f, 0.9849f, 1.0136f},
    {0.0704f, 0.3380f, 0.7186f, 0.9151f, 0.9808f, 1.0123f}, {0.0538f, 0.2899f, 0.6794f, 0.9004f, 0.9764f, 1.0109f},
    {0.0415f, 0.2482f, 0.6404f, 0.8848f, 0.9716f, 1.0093f}, {0.0324f, 0.2123f, 0.6020f, 0.8684f, 0.9666f, 1.0077f},
    {0.0256f, 0.1815f, 0.5643f, 0.8514f, 0.9613f, 1.0060f}, {0.0204f, 0.1552f, 0.5279f, 0.8339f, 0.9557f, 1.0043f},
    {0.0164f, 0.1327f, 0.4929f, 0.8158f, 0.9498f, 1.0024f}, {0.0133f, 0.1136f, 0.4595f, 0.7975f, 0.9438f, 1.0005f},
    {0.0109f, 0.0973f, 0.4278f, 0.7790f, 0.9376f, 0.9985f}, {0.0090f, 0.0835f, 0.3981f, 0.7606f, 0.9312f, 0.9965f},
};

// Deletes p and nulls it. A damaged guard found on the way is kept in `first` (the first one
// wins) so that the remaining planes are still released before it is raised.
template <class T>
void dispose(T*& p, int& first) {
  T* q = p;
  p = nullptr;
  try {
    delete q;
  } catch (int e) {
    if (!first) first = e;
  }
}

// Throwing from a destructor while another exception unwinds the stack would end the program, so
// the kept code is dropped in that case.
void raiseKept(int first) {
  if (first && std::uncaught_exceptions() == 0) throw first;
}

CWaveletPlane* makePlane(ImSize size, int kind) {
  auto* p = new (std::nothrow) CWaveletPlane(size, kind, kMargin);
  if (!p) throw static_cast<int>(errWorkAlloc);
  return p;
}

// Owns one filter state, so that the early returns of the row passes free it too. Up and down
// factors of 1 and 2 halve a row, 2 and 1 double it.
class FirState {
 public:
  ~FirState() { imaging::firFree(state_); }
  bool init(const float* taps, int up, int upPhase, int down) {
    return imaging::firMRInitAlloc(&state_, taps, dtdwt::kTaps, up, upPhase, down, 0) == imaging::ok;
  }
  imaging::FirMRState* get() const { return state_; }

 private:
  imaging::FirMRState* state_ = nullptr;
};

// Decimating pass over rows [y0, y1): out[k] = sum_n h[n] * x[2k + 5 - n], k in [0, N/2),
// each row's call starting at x[-5] and writing from output column -5 (five margin outputs).
int analyseRows(const float* h, const CWaveletPlane& src, CWaveletPlane& dst, int y0, int y1) {
  FirState st;
  if (!st.init(h, 1, 0, 2)) return 6;
  // The calls take in the whole row with both margins: for N = 8 there are 9 iterations of two
  // samples, x[-5] to x[12]. Output column 0 uses x[5] down to x[-4], all from this row, so what
  // the delay line still holds from the row before reaches only the margin outputs.
  const int iters = src.image->roiWidth / 2 + kMargin;
  for (int y = y0; y < y1; ++y)
    if (imaging::fir(src.at(-kMargin, y), dst.at(-kMargin, y), iters, st.get()) != imaging::ok) return 6;
  return 0;
}

// Interpolating pass over rows [y0, y1): y[n] = sum over t = n (mod 2) of g[t] * u[(n + 4 - t) / 2].
// The first call only loads u[-5 .. -1] into the delay line; the second writes the output
// columns -5 .. N from column -5.
int synthesiseRows(const float* g, const CWaveletPlane& src, CWaveletPlane& dst, int y0, int y1) {
  FirState st;
  if (!st.init(g, 2, 1, 1)) return 6;
  const int n = 2 * src.image->roiWidth;
  // Each iteration gives two outputs. For n = 8 there are 13 / 2 + 1 = 7 of them, so 14 outputs
  // fill columns -5 to 8.
  const int iters = (n + kMargin) / 2 + 1;
  for (int y = y0; y < y1; ++y) {
    float* out = dst.at(-kMargin, y);
    // Both calls write from the same column, so the outputs of the loading call are overwritten by
    // the real ones. The loading also pushes out the samples of the row before.
    if (imaging::fir(src.at(-kMargin, y), out, kMargin, st.get()) != imaging::ok ||
        imaging::fir(src.at(0, y), out, iters, st.get()) != imaging::ok)
      return 6;
  }
  return 0;
}

// The geometry every one-level step needs: margin 5 everywhere, the full plane exactly twice
// the bands, the bands alike, and a full size that is a multiple of 4.
bool levelGeometry(const CWaveletPlane& fullPlane, CWaveletPlane* const b[4]) {
  for (int n = 0; n < 4; ++n)
    if (b[n]->margin != kMargin || !b[0]->sameGeometry(*b[n])) return false;
  const int W = fullPlane.image->roiWidth, H = fullPlane.image->roiHeight;
  return fullPlane.margin == kMargin && W == 2 * b[0]->image->roiWidth && H == 2 * b[0]->image->roiHeight &&
         W % 4 == 0 && H % 4 == 0;
}

// A tree index other than 0 or 1 gives null for the filters it selects and a result of 0; i picks
// the horizontal pair and j the vertical one.
int selectFilters(const dtdwt::FilterPair& (*pair)(bool, int), bool first, int i, int j, const float** hLo,
                  const float** hHi, const float** vLo, const float** vHi) {
  const bool iOk = i == 0 || i == 1, jOk = j == 0 || j == 1;
  *hLo = iOk ? pair(first, i).lo : nullptr;
  *hHi = iOk ? pair(first, i).hi : nullptr;
  *vLo = jOk ? pair(first, j).lo : nullptr;
  *vHi = jOk ? pair(first, j).hi : nullptr;
  return iOk && jOk ? 1 : 0;
}

}  // namespace

// --- CDTDWT2dLevelWork -----------------------------------------------------------------------

CDTDWT2dLevelWork::~CDTDWT2dLevelWork() noexcept(false) { release(); }

// Leaves every pointer null before a kept code is raised, so a second call, from the destructor
// for instance, finds nothing to free.
void CDTDWT2dLevelWork::release() {
  int first = 0;
  dispose(quarterT, first);
  dispose(halfT, first);
  dispose(halfT2, first);
  dispose(halfRows, first);
  dispose(full, first);
  raiseKept(first);
}

// The work planes are kept between calls and rebuilt only when the size of the full plane changes.
// `full` is made last, so its presence with the right size means the others exist as well. The
// planes with a T in their name are transposed, with width and height swapped.
int CDTDWT2dLevelWork::prepare(const CWaveletPlane& p) {
  const int W = p.image->roiWidth, H = p.image->roiHeight;
  if (full && full->image->roiWidth == W && full->image->roiHeight == H) return 0;
  release();
  try {
    quarterT = makePlane({H / 2, W / 2}, 0);
    halfT = makePlane({H, W / 2}, 0);
    halfT2 = makePlane({H, W / 2}, 0);
    halfRows = makePlane({W / 2, H}, 0);
    full = makePlane({W, H}, 0);
  } catch (int) {
    release();
    return 1;
  }
  return 0;
}

int CDTDWT2dLevelWork::analysisFilters(bool first, int i, int j, const float** hLo, const float** hHi,
                                       const float** vLo, const float** vHi) {
  return selectFilters(dtdwt::analysisPair, first, i, j, hLo, hHi, vLo, vHi);
}

int CDTDWT2dLevelWork::synthesisFilters(bool first, int i, int j, const float** hLo, const float** hHi,
                                        const float** vLo, const float** vHi) {
  return selectFilters(dtdwt::synthesisPair, first, i, j, hLo, hHi, vLo, vHi);
}

// Splits x into four bands of half its width and height. The order is b1 low in both directions,
// b2 high vertically only, b3 high horizontally only, b4 high in both. The margins of x must be
// filled beforehand, as the filters read into them. Returns 0, or 2 for sizes that do not fit, 4
// for a bad tree index, 1 when the work planes fail, 6 for a filter and 7 for a transposition.
int CDTDWT2dLevelWork::analyse(bool first, int i, int j, CWaveletPlane& x, CWaveletPlane& b1, CWaveletPlane& b2,
                               CWaveletPlane& b3, CWaveletPlane& b4) {
  CWaveletPlane* const b[4] = {&b1, &b2, &b3, &b4};
  if (!levelGeometry(x, b)) return 2;
  const float *hLo, *hHi, *vLo, *vHi;
  if (!analysisFilters(first, i, j, &hLo, &hHi, &vLo, &vHi)) return 4;
  if (prepare(x) != 0) return 1;
  const int W = x.image->roiWidth, H = x.image->roiHeight;
  const float* horizontal[2] = {hLo, hHi};
  const float* vertical[2] = {vLo, vHi};
  for (int hf = 0; hf < 2; ++hf) {
    // The margin rows are filtered too: after the transposition they are the row margins that the
    // vertical pass reads.
    if (int r = analyseRows(horizontal[hf], x, *halfRows, -kMargin, H + kMargin)) return r;
    if (!halfRows->transposeTo(*halfT)) return 7;
    for (int vf = 0; vf < 2; ++vf) {
      if (int r = analyseRows(vertical[vf], *halfT, *quarterT, -kMargin, W / 2 + kMargin)) return r;
      if (!quarterT->transposeTo(*b[2 * hf + vf])) return 7;
    }
  }
  return 0;
}

// Reverses analyse with the synthesis filters, the vertical direction first and then the
// horizontal. The margins of all four bands must be filled beforehand; the band contents are only
// read. The return codes are those of analyse.
int CDTDWT2dLevelWork::synthesise(bool first, int i, int j, CWaveletPlane& b1, CWaveletPlane& b2, CWaveletPlane& b3,
                                  CWaveletPlane& b4, CWaveletPlane& o) {
  CWaveletPlane* const b[4] = {&b1, &b2, &b3, &b4};
  if (!levelGeometry(o, b)) return 2;
  const float *hLo, *hHi, *vLo, *vHi;
  if (!synthesisFilters(first, i, j, &hLo, &hHi, &vLo, &vHi)) return 4;
  if (prepare(o) != 0) return 1;
  const int W = o.image->roiWidth, H = o.image->roiHeight;
  const float* horizontal[2] = {hLo, hHi};
  // Horizontal lowpass half into `full`, highpass half straight into o, then o += full.
  CWaveletPlane* rowsOut[2] = {full, &o};
  for (int hf = 0; hf < 2; ++hf) {
    if (!b[2 * hf]->transposeTo(*quarterT)) return 7;
    // Covers the margin rows as well, since they become the left and right margins of halfRows for
    // the horizontal pass. That last pass needs only rows 0 to H - 1.
    if (int r = synthesiseRows(vLo, *quarterT, *halfT, -kMargin, W / 2 + kMargin)) return r;
    if (!b[2 * hf + 1]->transposeTo(*quarterT)) return 7;
    if (int r = synthesiseRows(vHi, *quarterT, *halfT2, -kMargin, W / 2 + kMargin)) return r;
    halfT->add(*halfT2);
    if (!halfT->transposeTo(*halfRows)) return 7;
    if (int r = synthesiseRows(horizontal[hf], *halfRows, *rowsOut[hf], 0, H)) return r;
  }
  o.add(*full);
  return 0;
}

// --- CDTDWT2d --------------------------------------------------------------------------------

CDTDWT2d::CDTDWT2d(ImSize size, int lv) {
  // Checked before the shift below uses it; levels run up to 7.
  if (lv < 0 || lv > 7) throw static_cast<int>(errWaveletLevel);
  if (size.width < 1 || size.height < 1) throw static_cast<int>(errOddWaveletPlane);
  levels = lv;
  // Sizes are rounded up to a multiple of 2^(levels + 1), one power more than the halvings need,
  // because the input of the last level must still be a multiple of 4. With 3 levels m is 16, so a
  // width of 100 becomes 112, and the levels take inputs 112, 56 and 28 wide.
  const long long m = 1LL << (levels + 1);
  const long long wp = (size.width + m - 1) / m * m, hp = (size.height + m - 1) / m * m;
  if (wp > INT_MAX / 2) throw static_cast<int>(errImageAllocWide);
  if (hp > INT_MAX / 2) throw static_cast<int>(errImageAllocTall);
  const ImSize padded(static_cast<int>(wp), static_cast<int>(hp));
  try {
    image = makePlane(padded, 0);
    // Made with the same arguments as a lowpass band of the first level, the largest bands there
    // are, so the butterflies can use it at every level.
    scratch = makePlane(padded, 1);
    if (levels > 0) treeSum = makePlane(padded, 0);
    for (int l = 0; l < levels; ++l) {
      work[l] = new (std::nothrow) CDTDWT2dLevelWork;
      if (!work[l]) throw static_cast<int>(errWorkAlloc);
      const ImSize nominal(padded.width >> l, padded.height >> l);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          for (int kind = 1; kind <= 4; ++kind) bands[l][i][j][kind - 1] = makePlane(nominal, kind);
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the planes made so
    // far are released here.
    release();
    throw;
  }
}

CDTDWT2d::~CDTDWT2d() noexcept(false) { release(); }

void CDTDWT2d::release() {
  int first = 0;
  dispose(image, first);
  dispose(scratch, first);
  dispose(treeSum, first);
  for (int l = 0; l < 8; ++l) {
    dispose(work[l], first);
    for (auto& tree : bands[l])
      for (auto& tb : tree)
        for (CWaveletPlane*& p : tb) dispose(p, first);
  }
  raiseKept(first);
}

// Replaces a and d by (a + d) / sqrt(2) and (a - d) / sqrt(2). The step is its own inverse: 3 and
// 1 become about 2.83 and 1.41, and a second call brings back 3 and 1. Returns 2, with both
// unchanged, when the planes differ in geometry or exceed the scratch plane.
int CDTDWT2d::butterfly(CWaveletPlane& a, CWaveletPlane& d) {
  const imaging::Size roi{a.image->roiWidth, a.image->roiHeight};
  if (!a.sameGeometry(d) || roi.width > scratch->image->roiWidth || roi.height > scratch->image->roiHeight) return 2;
  GIMG<float>& s = *scratch->image;
  // The difference must be taken first, since the next step overwrites a; d is overwritten last
  // because the sum still reads it.
  imaging::sub(a.image->roi, a.image->step, d.image->roi, d.image->step, s.roi, s.step, roi);
  imaging::addInPlace(d.image->roi, d.image->step, a.image->roi, a.image->step, roi);
  imaging::mulC(kInvSqrt2, a.image->roi, a.image->step, roi);
  imaging::mulC(static_cast<const float*>(s.roi), s.step, kInvSqrt2, d.image->roi, d.image->step, roi);
  return 0;
}

// Pairs tree (0, 0) with (1, 1) and (0, 1) with (1, 0). Kind 1, the lowpass band, is left out, as
// the next level and the inverse take it unmixed. Calling this twice restores the bands up to
// rounding, which is how inverse uses it.
void CDTDWT2d::butterflies() {
  for (int l = 0; l < levels; ++l)
    for (int kind = 2; kind <= 4; ++kind) {
      butterfly(*bands[l][0][0][kind - 1], *bands[l][1][1][kind - 1]);
      butterfly(*bands[l][0][1][kind - 1], *bands[l][1][0][kind - 1]);
    }
}

// All four trees start from the same image with the first-level filters; from then on each tree
// continues from its own lowpass band. The mixing comes last, over all levels at once.
int CDTDWT2d::forward() {
  if (levels < 1) return errWaveletLevel;
  image->wrapBorder();
  for (const auto& t : kTrees) {
    CWaveletPlane* const* b = bands[0][t[0]][t[1]];
    if (int r = work[0]->analyse(true, t[0], t[1], *image, *b[0], *b[1], *b[2], *b[3])) return r;
  }
  for (int l = 1; l < levels; ++l)
    for (const auto& t : kTrees) {
      CWaveletPlane& in = *bands[l - 1][t[0]][t[1]][0];
      CWaveletPlane* const* b = bands[l][t[0]][t[1]];
      // The analysis leaves start-up outputs in the margins of its bands, so they are filled anew
      // before the band serves as input.
      in.wrapBorder();
      if (int r = work[l]->analyse(false, t[0], t[1], in, *b[0], *b[1], *b[2], *b[3])) return r;
    }
  butterflies();
  return 0;
}

// Rebuilds `image` from the mixed bands. On the way each level above the first overwrites the
// lowpass band of the level below it, so changes made to those intermediate bands are lost. With
// `restore` the highpass bands are mixed again at the end, ready for reading or another inverse;
// without it they stay as the separate trees' coefficients.
int CDTDWT2d::inverse(bool restore) {
  if (levels < 1) return errWaveletLevel;
  butterflies();
  for (int l = levels - 1; l >= 0; --l)
    for (int n = 0; n < 4; ++n) {
      const int i = kTrees[n][0], j = kTrees[n][1];
      CWaveletPlane* const* b = bands[l][i][j];
      for (int kind = 0; kind < 4; ++kind) b[kind]->wrapBorder();
      // The first level's four reconstructions are averaged in `image`: each tree alone gives
      // the input back, and the mean keeps what a caller changed in any one tree.
      CWaveletPlane& out = l > 0 ? *bands[l - 1][i][j][0] : n == 0 ? *image : *treeSum;
      if (int r = work[l]->synthesise(l == 0, i, j, *b[0], *b[1], *b[2], *b[3], out)) return r;
      if (l == 0 && n > 0) image->add(*treeSum);
    }
  // Tree 0 was written straight into the image and the other three were added to it, so a quarter
  // of the sum is the mean.
  imaging::mulC(0.25f, image->image->roi, image->image->step, {image->image->roiWidth, image->image->roiHeight});
  image->wrapBorder();
  if (restore) butterflies();
  return 0;
}

// --- Band access -----------------------------------------------------------------------------

GIMG<float>* CDTDWT2d::subband(int l, int o, bool real) const {
  // The level just past the last one stands for the lowpass bands of the four trees: o = 2 gives
  // tree (1, 0), and `real` has no effect.
  if (levels > 0 && l == levels) return o >= 0 && o < 4 ? bands[levels - 1][o >> 1][o & 1][0]->image : nullptr;
  if (l < 0 || l >= levels || o < 0 || o > 5) return nullptr;
  // For o = 5 the table gives {1, 3}, so the real part is kind 3 of tree (0, 1) and the imaginary
  // part kind 3 of tree (1, 1).
  return bands[l][real ? 0 : 1][kOrientation[o][0]][kOrientation[o][1] - 1]->image;
}

// Returns 1 when `out` was filled, and 0 with `out` untouched when there is no such subband or the
// sizes differ.
int CDTDWT2d::subbandMagnitude(int l, int o, bool scale, GIMG<float>& out) const {
  const GIMG<float>* re = subband(l, o, true);
  const GIMG<float>* im = subband(l, o, false);
  if (!re || out.roiWidth != re->roiWidth || out.roiHeight != re->roiHeight) return 0;
  for (int y = 0; y < out.roiHeight; ++y)
    imaging::magnitudeSplit(re->roiRow(y), im->roiRow(y), out.roiRow(y), out.roiWidth);
  // The level is at most 7 here, as subband has already refused anything above `levels`, so it
  // stays within the eight factors.
  if (scale) out.status = imaging::mulC(kMagnitudeFactor[l], out.roi, out.step, {out.roiWidth, out.roiHeight});
  return 1;
}

// Interpolates between table rows by noise level, giving one gain for each of six transform
// levels. For s = 0.25, x is 1.5, so rows 1 and 2 count half each and the first gain is (1.0004 +
// 0.9821) / 2 = 0.99125. Levels of 0.1 and below take the first row, those from about 1.99 up the
// last.
int CDTDWT2d::subbandNoiseGain(float s, float gains[6]) {
  const float x = 10.0f * s - 1.0f;
  const float* row;
  if (!(x > 0.0f))  // also a NaN level
    row = kNoiseGain[0];
  else if (x >= 18.9f)
    row = kNoiseGain[19];
  else {
    // x lies between 0 and 18.9 here, so r is at most 18 and row r + 1 exists.
    const int r = static_cast<int>(x);
    const float f = x - static_cast<float>(r);
    for (int n = 0; n < 6; ++n) gains[n] = kNoiseGain[r][n] * (1.0f - f) + kNoiseGain[r + 1][n] * f;
    return 1;
  }
  for (int n = 0; n < 6; ++n) gains[n] = row[n];
  return 1;
}

float CDTDWT2d::subbandGain(int l, int, bool) const { return l < 0 || l >= levels ? 1.0f : 0.0f; }
