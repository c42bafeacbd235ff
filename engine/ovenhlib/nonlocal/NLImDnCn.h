// Transform-domain non-local-means denoiser of the luma path. For every reference block of
// the block walk it stacks the closest blocks (up to maxStack, reference included) by
// depths 1, 2, 4, 8, 12 or 16, transforms the stack with a 3-D real FFT and attenuates every
// coefficient: with a soft ramp on the guide's own stack spectrum, or with a Wiener gain on
// the spectrum of the same stack in a pilot estimate. The filtered blocks of every input
// plane are added back into its output, weighted by a window and by the sparsity of the
// gain, and the outputs are divided by the summed weights.
#pragma once

#include <vector>

#include "ovenhlib/nonlocal/NLBase.h"
#include "ovenhlib/nonlocal/nlblocks.h"

// What one band of the walk adds up: the weights and every output over the rows its
// windows span, each from 0, in the band's own order.
struct DnCnStripSums {
  int firstRow = 0;
  int rows = 0;
  int width = 0;
  int planes = 0;            // the weights and the outputs
  std::vector<float> cells;  // weights, then output 0, 1, ...: rows x width floats each

  GIMG<float> plane(int i) {
    return GIMG<float>(width, rows, cells.data() + static_cast<std::size_t>(i) * rows * width,
                       width * static_cast<int>(sizeof(float)));
  }
};

// The workspace of the colour unit keeps the count of its last stack's matches and the sums
// of the band it walks.
struct DnCnWorkspace : NLWorkspace {
  int count;  // matches of the last stack, reference included
  DnCnStripSums* sums;
};

class CNLImDnCn : public CNLBase {
 public:
  static constexpr int kMaxPlanePairs = 12;
  static constexpr int kMaxCount = 17;

  float strength = 1.25f;    // multiplier of the shrinkage threshold T
  float rampRatio = 3.0f;    // upper end of the gain ramp as a multiple of T
  float sigma = 0.005f;      // noise level of the data
  float localFactor = 1.5f;  // multiplier of the measured local difference
  float gainFloor = 0.125f;
  float matchSigmaFactor = 0.01f;
  float matchOffset = 0;
  int exclusionX;  // half-widths of the zone blanked around every chosen block
  int exclusionY;
  int filterCount = 1;
  GIMG<float>* inputs[kMaxPlanePairs] = {};
  GIMG<float>* guide = nullptr;
  GIMG<float>* pilot = nullptr;  // of the running denoise call
  GIMG<float>* outputs[kMaxPlanePairs] = {};
  GIMG<float>* weights = nullptr;
  GIMG<float>* window = nullptr;  // w(x) * w(y), Hamming
  int maxStackRequested;
  int stackRowFloats;  // (blockWidth with its lowest bit cleared) + 2
  int stackRowBytes;
  int stackFloats;  // maxStack * sliceFloats
  int sliceFloats;  // blockHeight * stackRowFloats
  int maxStack;
  float matchThreshold = 0;  // largest distance of an accepted match
  fftwf_plan blockPlanForward = nullptr;
  fftwf_plan blockPlanInverse = nullptr;
  fftwf_plan stackPlanForward[5] = {};  // depths 2, 4, 8, 12, 16
  fftwf_plan stackPlanInverse[5] = {};
  fftwf_plan forwardByCount[kMaxCount + 1] = {};  // plan for a stack of a given match count
  fftwf_plan inverseByCount[kMaxCount + 1] = {};
  float* spectralGain = nullptr;  // sliceFloats / 2 inverse-Gaussian boosts, or null
  float depthWeight[kMaxCount + 1];

  // maxStack 2 to 17 (else raises 4); raises 106 or 107 when the transforms cannot be made.
  CNLImDnCn(int maxStack, int exclusion, int blockSize, int searchSize);
  CNLImDnCn() : CNLImDnCn(12, 1, 8, 32) {}
  ~CNLImDnCn() noexcept(false) override;

  // Parameters of the next pass; returns 0. The match threshold is set to its form without a
  // pilot; each denoise call sets it again from its own pilot argument. gaussSigma above 0.09
  // builds the spectral boost, else it is dropped.
  int setParams(float gainFloor, float strength, float rampRatio, float sigma, float matchSigmaFactor,
                float matchOffset, float localFactor, int exclusion, float gaussSigma);
  // (1.44 k1^2 sigma^2 + k2^2) x block area, or (0.72 k1^2 sigma^2 + 0.25 k2^2) x block area
  // with a pilot, k1 and k2 the match factors of setParams.
  float matchThresholdFor(bool withPilot) const;
  void prepare(int width, int height, int filterCount, int nPlanes);
  // Filters inputs[i] into outputs[i] for i below filterCount, matching on nPlanes planes.
  // Returns 0; 4 for a count out of range, a missing image, an output that overlaps an
  // image read, or a block geometry the transforms were not made for; 2 when the images
  // differ in size or are smaller than the search window. Nothing is written unless 0.
  int denoise(int nPlanes, GIMG<float>* const planes[], GIMG<float>* guide, GIMG<float>* pilot, int filterCount,
              GIMG<float>* const inputs[], GIMG<float>* const outputs[]);

 protected:
  void* allocWorkspace() override;
  void TFdoABlock(void* workspace, int refX, int refY, int winX, int winY, float refEnergy,
                  GIMG<float>& distanceMap) override;
  void freeWorkspace(void* workspace) override;
  // Points the workspace at the band's sums and clears them.
  void beginStrip(void* workspace, int strip, int strips) override;
  // One set of sums a band of the walk over planes of w x h with `count` outputs; raises 107
  // when the memory cannot be had.
  void prepareStripSums(int w, int h, int count);
  // Adds the bands' sums into the weights and the outputs, the bands in walk order.
  void mergeStripSums();

  // One a band of the walk: the bands add into sums of their own, without waiting for each
  // other, and the sums meet in one fixed order, so that the result does not depend on the
  // number of threads.
  std::vector<DnCnStripSums> stripSums;

  // Chooses the matches of one reference block into the workspace; returns their count,
  // the reference included (the entry that failed the threshold stays written).
  int selectMatches(DnCnWorkspace& ws, int refX, int refY, int winX, int winY, GIMG<float>& distanceMap) const;

 private:
  void initTransforms();
  void releaseTransforms();
  int checkImages(int nPlanes, GIMG<float>* const planes[], GIMG<float>* guide, GIMG<float>* pilot, int count,
                  GIMG<float>* const inputs[], GIMG<float>* const outputs[]) const;
};
