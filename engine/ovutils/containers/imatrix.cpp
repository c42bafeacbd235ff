#include "ovutils/containers/imatrix.h"

#include <cstddef>
#include <new>

namespace {

// In size_t, as rows * cols overflows an int long before the allocator refuses it; two
// negative sizes would otherwise make a positive count.
std::size_t elementCount(int rows, int cols) {
  if (rows < 0 || cols < 0) throw std::bad_array_new_length();
  return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
}

}  // namespace

imatrix::imatrix(int rows, int cols) : data(new int[elementCount(rows, cols)]), rows(rows), cols(cols) {}

imatrix::~imatrix() { delete[] data; }

int returnTrue() { return 1; }
