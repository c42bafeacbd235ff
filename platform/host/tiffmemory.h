// A photograph's TIFF read by libtiff from its bytes in memory: libtiff maps them as a file,
// which saves a copy of every strip.
#pragma once

#include <tiffio.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace host {

// A TIFF open for reading over bytes that outlive it; empty where libtiff cannot read its
// header. `options` (none: libtiff's own error and warning handlers) are those of
// TIFFClientOpenExt.
class TiffInMemory {
 public:
  TiffInMemory(std::span<const unsigned char> file, const char* name, TIFFOpenOptions* options = nullptr);
  ~TiffInMemory();
  TiffInMemory(const TiffInMemory&) = delete;
  TiffInMemory& operator=(const TiffInMemory&) = delete;

  TIFF* get() const { return tif_; }
  explicit operator bool() const { return tif_ != nullptr; }

  // What libtiff reads: the bytes and where it is in them.
  struct Source {
    std::span<const unsigned char> file;
    std::uint64_t at = 0;
  };

 private:
  Source source_;
  TIFF* tif_ = nullptr;
};

// The number of `bytes` bytes at `at` of a TIFF's bytes, in its byte order; the caller has
// checked that they lie within.
inline std::uint64_t tiffNumber(std::span<const unsigned char> tiff, bool little, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{tiff[at + i]} << 8 * (little ? i : bytes - 1 - i);
  return v;
}

// The bytes of one value of a TIFF type (BigTIFF's included); 0 for a type TIFF does not define.
inline std::size_t tiffTypeSize(std::uint32_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return 0;
  }
}

// What a directory's tags may read beyond the file's bytes: a tag's value is read once, and a
// directory whose values come to more than twice the file and this shares them many times over.
inline constexpr std::size_t kTiffValueSlack = std::size_t{1} << 20;

// libtiff reads every tag of a directory it opens, a copy of each value: where tags share one
// value many times over, a directory of a few kilobytes costs gigabytes. Empty where the
// directory of a TIFF (classic or BigTIFF) at `offset` (0: the first) reads no more than
// kTiffValueSlack past twice the file; else what it would read, to follow "its".
std::string tiffDirectoryTooLarge(std::span<const unsigned char> tiff, std::uint64_t offset = 0);

}  // namespace host
