// What the engine's exports are handed in the tests: the host's allocate, free and progress
// callbacks over one record of what a call saw, photographs as host images and their distance.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "blockproc_fixture.h"
#include "ovilumeno40.h"
#include "photo.h"

// What the callbacks of one call saw and do: progress reports, a report at which to stop or
// to raise, a guard to damage at the first report, and the memory handed out.
struct ExportHost {
  std::vector<std::pair<int, int>> reports;
  int stopAt = -1;              // report index answered with 0
  int raiseAt = -1;             // report index that raises `raise`
  std::function<void()> raise;  // the failure raised there
  bool damageStrip = false;     // at the first report, damage the guard of the first buffer
  int damageSize = -1;          // at the first report, damage the guard of the buffer of that size
  std::map<void*, int> live;    // allocated and not yet freed, with the size asked for
  int allocs = 0, frees = 0;
};

inline void* hostAlloc(int size, void* user) {
  ExportHost& h = *static_cast<ExportHost*>(user);
  void* p = std::malloc(static_cast<std::size_t>(size));
  h.live[p] = size;
  ++h.allocs;
  return p;
}

inline void hostFree(void* p, void* user) {
  ExportHost& h = *static_cast<ExportHost*>(user);
  h.live.erase(p);
  ++h.frees;
  std::free(p);
}

inline int hostProgress(int done, int total, void* user) {
  ExportHost& h = *static_cast<ExportHost*>(user);
  const int index = static_cast<int>(h.reports.size());
  h.reports.emplace_back(done, total);
  if (index == 0) {
    // The byte after the usable ones.
    if (h.damageStrip && !h.live.empty()) {
      auto [p, size] = *h.live.begin();
      static_cast<unsigned char*>(p)[size - 1] ^= 0xFF;
    }
    for (auto& [p, size] : h.live)
      if (size == h.damageSize) static_cast<unsigned char*>(p)[size - 1] ^= 0xFF;
  }
  if (index == h.raiseAt) h.raise();
  return index == h.stopAt ? 0 : 1;
}

// The export's image record for src -> dst, with the callbacks of `host` when there is one.
inline HostImageIO ioFor(const RgbImage& src, RgbImage& dst, ExportHost* host, int scale = 1) {
  return HostImageIO{src.type,
                     const_cast<unsigned char*>(src.bytes.data()),
                     src.stride,
                     dst.data(),
                     dst.stride,
                     src.w,
                     src.h,
                     scale,
                     host ? hostAlloc : nullptr,
                     host ? hostFree : nullptr,
                     host ? hostProgress : nullptr,
                     host};
}

// A photograph as a host image: 8-bit as it is, 16-bit as v x 128, plus with `fill16` a
// little below the next level so that the low bits are not all zero.
inline RgbImage photoImage(int type, const char* name, bool fill16 = false) {
  const Photo p = loadPhoto(name);
  RgbImage img(type, p.width, p.height);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned v = p.rgb[(static_cast<std::size_t>(y) * p.width + x) * 3 + c];
        img.set(x, y, c, type == 1 ? v : v * 128 + (fill16 ? (x * 7 + y * 3 + c) % 128 : 0));
      }
  return img;
}

// Root-mean-square difference in 8-bit levels.
inline double rmsLevels(const RgbImage& a, const RgbImage& b) {
  double sum = 0;
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      for (int c = 0; c < 3; ++c) {
        const double d = static_cast<double>(a.at(x, y, c)) - static_cast<double>(b.at(x, y, c));
        sum += d * d;
      }
  return std::sqrt(sum / (3.0 * a.w * a.h)) * (a.type == 1 ? 1 : 1.0 / 128);
}
