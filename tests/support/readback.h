// What a written file holds, read back byte by byte or with libtiff alone, apart from the host's
// own readers: a PNG's chunks, a JPEG's segments and JFIF density, a TIFF's resolution and text.
#pragma once

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/pngbytes.h"

namespace testsupport {

inline std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The chunks of a PNG in file order: type and data; none for bytes that are no PNG.
inline std::vector<std::pair<std::string, std::string>> pngChunks(const std::vector<unsigned char>& png) {
  std::vector<std::pair<std::string, std::string>> chunks;
  if (png.size() < 8 || png[1] != 'P') return chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t n = get32(&png[at]);
    if (n > png.size() - at - 12) break;
    chunks.emplace_back(std::string(png.begin() + at + 4, png.begin() + at + 8),
                        std::string(png.begin() + at + 8, png.begin() + at + 8 + n));
    at += 12 + n;
  }
  return chunks;
}

// The segments of a JPEG before its coded data: marker and payload. A walk that does not lead
// to the coded data (a length past the file, bytes between segments) fails the test.
inline std::vector<std::pair<int, std::string>> jpegSegments(const std::vector<unsigned char>& jpeg) {
  std::vector<std::pair<int, std::string>> segments;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    if (jpeg[at + 1] == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    const std::size_t n = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (n < 2 || n > jpeg.size() - at - 2) break;
    segments.emplace_back(jpeg[at + 1], std::string(jpeg.begin() + at + 4, jpeg.begin() + at + 2 + n));
    at += 2 + n;
  }
  EXPECT_TRUE(at + 1 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)
      << "the JPEG's segments do not lead to its coded data (at byte " << at << " of " << jpeg.size() << ")";
  return segments;
}

// A JFIF header's density: unit (0 none, 1 inch, 2 cm), across, down. libjpeg writes the JFIF
// segment first.
struct Density {
  int unit, x, y;
  bool operator==(const Density&) const = default;
};
inline Density jfifDensity(const std::string& path) {
  const std::vector<unsigned char> j = fileBytes(path);
  if (j.size() < 18 || j[3] != 0xE0 || std::memcmp(&j[6], "JFIF", 5) != 0) return {-1, 0, 0};
  return {j[13], j[14] << 8 | j[15], j[16] << 8 | j[17]};
}
inline void setJfifDensity(const std::string& path, Density d) {
  std::vector<unsigned char> j = fileBytes(path);
  ASSERT_EQ(std::memcmp(&j[6], "JFIF", 5), 0);
  j[13] = static_cast<unsigned char>(d.unit);
  j[14] = static_cast<unsigned char>(d.x >> 8);
  j[15] = static_cast<unsigned char>(d.x);
  j[16] = static_cast<unsigned char>(d.y >> 8);
  j[17] = static_cast<unsigned char>(d.y);
  writeFileBytes(path, j);
}

struct TiffResolution {
  float x = 0, y = 0;
  int unit = 0;
  bool operator==(const TiffResolution&) const = default;
};
inline TiffResolution tiffResolution(const std::string& path) {
  TiffResolution r;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::uint16_t unit = 0;
  if (t && TIFFGetField(t, TIFFTAG_XRESOLUTION, &r.x) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &r.y) &&
      TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit))
    r.unit = unit;
  if (t) TIFFClose(t);
  return r;
}

// A text tag of a TIFF's first directory; "(none)" without it.
inline std::string tiffText(const std::string& path, ttag_t tag) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  char* value = nullptr;
  const std::string text = t && TIFFGetField(t, tag, &value) && value ? value : "(none)";
  if (t) TIFFClose(t);
  return text;
}

}  // namespace testsupport
