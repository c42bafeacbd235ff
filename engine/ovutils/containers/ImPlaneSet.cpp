#include "ovutils/containers/ImPlaneSet.h"

#include <memory>

namespace {

using Entries = std::unique_ptr<ImPlane<unsigned char>*[]>;

// A negative count raises the allocator's std::bad_array_new_length.
Entries nullEntries(int count) { return Entries(new ImPlane<unsigned char>*[count]()); }

void release(ImPlane<unsigned char>*& entry) {
  if (!entry) return;
  freePlane(entry);
  delete entry;
  entry = nullptr;
}

}  // namespace

ImPlaneSet::ImPlaneSet(int width, int height, int count, int tag)
    : tag(tag),
      count(count),
      width(width),
      height(height),
      halfWidth(width / 2),
      halfHeight(height / 2),
      planes0(nullptr),
      planes1(nullptr),
      planes2(nullptr) {
  // Built whole before any is kept, so that a failure on the second or third leaks nothing.
  Entries e0 = nullEntries(count), e1 = nullEntries(count), e2 = nullEntries(count);
  planes0 = e0.release();
  planes1 = e1.release();
  planes2 = e2.release();
}

ImPlaneSet::~ImPlaneSet() {
  for (int i = 0; i < count; ++i)
    for (ImPlane<unsigned char>** entries : {planes0, planes1, planes2}) release(entries[i]);
  delete[] planes0;
  delete[] planes1;
  delete[] planes2;
}
