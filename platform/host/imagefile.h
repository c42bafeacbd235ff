// The stand-in host's image files: 8- and 16-bit RGB PNG and TIFF, and 8-bit JPEG, with their
// embedded ICC profile. Grey and palette images are read as RGB; a grey file is written back as
// grey; an alpha channel is kept aside and written back where the format has one. Samples are held in the host's
// ranges: 0..255, or 0..32768 for 16-bit files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "exchange/largebuffer.h"
#include "host/warning.h"

namespace host {

enum class FileFormat { png, tiff, jpeg };

// How finely a photograph is to be printed: pixels per unit across and down. A file may hold
// only their ratio (unit none); one of 1:1 says nothing, and is taken as no resolution.
struct Resolution {
  enum class Unit { none, inch, centimetre };
  double x = 0;
  double y = 0;
  Unit unit = Unit::none;
  bool held() const { return x > 0 && y > 0 && !(unit == Unit::none && x == y); }
};

// A resolution as warnings name it: "300 dpi", "300 x 150 dpi", "118 dots per cm", "a ratio of 2:1".
std::string describeResolution(const Resolution& r);

// The largest image the host reads: checked against the file's header before any pixel
// memory is taken, as is the file's length against what the header declares.
inline constexpr std::uint32_t kMaxImageSide = 131072;
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{1} << 28;  // 268 megapixels
// The largest image file read: it is read whole into memory, and the largest image above takes
// 2 GiB uncompressed.
inline constexpr std::uint64_t kMaxFileBytes = std::uint64_t{4} << 30;

struct ImageFile {
  FileFormat format = FileFormat::png;
  int width = 0;
  int height = 0;
  int bits = 8;                            // 8 or 16 per sample
  largebuffer::Vector<std::uint16_t> rgb;  // R, G, B interleaved, in the host's range
  std::vector<std::uint16_t> alpha;        // the file's own range; empty for none
  std::vector<unsigned char> icc;          // embedded profile; empty for none
  bool grey = false;                       // a grey file: read with R = G = B, written as grey
  WarningParts warning;                    // what was read but not used (a damaged profile, a resolution)
  int pages = 1;                           // a TIFF's pages; only the first is read
  Resolution resolution;                   // as the file's own place for it holds it
};

// 16-bit file samples against the host's 0..32768, rounding to nearest.
constexpr std::uint16_t fileToHost16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t{v} * 32768u * 2u + 65535u) / (2u * 65535u));
}
constexpr std::uint16_t hostToFile16(std::uint16_t v) {
  return static_cast<std::uint16_t>((std::uint32_t{v > 32768 ? 32768u : v} * 65535u + 16384u) / 32768u);
}

// Why a result of `format` cannot hold `r` in its own place; empty where it can (or
// `r` is none). A PNG's pHYs holds whole pixels per metre from 1 to 2^31-1, a JFIF density whole
// numbers from 1 to 65535 (a fraction is rounded), a TIFF's resolution tags rationals of 32-bit
// terms. The writers leave out such a resolution: a number near it would be one the photograph
// never held.
std::string resolutionNotHeld(const Resolution& r, FileFormat format);

// The format of a path by its extension (.png, .tif, .tiff, .jpg, .jpeg); false for others.
bool formatForPath(const std::string& path, FileFormat& format);

// Every pixel's three samples lie within one level of each other (one 8-bit level, 128 in the
// 16-bit host range): written as grey, such an image loses nothing but that level.
bool looksGrey(const ImageFile& image);

// Settles how a filtered grey photograph is written: grey while it looks grey, else as colour.
// A grey profile cannot describe colours: it is then left out, the result is sRGB, and the
// returned text says so (empty otherwise).
std::string settleGrey(ImageFile& image);

// Each returns an empty text on success, else what went wrong. A file that fails part-way
// leaves `image` unspecified; a write that fails removes what it wrote at `path`. Only a
// regular file is read. An embedded profile is kept only when the plug-in can convert the
// pixels with it, to sRGB and back at the image's depth (a grey image's grey profile: as grey);
// any other is dropped, with a warning, and the pixels are then sRGB.
std::string readImageFile(const std::string& path, ImageFile& image);
std::string writeImageFile(const std::string& path, const ImageFile& image, FileFormat format);
// The same through a descriptor of the caller's, which stays open; `path` only names the file
// in messages. The file is expected empty.
std::string writeImageFile(int fd, const std::string& path, const ImageFile& image, FileFormat format);

// Opens a photograph's file for readFileBytes: a regular file of at most kMaxFileBytes (4 GiB)
// is taken; anything else is refused before a byte of it is read. -1 with `error` saying why.
int openImageFile(const std::string& path, std::string& error);

// A file read whole, at one time. Another program may rewrite the photograph while it is read
// (a copy over it, an editor saving): it is read, never mapped, so that a file shrunk
// meanwhile cannot fault the process, and a file whose size, modification or change time
// differ after the read from before it is refused, naming the file. One changed within the
// second before the read began is read a second time once it has gone a second without change
// (the read waits for it), and is refused where it changed meanwhile or reads otherwise. A
// writer that rewrites the file in place in pieces, pausing longer than that second between
// them, is not seen when the read falls in a pause: no reader that takes no lock can see it. A file whose unchanged
// size is not what it reads (those of /proc and /sys) is refused too. One whose first bytes
// are not those of a PNG, TIFF or JPEG file is refused before the rest is read.
using FileBytes = largebuffer::Vector<unsigned char>;
std::string readFileBytes(int fd, const std::string& path, FileBytes& bytes);
// Decodes an image file's bytes; `path` only names the file in messages.
std::string readImageBytes(std::span<const unsigned char> file, const std::string& path, ImageFile& image);

}  // namespace host
