// Transform-domain non-local-means denoiser of one to four planes matched on one plane.
// Stacks are always 4, 8, 12 or 16 blocks deep; a further match is accepted while its
// distance stays within a multiple of the mean distance of the three best; every filtered
// plane takes its gain from its own stack spectrum (floor 0) and has its own weights.
#pragma once

#include <mutex>
#include <vector>

#include "ovenhlib/nonlocal/NLBase.h"
#include "ovenhlib/nonlocal/nlblocks.h"

struct DenoiseWorkspace : NLWorkspace {};

class CNLImDenoise : public CNLBase {
 public:
  static constexpr int kMaxPlanePairs = 4;

  float planeStrength[kMaxPlanePairs] = {1.5f, 1.5f, 1.5f, 1.5f};       // multiplier of T per plane
  float rampRatio = 3.0f;                                               // top of the gain ramp, in T
  float planeSigma[kMaxPlanePairs] = {0.005f, 0.005f, 0.005f, 0.005f};  // noise level per plane
  float matchFactor = 2.0f;  // bound of further matches, in mean distances of the best three
  int exclusionX;            // half-widths of the zone blanked around every chosen block
  int exclusionY;
  int filterCount = 1;
  GIMG<float>* inputs[kMaxPlanePairs] = {};
  GIMG<float>* outputs[kMaxPlanePairs] = {};
  GIMG<float>* weights[kMaxPlanePairs] = {};
  GIMG<float>* window = nullptr;  // w(x) * w(y), Hamming
  int stackLevel;                 // 2, 3 or 4
  int stackRowFloats;             // (blockWidth with its lowest bit cleared) + 2
  int stackRowBytes;
  int stackFloats;                      // maxStack * sliceFloats
  int sliceFloats;                      // blockHeight * stackRowFloats
  int maxStack;                         // 4, 8 or 16
  fftwf_plan stackPlanForward[4] = {};  // depths 4, 8, 12, 16
  fftwf_plan stackPlanInverse[4] = {};

  // level is clamped to 2..4; raises 106 or 107 when the transforms cannot be made.
  CNLImDenoise(int level, int exclusion, int blockSize, int searchSize);
  CNLImDenoise() : CNLImDenoise(4, 2, 8, 32) {}
  ~CNLImDenoise() noexcept(false) override;

  // Filters inputs[i] into outputs[i] for i below filterCount (1 to 4), matching on
  // matchPlane. Returns 0; 4 for a count out of range, a missing image, an output that
  // overlaps an image read, or a block geometry the transforms were not made for; 2 when
  // the images differ in size or are smaller than the search window. Nothing is written
  // unless 0. A pixel that no block reaches keeps its input.
  int denoise(GIMG<float>* matchPlane, int filterCount, GIMG<float>* const inputs[], GIMG<float>* const outputs[]);

 protected:
  void* allocWorkspace() override;
  void TFdoABlock(void* workspace, int refX, int refY, int winX, int winY, float refEnergy,
                  GIMG<float>& distanceMap) override;
  void freeWorkspace(void* workspace) override;

  // Chooses the matches of one reference block into the workspace; returns the stack depth.
  int selectMatches(DenoiseWorkspace& ws, int refX, int refY, int winX, int winY, GIMG<float>& distanceMap) const;

 private:
  void initTransforms();
  void releaseTransforms();
  int checkImages(GIMG<float>* matchPlane, int count, GIMG<float>* const inputs[], GIMG<float>* const outputs[]) const;

  std::mutex accumulateLock;  // every addition into the outputs and their weights
};
