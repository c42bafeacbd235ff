/*
 * Filters several images with one set of matches and one shared gain, taken from the stack
 * spectrum of a guide or, when given, of a pilot. denoise checks and seeds the images, sizes the
 * strip sums and starts the inherited proc; TFdoABlock then picks matches, derives the gain and
 * applies it to the stack of each input. Results go into sums owned by a strip of the walk, so
 * blocks are added without a lock. After the walk mergeStripSums must run before the division by
 * the weights, which all images share.
 */
#include "ovenhlib/nonlocal/NLImDnCn.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <new>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/magnitude.h"
#include "imaging/signal.h"
#include "imaging/stats.h"
#include "ovenhlib/nonlocal/nlblocks.h"
#include "ovutils/blockproc/rowbands.h"
#include "ovutils/containers/overrors.h"

namespace {

// Depth 1 is absent because a single block uses the 2-D block plans.
constexpr int kStackDepths[5] = {2, 4, 8, 12, 16};
// The largest of 1, 2, 4, 8, 12, 16 not above a match count.
constexpr int kDepthByCount[CNLImDnCn::kMaxCount + 1] = {1, 1, 2, 2, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12, 16, 16};
// Scales the threshold by stack depth, so that shallow stacks are filtered more gently: 0.5625 at
// depth 2, 0.6875 at depth 4, the full value from 8 on.
constexpr float kDepthWeight[CNLImDnCn::kMaxCount + 1] = {
    0.5f, 0.5f, 0.5625f, 0.625f, 0.6875f, 0.75f, 0.8125f, 0.875f, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr float kSeedWeight = 1e-10f;  // keeps the input where no block lands

// Position of a depth in kStackDepths, 2 for depth 8. A depth not in the table would give 5, past
// the last plan, so callers pass only table depths above 1.
int stackPlanIndex(int depth) {
  return static_cast<int>(std::find(kStackDepths, kStackDepths + 5, depth) - kStackDepths);
}

bool sameSize(const GIMG<float>* m, int w, int h) { return m->roiWidth == w && m->roiHeight == h; }

}  // namespace

CNLImDnCn::CNLImDnCn(int maxStack, int exclusion, int blockSize, int searchSize)
    : CNLBase(blockSize, searchSize), exclusionX(exclusion), exclusionY(exclusion), maxStackRequested(maxStack) {
  // Counts above 17 have no depth and no plan; a stack needs at least one match.
  if (maxStack < 2 || maxStack > kMaxCount) throw static_cast<int>(errUnitSettings);
  // The destructor does not run after a throw from here, so partly made transforms are released by
  // hand.
  try {
    initTransforms();
  } catch (...) {
    releaseTransforms();
    throw;
  }
}

CNLImDnCn::~CNLImDnCn() noexcept(false) {
  releaseTransforms();
  deleteImages<float>({&weights});
}

void CNLImDnCn::releaseTransforms() {
  destroyPlan(blockPlanForward);
  destroyPlan(blockPlanInverse);
  for (int i = 0; i < 5; ++i) {
    destroyPlan(stackPlanForward[i]);
    destroyPlan(stackPlanInverse[i]);
  }
  fftwf_free(spectralGain);
  spectralGain = nullptr;
  deleteImages<float>({&window});
}

void CNLImDnCn::initTransforms() {
  // Room for the in-place half spectrum: a row of 8 samples becomes 5 complex values, which is 10
  // floats.
  stackRowFloats = (blockWidth & ~1) + 2;
  stackRowBytes = 4 * stackRowFloats;
  // The planning buffer holds 32 slices; its float count must fit an int like every stack.
  if (32.0 * blockHeight * stackRowFloats > INT_MAX) throw static_cast<int>(errUnitSettings);
  sliceFloats = blockHeight * stackRowFloats;
  maxStack = maxStackRequested;
  stackFloats = maxStack * sliceFloats;
  window = makeHammingWindow(blockWidth);

  // One buffer serves as the planning array for all depths. Its allocator matters: FFTW runs a
  // plan on another array only if that is aligned the same way.
  FftwFloats buffer = allocFftwFloats(static_cast<std::size_t>(32) * sliceFloats, errFftAlloc);
  const int block[2] = {blockHeight, blockWidth};
  blockPlanForward = planRealForward(2, block, buffer.get());
  blockPlanInverse = planRealInverse(2, block, buffer.get());
  for (int i = 0; i < 5; ++i) {
    const int dims[3] = {kStackDepths[i], blockHeight, blockWidth};
    stackPlanForward[i] = planRealForward(3, dims, buffer.get());
    stackPlanInverse[i] = planRealInverse(3, dims, buffer.get());
  }
  // Indexing by match count lets TFdoABlock pick its plan directly; 7 matches use the plan of
  // depth 4. The entries only alias plans, so releaseTransforms does not destroy them a second
  // time.
  for (int n = 0; n <= kMaxCount; ++n) {
    const int depth = kDepthByCount[n];
    forwardByCount[n] = depth == 1 ? blockPlanForward : stackPlanForward[stackPlanIndex(depth)];
    inverseByCount[n] = depth == 1 ? blockPlanInverse : stackPlanInverse[stackPlanIndex(depth)];
    depthWeight[n] = kDepthWeight[n];
  }
}

// Stores the filter settings and builds the optional frequency boost, the inverse of a Gaussian
// blur's spectrum. The match threshold set here assumes no pilot; denoise computes it again for
// its own call.
int CNLImDnCn::setParams(float gainFloor, float strength, float rampRatio, float sigma, float matchSigmaFactor,
                         float matchOffset, float localFactor, int exclusion, float gaussSigma) {
  this->gainFloor = gainFloor;
  this->strength = strength;
  this->rampRatio = rampRatio;
  this->sigma = sigma;
  this->matchSigmaFactor = matchSigmaFactor;
  this->matchOffset = matchOffset;
  this->localFactor = localFactor;
  exclusionX = exclusionY = exclusion;
  matchThreshold = matchThresholdFor(false);

  // Written as a negation so that a NaN also turns the boost off. Freeing the old table is what
  // disables it, since TFdoABlock tests the pointer.
  if (!(gaussSigma > 0.09f)) {
    fftwf_free(spectralGain);
    spectralGain = nullptr;
    return 0;
  }
  const int n = sliceFloats / 2;
  FftwFloats gauss = allocFftwFloats(sliceFloats, errFftAlloc);
  if (!spectralGain) spectralGain = allocFftwFloats(n, errFftAlloc).release();
  const float s2 = gaussSigma * gaussSigma;
  for (int i = 0; i < blockHeight; ++i)
    for (int j = 0; j < stackRowFloats; ++j) {
      // The Gaussian sits at the block's centre, not at the origin. That shift changes only the
      // phase, and only magnitudes are used.
      const int dx = j - blockWidth / 2, dy = i - blockHeight / 2;
      // Columns past the block width are padding for the transform, 8 and 9 for a width of 8.
      gauss[i * stackRowFloats + j] =
          j < blockWidth ? static_cast<float>(std::exp(-0.5 * (dx * dx + dy * dy) / s2)) : 0;
    }
  fftwf_execute_dft_r2c(blockPlanForward, gauss.get(), reinterpret_cast<fftwf_complex*>(gauss.get()));
  imaging::magnitudeInterleaved(gauss.get(), spectralGain, n);
  // m[0] is at least the Gaussian's peak of 1; a vanishing magnitude caps the boost at
  // 1/FLT_EPSILON instead of dividing by 0.
  const float m0 = spectralGain[0];
  // The mean has the largest magnitude, so its boost is 1 and others are at least 1; a frequency
  // the blur would halve gets 2.
  for (int k = 0; k < n; ++k) spectralGain[k] = m0 / std::max(spectralGain[k], m0 * FLT_EPSILON);
  return 0;
}

// Largest block distance accepted as a match, scaled by the block area. With matchSigmaFactor 2,
// sigma 0.005, no offset and an 8 x 8 block it is 0.009216. A pilot halves the noise term and
// quarters the offset term, making the choice stricter.
float CNLImDnCn::matchThresholdFor(bool withPilot) const {
  const float k1 = matchSigmaFactor, k2 = matchOffset;
  const float area = static_cast<float>(blockWidth) * static_cast<float>(blockHeight);
  return withPilot ? (0.72f * k1 * k1 * sigma * sigma + 0.25f * k2 * k2) * area
                   : (1.44f * k1 * k1 * sigma * sigma + k2 * k2) * area;
}

void CNLImDnCn::prepare(int w, int h, int count, int nPlanes) {
  filterCount = count;
  allocSSI(w, h, nPlanes);
  // The weight plane is reused while the image size stays the same.
  if (weights && (weights->width != w || weights->height != h)) deleteImages<float>({&weights});
  if (!weights) weights = new GIMG<float>(w, h);
}

int CNLImDnCn::checkImages(int nPlanes, GIMG<float>* const planes[], GIMG<float>* guide, GIMG<float>* pilot, int count,
                           GIMG<float>* const inputs[], GIMG<float>* const outputs[]) const {
  if (count < 1 || count > kMaxPlanePairs || nPlanes < 1 || nPlanes > 3 || !inputs || !outputs || !guide)
    return nlBadArgument;
  for (int i = 0; i < count; ++i)
    if (!inputs[i] || !outputs[i]) return nlBadArgument;
  // Owners may change steps but not the block: the stack transforms are made for one size.
  if (window->width != blockWidth || window->height != blockHeight) return nlBadArgument;
  if (int r = checkPlanes(planes, nPlanes); r != 0) return r;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  if (!sameSize(guide, w, h) || (pilot && !sameSize(pilot, w, h))) return nlSizeMismatch;
  for (int i = 0; i < count; ++i)
    if (!sameSize(inputs[i], w, h) || !sameSize(outputs[i], w, h)) return nlSizeMismatch;
  // An output is written while the walk still reads the images around it.
  for (int i = 0; i < count; ++i) {
    // The guide and pilot count as images read, since blocks are still stacked from them during
    // the walk.
    bool shared = regionsOverlap(*outputs[i], *guide) || (pilot && regionsOverlap(*outputs[i], *pilot));
    for (int j = 0; j < nPlanes; ++j) shared = shared || regionsOverlap(*outputs[i], *planes[j]);
    for (int j = 0; j < count; ++j) shared = shared || regionsOverlap(*outputs[i], *inputs[j]);
    if (shared) return nlBadArgument;
  }
  return 0;
}

int CNLImDnCn::denoise(int nPlanes, GIMG<float>* const planes[], GIMG<float>* guide, GIMG<float>* pilot, int count,
                       GIMG<float>* const inputs[], GIMG<float>* const outputs[]) {
  if (int r = checkImages(nPlanes, planes, guide, pilot, count, inputs, outputs); r != 0) return r;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  prepare(w, h, count, nPlanes);
  this->guide = guide;
  this->pilot = pilot;
  // From this call's own pilot: one denoiser serves many blocks, and a threshold carried over
  // from an earlier call would match the first block differently from the others.
  matchThreshold = matchThresholdFor(pilot != nullptr);
  for (int i = 0; i < kMaxPlanePairs; ++i) {
    this->inputs[i] = i < count ? inputs[i] : nullptr;
    this->outputs[i] = i < count ? outputs[i] : nullptr;
  }
  const imaging::Size roi{w, h};
  for (int i = 0; i < count; ++i) {
    imaging::copy(inputs[i]->roi, inputs[i]->step, outputs[i]->roi, outputs[i]->step, roi);
    // The seed scales input and weight alike: 0.5 becomes 5e-11 over 1e-10 and divides back to
    // 0.5.
    imaging::mulC(outputs[i]->roi, outputs[i]->step, kSeedWeight, outputs[i]->roi, outputs[i]->step, roi);
  }
  imaging::set(kSeedWeight, weights->data, weights->step, roi);
  // Must precede proc, because beginStrip indexes the strip sums while the walk runs.
  prepareStripSums(w, h, count);
  if (int r = proc(planes, nPlanes); r != 0) return r;
  mergeStripSums();
  for (int i = 0; i < count; ++i)
    imaging::divInPlace(weights->data, weights->step, outputs[i]->roi, outputs[i]->step, roi);
  return 0;
}

// Picks matches in order of distance until one exceeds matchThreshold or maxStack is reached. The
// reference is entry 0 and counts, so the result is at least 1. Each pick blanks its neighbourhood
// to keep later picks apart.
int CNLImDnCn::selectMatches(DnCnWorkspace& ws, int refX, int refY, int winX, int winY, GIMG<float>& map) const {
  blankZone(map, refX - winX, refY - winY, exclusionX, exclusionY);
  ws.matchX[0] = refX;
  ws.matchY[0] = refY;
  ws.matchDist[0] = 0;
  int count = 1;
  const int validW = searchWidth - blockWidth + 1, validH = searchHeight - blockHeight + 1;
  ws.rowMin.resize(validH);  // sized once per workspace
  ws.rowMinX.resize(validH);
  rowMinima(map, validW, 0, validH, ws.rowMin.data(), ws.rowMinX.data());
  for (int k = 1; k < maxStack; ++k) {
    int ix = 0, iy = 0;
    const float m = firstMinimum(ws.rowMin.data(), ws.rowMinX.data(), validH, &ix, &iy);
    blankZone(map, ix, iy, exclusionX, exclusionY);
    // Rows outside the blanked zone keep their stored minimum, which saves a scan of the whole map
    // for each match.
    rowMinima(map, validW, std::max(0, iy - exclusionY), std::min(validH, iy + exclusionY + 1), ws.rowMin.data(),
              ws.rowMinX.data());
    // Stored before the threshold test because TFdoABlock compares the guide with entry 1 even
    // when that match is rejected. maxStack is at least 2, so entry 1 is filled for each block.
    ws.matchX[k] = ix + winX;
    ws.matchY[k] = iy + winY;
    ws.matchDist[k] = m;
    if (m > matchThreshold) break;
    count = k + 1;
  }
  return count;
}

void CNLImDnCn::TFdoABlock(void* workspace, int refX, int refY, int winX, int winY, float, GIMG<float>& map) {
  DnCnWorkspace& ws = *static_cast<DnCnWorkspace*>(workspace);
  const int count = selectMatches(ws, refX, refY, winX, winY, map);
  // Matches beyond the depth are ignored: with 7 accepted, the reference and its three best are
  // stacked.
  const int depth = kDepthByCount[count];
  ws.count = count;
  ws.depth = depth;
  const int n = sliceFloats / 2, total = depth * n;
  const StackGeometry g{blockWidth, blockHeight, stackRowFloats, sliceFloats};
  fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(ws.stack);

  // Local level: how far the pilot is from the guide, or the guide from its best match.
  float local;
  if (pilot) {
    stackBlocks(*pilot, ws.matchX, ws.matchY, depth, g, ws.stack);
    local = static_cast<float>(localFactor * meanAbsDifference(*pilot, refX, refY, *guide, refX, refY, *ws.difference) +
                               0.0001);
  } else {
    stackBlocks(*guide, ws.matchX, ws.matchY, depth, g, ws.stack);
    // Two equally noisy blocks differ by about the root of 2 times the noise of one, which 0.71
    // undoes. A mean difference of 0.01 with localFactor 1.5 gives 0.01075; the added 0.0001 keeps
    // the level above 0 for identical blocks.
    const double d = meanAbsDifference(*guide, ws.matchX[1], ws.matchY[1], *guide, refX, refY, *ws.difference);
    local = static_cast<float>(0.71 * d * localFactor + 0.0001);
  }
  // Unnormalised spectrum noise grows with the root of the sample count: 8 x 8 x 16 samples give
  // 32, so strength 1.2 and level 0.005 make T = 0.192. The smaller of sigma and the local level
  // is used.
  const float t = std::sqrt(static_cast<float>(blockWidth) * static_cast<float>(blockHeight) * depth) * strength *
                  depthWeight[depth] * std::min(sigma, local);

  fftwf_execute_dft_r2c(forwardByCount[count], ws.stack, spectrum);
  imaging::magnitudeInterleaved(ws.stack, ws.gain, total);
  // The boost changes only the magnitudes the gain is judged by, not the spectrum: weak high
  // frequencies survive more easily without being amplified. The same table serves each slice.
  if (spectralGain)
    for (int s = 0; s < depth; ++s) imaging::vecMul(spectralGain, ws.gain + s * n, n);
  if (pilot)
    wienerGain(ws.gain, total, t, gainFloor);
  else
    rampGain(ws.gain, total, t, rampRatio, gainFloor);

  double gainSum = 0;
  imaging::sum(ws.gain, total * 4, {total, 1}, &gainSum);
  // Stacks reduced to few coefficients count more: depth 8 with a gain sum of 39 gives 0.2. The 1
  // prevents a division by 0.
  const float weight = static_cast<float>(depth / (1 + gainSum));
  GIMG<float>& blockWeight = *ws.blockWeight;
  imaging::mulC(window->data, window->step, weight, blockWeight.data, blockWeight.step, {blockWidth, blockHeight});
  // The band's sums start at its first window row.
  DnCnStripSums& sums = *ws.sums;
  int sumRows[kMaxCount];
  // Matches lie in image rows but the sums hold only the strip's rows: matchY 70 with firstRow 64
  // goes to row 6.
  for (int i = 0; i < depth; ++i) sumRows[i] = ws.matchY[i] - sums.firstRow;
  GIMG<float> weightSums = sums.plane(0);
  // Added once per block, since one gain and one weight serve all images.
  addBlock(blockWeight, depth, ws.matchX, sumRows, weightSums);

  const float scale =
      1 / (static_cast<float>(blockWidth) * static_cast<float>(blockHeight) * static_cast<float>(depth));
  bool stackHoldsGuide = !pilot;  // the guide's spectrum is still in the stack
  for (int p = 0; p < filterCount; ++p) {
    // When the first input is the guide itself, its transform is reused. This holds only for p =
    // 0, because the inverse transform overwrites the stack.
    if (!(stackHoldsGuide && inputs[p] == guide)) {
      stackBlocks(*inputs[p], ws.matchX, ws.matchY, depth, g, ws.stack);
      fftwf_execute_dft_r2c(forwardByCount[count], ws.stack, spectrum);
    }
    stackHoldsGuide = false;
    imaging::vecMulRealComplex(ws.gain, ws.stack, total);
    fftwf_execute_dft_c2r(inverseByCount[count], spectrum, ws.stack);
    weighSlices(ws.stack, depth, g, scale, blockWeight);
    // Plane 0 holds the weights, so image p is summed in plane 1 + p.
    GIMG<float> outputSums = sums.plane(1 + p);
    addSlices(ws.stack, depth, g, ws.matchX, sumRows, outputSums);
  }
}

// Gives each strip a buffer for the rows its search windows can reach. Windows of neighbouring
// strips may share rows, so each strip sums privately and mergeStripSums combines them.
void CNLImDnCn::prepareStripSums(int w, int h, int count) {
  const int strips = walkStrips(h);
  try {
    stripSums.resize(strips);
    for (int s = 0; s < strips; ++s) {
      DnCnStripSums& sums = stripSums[s];
      int first, end;
      stripWindowRows(s, strips, h, &first, &end);
      sums.firstRow = first;
      sums.rows = end - first;
      sums.width = w;
      sums.planes = count + 1;
      // Two images over 100 rows of 640 pixels need 3 x 100 x 640 = 192000 cells, the third plane
      // being the weights.
      const std::size_t cells = static_cast<std::size_t>(sums.planes) * sums.rows * w;
      // Buffers only grow, so repeated calls can reuse them; old contents remain until beginStrip
      // clears them.
      if (sums.cells.size() < cells) sums.cells.resize(cells);
    }
  } catch (const std::bad_alloc&) {
    // Turned into an int code like the other errors raised here.
    throw static_cast<int>(errWorkAlloc);
  }
}

// Points the workspace at the strip's sums before its blocks are filtered, and clears just the
// part this call uses, as the buffer may be larger from an earlier one.
void CNLImDnCn::beginStrip(void* workspace, int strip, int) {
  DnCnStripSums& sums = stripSums[strip];
  static_cast<DnCnWorkspace*>(workspace)->sums = &sums;
  std::fill_n(sums.cells.begin(), static_cast<std::size_t>(sums.planes) * sums.rows * sums.width, 0.0f);
}

// Adds the strip sums onto the seeded weights and outputs. Bands split the image by rows, so no
// two write the same pixel, and strips are added in a fixed order, which keeps float rounding here
// independent of thread timing.
void CNLImDnCn::mergeStripSums() {
  if (stripSums.empty()) return;
  const int w = stripSums[0].width, count = stripSums[0].planes;
  forRowBands(weights->roiHeight, count * w, [&](int y0, int rows) {
    for (int y = y0; y < y0 + rows; ++y)
      for (int i = 0; i < count; ++i) {
        float* __restrict d = (i == 0 ? weights : outputs[i - 1])->roiRow(y);
        for (const DnCnStripSums& sums : stripSums) {
          // A strip with firstRow 64 and 48 rows contributes only to rows 64 to 111.
          if (y < sums.firstRow || y >= sums.firstRow + sums.rows) continue;
          const float* __restrict s =
              sums.cells.data() + (static_cast<std::size_t>(i) * sums.rows + (y - sums.firstRow)) * w;
          for (int x = 0; x < w; ++x) d[x] += s[x];
        }
      }
  });
}

void* CNLImDnCn::allocWorkspace() {
  return allocNLWorkspace<DnCnWorkspace>(stackFloats, true, blockWidth, blockHeight);
}

void CNLImDnCn::freeWorkspace(void* workspace) { freeNLWorkspace(static_cast<DnCnWorkspace*>(workspace), true); }
