// A result is the photograph with new pixels: what else the photograph holds (resolution, text,
// comments, EXIF, XMP, IPTC, profile, alpha) reaches the result in that format's own place, or the
// run's warning names it. The fixtures are put together byte by byte and read back the same way,
// apart from the code under test.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>  // after <cstdio>, for FILE
// clang-format on

#include "host/imagefile.h"
#include "support/iccprofiles.h"
#include "support/keptpixelsrun.h"
#include "support/pngbytes.h"
#include "support/readback.h"
#include "support/tiffdirectory.h"

namespace fs = std::filesystem;
using host::FileFormat;
using host::ImageFile;
using Bytes = std::vector<unsigned char>;

namespace {

using testsupport::addPngChunks;
using testsupport::Density;
using testsupport::get32;
using testsupport::jfifDensity;
using testsupport::jpegSegments;
using testsupport::pngChunk;
using testsupport::pngChunks;
using testsupport::setJfifDensity;
using testsupport::tiffResolution;
using testsupport::TiffResolution;
using testsupport::tiffText;

Bytes bytesOf(const std::string& path) { return testsupport::fileBytes(path); }

// Within one run the same text gives the same bytes, so this builds the compressed chunks of a
// source and also gives the exact bytes a result's chunk is compared with. A check that uses it
// passes just when the chunk arrives byte for byte, not merely when its text inflates to the same
// letters.
std::string compressed(const std::string& text) { return testsupport::zlibCompressed(text); }

// Joins a keyword and what follows it with one zero byte, which is how PNG's text chunks begin.
// The caller puts the chunk's own flag bytes at the front of `value`: one method byte for zTXt,
// four for an uncompressed iTXt. With an empty value the result, such as "Comment\0", serves as a
// prefix that matches that keyword but not a longer one that starts with the same letters.
std::string text(const char* key, const std::string& value) { return std::string(key) + '\0' + value; }

// Each comment is followed by a "|", so the string shows the number and the order of the comments,
// and an empty one still leaves a trace: the comments "" and "between scans" give "|between
// scans|". A file without comments gives "".
std::string jpegComments(const std::string& path) {
  std::string all;
  for (const auto& [marker, payload] : jpegSegments(bytesOf(path)))
    if (marker == 0xFE) all += payload + "|";
  return all;
}

// Puts segments of one marker after the application segments.
void addJpegSegments(const std::string& path, int marker, const std::vector<std::string>& payloads) {
  Bytes jpeg = bytesOf(path);
  // Starts past the two bytes of the SOI marker. A segment's length counts its own two bytes but
  // not the two of the marker, hence the 2 added at each step: an APP0 that declares 16 bytes
  // moves the place from 2 to 20. The walk ends at the first marker outside 0xE0 to 0xEF.
  std::size_t at = 2;
  while (jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  Bytes segments;
  for (const std::string& c : payloads) {
    // The length is big-endian and counts its own two bytes: the 13 letters of "first comment" are
    // declared as 15, the bytes 0x00 0x0F. A payload may therefore hold 65533 bytes at most, and
    // nothing here splits a longer one.
    segments.insert(segments.end(),
                    {0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>((c.size() + 2) >> 8),
                     static_cast<unsigned char>(c.size() + 2)});
    segments.insert(segments.end(), c.begin(), c.end());
  }
  // The payloads go in together, so they stand in the file in the order they were given. A later
  // call walks past application segments that an earlier one added, which is why a comment added
  // last still follows them.
  jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
  testsupport::writeFileBytes(path, jpeg);
}
void addJpegComments(const std::string& path, const std::vector<std::string>& comments) {
  addJpegSegments(path, 0xFE, comments);
}

// pHYs: across and down per unit, unit 1 for metres.
std::string phys(std::uint32_t x, std::uint32_t y, int unit) {
  // Writes both numbers big-endian and then the unit, nine bytes in all: 11811 is 0x2E23, so it
  // becomes 00 00 2E 23. The tests use 11811 per metre for 300 dpi, since 300 / 0.0254 is
  // 11811.02.
  std::string d;
  for (std::uint32_t v : {x, y})
    for (int s = 24; s >= 0; s -= 8) d += static_cast<char>(v >> s);
  return d + static_cast<char>(unit);
}
// Gives the raw payload of the first pHYs chunk, to be compared whole with what phys() builds.
// "(none)" has six characters, so it can't be mistaken for a payload of nine bytes.
std::string pngPhys(const std::string& path) {
  for (const auto& [type, data] : pngChunks(bytesOf(path)))
    if (type == "pHYs") return data;
  return "(none)";
}

// A TIFF's white point and primaries, as libtiff reads them; empty without.
std::vector<float> tiffChromaticities(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "r");
  float* white = nullptr;
  float* primaries = nullptr;
  std::vector<float> values;
  // Both tags have to be there for a result. The two pointers lead into memory that belongs to the
  // open TIFF, so the numbers are copied before TIFFClose.
  if (t && TIFFGetField(t, TIFFTAG_WHITEPOINT, &white) && TIFFGetField(t, TIFFTAG_PRIMARYCHROMATICITIES, &primaries)) {
    // The white point's x and y come first, then x and y of red, green and blue. This is also the
    // order of a PNG's cHRM chunk, so one list of eight numbers serves to check either.
    values.assign(white, white + 2);
    values.insert(values.end(), primaries, primaries + 6);
  }
  if (t) TIFFClose(t);
  return values;
}

// Makes the same picture for the same size, so a result can be compared with a source made by
// another call. The multiplier 37 is odd, so 256 samples in a row take 256 different values from 0
// to 255. The optional alpha runs from 255 down to 56 and starts again after 200 pixels: it is
// neither constant nor fully opaque, so losing it shows.
ImageFile pattern(int width, int height, bool alpha) {
  ImageFile image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height * 3; ++i) image.rgb.push_back(static_cast<std::uint16_t>(i * 37 % 256));
  if (alpha)
    for (int i = 0; i < width * height; ++i) image.alpha.push_back(static_cast<std::uint16_t>(255 - i % 200));
  return image;
}

// A TIFF written with libtiff alone: 8-bit RGB with or without alpha, at 300 dpi, with the
// photograph's colorimetry in its first directory.
void writeTiff(const std::string& path, const ImageFile& image, const Bytes& icc, int pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // TIFFWriteDirectory closes one directory and starts another with libtiff's defaults, so the
  // fields are set anew for each page. The pages hold the same picture; a second one is there just
  // to make the file hold more than one.
  for (int page = 0; page < pages; ++page) {
    const int samples = image.alpha.empty() ? 3 : 4;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, image.height);
    // libtiff has to know that the fourth sample is an extra one before the transfer function is
    // set below: it counts the colour samples as samples per pixel less extra samples, and takes
    // three curves when more than one is left.
    if (samples == 4) {
      const std::uint16_t extra = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    float primaries[6] = {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f};
    float white[2] = {0.3127f, 0.329f};
    TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
    TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
    // One curve has 2 to the power of BitsPerSample entries, 256 here, so the bit depth is set
    // before it. Multiplying by 257 spreads 8 bits over 16: 0 stays 0, 1 becomes 257 and 255
    // becomes 65535. The colorimetry check looks for the start of this curve, "0 257 514 ".
    std::vector<std::uint16_t> curve(256);
    for (int i = 0; i < 256; ++i) curve[i] = static_cast<std::uint16_t>(i * 257);
    TIFFSetField(t, TIFFTAG_TRANSFERFUNCTION, curve.data(), curve.data(), curve.data());
    if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc.size()), icc.data());
    // A file row holds 3 or 4 bytes for each pixel, while `rgb` holds 3 and `alpha` has a vector
    // of its own. With alpha, the green of pixel 2 goes to row[9] and comes from the 7th sample
    // after the start of the row in `rgb`, counted from 0.
    std::vector<unsigned char> row(std::size_t(image.width) * samples);
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        for (int c = 0; c < 3; ++c)
          row[x * samples + c] = static_cast<unsigned char>(image.rgb[(y * image.width + x) * 3 + c]);
        if (samples == 4) row[x * 4 + 3] = static_cast<unsigned char>(image.alpha[y * image.width + x]);
      }
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
}

// Its length of 10 letters is part of what the tests expect: with the five bytes before it, the
// IPTC record holds 15 bytes, and the warning about the cut record is checked for "115 bytes, past
// the 15". Another caption needs that message changed as well.
constexpr const char* kCaption = "Deep field";
constexpr const char* kCreatorTool = "Orvane test toolkit";

// The camera's EXIF with the colorimetry a JPEG or PNG keeps there, an IPTC caption, and for a
// PNG, whose XMP is then written here, no XMP.
void tagWithExiv2(const std::string& path, bool colorimetry, bool xmp) {
  // The metadata is read first and the EXIF changed in a copy, so tags the file already has stay
  // beside the new ones. The IPTC is built from nothing and replaces what was there. Nothing
  // reaches the file before writeMetadata at the end.
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
  exif["Exif.Image.Make"] = "Orvane test camera";
  if (colorimetry) {
    Exiv2::URationalValue primaries;
    // The same primaries and white point as writeTiff puts in a TIFF's own tags, here as
    // fractions: 64/100 for 0.64, 3127/10000 for 0.3127. One list of expected numbers then holds
    // for each source format.
    primaries.read("64/100 33/100 3/10 6/10 15/100 6/100");
    exif.add(Exiv2::ExifKey("Exif.Image.PrimaryChromaticities"), &primaries);
    Exiv2::URationalValue white;
    white.read("3127/10000 329/1000");
    exif.add(Exiv2::ExifKey("Exif.Image.WhitePoint"), &white);
    Exiv2::UShortValue curve;
    // EXIF keeps the three curves in one tag, one after the other: 3 times 256, so 768 numbers.
    // Each curve is the one that writeTiff gives to libtiff.
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 256; ++i) curve.value_.push_back(static_cast<std::uint16_t>(i * 257));
    exif.add(Exiv2::ExifKey("Exif.Image.TransferFunction"), &curve);
  }
  image->setExifData(exif);
  Exiv2::IptcData iptc;
  iptc["Iptc.Application2.Caption"] = kCaption;
  image->setIptcData(iptc);
  if (xmp) {
    Exiv2::XmpData x;
    x["Xmp.xmp.CreatorTool"] = kCreatorTool;
    image->setXmpData(x);
  }
  image->writeMetadata();
}

// An XMP packet of `bytes` or more, compressed in an iTXt chunk as an editor that keeps its
// history there writes it.
Bytes compressedXmpChunk(std::size_t bytes) {
  Exiv2::XmpData x;
  x["Xmp.xmp.CreatorTool"] = kCreatorTool;
  // One repeated letter makes the packet as long as asked while it compresses to very little, so a
  // small source file holds XMP that is large once inflated.
  x["Xmp.dc.source"] = std::string(bytes, 'h');
  std::string packet;
  Exiv2::XmpParser::encode(packet, x);
  // After the keyword and its zero come the compression flag 1, the compression method 0, and two
  // more zeros that end an empty language tag and an empty translated keyword. An uncompressed
  // iTXt differs in the flag, which is why the tests write that one as four zeros.
  return pngChunk("iTXt", std::string("XML:com.adobe.xmp") + '\0' + '\1' + '\0' + '\0' + '\0' + compressed(packet));
}

// exiv2 refuses a PNG whose compressed text inflates past 128 KB: the tags of a PNG are read from
// it without its Comment and Description.
Exiv2::Image::AutoPtr openTags(const std::string& path) {
  Bytes file = bytesOf(path);
  // The second byte of a PNG's signature is 'P'; a JPEG has 0xD8 there and a TIFF 'I' or 'M'.
  // Files of the other two formats thus go to exiv2 unchanged.
  if (file.size() > 8 && file[1] == 'P') {
    Bytes kept(file.begin(), file.begin() + 8);
    // A chunk is its length, type and checksum of four bytes each, plus `n` bytes of data, so the
    // next one starts 12 + n further on. The comparison covers type and keyword in one go, 4 + 7
    // bytes for "zTXtComment" and 4 + 11 for "zTXtDescription". Every other chunk is copied as it
    // stands, checksum included.
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::size_t n = get32(&file[at]);
      if (std::memcmp(&file[at + 4], "zTXtComment", 11) != 0 && std::memcmp(&file[at + 4], "zTXtDescription", 15) != 0)
        kept.insert(kept.end(), file.begin() + at, file.begin() + at + 12 + n);
      at += 12 + n;
    }
    file = kept;
  }
  // Parsed from memory, so the file on disk stays as the run wrote it. The bytes live in this
  // function, and so the metadata is read here; callers take just the parsed tags from the image
  // they are given.
  auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
  // A result that holds a damaged block holds no tag that a reader can count on.
  try {
    image->readMetadata();
  } catch (const Exiv2::AnyError&) {
    // With the metadata cleared, each later lookup gives "(none)" or no numbers. A check that
    // expects a tag then fails with a plain difference instead of an exception that ends the test.
    image->clearMetadata();
  }
  return image;
}

// A tag's value as text, "(none)" without it, in any of exiv2's three kinds of metadata.
template <class Key, class Data>
std::string valueOf(const Data& data, const char* key) {
  // `Key` is the exiv2 key class that goes with the kind of metadata: ExifKey, IptcKey or XmpKey.
  // It can't be deduced from the arguments, so callers name it and leave `Data` to be deduced.
  const auto found = data.findKey(Key(key));
  return found == data.end() ? "(none)" : found->toString();
}

// Gives the values of a tag as floats, so that fractions written with different denominators
// compare as equal numbers. A missing tag gives an empty vector, which near() tells apart from the
// expected numbers by its size.
std::vector<float> exifNumbers(const std::string& path, const char* key) {
  const auto image = openTags(path);
  std::vector<float> numbers;
  const auto found = image->exifData().findKey(Exiv2::ExifKey(key));
  if (found != image->exifData().end())
    for (long i = 0; i < found->count(); ++i) numbers.push_back(found->toFloat(i));
  return numbers;
}

// The tolerance of 0.0001 allows for numbers that have passed through fractions and 32-bit floats,
// and is still fine enough to tell 0.3127 from 0.313. Lists of different lengths are not near, so
// a tag with too few values fails too.
bool near(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > 1e-4f) return false;
  return true;
}

std::string exifValue(const std::string& path, const char* key) {
  return valueOf<Exiv2::ExifKey>(openTags(path)->exifData(), key);
}

// A progressive JPEG as libjpeg writes it: its coded data in several scans.
void writeProgressiveJpeg(const std::string& path, const ImageFile& image) {
  jpeg_compress_struct codec{};
  jpeg_error_mgr errors{};
  // The error handler must be in place before jpeg_create_compress, which may already report
  // through it. The standard handler ends the process on a fatal error, so the calls below return
  // no status to look at.
  codec.err = jpeg_std_error(&errors);
  jpeg_create_compress(&codec);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&codec, f);
  codec.image_width = static_cast<JDIMENSION>(image.width);
  codec.image_height = static_cast<JDIMENSION>(image.height);
  codec.input_components = 3;
  codec.in_color_space = JCS_RGB;
  // The order matters: the defaults depend on the input's colour space, and the progressive script
  // on the components that the defaults have set up. Both have to be done before
  // jpeg_start_compress.
  jpeg_set_defaults(&codec);
  jpeg_simple_progression(&codec);
  jpeg_start_compress(&codec, TRUE);
  std::vector<unsigned char> row(std::size_t(image.width) * 3);
  // jpeg_write_scanlines moves next_scanline on, which both ends the loop and picks the row: for a
  // picture 24 wide, row 2 starts at sample 2 * 72 = 144.
  while (codec.next_scanline < codec.image_height) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<unsigned char>(image.rgb[codec.next_scanline * row.size() + i]);
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&codec, rows, 1);
  }
  // Writes what is still buffered and the end marker to `f`, so the file is closed after it and
  // not before.
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::fclose(f);
}

// Puts segments before a JPEG's second scan: between the scans of a progressive JPEG. Within coded
// data a 0xFF byte is followed by 0 or a restart marker, so the second SOS marker is the second
// 0xFF 0xDA in the file.
void addSegmentsBetweenScans(const std::string& path, const Bytes& segments) {
  Bytes jpeg = bytesOf(path);
  const unsigned char sos[] = {0xFF, 0xDA};
  const auto first = std::search(jpeg.begin(), jpeg.end(), sos, sos + 2);
  ASSERT_NE(first, jpeg.end());
  // The search goes on behind the first marker's two bytes, otherwise it would find the same
  // marker again. A JPEG with a single scan has no second one and fails the assertion, which
  // leaves the file as it was.
  const auto second = std::search(first + 2, jpeg.end(), sos, sos + 2);
  ASSERT_NE(second, jpeg.end());
  jpeg.insert(second, segments.begin(), segments.end());
  testsupport::writeFileBytes(path, jpeg);
}

// The same layout as addJpegSegments writes, with a length that counts its own two bytes, but
// given back as bytes: the caller can join several segments and choose where they go.
Bytes jpegSegment(int marker, const std::string& payload) {
  const std::string segment =
      std::string{'\xFF', static_cast<char>(marker), static_cast<char>((payload.size() + 2) >> 8),
                  static_cast<char>(payload.size() + 2)} +
      payload;
  return Bytes(segment.begin(), segment.end());
}

// Photoshop's image resources holding an IPTC record with the caption, whose resource declares
// `past` bytes more than it holds.
std::string iptcResources(int past) {
  // An IPTC dataset: the marker byte 0x1C, record 2, dataset 0x78 (120, the caption), a length of
  // two bytes and then the text. With a caption of 10 letters that makes 3 + 2 + 10 = 15 bytes.
  const std::string caption = "\x1c\x02\x78" + std::string{'\0', static_cast<char>(std::strlen(kCaption))} + kCaption;
  // The resource's signature, its number, and two zero bytes for an empty name. The four bytes of
  // the length follow, big-endian: with `past` at 100 they say 115 while 15 bytes come after them.
  std::string resources = "8BIM" + std::string("\x04\x04\0\0", 4);
  const std::uint32_t declared = static_cast<std::uint32_t>(caption.size() + past);
  for (int shift = 24; shift >= 0; shift -= 8) resources += static_cast<char>(declared >> shift);
  return resources + caption;
}

// A TIFF written by libtiff alone with private tags of five types (LONG, SSHORT, FLOAT, DOUBLE,
// ASCII), classic or a big-endian BigTIFF. The BigTIFF's IPTC record is written as LONGs, as most
// writers do, and its resolution is 1/4294967295 dpi, a rational no float holds; both are set in
// the file's bytes, past libtiff.
std::string privateTagsTiff(const std::string& file, bool big) {
  // In the mode, "8" asks for a BigTIFF and "b" for big-endian byte order, whatever the machine's
  // own order is. The plain "w" gives a classic TIFF.
  TIFF* t = TIFFOpen(file.c_str(), big ? "w8b" : "w");
  // libtiff refuses to set a tag it has no description of, so these are merged in before the first
  // TIFFSetField that needs them. In hexadecimal 65001 to 65005 are 0xfde9 to 0xfded, the names
  // under which the tests look for them in a result's EXIF. The count given to TIFFMergeFieldInfo
  // has to follow the length of this table.
  static const TIFFFieldInfo fields[] = {
      {65001, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, const_cast<char*>("PrivateLong")},
      {65002, 1, 1, TIFF_SSHORT, FIELD_CUSTOM, 1, 0, const_cast<char*>("PrivateSShort")},
      {65003, 1, 1, TIFF_FLOAT, FIELD_CUSTOM, 1, 0, const_cast<char*>("PrivateFloat")},
      {65004, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 0, const_cast<char*>("PrivateDouble")},
      {65005, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("PrivateAscii")},
  };
  TIFFMergeFieldInfo(t, fields, 5);
  testsupport::setSmallRgbLayout(t);
  // TIFFSetField takes its values as variable arguments and reads them back by the tag's declared
  // type, so each argument has the type of its field: the LONG gets a 32-bit unsigned number and
  // not a plain literal.
  TIFFSetField(t, 65001, std::uint32_t{123456789});
  TIFFSetField(t, 65002, std::int16_t{-1234});
  TIFFSetField(t, 65003, 1.5f);
  TIFFSetField(t, 65004, 2.25);
  TIFFSetField(t, 65005, "private text");
  if (big) {
    // Set to an ordinary value so that libtiff writes entries for both tags; the bytes of their
    // values are replaced once the file is closed.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 1.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 1.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.Caption"] = kCaption;
    const Exiv2::DataBuf record = Exiv2::IptcParser::encode(iptc);
    Bytes longs(record.pData_, record.pData_ + record.size_);
    // LONGs come in fours of bytes, so the record is filled with zeros up to the next multiple of
    // 4: 15 bytes become (15 + 3) / 4 * 4 = 16. The count in the entry can then be divided by 4
    // without a remainder.
    longs.resize((longs.size() + 3) / 4 * 4);
    TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<std::uint32_t>(longs.size()), longs.data());
  }
  unsigned char row[12] = {};
  for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, row, y, 0);
  TIFFClose(t);
  if (!big) return file;
  Bytes b = bytesOf(file);
  // Reads `n` bytes as a big-endian number, as the whole of this file is written; `put` stores one
  // the same way, from its last byte backwards.
  const auto get = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  };
  const auto put = [&](std::size_t at, int n, std::uint64_t v) {
    for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + i] = static_cast<unsigned char>(v);
  };
  // A BigTIFF's header holds the place of its first directory in the 8 bytes from offset 8. The
  // directory starts with an entry count of 8 bytes, followed by entries of 20: tag (2), type (2),
  // count (8) and value or place (8). Type, count and value are therefore found at 2, 4 and 12
  // within an entry.
  const std::uint64_t ifd = get(8, 8);
  for (std::uint64_t i = 0, n = get(ifd, 8); i < n; ++i) {
    const std::size_t entry = ifd + 8 + i * 20;
    const std::uint64_t tag = get(entry, 2);
    if (tag == TIFFTAG_RICHTIFFIPTC) {
      // Only the description of the data changes: the type becomes LONG and the count is turned
      // from bytes into LONGs, so 16 becomes 4. The data keeps its length and its place in the
      // file.
      put(entry + 2, 2, TIFF_LONG);
      put(entry + 4, 8, get(entry + 4, 8) / 4);
    } else if (tag == TIFFTAG_XRESOLUTION || tag == TIFFTAG_YRESOLUTION) {
      put(entry + 12, 4, 1);  // a rational of 8 bytes lies in the entry
      put(entry + 16, 4, 4294967295u);
    }
  }
  testsupport::writeFileBytes(file, b);
  return file;
}

// Gives each test its two tools from the base: path(), which names a file to work on, and run(),
// which takes a source and a result path and gives back the exit code with the text of both output
// streams.
class ResultKeeps : public testsupport::KeptPixelsRun {
 protected:
  ResultKeeps() : KeptPixelsRun("keeps") {}
};

}  // namespace

// A resolution reaches the result in the format's own place, in its unit: a PNG's pixels per
// metre come back as the whole dots per inch they were set in. A photograph whose format's own
// place is empty gives the resolution its EXIF holds.
TEST_F(ResultKeeps, TheResolutionReachesEveryFormatsOwnPlace) {
  const ImageFile image = pattern(12, 8, false);
  struct Source {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  // Four sources that say 300 dpi in four different places. The first three use their format's own
  // place, and the PNG and the JPEG among them also carry an EXIF without a resolution, so a
  // result's EXIF resolution can't have been copied from there.
  const Source sources[] = {
      {"dpi300.png",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::png), "");
         addPngChunks(p, {pngChunk("pHYs", phys(11811, 11811, 1))});
         tagWithExiv2(p, false, false);
       }},
      {"dpi300.jpg",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::jpeg), "");
         setJfifDensity(p, {1, 300, 300});
         tagWithExiv2(p, false, false);
       }},
      {"dpi300.tif", [&](const std::string& p) { writeTiff(p, image, {}, 1); }},
      {"exif300.jpg",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::jpeg), "");
         // Makes sure of the starting point: unit 0 and 1 by 1 say nothing about size, so the EXIF
         // written next is the one resolution this file holds.
         ASSERT_EQ(jfifDensity(p), (Density{0, 1, 1}));
         const auto tagged = Exiv2::ImageFactory::open(p);
         Exiv2::ExifData exif;
         exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
         exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
         exif["Exif.Image.ResolutionUnit"] = std::uint16_t{2};
         tagged->setExifData(exif);
         tagged->writeMetadata();
       }},
  };
  for (const Source& s : sources) {
    const std::string input = path(s.name);
    // An ASSERT that fails inside make() returns from make() alone. The runs below still take
    // place, and would then report on a file that is incomplete.
    s.make(input);
    for (const char* result : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(result);
      const auto r = run(input, output);
      ASSERT_EQ(r.exitCode, 0) << s.name << " " << result << r.err;
      const std::string into = std::string(s.name) + " into " + result;
      if (fs::path(output).extension() == ".png") {
        // Each check reads the format's own place in its own unit: 11811 per metre in a PNG, unit
        // 2 (inches) in a TIFF, unit 1 (dots per inch) in a JFIF density. A number that arrives in
        // the wrong unit fails as well.
        EXPECT_EQ(pngPhys(output), phys(11811, 11811, 1)) << into;
      } else if (fs::path(output).extension() == ".tif") {
        EXPECT_EQ(tiffResolution(output), (TiffResolution{300, 300, 2})) << into;
      } else {
        EXPECT_EQ(jfifDensity(output), (Density{1, 300, 300})) << into;
        // The camera's EXIF, which held no resolution of its own, is given the photograph's.
        EXPECT_EQ(exifValue(output, "Exif.Image.XResolution"), "300/1") << into;
        EXPECT_EQ(exifValue(output, "Exif.Image.ResolutionUnit"), "2") << into;
      }
    }
  }
}

// Units and ratios as each format holds them, through the image files alone.
TEST_F(ResultKeeps, ResolutionUnitsAndRatiosAreKeptAsTheFormatsHoldThem) {
  // The cases use no EXIF and no run of the program: one source PNG is read once, and the image
  // held in memory is written in the three formats. What is compared is thus the resolution as
  // ImageFile carries it between readImageFile and writeImageFile.
  const ImageFile image = pattern(12, 8, false);
  struct Case {
    const char* what;
    std::string phys;  // the source PNG's pHYs
    Density jpeg;      // what a JPEG result holds
    TiffResolution tiff;
    std::string png;  // what a PNG result holds
  } cases[] = {
      {"120 per cm, kept in metres where dots per inch are not whole",
       phys(12000, 12000, 1),
       {1, 305, 305},
       {304.8f, 304.8f, 2},
       phys(12000, 12000, 1)},
      {"72 dpi, as 2835 per metre", phys(2835, 2835, 1), {1, 72, 72}, {72, 72, 2}, phys(2835, 2835, 1)},
      {"a ratio of 2:1 without a unit", phys(2, 1, 0), {0, 2, 1}, {2, 1, 1}, phys(2, 1, 0)},
      {"a ratio of 1:1 says nothing", phys(5, 5, 0), {0, 1, 1}, {0, 0, 0}, "(none)"},
  };
  for (const Case& c : cases) {
    const std::string source = path("source.png");
    ASSERT_EQ(host::writeImageFile(source, image, FileFormat::png), "");
    addPngChunks(source, {pngChunk("pHYs", c.phys)});
    ImageFile read;
    ASSERT_EQ(host::readImageFile(source, read), "") << c.what;
    for (FileFormat f : {FileFormat::png, FileFormat::jpeg, FileFormat::tiff}) {
      const std::string out = path(f == FileFormat::png ? "r.png" : f == FileFormat::jpeg ? "r.jpg" : "r.tif");
      ASSERT_EQ(host::writeImageFile(out, read, f), "") << c.what;
      if (f == FileFormat::png) {
        EXPECT_EQ(pngPhys(out), c.png) << c.what;
      } else if (f == FileFormat::jpeg) {
        EXPECT_EQ(jfifDensity(out), c.jpeg) << c.what;
      } else {
        const TiffResolution r = tiffResolution(out);
        // A TIFF's numbers are compared with some room, because 304.8 has no exact float. The unit
        // is a whole number and must match exactly.
        EXPECT_NEAR(r.x, c.tiff.x, 0.01) << c.what;
        EXPECT_NEAR(r.y, c.tiff.y, 0.01) << c.what;
        EXPECT_EQ(r.unit, c.tiff.unit) << c.what;
      }
    }
  }
}

// Sets the value of a SHORT tag in a little-endian classic TIFF's first directory, past
// libtiff's checks.
void setTiffShort(const std::string& path, std::uint16_t tag, std::uint16_t value) {
  Bytes t = bytesOf(path);
  // The reading and writing of bytes below is little-endian, so a file that begins with 'M' is
  // turned away here.
  ASSERT_EQ(t[0], 'I');
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{t[at + i]} << 8 * i;
    return v;
  };
  // A classic TIFF's header holds the place of the first directory in the four bytes from offset
  // 4. The directory is a count of two bytes and then entries of 12: tag (2), type (2), count (4)
  // and value (4), so the value starts 8 bytes into an entry.
  const std::size_t ifd = get(4, 4);
  for (std::size_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != tag) continue;
    // A SHORT sits in the first two of the value's four bytes, low byte first: 65535 becomes FF
    // FF. Type and count stay as they are, so the tag must already be a single SHORT.
    t[entry + 8] = static_cast<unsigned char>(value);
    t[entry + 9] = static_cast<unsigned char>(value >> 8);
    testsupport::writeFileBytes(path, t);
    return;
  }
  // Reached when no entry has the tag. Without it a test would go on with an unchanged file and
  // seem to have tried its case.
  FAIL() << "no tag " << tag;
}

// Makes the resolution tags of a little-endian classic TIFF's first directory hold 300 as one
// number of `type` (SHORT or LONG) each, as some scanners write them.
void setTiffResolutionType(const std::string& path, std::uint16_t type) {
  Bytes t = bytesOf(path);
  ASSERT_EQ(t[0], 'I');
  const auto get = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{t[at + i]} << 8 * i;
    return v;
  };
  int changed = 0;
  const std::size_t ifd = get(4, 4);
  for (std::size_t i = 0, n = get(ifd, 2); i < n; ++i) {
    const std::size_t entry = ifd + 2 + 12 * i;
    if (get(entry, 2) != TIFFTAG_XRESOLUTION && get(entry, 2) != TIFFTAG_YRESOLUTION) continue;
    // Ten bytes replace the entry from its type to its value: the type, a count of 1, and 300 as
    // 0x2C 0x01 0x00 0x00. Since the two upper bytes are 0, the same four value bytes read as 300
    // for a SHORT and for a LONG. The fraction that the entry pointed to before stays in the file,
    // with nothing leading to it.
    const unsigned char held[10] = {static_cast<unsigned char>(type), 0, 1, 0, 0, 0, 300 & 0xFF, 300 >> 8, 0, 0};
    std::copy(std::begin(held), std::end(held), t.begin() + static_cast<std::ptrdiff_t>(entry + 2));
    ++changed;
  }
  // Both tags have to be found. If just one had been changed, the file would hold its two
  // resolutions in two types and try another case than the one meant.
  ASSERT_EQ(changed, 2);
  testsupport::writeFileBytes(path, t);
}

// Gives a file the EXIF resolution `x`, `y` and `unit` as exiv2 writes them, of whatever type.
void setExifResolution(const std::string& path, const Exiv2::Value& x, const Exiv2::Value& y,
                       const Exiv2::Value& unit) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  // exiv2's add() does not look for a tag of the same name, so the file should hold no resolution
  // in its EXIF before this. The value is stored with the type it comes with, which lets a caller
  // put text or an odd unit where a fraction or a known unit belongs.
  exif.add(Exiv2::ExifKey("Exif.Image.XResolution"), &x);
  exif.add(Exiv2::ExifKey("Exif.Image.YResolution"), &y);
  exif.add(Exiv2::ExifKey("Exif.Image.ResolutionUnit"), &unit);
  image->setExifData(exif);
  image->writeMetadata();
}

// A resolution is taken only as a number of its format's type, in a unit the format defines,
// positive, and written only where the result's place holds it: otherwise the result holds none
// and the warning names it, never a value the photograph did not hold (the code of a character,
// a unit taken for inches, a number clamped or rounded to 0). A TIFF holds one resolution: a
// JPEG's EXIF that disagrees with its JFIF density is named there.
TEST_F(ResultKeeps, AResolutionIsTakenOnlyAsItsFormatDefinesIt) {
  const ImageFile image = pattern(12, 8, false);
  const auto jpegWithExif = [&](Density jfif, const Exiv2::Value& x, const Exiv2::Value& y, const Exiv2::Value& unit) {
    // The density is copied into the lambda because it is a parameter that ends with this call.
    // The three values are held by reference and used much later, when a case runs, so callers
    // must pass named values that live as long as the table, as the constants below do, and not
    // temporaries.
    return [&, jfif](const std::string& p) {
      ASSERT_EQ(host::writeImageFile(p, image, FileFormat::jpeg), "");
      setJfifDensity(p, jfif);
      setExifResolution(p, x, y, unit);
    };
  };
  const Exiv2::AsciiValue text("300300");
  // `huge` and `tiny` are the largest number that a fraction's 32 bits hold and one divided by it.
  // 1/4294967295 is 2.328306437e-10, the number that the warnings are expected to show.
  const Exiv2::URationalValue huge(Exiv2::URational(4294967295u, 1)), tiny(Exiv2::URational(1, 4294967295u)),
      dpi180(Exiv2::URational(180, 1));
  const Exiv2::UShortValue inch(2), unit65535(65535);
  // What the two formats give when no resolution is held: a JFIF density has to say something, so
  // it has unit 0 and 1 by 1, while a TIFF without the tags reads as three zeros.
  const Density none{0, 1, 1};
  const TiffResolution noTiff{0, 0, 0};
  // Each case gives what the three results hold and what the warning says for each of them. The
  // columns are apart because one source may fare differently: the JPEG with 72 and 180 dpi loses
  // nothing in a PNG or a JPEG, but a TIFF has room for one of the two.
  struct Case {
    const char* what;
    const char* source;
    std::function<void(const std::string&)> make;
    std::string png;
    Density jpeg;
    TiffResolution tiff;
    std::string exifX;     // the results' EXIF XResolution: PNG, JPEG (a TIFF's is its own tag)
    const char* named[3];  // for a PNG, JPEG and TIFF result; "" where nothing is named
  } cases[] = {
      // TIFF defines its resolution as RATIONAL; libtiff reads SHORT and LONG numbers as well, and
      // the result holds them: nothing is named.
      {"a TIFF resolution held as SHORT numbers",
       "short.tif",
       [&](const std::string& p) {
         writeTiff(p, image, {}, 1);
         setTiffResolutionType(p, TIFF_SHORT);
       },
       phys(11811, 11811, 1),
       {1, 300, 300},
       {300, 300, 2},
       "300/1",
       {"", "", ""}},
      {"a TIFF resolution held as LONG numbers",
       "long.tif",
       [&](const std::string& p) {
         writeTiff(p, image, {}, 1);
         setTiffResolutionType(p, TIFF_LONG);
       },
       phys(11811, 11811, 1),
       {1, 300, 300},
       {300, 300, 2},
       "300/1",
       {"", "", ""}},
      {"an EXIF resolution held as text",
       "text.jpg",
       jpegWithExif(none, text, text, inch),
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the EXIF's resolution (its XResolution is the text \"300300\", not a rational number)",
        "the EXIF's resolution (its XResolution is the text \"300300\", not a rational number)",
        "the EXIF's resolution (its XResolution is the text \"300300\", not a rational number)"}},
      {"an EXIF resolution in a unit EXIF does not define",
       "unit.jpg",
       jpegWithExif(none, huge, huge, unit65535),
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the EXIF's resolution (its ResolutionUnit is 65535, which EXIF does not define)",
        "the EXIF's resolution (its ResolutionUnit is 65535, which EXIF does not define)",
        "the EXIF's resolution (its ResolutionUnit is 65535, which EXIF does not define)"}},
      {"an EXIF resolution no result's own place holds",
       "tiny.jpg",
       jpegWithExif(none, tiny, tiny, inch),
       "(none)",
       none,
       noTiff,
       "1/4294967295",
       {"the resolution (2.328306437e-10 dpi) is not kept: a PNG's pHYs holds 1 to 2147483647 pixels per metre",
        "the resolution (2.328306437e-10 dpi) is not kept: a JFIF density holds whole numbers from 1 to 65535",
        "the resolution (2.328306437e-10 dpi) is not kept: a TIFF's resolution tags hold more than 1/4294967295 "
        "and less than 4294967295"}},
      {"a JFIF density of 72 dpi beside an EXIF of 180 dpi",
       "disagree.jpg",
       jpegWithExif({1, 72, 72}, dpi180, dpi180, inch),
       phys(2835, 2835, 1),
       {1, 72, 72},
       {72, 72, 2},
       "180/1",
       {"", "",
        "the EXIF's resolution (180 dpi) has no place in a TIFF, whose resolution tags hold the photograph's 72 dpi"}},
      {"a pHYs chunk in a unit PNG does not define",
       "unit.png",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::png), "");
         addPngChunks(p, {pngChunk("pHYs", phys(300, 300, 2))});
       },
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the resolution is not used: the pHYs chunk's unit is 2, which PNG does not define",
        "the resolution is not used: the pHYs chunk's unit is 2, which PNG does not define",
        "the resolution is not used: the pHYs chunk's unit is 2, which PNG does not define"}},
      {"a JFIF density in a unit JFIF does not define",
       "unit3.jpg",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::jpeg), "");
         setJfifDensity(p, {3, 300, 300});
       },
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the resolution is not used: the JFIF density's unit is 3, which JFIF does not define",
        "the resolution is not used: the JFIF density's unit is 3, which JFIF does not define",
        "the resolution is not used: the JFIF density's unit is 3, which JFIF does not define"}},
      {"a JFIF density of 0 dots per inch",
       "zero.jpg",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::jpeg), "");
         setJfifDensity(p, {1, 0, 300});
       },
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the resolution is not used: the JFIF density gives 0 dots per inch",
        "the resolution is not used: the JFIF density gives 0 dots per inch",
        "the resolution is not used: the JFIF density gives 0 dots per inch"}},
      {"a pHYs chunk past the largest PNG number",
       "past.png",
       [&](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, image, FileFormat::png), "");
         addPngChunks(p, {pngChunk("pHYs", phys(4294967295u, 11811, 1))});
       },
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the resolution is not used: the pHYs chunk gives 4294967295, past the largest PNG number",
        "the resolution is not used: the pHYs chunk gives 4294967295, past the largest PNG number",
        "the resolution is not used: the pHYs chunk gives 4294967295, past the largest PNG number"}},
      // libtiff's message names the file: a long name leaves the unit's name as far from its start.
      {"a TIFF resolution in a unit TIFF does not define",
       "a-photograph-whose-name-is-long-enough-to-fill-the-first-two-hundred-and-fifty-characters-of-any-message"
       "-that-names-it-so-that-what-a-message-says-after-the-name-of-the-file-comes-late-in-it-as-it-can-on-any-"
       "disk.tif",
       [&](const std::string& p) {
         writeTiff(p, image, {}, 1);
         setTiffShort(p, TIFFTAG_RESOLUTIONUNIT, 65535);
       },
       "(none)",
       none,
       noTiff,
       "(none)",
       {"the resolution is not used: the ResolutionUnit is 65535, which TIFF does not define",
        "the resolution is not used: the ResolutionUnit is 65535, which TIFF does not define",
        "the resolution is not used: the ResolutionUnit is 65535, which TIFF does not define"}},
  };
  for (const Case& c : cases) {
    // The source is made once and run into the three formats. The results have the same names for
    // each case, so a later run writes over an earlier one.
    const std::string input = path(c.source);
    c.make(input);
    for (const char* result : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(result);
      const auto r = run(input, output);
      const std::string into = std::string(c.what) + " into " + result + "\n" + r.err;
      ASSERT_EQ(r.exitCode, 0) << into;
      const std::string format = fs::path(output).extension().string();
      // The column follows the result's extension and indexes `named`, whose order is PNG, JPEG,
      // TIFF.
      const int column = format == ".png" ? 0 : format == ".jpg" ? 1 : 2;
      if (column == 0) {
        EXPECT_EQ(pngPhys(output), c.png) << into;
      } else if (column == 1) {
        EXPECT_EQ(jfifDensity(output), c.jpeg) << into;
      } else {
        EXPECT_EQ(tiffResolution(output), c.tiff) << into;
      }
      if (column < 2) {
        EXPECT_EQ(exifValue(output, "Exif.Image.XResolution"), c.exifX) << into;
      }
      // An empty string here means that the warning must stay silent on the subject, so the whole
      // word "resolution" may not occur in it. That also catches a message in words the table does
      // not know.
      if (*c.named[column]) {
        EXPECT_NE(r.err.find(c.named[column]), std::string::npos) << into;
      } else {
        EXPECT_EQ(r.err.find("resolution"), std::string::npos) << into;
      }
    }
  }
}

// One photograph of each format holding all it can, into each format: every thing it holds is
// kept in the result, or named in the run's warning, as the table says (and the README).
TEST_F(ResultKeeps, WhatAPhotographHoldsIsKeptOrNamedInEveryFormat) {
  const Bytes icc = testsupport::wideGamutProfile();
  // 128 KB are 131072 bytes, so 200,000 letters lie well past them. They are also more than the
  // 65533 bytes one JPEG segment takes, so this text can't reach a JPEG as a single comment.
  const std::string comment(200000, 'c');  // a compressed text past exiv2's 128 KB
  const std::string copyright = "(c) 2026 Orvane test photographer";
  const std::string author = "Orvane test photographer";
  // The literal is cut in two after \x9C because a hexadecimal escape takes as many digits as
  // follow it, and the "b" of the next part would be read as one more.
  const std::string title =
      "\xC3\x9C"
      "berschrift";  // UTF-8, so iTXt

  ImageFile withAlpha = pattern(24, 16, true);
  withAlpha.icc = icc;
  ImageFile opaque = pattern(24, 16, false);
  opaque.icc = icc;

  const std::string png = path("rich.png");
  ASSERT_EQ(host::writeImageFile(png, withAlpha, FileFormat::png), "");
  // exiv2 does its part before the chunks are added. Afterwards the file holds compressed texts
  // past 128 KB, and exiv2 would no longer read it in order to write its tags.
  tagWithExiv2(png, true, false);
  // The zero bytes before the values are the chunks' own fields: one for zTXt, its compression
  // method, and four for iTXt, its compression flag, its method, an empty language tag and an
  // empty translated keyword.
  addPngChunks(
      png, {pngChunk("pHYs", phys(11811, 11811, 1)), pngChunk("tEXt", text("Copyright", copyright)),
            pngChunk("tEXt", text("Author", author)),
            pngChunk("zTXt", text("Comment", std::string(1, '\0') + compressed(comment))),
            pngChunk("iTXt", text("Title", std::string(4, '\0') + title)),
            pngChunk("tEXt", text("Creation Time", "Fri, 18 Dec 2026 04:00:00 +0000")), compressedXmpChunk(150000)});
  const std::string jpeg = path("rich.jpg");
  ASSERT_EQ(host::writeImageFile(jpeg, opaque, FileFormat::jpeg), "");
  setJfifDensity(jpeg, {1, 300, 300});
  tagWithExiv2(jpeg, true, true);
  addJpegComments(jpeg, {"first comment", "second comment", "Caf\xE9"});  // the last in Latin-1
  const std::string tiff = path("rich.tif");
  // Two pages, so that the row about pages has something to name. The colorimetry is in the TIFF's
  // own tags already, so tagWithExiv2 is told not to add it.
  writeTiff(tiff, withAlpha, icc, 2);
  tagWithExiv2(tiff, false, true);
  // A BigTIFF, which exiv2 cannot read, with a tag of 8-byte numbers no classic TIFF holds.
  const std::string bigTiff = testsupport::directoryTiff(path("big.tif"), true, true);
  // JPEGs whose resolution is held otherwise than their format defines, or held twice.
  const auto jpegResolution = [&](const char* name, Density jfif, const Exiv2::Value& x) {
    // Makes a JPEG with one JFIF density and one EXIF resolution side by side, the unit in the
    // EXIF being inches. It uses EXPECT for the write, as gtest's ASSERT can't be used in a
    // function that returns a value.
    const std::string p = path(name);
    EXPECT_EQ(host::writeImageFile(p, opaque, FileFormat::jpeg), "");
    setJfifDensity(p, jfif);
    setExifResolution(p, x, x, Exiv2::UShortValue(2));
    return p;
  };
  const std::string textResolution = jpegResolution("text.jpg", {0, 1, 1}, Exiv2::AsciiValue("300300"));
  const std::string twoResolutions = jpegResolution("two.jpg", {1, 72, 72}, Exiv2::URationalValue({180, 1}));
  const std::string unitResolution = path("unit.png");
  ASSERT_EQ(host::writeImageFile(unitResolution, opaque, FileFormat::png), "");
  addPngChunks(unitResolution, {pngChunk("pHYs", phys(300, 300, 2))});

  // A PNG and a JPEG of what real files edited by several programs hold: a damaged EXIF beside
  // intact XMP and IPTC, colour chunks, chunks and segments the host carries nowhere, damaged text
  // chunks, compressed text past what a result takes, a comment holding a zero byte.
  const auto bigEndian = [](std::uint32_t v) {
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>(v >> shift);
    return b;
  };
  // PNG stores these numbers multiplied by 100000: a gamma of 1/2.2 is 45455, and the white
  // point's 0.3127 is 31270 in the cHRM built next. Divided again they are the eight numbers that
  // a TIFF result is checked for.
  const std::string gama = bigEndian(45455);
  std::string chrm;
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) chrm += bigEndian(v);
  const std::string srgb(1, '\0');
  Bytes damagedText = pngChunk("tEXt", text("Source", "flatbed scanner"));
  // Turns over the last byte, which belongs to the checksum. The text itself stays readable, so
  // the wrong checksum is the one reason not to take it. This can't leave the checksum right by
  // chance, because the byte is sure to change.
  damagedText.back() ^= 0xFF;
  // 6 << 20 is 6291456 bytes, so one such text alone passes the 4 MB. Eight of them go into the
  // file, about 48 MB once inflated, and still compress to little.
  const std::string description(6 << 20, 'd');  // past the 4 MB of text a result takes
  const std::string blocksPng = path("blocks.png");
  ASSERT_EQ(host::writeImageFile(blocksPng, pattern(24, 16, false), FileFormat::png), "");
  // Several of these chunks have a right checksum but wrong content: an eXIf that begins with XX
  // where a TIFF header has II or MM, a compressed text with method 1, a pHYs of ten bytes and a
  // tRNS of four. Each is to be named with its own reason. The others are well formed, and are
  // kept or named by whether the result's format has a place for them.
  std::vector<Bytes> chunks = {pngChunk("gAMA", gama),
                               pngChunk("cHRM", chrm),
                               pngChunk("sRGB", srgb),
                               pngChunk("sBIT", "\x08\x08\x08"),
                               pngChunk("tIME", std::string("\x07\xea\x0c\x12\x04\x00\x00", 7)),
                               pngChunk("eXIf", "XX*\0 no TIFF header"),
                               compressedXmpChunk(100),
                               damagedText,
                               pngChunk("zTXt", text("Warning", std::string(1, '\1') + compressed("stale"))),
                               pngChunk("pHYs", phys(11811, 11811, 1) + '\0'),
                               pngChunk("tRNS", std::string(4, '\0'))};
  for (int i = 0; i < 8; ++i)
    chunks.push_back(pngChunk("zTXt", text("Description", std::string(1, '\0') + compressed(description))));
  addPngChunks(blocksPng, chunks);
  const std::string blocksJpeg = path("blocks.jpg");
  ASSERT_EQ(host::writeImageFile(blocksJpeg, opaque, FileFormat::jpeg), "");
  tagWithExiv2(blocksJpeg, false, true);
  {
    Bytes j = bytesOf(blocksJpeg);
    const auto exifAt = std::search(j.begin(), j.end(), "Exif\0\0", "Exif\0\0" + 6);
    ASSERT_NE(exifAt, j.end());
    exifAt[6] = exifAt[7] = 'X';  // the TIFF header's byte order
    testsupport::writeFileBytes(blocksJpeg, j);
  }
  // One image resource of 16 data bytes, with the same head as the IPTC resource: signature,
  // number, empty name, length. It is kept in a variable because a row below looks for exactly
  // these bytes in a JPEG result.
  const std::string resolutionInfo = "8BIM" + std::string("\x03\xed\0\0", 4) + bigEndian(16) + std::string(16, '\1');
  addJpegSegments(blocksJpeg, 0xEC, {std::string("Ducky\0\1\0\4\0\0\0\x50\0\0", 15)});
  // The length of 14 takes in the zero byte that ends the 13 letters of the segment's signature.
  // The segment stands beside the one in which exiv2 put the IPTC, so the file has two of this
  // marker.
  addJpegSegments(blocksJpeg, 0xED, {std::string("Photoshop 3.0", 14) + resolutionInfo});
  // Seven letters, a zero byte and seven letters make 15 bytes. The warning is expected to give
  // both numbers, the 15 of the whole and the 7 after the zero. The length is passed to the string
  // because the literal alone would end at the zero.
  const std::string zeroComment("scanned\0by hand", 15);
  addJpegComments(blocksJpeg, {zeroComment});
  // A camera's JPEG with a thumbnail, whose EXIF's Photo directory lies past the file.
  const std::string cameraJpeg = path("camera.jpg");
  ASSERT_EQ(host::writeImageFile(cameraJpeg, opaque, FileFormat::jpeg), "");
  {
    const std::string thumb = path("thumb.jpg");
    ASSERT_EQ(host::writeImageFile(thumb, pattern(8, 6, false), FileFormat::jpeg), "");
    const Bytes thumbBytes = bytesOf(thumb);
    const auto image = Exiv2::ImageFactory::open(cameraJpeg);
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Orvane test camera";
    // A tag of the Photo directory, so that exiv2 writes that directory and, in the first one, the
    // pointer to it that is changed below.
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbBytes.data(), static_cast<long>(thumbBytes.size()));
    image->setExifData(exif);
    image->writeMetadata();
    Bytes j = bytesOf(cameraJpeg);
    // exiv2 writes a JPEG's EXIF little-endian: the Photo directory's pointer, a LONG.
    const unsigned char pointer[] = {0x69, 0x87, 4, 0, 1, 0, 0, 0};
    const auto at = std::search(j.begin(), j.end(), std::begin(pointer), std::end(pointer));
    ASSERT_NE(at, j.end());
    // The entry's last four bytes are the place of the directory. Filled with 0xF0 they give
    // 4042322160, far past the end of this small file. The entry's tag, type and count before them
    // stay right, so it still reads as a pointer to the Photo directory.
    std::fill(at + 8, at + 12, 0xF0);
    testsupport::writeFileBytes(cameraJpeg, j);
  }

  // A PNG whose chunks' checksums are wrong, as a disk or a transfer leaves them: each is named,
  // and none is carried, whichever it is.
  const std::string damagedChunks = path("chunks.png");
  ASSERT_EQ(host::writeImageFile(damagedChunks, pattern(24, 16, false), FileFormat::png), "");
  {
    // Takes the chunk by value and changes its checksum as above, so that the chunk is right in
    // everything else. The profile, the resolution and the EXIF below would each be taken if their
    // checksums were.
    const auto broken = [](Bytes chunk) {
      chunk.back() ^= 0xFF;
      return chunk;
    };
    Exiv2::ExifData camera;
    camera["Exif.Image.Make"] = "Orvane test camera";
    Exiv2::Blob tiff;
    // Writes the tags as a bare TIFF structure, which is what an eXIf chunk holds, without the
    // "Exif" and two zero bytes that come before it in a JPEG.
    Exiv2::ExifParser::encode(tiff, Exiv2::littleEndian, camera);
    addPngChunks(damagedChunks,
                 {broken(pngChunk("iCCP", text("ICC profile", std::string(1, '\0') +
                                                                  compressed(std::string(icc.begin(), icc.end()))))),
                  broken(pngChunk("pHYs", phys(11811, 11811, 1))), broken(pngChunk("tRNS", std::string(6, '\0'))),
                  broken(pngChunk("tIME", std::string("\x07\xea\x0c\x12\x04\x00\x00", 7))),
                  broken(pngChunk("eXIf", std::string(tiff.begin(), tiff.end())))});
  }
  // A palette PNG of three bright colours, 16 pixels wide, whose right half indexes past them.
  const std::string pastPalette = path("palette.png");
  {
    // The header of a picture 16 wide and 1 high. The five bytes after the sizes are the bit depth
    // 8, the colour type 3 for a palette, and zeros for compression, filter and interlace.
    std::string header;
    for (std::uint32_t v : {std::uint32_t{16}, std::uint32_t{1}})
      for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift);
    header += std::string{8, 3, 0, 0, 0};
    // The row starts with a filter byte of 0. Eight indices from 0 to 2 follow, and then eight of
    // 7, while the palette holds three colours. Each of these colours has a component of 200, so a
    // pixel shown in one of them can't pass for black.
    const std::string indices = std::string(1, '\0') + std::string("\0\1\2\0\1\2\0\1", 8) + std::string(8, '\7');
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    for (const Bytes& chunk : {pngChunk("IHDR", header), pngChunk("PLTE", "\xc8\x64\x10\x10\xc8\x64\x64\x10\xc8"),
                               pngChunk("IDAT", compressed(indices)), pngChunk("IEND", "")})
      file.insert(file.end(), chunk.begin(), chunk.end());
    testsupport::writeFileBytes(pastPalette, file);
  }
  // A progressive JPEG with an empty comment before its frame, and a comment and an application
  // segment between its scans.
  const std::string progressive = path("progressive.jpg");
  // The three steps have to be in this order: the comment goes in before the frame header, and the
  // search for the second scan afterwards runs over the file as it then is.
  writeProgressiveJpeg(progressive, pattern(24, 16, false));
  addJpegComments(progressive, {""});
  {
    Bytes between = jpegSegment(0xFE, "between scans");
    const Bytes ducky = jpegSegment(0xEC, std::string("Ducky\0\1\0\4\0\0\0\x50\0\0", 15));
    between.insert(between.end(), ducky.begin(), ducky.end());
    addSegmentsBetweenScans(progressive, between);
  }
  // An IPTC resource that declares more bytes than its APP13 segment, or its TIFF's ImageResources
  // tag, holds.
  const std::string cutIptcJpeg = path("iptc.jpg");
  ASSERT_EQ(host::writeImageFile(cutIptcJpeg, opaque, FileFormat::jpeg), "");
  addJpegSegments(cutIptcJpeg, 0xED, {std::string("Photoshop 3.0", 14) + iptcResources(100)});
  const std::string cutIptcTiff = path("iptc.tif");
  writeTiff(cutIptcTiff, opaque, {}, 1);
  {
    // Opens the finished file again to give it a tag that writeTiff does not write.
    // TIFFRewriteDirectory stores the changed directory anew and makes the file point to it; the
    // pixels stay where they are.
    TIFF* t = TIFFOpen(cutIptcTiff.c_str(), "r+");
    const std::string resources = iptcResources(100);
    TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()), resources.data());
    TIFFRewriteDirectory(t);
    TIFFClose(t);
  }
  const std::string cutIptcBigTiff = path("iptc-big.tif");
  {
    // The same damaged resource in a BigTIFF, written with libtiff alone because exiv2 does not
    // read that format. The picture is the least that will do: one row of 4 pixels, 12 bytes.
    TIFF* t = TIFFOpen(cutIptcBigTiff.c_str(), "w8");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    const std::string resources = iptcResources(100);
    TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(resources.size()), resources.data());
    unsigned char row[12] = {};
    TIFFWriteScanline(t, row, 0, 0);
    TIFFClose(t);
  }
  const std::string privateTags = privateTagsTiff(path("private.tif"), false);
  const std::string bigEndianBig = privateTagsTiff(path("big-endian.tif"), true);

  // What the rows look at after one run: the paths, the warning, and the result read back by the
  // host. `format` is the result's format, not the source's, and a row's `kept` uses it to pick
  // the place to look in.
  struct Run {
    std::string source, result, err;
    ImageFile image;
    std::string format() const { return fs::path(result).extension().string().substr(1); }
    bool holdsChunk(const char* type, const std::string& data) const {
      // The payload must be equal as a whole. A chunk of the right type with other content counts
      // as not held.
      for (const auto& chunk : pngChunks(bytesOf(result)))
        if (chunk.first == type && chunk.second == data) return true;
      return false;
    }
  };
  // What each row expects of a source into a result: 'k' kept, 'n' named, '-' the source holds
  // none (as for a source the row does not list); one letter per result format, png jpg tif.
  struct Row {
    const char* what;
    std::map<std::string, const char*> expected;  // by source format
    // Tells whether the result truly holds the thing. It is asked for 'n' as well as for 'k', and
    // has to answer false for 'n': something both named as lost and present in the result is a
    // failure.
    std::function<bool(const Run&)> kept;
    // A part of the warning, looked for just where the letter is 'n'. In a row without an 'n' it
    // has no effect, and may be empty.
    std::string named;
  };
  const auto exif = [](const Run& r, const char* key) { return exifValue(r.result, key); };
  const std::vector<Row> rows = {
      {"resolution",
       {{"png", "kkk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [](const Run& r) {
         return r.format() == "png"   ? pngPhys(r.result) == phys(11811, 11811, 1)
                : r.format() == "jpg" ? jfifDensity(r.result) == Density{1, 300, 300}
                                      : tiffResolution(r.result) == TiffResolution{300, 300, 2};
       },
       "resolution"},
      {"orientation",
       {{"png", "kkk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [&](const Run& r) { return exif(r, "Exif.Image.Orientation") == "6"; },
       "Orientation"},
      {"the EXIF's colorimetry",
       {{"png", "kkk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [&](const Run& r) {
         // The numbers are compared as numbers because a source keeps them as fractions or as
         // floats. Of the transfer curve the first three entries are enough to know it: "0 257 514
         // " is its first ten characters.
         return near(exifNumbers(r.result, "Exif.Image.PrimaryChromaticities"),
                     {0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f}) &&
                near(exifNumbers(r.result, "Exif.Image.WhitePoint"), {0.3127f, 0.329f}) &&
                exif(r, "Exif.Image.TransferFunction").substr(0, 10) == "0 257 514 ";
       },
       "Chromaticities"},
      {"XMP",
       {{"png", "knk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [](const Run& r) {
         return valueOf<Exiv2::XmpKey>(openTags(r.result)->xmpData(), "Xmp.xmp.CreatorTool") == kCreatorTool;
       },
       "XMP"},
      {"IPTC",
       {{"png", "kkk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [](const Run& r) {
         return valueOf<Exiv2::IptcKey>(openTags(r.result)->iptcData(), "Iptc.Application2.Caption") == kCaption;
       },
       "IPTC"},
      {"profile",
       {{"png", "kkk"}, {"jpg", "kkk"}, {"tif", "kkk"}},
       [&](const Run& r) { return r.image.icc == icc; },
       "profile"},
      {"a PNG's Comment text",
       {{"png", "kkk"}, {"jpg", "---"}, {"tif", "---"}},
       [&](const Run& r) {
         // The three formats hold the long text in different ways. A PNG must have the very chunk
         // of the source, compressed bytes included. A JPEG must have a comment that is filled to
         // the 65533 bytes a segment can take and ends there. A TIFF must have the 200,000 letters
         // in one tag.
         if (r.format() == "png")
           for (const auto& [type, data] : pngChunks(bytesOf(r.result)))
             if (type == "zTXt" && data == text("Comment", std::string(1, '\0') + compressed(comment))) return true;
         if (r.format() == "jpg")
           return jpegComments(r.result).find(comment.substr(0, 65533) + "|") != std::string::npos;
         return r.format() == "tif" && tiffText(r.result, TIFFTAG_IMAGEDESCRIPTION) == comment;
       },
       "\"Comment\""},
      {"a PNG's Copyright and Author text",
       {{"png", "kkk"}, {"jpg", "---"}, {"tif", "---"}},
       [&](const Run& r) {
         if (r.format() != "png")
           return exif(r, "Exif.Image.Copyright") == copyright && exif(r, "Exif.Image.Artist") == author;
         int found = 0;
         for (const auto& [type, data] : pngChunks(bytesOf(r.result)))
           found += type == "tEXt" && (data == text("Copyright", copyright) || data == text("Author", author));
         return found == 2;
       },
       "\"Copyright\""},
      {"a PNG's Title text",
       {{"png", "knn"}, {"jpg", "---"}, {"tif", "---"}},
       [&](const Run& r) {
         for (const auto& [type, data] : pngChunks(bytesOf(r.result)))
           if (type == "iTXt" && data == text("Title", std::string(4, '\0') + title)) return true;
         return false;
       },
       "\"Title\""},
      {"a JPEG's comments",
       {{"png", "---"}, {"jpg", "kkn"}, {"tif", "---"}},
       [](const Run& r) {
         if (r.format() == "jpg") return jpegComments(r.result) == "first comment|second comment|Caf\xE9|";
         // A TIFF has one ImageDescription, which takes the first comment; the next row checks
         // that. This row is about the two others, and its warning gives their sizes: "second
         // comment" has 14 bytes and the third has 4.
         if (r.format() == "tif") return false;
         std::vector<std::pair<std::string, std::string>> comments;
         for (const auto& chunk : pngChunks(bytesOf(r.result)))
           if (chunk.second.rfind(text("Comment", ""), 0) == 0) comments.push_back(chunk);
         // Compares types, contents and order together. The third comment comes from Latin-1,
         // where its last letter is the one byte E9, and is expected as an iTXt in UTF-8, where
         // the same letter is C3 A9.
         return comments == std::vector<std::pair<std::string, std::string>>{
                                {"tEXt", text("Comment", "first comment")},
                                {"tEXt", text("Comment", "second comment")},
                                {"iTXt", text("Comment", std::string(4, '\0') + "Caf\xC3\xA9")}};
       },
       "a JPEG comment of 14 bytes (the TIFF's ImageDescription holds another); a JPEG comment of 4 bytes"},
      {"a JPEG's first comment in a TIFF",
       {{"png", "---"}, {"jpg", "--k"}, {"tif", "---"}},
       [](const Run& r) { return tiffText(r.result, TIFFTAG_IMAGEDESCRIPTION) == "first comment"; },
       "comment"},
      {"alpha",
       {{"png", "knk"}, {"jpg", "---"}, {"tif", "knk"}},
       [&](const Run& r) { return r.image.alpha == withAlpha.alpha; },
       "the alpha channel is not kept"},
      {"pages", {{"png", "---"}, {"jpg", "---"}, {"tif", "nnn"}}, [](const Run&) { return false; }, "holds 2 pages"},
      {"a BigTIFF's first directory, EXIF and GPS directories, XMP and IPTC",
       {{"big", "kkk"}},
       [&](const Run& r) {
         const auto tags = openTags(r.result);
         return exif(r, "Exif.Image.Orientation") == "6" && exif(r, "Exif.Image.Make") == "Orvane test camera" &&
                exif(r, "Exif.Photo.DateTimeOriginal") == "2026:12:18 07:59:00" &&
                exif(r, "Exif.GPSInfo.GPSLatitudeRef") == "N" &&
                valueOf<Exiv2::XmpKey>(tags->xmpData(), "Xmp.xmp.CreatorTool") == kCreatorTool &&
                valueOf<Exiv2::IptcKey>(tags->iptcData(), "Iptc.Application2.Caption") == kCaption;
       },
       "BigTIFF"},
      {"a BigTIFF's tag of 8-byte numbers",
       {{"big", "nnn"}},
       [&](const Run& r) { return exif(r, "Exif.Image.0xfde8") != "(none)"; },
       "the BigTIFF's tag 0xfde8 (it holds 8-byte numbers, which EXIF has no type for)"},
      {"an EXIF resolution held as text",
       {{"text", "nnn"}},
       [&](const Run& r) { return exif(r, "Exif.Image.XResolution") == "300300"; },
       "the EXIF's resolution (its XResolution is the text \"300300\", not a rational number)"},
      {"a pHYs chunk in a unit PNG does not define",
       {{"unit", "nnn"}},
       [](const Run& r) { return r.image.resolution.held(); },
       "the resolution is not used: the pHYs chunk's unit is 2, which PNG does not define"},
      {"a JFIF density of 72 dpi beside an EXIF resolution of 180 dpi",
       {{"two", "kkn"}},
       [&](const Run& r) { return r.image.resolution.x == 72 && exif(r, "Exif.Image.XResolution") == "180/1"; },
       "the EXIF's resolution (180 dpi) has no place in a TIFF, whose resolution tags hold the photograph's 72 dpi"},
      {"XMP and IPTC beside a damaged EXIF",
       {{"blocks.png", "kkk"}, {"blocks.jpg", "kkk"}},
       [](const Run& r) {
         const auto tags = openTags(r.result);
         // The PNG of this row was given XMP but no IPTC, so the caption is asked for just when
         // the source is the JPEG.
         return valueOf<Exiv2::XmpKey>(tags->xmpData(), "Xmp.xmp.CreatorTool") == kCreatorTool &&
                (fs::path(r.source).extension() == ".png" ||
                 valueOf<Exiv2::IptcKey>(tags->iptcData(), "Iptc.Application2.Caption") == kCaption);
       },
       ""},
      {"a damaged EXIF",
       {{"blocks.png", "nnn"}, {"blocks.jpg", "nnn"}},
       [&](const Run& r) { return exif(r, "Exif.Image.Make") != "(none)"; },
       "the EXIF is damaged and is not kept"},
      {"gAMA",
       {{"blocks.png", "knn"}},
       [&](const Run& r) { return r.holdsChunk("gAMA", gama); },
       "the PNG chunks gAMA"},
      {"sRGB", {{"blocks.png", "knn"}}, [&](const Run& r) { return r.holdsChunk("sRGB", srgb); }, "sRGB have no place"},
      {"cHRM",
       {{"blocks.png", "knk"}},
       [&](const Run& r) {
         // A TIFF has no cHRM chunk but has tags for the same eight numbers, so the check there is
         // for those tags. A JPEG has neither, and the lookup for the chunk finds nothing in it.
         return r.format() == "tif"
                    ? near(tiffChromaticities(r.result), {0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f})
                    : r.holdsChunk("cHRM", chrm);
       },
       "cHRM"},
      {"sBIT and tIME",
       {{"blocks.png", "nnn"}},
       [](const Run& r) {
         for (const auto& chunk : pngChunks(bytesOf(r.result)))
           if (chunk.first == "sBIT" || chunk.first == "tIME") return true;
         return false;
       },
       "the PNG chunks sBIT and tIME"},
      {"a text chunk whose checksum is wrong",
       {{"blocks.png", "nnn"}},
       [](const Run& r) { return r.holdsChunk("tEXt", text("Source", "flatbed scanner")); },
       "the PNG text \"Source\" is damaged and is not kept (its checksum is wrong)"},
      {"a compressed text of a compression method PNG does not define",
       {{"blocks.png", "nnn"}},
       [](const Run& r) {
         for (const auto& chunk : pngChunks(bytesOf(r.result)))
           if (chunk.second.rfind(text("Warning", ""), 0) == 0) return true;
         return false;
       },
       "the PNG text \"Warning\" is damaged and is not kept (its compression method 1 is none PNG defines)"},
      {"compressed text past what a result takes",
       {{"blocks.png", "knn"}},
       [&](const Run& r) {
         if (r.format() == "png") {
           int held = 0;
           for (const auto& chunk : pngChunks(bytesOf(r.result)))
             held += chunk.first == "zTXt" && chunk.second.rfind(text("Description", ""), 0) == 0;
           // The eight texts are kept in a PNG though together they pass the 4 MB: that bound is
           // expected to matter just for a JPEG's comments and a TIFF's description, where three
           // letters in a row would show that a part had slipped through.
           return held == 8;
         }
         if (r.format() == "jpg") return jpegComments(r.result).find("ddd") != std::string::npos;
         return tiffText(r.result, TIFFTAG_IMAGEDESCRIPTION).find("ddd") != std::string::npos;
       },
       "the PNG text \"Description\" (the result's comments and text would pass 4 MB"},
      {"a comment holding a zero byte",
       {{"blocks.jpg", "nkn"}},
       [&](const Run& r) {
         if (r.format() == "jpg") return jpegComments(r.result) == zeroComment + "|";
         if (r.format() == "tif")
           return tiffText(r.result, TIFFTAG_IMAGEDESCRIPTION).find("by hand") != std::string::npos;
         for (const auto& chunk : pngChunks(bytesOf(r.result)))
           if (chunk.second.find("by hand") != std::string::npos) return true;
         return false;
       },
       "a JPEG comment of 15 bytes is cut at its zero byte: the 7 bytes after it have no place"},
      {"an APP12 segment",
       {{"blocks.jpg", "nnn"}},
       [](const Run& r) {
         if (r.format() == "jpg")
           for (const auto& segment : jpegSegments(bytesOf(r.result)))
             if (segment.first == 0xEC) return true;
         return false;
       },
       "the JPEG segment APP12 \"Ducky\""},
      {"Photoshop resources beside the IPTC",
       {{"blocks.jpg", "nnn"}},
       [&](const Run& r) {
         // A result may hold a segment of this marker for its IPTC, so finding one proves nothing.
         // The check looks inside for the bytes of the resource itself.
         if (r.format() == "jpg")
           for (const auto& [marker, payload] : jpegSegments(bytesOf(r.result)))
             if (marker == 0xED && payload.find(resolutionInfo) != std::string::npos) return true;
         return false;
       },
       "the Photoshop resources (16 bytes) of the APP13 segment"},
      {"the EXIF's thumbnail",
       {{"camera.jpg", "nnn"}},
       [&](const Run& r) { return exif(r, "Exif.Thumbnail.Compression") != "(none)"; },
       "the EXIF's thumbnail (it shows the photograph before the filter)"},
      {"an EXIF directory whose place lies outside the file, beside the intact first directory",
       {{"camera.jpg", "nnn"}},
       [&](const Run& r) {
         // Turned round compared with the other rows: since 'n' expects false, the row passes when
         // the first directory's Make is there and no pointer to the Photo directory is left.
         // Losing the intact directory along with the damaged one would make this true and fail.
         return exif(r, "Exif.Image.Make") != "Orvane test camera" || exif(r, "Exif.Image.ExifTag") != "(none)";
       },
       "the EXIF's Photo directory is damaged and is not kept"},
      {"a pHYs, a tRNS and a tIME whose checksums are wrong",
       {{"chunks.png", "nnn"}},
       [](const Run& r) {
         for (const auto& chunk : pngChunks(bytesOf(r.result)))
           if (chunk.first == "tIME") return true;
         // The tIME is looked for as a chunk, the other two by what they would do: a pHYs taken in
         // spite of its checksum would give the image a resolution, and a tRNS would give it
         // alpha.
         return r.image.resolution.held() || !r.image.alpha.empty();
       },
       "the PNG chunks pHYs, tRNS and tIME are damaged (their checksums are wrong)"},
      {"an iCCP whose checksum is wrong",
       {{"chunks.png", "nnn"}},
       [](const Run& r) { return !r.image.icc.empty(); },
       "the embedded colour profile is damaged: its iCCP chunk's checksum is wrong"},
      {"an eXIf whose checksum is wrong",
       {{"chunks.png", "nnn"}},
       [&](const Run& r) { return exif(r, "Exif.Image.Make") != "(none)"; },
       "the EXIF is damaged and is not kept (its eXIf chunk's checksum is wrong)"},
      {"a pHYs of 10 bytes",
       {{"blocks.png", "nnn"}},
       [](const Run& r) { return r.image.resolution.held(); },
       "the PNG chunk pHYs is damaged (it holds 10 bytes, not 9)"},
      {"a tRNS of 4 bytes in an RGB image",
       {{"blocks.png", "nnn"}},
       [](const Run& r) { return !r.image.alpha.empty(); },
       "the PNG chunk tRNS is damaged (it holds 4 bytes, not the 6 of an RGB image)"},
      // Readers show such pixels as black, as libpng reads them.
      {"pixels that index past the palette",
       {{"palette.png", "nnn"}},
       [](const Run& r) {
         // The last pixel, black to within a JPEG's loss.
         return std::any_of(r.image.rgb.end() - 3, r.image.rgb.end(), [](std::uint16_t v) { return v > 24; });
       },
       "the pixels use palette entries the file does not hold (entries up to 7, of a palette of 3 colours); they "
       "are shown as black"},
      {"an empty JPEG comment",
       {{"progressive.jpg", "kkn"}},
       [](const Run& r) {
         if (r.format() == "jpg") return jpegComments(r.result).rfind("|", 0) == 0;
         return r.format() == "png" && r.holdsChunk("tEXt", text("Comment", ""));
       },
       "an empty JPEG comment has no place in a TIFF"},
      {"a comment between a progressive JPEG's scans",
       {{"progressive.jpg", "kkk"}},
       [](const Run& r) {
         // Asks for both comments in the order they had in the file, the empty one from before the
         // frame first. In a TIFF the empty one has no place, so the description is free for this
         // one.
         if (r.format() == "jpg") return jpegComments(r.result) == "|between scans|";
         if (r.format() == "tif") return tiffText(r.result, TIFFTAG_IMAGEDESCRIPTION) == "between scans";
         return r.holdsChunk("tEXt", text("Comment", "between scans"));
       },
       "between scans"},
      {"an application segment between a progressive JPEG's scans",
       {{"progressive.jpg", "nnn"}},
       [](const Run& r) {
         if (r.format() == "jpg")
           for (const auto& segment : jpegSegments(bytesOf(r.result)))
             if (segment.first == 0xEC) return true;
         return false;
       },
       "the JPEG segment APP12 \"Ducky\" after the first scan's coded data"},
      {"an IPTC resource that declares more bytes than it holds",
       {{"iptc.jpg", "nnn"}, {"iptc.tif", "nnn"}, {"iptc-big.tif", "nnn"}},
       [](const Run& r) {
         return valueOf<Exiv2::IptcKey>(openTags(r.result)->iptcData(), "Iptc.Application2.Caption") == kCaption;
       },
       "the IPTC is damaged and is not kept (its resource declares 115 bytes, past the 15"},
      {"a TIFF's private tags of every type",
       {{"private.tif", "kkk"}, {"big-endian.tif", "kkk"}},
       [&](const Run& r) {
         return exif(r, "Exif.Image.0xfde9") == "123456789" && exif(r, "Exif.Image.0xfdea") == "-1234" &&
                exif(r, "Exif.Image.0xfdeb") == "1.5" && exif(r, "Exif.Image.0xfdec") == "2.25" &&
                exif(r, "Exif.Image.0xfded") == "private text";
       },
       "0xfde"},
      {"a big-endian BigTIFF's IPTC written as LONGs",
       {{"big-endian.tif", "kkk"}},
       [](const Run& r) {
         return valueOf<Exiv2::IptcKey>(openTags(r.result)->iptcData(), "Iptc.Application2.Caption") == kCaption;
       },
       "IPTC"},
      {"a BigTIFF's resolution of 1/4294967295 dpi",
       {{"big-endian.tif", "kkn"}},
       [&](const Run& r) { return exif(r, "Exif.Image.XResolution") == "1/4294967295"; },
       "the EXIF's resolution (2.328306437e-10 dpi)"},
  };

  // The first of each pair is the key that the rows use, and is not derived from the file's name:
  // "big" and "text" are a TIFF and a JPEG. A key used in a row but absent from this list is not
  // looked up, so what that row expects of it goes unchecked.
  const std::pair<std::string, std::string> sources[] = {{"png", png},
                                                         {"jpg", jpeg},
                                                         {"tif", tiff},
                                                         {"big", bigTiff},
                                                         {"text", textResolution},
                                                         {"two", twoResolutions},
                                                         {"unit", unitResolution},
                                                         {"blocks.png", blocksPng},
                                                         {"blocks.jpg", blocksJpeg},
                                                         {"camera.jpg", cameraJpeg},
                                                         {"chunks.png", damagedChunks},
                                                         {"palette.png", pastPalette},
                                                         {"progressive.jpg", progressive},
                                                         {"iptc.jpg", cutIptcJpeg},
                                                         {"iptc.tif", cutIptcTiff},
                                                         {"iptc-big.tif", cutIptcBigTiff},
                                                         {"private.tif", privateTags},
                                                         {"big-endian.tif", bigEndianBig}};
  for (const auto& [from, source] : sources) {
    for (const char* name : {"r.png", "r.jpg", "r.tif"}) {
      Run r{source, path(name), "", {}};
      const auto result = run(source, r.result);
      ASSERT_EQ(result.exitCode, 0) << result.err;
      r.err = result.err;
      // Each result also has to be a file that the host itself reads without an error, whatever
      // damage its source had.
      ASSERT_EQ(host::readImageFile(r.result, r.image), "");
      const int column = r.format() == "png" ? 0 : r.format() == "jpg" ? 1 : 2;
      // The warning is in the run's own words, and names nothing a result carries.
      EXPECT_EQ(r.err.find("does not look like"), std::string::npos) << r.err;
      // For the sources not called blocks, the warning may not use this phrase at all, so a new
      // message with it fails here even if no row covers the thing it is about.
      if (!from.starts_with("blocks")) {
        EXPECT_EQ(r.err.find("(the host carries"), std::string::npos) << from << " into " << name << r.err;
      }
      for (const Row& row : rows) {
        const auto listed = row.expected.find(from);
        // A source that the row does not list counts as '-' for the three formats and is passed
        // over. A new source therefore needs its key in each row that is to check it.
        const char expected = listed == row.expected.end() ? '-' : listed->second[column];
        if (expected == '-') continue;
        const std::string where = std::string(row.what) + ": " + source + " into " + r.format() + "\n" + r.err;
        // These are EXPECTs, so one run reports each row that fails. The text carries the row, the
        // source, the result's format and the whole warning, which is enough to place a failure
        // among the many combinations.
        EXPECT_EQ(row.kept(r), expected == 'k') << where;
        if (expected == 'n') {
          EXPECT_NE(r.err.find(row.named), std::string::npos) << where;
        }
      }
    }
  }
}

// The colour profile is read with the pixels, and a damaged one is named as such: a JPEG whose
// profile segments are damaged (two of 7 bytes, one after the frame header) holds no damaged
// metadata for that, and keeps its EXIF and IPTC beside the profile it loses.
TEST_F(ResultKeeps, ADamagedProfileIsNamedAsTheProfileAlone) {
  const ImageFile image = pattern(12, 8, false);
  const auto profileSegment = [](int sequence, const std::string& bytes) {
    // A profile is split over numbered segments: a signature of 12 bytes with its closing zero,
    // the segment's number, and how many there are, here 2. With 7 bytes of profile the payload is
    // 21 bytes and the declared length 23.
    const std::string payload = std::string("ICC_PROFILE", 12) + static_cast<char>(sequence) + '\2' + bytes;
    std::string segment = {'\xFF', '\xE2', static_cast<char>((payload.size() + 2) >> 8),
                           static_cast<char>(payload.size() + 2)};
    return segment + payload;
  };
  // The first after the application segments, the second after the frame header.
  const auto damageProfile = [&](const std::string& p) {
    Bytes j = bytesOf(p);
    std::size_t afterApplication = 0, afterFrame = 0;
    // Steps from segment to segment up to the first scan, behind which there are no lengths to
    // step by. It remembers where the last application segment ended and where the baseline frame
    // header (0xC0) did.
    for (std::size_t at = 2; at + 4 <= j.size() && j[at] == 0xFF && j[at + 1] != 0xDA;) {
      const std::size_t end = at + 2 + (std::size_t{j[at + 2]} << 8 | j[at + 3]);
      if (j[at + 1] >= 0xE0 && j[at + 1] <= 0xEF) afterApplication = end;
      if (j[at + 1] == 0xC0) afterFrame = end;
      at = end;
    }
    // Fails as well when no frame header was found, since `afterFrame` is then still 0.
    ASSERT_GT(afterFrame, afterApplication);
    // The later place is filled first. The other way round, the first insertion would move
    // everything behind it, and `afterFrame` would no longer be the end of the frame header.
    const std::string second = profileSegment(2, "defghij");
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(afterFrame), second.begin(), second.end());
    // A profile starts with its own size in four bytes, big-endian. Here they say 0x200, so 512
    // bytes, while the two segments hold 14 together.
    const std::string first = profileSegment(1, std::string("\0\0\2\0abc", 7));
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(afterApplication), first.begin(), first.end());
    testsupport::writeFileBytes(p, j);
  };
  const std::string bare = path("bare.jpg"), tagged = path("tagged.jpg");
  ASSERT_EQ(host::writeImageFile(bare, image, FileFormat::jpeg), "");
  damageProfile(bare);
  ASSERT_EQ(host::writeImageFile(tagged, image, FileFormat::jpeg), "");
  // The tags go in before the damage, so exiv2 rewrites a sound file and the profile segments stay
  // exactly where damageProfile puts them.
  tagWithExiv2(tagged, false, false);
  damageProfile(tagged);
  for (const std::string& source : {bare, tagged})
    for (const char* result : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(result);
      const auto r = run(source, output);
      const std::string into = source + " into " + result + "\n" + r.err;
      ASSERT_EQ(r.exitCode, 0) << into;
      // The damage must be told as the profile's, and the two checks after this one keep it from
      // being told a second time as damaged metadata or as a segment that has no place.
      EXPECT_NE(r.err.find("the embedded colour profile is damaged"), std::string::npos) << into;
      EXPECT_EQ(r.err.find("metadata"), std::string::npos) << into;
      EXPECT_EQ(r.err.find("ICC"), std::string::npos) << into;
      if (source == tagged) {
        EXPECT_EQ(exifValue(output, "Exif.Image.Make"), "Orvane test camera") << into;
        EXPECT_EQ(valueOf<Exiv2::IptcKey>(openTags(output)->iptcData(), "Iptc.Application2.Caption"), kCaption) << into;
      }
    }
}

// Whatever bytes a file's text holds, none acts on the terminal: a keyword or an EXIF text holding
// an escape sequence and a line break, a Latin-1 control byte, a byte that is no UTF-8, a
// profile's description that would set the terminal's title, reach the messages escaped, each
// message on its own line, and a keyword's Latin-1 letters as UTF-8.
TEST_F(ResultKeeps, NoControlByteOfAFileReachesTheTerminal) {
  const ImageFile image = pattern(12, 8, false);
  const std::string keywords = path("keywords.png");
  ASSERT_EQ(host::writeImageFile(keywords, image, FileFormat::png), "");
  // The three keywords show two outcomes. Those with control bytes, 1B and a line break in the
  // first and 9B in the second, are called damaged and shown with escapes. The third has an
  // ordinary Latin-1 letter, so it is merely without a place in a JPEG and appears as UTF-8.
  addPngChunks(keywords, {pngChunk("tEXt", text("Red\x1b[31m\nLine", "x")), pngChunk("tEXt", text("Esc\x9b", "x")),
                          pngChunk("tEXt", text("Caf\xe9", "x"))});
  const std::string exifText = path("exif.jpg");
  ASSERT_EQ(host::writeImageFile(exifText, image, FileFormat::jpeg), "");
  // The text stands where a fraction belongs, so the warning has to quote it. It holds an escape
  // byte, a line break and FF, a byte that does not occur in UTF-8.
  const Exiv2::AsciiValue escape("\x1b[31m300\n\xff");
  setExifResolution(exifText, escape, escape, Exiv2::UShortValue(2));
  const std::string described = path("described.png");
  ImageFile withProfile = image;
  withProfile.icc = testsupport::wideGamutProfile("\x1b]0;Wide\x07 test RGB");
  ASSERT_EQ(host::writeImageFile(described, withProfile, FileFormat::png), "");
  const struct Case {
    std::string source;
    const char* result;
    std::vector<std::string> shown;
  } cases[] = {
      {keywords,
       "r.jpg",
       {"the PNG text \"Red\\x1b[31m\\x0aLine\" is damaged", "the PNG text \"Esc\\x9b\" is damaged",
        "the PNG text \"Caf\xc3\xa9\" has no place in a JPEG"}},
      {exifText, "r.png", {"its XResolution is the text \"\\x1b[31m300\\x0a\\xff\", not a rational number"}},
      {described, "r.tif", {"profile \"\\x1b]0;Wide\\x07 test RGB\""}},
  };
  for (const Case& c : cases) {
    const auto r = run(c.source, path(c.result));
    // Both streams are joined because the texts come out in different ones, and a control byte
    // would act on the terminal from either.
    const std::string said = r.out + r.err;
    ASSERT_EQ(r.exitCode, 0) << c.source << "\n" << said;
    for (const std::string& shown : c.shown) EXPECT_NE(said.find(shown), std::string::npos) << shown << "\n" << said;
    // Every line is the host's own, and holds UTF-8 without a control character (C0, DEL, C1).
    std::size_t lineStart = 0;
    for (std::size_t at = 0; at < said.size();) {
      // Gives 0 past the end, so a character cut off at the end of the output fails as a missing
      // continuation byte instead of being read beyond the string.
      const auto byte = [&](std::size_t i) { return i < said.size() ? static_cast<unsigned char>(said[i]) : 0; };
      // The first byte tells how long a UTF-8 character is. A length of 0 marks a byte that can't
      // begin one: a continuation byte, C0, C1, or F5 and above. A bare 9B fails here, while C3 A9
      // counts as one character of two bytes.
      const std::size_t length = byte(at) < 0x80                       ? 1
                                 : byte(at) >= 0xC2 && byte(at) < 0xE0 ? 2
                                 : byte(at) >= 0xE0 && byte(at) < 0xF0 ? 3
                                 : byte(at) >= 0xF0 && byte(at) < 0xF5 ? 4
                                                                       : 0;
      bool valid = length > 0;
      for (std::size_t k = 1; valid && k < length; ++k) valid = (byte(at + k) & 0xC0) == 0x80;
      // The control characters 80 to 9F are two bytes in UTF-8, C2 and then the value, so 9B
      // written as proper UTF-8 passes the length check but is caught here. Tabs and carriage
      // returns count as control characters too; the line break is the one exception.
      const bool control =
          (byte(at) < 0x20 && byte(at) != '\n') || byte(at) == 0x7F || (byte(at) == 0xC2 && byte(at + 1) < 0xA0);
      ASSERT_TRUE(valid && !control) << c.source << ": byte " << at << "\n" << said;
      if (byte(at) == '\n') {
        // A line break that came from a file would start a line with the file's own words, such as
        // "Line" from the first keyword, and not with one of the host's two openings.
        const std::string line = said.substr(lineStart, at - lineStart);
        EXPECT_TRUE(line.starts_with("lumeno-host: ") || line.starts_with("result: ")) << line;
        lineStart = at + 1;
      }
      // The assertion above has made sure that the length is at least 1, so the loop moves on with
      // each turn.
      at += length;
    }
  }
}

// Photographs of a few kilobytes whose metadata would cost gigabytes and minutes to read and to
// write: a PNG whose compressed XMP holds 300,000 list items, and one whose compressed IPTC raw
// profile holds 200,000 datasets. Each run into each format names the block it does not read,
// and keeps the pixels and the photograph's other metadata.
TEST_F(ResultKeeps, AMetadataBlockPastWhatTheHostReadsIsNamedAndTheRestKept) {
  std::string items;
  // An item has 18 bytes, so the list is 5.4 million bytes long, but it is one short piece
  // repeated and compresses to a few kilobytes.
  for (int i = 0; i < 300000; ++i) items += "<rdf:li>k</rdf:li>";
  const std::string packet =
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>" +
      items + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
  // ImageMagick's raw profile: its kind, its length, and its bytes in hexadecimal.
  std::string profile = "\niptc\n 1200000";
  for (int i = 0; i < 200000; ++i) profile += "\n1c0219000166";  // a keyword of one letter
  profile += "\n";
  const std::string xmpSource = path("xmp.png"), iptcSource = path("iptc.png");
  // Each source gets an orientation and one more kind of metadata, other than the one whose block
  // is too large: the file with the large XMP has an IPTC caption, and the other way round. That
  // is how the test sees that losing one block does not take the rest with it.
  for (const std::string& source : {xmpSource, iptcSource}) {
    ASSERT_EQ(host::writeImageFile(source, pattern(24, 16, false), FileFormat::png), "");
    const auto image = Exiv2::ImageFactory::open(source);
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    image->setExifData(exif);
    if (source == xmpSource) {
      Exiv2::IptcData iptc;
      iptc["Iptc.Application2.Caption"] = kCaption;
      image->setIptcData(iptc);
    } else {
      Exiv2::XmpData xmp;
      xmp["Xmp.xmp.CreatorTool"] = kCreatorTool;
      image->setXmpData(xmp);
    }
    image->writeMetadata();
  }
  // Added after exiv2 has written its tags, so that exiv2 need not read a file with the large
  // block in it.
  addPngChunks(
      xmpSource,
      {pngChunk("iTXt", text("XML:com.adobe.xmp", std::string("\1\0\0\0", 4) + compressed(packet)))});
  addPngChunks(iptcSource,
               {pngChunk("zTXt", text("Raw profile type iptc", std::string(1, '\0') + compressed(profile)))});
  // Read from one source but used for both, as both were written from the same pattern.
  ImageFile pixels;
  ASSERT_EQ(host::readImageFile(xmpSource, pixels), "");
  const struct {
    std::string source;
    const char* named;
    const char* key;  // of what else it holds
    const char* value;
  } cases[] = {
      {xmpSource, "the XMP of the text chunk \"XML:com.adobe.xmp\" is too large to be read (300009 items in ",
       "Iptc.Application2.Caption", kCaption},
      {iptcSource, "the IPTC of the text chunk \"Raw profile type iptc\" is too large to be read (200000 datasets in ",
       "Xmp.xmp.CreatorTool", kCreatorTool},
  };
  for (const auto& c : cases) {
    for (const char* name : {"r.png", "r.tif", "r.jpg"}) {
      const std::string where = c.source + " into " + name;
      const auto r = run(c.source, path(name));
      ASSERT_EQ(r.exitCode, 0) << where << r.err;
      EXPECT_NE(r.err.find(c.named), std::string::npos) << where << r.err;
      const auto tags = openTags(path(name));
      EXPECT_EQ(valueOf<Exiv2::ExifKey>(tags->exifData(), "Exif.Image.Orientation"), "6") << where;
      // The first letter of the key picks the kind of metadata. The table has keys for XMP and
      // IPTC, so whatever does not begin with 'X' is looked up as IPTC.
      const std::string other = c.key[0] == 'X' ? valueOf<Exiv2::XmpKey>(tags->xmpData(), c.key)
                                                : valueOf<Exiv2::IptcKey>(tags->iptcData(), c.key);
      EXPECT_EQ(other, c.value) << where;
      // The large block may not arrive in part either: neither a subject nor a keyword is to be
      // found in the result, whichever source it came from.
      EXPECT_EQ(valueOf<Exiv2::XmpKey>(tags->xmpData(), "Xmp.dc.subject"), "(none)") << where;
      EXPECT_EQ(valueOf<Exiv2::IptcKey>(tags->iptcData(), "Iptc.Application2.Keywords"), "(none)") << where;
      ImageFile result;
      ASSERT_EQ(host::readImageFile(path(name), result), "") << where;
      // JPEG loses a little in each sample, so an exact comparison makes sense for the two
      // lossless results and not for this one.
      if (std::string(name) != "r.jpg") {
        EXPECT_EQ(result.rgb, pixels.rgb) << where;
      }
    }
  }
}
