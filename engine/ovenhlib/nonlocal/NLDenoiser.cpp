/*
 * Denoises one plane or an RGB triple in place, either at full size (mode 1) or on the subsampled
 * phase images of modes 2 to 4. setup builds the denoiser that fits the mode, and the denoising
 * calls refuse to run without it. They take the noise level from the caller's record, or estimate
 * it and store it there when the record is below the threshold. In the phase modes the planes are
 * split, the average of the phases guides matching and filtering, and the filtered phases are
 * merged back into the caller's memory.
 */
#include "ovenhlib/nonlocal/NLDenoiser.h"

#include <algorithm>
#include <exception>

#include "imaging/arith.h"
#include "imaging/copy.h"
#include "ovenhlib/denoise/NoiseEstbyMedf.h"
#include "ovenhlib/nonlocal/PolyphaseSet.h"
#include "ovutils/filters/colourtwist.h"

namespace {

constexpr float kMinLevel = 0.0001f;  // a record level below this asks for an estimate
constexpr int kPhaseBlock = 8;
constexpr int kFullBlock = 10;

// Steps stay below the block width, so that neighbouring reference blocks overlap.
int blockStep(int blockWidth, int cap) { return blockWidth < cap ? blockWidth - 1 : cap; }

// Phases are mode times smaller, so the window shrinks with them, but not below block + step, the
// least the block walk accepts. With searchSize 32, block 8 and step 3, mode 2 gives 16, while
// mode 4 gives max(8, 11) = 11.
int searchWindow(int searchSize, int mode, int block, int step) { return std::max(searchSize / mode, block + step); }

template <class D>
D* withSteps(D* denoiser, int cap) {
  // Replaces the constructor's steps. The cap must be the one used for the search window, or the
  // window may be too small for the step and the walk will refuse to run.
  denoiser->stepX = denoiser->stepY = blockStep(denoiser->blockWidth, cap);
  return denoiser;
}

CNLImDnCn* makeDnCn(int mode, int searchSize, bool fast, int block, int cap) {
  return withSteps(new CNLImDnCn(fast ? 8 : 12, 1, block, searchWindow(searchSize, mode, block, blockStep(block, cap))),
                   cap);
}

CNLImDnCn* makePolyphaseDenoiser(int mode, int searchSize, bool fast) {
  return makeDnCn(mode, searchSize, fast, kPhaseBlock, fast ? 4 : 3);
}

// Deletes an owned denoiser, keeping the first damaged guard in `failure`.
template <class D>
void deleteOwned(D* denoiser, int& failure) {
  // A destructor may raise an int code; catching it here lets the caller go on to delete its other
  // denoiser before reporting.
  try {
    delete denoiser;
  } catch (int code) {
    if (!failure) failure = code;
  }
}

// Called from destructors too, where a raise during unwinding would end the process; the code is
// dropped in that case.
void raiseFailure(int failure) {
  if (failure && std::uncaught_exceptions() == 0) throw failure;
}

// Rounds up without forming a + b - 1, which could overflow: 1001 and 4 give 250 + 1 = 251.
int ceilDiv(int a, int b) { return a / b + (a % b != 0); }

// A view of the whole plane, whatever its region of interest.
GIMG<float> fullView(const GIMG<float>& plane) {
  // The view shares the plane's pixels, so whatever is written through it lands in the caller's
  // image with no copy back.
  return GIMG<float>(plane.width, plane.height, plane.data, plane.step);
}

void copyPlane(const GIMG<float>& src, GIMG<float>& dst) {
  imaging::copy(src.data, src.step, dst.data, dst.step, imaging::Size{src.width, src.height});
}

// dst = (a + b) * 0.5 over the full size.
void midPlane(const GIMG<float>& a, const GIMG<float>& b, GIMG<float>& dst) {
  const imaging::Size size{a.width, a.height};
  imaging::copy(a.data, a.step, dst.data, dst.step, size);
  imaging::addInPlace(b.data, b.step, dst.data, dst.step, size);
  imaging::mulC(0.5f, dst.data, dst.step, size);
}

// Whether a plane of w x h is one the driver may filter with `dn`'s window in `mode`.
bool fitsWindow(int w, int h, int searchSize, int mode, const CNLBase& dn) {
  // Both tests are needed. With searchSize 32, mode 4 and a denoiser window of 11, a plane 40 wide
  // passes the first, but its phases are only 10 wide and fail the second.
  if (w < searchSize || h < searchSize) return false;
  const int pw = ceilDiv(w, mode), ph = ceilDiv(h, mode);
  return pw >= dn.searchWidth && ph >= dn.searchHeight;
}

void setPhaseParams(CNLImDnCn& dn, float strength, float rampRatio, float level, float localFactor) {
  dn.setParams(0.11f, strength, rampRatio, level, 1.5f, 0.03f, localFactor, 2, 0);
}

// Filters set a's images into set b's, at most kMaxPlanePairs per call.
int denoisePhases(CNLImDnCn& dn, int nMatch, GIMG<float>* const match[], GIMG<float>* guide, const PolyphaseSet& a,
                  const PolyphaseSet& b) {
  const int count = a.imageCount();
  for (int first = 0; first < count; first += CNLImDnCn::kMaxPlanePairs) {
    const int n = std::min(CNLImDnCn::kMaxPlanePairs, count - first);
    if (int r = dn.denoise(nMatch, match, guide, nullptr, n, a.images + first, b.images + first); r != 0) return r;
  }
  return 0;
}

// Compares full sizes, not regions of interest, because the callers work on full views of the
// planes.
bool rgbUsable(GIMG<float>* const planes[3]) {
  if (!planes || !planes[0] || !planes[1] || !planes[2]) return false;
  for (int c = 1; c < 3; ++c)
    if (planes[c]->width != planes[0]->width || planes[c]->height != planes[0]->height) return false;
  return true;
}

int estimateOn(GIMG<float>& plane, float* noise) {
  NoiseEstbyMedf estimator;
  return estimator.estimate(&plane, noise);
}

}  // namespace

// ---- NLDenoiser ------------------------------------------------------------------------

NLDenoiser::~NLDenoiser() noexcept(false) {
  // The members are cleared first, and both objects are deleted even if the first raises; the
  // first code is then passed on.
  CNLImDenoise* block = blockDenoiser;
  CNLImDnCn* phase = phaseDenoiser;
  blockDenoiser = nullptr;
  phaseDenoiser = nullptr;
  int failure = 0;
  deleteOwned(block, failure);
  deleteOwned(phase, failure);
  raiseFailure(failure);
}

int NLDenoiser::setup(int mode, int searchSize, bool fast) {
  if (mode < 1 || mode > 4 || searchSize < 1) return nlBadArgument;
  CNLImDenoise* block = nullptr;
  CNLImDnCn* phase = nullptr;
  if (mode == 1) {
    const int cap = fast ? 5 : 4;
    block = withSteps(new CNLImDenoise(fast ? 3 : 4, 2, kFullBlock,
                                       searchWindow(searchSize, 1, kFullBlock, blockStep(kFullBlock, cap))),
                      cap);
  } else {
    phase = makePolyphaseDenoiser(mode, searchSize, fast);
  }
  // The new denoiser exists before anything is replaced, so a failed construction leaves the old
  // one and its settings in use. After the swap the locals hold the old pair, and the slot that
  // the new mode does not use becomes null.
  std::swap(block, blockDenoiser);
  std::swap(phase, phaseDenoiser);
  this->mode = mode;
  this->searchSize = searchSize;
  this->fast = fast;
  int failure = 0;
  deleteOwned(block, failure);
  deleteOwned(phase, failure);
  // A damaged guard in the old denoiser is reported only now, when the new setup is already
  // complete and usable.
  raiseFailure(failure);
  return 0;
}

int NLDenoiser::denoiseNLPlane(GIMG<float>& plane, float* noise, float strength, float rampRatio, float localFactor) {
  if (!noise || mode < 1 || mode > 4) return nlBadArgument;
  const CNLBase* dn = mode == 1 ? static_cast<const CNLBase*>(blockDenoiser) : phaseDenoiser;
  const int w = plane.width, h = plane.height;
  // Everything is checked before the first write, so a refusal leaves the plane, the record and
  // the stored settings as they were.
  if (!dn || !fitsWindow(w, h, searchSize, mode, *dn)) return nlBadArgument;
  this->strength = strength;
  this->rampRatio = rampRatio;
  this->localFactor = localFactor;
  float level = noise[0];
  GIMG<float> full = fullView(plane);

  if (mode == 1) {
    // The estimate goes into the caller's record, so a later call with the same record reuses it
    // when it reaches the threshold. It has to be made before filtering, which overwrites the
    // plane.
    if (level < kMinLevel) {
      estimateOn(full, noise);
      level = noise[0];
    }
    blockDenoiser->planeStrength[0] = strength;
    blockDenoiser->rampRatio = rampRatio;
    blockDenoiser->planeSigma[0] = level;
    blockDenoiser->matchFactor = 2.5f;
    // The filter reads this copy while writing to the plane; matching and averaging thus see the
    // noisy pixels throughout.
    GIMG<float> input(w, h);
    copyPlane(full, input);
    GIMG<float>* in[] = {&input};
    GIMG<float>* out[] = {&full};
    return blockDenoiser->denoise(&input, 1, in, out);
  }

  GIMG<float>* planes[] = {&full};
  PolyphaseSet phases, filtered;
  phases.split(1, planes, mode, mode);
  filtered.allocate(1, w, h, mode, mode);
  // The average of the phases serves three ends: it is the matching plane, the guide, and the
  // image the noise level is estimated on.
  GIMG<float> average(phases.images[0]->width, phases.images[0]->height);
  GIMG<float>* averages[] = {&average};
  phases.average(1, averages);
  if (level < kMinLevel) {
    estimateOn(average, noise);
    level = noise[0];
  }
  setPhaseParams(*phaseDenoiser, strength, rampRatio, level, localFactor);
  // On failure the function returns before merge, so the caller's plane keeps its pixels, though
  // the record may already hold an estimate.
  if (int r = denoisePhases(*phaseDenoiser, 1, averages, &average, phases, filtered); r != 0) return r;
  return filtered.merge(1, planes);
}

// Estimates on the same image that denoiseNLPlane would use, so the level suits a later call in
// the same mode. Unusable arguments give 0 and leave the record untouched, so the result alone
// does not show whether an estimate was made.
int NLDenoiser::estimateNoise(GIMG<float>& plane, float* noise) const {
  if (!noise || mode < 1 || mode > 4 || plane.width < searchSize || plane.height < searchSize) return 0;
  GIMG<float> full = fullView(plane);
  if (mode == 1) return estimateOn(full, noise);
  GIMG<float>* planes[] = {&full};
  PolyphaseSet phases;
  phases.split(1, planes, mode, mode);
  GIMG<float> average(phases.images[0]->width, phases.images[0]->height);
  GIMG<float>* averages[] = {&average};
  phases.average(1, averages);
  return estimateOn(average, noise);
}

int NLDenoiser::estimatePlaneNoise(GIMG<float>& plane, float* noise) const {
  if (!noise) return 0;
  // Measures the full-size plane in every mode, so in modes 2 to 4 its image differs from the
  // phase average used by estimateNoise.
  GIMG<float> full = fullView(plane);
  return estimateOn(full, noise);
}

// ---- NLDenoiserRgb ---------------------------------------------------------------------

NLDenoiserRgb::~NLDenoiserRgb() noexcept(false) {
  CNLImDnCn* phase = phaseDenoiser;
  phaseDenoiser = nullptr;
  int failure = 0;
  deleteOwned(phase, failure);
  raiseFailure(failure);
}

int NLDenoiserRgb::setup(int mode, int searchSize, bool fast) {
  if (mode < 1 || mode > 4 || searchSize < 1) return nlBadArgument;
  // One denoiser type serves all modes here; mode 1 differs in taking the larger block and steps
  // capped at 5 or 4 instead of 4 or 3.
  CNLImDnCn* phase = mode == 1 ? makeDnCn(1, searchSize, fast, kFullBlock, fast ? 5 : 4)
                               : makePolyphaseDenoiser(mode, searchSize, fast);
  // As in the single-plane class, the swap comes after construction, so a failure there changes
  // nothing.
  std::swap(phase, phaseDenoiser);
  this->mode = mode;
  this->searchSize = searchSize;
  this->fast = fast;
  int failure = 0;
  deleteOwned(phase, failure);
  raiseFailure(failure);
  return 0;
}

int NLDenoiserRgb::denoiseNLPlanes(GIMG<float>* const planes[3], float* noise, float strength, float rampRatio,
                                   float localFactor) {
  if (!noise || mode < 1 || mode > 4 || !phaseDenoiser || !rgbUsable(planes)) return nlBadArgument;
  const int w = planes[0]->width, h = planes[0]->height;
  if (!fitsWindow(w, h, searchSize, mode, *phaseDenoiser)) return nlBadArgument;
  this->strength = strength;
  this->rampRatio = rampRatio;
  this->localFactor = localFactor;
  float level = noise[0];
  GIMG<float> r = fullView(*planes[0]), g = fullView(*planes[1]), b = fullView(*planes[2]);
  GIMG<float>* full[] = {&r, &g, &b};

  // Matching planes from R, G, B: G and (R + B) / 2, or all three; then the filter call.
  auto matchAndFilter = [&](GIMG<float>* const rgb[3], auto&& filter) {
    if (matchMode != 2) return filter(3, rgb);
    GIMG<float> redBlue(rgb[0]->width, rgb[0]->height);
    midPlane(*rgb[0], *rgb[2], redBlue);
    GIMG<float>* match[] = {rgb[1], &redBlue};
    return filter(2, match);
  };
  // The level from the record, or the luma's estimate when the record has none.
  auto takeLevel = [&](GIMG<float>& luma) {
    if (level < kMinLevel) {
      estimateOn(luma, noise);
      level = noise[0];
    }
    setPhaseParams(*phaseDenoiser, strength, rampRatio, level, localFactor);
  };

  if (mode == 1) {
    // The results go straight into the caller's planes, so matching and filtering read from
    // copies; luma is also computed before the first write.
    GIMG<float> cr(w, h), cg(w, h), cb(w, h), luma(w, h);
    GIMG<float>* copies[] = {&cr, &cg, &cb};
    for (int c = 0; c < 3; ++c) copyPlane(*full[c], *copies[c]);
    rgbToLuma_32f(full, luma);
    takeLevel(luma);
    return matchAndFilter(copies, [&](int n, GIMG<float>* const match[]) {
      return phaseDenoiser->denoise(n, match, &luma, nullptr, 3, copies, full);
    });
  }

  PolyphaseSet phases, filtered;
  phases.split(3, full, mode, mode);
  filtered.allocate(3, w, h, mode, mode);
  const int pw = phases.images[0]->width, ph = phases.images[0]->height;
  GIMG<float> ar(pw, ph), ag(pw, ph), ab(pw, ph), luma(pw, ph);
  GIMG<float>* averages[] = {&ar, &ag, &ab};
  // Each colour is averaged over its own phases, and luma is formed from those averages, so
  // matching planes and guide have the size of a phase.
  phases.average(3, averages);
  rgbToLuma_32f(averages, luma);
  takeLevel(luma);
  const int result = matchAndFilter(averages, [&](int n, GIMG<float>* const match[]) {
    return denoisePhases(*phaseDenoiser, n, match, &luma, phases, filtered);
  });
  // Merging only after success keeps a failed run from touching the caller's planes.
  return result != 0 ? result : filtered.merge(3, full);
}

// Follows the two paths of denoiseNLPlanes, full-size luma or luma of the phase averages, so that
// both work from the same kind of image. Bad arguments or planes below the search size give 0 with
// the record unchanged.
int NLDenoiserRgb::estimateNoise(GIMG<float>* const planes[3], float* noise) const {
  if (!noise || mode < 1 || mode > 4 || !rgbUsable(planes)) return 0;
  const int w = planes[0]->width, h = planes[0]->height;
  if (w < searchSize || h < searchSize) return 0;
  GIMG<float> r = fullView(*planes[0]), g = fullView(*planes[1]), b = fullView(*planes[2]);
  GIMG<float>* full[] = {&r, &g, &b};
  if (mode == 1) {
    GIMG<float> luma(w, h);
    rgbToLuma_32f(full, luma);
    return estimateOn(luma, noise);
  }
  PolyphaseSet phases;
  phases.split(3, full, mode, mode);
  const int pw = phases.images[0]->width, ph = phases.images[0]->height;
  GIMG<float> ar(pw, ph), ag(pw, ph), ab(pw, ph), luma(pw, ph);
  GIMG<float>* averages[] = {&ar, &ag, &ab};
  phases.average(3, averages);
  rgbToLuma_32f(averages, luma);
  return estimateOn(luma, noise);
}

// Takes the plane as it is, without luma or phases, and needs no setup; only a null record is
// turned away, with 0.
int NLDenoiserRgb::estimatePlaneNoise(GIMG<float>& plane, float* noise) const {
  if (!noise) return 0;
  GIMG<float> full = fullView(plane);
  return estimateOn(full, noise);
}
