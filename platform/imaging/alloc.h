// Aligned image allocation.
#pragma once

#include <cstddef>

namespace imaging {

// Row stride alignment of allocImage, in bytes.
inline constexpr int kImageAlign = 32;

// A block of `height` rows of at least `widthBytes` bytes each, every row starting on a
// 32-byte boundary. `*step` receives the row step (widthBytes rounded up to 32) even when
// the allocation fails, and 0 when widthBytes or height is 0 or less (the result is then
// null). Returns null when the memory cannot be had or the size overflows.
void* allocImage(int widthBytes, int height, int* step);
void freeImage(void* p);  // null is ignored

// Heap bytes without alignment promises beyond new[]; null on failure, never throws.
unsigned char* allocBytes(std::size_t n);
void freeBytes(unsigned char* p);

// Test hook: the next `count` calls of allocImage and allocBytes fail (a negative count:
// every call fails until the hook is set again), after `after` calls that succeed; a count of
// 0 turns the hook off.
void injectAllocFailures(int count, int after = 0);

// Test hook: every block allocImage and allocBytes hand out from now on is filled with `byte`
// (0..255); -1 turns the hook off (blocks then hold whatever the heap gives). Running a unit
// under two fill bytes shows whether any uninitialised sample reaches its output.
void setAllocFillByte(int byte);

}  // namespace imaging
