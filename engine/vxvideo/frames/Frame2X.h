// Frame graph: nodes that each hold the picture of one frame index of a video, computed from a
// window of input nodes, and the two-times enlarging node.
//
// The graph builder creates every node, fills its fields, allocates its planes, links the
// input lists and settings, and tears all of it down; the classes never allocate, free or
// resize a list, a settings object or another node. A settings object belongs to one node (its
// wanted list is read throughout that node's update).
//
// Result codes: 0 done (also for a window that is not ready: the node is then invalid); 2048
// a computeFrame result that counts as success without a picture; 2055 a bad plane index,
// prefilter type or too few planes; 2060, 2061 a window not of seven frames, a chroma mode
// other than 0..2; any other value a progress callback's, passed up unchanged.
#pragma once

#include "ovutils/containers/implane.h"

class Frame;

// `count` nodes, none null; position i serves wanted index i, extra entries are spares.
struct FrameInputList {
  int count = 0;
  Frame** frames = nullptr;
};

class FrameSettings {
 public:
  virtual ~FrameSettings() = default;
  // Prepares count, wanted (ascending) and, for deinterlacing nodes, fieldPeriod and
  // firstField for target frame t; 0 on success.
  virtual int selectInputs(int t) = 0;

  int count = 0;
  int wanted[32] = {};
  int fieldPeriod = 1;
  int firstField = 0;
};

inline constexpr int kInvalidFrameIndex = -1073741824;  // 0xC0000000
inline constexpr int kFrameNoPicture = 2048;
inline constexpr int kFrameBadArgument = 2055;
inline constexpr int kFrameBadWindow = 2060;
inline constexpr int kFrameBadChromaMode = 2061;

class Frame {
 public:
  virtual ~Frame() = default;
  // Recomputes the planes for the current frameIndex from the inputs.
  virtual int computeFrame() = 0;

  // Brings the node to frame t: nothing when t matches frameIndex within the tolerance; else
  // the inputs are brought to the settings' wanted indices (matching inputs swapped into
  // place, an invalid one recomputed in place, otherwise the first invalid or the farthest
  // outside the window among the later positions recycled), then computeFrame. A failure
  // leaves the node invalid and passes the code up; 2048 from computeFrame gives 0.
  int updateFrame(int t);
  // Marks the node and every node below it invalid (once for every path to it). Returns 0.
  int invalidateFrame();

  // Whether indices a and b denote one frame under this node's tolerance (64-bit arithmetic,
  // so the invalid index never wraps into a match).
  bool sameFrame(int a, int b) const;

  int frameIndex = kInvalidFrameIndex;  // negative: not ready
  int tolerance = 0;
  FrameInputList* inputs = nullptr;
  FrameSettings* settings = nullptr;
};

// A node with up to four planes of samples T (unsigned char 0..255, short 0..32767): Y, Cb, Cr
// and one that no operation reads; plane k exists when planeCount > k.
template <class T>
class CFrameP : public Frame {
 public:
  // Gaussian noise of the deviation on plane k, seeded by frameIndex (so one index always gets
  // the same noise). 0, or 2055 for a plane that does not exist.
  int addFrameNoise(int k, T deviation);
  // Median of plane k in place: type 1 the 3x3 cross, 2 the 5x5 cross, 3 the 7x7 square; 0
  // does nothing. Interlaced frames are filtered field by field. Pixels the mask does not fit
  // keep their values. 0, or 2055 for a bad plane or type. MemoryException when the copy
  // cannot be had.
  int prefilterFrame(int k, int type, int interlaced);
  // Planes 0..2 into samples 1..3 of the four-sample pixels of dst (width x height, dstStep
  // bytes a row; bytes for T = unsigned char, 16-bit samples for short), converted YCbCr to
  // RGB when `convert`, resampled when the size differs (supersampling when both factors are
  // below 0.49, else Lanczos; the 16-bit form first clamps the node's own negative samples to
  // 0), then with Gaussian grain of deviation `grain` (seeded by frameIndex) when not 0; the
  // 16-bit form leaves no negative colour sample. 0, or 2055 with fewer than three planes.
  // MemoryException when the work planes cannot be had (nothing written then).
  int convertARGB(void* dst, int dstStep, int width, int height, bool convert, int grain);

  ImPlane<T> planes[4];
  int planeCount = 0;
};

struct Frame2XParams {
  float offGridSpread = 0;  // spread of phases (1,0), (0,1), (1,1); x 128 for short samples
  float gridSpread = 0;     // spread of phase (0,0); x 128 for short samples
  float temporalShare = 0;
  float lumaGain = 1;
  float sharpen = 1;  // sharpening runs above 1.05
  int bandLevels = 1;
  int reserved = 0;
  int chromaMode = 0;  // 0 middle frame, 1 median of 3, 2 median of 5
};

using FrameProgressFn = int (*)(void* user);

// The middle frame of a seven-frame window (input positions 0..6, 3 the middle) enlarged two
// times: the luma by the multi-frame tile driver over a grid of at least 4 x 4 tiles in a
// parallel loop that polls `progress` before every tile (null: go on), its last row and column
// replicated, then optionally sharpened; the chroma, with doChroma and three planes on both the
// node and the middle input, from the middle frame or the per-pixel median of three or five
// frames (falling back to the middle frame when one of those has fewer than three planes),
// enlarged with half-sample means. The node's planes must be twice the input size.
template <class T>
class CFrame2XP : public CFrameP<T> {
 public:
  int computeFrame() override;

  unsigned char doChroma = 0;
  const Frame2XParams* params = nullptr;
  FrameProgressFn progress = nullptr;
  void* progressUser = nullptr;
};

extern template class CFrameP<unsigned char>;
extern template class CFrameP<short>;
extern template class CFrame2XP<unsigned char>;
extern template class CFrame2XP<short>;
