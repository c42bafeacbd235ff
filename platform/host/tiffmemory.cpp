#include "host/tiffmemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host {

namespace {

using Source = TiffInMemory::Source;

tmsize_t readSource(thandle_t handle, void* data, tmsize_t size) {
  auto* s = static_cast<Source*>(handle);
  if (size < 0 || s->at > s->file.size()) return -1;
  const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s->file.size() - s->at);
  std::memcpy(data, s->file.data() + s->at, n);
  s->at += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t writeNothing(thandle_t, void*, tmsize_t) { return -1; }
toff_t seekSource(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? s->at : whence == SEEK_END ? s->file.size() : 0;
  s->at = base + offset;
  return s->at;
}
int closeNothing(thandle_t) { return 0; }
toff_t sourceSize(thandle_t handle) { return static_cast<Source*>(handle)->file.size(); }
int mapSource(thandle_t handle, void** base, toff_t* size) {
  auto* s = static_cast<Source*>(handle);
  *base = const_cast<unsigned char*>(s->file.data());
  *size = s->file.size();
  return 1;
}
void unmapNothing(thandle_t, void*, toff_t) {}

}  // namespace

TiffInMemory::TiffInMemory(std::span<const unsigned char> file, const char* name, TIFFOpenOptions* options)
    : source_{file},
      tif_(TIFFClientOpenExt(name, "r", &source_, readSource, writeNothing, seekSource, closeNothing, sourceSize,
                             mapSource, unmapNothing, options)) {}

TiffInMemory::~TiffInMemory() {
  if (tif_) TIFFClose(tif_);
}

}  // namespace host
