#include "host/tiffdirectory.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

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

// A directory entry as the file holds it: its values are taken from the file's bytes, as exiv2
// takes a classic TIFF's, never through libtiff's own types (a rational as a float, an IPTC
// record written as LONGs in the machine's byte order).
struct Entry {
  std::uint32_t tag;
  std::uint16_t type;
  std::uint64_t count;
  std::span<const unsigned char> value;  // empty where it lies past the file's end
};

// The entries of the BigTIFF directory at `offset`, by tag (the first of a tag listed twice), as
// far as the file holds them.
std::vector<Entry> directoryEntries(std::span<const unsigned char> file, bool little, std::uint64_t offset) {
  std::vector<Entry> entries;
  if (offset > file.size() || file.size() - offset < 8) return entries;
  const std::uint64_t n = std::min<std::uint64_t>(tiffNumber(file, little, offset, 8), (file.size() - offset - 8) / 20);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t at = offset + 8 + i * 20;
    Entry e{static_cast<std::uint32_t>(tiffNumber(file, little, at, 2)),
            static_cast<std::uint16_t>(tiffNumber(file, little, at + 2, 2)),
            tiffNumber(file, little, at + 4, 8),
            {}};
    const std::uint64_t size = tiffTypeSize(e.type);
    if (size > 0 && e.count <= file.size() / size) {
      const std::uint64_t bytes = e.count * size;
      const std::uint64_t from = bytes <= 8 ? at + 12 : tiffNumber(file, little, at + 12, 8);
      if (from <= file.size() && bytes <= file.size() - from) e.value = file.subspan(from, bytes);
    }
    entries.push_back(e);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  entries.erase(
      std::unique(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag == b.tag; }),
      entries.end());
  return entries;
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

class Reader {
 public:
  Reader(std::span<const unsigned char> file, bool little, TiffDirectoryMetadata& m)
      : file_(file), little_(little), m_(m) {}

  void firstDirectory(std::uint64_t offset) {
    std::uint64_t exifAt = 0, gpsAt = 0;
    std::vector<unsigned char> photoshop;
    bool iptcTag = false;
    for (const Entry& e : directoryEntries(file_, little_, offset)) {
      if (e.tag == TIFFTAG_SUBIFD) leave("the BigTIFF's sub-images (they show the photograph before the filter)");
      if (isLayout(e.tag)) continue;
      if (e.tag == TIFFTAG_EXIFIFD || e.tag == TIFFTAG_GPSIFD) {
        const std::uint64_t at = pointer(e);
        if (at == 0)
          leave(std::string("the BigTIFF's ") + (e.tag == TIFFTAG_EXIFIFD ? "EXIF" : "GPS") +
                " directory (its pointer is damaged)");
        (e.tag == TIFFTAG_EXIFIFD ? exifAt : gpsAt) = at;
      } else if (e.tag == TIFFTAG_XMLPACKET) {
        const std::string text(e.value.begin(), e.value.end());
        if (const std::string why = xmpTooLarge(text); !why.empty())
          leave("the BigTIFF's XMP " + why);
        else if (text.empty() || Exiv2::XmpParser::decode(m_.xmp, text) != 0)
          leave("the BigTIFF's XMP (it is damaged)");
      } else if (e.tag == TIFFTAG_RICHTIFFIPTC) {
        // The record as the file holds it, whatever type its entry gives (most writers: LONG).
        iptcTag = true;
        if (const std::string why = iptcTooLarge(e.value); !why.empty())
          leave("the BigTIFF's IPTC " + why);
        else if (!decodeIptc(e.value.data(), e.value.size()))
          leave("the BigTIFF's IPTC (it is damaged)");
      } else if (e.tag == TIFFTAG_PHOTOSHOP) {
        photoshop.assign(e.value.begin(), e.value.end());
      } else {
        put(e, "Image");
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
    if (const IptcCut cut = iptcResourceCut(photoshop); !iptcTag && cut)
      leave(cut.text("its ImageResources tag holds"));
    if (const std::size_t other = photoshopResourcesBesideIptc(photoshop))
      leave("the Photoshop resources (" + sizeText(other) +
            ") of the BigTIFF's ImageResources tag (the host carries its IPTC alone)");
    if (exifAt) subDirectory(exifAt, "EXIF", "Photo");
    if (gpsAt) subDirectory(gpsAt, "GPS", "GPSInfo");
  }

 private:
  // Where a directory's pointer leads; 0 where it holds no place.
  std::uint64_t pointer(const Entry& e) const {
    const int size = static_cast<int>(tiffTypeSize(e.type));
    const bool number = e.type == TIFF_LONG || e.type == TIFF_IFD || e.type == TIFF_LONG8 || e.type == TIFF_IFD8;
    return number && e.count == 1 && !e.value.empty() ? tiffNumber(file_, little_, e.value.data() - file_.data(), size)
                                                      : 0;
  }

  bool decodeIptc(const unsigned char* record, std::size_t size) {
    return record && size > 0 && size <= 0xFFFFFFFF &&
           Exiv2::IptcParser::decode(m_.iptc, record, static_cast<std::uint32_t>(size)) == 0;
  }

  void subDirectory(std::uint64_t offset, const char* what, const char* group) {
    if (const std::string why = tiffDirectoryTooLarge(file_, offset); !why.empty()) {
      leave(std::string("the BigTIFF's ") + what + " directory (its " + why + ")");
      return;
    }
    if (offset > file_.size() || file_.size() - offset < 8) {
      leave(std::string("the BigTIFF's ") + what + " directory (its place lies outside the file)");
      return;
    }
    for (const Entry& e : directoryEntries(file_, little_, offset)) {
      if (e.tag == kInteroperabilityTag)
        leave("the BigTIFF's Interoperability directory (it is not read)");
      else
        put(e, group);
    }
  }

  // The entry's values as the EXIF value of the same type, read as exiv2 reads a classic TIFF's.
  void put(const Entry& e, const char* group) {
    std::string why;
    if (e.type == TIFF_IFD || e.type == TIFF_IFD8)
      why = "it points to a directory that is not read";
    else if (e.type == TIFF_LONG8 || e.type == TIFF_SLONG8)
      why = "it holds 8-byte numbers, which EXIF has no type for";
    else if (tiffTypeSize(e.type) == 0)
      why = "its type " + std::to_string(e.type) + " is none TIFF defines";
    else if (e.count == 0)
      why = "it holds no value";
    else if (e.value.empty())
      why = "its value lies past the end of the file";
    if (why.empty()) {
      try {
        const std::unique_ptr<Exiv2::Value> value(Exiv2::Value::create(static_cast<Exiv2::TypeId>(e.type)).release());
        if (value->read(e.value.data(), static_cast<long>(e.value.size()), m_.order) == 0) {
          m_.exif.add(Exiv2::ExifKey(static_cast<std::uint16_t>(e.tag), group), value.get());
          return;
        }
      } catch (const Exiv2::AnyError&) {
      }
      why = "it is not read";
    }
    leave("the BigTIFF's " + tagName(e.tag, group) + " (" + why + ")");
  }

  void leave(std::string what) { m_.left.push_back(std::move(what)); }

  std::span<const unsigned char> file_;
  bool little_;
  TiffDirectoryMetadata& m_;
};

}  // namespace

std::optional<TiffDirectoryMetadata> readBigTiffMetadata(std::span<const unsigned char> file) {
  if (file.size() < 16 || (file[0] != 'I' && file[0] != 'M') || file[1] != file[0]) return std::nullopt;
  const bool little = file[0] == 'I';
  if (tiffNumber(file, little, 2, 2) != 43) return std::nullopt;
  TiffDirectoryMetadata m;
  m.order = little ? Exiv2::littleEndian : Exiv2::bigEndian;
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  if (const std::string why = tiffDirectoryTooLarge(file); !why.empty()) {
    m.left.push_back("the BigTIFF's metadata (its first directory's " + why + ")");
    return m;
  }
  if (!TiffInMemory(file, "photograph", options.get())) {
    m.left.push_back("the BigTIFF's metadata (libtiff cannot read its first directory)");
    return m;
  }
  Reader(file, little, m).firstDirectory(tiffNumber(file, little, 8, 8));
  return m;
}

}  // namespace host
