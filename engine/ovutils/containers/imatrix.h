// A matrix of ints, rows by cols, row after row; its elements start uninitialised.
#pragma once

class imatrix {
 public:
  // A negative size raises std::bad_array_new_length, one too large std::bad_alloc.
  imatrix(int rows, int cols);
  virtual ~imatrix();
  // Copies would release the same elements twice.
  imatrix(const imatrix&) = delete;
  imatrix& operator=(const imatrix&) = delete;

  int* data;
  int rows;
  int cols;
};

// Always 1.
int returnTrue();
