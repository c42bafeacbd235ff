/*
 * Opens a TIFF held in memory by giving libtiff file callbacks over a Source, the bytes plus a
 * read position. The callbacks reach that Source through the handle, so a seek sets where the next
 * read starts, while a mapping hands out the bytes themselves. The directory check works apart
 * from this: it walks the entries straight from the bytes and needs no open TIFF.
 */
#include "host/tiffmemory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

namespace {

using Source = TiffInMemory::Source;

tmsize_t readSource(thandle_t handle, void* data, tmsize_t size) {
  auto* s = static_cast<Source*>(handle);
  // A position past the end is an error, one exactly at the end reads 0 bytes. Testing it first
  // keeps the subtraction below from wrapping.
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

// libtiff keeps the address of source_ as its handle and uses it while opening, so source_ must be
// initialised before tif_ and the object cannot be copied.
TiffInMemory::TiffInMemory(std::span<const unsigned char> file, const char* name, TIFFOpenOptions* options)
    : source_{file},
      tif_(TIFFClientOpenExt(name, "r", &source_, readSource, writeNothing, seekSource, closeNothing, sourceSize,
                             mapSource, unmapNothing, options)) {}

TiffInMemory::~TiffInMemory() {
  if (tif_) TIFFClose(tif_);
}

std::string tiffDirectoryTooLarge(std::span<const unsigned char> tiff, std::uint64_t offset) {
  if (tiff.size() < 16 || (tiff[0] != 'I' && tiff[0] != 'M') || tiff[1] != tiff[0]) return {};
  const bool little = tiff[0] == 'I';
  const auto number = [&](std::uint64_t at, int bytes) { return tiffNumber(tiff, little, at, bytes); };
  const std::uint64_t version = number(2, 2);
  if (version != 42 && version != 43) return {};
  const bool big = version == 43;
  const int word = big ? 8 : 4, entrySize = big ? 20 : 12;
  const std::uint64_t at = offset ? offset : number(big ? 8 : 4, word);
  if (at > tiff.size() - word) return {};
  // The stored count is cut to the entries that fit in the file, so every field read in the loop
  // lies within the bytes.
  const std::uint64_t entries = std::min<std::uint64_t>(number(at, big ? 8 : 2), (tiff.size() - at - word) / entrySize);
  std::uint64_t values = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t e = at + (big ? 8 : 2) + i * entrySize;
    const std::uint64_t count = number(e + 4, word);
    // libtiff reads a type it does not know as bytes.
    const std::size_t size = std::max<std::size_t>(tiffTypeSize(static_cast<std::uint32_t>(number(e + 2, 2))), 1);
    // A value that lies past the file, or is too long for any, is not read.
    if (count > tiff.size() / size) continue;
    const std::uint64_t bytes = count * size;
    // A value of at most `word` bytes sits in the entry itself; a longer one lies at the offset
    // stored there.
    if (bytes > static_cast<std::uint64_t>(word) && number(e + 4 + word, word) > tiff.size() - bytes) continue;
    values += bytes;
  }
  // For a classic file of 10 KB the limit is 20 + 1024 = 1044 KB: 130 entries sharing one 8 KB
  // value (1040 KB) pass, 131 (1048 KB) do not.
  if (values <= 2 * std::uint64_t{tiff.size()} + kTiffValueSlack) return {};
  const auto kilobytes = [](std::uint64_t bytes) { return std::to_string((bytes + 512) / 1024) + " KB"; };
  return "tags read " + kilobytes(values) + " from a file of " + kilobytes(tiff.size()) + ", a value many times over";
}

}  // namespace host
