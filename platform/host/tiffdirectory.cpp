#include "host/tiffdirectory.h"

#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>

#include "host/fileblocks.h"
#include "host/metadatacost.h"
#include "host/tiffmemory.h"

namespace host {

namespace {

// The tags that describe the file's own layout, its codec and its profile (which the pixels are
// read with): a classic TIFF's are left behind too, as they would describe another file than the
// result.
constexpr std::uint32_t kLayoutTags[] = {
    TIFFTAG_SUBFILETYPE,
    TIFFTAG_OSUBFILETYPE,
    TIFFTAG_BITSPERSAMPLE,
    TIFFTAG_COMPRESSION,
    TIFFTAG_PHOTOMETRIC,
    TIFFTAG_FILLORDER,
    TIFFTAG_STRIPOFFSETS,
    TIFFTAG_SAMPLESPERPIXEL,
    TIFFTAG_ROWSPERSTRIP,
    TIFFTAG_STRIPBYTECOUNTS,
    TIFFTAG_PLANARCONFIG,
    TIFFTAG_PAGENUMBER,
    TIFFTAG_PREDICTOR,
    TIFFTAG_COLORMAP,
    TIFFTAG_TILEWIDTH,
    TIFFTAG_TILELENGTH,
    TIFFTAG_TILEOFFSETS,
    TIFFTAG_TILEBYTECOUNTS,
    TIFFTAG_SUBIFD,
    TIFFTAG_EXTRASAMPLES,
    TIFFTAG_SAMPLEFORMAT,
    TIFFTAG_JPEGTABLES,
    TIFFTAG_JPEGPROC,
    TIFFTAG_JPEGIFOFFSET,
    TIFFTAG_JPEGIFBYTECOUNT,
    TIFFTAG_JPEGRESTARTINTERVAL,
    TIFFTAG_JPEGLOSSLESSPREDICTORS,
    TIFFTAG_JPEGPOINTTRANSFORM,
    TIFFTAG_JPEGQTABLES,
    TIFFTAG_JPEGDCTABLES,
    TIFFTAG_JPEGACTABLES,
    TIFFTAG_YCBCRSUBSAMPLING,
    TIFFTAG_IMAGEDEPTH,
    TIFFTAG_TILEDEPTH,
    TIFFTAG_ICCPROFILE,
};

// The Interoperability directory's pointer inside the EXIF directory.
constexpr std::uint32_t kInteroperabilityTag = 40965;

bool isLayout(std::uint32_t tag) {
  return std::find(std::begin(kLayoutTags), std::end(kLayoutTags), tag) != std::end(kLayoutTags);
}

// libtiff's messages about the directory stay with it: what it could not read is named by tag.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsFreer {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

// A number of `bytes` bytes at `at` in the file's byte order.
std::uint64_t numberAt(std::span<const unsigned char> file, bool little, std::uint64_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= std::uint64_t{file[at + i]} << 8 * (little ? i : bytes - 1 - i);
  return v;
}

// The tags a BigTIFF directory at `offset` lists, as far as the file holds them: what libtiff
// does not read of them is named by them.
std::vector<std::uint32_t> directoryTags(std::span<const unsigned char> file, bool little, std::uint64_t offset) {
  std::vector<std::uint32_t> tags;
  if (offset > file.size() || file.size() - offset < 8) return tags;
  const std::uint64_t entries =
      std::min<std::uint64_t>(numberAt(file, little, offset, 8), (file.size() - offset - 8) / 20);
  for (std::uint64_t i = 0; i < entries; ++i)
    tags.push_back(static_cast<std::uint32_t>(numberAt(file, little, offset + 8 + i * 20, 2)));
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

// The simplest fraction within the precision libtiff held a rational in (a float or a double):
// 0.3127 comes back as 3127/10000, not as the float's binary fraction.
template <class Ratio>
std::optional<Ratio> fractionOf(double value, int storedBytes) {
  using Int = typename Ratio::first_type;
  const double limit = static_cast<double>(std::numeric_limits<Int>::max());
  const double x = std::fabs(value);
  // libtiff gives a signed value stored in an unsigned rational's tag as it is.
  if (!std::isfinite(value) || x > limit || (std::is_unsigned_v<Int> && value < 0)) return std::nullopt;
  const double tolerance = x * (storedBytes == 8 ? 1e-15 : 1e-7);
  // Convergents of the continued fraction, each closer than the last.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0, rest = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(rest);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    if (h2 > limit || k2 > limit) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    if (std::fabs(h1 / k1 - x) <= tolerance || rest == a) break;
    rest = 1 / (rest - a);
  }
  if (k1 == 0) return std::nullopt;
  return Ratio{static_cast<Int>(value < 0 ? -h1 : h1), static_cast<Int>(k1)};
}

template <class T>
std::unique_ptr<Exiv2::Value> numbers(const void* data, std::uint32_t count) {
  auto value = std::make_unique<Exiv2::ValueType<T>>();
  for (std::uint32_t i = 0; i < count; ++i) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(T), sizeof(T));
    value->value_.push_back(v);
  }
  return value;
}

template <class Ratio, class Stored>
std::unique_ptr<Exiv2::Value> rationals(const void* data, std::uint32_t count, std::string& why) {
  auto value = std::make_unique<Exiv2::ValueType<Ratio>>();
  for (std::uint32_t i = 0; i < count; ++i) {
    Stored v;
    std::memcpy(&v, static_cast<const unsigned char*>(data) + i * sizeof(Stored), sizeof(Stored));
    const std::optional<Ratio> r = fractionOf<Ratio>(v, sizeof(Stored));
    if (!r) {
      why = "a value is out of a rational's range";
      return nullptr;
    }
    value->value_.push_back(*r);
  }
  return value;
}

// `count` values of `type` as libtiff holds them (`size` bytes each), as the EXIF value of the
// same type; none, with the reason, where EXIF has no such type.
std::unique_ptr<Exiv2::Value> exifValue(TIFFDataType type, int size, const void* data, std::uint32_t count,
                                        std::string& why) {
  const auto* bytes = static_cast<const Exiv2::byte*>(data);
  switch (type) {
    case TIFF_BYTE:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
      if (size != 1) break;
      return std::make_unique<Exiv2::DataValue>(bytes, static_cast<long>(count), Exiv2::invalidByteOrder,
                                                static_cast<Exiv2::TypeId>(type));
    case TIFF_SHORT:
      return numbers<std::uint16_t>(data, count);
    case TIFF_SSHORT:
      return numbers<std::int16_t>(data, count);
    case TIFF_LONG:
      return numbers<std::uint32_t>(data, count);
    case TIFF_SLONG:
      return numbers<std::int32_t>(data, count);
    case TIFF_FLOAT:
      return numbers<float>(data, count);
    case TIFF_DOUBLE:
      return numbers<double>(data, count);
    case TIFF_RATIONAL:
      return size == 8 ? rationals<Exiv2::URational, double>(data, count, why)
                       : rationals<Exiv2::URational, float>(data, count, why);
    case TIFF_SRATIONAL:
      return size == 8 ? rationals<Exiv2::Rational, double>(data, count, why)
                       : rationals<Exiv2::Rational, float>(data, count, why);
    case TIFF_IFD:
    case TIFF_IFD8:
      why = "it points to a directory that is not read";
      return nullptr;
    case TIFF_LONG8:
    case TIFF_SLONG8:
      why = "it holds 8-byte numbers, which EXIF has no type for";
      return nullptr;
    default:
      break;
  }
  why = "libtiff cannot read its value";
  return nullptr;
}

// A tag libtiff keeps as it read it (all of an EXIF or GPS directory's, most of a first
// directory's), got by the conventions libtiff states for its field.
std::unique_ptr<Exiv2::Value> customValue(TIFF* tif, std::uint32_t tag, std::string& why) {
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  if (!field) {
    why = "libtiff cannot read its value";
    return nullptr;
  }
  const TIFFDataType type = TIFFFieldDataType(field);
  const int size = TIFFFieldSetGetSize(field);
  const int readCount = TIFFFieldReadCount(field);
  const void* data = nullptr;
  std::uint32_t count = 0;
  alignas(8) unsigned char one[8] = {};
  bool got = false;
  if (TIFFFieldPassCount(field)) {
    if (readCount == TIFF_VARIABLE2) {
      got = TIFFGetField(tif, tag, &count, &data);
    } else {
      std::uint16_t n = 0;
      got = TIFFGetField(tif, tag, &n, &data);
      count = n;
    }
  } else if (type == TIFF_ASCII) {
    const char* text = nullptr;
    if (TIFFGetField(tif, tag, &text) && text) return std::make_unique<Exiv2::AsciiValue>(std::string(text));
  } else if (tag == TIFFTAG_DOTRANGE) {
    std::uint16_t range[2] = {};
    got = TIFFGetField(tif, tag, &range[0], &range[1]);
    return got ? numbers<std::uint16_t>(range, 2) : nullptr;
  } else if (readCount > 1) {
    got = TIFFGetField(tif, tag, &data);
    count = static_cast<std::uint32_t>(readCount);
  } else if (readCount == 1) {
    got = TIFFGetField(tif, tag, one);
    data = one;
    count = 1;
  }
  if (!got || !data || count == 0) {
    why = "libtiff cannot read its value";
    return nullptr;
  }
  return exifValue(type, size, data, count, why);
}

// A tag libtiff keeps in its own image fields, of those a classic TIFF's EXIF carries.
std::unique_ptr<Exiv2::Value> imageFieldValue(TIFF* tif, std::uint32_t tag, std::string& why) {
  switch (tag) {
    case TIFFTAG_IMAGEWIDTH:
    case TIFFTAG_IMAGELENGTH: {
      std::uint32_t v = 0;
      if (TIFFGetField(tif, tag, &v)) return numbers<std::uint32_t>(&v, 1);
      break;
    }
    case TIFFTAG_ORIENTATION:
    case TIFFTAG_RESOLUTIONUNIT:
    case TIFFTAG_YCBCRPOSITIONING: {
      std::uint16_t v = 0;
      if (TIFFGetField(tif, tag, &v)) return numbers<std::uint16_t>(&v, 1);
      break;
    }
    case TIFFTAG_XRESOLUTION:
    case TIFFTAG_YRESOLUTION:
    case TIFFTAG_XPOSITION:
    case TIFFTAG_YPOSITION: {
      float v = 0;
      if (TIFFGetField(tif, tag, &v)) return rationals<Exiv2::URational, float>(&v, 1, why);
      break;
    }
    case TIFFTAG_REFERENCEBLACKWHITE: {
      const float* v = nullptr;
      if (TIFFGetField(tif, tag, &v) && v) return rationals<Exiv2::URational, float>(v, 6, why);
      break;
    }
    case TIFFTAG_TRANSFERFUNCTION: {
      // A table of 2^bits entries for each colour, or one for all of them.
      std::uint16_t bits = 1, samples = 1, extras = 0;
      std::uint16_t* kinds = nullptr;
      TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
      TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
      TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds);
      const std::uint16_t* table[3] = {};
      if (bits > 16 || !TIFFGetField(tif, tag, &table[0], &table[1], &table[2]) || !table[0]) break;
      const std::uint32_t entries = 1u << bits;
      auto value = std::make_unique<Exiv2::UShortValue>();
      for (int c = 0; c < (samples - extras > 1 && table[1] && table[2] ? 3 : 1); ++c)
        value->value_.insert(value->value_.end(), table[c], table[c] + entries);
      return value;
    }
    default:
      why = "it is not read";
      return nullptr;
  }
  why = "libtiff cannot read its value";
  return nullptr;
}

std::string tagName(std::uint32_t tag, const char* group) {
  std::string name;
  try {
    name = Exiv2::ExifKey(static_cast<std::uint16_t>(tag), group).tagName();
  } catch (const Exiv2::AnyError&) {
  }
  if (name.empty() || name.rfind("0x", 0) == 0) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "tag 0x%04x", static_cast<unsigned>(tag));
    return hex;
  }
  return name;
}

// A block libtiff holds as bytes, or as 4-byte numbers (an IPTC record written as LONGs): those
// are put back in the file's own byte order, which the record was written in.
std::vector<unsigned char> blockBytes(TIFF* tif, std::uint32_t tag, bool little) {
  const TIFFField* field = TIFFFieldWithTag(tif, tag);
  std::uint32_t count = 0;
  const unsigned char* data = nullptr;
  if (!field || !TIFFFieldPassCount(field) || TIFFFieldReadCount(field) != TIFF_VARIABLE2 ||
      !TIFFGetField(tif, tag, &count, &data) || !data)
    return {};
  const int size = TIFFFieldSetGetSize(field);
  if (size == 1) return {data, data + count};
  std::vector<unsigned char> bytes;
  if (size != 4) return bytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, data + 4 * i, 4);
    for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<unsigned char>(v >> 8 * (little ? b : 3 - b)));
  }
  return bytes;
}

class Reader {
 public:
  Reader(TIFF* tif, std::span<const unsigned char> file, bool little, TiffDirectoryMetadata& m)
      : tif_(tif), file_(file), little_(little), m_(m) {}

  void firstDirectory(std::uint64_t offset) {
    std::set<std::uint32_t> custom;
    for (int i = 0, n = TIFFGetTagListCount(tif_); i < n; ++i) custom.insert(TIFFGetTagListEntry(tif_, i));
    std::uint64_t exifAt = 0, gpsAt = 0;
    std::vector<unsigned char> photoshop;
    bool iptcTag = false;
    for (const std::uint32_t tag : directoryTags(file_, little_, offset)) {
      if (tag == TIFFTAG_SUBIFD) leave("the BigTIFF's sub-images (they show the photograph before the filter)");
      if (isLayout(tag)) continue;
      if (tag == TIFFTAG_EXIFIFD || tag == TIFFTAG_GPSIFD) {
        std::uint64_t at = 0;
        if (!TIFFGetField(tif_, tag, &at) || at == 0)
          leave(std::string("the BigTIFF's ") + (tag == TIFFTAG_EXIFIFD ? "EXIF" : "GPS") +
                " directory (libtiff cannot read where it lies)");
        (tag == TIFFTAG_EXIFIFD ? exifAt : gpsAt) = at;
      } else if (tag == TIFFTAG_XMLPACKET) {
        const std::vector<unsigned char> packet = blockBytes(tif_, tag, little_);
        const std::string text(packet.begin(), packet.end());
        if (const std::string why = xmpTooLarge(text); !why.empty())
          leave("the BigTIFF's XMP " + why);
        else if (packet.empty() || Exiv2::XmpParser::decode(m_.xmp, text) != 0)
          leave("the BigTIFF's XMP (it is damaged)");
      } else if (tag == TIFFTAG_RICHTIFFIPTC) {
        iptcTag = true;
        const std::vector<unsigned char> record = blockBytes(tif_, tag, little_);
        if (const std::string why = iptcTooLarge(record); !why.empty())
          leave("the BigTIFF's IPTC " + why);
        else if (!decodeIptc(record.data(), record.size()))
          leave("the BigTIFF's IPTC (it is damaged)");
      } else if (tag == TIFFTAG_PHOTOSHOP) {
        photoshop = blockBytes(tif_, tag, little_);
      } else {
        std::string why;
        std::unique_ptr<Exiv2::Value> value =
            custom.count(tag) ? customValue(tif_, tag, why) : imageFieldValue(tif_, tag, why);
        put(tag, "Image", std::move(value), why);
      }
    }
    // As exiv2 reads a classic TIFF: the IPTC among Photoshop's resources where no IPTC tag holds it.
    const Exiv2::byte* record = nullptr;
    std::uint32_t header = 0, bytes = 0;
    if (const std::string why = iptcTag ? std::string() : photoshopIptcTooLarge(photoshop); !why.empty()) {
      leave("the BigTIFF's IPTC " + why);
    } else if (!iptcTag && !photoshop.empty() &&
               Exiv2::Photoshop::locateIptcIrb(photoshop.data(), static_cast<long>(photoshop.size()), &record, &header,
                                               &bytes) == 0 &&
               !decodeIptc(record + header, bytes)) {
      leave("the BigTIFF's IPTC (it is damaged)");
    }
    if (const std::size_t other = photoshopResourcesBesideIptc(photoshop))
      leave("the Photoshop resources (" + sizeText(other) +
            ") of the BigTIFF's ImageResources tag (the host carries its IPTC alone)");
    if (exifAt) subDirectory(exifAt, "EXIF", "Photo", TIFFReadEXIFDirectory);
    if (gpsAt) subDirectory(gpsAt, "GPS", "GPSInfo", TIFFReadGPSDirectory);
  }

 private:
  bool decodeIptc(const unsigned char* record, std::size_t size) {
    return record && size > 0 && size <= 0xFFFFFFFF &&
           Exiv2::IptcParser::decode(m_.iptc, record, static_cast<std::uint32_t>(size)) == 0;
  }

  void subDirectory(std::uint64_t offset, const char* what, const char* group, int (*read)(TIFF*, toff_t)) {
    if (const std::string why = tiffDirectoryTooLarge(file_, offset); !why.empty()) {
      leave(std::string("the BigTIFF's ") + what + " directory (its " + why + ")");
      return;
    }
    if (!read(tif_, offset)) {
      leave(std::string("the BigTIFF's ") + what + " directory (libtiff cannot read it)");
      return;
    }
    for (const std::uint32_t tag : directoryTags(file_, little_, offset)) {
      if (tag == kInteroperabilityTag) {
        leave("the BigTIFF's Interoperability directory (it is not read)");
        continue;
      }
      std::string why;
      put(tag, group, customValue(tif_, tag, why), why);
    }
  }

  void put(std::uint32_t tag, const char* group, std::unique_ptr<Exiv2::Value> value, const std::string& why) {
    if (value) {
      try {
        m_.exif.add(Exiv2::ExifKey(static_cast<std::uint16_t>(tag), group), value.get());
        return;
      } catch (const Exiv2::AnyError&) {
      }
    }
    leave("the BigTIFF's " + tagName(tag, group) + " (" + (why.empty() ? "it is not read" : why) + ")");
  }

  void leave(std::string what) { m_.left.push_back(std::move(what)); }

  TIFF* tif_;
  std::span<const unsigned char> file_;
  bool little_;
  TiffDirectoryMetadata& m_;
};

}  // namespace

std::optional<TiffDirectoryMetadata> readBigTiffMetadata(std::span<const unsigned char> file) {
  if (file.size() < 16 || (file[0] != 'I' && file[0] != 'M') || file[1] != file[0]) return std::nullopt;
  const bool little = file[0] == 'I';
  if (numberAt(file, little, 2, 2) != 43) return std::nullopt;
  TiffDirectoryMetadata m;
  m.order = little ? Exiv2::littleEndian : Exiv2::bigEndian;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  if (const std::string why = tiffDirectoryTooLarge(file); !why.empty()) {
    m.left.push_back("the BigTIFF's metadata (its first directory's " + why + ")");
    return m;
  }
  const TiffInMemory tif(file, "photograph", options.get());
  if (!tif) {
    m.left.push_back("the BigTIFF's metadata (libtiff cannot read its first directory)");
    return m;
  }
  Reader(tif.get(), file, little, m).firstDirectory(numberAt(file, little, 8, 8));
  return m;
}

}  // namespace host
