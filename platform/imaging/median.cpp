#include "imaging/median.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/alloc.h"

namespace imaging {
namespace {

// One step of a network on slots a and b: an exchange leaves the smaller value in a and the
// larger in b; the halves keep only the side that later steps read.
enum class OpKind : std::uint8_t { exchange, minOnly, maxOnly };

struct Op {
  std::uint16_t a;
  std::uint16_t b;
  OpKind kind;
};

// A selection network: steps on numbered slots, and for each rank of the sorted input the
// slot that holds it once the steps have run.
struct Network {
  std::vector<Op> ops;
  std::vector<int> rankSlot;
};

// Sorts `groups` lists of `len` values each, the lists already sorted on entry (len 1 sorts
// everything). Slot g * len + r holds value r of list g. Batcher's odd-even merge sort on
// power-of-two lists, padded with +infinity: the padding is tracked while the network is
// written, so steps against it vanish and a value moving past it only renames its slot.
Network mergeNetwork(int groups, int len) {
  int p2len = 1;
  while (p2len < len) p2len <<= 1;
  int p2groups = 1;
  while (p2groups < groups) p2groups <<= 1;
  const int wires = p2len * p2groups;

  std::vector<int> slotOf(static_cast<std::size_t>(wires), -1);  // -1: +infinity
  for (int g = 0; g < groups; ++g)
    for (int r = 0; r < len; ++r) slotOf[static_cast<std::size_t>(g * p2len + r)] = g * len + r;

  Network net;
  auto compare = [&](int lo, int hi) {
    int& slo = slotOf[static_cast<std::size_t>(lo)];
    int& shi = slotOf[static_cast<std::size_t>(hi)];
    if (shi < 0) return;
    if (slo < 0) {
      std::swap(slo, shi);
      return;
    }
    net.ops.push_back({static_cast<std::uint16_t>(slo), static_cast<std::uint16_t>(shi), OpKind::exchange});
  };
  // Lists of p2len wires are sorted already; merge pairs of sorted blocks of size p into 2p.
  for (int p = p2len; p < wires; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < wires; j += 2 * k)
        for (int i = 0; i < std::min(k, wires - j - k); ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p)) compare(i + j, i + j + k);

  // The padding sorts above every value, so the values hold the first wires in order.
  net.rankSlot.assign(slotOf.begin(), slotOf.begin() + groups * len);
  return net;
}

// Drops every step whose results nothing reads. `needed` marks on entry the slots whose final
// values are read, and on return the slots whose initial values the remaining steps read.
void prune(std::vector<Op>& ops, std::vector<bool>& needed) {
  std::vector<Op> kept;
  for (auto it = ops.rbegin(); it != ops.rend(); ++it) {
    const bool na = needed[it->a], nb = needed[it->b];
    if (!na && !nb) continue;
    kept.push_back({it->a, it->b, na && nb ? OpKind::exchange : na ? OpKind::minOnly : OpKind::maxOnly});
    needed[it->a] = needed[it->b] = true;
  }
  ops.assign(kept.rbegin(), kept.rend());
}

template <class T, int N>
inline void exchange(T* __restrict a, T* __restrict b) {
  for (int i = 0; i < N; ++i) {
    const T x = a[i], y = b[i];
    const T lo = x < y ? x : y, hi = x < y ? y : x;
    a[i] = lo;
    b[i] = hi;
  }
}

template <class T, int N>
inline void minInto(T* __restrict a, const T* __restrict b) {
  for (int i = 0; i < N; ++i) a[i] = std::min(a[i], b[i]);
}

template <class T, int N>
inline void maxInto(T* __restrict b, const T* __restrict a) {
  for (int i = 0; i < N; ++i) b[i] = std::max(a[i], b[i]);
}

// Runs a network on slots of N samples each (slot s at work + s * N).
template <class T, int N>
void run(const std::vector<Op>& ops, T* work) {
  for (const Op& op : ops) {
    T* a = work + static_cast<std::size_t>(op.a) * N;
    T* b = work + static_cast<std::size_t>(op.b) * N;
    switch (op.kind) {
      case OpKind::exchange:
        exchange<T, N>(a, b);
        break;
      case OpKind::minOnly:
        minInto<T, N>(a, b);
        break;
      case OpKind::maxOnly:
        maxInto<T, N>(b, a);
        break;
    }
  }
}

// Output pixels per chunk: every network step runs over this many samples at once.
constexpr int kChunk = 128;
// Column-sorted lines hold a chunk plus the mask's extra columns.
constexpr int kLine = kChunk + 16;
static_assert(kLine >= kChunk + kMaxMedianMask - 1);

template <class T>
struct Work {
  T* p = nullptr;
  explicit Work(std::size_t elems) : p(reinterpret_cast<T*>(allocBytes(elems * sizeof(T)))) {
    if (p) std::memset(static_cast<void*>(p), 0, elems * sizeof(T));  // chunk tails run on defined values
  }
  ~Work() { freeBytes(reinterpret_cast<unsigned char*>(p)); }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

Status checkMedianArgs(const void* src, int srcStep, const void* dst, int dstStep, Size roi, int rowBytes) {
  if (!src || !dst) return errNullPtr;
  if (roi.width <= 0 || roi.height <= 0) return errSize;
  if (roi.height > 1 && (std::abs(srcStep) < rowBytes || std::abs(dstStep) < rowBytes)) return errStep;
  return ok;
}

bool oddMaskSize(int n) { return n >= 1 && n <= kMaxMedianMask && n % 2 == 1; }

// Rectangular mask: the columns of each chunk's footprint are sorted once, then each output
// merges the mask's sorted columns down to the one rank it needs.
template <class T>
Status medianRect(const T* src, int srcStep, T* dst, int dstStep, Size roi, Size mask) {
  if (!oddMaskSize(mask.width) || !oddMaskSize(mask.height)) return errBadArg;
  const int mw = mask.width, mh = mask.height, rx = mw / 2, ry = mh / 2;
  if (Status s = checkMedianArgs(src, srcStep, dst, dstStep, roi, roi.width * static_cast<int>(sizeof(T))); s != ok)
    return s;

  Network cols, merge;
  std::vector<bool> neededRank(static_cast<std::size_t>(mh), false), neededLine;
  int out = 0;
  try {
    merge = mergeNetwork(mw, mh);
    out = merge.rankSlot[static_cast<std::size_t>(mw * mh / 2)];
    std::vector<bool> needed(static_cast<std::size_t>(mw * mh), false);
    needed[static_cast<std::size_t>(out)] = true;
    prune(merge.ops, needed);
    for (int s = 0; s < mw * mh; ++s)
      if (needed[static_cast<std::size_t>(s)]) neededRank[static_cast<std::size_t>(s % mh)] = true;
    cols = mergeNetwork(mh, 1);
    neededLine.assign(static_cast<std::size_t>(mh), false);
    for (int r = 0; r < mh; ++r)
      if (neededRank[static_cast<std::size_t>(r)]) neededLine[static_cast<std::size_t>(cols.rankSlot[r])] = true;
    prune(cols.ops, neededLine);
  } catch (const std::bad_alloc&) {
    return errMemAlloc;
  }

  Work<T> lines(static_cast<std::size_t>(mh) * kLine);
  Work<T> slots(static_cast<std::size_t>(mw) * mh * kChunk);
  if (!lines.p || !slots.p) return errMemAlloc;

  for (int y = 0; y < roi.height; ++y) {
    T* d = rowAt(dst, dstStep, y);
    for (int x0 = 0; x0 < roi.width; x0 += kChunk) {
      const int n = std::min(kChunk, roi.width - x0);
      // Line r holds source row y - ry + r over the chunk's footprint; sorting the lines
      // sample by sample sorts every column.
      for (int r = 0; r < mh; ++r)
        if (neededLine[static_cast<std::size_t>(r)])
          std::memcpy(lines.p + static_cast<std::size_t>(r) * kLine, rowAt(src, srcStep, y - ry + r) + x0 - rx,
                      sizeof(T) * static_cast<std::size_t>(n + mw - 1));
      run<T, kLine>(cols.ops, lines.p);
      // Slot c * mh + r: rank r of mask column c, for every pixel of the chunk.
      for (int c = 0; c < mw; ++c)
        for (int r = 0; r < mh; ++r)
          if (neededRank[static_cast<std::size_t>(r)])
            std::memcpy(slots.p + static_cast<std::size_t>(c * mh + r) * kChunk,
                        lines.p + static_cast<std::size_t>(cols.rankSlot[r]) * kLine + c, sizeof(T) * kChunk);
      run<T, kChunk>(merge.ops, slots.p);
      std::memcpy(d + x0, slots.p + static_cast<std::size_t>(out) * kChunk, sizeof(T) * static_cast<std::size_t>(n));
    }
  }
  return ok;
}

// The 5-point cross by minima and maxima alone: of the four neighbours, f (the larger of the
// two pair minima) and g (the smaller of the two pair maxima) are the middle two, so the median
// of the five is the median of the centre, f and g.
template <class T>
void medianCross3(const T* src, int srcStep, T* dst, int dstStep, Size roi) {
  for (int y = 0; y < roi.height; ++y) {
    const T* up = rowAt(src, srcStep, y - 1);
    const T* mid = rowAt(src, srcStep, y);
    const T* down = rowAt(src, srcStep, y + 1);
    T* d = rowAt(dst, dstStep, y);
    for (int x = 0; x < roi.width; ++x) {
      const T a = up[x], b = down[x], l = mid[x - 1], r = mid[x + 1], e = mid[x];
      const T f = std::max(std::min(a, b), std::min(l, r));
      const T g = std::min(std::max(a, b), std::max(l, r));
      d[x] = std::max(std::min(e, f), std::min(std::max(e, f), g));
    }
  }
}

template <class T>
Status medianCross(const T* src, int srcStep, T* dst, int dstStep, Size roi, int size) {
  if (!oddMaskSize(size)) return errBadArg;
  if (Status s = checkMedianArgs(src, srcStep, dst, dstStep, roi, roi.width * static_cast<int>(sizeof(T))); s != ok)
    return s;
  if (size == 3) {
    medianCross3(src, srcStep, dst, dstStep, roi);
    return ok;
  }
  const int r = size / 2, count = 2 * size - 1;

  Network net;
  int out = 0;
  try {
    net = mergeNetwork(count, 1);
    out = net.rankSlot[static_cast<std::size_t>(count / 2)];
    std::vector<bool> needed(static_cast<std::size_t>(count), false);
    needed[static_cast<std::size_t>(out)] = true;
    prune(net.ops, needed);
  } catch (const std::bad_alloc&) {
    return errMemAlloc;
  }

  Work<T> slots(static_cast<std::size_t>(count) * kChunk);
  if (!slots.p) return errMemAlloc;

  for (int y = 0; y < roi.height; ++y) {
    T* d = rowAt(dst, dstStep, y);
    const T* centre = rowAt(src, srcStep, y);
    for (int x0 = 0; x0 < roi.width; x0 += kChunk) {
      const std::size_t bytes = sizeof(T) * static_cast<std::size_t>(std::min(kChunk, roi.width - x0));
      // Slots 0..size-1: the column through the pixel; the others: the row without the pixel.
      for (int i = 0; i < size; ++i)
        std::memcpy(slots.p + static_cast<std::size_t>(i) * kChunk, rowAt(src, srcStep, y - r + i) + x0, bytes);
      for (int i = 0, s = size; i < size; ++i)
        if (i != r) std::memcpy(slots.p + static_cast<std::size_t>(s++) * kChunk, centre + x0 - r + i, bytes);
      run<T, kChunk>(net.ops, slots.p);
      std::memcpy(d + x0, slots.p + static_cast<std::size_t>(out) * kChunk, bytes);
    }
  }
  return ok;
}

}  // namespace

Status filterMedian(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, Size mask) {
  return medianRect(src, srcStep, dst, dstStep, roi, mask);
}
Status filterMedian(const short* src, int srcStep, short* dst, int dstStep, Size roi, Size mask) {
  return medianRect(src, srcStep, dst, dstStep, roi, mask);
}
Status filterMedian(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, Size mask) {
  return medianRect(src, srcStep, dst, dstStep, roi, mask);
}

Status filterMedianCross(const unsigned char* src, int srcStep, unsigned char* dst, int dstStep, Size roi, int n) {
  return medianCross(src, srcStep, dst, dstStep, roi, n);
}
Status filterMedianCross(const short* src, int srcStep, short* dst, int dstStep, Size roi, int n) {
  return medianCross(src, srcStep, dst, dstStep, roi, n);
}
Status filterMedianCross(const unsigned short* src, int srcStep, unsigned short* dst, int dstStep, Size roi, int n) {
  return medianCross(src, srcStep, dst, dstStep, roi, n);
}

}  // namespace imaging
