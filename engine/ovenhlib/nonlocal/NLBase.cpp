/*
 * Compares reference blocks with the blocks of a search window and hands each map of squared
 * differences to the derived class. proc checks the planes, fills the integral images, then cuts
 * the walk into horizontal strips that run in parallel. The strips share the planes, integral
 * images and FFT plans, but each has its own map, buffers and workspace. Within a strip, a window
 * is transformed once and then correlated with four reference blocks. The plans must match the
 * search size, so planSearchFFT has to follow a change of it before proc runs.
 */
#include "ovenhlib/nonlocal/NLBase.h"

#include <algorithm>

#include "imaging/copy.h"
#include "imaging/signal.h"
#include "ovenhlib/nonlocal/nlblocks.h"
#include "ovutils/containers/omperrors.h"
#include "ovutils/runtime/ovlibutils.h"

namespace {

// Energies of the n blocks of bw x bh whose top-left corners are (x + i, y), from an
// integral image of squares; terms with an index -1 count as 0.
void blockEnergies(const GIMG<double>& s, int x, int y, int n, int bw, int bh, float* out) {
  const double* hi = s.row(y + bh - 1);
  const double* lo = y > 0 ? s.row(y - 1) : nullptr;
  auto column = [&](int c) { return lo ? hi[c] - lo[c] : hi[c]; };
  int i = 0;
  // At x = 0 the first block has no column to its left, and reading index -1 would leave the row.
  // Later blocks of the run have one, so they take the plain difference below.
  if (x == 0) out[i++] = static_cast<float>(column(bw - 1));
  for (; i < n; ++i) out[i] = static_cast<float>(column(x + i + bw - 1) - column(x + i - 1));
}

// acc sums the squares of the current row, and the entry above adds all earlier rows. Rows (1, 2)
// and (3, 1) give (1, 5) and (10, 15), where 15 is the total of the four squares.
void integrateSquares(const GIMG<float>& plane, GIMG<double>& s, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const float* p = plane.roiRow(y);
    double* row = s.row(y);
    const double* above = y > 0 ? s.row(y - 1) : nullptr;
    double acc = 0;
    for (int x = 0; x < w; ++x) {
      acc += static_cast<double>(p[x]) * p[x];
      row[x] = above ? above[x] + acc : acc;
    }
  }
}

// Per-plane buffers of one strip: the window's block energies, the window's spectrum and
// the reference block's transform.
struct PlaneBuffers {
  FftwFloats energy;
  FftwFloats spectrum;
  FftwFloats block;
};

}  // namespace

// The step is a third of the block, rounded: 8 gives 3, and the smallest block allowed, 2, gives
// 1, so a step is never 0 here.
CNLBase::CNLBase(int blockSize, int searchSize)
    : blockWidth(blockSize),
      blockHeight(blockSize),
      stepX(static_cast<int>(blockSize / 3.0 + 0.5)),
      stepY(stepX),
      searchWidth(searchSize),
      searchHeight(searchSize) {
  // A smaller window would pin every window to the image corner and put reference blocks
  // outside their window.
  if (blockSize < 2 || searchSize < blockSize + stepX) throw static_cast<int>(errUnitSettings);
  makeSearchPlans();
}

CNLBase::~CNLBase() noexcept(false) {
  destroyPlan(planForward);
  destroyPlan(planInverse);
  deleteImages<double>({&ssi[0], &ssi[1], &ssi[2]});
}

void CNLBase::makeSearchPlans() {
  // Geometry and plans change together, so that a failure leaves the old pair usable.
  const int cols = searchWidth, rows = searchHeight, stride = (searchWidth & ~1) + 2;
  // This memory serves planning only. The walk runs the plans on other arrays, which FFTW permits
  // when they have the same alignment and the same in-place layout; that is why they too come from
  // allocFftwFloats.
  FftwFloats buffer = allocFftwFloats(static_cast<std::size_t>(rows) * stride, errFftAlloc);
  const int dims[2] = {rows, cols};
  fftwf_plan forward = planRealForward(2, dims, buffer.get());
  fftwf_plan inverse = nullptr;
  try {
    inverse = planRealInverse(2, dims, buffer.get());
  } catch (...) {
    destroyPlan(forward);
    throw;
  }
  destroyPlan(planForward);
  destroyPlan(planInverse);
  planForward = forward;
  planInverse = inverse;
  fftCols = cols;
  fftRows = rows;
  fftStride = stride;
}

void CNLBase::planSearchFFT() { makeSearchPlans(); }

void CNLBase::setDefaults() {
  blockWidth = blockHeight = 8;
  stepX = stepY = 3;
  searchWidth = searchHeight = 32;
  width = height = planeCount = 0;
  deleteImages<double>({&ssi[0], &ssi[1], &ssi[2]});
}

void CNLBase::allocSSI(int w, int h, int nPlanes) {
  if (nPlanes < 1 || nPlanes > 3) return;
  // A changed plane count drops all images, so none stays behind in a slot beyond the new count.
  // With an equal count, only images of another size are replaced.
  const int kept = nPlanes == planeCount ? nPlanes : 0;
  width = height = planeCount = 0;  // nothing is usable until every image exists
  if (kept == 0) deleteImages<double>({&ssi[0], &ssi[1], &ssi[2]});
  for (int i = 0; i < nPlanes; ++i) {
    if (ssi[i] && (ssi[i]->width != w || ssi[i]->height != h)) deleteImages<double>({&ssi[i]});
    if (!ssi[i]) ssi[i] = new GIMG<double>(w, h);
  }
  width = w;
  height = h;
  planeCount = nPlanes;
}

int CNLBase::computeSSI(GIMG<float>* const planes[]) {
  for (int i = 0; i < planeCount; ++i) {
    if (!planes[i]) return nlBadArgument;
    if (planes[i]->roiWidth != width || planes[i]->roiHeight != height) return nlSizeMismatch;
  }
#pragma omp parallel for schedule(dynamic, 1)
  for (int i = 0; i < planeCount; ++i) {
    // Set inside the loop body so that it holds on whichever thread runs the iteration.
    enableFlushToZero();
    integrateSquares(*planes[i], *ssi[i], width, height);
  }
  return 0;
}

int CNLBase::checkPlanes(GIMG<float>* const planes[], int nPlanes) const {
  if (nPlanes < 1 || nPlanes > 3 || !planes) return nlBadArgument;
  for (int i = 0; i < nPlanes; ++i)
    if (!planes[i]) return nlBadArgument;
  // Owners can overwrite steps and sizes after construction, so the constructor's conditions are
  // tested again here. Steps of at least 1 also keep the row arithmetic from dividing by zero, and
  // the fft sizes reveal a search size changed without new plans.
  if (stepX < 1 || stepY < 1 || searchWidth < blockWidth + stepX || searchHeight < blockHeight + stepY ||
      fftCols != searchWidth || fftRows != searchHeight)
    return nlBadArgument;
  const int w = planes[0]->roiWidth, h = planes[0]->roiHeight;
  for (int i = 1; i < nPlanes; ++i)
    if (planes[i]->roiWidth != w || planes[i]->roiHeight != h) return nlSizeMismatch;
  if (w < searchWidth || h < searchHeight) return nlSizeMismatch;
  return 0;
}

int CNLBase::proc(GIMG<float>* const planes[], int nPlanes) {
  if (int r = checkPlanes(planes, nPlanes); r != 0) return r;
  allocSSI(planes[0]->roiWidth, planes[0]->roiHeight, nPlanes);
  computeSSI(planes);
  // Every strip walks its own rows with buffers of its own, so the result is the same for
  // any count; workers take the strips as they come free.
  const int strips = walkStrips(planes[0]->roiHeight);
  // An exception must not leave an OpenMP region, so failures are collected here and raised after
  // the loop.
  OmpErrors errors;
#pragma omp parallel for schedule(dynamic, 1)
  for (int s = 0; s < strips; ++s)
    errors.run([&] {
      enableFlushToZero();
      walkStrip(s, strips, planes);
    });
  errors.rethrow();
  return 0;
}

namespace {
// Reference rows y of the walk: every rowStride rows below rowLimit, in bands of `perStrip`.
struct WalkRows {
  int rowLimit, rowStride;
  // Reference row pairs per strip, rounded up, so the last strips may be shorter or empty. For h =
  // 100 and stepY = 3, rowLimit is 98 and rowStride 6; three strips get 115 / 18 = 6 pairs each at
  // most, and the last has 5.
  int perStrip(int strips) const { return (rowLimit + strips * rowStride - 1) / (strips * rowStride); }
};
}  // namespace

int CNLBase::walkStrips(int h) const {
  if (stripCount > 0) return stripCount;
  // Number of reference row pairs, rounded up: h = 100 and stepY = 3 give 103 / 6 = 17 pairs,
  // hence 3 strips of up to 8 pairs.
  const int pairs = (h - stepY + 1 + 2 * stepY - 1) / (2 * stepY);
  return std::max(1, (pairs + kRowPairsPerStrip - 1) / kRowPairsPerStrip);
}

// Repeats the window placement of walkStrip, so the two must change together. With h = 100, block
// 8, step 3 and search 32, strip 1 of 3 has y from 36 to 66; its windows start at rows 26 to 56,
// which gives the range 26 to 88.
void CNLBase::stripWindowRows(int strip, int strips, int h, int* first, int* end) const {
  const WalkRows walk{h - stepY + 1, 2 * stepY};
  const int halfY = static_cast<int>(static_cast<unsigned>(searchHeight - blockHeight - stepY) >> 1);
  const int perStrip = walk.perStrip(strips);
  auto windowAt = [&](int y) { return std::min(h - searchHeight, std::max(0, y - halfY)); };
  const int y0 = strip * perStrip * walk.rowStride;
  if (y0 >= walk.rowLimit) {
    *first = *end = 0;
    return;
  }
  const int lastK = std::min(perStrip - 1, (walk.rowLimit - 1 - y0) / walk.rowStride);
  *first = windowAt(y0);
  *end = windowAt(y0 + lastK * walk.rowStride) + searchHeight;
}

void CNLBase::walkStrip(int strip, int strips, GIMG<float>* const planes[]) {
  const int w = width, h = height, bw = blockWidth, bh = blockHeight;
  const int sw = searchWidth, sh = searchHeight;
  const int validW = sw - bw + 1, validH = sh - bh + 1;
  // Centres the window on the pair of reference blocks, not on one block. For search 32, block 8
  // and step 3 the pair spans 11 pixels, leaving 10 before it and 11 after it.
  const int halfX = static_cast<int>(static_cast<unsigned>(sw - bw - stepX) >> 1);
  const int halfY = static_cast<int>(static_cast<unsigned>(sh - bh - stepY) >> 1);
  const WalkRows walk{h - stepY + 1, 2 * stepY};
  const int rowLimit = walk.rowLimit, rowStride = walk.rowStride;
  const int stripRows = walk.perStrip(strips);
  const std::size_t fftFloats = static_cast<std::size_t>(fftRows) * fftStride;
  const int complexCount = static_cast<int>(fftFloats / 2);
  // FFTW leaves its inverse unscaled, so the division by the window area is folded into the factor
  // -2 of the cross term.
  const float correlationScale = -2.0f / (static_cast<float>(sw) * static_cast<float>(sh));

  GIMG<float> map(sw, sh);
  PlaneBuffers buffers[3];
  for (int p = 0; p < planeCount; ++p)
    buffers[p] = {allocFftwFloats(static_cast<std::size_t>(sw) * sh, errBlockSearchAlloc),
                  allocFftwFloats(fftFloats, errBlockSearchAlloc), allocFftwFloats(fftFloats, errBlockSearchAlloc)};

  // Allocated before the try, so freeWorkspace is not called for a workspace that was never made.
  void* workspace = allocWorkspace();
  try {
    beginStrip(workspace, strip, strips);
    for (int k = 0; k < stripRows; ++k) {
      const int y = (strip * stripRows + k) * rowStride;
      if (y >= rowLimit) break;
      const int winY = std::min(h - sh, std::max(0, y - halfY));
      for (int x = 0; x < w - 2 * stepX + 1; x += stepX) {
        const int winX = std::min(w - sw, std::max(0, x - halfX));
        for (int p = 0; p < planeCount; ++p) {
          float* energy = buffers[p].energy.get();
          // Entries past the valid block positions stay 0, so the map shows just the reference
          // energy there.
          imaging::vecZero(energy, sw * sh);
          for (int dy = 0; dy < validH; ++dy) blockEnergies(*ssi[p], winX, winY + dy, validW, bw, bh, energy + dy * sw);
          float* spectrum = buffers[p].spectrum.get();
          // The transform is in place and overwrites the pixels, so they are copied in afresh for
          // each window.
          imaging::copy(planes[p]->roiRow(winY) + winX, planes[p]->step, spectrum, fftStride * 4, {sw, sh});
          fftwf_execute_dft_r2c(planForward, spectrum, reinterpret_cast<fftwf_complex*>(spectrum));
        }
        for (int r = 0; r < 2; ++r)
          for (int q = 0; q < 2; ++q) {
            // Clamping keeps the block inside the image, and the two rows of a pair can then
            // coincide: with h = 100 and block 8, y = 96 and y = 99 both become 92.
            const int refY = std::min(h - bh, y + r * stepY), refX = std::min(w - bw, x + q * stepX);
            float refEnergy = 0;
            for (int p = 0; p < planeCount; ++p) {
              float e;
              blockEnergies(*ssi[p], refX, refY, 1, bw, bh, &e);
              float* block = buffers[p].block.get();
              imaging::vecZero(block, static_cast<int>(fftFloats));
              for (int i = 0; i < bh; ++i) {
                // The block is stored reversed in both directions, which turns the convolution
                // given by the product of spectra into a correlation. The result is shifted by (bw
                // - 1, bh - 1).
                const float* src = planes[p]->roiRow(refY + bh - 1 - i) + refX + bw - 1;
                float* dst = block + static_cast<std::ptrdiff_t>(i) * fftStride;
                for (int j = 0; j < bw; ++j) dst[j] = src[-j];
              }
              fftwf_execute_dft_r2c(planForward, block, reinterpret_cast<fftwf_complex*>(block));
              // The product goes to the block's buffer; the window's spectrum must survive for the
              // other reference blocks.
              imaging::vecMulComplex(buffers[p].spectrum.get(), block, complexCount);
              fftwf_execute_dft_c2r(planInverse, reinterpret_cast<fftwf_complex*>(block), block);
              // map += e + window energy - 2/N * correlation (only e outside the valid region)
              const float* energy = buffers[p].energy.get();
              for (int dy = 0; dy < sh; ++dy) {
                float* d = map.row(dy);
                const float* en = energy + dy * sw;
                const int n = dy < validH ? validW : 0;
                // Skips the shift and also the part where the circular convolution wraps around.
                // For block 8 and search 32, dx = 0 to 24 reads columns 7 to 31, and only columns
                // 0 to 6 are wrapped.
                const float* c = n ? block + static_cast<std::ptrdiff_t>(dy + bh - 1) * fftStride + bw - 1 : nullptr;
                // The first plane assigns and later ones add, so the map needs no clearing even
                // after TFdoABlock has overwritten it. For an 8 x 8 reference of 2s and a
                // candidate of 3s: 256 + 576 - 2 * 384 = 64, which is 64 squared differences of 1.
                if (p == 0) {
                  for (int i = 0; i < n; ++i) d[i] = (e + en[i]) + correlationScale * c[i];
                  for (int i = n; i < sw; ++i) d[i] = e + en[i];
                } else {
                  for (int i = 0; i < n; ++i) d[i] += (e + en[i]) + correlationScale * c[i];
                  for (int i = n; i < sw; ++i) d[i] += e + en[i];
                }
              }
              refEnergy += e;
            }
            TFdoABlock(workspace, refX, refY, winX, winY, refEnergy, map);
          }
      }
    }
  } catch (...) {
    try {
      freeWorkspace(workspace);
    } catch (...) {  // the first failure is the one to report
    }
    throw;
  }
  // Kept outside the try, so that a raise from here does not free the workspace a second time.
  freeWorkspace(workspace);
}
