// Connected area filter on 8-bit images through a max-tree: the tree of the connected
// components of the upper level sets (4-connectivity), built by recursive flooding with one
// queue per grey level. A component with fewer pixels than the threshold takes the output
// level of its parent, so bright structures smaller than the threshold are flattened into
// their surroundings (an area opening); callers apply it to the inverted image for a closing.
#pragma once

#include <cstdint>

#include "ovutils/containers/ovimg.h"

// A packed 8-bit image: rows stored back to back.
struct GreyImage8 {
  std::int32_t width;
  std::int32_t height;
  unsigned char* data;
};

struct MaxtreeNode {
  std::uint32_t parent;  // index in the node array; the root is its own parent
  std::uint32_t area;    // pixels of the node's whole component, descendants included
  std::uint8_t level;
  std::uint8_t outLevel;
};

// The node of pixel p is nodes[pixelsBelowLevel[value(p)] + status[p]]: the nodes of level l
// occupy the node array from pixelsBelowLevel[l] on, in order of creation.
struct MaxtreeIndex {
  std::int32_t* status;            // per pixel: -1 not analysed, -2 queued, else node index within its level
  std::int32_t* pixelsBelowLevel;  // 256 entries: pixels darker than each level
  std::uint32_t* nodesAtLevel;     // 256 entries: nodes created so far per level
  MaxtreeNode* nodes;              // one per pixel, zero-filled
};

// First in, first out over a slice of the shared pixel array of a queue set.
struct LevelQueue {
  std::int32_t* pixels;
  std::int32_t head;
  std::int32_t tail;
};

struct LevelQueues {
  std::int32_t* storage;  // one slot per pixel, sliced by level
  LevelQueue queue[256];
};

struct MaxtreeParams {
  std::int32_t reserved0 = 0;
  double area = 0.0;  // the threshold: components with fewer pixels are flattened
  std::int32_t reserved1 = 3;
};

// Filters the image's region of interest in place. Returns 0, or 7 when memory for the work
// images or the tree cannot be had (the image is then unchanged); raises nothing.
// The threshold is the parameters' area truncated toward zero; a negative or NaN area removes
// nothing. The root keeps its own level, so this is an area opening whatever the minimum.
int maxtreeFilter8u(const MaxtreeParams& params, GIMG<unsigned char>& image);

// The tree of a packed image, or null when the image is empty, has more than 2^31 - 1
// pixels, or an allocation fails (everything allocated so far is then released).
MaxtreeIndex* buildMaxtree(const GreyImage8& image);

// One flooding step at level h; `area` comes in as the area already gathered for the node
// (the closed child's) and goes out as the node's area. Returns the parent's level, or -1 for
// the root.
int floodMaxtree(MaxtreeIndex& index, LevelQueues& queues, unsigned char* flags, const GreyImage8& image, int h,
                 std::uint32_t* area);

// The 4-neighbours of pixel p in the order right, up, left, down; returns how many it wrote.
int neighbours4(int width, int pixelCount, int p, int* out);

// Output images from a finished index. The area rule is the filter's: a node with an area
// below the threshold takes its parent's output level, others keep their level, the root its
// own level. The subtract rule keeps the root at 0 and gives a kept node its parent's output
// plus its height above the parent (8-bit arithmetic), so it yields the residue of the tree
// above its root. Both return 0, or 7 when an argument is null or the sizes differ.
int maxtreeAreaRule(const MaxtreeIndex& index, const GreyImage8& image, GreyImage8& out, std::uint32_t threshold);
int maxtreeSubtractRule(const MaxtreeIndex& index, const GreyImage8& image, GreyImage8& out, std::uint32_t threshold);

// Queue set for `count` pixels whose per-level counts are `histogram` (256 entries, summing to
// count); null when it cannot be allocated.
LevelQueues* HQueueCreate(std::int32_t count, const std::int32_t* histogram);

// Record utilities. The creator returns null when either allocation fails or the size is
// negative or overflows; the releases accept null.
GreyImage8* createGreyImage8(std::int32_t width, std::int32_t height);
void releaseGreyImage8(GreyImage8* image);
void releaseMaxtreeIndex(MaxtreeIndex* index);
void releaseLevelQueues(LevelQueues* queues);
