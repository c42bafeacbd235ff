/*
 * Removes noise from up to four planes by stacking blocks that look alike on one matching plane,
 * damping the weak coefficients of the stack's 3-D spectrum and averaging the overlapping results.
 * denoise checks the images, seeds outputs and weights and starts the inherited proc; for a
 * reference block, TFdoABlock gets its matches from selectMatches, filters a separate stack per
 * plane and adds it in. A final division turns the weighted sums into pixels. Stacks live in a
 * workspace, while outputs and weights are shared and added to under accumulateLock.
 */
#include "ovenhlib/nonlocal/NLImDenoise.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "imaging/copy.h"
#include "imaging/magnitude.h"
#include "imaging/signal.h"
#include "imaging/stats.h"
#include "ovenhlib/nonlocal/nlblocks.h"

namespace {

constexpr int kStackDepths[4] = {4, 8, 12, 16};
// Seeds outputs and weights alike, so that a pixel no block reaches keeps its input.
constexpr float kSeedWeight = 1e-20f;

bool sameSize(const GIMG<float>* m, int w, int h) { return m->roiWidth == w && m->roiHeight == h; }

}  // namespace

CNLImDenoise::CNLImDenoise(int level, int exclusion, int blockSize, int searchSize)
    : CNLBase(blockSize, searchSize),
      exclusionX(exclusion),
      exclusionY(exclusion),
      stackLevel(std::clamp(level, 2, 4)) {
  // When a constructor throws, this class's destructor does not run, so the plans and window made
  // so far are released here.
  try {
    initTransforms();
  } catch (...) {
    releaseTransforms();
    throw;
  }
}

CNLImDenoise::~CNLImDenoise() noexcept(false) {
  releaseTransforms();
  deleteImages<float>({&weights[0], &weights[1], &weights[2], &weights[3]});
}

void CNLImDenoise::releaseTransforms() {
  for (int i = 0; i < 4; ++i) {
    destroyPlan(stackPlanForward[i]);
    destroyPlan(stackPlanInverse[i]);
  }
  deleteImages<float>({&window});
}

void CNLImDenoise::initTransforms() {
  // An in-place real transform yields width / 2 + 1 complex values per row, so rows are padded:
  // width 8 takes 10 floats, width 7 takes 8.
  stackRowFloats = (blockWidth & ~1) + 2;
  stackRowBytes = 4 * stackRowFloats;
  // The planning buffer holds 32 slices; its float count must fit an int like every stack.
  if (32.0 * blockHeight * stackRowFloats > INT_MAX) throw static_cast<int>(errUnitSettings);
  sliceFloats = blockHeight * stackRowFloats;
  // The 0.01 keeps truncation from losing one should pow land just below a whole number; level 3
  // gives 8.
  maxStack = static_cast<int>(std::pow(2.0, stackLevel) + 0.01);
  stackFloats = maxStack * sliceFloats;
  window = makeHammingWindow(blockWidth);

  // The plans are later executed on workspace stacks, which FFTW permits only for buffers aligned
  // like this one and transformed in place as here.
  FftwFloats buffer = allocFftwFloats(static_cast<std::size_t>(32) * sliceFloats, errFftAlloc);
  for (int i = 0; i < 4; ++i) {
    const int dims[3] = {kStackDepths[i], blockHeight, blockWidth};
    stackPlanForward[i] = planRealForward(3, dims, buffer.get());
    stackPlanInverse[i] = planRealInverse(3, dims, buffer.get());
  }
}

int CNLImDenoise::checkImages(GIMG<float>* matchPlane, int count, GIMG<float>* const inputs[],
                              GIMG<float>* const outputs[]) const {
  if (count < 1 || count > kMaxPlanePairs || !matchPlane || !inputs || !outputs) return nlBadArgument;
  for (int i = 0; i < count; ++i)
    if (!inputs[i] || !outputs[i]) return nlBadArgument;
  // Owners may change steps but not the block: the stack transforms are made for one size.
  if (window->width != blockWidth || window->height != blockHeight) return nlBadArgument;
  if (int r = checkPlanes(&matchPlane, 1); r != 0) return r;
  const int w = matchPlane->roiWidth, h = matchPlane->roiHeight;
  for (int i = 0; i < count; ++i)
    if (!sameSize(inputs[i], w, h) || !sameSize(outputs[i], w, h)) return nlSizeMismatch;
  // An output is written while the walk still reads the images around it.
  for (int i = 0; i < count; ++i) {
    bool shared = regionsOverlap(*outputs[i], *matchPlane);
    for (int j = 0; j < count; ++j) shared = shared || regionsOverlap(*outputs[i], *inputs[j]);
    if (shared) return nlBadArgument;
  }
  return 0;
}

int CNLImDenoise::denoise(GIMG<float>* matchPlane, int count, GIMG<float>* const inputs[],
                          GIMG<float>* const outputs[]) {
  if (int r = checkImages(matchPlane, count, inputs, outputs); r != 0) return r;
  const int w = matchPlane->roiWidth, h = matchPlane->roiHeight;
  filterCount = count;
  allocSSI(w, h, 1);
  for (int i = 0; i < kMaxPlanePairs; ++i) {
    // Weight planes are kept between calls and dropped only when the size changes or fewer planes
    // are filtered.
    if (weights[i] && (i >= count || weights[i]->width != w || weights[i]->height != h))
      deleteImages<float>({&weights[i]});
    if (i < count && !weights[i]) weights[i] = new GIMG<float>(w, h);
    this->inputs[i] = i < count ? inputs[i] : nullptr;
    this->outputs[i] = i < count ? outputs[i] : nullptr;
  }
  const imaging::Size roi{w, h};
  for (int i = 0; i < count; ++i) {
    imaging::copy(inputs[i]->roi, inputs[i]->step, outputs[i]->roi, outputs[i]->step, roi);
    // An input of 0.5 becomes 5e-21 over a weight of 1e-20 and divides back to 0.5; beside a real
    // block weight the seed vanishes.
    imaging::mulC(outputs[i]->roi, outputs[i]->step, kSeedWeight, outputs[i]->roi, outputs[i]->step, roi);
    imaging::set(kSeedWeight, weights[i]->data, weights[i]->step, roi);
  }
  if (int r = proc(&matchPlane, 1); r != 0) return r;
  for (int i = 0; i < count; ++i)
    imaging::divInPlace(weights[i]->data, weights[i]->step, outputs[i]->roi, outputs[i]->step, roi);
  return 0;
}

// Takes the lowest distances one after another, blanking the surroundings of each so that the same
// spot is not picked twice. Map positions count from the window's corner: refX 100 with winX 88 is
// column 12.
int CNLImDenoise::selectMatches(DenoiseWorkspace& ws, int refX, int refY, int winX, int winY, GIMG<float>& map) const {
  blankZone(map, refX - winX, refY - winY, exclusionX, exclusionY);
  ws.matchX[0] = refX;
  ws.matchY[0] = refY;
  ws.matchDist[0] = 0;
  const int validW = searchWidth - blockWidth + 1, validH = searchHeight - blockHeight + 1;
  ws.rowMin.resize(validH);  // sized once per workspace
  ws.rowMinX.resize(validH);
  rowMinima(map, validW, 0, validH, ws.rowMin.data(), ws.rowMinX.data());
  int depth = 4;
  float bestSum = 0, bound = 0;
  for (int k = 1; k < maxStack; ++k) {
    int ix = 0, iy = 0;
    const float m = firstMinimum(ws.rowMin.data(), ws.rowMinX.data(), validH, &ix, &iy);
    blankZone(map, ix, iy, exclusionX, exclusionY);
    // Only rows inside the blanked zone can have lost their minimum, so only these are searched
    // again: 5 of 25 for an exclusion of 2.
    rowMinima(map, validW, std::max(0, iy - exclusionY), std::min(validH, iy + exclusionY + 1), ws.rowMin.data(),
              ws.rowMinX.data());
    ws.matchX[k] = ix + winX;
    ws.matchY[k] = iy + winY;
    ws.matchDist[k] = m;
    if (k < 3) {
      bestSum += m;
    } else if (k == 3) {
      // Distances 1, 2 and 3 with a matchFactor of 2 give a bound of about 4. These three matches
      // are taken untested, so the depth is at least 4.
      bound = (bestSum + m) * (matchFactor * 0.333333f);
    } else {
      if (m > bound) break;
      // The depth grows only when a group of four is complete; a stop at k = 10 leaves it at 8,
      // and entries 8 and 9 go unused.
      if (k == 7 || k == 11 || k == 15) depth = k + 1;
    }
  }
  return depth;
}

void CNLImDenoise::TFdoABlock(void* workspace, int refX, int refY, int winX, int winY, float, GIMG<float>& map) {
  DenoiseWorkspace& ws = *static_cast<DenoiseWorkspace*>(workspace);
  const int depth = selectMatches(ws, refX, refY, winX, winY, map);
  ws.depth = depth;
  const int plan = depth / 4 - 1;
  // Coefficients are complex pairs: a slice of 80 floats holds 40, a stack of depth 4 holds 160.
  const int n = sliceFloats / 2, total = depth * n;
  const StackGeometry g{blockWidth, blockHeight, stackRowFloats, sliceFloats};
  const imaging::Size block{blockWidth, blockHeight};
  fftwf_complex* spectrum = reinterpret_cast<fftwf_complex*>(ws.stack);
  // FFTW does not normalise, so forward plus inverse multiply by the sample count, 256 for 8 x 8 x
  // 4; this factor undoes it.
  const float scale =
      1 / (static_cast<float>(blockWidth) * static_cast<float>(blockHeight) * static_cast<float>(depth));
  GIMG<float>& blockWeight = *ws.blockWeight;
  GIMG<float>& difference = *ws.difference;

  for (int p = 0; p < filterCount; ++p) {
    stackBlocks(*inputs[p], ws.matchX, ws.matchY, depth, g, ws.stack);
    // Local level: root-mean-square difference between the reference and its best match.
    imaging::sub(ws.stack + sliceFloats, stackRowBytes, ws.stack, stackRowBytes, difference.data, difference.step,
                 block);
    imaging::sqrInPlace(difference.data, difference.step, block);
    double squares = 0;
    imaging::sum(difference.data, difference.step, block, &squares);
    const float local = static_cast<float>(std::sqrt(squares / static_cast<float>(blockWidth * blockHeight)));
    // Noise of level s gives spectrum magnitudes near s times the root of the sample count: 256
    // samples, level 0.005 and strength 1.5 give T = 0.12. A best match closer than the noise
    // level lowers T, which protects blocks with little noise.
    const float t = std::sqrt(static_cast<float>(blockWidth) * static_cast<float>(blockHeight)) *
                    std::min(planeSigma[p], local) * planeStrength[p] * std::sqrt(static_cast<float>(depth));

    fftwf_execute_dft_r2c(stackPlanForward[plan], ws.stack, spectrum);
    imaging::magnitudeInterleaved(ws.stack, ws.gain, total);
    rampGain(ws.gain, total, t, rampRatio, 0.0f);
    imaging::vecMulRealComplex(ws.gain, ws.stack, total);
    fftwf_execute_dft_c2r(stackPlanInverse[plan], spectrum, ws.stack);

    double gainSum = 0;
    imaging::sum(ws.gain, total * 4, {total, 1}, &gainSum);
    // Stacks that keep few coefficients count more: a gain sum of 40 gives 0.025. The small term
    // and the cap at 1 handle a sum of 0.
    const float weight = static_cast<float>(std::min(1.0, 1 / (gainSum + 1e-10)));
    imaging::mulC(window->data, window->step, weight, blockWeight.data, blockWeight.step, block);
    weighSlices(ws.stack, depth, g, scale, blockWeight);
    // Blocks of different workers can overlap, so additions are serialised; the transforms stay
    // outside the lock.
    std::lock_guard<std::mutex> lock(accumulateLock);
    addSlices(ws.stack, depth, g, ws.matchX, ws.matchY, *outputs[p]);
    addBlock(blockWeight, depth, ws.matchX, ws.matchY, *weights[p]);
  }
}

void* CNLImDenoise::allocWorkspace() {
  return allocNLWorkspace<DenoiseWorkspace>(stackFloats, false, blockWidth, blockHeight);
}

void CNLImDenoise::freeWorkspace(void* workspace) { freeNLWorkspace(static_cast<DenoiseWorkspace*>(workspace), false); }
