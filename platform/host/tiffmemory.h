// A photograph's TIFF read by libtiff from its bytes in memory: libtiff maps them as a file,
// which saves a copy of every strip.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <span>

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

}  // namespace host
