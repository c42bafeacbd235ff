// Argument checks the exports share, so that every export refuses the same caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// Rows of `rowBytes` (> 0) bytes every `step` bytes: the step covers a row. Short, zero and
// negative steps would read or write outside the caller's rows.
inline bool stepCoversRow(long long step, long long rowBytes) { return step >= rowBytes; }

// 16-bit samples are accessed in place, so they must start on an even address and every row
// must too; 8-bit samples have no such rule.
inline bool samplesAligned(const void* p, long long step, int bytesPerSample) {
  if (bytesPerSample < 2) return true;
  return reinterpret_cast<std::uintptr_t>(p) % static_cast<unsigned>(bytesPerSample) == 0 && step % bytesPerSample == 0;
}

// Bytes from the first byte of row 0 to one past the last byte of the last row.
inline std::uintptr_t rowsExtent(long long step, long long rowBytes, long long rows) {
  return static_cast<std::uintptr_t>((rows - 1) * step + rowBytes);
}

// Whether two blocks of rows share a byte (their extents as computed above).
inline bool blocksOverlap(const void* a, std::uintptr_t aBytes, const void* b, std::uintptr_t bBytes) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a), pb = reinterpret_cast<std::uintptr_t>(b);
  return pa < pb + bBytes && pb < pa + aBytes;
}
