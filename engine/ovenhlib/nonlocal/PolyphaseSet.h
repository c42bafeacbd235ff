// Polyphase components of one to three float planes. For d phases across and n down, phase
// (kx, ky) of a plane holds every d-th sample of every n-th row, starting at column kx and
// row ky: phase[y][x] = plane[ky + n y][kx + d x]. Every phase image has ceil(W / d) x
// ceil(H / n) samples, W x H being the full size of the first plane; a phase sample whose
// position lies beyond the plane repeats the phase's last sample inside the plane on that
// row or column (the plane's last sample when the phase has none there), so that averaging
// and filtering see a plain edge.
//
// Image order: phase (kx, ky) of plane m is images[m + channels * (kx + phasesX * ky)].
// Planes are used over their full size; their regions of interest are ignored.
#pragma once

#include "ovutils/containers/ovimg.h"

enum PolyphaseResult : int {
  polyphaseBadArgument = 4,  // a plane count that differs from the set's, or unusable images
  polyphaseBadFactor = 7,    // merge with phasesX other than 2, 3 or 4
};

class PolyphaseSet {
 public:
  static constexpr int kMaxImages = 48;

  int phasesX = 0;
  int phasesY = 0;
  int channels = 0;
  GIMG<float>* images[kMaxImages] = {};  // owned

  PolyphaseSet() = default;
  PolyphaseSet(const PolyphaseSet&) = delete;
  PolyphaseSet& operator=(const PolyphaseSet&) = delete;
  // Raises 103 when a phase image's guard row was damaged (not while unwinding).
  ~PolyphaseSet() noexcept(false);

  // Replaces the set by phasesX * phasesY * channels empty phase images for a width x height
  // plane and stores the three counts. Nothing is made when a count or a side is below 1.
  // Raises 4, with the set unchanged, for channels above 3, phasesX above 4 or more than 48
  // images; a phase image that cannot be had raises the containers' codes (102, 112, 113)
  // and leaves the set empty.
  void allocate(int channels, int width, int height, int phasesX, int phasesY);
  // allocate for the size of planes[0], then fills every phase image. Raises 4, with the set
  // unchanged, for a missing plane or one smaller than planes[0].
  void split(int channels, GIMG<float>* const planes[], int phasesX, int phasesY);
  // outputs[m] (over its region of interest, which must have the phase size) = the mean of
  // plane m's phases. 0; 4 with nothing written for a count that differs from the set's,
  // an empty set or a missing or mis-sized output.
  int average(int channels, GIMG<float>* const outputs[]) const;
  // Interleaves the phases back into the full-size outputs, which share one size W x H.
  // With 2 phases across every row and column that a phase covers is written (an odd last
  // column from phase 0); with 3 or 4 only whole groups of d columns by n rows are, the
  // rest of the output keeps what it held. 0; 4 with nothing written for a count that
  // differs from the set's, an empty set or missing or differently sized outputs; 7 for
  // phasesX other than 2, 3 or 4.
  int merge(int channels, GIMG<float>* const outputs[]) const;
  void release();
  // Phase and plane of image `index`; returns kx.
  int phaseOf(int index, int& kx, int& ky, int& channel) const;

  int imageCount() const { return images[0] ? phasesX * phasesY * channels : 0; }
};
