// The deinterlacing frame node: one progressive frame rebuilt from a window of five interlaced
// frames of the frame graph (Frame2X.h).
#pragma once

#include "vxvideo/frames/Frame2X.h"

inline constexpr int kFrameBadFieldWindow = 2062;

struct FrameDIParams {
  int oddFieldFirst = 0;  // nonzero: the odd-line field of every frame comes first in time
  int levelCount = 4;
  float spread = 0;  // x 128 for short samples
  float refWeight = 0;
  float balance = 0;  // 0 (no motion candidates) when a neighbour frame is not ready
};

// Which field of the middle frame the result keeps: 1 (its first field in time) when the
// frame index lies in the outer quarters of the field period (r = index mod period, r <= P / 4
// or r >= 3 P / 4), else firstField. The period must be at least 1.
int deintFieldSelector(int frameIndex, int fieldPeriod, int firstField);
// The tile drivers' parity flag for that choice: nonzero when the kept field is on even lines.
int deintKeptParity(int selector, int oddFieldFirst);

// Window positions 0..4 (2 the middle frame), every frame W x H with three planes of that
// size, W x H taken from the node's plane 0. computeFrame: the border of the middle luma (2
// rows and columns), then a grid of at least 2 x 2 tiles through the deinterlace tile driver in
// a parallel loop that polls `progress` (null: go on), then, with three planes on the node,
// the middle frame's chroma with the lines of the dropped field the mean of their neighbours
// (also after a stop). Results: 0 (also when the middle frame is not ready: the node is then
// invalid), 2062 for a window not of five frames or a field period below 1 (the node invalid,
// nothing written), or the progress value that stopped the tiles.
template <class T>
class CFrameDIP : public CFrameP<T> {
 public:
  int computeFrame() override;

  const FrameDIParams* params = nullptr;
  FrameProgressFn progress = nullptr;
  void* progressUser = nullptr;
};

extern template class CFrameDIP<unsigned char>;
extern template class CFrameDIP<short>;
