#include "host/imagefile.h"

#include <fcntl.h>
#include <lcms2.h>
#include <png.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <span>

#include "host/blockwalk.h"
#include "host/fileaccess.h"
#include "host/inflate.h"
#include "host/tiffmemory.h"
#include "jpeg/jpegerror.h"

namespace host {

namespace {

// No deflate stream expands more than 1032 times (two bits for a run of 258 bytes).
constexpr std::uint64_t kDeflateExpansion = 1032;
constexpr const char* kDeflateBound = "no Deflate stream expands more than 1032 times";
// The largest PNG chunk libpng copies or inflates: libpng's own default, made explicit.
constexpr png_alloc_size_t kPngChunkBytes = 8000000;

constexpr const char* kDamagedProfile =
    "the embedded colour profile is damaged: it is ignored, the pixels are taken and written as sRGB";
// Why the profile libpng refused cannot be used, as the warning says it (with the other profile
// checks, below).
std::string refusedPngProfile(std::span<const unsigned char> file, bool grey, int bits);

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<FILE, FileCloser>;

using Bytes = std::span<const unsigned char>;

std::string sizeText(std::uint64_t width, std::uint64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Empty when the declared size is one the host takes, else why not.
std::string sizeProblem(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return "the header declares an empty image";
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
    return "the header declares " + sizeText(width, height) + " pixels, more than the " +
           std::to_string(kMaxImageSide) + " a side and " + std::to_string(kMaxImagePixels / 1000000) +
           " megapixels in all that are read";
  return {};
}

// Empty when `bytes` of file can hold `needed` bytes of data under the given expansion, which
// `bound` states.
std::string lengthProblem(std::uint64_t width, std::uint64_t height, std::uint64_t needed, std::uint64_t bytes,
                          std::uint64_t expansion, const char* bound) {
  if (needed / expansion <= bytes) return {};
  return "the file is cut short or damaged: " + std::to_string(bytes) + " bytes of data cannot hold the " +
         sizeText(width, height) + " pixels its header declares (" + bound + ")";
}

void allocate(ImageFile& image, std::uint32_t width, std::uint32_t height, int bits, bool alpha) {
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bits = bits;
  const std::size_t pixels = std::size_t{width} * height;
  image.rgb.assign(pixels * 3, 0);
  image.alpha.assign(alpha ? pixels : 0, 0);
}

// As allocate, but the memory is only set aside: growRows takes it a row at a time, so that a
// file whose data ends early has cost the rows it held, not the image its header declares.
void reserve(ImageFile& image, std::uint32_t width, std::uint32_t height, int bits, bool alpha) {
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.bits = bits;
  const std::size_t pixels = std::size_t{width} * height;
  image.rgb.reserve(pixels * 3);
  image.alpha.reserve(alpha ? pixels : 0);
}

void growRows(ImageFile& image, std::uint32_t rows, bool alpha) {
  const std::size_t pixels = std::size_t(image.width) * rows;
  image.rgb.resize(pixels * 3);
  if (alpha) image.alpha.resize(pixels);
}

// Stores one row of `channels` interleaved samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA).
template <class Sample>
void storeRow(ImageFile& image, int y, const Sample* row, int channels) {
  const bool deep = image.bits == 16;
  const bool hasAlpha = channels == 2 || channels == 4;
  const int colours = hasAlpha ? channels - 1 : channels;
  std::uint16_t* rgb = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
  for (int x = 0; x < image.width; ++x) {
    const Sample* px = row + static_cast<std::size_t>(x) * channels;
    for (int c = 0; c < 3; ++c) {
      const std::uint16_t v = px[colours == 1 ? 0 : c];
      rgb[x * 3 + c] = deep ? fileToHost16(v) : v;
    }
    if (hasAlpha && !image.alpha.empty()) image.alpha[static_cast<std::size_t>(y) * image.width + x] = px[colours];
  }
}

// Samples a pixel of the written file: grey or RGB, and alpha when there is one.
int fileColours(const ImageFile& image) { return image.grey ? 1 : 3; }
int fileChannels(const ImageFile& image) { return fileColours(image) + (image.alpha.empty() ? 0 : 1); }

// The grey of a pixel: its luma, so that the channels of a grey image, equal or all but equal,
// give their own level.
std::uint16_t greyOf(const std::uint16_t* rgb) {
  return static_cast<std::uint16_t>((299u * rgb[0] + 587u * rgb[1] + 114u * rgb[2] + 500u) / 1000u);
}

// Fills one row of the file's samples (grey or RGB, then alpha) in the file's range.
template <class Sample>
void loadRow(const ImageFile& image, int y, Sample* row) {
  const bool deep = image.bits == 16;
  const int colours = fileColours(image), channels = fileChannels(image);
  const auto toFile = [deep](std::uint16_t v) {
    return static_cast<Sample>(deep ? hostToFile16(v) : std::min<std::uint16_t>(v, 255));
  };
  const std::uint16_t* rgb = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
  for (int x = 0; x < image.width; ++x) {
    if (image.grey)
      row[x * channels] = toFile(greyOf(rgb + x * 3));
    else
      for (int c = 0; c < 3; ++c) row[x * channels + c] = toFile(rgb[x * 3 + c]);
    if (channels > colours)
      row[x * channels + colours] = static_cast<Sample>(image.alpha[static_cast<std::size_t>(y) * image.width + x]);
  }
}

// ---- Resolution -----------------------------------------------------------------------------

constexpr double kMetresPerInch = 0.0254;

// PNG counts pixels per metre: a resolution set in whole dots per inch comes back as such (300
// dpi is stored as 11811 per metre), so that a scan keeps its dots per inch in every format.
double perInchFromPerMetre(std::uint32_t perMetre) {
  const double perInch = perMetre * kMetresPerInch;
  const double whole = std::round(perInch);
  return whole >= 1 && std::llround(whole / kMetresPerInch) == perMetre ? whole : perInch;
}

double perMetre(double value, Resolution::Unit unit) {
  return unit == Resolution::Unit::inch         ? value / kMetresPerInch
         : unit == Resolution::Unit::centimetre ? value * 100
                                                : value;
}

// Both numbers of a resolution rounded as a format stores them lie in [low, high].
bool roundsWithin(const Resolution& r, double low, double high, double (*stored)(double, Resolution::Unit)) {
  for (double v : {r.x, r.y}) {
    const double rounded = std::round(stored(v, r.unit));
    if (!(rounded >= low && rounded <= high)) return false;
  }
  return true;
}

double asIs(double value, Resolution::Unit) { return value; }
// libtiff stores a resolution given as a float, as the nearest fraction of 32-bit terms.
double asTiffFloat(double value, Resolution::Unit) { return static_cast<float>(value); }

// A reader's note of a resolution the file holds in a way its format does not define.
void resolutionNotUsed(ImageFile& image, const std::string& why) {
  image.warning.push_back("the resolution is not used: " + why);
}

// ---- PNG ------------------------------------------------------------------------------------

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// What reading noted beside the pixels: libpng drops a profile it refuses (a length that
// disagrees with the chunk, a colour space that does not fit the image) with only a warning.
struct PngReading {
  Bytes file;
  std::size_t at = 0;
  bool profileRefused = false;
};

void pngReadWarning(png_structp png, png_const_charp message) {
  if (std::strncmp(message, "iCCP", 4) == 0) static_cast<PngReading*>(png_get_error_ptr(png))->profileRefused = true;
}

void pngReadBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* reading = static_cast<PngReading*>(png_get_io_ptr(png));
  if (length > reading->file.size() - reading->at) png_error(png, "read past the end");
  std::memcpy(data, reading->file.data() + reading->at, length);
  reading->at += length;
}

struct PngHeader {
  // A palette image's: its pixels are read as indices, one a byte, and expanded by readPng.
  bool palette;
  png_colorp colours;
  int colourCount;
  png_bytep alphas;  // tRNS: the alpha of the first entries; none for an opaque palette
  int alphaCount;
  png_uint_32 width, height;
  png_size_t fileRowBytes;  // a row as the file stores it, before expansion
  int bits, channels;
  png_bytep icc;
  png_uint_32 iccBytes;
  bool grey;
  bool phys;
  png_uint_32 physX, physY;
  int physUnit;
};

// A pHYs chunk counts pixels per metre, or gives their ratio alone; its numbers are PNG's,
// below 2^31.
void pngResolution(png_uint_32 x, png_uint_32 y, int unit, ImageFile& image) {
  if (unit != PNG_RESOLUTION_METER && unit != PNG_RESOLUTION_UNKNOWN) {
    resolutionNotUsed(image, "the pHYs chunk's unit is " + std::to_string(unit) + ", which PNG does not define");
  } else if (std::max(x, y) > 0x7FFFFFFF) {
    resolutionNotUsed(image,
                      "the pHYs chunk gives " + std::to_string(std::max(x, y)) + ", past the largest PNG number");
  } else if (x == 0 || y == 0) {
    resolutionNotUsed(image, unit == PNG_RESOLUTION_METER ? std::string("the pHYs chunk gives 0 pixels per metre")
                                                          : "the pHYs chunk gives a ratio of " + std::to_string(x) +
                                                                ":" + std::to_string(y) + ", which holds a 0");
  } else if (const Resolution r =
                 unit == PNG_RESOLUTION_METER
                     ? Resolution{perInchFromPerMetre(x), perInchFromPerMetre(y), Resolution::Unit::inch}
                     : Resolution{double(x), double(y), Resolution::Unit::none};
             r.held()) {
    image.resolution = r;
  }
}

// Each stage keeps its own jump target and touches only plain data, so that a jump skips
// no destructor and leaves no object half-changed.
bool pngReadHeader(png_structp png, png_infop info, PngReading& reading, PngHeader& h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &reading, pngReadBytes);
  png_set_benign_errors(png, 1);
  // With benign errors allowed, a chunk longer than libpng's limit only draws a warning, and
  // libpng then copies it whole. The chunks it would copy that the pixels never need are passed
  // over (the metadata is read apart from libpng); the limit then holds for the colour profile,
  // which libpng drops when it is larger.
  png_set_chunk_malloc_max(png, kPngChunkBytes);
  static const png_byte unneeded[] = "tEXt\0zTXt\0iTXt\0eXIf\0sPLT\0pCAL\0sCAL";
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, unneeded, 7);
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_read_info(png, info);
  h.fileRowBytes = png_get_rowbytes(png, info);
  h.grey = (png_get_color_type(png, info) & (PNG_COLOR_MASK_COLOR | PNG_COLOR_MASK_PALETTE)) == 0;
  h.palette = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE;
  h.colours = nullptr;
  h.colourCount = 0;
  h.alphas = nullptr;
  h.alphaCount = 0;
  if (h.palette) {
    png_get_PLTE(png, info, &h.colours, &h.colourCount);
    png_get_tRNS(png, info, &h.alphas, &h.alphaCount, nullptr);
    png_set_packing(png);
  } else {
    png_set_expand(png);
    png_set_gray_to_rgb(png);
  }
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_read_update_info(png, info);
  h.width = png_get_image_width(png, info);
  h.height = png_get_image_height(png, info);
  h.bits = png_get_bit_depth(png, info);
  h.channels = png_get_channels(png, info);
  png_charp name = nullptr;
  int compression = 0;
  h.icc = nullptr;
  h.iccBytes = 0;
  png_get_iCCP(png, info, &name, &compression, &h.icc, &h.iccBytes);
  h.physX = h.physY = 0;
  h.physUnit = PNG_RESOLUTION_UNKNOWN;
  h.phys = png_get_pHYs(png, info, &h.physX, &h.physY, &h.physUnit) != 0;
  return true;
}

bool pngReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, info);
  return true;
}

// Every chunk up to the image's end lies within the file: libpng takes a chunk's declared
// length as it stands, and sets aside and clears that much memory before it finds the file
// too short for it.
std::string pngChunkProblem(Bytes file) {
  for (std::size_t at = 8; at < file.size();) {
    const std::size_t left = file.size() - at;
    const std::uint64_t length = left >= 4 ? bigEndian32(file.data() + at) : 0;
    if (left < 12 || length > left - 12)
      return "the file is cut short or damaged: the chunk at byte " + std::to_string(at) + " declares " +
             std::to_string(length) + " bytes, past its end (" + std::to_string(file.size()) + " bytes)";
    if (std::memcmp(file.data() + at + 4, "IEND", 4) == 0) break;
    at += 12 + length;
  }
  return {};
}

// Whether the first iCCP chunk before the image data, the one libpng takes, holds its checksum:
// libpng keeps a profile whose checksum is wrong as if it were whole. The chunks lie within the
// file, as pngChunkProblem has found.
bool pngProfileChecksumHolds(Bytes file) {
  bool holds = true;
  walkPngChunks(file, [&](const PngChunk& chunk) {
    if (std::memcmp(chunk.type, "IDAT", 4) == 0) return false;
    if (std::memcmp(chunk.type, "iCCP", 4) != 0) return true;
    holds = crc32(crc32(0, nullptr, 0), chunk.type, 4 + chunk.length) == bigEndian32(chunk.data.data() + chunk.length);
    return false;
  });
  return holds;
}

// Expands a row of palette indices to RGB, or RGBA where the palette has alpha; returns the
// highest index met. An index past the palette is black, opaque, as libpng would have read it
// (which it would name only in a warning of its own).
int expandPaletteRow(const PngHeader& h, const png_byte* indices, png_byte* out) {
  const int channels = h.alphaCount > 0 ? 4 : 3;
  int highest = 0;
  for (png_uint_32 x = 0; x < h.width; ++x) {
    const int i = indices[x];
    highest = std::max(highest, i);
    png_byte* px = out + std::size_t{x} * channels;
    const bool held = i < h.colourCount;
    px[0] = held ? h.colours[i].red : 0;
    px[1] = held ? h.colours[i].green : 0;
    px[2] = held ? h.colours[i].blue : 0;
    if (channels == 4) px[3] = i < h.alphaCount ? h.alphas[i] : 255;
  }
  return highest;
}

// The size in the header chunk, which the signature check has shown to begin the file; libpng's
// own limits would refuse a larger one without saying why.
std::string pngSizeProblem(Bytes file) {
  if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return {};
  return sizeProblem(bigEndian32(file.data() + 16), bigEndian32(file.data() + 20));
}

std::string readPng(Bytes file, ImageFile& image) {
  if (std::string problem = pngSizeProblem(file); !problem.empty()) return problem;
  if (std::string problem = pngChunkProblem(file); !problem.empty()) return problem;
  PngReading reading{file};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reading, pngError, pngReadWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return "out of memory";
  }
  PngHeader h{};
  std::string error;
  if (!pngReadHeader(png, info, reading, h)) {
    error = "damaged PNG header";
  } else if (std::string problem = sizeProblem(h.width, h.height); !problem.empty()) {
    error = problem;
  } else if (std::string shortFile = lengthProblem(h.width, h.height, std::uint64_t{h.fileRowBytes} * h.height,
                                                   file.size(), kDeflateExpansion, kDeflateBound);
             !shortFile.empty()) {
    error = shortFile;
  } else if ((h.bits != 8 && h.bits != 16) || h.channels < 1 || h.channels > 4) {
    error = "unsupported PNG layout";
  } else {
    if (h.icc && h.iccBytes && !pngProfileChecksumHolds(file))
      image.warning.push_back(
          "the embedded colour profile is damaged: its iCCP chunk's checksum is wrong; it is ignored, "
          "the pixels are taken and written as sRGB");
    else if (h.icc && h.iccBytes)
      image.icc.assign(h.icc, h.icc + h.iccBytes);
    else if (reading.profileRefused)
      image.warning.push_back(refusedPngProfile(file, h.grey, h.bits));
    image.grey = h.grey;
    if (h.phys) pngResolution(h.physX, h.physY, h.physUnit, image);
    const bool alpha = h.channels == 2 || h.channels == 4 || (h.palette && h.alphaCount > 0);
    allocate(image, h.width, h.height, h.bits, alpha);
    const std::size_t rowBytes = std::size_t{h.width} * h.channels * (h.bits / 8);
    largebuffer::Vector<unsigned char> pixels(rowBytes * h.height);
    std::vector<png_bytep> rows(h.height);
    for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = pixels.data() + y * rowBytes;
    if (!pngReadRows(png, info, rows.data())) {
      error = "truncated or damaged PNG data";
    } else {
      std::vector<png_byte> expanded(h.palette ? std::size_t{h.width} * 4 : 0);
      int highest = 0;
      for (png_uint_32 y = 0; y < h.height; ++y) {
        if (h.palette) {
          highest = std::max(highest, expandPaletteRow(h, rows[y], expanded.data()));
          storeRow(image, static_cast<int>(y), expanded.data(), alpha ? 4 : 3);
        } else if (h.bits == 16) {
          storeRow(image, static_cast<int>(y), reinterpret_cast<const std::uint16_t*>(rows[y]), h.channels);
        } else {
          storeRow(image, static_cast<int>(y), rows[y], h.channels);
        }
      }
      if (h.palette && highest >= h.colourCount)
        image.warning.push_back("the pixels use palette entries the file does not hold (entries up to " +
                                std::to_string(highest) + ", of a palette of " + std::to_string(h.colourCount) +
                                " colours); they are shown as black");
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return error;
}

bool pngWriteAll(png_structp png, png_infop info, FILE* f, const ImageFile& image, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  // The profile is the document's: it is kept as it came, even one libpng knows to be faulty.
  png_set_benign_errors(png, 1);
  png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
  const int colour = image.grey ? (image.alpha.empty() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_GRAY_ALPHA)
                                : (image.alpha.empty() ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA);
  png_set_IHDR(png, info, image.width, image.height, image.bits, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!image.icc.empty())
    png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, image.icc.data(),
                 static_cast<png_uint_32>(image.icc.size()));
  if (const Resolution& r = image.resolution; r.held() && resolutionNotHeld(r, FileFormat::png).empty())
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::round(perMetre(r.x, r.unit))),
                 static_cast<png_uint_32>(std::round(perMetre(r.y, r.unit))),
                 r.unit == Resolution::Unit::none ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
  // Run-length matching after the adaptive row filters: on photographs a few per cent larger
  // than zlib's default matching and several times faster, which is what a 24-megapixel
  // result spends most of its writing time on.
  png_set_compression_strategy(png, Z_RLE);
  png_write_info(png, info);
  if (image.bits == 16) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

std::string writePng(FILE* f, const ImageFile& image) {
  const std::size_t rowBytes = std::size_t(image.width) * fileChannels(image) * (image.bits / 8);
  largebuffer::Vector<unsigned char> pixels(rowBytes * image.height);
  std::vector<png_bytep> rows(image.height);
  for (int y = 0; y < image.height; ++y) {
    rows[y] = pixels.data() + y * rowBytes;
    if (image.bits == 16)
      loadRow(image, y, reinterpret_cast<std::uint16_t*>(rows[y]));
    else
      loadRow(image, y, rows[y]);
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::string error;
  if (!info)
    error = "out of memory";
  else if (!pngWriteAll(png, info, f, image, rows.data()))
    error = "cannot write PNG data";
  png_destroy_write_struct(&png, &info);
  return error;
}

// ---- TIFF -----------------------------------------------------------------------------------

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};

// libtiff reports a tag whose data lies past the end of the file (a truncated file's ICC
// profile, say) only as a warning and then drops the tag; such a file is damaged, not a file
// without that tag. Messages are otherwise not printed.
thread_local bool tiffDataMissing = false;
// A codec that meets cut or damaged data may only warn and go on: libjpeg fills what it could
// not decode with grey, libtiff's JPEG codec a strip narrower than the image with black. Any
// warning while the pixels are read refuses them.
thread_local bool tiffWarned = false;

// A ResolutionUnit libtiff refuses (it knows none, inch and centimetre); 0 for none refused.
thread_local unsigned long tiffRefusedUnit = 0;

void noteTiffError(const char*, const char* format, va_list args) {
  // libtiff leaves out a tag of a value it does not know and reads on: a resolution in an
  // unknown unit is then not used, and named, rather than the photograph refused.
  // The message names the file: room for the longest path and the text after it.
  char message[PATH_MAX + 256];
  std::vsnprintf(message, sizeof message, format, args);
  const char* value = std::strstr(message, "Bad value ");
  if (value && std::strstr(message, "for \"ResolutionUnit\" tag")) {
    tiffRefusedUnit = std::strtoul(value + std::strlen("Bad value "), nullptr, 10);
    return;
  }
  tiffDataMissing = true;
}

void noteTiffWarning(const char*, const char* format, va_list) {
  if (std::strstr(format, "IO error")) tiffDataMissing = true;
  tiffWarned = true;
}

void quietTiff() {
  static const bool quiet = (TIFFSetErrorHandler(noteTiffError), TIFFSetWarningHandler(noteTiffWarning), true);
  (void)quiet;
  tiffDataMissing = false;
  tiffRefusedUnit = 0;
}

// The name of a sample format the host does not read; null for unsigned integers.
const char* foreignSampleFormat(std::uint16_t format) {
  switch (format) {
    case SAMPLEFORMAT_UINT:
      return nullptr;
    case SAMPLEFORMAT_INT:
      return "signed integer";
    case SAMPLEFORMAT_IEEEFP:
      return "floating point";
    case SAMPLEFORMAT_COMPLEXINT:
      return "complex integer";
    case SAMPLEFORMAT_COMPLEXIEEEFP:
      return "complex floating point";
    default:
      return "untyped";
  }
}

// How many times a codec's data can expand at most, and why; 0 for a codec with no such bound
// (ZSTD and LZMA, among others, expand a flat area tens of thousands of times).
struct CodecBound {
  std::uint64_t expansion;
  const char* why;
};

CodecBound tiffCodecBound(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return {1, "they are stored uncompressed"};
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return {kDeflateExpansion, kDeflateBound};
    case COMPRESSION_LZW:  // a code of at least 9 bits stands for at most 4096 bytes
      return {4096, "no LZW stream expands more than 4096 times"};
    case COMPRESSION_PACKBITS:  // a run of 2 bytes stands for at most 128
      return {64, "no PackBits stream expands more than 64 times"};
    default:
      return {0, nullptr};
  }
}

// Every strip or tile must lie inside the file, and together they must be able to hold the
// pixels where the codec bounds its expansion. Where it does not, only decoding tells a file cut
// short, and the image's memory is taken row by row as it decodes.
std::string tiffLengthProblem(TIFF* tif, std::uint16_t compression, std::uint32_t width, std::uint32_t height,
                              std::uint16_t planes, std::uint64_t bytes) {
  std::uint64_t stored = 0;
  const bool tiled = TIFFIsTiled(tif);
  const std::uint32_t striles = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  for (std::uint32_t i = 0; i < striles; ++i) {
    int failed = 0;
    const std::uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &failed);
    const std::uint64_t count = TIFFGetStrileByteCountWithErr(tif, i, &failed);
    if (failed || offset > bytes || count > bytes - offset)
      return "the file is cut short or damaged: the data of the " + sizeText(width, height) +
             " pixels its header declares reach past its end (" + std::to_string(bytes) + " bytes)";
    stored += count;
  }
  const CodecBound bound = tiffCodecBound(compression);
  if (bound.expansion == 0) return {};
  // A tile decodes whole, its part past the image's edges included.
  const std::uint64_t needed = tiled ? static_cast<std::uint64_t>(TIFFTileSize64(tif)) * striles
                                     : static_cast<std::uint64_t>(TIFFScanlineSize64(tif)) * height * planes;
  return lengthProblem(width, height, needed, stored, bound.expansion, bound.why);
}

// The name of a layout the host does not read; empty for one it reads: 8- or 16-bit grey or
// RGB, with or without alpha, 8-bit palettes, and YCbCr as JPEG codes it (libjpeg gives RGB).
std::string unreadTiffLayout(std::uint16_t photometric, std::uint16_t bits, std::uint16_t samples, std::uint16_t planar,
                             std::uint16_t compression) {
  std::uint16_t fewest = 1, most = 2;  // samples a pixel: the colour's, and one more for alpha
  switch (photometric) {
    case PHOTOMETRIC_MINISBLACK:
      break;
    case PHOTOMETRIC_PALETTE:
      most = 1;
      break;
    case PHOTOMETRIC_RGB:
      fewest = 3;
      most = 4;
      break;
    case PHOTOMETRIC_YCBCR:
      // libjpeg turns interleaved YCbCr into RGB; other codecs leave it subsampled. The JPEG of
      // old TIFF writers (compression 6) is named apart: such a file is JPEG-compressed too.
      if (compression == COMPRESSION_OJPEG) return "old-style JPEG compression (compression 6)";
      if (compression != COMPRESSION_JPEG) return "YCbCr colour that is not JPEG-compressed";
      if (planar == PLANARCONFIG_SEPARATE) return "YCbCr colour in separate planes";
      fewest = most = 3;
      break;
    case PHOTOMETRIC_MINISWHITE:
      return "white-is-zero grey";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "Lab colour";
    case PHOTOMETRIC_CFA:
      return "a camera sensor's raw samples";
    default:
      return "photometric interpretation " + std::to_string(photometric);
  }
  if (photometric == PHOTOMETRIC_PALETTE ? bits != 8 : bits != 8 && bits != 16)
    return std::to_string(bits) + (photometric == PHOTOMETRIC_PALETTE ? "-bit palette indices" : "-bit samples");
  if (samples < fewest || samples > most)
    return std::to_string(samples) + (samples == 1 ? " sample" : " samples") + " per pixel";
  return {};
}

// Empty when tiles of the declared size can be read: a tile is decoded whole, so it is held to
// the bounds of the image.
std::string tileProblem(std::uint32_t width, std::uint32_t length) {
  if (width == 0 || length == 0) return "damaged TIFF header";
  if (width <= kMaxImageSide && length <= kMaxImageSide && std::uint64_t{width} * length <= kMaxImagePixels) return {};
  return "the header declares tiles of " + sizeText(width, length) + " pixels, more than the " +
         std::to_string(kMaxImageSide) + " a side and " + std::to_string(kMaxImagePixels / 1000000) +
         " megapixels in all that are read";
}

// How a TIFF's pixels are cut into the blocks libtiff decodes: rows of strips or tiles, each
// holding every sample of a pixel or, in separate planes, one.
struct TiffBlocks {
  bool tiled;
  std::uint32_t width;       // the image's
  std::uint32_t blockWidth;  // a tile's; a strip's is the image's
  std::size_t samples;       // a pixel's
  std::uint16_t planes;      // 1, or the samples a pixel
  std::size_t sampleBytes;
};

// Decodes `rows` rows from `y0` into `band`, rows of the image's width with a pixel's samples
// together. A plane's strip is read row by row from its first, so that libtiff decodes each
// strip once; a tile is decoded whole into `block`. False when libtiff fails or warns.
bool readTiffBand(TIFF* tif, const TiffBlocks& blocks, std::uint32_t y0, std::uint32_t rows, unsigned char* block,
                  unsigned char* band) {
  const std::size_t pixelBytes = blocks.samples * blocks.sampleBytes;
  const std::size_t rowBytes = blocks.width * pixelBytes;
  const std::size_t blockPixelBytes = pixelBytes / blocks.planes;
  const std::size_t blockRowBytes = blocks.blockWidth * blockPixelBytes;
  for (std::uint16_t plane = 0; plane < blocks.planes; ++plane)
    for (std::uint32_t x0 = 0; x0 < blocks.width; x0 += blocks.blockWidth) {
      if (blocks.tiled && (TIFFReadTile(tif, block, x0, y0, 0, plane) < 0 || tiffWarned)) return false;
      const std::uint32_t columns = std::min(blocks.blockWidth, blocks.width - x0);
      for (std::uint32_t r = 0; r < rows; ++r) {
        if (!blocks.tiled && (TIFFReadScanline(tif, block, y0 + r, plane) < 0 || tiffWarned)) return false;
        const unsigned char* from = block + (blocks.tiled ? r * blockRowBytes : 0);
        unsigned char* to = band + r * rowBytes + x0 * pixelBytes + plane * blocks.sampleBytes;
        if (blocks.planes == 1)
          std::memcpy(to, from, columns * pixelBytes);
        else
          for (std::uint32_t x = 0; x < columns; ++x)
            std::memcpy(to + x * pixelBytes, from + x * blocks.sampleBytes, blocks.sampleBytes);
      }
    }
  return true;
}

// A colour stored multiplied by its alpha, back to the colour it stands for: to the nearest
// level, halves to even, at most the sample's top (a stored colour above its alpha is damage);
// under no alpha, no colour.
template <class Sample>
void unpremultiply(Sample* row, std::uint32_t width, std::size_t channels) {
  constexpr std::uint32_t top = std::numeric_limits<Sample>::max();
  for (std::size_t x = 0; x < width; ++x) {
    Sample* px = row + x * channels;
    const std::uint32_t alpha = px[channels - 1];
    for (std::size_t c = 0; c + 1 < channels; ++c) {
      if (alpha == 0) {
        px[c] = 0;
        continue;
      }
      const std::uint32_t scaled = std::uint32_t{px[c]} * top;
      std::uint32_t level = scaled / alpha;
      const std::uint32_t rest = scaled % alpha;
      if (2 * rest > alpha || (2 * rest == alpha && level % 2 == 1)) ++level;
      px[c] = static_cast<Sample>(std::min(level, top));
    }
  }
}

// libtiff closes the descriptor it is given with the TIFF; the caller keeps its own.
std::unique_ptr<TIFF, TiffCloser> openTiff(int fd, const std::string& name, const char* mode) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0 || lseek(own, 0, SEEK_SET) != 0) {
    if (own >= 0) close(own);
    return nullptr;
  }
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFFdOpen(own, name.c_str(), mode));
  if (!tif) close(own);
  return tif;
}

// A resolution without a unit is in inches, as TIFF defines.
void tiffResolution(TIFF* tif, ImageFile& image) {
  float x = 0, y = 0;
  std::uint16_t unit = RESUNIT_INCH;
  if (!TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x)) return;
  if (!TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y)) y = x;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  const Resolution r{x, y,
                     unit == RESUNIT_CENTIMETER ? Resolution::Unit::centimetre
                     : unit == RESUNIT_NONE     ? Resolution::Unit::none
                                                : Resolution::Unit::inch};
  if (tiffRefusedUnit)
    resolutionNotUsed(image,
                      "the ResolutionUnit is " + std::to_string(tiffRefusedUnit) + ", which TIFF does not define");
  else if (!(x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)))
    resolutionNotUsed(image, "the TIFF's resolution is not a positive number");
  else if (r.held())
    image.resolution = r;
}

std::string readTiff(Bytes file, const std::string& path, ImageFile& image) {
  quietTiff();
  if (const std::string why = tiffDirectoryTooLarge(file); !why.empty())
    return "damaged TIFF: its first directory's " + why;
  const TiffInMemory tif(file, path.c_str());
  if (!tif) return "damaged TIFF header";
  image.pages = static_cast<int>(TIFFNumberOfDirectories(tif.get()));
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
  std::uint16_t sampleFormat = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
  if (!TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric) || tiffDataMissing) return "damaged TIFF header";
  if (photometric == PHOTOMETRIC_SEPARATED) return "CMYK TIFF files are not supported: convert the photograph to RGB";
  const bool palette = photometric == PHOTOMETRIC_PALETTE;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK;
  const std::string unread = unreadTiffLayout(photometric, bits, samples, planar, compression);
  if (std::string problem = sizeProblem(width, height); !problem.empty()) return problem;
  if (const char* format = foreignSampleFormat(sampleFormat))
    return std::string("unsupported TIFF layout: ") + format + " samples (only unsigned integer samples are read)";
  if (!unread.empty()) return "unsupported TIFF layout: " + unread;
  if (!TIFFIsCODECConfigured(compression))
    return "unsupported TIFF layout: compression " + std::to_string(compression) + " cannot be read";
  if (photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  const std::uint16_t planes = planar == PLANARCONFIG_SEPARATE ? samples : 1;
  TiffBlocks blocks{TIFFIsTiled(tif.get()) != 0, width, width, samples, planes, bits / 8u};
  std::uint32_t blockRows = 1;  // a strip is read a row at a time
  if (blocks.tiled) {
    TIFFGetField(tif.get(), TIFFTAG_TILEWIDTH, &blocks.blockWidth);
    TIFFGetField(tif.get(), TIFFTAG_TILELENGTH, &blockRows);
    if (std::string problem = tileProblem(blocks.blockWidth, blockRows); !problem.empty()) return problem;
  }
  if (std::string problem = tiffLengthProblem(tif.get(), compression, width, height, planes, file.size());
      !problem.empty())
    return problem;

  tiffResolution(tif.get(), image);
  std::uint32_t iccBytes = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccBytes, &icc) && icc && iccBytes)
    image.icc.assign(static_cast<unsigned char*>(icc), static_cast<unsigned char*>(icc) + iccBytes);
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (palette && !TIFFGetField(tif.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) return "damaged TIFF palette";

  const bool alpha = samples == 2 || samples == 4;
  std::uint16_t extras = 0;
  std::uint16_t* extraKinds = nullptr;
  const bool associated = alpha && TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extras, &extraKinds) && extras > 0 &&
                          extraKinds[0] == EXTRASAMPLE_ASSOCALPHA;
  reserve(image, width, height, palette ? 8 : bits, alpha);
  image.grey = grey;
  const tmsize_t blockBytes = blocks.tiled ? TIFFTileSize(tif.get()) : TIFFScanlineSize(tif.get());
  if (blockBytes <
      static_cast<tmsize_t>(std::size_t{blocks.blockWidth} * blockRows * samples / blocks.planes * blocks.sampleBytes))
    return "damaged TIFF header";
  // Rows of pixels are put together a band at a time: a row of tiles, or in separate planes a
  // strip, whose planes are read one after another. The band is only set aside: its pages are
  // taken as rows decode into it.
  std::uint32_t bandRows = blockRows;
  if (!blocks.tiled && blocks.planes > 1) TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ROWSPERSTRIP, &bandRows);
  bandRows = std::clamp<std::uint32_t>(bandRows, 1, height);
  const std::size_t rowBytes = std::size_t{width} * samples * blocks.sampleBytes;
  const auto block = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(blockBytes));
  const auto band = std::make_unique_for_overwrite<unsigned char[]>(rowBytes * bandRows);
  std::vector<unsigned char> expanded(palette ? std::size_t{width} * 3 : 0);
  tiffWarned = false;
  for (std::uint32_t y0 = 0; y0 < height; y0 += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - y0);
    if (!readTiffBand(tif.get(), blocks, y0, rows, block.get(), band.get())) return "truncated or damaged TIFF data";
    for (std::uint32_t r = 0; r < rows; ++r) {
      const auto y = static_cast<int>(y0 + r);
      unsigned char* row = band.get() + r * rowBytes;
      growRows(image, y0 + r + 1, alpha);
      if (palette) {
        for (std::uint32_t x = 0; x < width; ++x) {
          const unsigned char i = row[x];
          expanded[x * 3] = static_cast<unsigned char>(red[i] >> 8);
          expanded[x * 3 + 1] = static_cast<unsigned char>(green[i] >> 8);
          expanded[x * 3 + 2] = static_cast<unsigned char>(blue[i] >> 8);
        }
        storeRow(image, y, expanded.data(), 3);
      } else if (bits == 16) {
        auto* deep = reinterpret_cast<std::uint16_t*>(row);
        if (associated) unpremultiply(deep, width, samples);
        storeRow(image, y, deep, samples);
      } else {
        if (associated) unpremultiply(row, width, samples);
        storeRow(image, y, row, samples);
      }
    }
  }
  return {};
}

std::string writeTiff(int fd, const std::string& path, const ImageFile& image) {
  quietTiff();
  std::unique_ptr<TIFF, TiffCloser> tif = openTiff(fd, path, "w");
  if (!tif) return "cannot create the TIFF file";
  const auto samples = static_cast<std::uint16_t>(fileChannels(image));
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(image.bits));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, image.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Deflate's fastest level behind horizontal differencing: smaller than the default level
  // without the predictor, and a fraction of its time.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
  TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (samples > fileColours(image)) {
    const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  if (!image.icc.empty())
    TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(image.icc.size()), image.icc.data());
  if (const Resolution& r = image.resolution; r.held() && resolutionNotHeld(r, FileFormat::tiff).empty()) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(r.x));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(r.y));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT,
                 r.unit == Resolution::Unit::inch         ? RESUNIT_INCH
                 : r.unit == Resolution::Unit::centimetre ? RESUNIT_CENTIMETER
                                                          : RESUNIT_NONE);
  }
  std::vector<unsigned char> row(std::size_t(image.width) * samples * (image.bits / 8));
  for (int y = 0; y < image.height; ++y) {
    if (image.bits == 16)
      loadRow(image, y, reinterpret_cast<std::uint16_t*>(row.data()));
    else
      loadRow(image, y, row.data());
    if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0) return "cannot write TIFF data";
  }
  if (!TIFFFlush(t)) return "cannot write TIFF data";
  return {};
}

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegProfile {
  JOCTET* icc = nullptr;
  unsigned bytes = 0;
  bool damaged = false;
};

bool jpegReadHeader(jpeg_decompress_struct& codec, imaging::JpegErrorManager& err, Bytes file, JpegProfile& profile) {
  if (setjmp(err.jump)) return false;
  jpeg_mem_src(&codec, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_save_markers(&codec, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&codec, TRUE);
  // libjpeg only warns about a damaged profile marker; the pixels do not depend on it, so its
  // warning must not count against them.
  const long warnings = codec.err->num_warnings;
  if (!jpeg_read_icc_profile(&codec, &profile.icc, &profile.bytes)) {
    profile.icc = nullptr;
    profile.bytes = 0;
  }
  profile.damaged = codec.err->num_warnings > warnings;
  codec.err->num_warnings = warnings;
  return true;
}

bool jpegStart(jpeg_decompress_struct& codec, imaging::JpegErrorManager& err) {
  if (setjmp(err.jump)) return false;
  codec.out_color_space = JCS_RGB;
  jpeg_start_decompress(&codec);
  return true;
}

// Every 8x8 block of every component costs at least one bit of Huffman-coded data (its first
// DC code); arithmetic coding has no such floor.
std::string jpegLengthProblem(const jpeg_decompress_struct& codec, std::uint64_t bytes) {
  if (codec.arith_code) return {};
  std::uint64_t blocks = 0;
  for (int c = 0; c < codec.num_components; ++c)
    blocks += std::uint64_t{codec.comp_info[c].width_in_blocks} * codec.comp_info[c].height_in_blocks;
  return lengthProblem(codec.image_width, codec.image_height, blocks, bytes, 8,
                       "each 8x8 block takes at least one bit");
}

bool jpegReadRows(jpeg_decompress_struct& codec, imaging::JpegErrorManager& err, unsigned char* pixels,
                  std::size_t rowBytes) {
  if (setjmp(err.jump)) return false;
  while (codec.output_scanline < codec.output_height) {
    JSAMPROW row = pixels + codec.output_scanline * rowBytes;
    jpeg_read_scanlines(&codec, &row, 1);
  }
  jpeg_finish_decompress(&codec);
  return true;
}

// A JFIF density counts dots per inch or per centimetre, or gives their ratio alone.
void jfifResolution(const jpeg_decompress_struct& codec, ImageFile& image) {
  const int unit = codec.density_unit;
  if (unit > 2) {
    resolutionNotUsed(image, "the JFIF density's unit is " + std::to_string(unit) + ", which JFIF does not define");
  } else if (codec.X_density == 0 || codec.Y_density == 0) {
    resolutionNotUsed(
        image, unit == 0 ? "the JFIF density gives a ratio of " + std::to_string(codec.X_density) + ":" +
                               std::to_string(codec.Y_density) + ", which holds a 0"
                         : std::string("the JFIF density gives 0 dots per ") + (unit == 1 ? "inch" : "centimetre"));
  } else if (const Resolution r{double(codec.X_density), double(codec.Y_density),
                                unit == 1   ? Resolution::Unit::inch
                                : unit == 2 ? Resolution::Unit::centimetre
                                            : Resolution::Unit::none};
             r.held()) {
    image.resolution = r;
  }
}

std::string readJpeg(Bytes file, ImageFile& image) {
  jpeg_decompress_struct codec{};
  imaging::JpegErrorManager err{};
  imaging::installJpegErrorManager(reinterpret_cast<j_common_ptr>(&codec), err);
  jpeg_create_decompress(&codec);
  JpegProfile profile;
  std::string error;
  if (!jpegReadHeader(codec, err, file, profile)) {
    error = "damaged or unsupported JPEG header";
  } else if (codec.jpeg_color_space == JCS_CMYK || codec.jpeg_color_space == JCS_YCCK) {
    error = "CMYK JPEG files are not supported: convert the photograph to RGB";
  } else if (std::string problem = sizeProblem(codec.image_width, codec.image_height); !problem.empty()) {
    error = problem;
  } else if (std::string shortFile = jpegLengthProblem(codec, file.size()); !shortFile.empty()) {
    error = shortFile;
  } else if (!jpegStart(codec, err)) {
    error = "damaged or unsupported JPEG header";
  } else if (codec.output_components != 3) {
    error = "unsupported JPEG layout";
  } else {
    if (profile.icc) image.icc.assign(profile.icc, profile.icc + profile.bytes);
    if (profile.damaged) image.warning.push_back(kDamagedProfile);
    allocate(image, codec.output_width, codec.output_height, 8, false);
    image.grey = codec.jpeg_color_space == JCS_GRAYSCALE;
    if (codec.saw_JFIF_marker) jfifResolution(codec, image);
    const std::size_t rowBytes = std::size_t{codec.output_width} * 3;
    largebuffer::Vector<unsigned char> pixels(rowBytes * codec.output_height);
    // libjpeg reads past the end of a cut or damaged stream as grey and only warns about it.
    if (!jpegReadRows(codec, err, pixels.data(), rowBytes) || err.pub.num_warnings > 0)
      error = "truncated or damaged JPEG data";
    if (error.empty())
      for (int y = 0; y < image.height; ++y) storeRow(image, y, pixels.data() + y * rowBytes, 3);
  }
  std::free(profile.icc);
  jpeg_destroy_decompress(&codec);
  return error;
}

bool jpegWriteAll(jpeg_compress_struct& codec, imaging::JpegErrorManager& err, FILE* f, const ImageFile& image,
                  unsigned char* pixels) {
  if (setjmp(err.jump)) return false;
  jpeg_stdio_dest(&codec, f);
  codec.image_width = static_cast<JDIMENSION>(image.width);
  codec.image_height = static_cast<JDIMENSION>(image.height);
  codec.input_components = fileColours(image);
  codec.in_color_space = image.grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&codec);
  jpeg_set_quality(&codec, 95, TRUE);
  if (const Resolution& r = image.resolution; r.held() && resolutionNotHeld(r, FileFormat::jpeg).empty()) {
    // JFIF counts whole dots: a fraction of one is rounded.
    const auto density = [](double v) { return static_cast<UINT16>(std::round(v)); };
    codec.density_unit = r.unit == Resolution::Unit::inch ? 1 : r.unit == Resolution::Unit::centimetre ? 2 : 0;
    codec.X_density = density(r.x);
    codec.Y_density = density(r.y);
  }
  jpeg_start_compress(&codec, TRUE);
  if (!image.icc.empty()) jpeg_write_icc_profile(&codec, image.icc.data(), static_cast<unsigned>(image.icc.size()));
  const std::size_t rowBytes = std::size_t(image.width) * fileColours(image);
  while (codec.next_scanline < codec.image_height) {
    JSAMPROW row = pixels + codec.next_scanline * rowBytes;
    jpeg_write_scanlines(&codec, &row, 1);
  }
  jpeg_finish_compress(&codec);
  return true;
}

std::string writeJpeg(FILE* f, const ImageFile& image) {
  // JPEG holds 8 bits per sample: a 16-bit image is rounded down to them.
  const auto to8 = [deep = image.bits == 16](std::uint32_t v) {
    return static_cast<unsigned char>(deep ? (std::min<std::uint32_t>(v, 32768) * 255 + 16384) / 32768
                                           : std::min<std::uint32_t>(v, 255));
  };
  largebuffer::Vector<unsigned char> pixels(image.rgb.size() / 3 * fileColours(image));
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = to8(image.grey ? greyOf(&image.rgb[i * 3]) : image.rgb[i]);
  jpeg_compress_struct codec{};
  imaging::JpegErrorManager err{};
  imaging::installJpegErrorManager(reinterpret_cast<j_common_ptr>(&codec), err);
  jpeg_create_compress(&codec);
  const bool ok = jpegWriteAll(codec, err, f, image, pixels.data());
  jpeg_destroy_compress(&codec);
  return ok ? std::string() : "cannot write JPEG data";
}

// A classic TIFF's version, 42, or a BigTIFF's, 43, which libtiff opens alike: low byte first.
bool tiffVersion(unsigned char low, unsigned char high) { return (low == 42 || low == 43) && high == 0; }

bool sniff(Bytes file, FileFormat& format) {
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const unsigned char* magic = file.data();
  const std::size_t n = file.size();
  if (n >= 8 && !std::memcmp(magic, png, 8)) {
    format = FileFormat::png;
  } else if (n >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && tiffVersion(magic[2], magic[3])) ||
                        (magic[0] == 'M' && magic[1] == 'M' && tiffVersion(magic[3], magic[2])))) {
    format = FileFormat::tiff;
  } else if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    format = FileFormat::jpeg;
  } else {
    return false;
  }
  return true;
}

// Empty when the file's first bytes are those of an image file, or cannot tell (an empty file,
// one that shrank): so a large file of something else is refused before it is read whole.
std::string foreignFile(int fd, const std::string& path, std::uint64_t size) {
  unsigned char head[8];
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof head));
  ssize_t n = 0;
  while ((n = pread(fd, head, want, 0)) < 0 && errno == EINTR) {
  }
  if (n < 0) return "cannot read " + path + ": " + std::strerror(errno);
  FileFormat format{};
  if (want == 0 || static_cast<std::size_t>(n) < want || sniff(Bytes(head, want), format)) return {};
  return path + " is not a PNG, TIFF or JPEG file";
}

struct ProfileCloser {
  void operator()(void* profile) const {
    if (profile) cmsCloseProfile(profile);
  }
};
struct TransformCloser {
  void operator()(void* transform) const {
    if (transform) cmsDeleteTransform(transform);
  }
};
using Profile = std::unique_ptr<void, ProfileCloser>;
using Transform = std::unique_ptr<void, TransformCloser>;

std::string unusableProfile(const std::string& why) {
  return "the embedded colour profile cannot be used: " + why +
         "; it is ignored, the pixels are taken and written as sRGB";
}

// A colour space's name: grey in words, any other by its signature's letters (RGB, Lab, CMYK).
std::string colourSpaceName(cmsColorSpaceSignature space) {
  if (space == cmsSigGrayData) return "grey";
  std::string name;
  for (int shift = 24; shift >= 0; shift -= 8)
    if (const auto letter = static_cast<unsigned char>(space >> shift); std::isalnum(letter))
      name += static_cast<char>(letter);
  return name;
}

// Empty when the plug-in can convert the pixels with the profile, else the warning that says why
// not. It converts them from the profile to sRGB and back, at the image's depth, with the
// transforms built here; a profile that yields neither leaves the pixels unconverted, that is
// sRGB. A grey image's grey profile is one the plug-in passes over: it is kept when it converts
// as grey; an RGB profile, where `greyTakesRgb`, converts a grey image's pixels as the RGB they
// are held in. A profile is called damaged only when it does not parse: one that does is named
// for why it does not serve.
std::string profileProblem(std::span<const unsigned char> icc, bool grey, int bits, bool greyTakesRgb) {
  const Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!profile || !srgb) return kDamagedProfile;
  const cmsColorSpaceSignature space = cmsGetColorSpace(profile.get());
  const bool greyAsGrey = grey && space == cmsSigGrayData;
  if (!greyAsGrey && (space != cmsSigRgbData || (grey && !greyTakesRgb)))
    return unusableProfile("it describes " + colourSpaceName(space) + " colour, not " +
                           (grey ? "a grey image's pixels" : "RGB"));
  if (cmsGetDeviceClass(profile.get()) == cmsSigLinkClass)
    return unusableProfile("it is a device link, which converts between two devices' colours and describes neither");
  const bool deep = bits == 16;
  const cmsUInt32Number rgb = deep ? TYPE_RGB_16 : TYPE_RGB_8;
  const cmsUInt32Number own = greyAsGrey ? (deep ? TYPE_GRAY_16 : TYPE_GRAY_8) : rgb;
  const cmsUInt32Number flags = deep ? cmsFLAGS_NOOPTIMIZE : 0;
  const Transform forward(cmsCreateTransform(profile.get(), own, srgb.get(), rgb, INTENT_RELATIVE_COLORIMETRIC, flags));
  const Transform backward(
      cmsCreateTransform(srgb.get(), rgb, profile.get(), own, INTENT_RELATIVE_COLORIMETRIC, flags));
  if (forward && backward) return {};
  // Little CMS falls back on the perceptual tables where the relative colorimetric ones are
  // missing; a profile with tags for both ways that still yields no transform has tags that do
  // not parse.
  const auto converts = [&profile](cmsUInt32Number direction) {
    return cmsIsIntentSupported(profile.get(), INTENT_RELATIVE_COLORIMETRIC, direction) ||
           cmsIsIntentSupported(profile.get(), INTENT_PERCEPTUAL, direction);
  };
  if (!converts(LCMS_USED_AS_INPUT) || !converts(LCMS_USED_AS_OUTPUT))
    return unusableProfile("it does not convert colours both ways, and the pixels are taken to sRGB and back");
  return kDamagedProfile;
}

// The profile of a PNG's iCCP chunk, inflated within libpng's chunk limit; empty when there is
// none or it does not inflate. The chunks lie within the file, as pngChunkProblem has found.
std::vector<unsigned char> pngProfileBytes(Bytes file) {
  for (std::size_t at = 8; file.size() - at >= 12;) {
    const std::size_t length = bigEndian32(file.data() + at);
    const unsigned char* data = file.data() + at + 8;
    if (std::memcmp(data - 4, "IEND", 4) == 0) break;
    at += 12 + length;
    if (std::memcmp(data - 4, "iCCP", 4) != 0) continue;
    // A name of 1 to 79 bytes, its terminating zero, the compression method (0, zlib).
    const auto* nameEnd = static_cast<const unsigned char*>(std::memchr(data, 0, std::min<std::size_t>(length, 80)));
    if (!nameEnd || nameEnd + 2 > data + length || nameEnd[1] != 0) return {};
    std::string profile;
    if (!inflateBounded(Bytes(nameEnd + 2, data + length), kPngChunkBytes, profile)) return {};
    return std::vector<unsigned char>(profile.begin(), profile.end());
  }
  return {};
}

// Whether a PNG's first profile chunk lies after its palette, where PNG readers do not look for
// it: libpng leaves it out with only a warning. (One after the image data is past what the reader
// takes at all; the file's blocks name it.)
bool pngProfileAfterPalette(Bytes file) {
  bool palette = false, after = false;
  walkPngChunks(file, [&](const PngChunk& chunk) {
    if (std::memcmp(chunk.type, "IDAT", 4) == 0) return false;
    if (std::memcmp(chunk.type, "PLTE", 4) == 0) palette = true;
    if (std::memcmp(chunk.type, "iCCP", 4) != 0) return true;
    after = palette;
    return false;
  });
  return after;
}

// PNG allows a grey image only a grey profile, and a colour image only an RGB one.
std::string refusedPngProfile(Bytes file, bool grey, int bits) {
  if (pngProfileAfterPalette(file))
    return "the embedded colour profile is not used: its iCCP chunk lies after the palette, where PNG readers do "
           "not take it; the pixels are taken and written as sRGB";
  const std::vector<unsigned char> icc = pngProfileBytes(file);
  const std::string problem = icc.empty() ? std::string() : profileProblem(icc, grey, bits, false);
  return problem.empty() ? kDamagedProfile : problem;
}

// A profile the pixels were not taken in would make other programs misread the result: it is
// dropped, and the pixels are taken, and written back, as sRGB without it.
void dropUnusableProfile(ImageFile& image) {
  if (image.icc.empty()) return;
  std::string problem = profileProblem(image.icc, image.grey, image.bits, true);
  if (problem.empty()) return;
  image.icc.clear();
  image.warning.push_back(std::move(problem));
}

std::string differs(const char* what, const timespec& before, const timespec& after) {
  if (before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) return {};
  return std::string("its ") + what + " time changed";
}

// Reads `size` bytes from the file's beginning, and one byte past them, which tells a file that
// grew; `read` counts what was read. False on an error, with errno.
bool readAll(int fd, unsigned char* data, std::uint64_t size, std::uint64_t& read) {
  unsigned char past = 0;
  for (read = 0;;) {
    const bool within = read < size;
    const ssize_t n = within ? pread(fd, data + read, static_cast<std::size_t>(size - read), static_cast<off_t>(read))
                             : pread(fd, &past, 1, static_cast<off_t>(read));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    read += static_cast<std::uint64_t>(n);
    if (!within) return true;
  }
}

// Changed within the second before `start`, or stamped after it.
bool changedRecently(const struct stat& st, const timespec& start) {
  return st.st_mtim.tv_sec >= start.tv_sec - 1 || st.st_ctim.tv_sec >= start.tv_sec - 1;
}

// Sleeps until a second after the file's last change, a second at most: a file stamped in the
// future is waited for no longer.
void waitForAQuietSecond(const struct stat& st) {
  const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; };
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kSecond = 1000000000;
  const std::int64_t wait =
      std::clamp<std::int64_t>(std::max(ns(st.st_mtim), ns(st.st_ctim)) + kSecond - ns(now), 0, kSecond);
  timespec left{static_cast<time_t>(wait / kSecond), static_cast<long>(wait % kSecond)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Empty when the file's size and times are the same after the read as before it, else what
// changed.
std::string changeWhileRead(const struct stat& before, const struct stat& after, std::uint64_t read) {
  if (before.st_size != after.st_size)
    return "its size went from " + std::to_string(before.st_size) + " to " + std::to_string(after.st_size) +
           " bytes while " + std::to_string(read) + " were read";
  if (std::string changed = differs("modification", before.st_mtim, after.st_mtim); !changed.empty()) return changed;
  return differs("change", before.st_ctim, after.st_ctim);
}

// A file that reads otherwise than its size, unchanged across the read, says, as the files of
// /proc and /sys do: no size taken before the read bounds what they hold.
std::string unsizedFile(const std::string& path, std::uint64_t size, std::uint64_t read) {
  return path + " is not a file whose size the system reports: it measures " + std::to_string(size) +
         " bytes but reads " + (read > size ? std::string("more") : std::to_string(read)) +
         ", as files under /proc and /sys do";
}

std::string tooLarge(const std::string& path, std::uint64_t size) {
  return path + " is too large: " + std::to_string(size) + " bytes, more than the " +
         std::to_string(kMaxFileBytes >> 30) + " GiB (" + std::to_string(kMaxFileBytes) +
         " bytes) a photograph's file may hold";
}

}  // namespace

bool formatForPath(const std::string& path, FileFormat& format) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png")
    format = FileFormat::png;
  else if (ext == "tif" || ext == "tiff")
    format = FileFormat::tiff;
  else if (ext == "jpg" || ext == "jpeg")
    format = FileFormat::jpeg;
  else
    return false;
  return true;
}

bool looksGrey(const ImageFile& image) {
  const int level = image.bits == 16 ? 128 : 1;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    const auto [low, high] = std::minmax({image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]});
    if (high - low > level) return false;
  }
  return true;
}

std::string settleGrey(ImageFile& image) {
  if (!image.grey || looksGrey(image)) return {};
  image.grey = false;
  if (image.icc.empty()) return {};
  const Profile profile(cmsOpenProfileFromMem(image.icc.data(), static_cast<cmsUInt32Number>(image.icc.size())));
  if (!profile || cmsGetColorSpace(profile.get()) != cmsSigGrayData) return {};
  image.icc.clear();
  return "the grey colour profile is not kept: the filter gave the photograph colours, which it cannot describe; "
         "the result is written as sRGB";
}

int openImageFile(const std::string& path, std::string& error) {
  const int fd = openRegularFile(path, std::numeric_limits<std::uint64_t>::max(), error);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) <= kMaxFileBytes) return fd;
  close(fd);
  error = tooLarge(path, static_cast<std::uint64_t>(st.st_size));
  return -1;
}

std::string readImageFile(const std::string& path, ImageFile& image) {
  image = ImageFile{};
  std::string error;
  const Descriptor fd(openImageFile(path, error));
  if (fd.get() < 0) return error;
  FileBytes bytes;
  if (error = readFileBytes(fd.get(), path, bytes); !error.empty()) return error;
  return readImageBytes(bytes, path, image);
}

std::string readFileBytes(int fd, const std::string& path, FileBytes& bytes) {
  struct stat before {};
  struct stat after {};
  // Taken before the read: a read that takes longer than a second must still find a file
  // changed just before it recent.
  timespec start{};
  clock_gettime(CLOCK_REALTIME, &start);
  if (fstat(fd, &before) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  const auto size = static_cast<std::uint64_t>(before.st_size);
  if (size > kMaxFileBytes) return tooLarge(path, size);
  if (std::string foreign = foreignFile(fd, path, size); !foreign.empty()) return foreign;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return path + ": out of memory";
  }
  std::uint64_t read = 0;
  if (!readAll(fd, bytes.data(), size, read)) return "cannot read " + path + ": " + std::strerror(errno);
  if (fstat(fd, &after) != 0) return "cannot read " + path + ": " + std::strerror(errno);
  std::string changed = changeWhileRead(before, after, read);
  if (changed.empty() && read != size) return unsizedFile(path, size, read);
  // A file changed that recently may be in the middle of a rewrite in place whose writer has
  // paused for as long as the reading took, or changed within the clock step of the change
  // before it, which leaves the times as they were: it is read once more after a second without
  // change, and must read the same.
  const bool recent = changedRecently(before, start);
  if (changed.empty() && recent) {
    waitForAQuietSecond(before);
    if (fstat(fd, &after) != 0) return "cannot read " + path + ": " + std::strerror(errno);
    changed = changeWhileRead(before, after, read);
  }
  if (changed.empty() && recent) {
    FileBytes again;
    try {
      again.resize(bytes.size());
    } catch (const std::bad_alloc&) {
      return path + ": out of memory";
    }
    std::uint64_t readAgain = 0;
    if (!readAll(fd, again.data(), size, readAgain)) return "cannot read " + path + ": " + std::strerror(errno);
    if (readAgain != read || !std::equal(again.begin(), again.end(), bytes.begin()))
      changed = "two readings of it differ";
  }
  if (!changed.empty())
    return path + " changed while it was read (" + changed +
           "): another program is writing it; give it again once that program is done";
  return {};
}

std::string readImageBytes(std::span<const unsigned char> file, const std::string& path, ImageFile& image) {
  image = ImageFile{};
  if (file.empty()) return path + " is empty";
  if (!sniff(file, image.format)) return path + " is not a PNG, TIFF or JPEG file";
  std::string error;
  try {
    switch (image.format) {
      case FileFormat::png:
        error = readPng(file, image);
        break;
      case FileFormat::jpeg:
        error = readJpeg(file, image);
        break;
      case FileFormat::tiff:
        error = readTiff(file, path, image);
        break;
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  if (error.empty()) dropUnusableProfile(image);
  return error.empty() ? error : path + ": " + error;
}

std::string writeImageFile(const std::string& path, const ImageFile& image, FileFormat format) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return "cannot create " + path;
  const std::string error = writeImageFile(fd, path, image, format);
  close(fd);
  if (!error.empty()) unlink(path.c_str());
  return error;
}

std::string writeImageFile(int fd, const std::string& path, const ImageFile& image, FileFormat format) {
  const std::size_t pixels = std::size_t(std::max(image.width, 0)) * std::size_t(std::max(image.height, 0));
  if (pixels == 0 || image.rgb.size() != pixels * 3 || (!image.alpha.empty() && image.alpha.size() != pixels) ||
      (image.bits != 8 && image.bits != 16))
    return path + ": inconsistent image";
  std::string error;
  try {
    if (format == FileFormat::tiff) {
      error = writeTiff(fd, path, image);
    } else {
      const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
      File f(own >= 0 ? fdopen(own, "wb") : nullptr);
      if (!f) {
        if (own >= 0) close(own);
        return "cannot create " + path;
      }
      error = format == FileFormat::png ? writePng(f.get(), image) : writeJpeg(f.get(), image);
      if (error.empty() && (std::fflush(f.get()) != 0 || std::ferror(f.get()))) error = "cannot write the file";
    }
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  return error.empty() ? error : path + ": " + error;
}

std::string describeResolution(const Resolution& r) {
  char text[80];
  if (r.unit == Resolution::Unit::none) {
    std::snprintf(text, sizeof text, "a ratio of %.10g:%.10g", r.x, r.y);
    return text;
  }
  const char* unit = r.unit == Resolution::Unit::inch ? "dpi" : "dots per cm";
  if (r.x == r.y)
    std::snprintf(text, sizeof text, "%.10g %s", r.x, unit);
  else
    std::snprintf(text, sizeof text, "%.10g x %.10g %s", r.x, r.y, unit);
  return text;
}

std::string resolutionNotHeld(const Resolution& r, FileFormat format) {
  if (!r.held()) return {};
  switch (format) {
    case FileFormat::png:
      return roundsWithin(r, 1, 0x7FFFFFFF, perMetre) ? std::string()
                                                      : "a PNG's pHYs holds 1 to 2147483647 pixels per metre";
    case FileFormat::jpeg:
      return roundsWithin(r, 1, 65535, asIs) ? std::string() : "a JFIF density holds whole numbers from 1 to 65535";
    case FileFormat::tiff:
      for (double v : {r.x, r.y})
        if (!(asTiffFloat(v, r.unit) >= 1.0 / 4294967295.0 && asTiffFloat(v, r.unit) <= 4294967295.0))
          return "a TIFF's resolution tags hold more than 1/4294967295 and less than 4294967295";
      return {};
  }
  return {};
}

}  // namespace host
