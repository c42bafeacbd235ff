// What the host's readers and writers must get right where a slip would still give a plausible
// file: a density in centimetres, a TIFF written most significant byte first, UTF-8 that ends a
// comment, the checksum of each chunk it writes, a compressed text cut short, a text longer than
// a comment segment, which EXIF tags a JPEG result leaves out, resolutions and colour chunks at the
// edges of what their formats define, an XMP packet without properties, and a BigTIFF's EXIF beside
// its Interoperability directory. The fixtures are put together byte by byte or with the format
// libraries, and the results read back the same way.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/imagefile.h"
#include "host/phototext.h"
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
using testsupport::fileBytes;
using testsupport::pngChunk;
using testsupport::pngChunks;

ImageFile pattern(int width, int height) {
  ImageFile image;
  image.width = width;
  image.height = height;
  for (int i = 0; i < width * height * 3; ++i) image.rgb.push_back(static_cast<std::uint16_t>(i * 37 % 256));
  return image;
}

// Letters in no repeating order, so that a part out of place or missing shows.
std::string letters(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(n, ' ');
  for (char& c : text) c = static_cast<char>('a' + random() % 26);
  return text;
}

// The payloads of a JPEG's comment segments before its coded data.
std::vector<std::string> jpegComments(const Bytes& jpeg) {
  std::vector<std::string> comments;
  for (const auto& [marker, payload] : testsupport::jpegSegments(jpeg))
    if (marker == 0xFE) comments.push_back(payload);
  return comments;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

// A camera's EXIF, without a resolution, plus what `add` puts in.
void tagExif(const std::string& path, const std::function<void(Exiv2::ExifData&)>& add = {}) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
  exif["Exif.Image.Make"] = "Orvane test camera";
  if (add) add(exif);
  image->setExifData(exif);
  image->writeMetadata();
}

Exiv2::ExifData exifOf(const std::string& path) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  return image->exifData();
}

std::string exifValue(const Exiv2::ExifData& exif, const char* key) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  return found == exif.end() ? "(none)" : found->toString();
}

class ReaderPins : public testsupport::KeptPixelsRun {
 protected:
  ReaderPins() : KeptPixelsRun("pins") {}
};

}  // namespace

// JFIF counts dots per centimetre too (unit 2): 118 across and 59 down reach every result in
// centimetres, as 11800 and 5900 a metre in a PNG, and in the EXIF the result is given.
TEST_F(ReaderPins, AJfifDensityInDotsPerCentimetreReachesEveryFormat) {
  const std::string input = path("dpcm.jpg");
  ASSERT_EQ(host::writeImageFile(input, pattern(12, 8), FileFormat::jpeg), "");
  testsupport::setJfifDensity(input, {2, 118, 59});
  tagExif(input);
  std::string perMetre;
  for (std::uint32_t v : {11800u, 5900u})
    for (int s = 24; s >= 0; s -= 8) perMetre += static_cast<char>(v >> s);
  perMetre += '\1';
  for (const char* name : {"r.png", "r.jpg", "r.tif"}) {
    SCOPED_TRACE(name);
    const std::string output = path(name);
    const auto r = run(input, output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string format = fs::path(output).extension().string();
    if (format == ".png") {
      std::string phys = "(none)";
      for (const auto& [type, data] : pngChunks(fileBytes(output)))
        if (type == "pHYs") phys = data;
      EXPECT_EQ(phys, perMetre);
    } else if (format == ".jpg") {
      EXPECT_EQ(testsupport::jfifDensity(output), (testsupport::Density{2, 118, 59}));
    } else {
      EXPECT_EQ(testsupport::tiffResolution(output), (testsupport::TiffResolution{118, 59, RESUNIT_CENTIMETER}));
    }
    if (format != ".tif") {
      const Exiv2::ExifData exif = exifOf(output);
      EXPECT_EQ(exifValue(exif, "Exif.Image.XResolution"), "118/1");
      EXPECT_EQ(exifValue(exif, "Exif.Image.YResolution"), "59/1");
      EXPECT_EQ(exifValue(exif, "Exif.Image.ResolutionUnit"), "3");
    }
  }
}

// A TIFF written most significant byte first ("MM") is as much a TIFF as one written least
// significant byte first: classic or BigTIFF, its 16-bit samples and its resolution are read as
// written.
TEST_F(ReaderPins, BigEndianTiffsAreReadAsWritten) {
  constexpr int kWidth = 5, kHeight = 3;
  std::vector<std::uint16_t> samples(kWidth * kHeight * 3);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 4099 + 258);
  for (const char* mode : {"wb", "w8b"}) {
    SCOPED_TRACE(mode);
    const std::string file = path("big-endian.tif");
    TIFF* t = TIFFOpen(file.c_str(), mode);
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    for (int y = 0; y < kHeight; ++y) {
      // libtiff puts the samples of a row in the file's byte order in place.
      std::vector<std::uint16_t> row(samples.begin() + y * kWidth * 3, samples.begin() + (y + 1) * kWidth * 3);
      TIFFWriteScanline(t, row.data(), y, 0);
    }
    TIFFClose(t);
    ASSERT_EQ(fileBytes(file)[0], 'M');

    ImageFile read;
    ASSERT_EQ(host::readImageFile(file, read), "");
    ASSERT_EQ(read.width, kWidth);
    ASSERT_EQ(read.height, kHeight);
    EXPECT_EQ(read.bits, 16);
    std::vector<std::uint16_t> expected;
    for (std::uint16_t v : samples) expected.push_back(host::fileToHost16(v));
    EXPECT_TRUE(std::equal(read.rgb.begin(), read.rgb.end(), expected.begin(), expected.end()));
    EXPECT_EQ(read.resolution.x, 300);
    EXPECT_EQ(read.resolution.y, 150);
    EXPECT_EQ(read.resolution.unit, host::Resolution::Unit::inch);
  }
}

// A comment is UTF-8 where every character is whole, the last one included; else it is Latin-1.
TEST(CommentText, UtfEightUpToItsLastByteIsKeptAndAnyOtherIsLatinOne) {
  const struct {
    const char* comment;
    const char* utf8;
  } cases[] = {
      {"Caf\xC3\xA9", "Caf\xC3\xA9"},                        // two bytes, last
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},                      // three bytes, the whole comment
      {"smile \xF0\x9F\x98\x80", "smile \xF0\x9F\x98\x80"},  // four bytes, last
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},            // first and last
      {"Caf\xE9", "Caf\xC3\xA9"},                            // Latin-1
      {"Caf\xC3", "Caf\xC3\x83"},                            // a character cut at the end
      {"\xE2\x82", "\xC3\xA2\xC2\x82"},                      // three bytes cut to two
      {"ok \xF0\x9F\x98", "ok \xC3\xB0\xC2\x9F\xC2\x98"},    // four bytes cut to three
  };
  for (const auto& c : cases) EXPECT_EQ(host::commentAsUtf8(c.comment), c.utf8) << c.comment;
}

// Every chunk of a PNG result holds its checksum, the host's own among them: the eXIf chunk and
// the text chunks a JPEG's comments become (UTF-8 in iTXt, its last character included), and
// the text chunks of a PNG, copied.
TEST_F(ReaderPins, EveryChunkOfAPngResultHoldsItsChecksum) {
  const std::string jpeg = path("commented.jpg");
  ASSERT_EQ(host::writeImageFile(jpeg, pattern(12, 8), FileFormat::jpeg), "");
  tagExif(jpeg);
  Bytes j = fileBytes(jpeg);
  Bytes comments;
  for (const std::string c : {"plain words", "Caf\xC3\xA9"}) {
    comments.insert(comments.end(), {0xFF, 0xFE, 0, static_cast<unsigned char>(c.size() + 2)});
    comments.insert(comments.end(), c.begin(), c.end());
  }
  j.insert(j.begin() + 2, comments.begin(), comments.end());
  testsupport::writeFileBytes(jpeg, j);

  const std::string png = path("texts.png");
  ASSERT_EQ(host::writeImageFile(png, pattern(12, 8), FileFormat::png), "");
  tagExif(png);
  addPngChunks(png, {pngChunk("tEXt", std::string("Author") + '\0' + "Orvane"),
                     pngChunk("zTXt", std::string("Comment") + '\0' + '\0' + testsupport::zlibCompressed("packed")),
                     pngChunk("iTXt", std::string("Title") + '\0' + std::string(4, '\0') + "\xC3\x9C")});

  const struct {
    std::string source;
    std::vector<std::pair<std::string, std::string>> expected;  // beside the eXIf chunk
  } cases[] = {
      {jpeg,
       {{"tEXt", std::string("Comment") + '\0' + "plain words"},
        {"iTXt", std::string("Comment") + '\0' + std::string(4, '\0') + "Caf\xC3\xA9"}}},
      {png,
       {{"tEXt", std::string("Author") + '\0' + "Orvane"},
        {"iTXt", std::string("Title") + '\0' + std::string(4, '\0') + "\xC3\x9C"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string output = path("r.png");
    const auto r = run(c.source, output);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Bytes result = fileBytes(output);
    EXPECT_EQ(testsupport::pngChecksumProblems(result), "");
    const auto chunks = pngChunks(result);
    int exif = 0;
    for (const auto& chunk : chunks) exif += chunk.first == "eXIf";
    EXPECT_EQ(exif, 1);
    for (const auto& wanted : c.expected)
      EXPECT_TRUE(std::find(chunks.begin(), chunks.end(), wanted) != chunks.end())
          << "no " << wanted.first << " chunk holding " << wanted.second;
  }
}

// A compressed text whose stream is cut short, in its checksum or in its data, is named and
// left out: never taken as the text it would have been, nor as the part it holds.
TEST_F(ReaderPins, ACompressedTextCutShortIsNamedNotReadShort) {
  const std::string whole = testsupport::zlibCompressed(letters(3000, 1));
  const struct {
    const char* what;
    std::string stream;
  } cuts[] = {
      {"cut in its checksum", whole.substr(0, whole.size() - 2)},
      {"cut in its data", whole.substr(0, whole.size() / 2)},
  };
  const struct {
    const char* type;
    const char* key;
    std::string head;  // between the key and the stream
  } chunks[] = {
      {"zTXt", "Description", std::string(2, '\0')},
      {"iTXt", "Comment", std::string(1, '\0') + '\1' + std::string(3, '\0')},
  };
  for (const auto& cut : cuts)
    for (const auto& chunk : chunks) {
      const std::string input = path("cut.png");
      ASSERT_EQ(host::writeImageFile(input, pattern(12, 8), FileFormat::png), "");
      addPngChunks(input, {pngChunk(chunk.type, chunk.key + chunk.head + cut.stream)});
      for (const char* name : {"r.jpg", "r.tif"}) {
        SCOPED_TRACE(std::string(chunk.type) + " " + cut.what + " into " + name);
        const std::string output = path(name);
        const auto r = run(input, output);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find(std::string("\"") + chunk.key + "\""), std::string::npos) << r.err;
        if (fs::path(output).extension() == ".jpg")
          EXPECT_TRUE(jpegComments(fileBytes(output)).empty());
        else
          EXPECT_EQ(testsupport::tiffText(output, TIFFTAG_IMAGEDESCRIPTION), "(none)");
      }
    }
}

// A text longer than a JPEG comment segment holds (65533 bytes) takes as many segments as it
// needs, and reads back whole and in order from them: into a JPEG result, and from that result
// into another.
TEST_F(ReaderPins, ATextLongerThanACommentSegmentReadsBackWhole) {
  for (std::size_t size : {std::size_t{1}, std::size_t{65533}, std::size_t{65534}}) {
    const std::string text = letters(size, 2);
    Bytes jpeg = {0xFF, 0xD8};
    const Bytes segments = host::jpegCommentSegments(text);
    jpeg.insert(jpeg.end(), segments.begin(), segments.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    const std::vector<std::string> comments = host::readJpegComments(jpeg);
    EXPECT_EQ(comments.size(), (size + 65532) / 65533) << size;
    EXPECT_EQ(joined(comments), text) << size;
  }

  const std::string text = letters(2 * 65533 + 1, 3);
  const std::string input = path("described.png");
  ASSERT_EQ(host::writeImageFile(input, pattern(12, 8), FileFormat::png), "");
  addPngChunks(input, {pngChunk("tEXt", std::string("Description") + '\0' + text)});
  std::string from = input;
  for (const char* name : {"first.jpg", "second.jpg"}) {
    SCOPED_TRACE(name);
    const auto r = run(from, path(name));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> comments = jpegComments(fileBytes(path(name)));
    ASSERT_EQ(comments.size(), 3u);
    EXPECT_EQ(comments[2].size(), 1u);
    EXPECT_TRUE(joined(comments) == text);
    from = path(name);
  }
}

// An EXIF some 2 KB past a JPEG's segment, in tags of 4 KB or less: a JPEG result leaves out
// the one tag largest in bytes, a list of 1000 numbers of 4 bytes, and nothing more, though a
// text of 3000 letters (more values, fewer bytes) would have made room as well.
TEST_F(ReaderPins, AJpegResultLeavesOutOnlyTheTagLargestInBytes) {
  const std::string input = path("tagged.tif");
  ASSERT_EQ(host::writeImageFile(input, pattern(16, 12), FileFormat::tiff), "");
  std::vector<std::string> texts;
  tagExif(input, [&](Exiv2::ExifData& exif) {
    Exiv2::ULongValue numbers;
    for (std::uint32_t i = 0; i < 1000; ++i) numbers.value_.push_back(i * 7919);
    exif.add(Exiv2::ExifKey("Exif.Image.0xc900"), &numbers);
    // What a JPEG's EXIF segment holds, and 2 KB past it.
    constexpr std::size_t kTarget = 0xFFFF - 8 + 2048;
    const auto bytes = [&exif] {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
      return blob.size();
    };
    for (int i = 1; bytes() < kTarget; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "Exif.Image.0x%04x", 0xc900 + i);
      texts.push_back(letters(std::min<std::size_t>(3000, kTarget - bytes() + 12), i));
      exif[key] = texts.back();
    }
  });
  ASSERT_GT(texts.size(), 15u);

  const std::string output = path("r.jpg");
  const auto r = run(input, output);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("the tag 0xc900 ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not fit in a JPEG's EXIF segment"), std::string::npos) << r.err;
  const Exiv2::ExifData exif = exifOf(output);
  EXPECT_EQ(exifValue(exif, "Exif.Image.0xc900"), "(none)");
  EXPECT_EQ(exifValue(exif, "Exif.Image.Orientation"), "6");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Exif.Image.0x%04zx", 0xc901 + i);
    EXPECT_TRUE(exifValue(exif, key) == texts[i]) << key << " is left out as well: " << r.err;
  }
}

namespace {

// pHYs: across and down per unit, unit 1 for metres, 0 for a ratio.
std::string physData(std::uint32_t x, std::uint32_t y, int unit) {
  std::string d;
  for (std::uint32_t v : {x, y})
    for (int s = 24; s >= 0; s -= 8) d += static_cast<char>(v >> s);
  return d + static_cast<char>(unit);
}

// The data of a PNG's first chunk of `type`; "(none)" without one.
std::string chunkData(const std::string& png, const std::string& type) {
  for (const auto& [t, data] : pngChunks(fileBytes(png)))
    if (t == type) return data;
  return "(none)";
}

// An 8-bit RGB TIFF written with libtiff alone, at the resolution given in dots per inch.
void writeTiffAt(const std::string& file, float x, float y) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 12);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 8);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, x);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, y);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  std::vector<unsigned char> row(12 * 3);
  for (std::uint32_t r = 0; r < 8; ++r) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 7 + r * 31);
    TIFFWriteScanline(t, row.data(), r, 0);
  }
  TIFFClose(t);
}

}  // namespace

// A resolution at the edges of what its format defines: an EXIF ResolutionUnit of 0 (just below
// EXIF's 1 to 3) is named and used nowhere, never taken for inches; a pHYs of 0 pixels per metre
// is named; a ratio holding a 0 is named as a ratio, never called pixels per metre; a resolution whose across and down
// differ reaches every result as both, with no word.
TEST_F(ReaderPins, AResolutionAtTheEdgesOfItsFormatIsTakenAsItsFormatDefinesIt) {
  const auto pngWith = [](std::string phys, std::function<void(Exiv2::ExifData&)> exif = {}) {
    return [phys, exif](const std::string& p) {
      ASSERT_EQ(host::writeImageFile(p, pattern(12, 8), FileFormat::png), "");
      if (exif) tagExif(p, exif);
      addPngChunks(p, {pngChunk("pHYs", phys)});
    };
  };
  const testsupport::Density none{0, 1, 1};
  const testsupport::TiffResolution noTiff{0, 0, 0};
  const testsupport::TiffResolution across300down150{300, 150, RESUNIT_INCH};
  struct Case {
    const char* what;
    const char* source;
    std::function<void(const std::string&)> make;
    std::string png;  // the PNG result's pHYs
    testsupport::Density jpeg;
    testsupport::TiffResolution tiff;
    const char* exifY;  // the PNG and JPEG results' EXIF YResolution
    const char* named;  // in every result's warning; "" where no resolution is named
  } cases[] = {
      {"an EXIF ResolutionUnit of 0", "unit0.jpg",
       [](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, pattern(12, 8), FileFormat::jpeg), "");
         tagExif(p, [](Exiv2::ExifData& exif) {
           exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
           exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
           exif["Exif.Image.ResolutionUnit"] = std::uint16_t{0};
         });
       },
       "(none)", none, noTiff, "(none)", "the EXIF's resolution (its ResolutionUnit is 0, which EXIF does not define)"},
      {"a pHYs of 0 pixels per metre down", "zero.png", pngWith(physData(11811, 0, 1)), "(none)", none, noTiff,
       "(none)", "the resolution is not used: the pHYs chunk gives 0 pixels per metre"},
      {"a pHYs ratio of 0:5", "ratio.png", pngWith(physData(0, 5, 0)), "(none)", none, noTiff, "(none)",
       "the resolution is not used: the pHYs chunk gives a ratio of 0:5, which holds a 0"},
      {"a JFIF ratio of 0:0", "ratio.jpg",
       [](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, pattern(12, 8), FileFormat::jpeg), "");
         testsupport::setJfifDensity(p, {0, 0, 0});
       },
       "(none)", none, noTiff, "(none)",
       "the resolution is not used: the JFIF density gives a ratio of 0:0, which holds a 0"},
      {"a pHYs of 300 x 150 dpi beside the EXIF's same",
       "wide.png",
       pngWith(physData(11811, 5906, 1),
               [](Exiv2::ExifData& exif) {
                 exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
                 exif["Exif.Image.YResolution"] = Exiv2::URational(150, 1);
                 exif["Exif.Image.ResolutionUnit"] = std::uint16_t{2};
               }),
       physData(11811, 5906, 1),
       {1, 300, 150},
       across300down150,
       "150/1",
       ""},
      {"a JFIF density of 300 x 150 dpi beside an EXIF without a resolution",
       "wide.jpg",
       [](const std::string& p) {
         ASSERT_EQ(host::writeImageFile(p, pattern(12, 8), FileFormat::jpeg), "");
         testsupport::setJfifDensity(p, {1, 300, 150});
         tagExif(p);
       },
       physData(11811, 5906, 1),
       {1, 300, 150},
       across300down150,
       "150/1",
       ""},
      {"a TIFF of 300 x 150 dpi",
       "wide.tif",
       [](const std::string& p) { writeTiffAt(p, 300, 150); },
       physData(11811, 5906, 1),
       {1, 300, 150},
       across300down150,
       "150/1",
       ""},
  };
  for (const Case& c : cases) {
    const std::string input = path(c.source);
    c.make(input);
    for (const char* name : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(name);
      const auto r = run(input, output);
      SCOPED_TRACE(std::string(c.what) + " into " + name + "\n" + r.err);
      ASSERT_EQ(r.exitCode, 0);
      const std::string format = fs::path(output).extension().string();
      if (format == ".png") {
        EXPECT_EQ(chunkData(output, "pHYs"), c.png);
      } else if (format == ".jpg") {
        EXPECT_EQ(testsupport::jfifDensity(output), c.jpeg);
      } else {
        EXPECT_EQ(testsupport::tiffResolution(output), c.tiff);
      }
      if (format != ".tif") {
        EXPECT_EQ(exifValue(exifOf(output), "Exif.Image.YResolution"), c.exifY);
      }
      if (*c.named) {
        EXPECT_NE(r.err.find(c.named), std::string::npos);
      } else {
        EXPECT_EQ(r.err.find("resolution"), std::string::npos);
      }
    }
  }
}

// A colour chunk whose checksum holds but whose content PNG does not define (an sRGB rendering
// intent past 3, a gAMA of 0, a chromaticity past PNG's largest number) is left out of every
// result and named as damaged, never carried as the colour it would describe; the last rendering
// intent PNG defines is kept.
TEST_F(ReaderPins, AColourChunkDamagedInItsContentIsLeftOutAndNamed) {
  const auto bigEndian = [](std::uint32_t v) {
    std::string b;
    for (int s = 24; s >= 0; s -= 8) b += static_cast<char>(v >> s);
    return b;
  };
  std::string chrmPast;  // D65 and sRGB's primaries, the last one past 2^31 - 1
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 0x80000000u})
    chrmPast += bigEndian(v);
  const struct {
    const char* type;
    std::string data;
    const char* named;  // "" for a chunk PNG defines
  } cases[] = {
      {"sRGB", std::string(1, '\4'), "the PNG chunk sRGB is damaged (its rendering intent 4 is none PNG defines)"},
      {"gAMA", bigEndian(0), "the PNG chunk gAMA is damaged (its gamma is 0)"},
      {"cHRM", chrmPast, "the PNG chunk cHRM is damaged (a chromaticity is out of range)"},
      {"sRGB", std::string(1, '\3'), ""},
  };
  for (const auto& c : cases) {
    const std::string input = path("colour.png");
    ASSERT_EQ(host::writeImageFile(input, pattern(12, 8), FileFormat::png), "");
    addPngChunks(input, {pngChunk(c.type, c.data)});
    for (const char* name : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(name);
      const auto r = run(input, output);
      SCOPED_TRACE(std::string(c.type) + " " + (*c.named ? c.named : "intact") + " into " + name + "\n" + r.err);
      ASSERT_EQ(r.exitCode, 0);
      const std::string format = fs::path(output).extension().string();
      if (*c.named) {
        EXPECT_NE(r.err.find(c.named), std::string::npos);
        EXPECT_EQ(r.err.find("have no place"), std::string::npos);
      } else {
        EXPECT_EQ(r.err.find("damaged"), std::string::npos);
      }
      if (format == ".png") {
        EXPECT_EQ(chunkData(output, c.type), *c.named ? "(none)" : c.data);
      } else if (format == ".tif") {
        TIFF* t = TIFFOpen(output.c_str(), "r");
        ASSERT_NE(t, nullptr);
        float* white = nullptr;
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_WHITEPOINT, &white), 0);
        TIFFClose(t);
      }
    }
  }
}

// An XMP packet that parses but holds no property is intact: it says nothing, and is not named as
// damaged, in a JPEG's segment as in a PNG's text chunk.
TEST_F(ReaderPins, AnIntactXmpPacketWithoutPropertiesIsNotNamedDamaged) {
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  const std::string jpeg = path("empty-xmp.jpg");
  ASSERT_EQ(host::writeImageFile(jpeg, pattern(12, 8), FileFormat::jpeg), "");
  {
    Bytes j = fileBytes(jpeg);
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/", 29) + packet;
    Bytes segment = {0xFF, 0xE1, static_cast<unsigned char>((payload.size() + 2) >> 8),
                     static_cast<unsigned char>(payload.size() + 2)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    const std::size_t afterJfif = 4 + (std::size_t{j[4]} << 8 | j[5]);
    j.insert(j.begin() + static_cast<std::ptrdiff_t>(afterJfif), segment.begin(), segment.end());
    testsupport::writeFileBytes(jpeg, j);
  }
  const std::string png = path("empty-xmp.png");
  ASSERT_EQ(host::writeImageFile(png, pattern(12, 8), FileFormat::png), "");
  addPngChunks(png, {pngChunk("iTXt", std::string("XML:com.adobe.xmp") + std::string(5, '\0') + packet)});
  for (const auto& [source, output] : {std::pair{jpeg, path("r.png")}, std::pair{png, path("r.jpg")}}) {
    const auto r = run(source, output);
    SCOPED_TRACE(source + "\n" + r.err);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("XMP"), std::string::npos);
  }
}

// A BigTIFF's EXIF directory is read with libtiff: its tags are kept, FlashpixVersion (0xA000)
// among them, and only the pointer to an Interoperability directory (0xA005), which it does not
// read, is left out and named.
TEST_F(ReaderPins, ABigTiffsExifTagsAreKeptBesideItsInteroperabilityDirectory) {
  const auto bigTiff = [](const std::string& file, bool interoperability) {
    TIFF* t = TIFFOpen(file.c_str(), "w8");
    testsupport::setSmallRgbLayout(t);
    TIFFSetField(t, TIFFTAG_MAKE, "Orvane test camera");
    TIFFSetField(t, TIFFTAG_EXIFIFD, std::uint64_t{0});
    unsigned char row[12] = {};
    for (std::uint32_t y = 0; y < 2; ++y) TIFFWriteScanline(t, row, y, 0);
    TIFFWriteDirectory(t);
    std::uint64_t interoperabilityAt = 0;
    if (interoperability) {
      // The Interoperability directory's one tag, InteroperabilityIndex, is tag 1 and ASCII, as
      // GPS's GPSLatitudeRef is: libtiff writes it as that.
      TIFFCreateGPSDirectory(t);
      TIFFSetField(t, GPSTAG_LATITUDEREF, "R98");
      TIFFWriteCustomDirectory(t, &interoperabilityAt);
      TIFFFreeDirectory(t);
    }
    TIFFCreateEXIFDirectory(t);
    const unsigned char flashpix[4] = {'0', '1', '0', '0'};
    TIFFSetField(t, EXIFTAG_FLASHPIXVERSION, flashpix);
    // A quarter is a rational libtiff writes exactly, as 1/4.
    TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.25);
    if (interoperability) {
      // libtiff knows no Interoperability pointer among the EXIF tags: it is made known here, as
      // a BigTIFF writer stores it.
      static const TIFFFieldInfo pointer[] = {
          {TIFFTAG_INTEROPERABILITYIFD, 1, 1, TIFF_IFD8, FIELD_CUSTOM, 1, 0, const_cast<char*>("InteroperabilityIFD")}};
      TIFFMergeFieldInfo(t, pointer, 1);
      TIFFSetField(t, TIFFTAG_INTEROPERABILITYIFD, interoperabilityAt);
    }
    std::uint64_t exifAt = 0;
    TIFFWriteCustomDirectory(t, &exifAt);
    TIFFFreeDirectory(t);
    TIFFSetDirectory(t, 0);
    TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt);
    TIFFRewriteDirectory(t);
    TIFFClose(t);
  };
  for (bool interoperability : {false, true}) {
    const std::string input = path("big.tif");
    bigTiff(input, interoperability);
    for (const char* name : {"r.png", "r.jpg", "r.tif"}) {
      const std::string output = path(name);
      const auto r = run(input, output);
      SCOPED_TRACE(std::string(interoperability ? "with" : "without") + " an Interoperability directory into " + name +
                   "\n" + r.err);
      ASSERT_EQ(r.exitCode, 0);
      const Exiv2::ExifData exif = exifOf(output);
      EXPECT_EQ(exifValue(exif, "Exif.Photo.FlashpixVersion"), "48 49 48 48");
      EXPECT_EQ(exifValue(exif, "Exif.Photo.ExposureTime"), "1/4");
      EXPECT_EQ(exifValue(exif, "Exif.Photo.InteroperabilityTag"), "(none)");
      EXPECT_EQ(r.err.find("FlashpixVersion"), std::string::npos);
      EXPECT_EQ(r.err.find("the BigTIFF's Interoperability directory (it is not read)") != std::string::npos,
                interoperability);
    }
  }
}
