/*
 * Flattens bright structures below an area threshold by building a tree of nested bright regions
 * and rewriting each pixel from its node. maxtreeFilter8u copies the image into a packed form,
 * buildMaxtree sizes the per-level slices from a histogram and floods from the darkest pixel, and
 * an output rule then walks the nodes from dark to bright before rendering. The node array and the
 * queues use the same per-level offsets, pixelsBelowLevel. Failed allocations are passed on as
 * null or as code 7, and what was already obtained is released.
 */
#include "ovenhlib/detail/Maxtree.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "imaging/alloc.h"
#include "imaging/copy.h"

namespace {

constexpr int kLevels = 256;
constexpr int kNoMemory = 7;

// Zero-filled array of n elements of T from the primitive allocator, or null.
template <class T>
T* allocZeroed(std::size_t n) {
  if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
  const std::size_t bytes = n * sizeof(T);
  // A request for zero elements still asks for one byte, so a null result can be read as failure.
  unsigned char* p = imaging::allocBytes(bytes == 0 ? 1 : bytes);
  if (!p) return nullptr;
  std::memset(p, 0, bytes);
  return reinterpret_cast<T*>(p);
}

template <class T>
void release(T* p) {
  imaging::freeBytes(reinterpret_cast<unsigned char*>(p));
}

std::size_t pixelCount(const GreyImage8& image) {
  return static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
}

// Each pixel enters only the queue of its own value, and only once, so a slice as long as the
// level's pixel count cannot overflow. With 3 pixels at level 0 and 5 at level 1, the slices start
// at 0, 3 and 8.
LevelQueues* createQueues(std::size_t n, const std::int32_t* pixelsBelowLevel) {
  LevelQueues* queues = allocZeroed<LevelQueues>(1);
  if (!queues) return nullptr;
  queues->storage = allocZeroed<std::int32_t>(n);
  if (!queues->storage) {
    release(queues);
    return nullptr;
  }
  for (int l = 0; l < kLevels; ++l) queues->queue[l] = {queues->storage + pixelsBelowLevel[l], 0, 0};
  return queues;
}

// Output level of every node, level by level: parents lie at lower levels, so their output
// is final when a child reads it. `kept` gives the output of a node whose area reaches the
// threshold.
template <class Kept>
void assignOutLevels(const MaxtreeIndex& index, std::uint32_t threshold, Kept kept) {
  for (int l = 0; l < kLevels; ++l) {
    const std::uint32_t first = static_cast<std::uint32_t>(index.pixelsBelowLevel[l]);
    for (std::uint32_t k = 0; k < index.nodesAtLevel[l]; ++k) {
      MaxtreeNode& node = index.nodes[first + k];
      // The root is its own parent and is skipped, so the caller must set its output level before
      // this runs.
      if (node.parent == first + k) continue;
      const MaxtreeNode& parent = index.nodes[node.parent];
      node.outLevel = node.area < threshold ? parent.outLevel : kept(node, parent);
    }
  }
}

void renderOutLevels(const MaxtreeIndex& index, const GreyImage8& image, GreyImage8& out) {
  const std::size_t n = pixelCount(image);
  for (std::size_t p = 0; p < n; ++p)
    out.data[p] = index.nodes[index.pixelsBelowLevel[image.data[p]] + index.status[p]].outLevel;
}

// Flooding starts at the darkest value and the pixel grid is connected, so the lowest level in use
// holds exactly one node, the root.
std::uint32_t rootOf(const MaxtreeIndex& index) {
  for (int l = 0; l < kLevels; ++l)
    if (index.nodesAtLevel[l]) return static_cast<std::uint32_t>(index.pixelsBelowLevel[l]);
  return 0;
}

bool fits(const MaxtreeIndex& index, const GreyImage8& image, const GreyImage8& out) {
  return index.nodes && image.data && out.data && image.width == out.width && image.height == out.height;
}

// The parameters' area as an unsigned threshold: truncated toward zero, nothing below 0.
std::uint32_t thresholdOf(double area) {
  // Written as a negated comparison so that NaN is caught too. This test and the next keep the
  // cast within range, where converting a double to unsigned is defined; 12.9 becomes 12.
  if (!(area > 0.0)) return 0;
  if (area >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(area);
}

}  // namespace

// The column tests stop a step from wrapping into the next or previous row. `out` needs room for
// four entries. With width 4, 12 pixels and p = 7, there is no right neighbour and the result is
// 3, 6, 11.
int neighbours4(int width, int pixelCount, int p, int* out) {
  int n = 0;
  const int x = p % width;
  if (x != width - 1) out[n++] = p + 1;
  if (p >= width) out[n++] = p - width;
  if (x != 0) out[n++] = p - 1;
  if (p + width < pixelCount) out[n++] = p + width;
  return n;
}

// Empties the queue of level h to build one node, flooding brighter neighbours first. Nested calls
// run at strictly higher levels, so the recursion is at most 256 deep. For a row 10, 50, 30, the
// call at 10 opens 50, which closes with area 1 and returns 30; the call at 30 continues from that
// area and closes with 2; the node at 10 ends with 3.
int floodMaxtree(MaxtreeIndex& index, LevelQueues& queues, unsigned char* flags, const GreyImage8& image, int h,
                 std::uint32_t* area) {
  std::uint32_t a = *area;
  const int n = static_cast<int>(pixelCount(image));
  LevelQueue& queue = queues.queue[h];
  int around[4];
  while (queue.head != queue.tail) {
    const int p = queue.pixels[queue.head++];
    index.status[p] = static_cast<std::int32_t>(index.nodesAtLevel[h]);
    ++a;
    const int count = neighbours4(image.width, n, p, around);
    for (int i = 0; i < count; ++i) {
      const int q = around[i];
      if (index.status[q] != -1) continue;
      const int vq = image.data[q];
      LevelQueue& target = queues.queue[vq];
      target.pixels[target.tail++] = q;
      // Marking the pixel as queued at once keeps another neighbour from adding it again, which
      // would overrun the queue's slice.
      index.status[q] = -2;
      flags[vq] = 1;
      if (vq > image.data[p]) {
        std::uint32_t childArea = 0;
        int m = vq;
        do m = floodMaxtree(index, queues, flags, image, m, &childArea);
        while (m != h);
        a += childArea;
      }
    }
  }
  index.nodesAtLevel[h] += 1;
  // The nearest darker level still flagged holds the parent. That parent is not closed yet, so its
  // index is the current nodesAtLevel[m], the number it will take when it closes.
  int m = h - 1;
  while (m >= 0 && !flags[m]) --m;
  std::uint32_t i;
  if (m >= 0) {
    i = static_cast<std::uint32_t>(index.pixelsBelowLevel[h]) + index.nodesAtLevel[h] - 1;
    index.nodes[i].parent = static_cast<std::uint32_t>(index.pixelsBelowLevel[m]) + index.nodesAtLevel[m];
  } else {
    i = static_cast<std::uint32_t>(index.pixelsBelowLevel[h]);
    index.nodes[i].parent = i;
  }
  index.nodes[i].area = a;
  index.nodes[i].level = static_cast<std::uint8_t>(h);
  // Cleared only after the node is complete; a flag left set would make later nodes take this
  // closed level as their parent.
  flags[h] = 0;
  *area = a;
  return m;
}

MaxtreeIndex* buildMaxtree(const GreyImage8& image) {
  if (!image.data || image.width <= 0 || image.height <= 0) return nullptr;
  const std::size_t n = pixelCount(image);
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return nullptr;

  MaxtreeIndex* index = allocZeroed<MaxtreeIndex>(1);
  if (!index) return nullptr;
  index->status = allocZeroed<std::int32_t>(n);
  index->pixelsBelowLevel = allocZeroed<std::int32_t>(kLevels);
  index->nodesAtLevel = allocZeroed<std::uint32_t>(kLevels);
  index->nodes = allocZeroed<MaxtreeNode>(n);
  if (!index->status || !index->pixelsBelowLevel || !index->nodesAtLevel || !index->nodes) {
    releaseMaxtreeIndex(index);
    return nullptr;
  }
  // Zero is a valid node number, so the zero fill cannot stand for a pixel not yet visited.
  std::fill_n(index->status, n, -1);

  std::int32_t histogram[kLevels] = {};
  for (std::size_t p = 0; p < n; ++p) ++histogram[image.data[p]];
  // A running sum of the histogram. Counts 3, 5 and 2 at levels 0 to 2 give offsets 0, 3 and 8. A
  // level cannot have more nodes than pixels, so its nodes fit the same slice.
  for (int l = 1; l < kLevels; ++l) index->pixelsBelowLevel[l] = index->pixelsBelowLevel[l - 1] + histogram[l - 1];

  LevelQueues* queues = createQueues(n, index->pixelsBelowLevel);
  if (!queues) {
    releaseMaxtreeIndex(index);
    return nullptr;
  }
  unsigned char flags[kLevels] = {};

  // The seed must have the lowest value: the root then covers the whole image, and the recursion
  // only has to climb from it.
  std::size_t start = 0;
  for (std::size_t p = 1; p < n; ++p)
    if (image.data[p] < image.data[start]) start = p;
  const int m = image.data[start];
  flags[m] = 1;
  LevelQueue& q = queues->queue[m];
  q.pixels[q.tail++] = static_cast<std::int32_t>(start);
  index->status[start] = -2;

  std::uint32_t area = 0;
  floodMaxtree(*index, *queues, flags, image, m, &area);
  releaseLevelQueues(queues);
  return index;
}

int maxtreeAreaRule(const MaxtreeIndex& index, const GreyImage8& image, GreyImage8& out, std::uint32_t threshold) {
  if (!fits(index, image, out)) return kNoMemory;
  MaxtreeNode& root = index.nodes[rootOf(index)];
  root.outLevel = root.level;
  // In the row 10, 50, 30 with threshold 2, the node at 50 has area 1 and takes its parent's 30,
  // while the node at 30 has area 2 and stays, giving 10, 30, 30.
  assignOutLevels(index, threshold, [](const MaxtreeNode& node, const MaxtreeNode&) { return node.level; });
  renderOutLevels(index, image, out);
  return 0;
}

int maxtreeSubtractRule(const MaxtreeIndex& index, const GreyImage8& image, GreyImage8& out, std::uint32_t threshold) {
  if (!fits(index, image, out)) return kNoMemory;
  index.nodes[rootOf(index)].outLevel = 0;
  assignOutLevels(index, threshold, [](const MaxtreeNode& node, const MaxtreeNode& parent) {
    // A node's output cannot exceed its level, so the narrowing loses nothing. The row 10, 50, 30
    // with threshold 2 gives 0, 20, 20.
    return static_cast<std::uint8_t>(parent.outLevel + node.level - parent.level);
  });
  renderOutLevels(index, image, out);
  return 0;
}

LevelQueues* HQueueCreate(std::int32_t count, const std::int32_t* histogram) {
  if (count < 0 || !histogram) return nullptr;
  std::int32_t start[kLevels];
  std::int64_t below = 0;
  for (int l = 0; l < kLevels; ++l) {
    // Rejecting a negative count or a sum above `count` keeps each slice inside the storage; the
    // 64-bit sum cannot overflow while it is being checked.
    if (histogram[l] < 0 || below + histogram[l] > count) return nullptr;
    start[l] = static_cast<std::int32_t>(below);
    below += histogram[l];
  }
  LevelQueues* queues = createQueues(static_cast<std::size_t>(count), start);
  if (!queues) return nullptr;
#pragma omp parallel for schedule(static)
  for (int l = 0; l < kLevels; ++l) queues->queue[l].head = queues->queue[l].tail = 0;
  return queues;
}

GreyImage8* createGreyImage8(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) return nullptr;
  GreyImage8* image = allocZeroed<GreyImage8>(1);
  if (!image) return nullptr;
  image->width = width;
  image->height = height;
  image->data = allocZeroed<unsigned char>(pixelCount(*image));
  if (!image->data) {
    release(image);
    return nullptr;
  }
  return image;
}

void releaseGreyImage8(GreyImage8* image) {
  if (!image) return;
  release(image->data);
  release(image);
}

void releaseMaxtreeIndex(MaxtreeIndex* index) {
  if (!index) return;
  release(index->nodes);
  release(index->nodesAtLevel);
  release(index->pixelsBelowLevel);
  release(index->status);
  release(index);
}

void releaseLevelQueues(LevelQueues* queues) {
  if (!queues) return;
  release(queues->storage);
  release(queues);
}

int maxtreeFilter8u(const MaxtreeParams& params, GIMG<unsigned char>& image) {
  const int w = image.roiWidth, h = image.roiHeight;
  if (w <= 0 || h <= 0) return 0;
  const imaging::Size size{w, h};

  GreyImage8* in = createGreyImage8(w, h);
  GreyImage8* out = createGreyImage8(w, h);
  MaxtreeIndex* index = nullptr;
  if (in && out) {
    // The packed copy has a row step of w bytes, so pixel p lies at row p / w and column p % w, as
    // neighbours4 expects.
    imaging::copy(image.roi, image.step, in->data, w, size);
    index = buildMaxtree(*in);
  }
  if (!index) {
    releaseGreyImage8(in);
    releaseGreyImage8(out);
    return kNoMemory;
  }
  // The result can be ignored: both images exist with equal sizes and the index is complete, so
  // the rule's checks pass. `in` must live until here, because rendering looks up each pixel's
  // node by its original value.
  maxtreeAreaRule(*index, *in, *out, thresholdOf(params.area));
  releaseMaxtreeIndex(index);
  imaging::copy(out->data, w, image.roi, image.step, size);
  releaseGreyImage8(in);
  releaseGreyImage8(out);
  return 0;
}
