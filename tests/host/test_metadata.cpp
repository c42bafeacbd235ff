// The photograph's EXIF, XMP and IPTC carried from the input file into the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "host/imagefile.h"
#include "host/metadata.h"
#include "support/handtiff.h"
#include "support/iccprofiles.h"
#include "support/pngbytes.h"
#include "support/tiffdirectory.h"

namespace fs = std::filesystem;
using host::FileFormat;
using host::ImageFile;

namespace {

constexpr const char* kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";
// The one thing of hubble_deep_field.jpg that no result holds: the APP12 segment an image
// editor's export left.
constexpr const char* kHubbleApp12 =
    "metadata not kept: the JPEG segment APP12 \"Ducky\" (the host carries a JPEG's pixels, profile, density, EXIF, "
    "XMP, IPTC and comments, and no other segment)";

class Metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeno_metadata_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // A 64x48 TIFF turned to portrait by its EXIF, with the tags `add` puts in.
  std::string taggedTiff(const std::function<void(Exiv2::ExifData&)>& add) const;
  fs::path dir_;
};

struct Tags {
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  Exiv2::IptcData iptc;
};

Tags readTags(const std::string& path) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  return {image->exifData(), image->xmpData(), image->iptcData()};
}

// The first 40 characters: enough to tell values apart, short enough to read a failure.
std::string exifText(const Tags& t, const char* key) {
  const auto found = t.exif.findKey(Exiv2::ExifKey(key));
  return found == t.exif.end() ? "(none)" : found->toString().substr(0, 40);
}
std::string xmpText(const Tags& t, const char* key) {
  const auto found = t.xmp.findKey(Exiv2::XmpKey(key));
  return found == t.xmp.end() ? "(none)" : found->toString();
}
std::string iptcText(const Tags& t, const char* key) {
  const auto found = t.iptc.findKey(Exiv2::IptcKey(key));
  return found == t.iptc.end() ? "(none)" : found->toString();
}

// Adds tags to a file in place, as a camera or an archive would have.
void tag(const std::string& path, int orientation, bool caption) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
  exif["Exif.Image.Make"] = "Orvane test camera";
  image->setExifData(exif);
  if (caption) {
    Exiv2::IptcData iptc = image->iptcData();
    iptc["Iptc.Application2.Caption"] = "Deep field";
    image->setIptcData(iptc);
  }
  image->writeMetadata();
}

// Adds what `add` puts in to a file's EXIF in place.
void addExif(const std::string& path, const std::function<void(Exiv2::ExifData&)>& add) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  Exiv2::ExifData exif = image->exifData();
  add(exif);
  image->setExifData(exif);
  image->writeMetadata();
}

ImageFile pattern(int width, int height, int bits);

std::string Metadata::taggedTiff(const std::function<void(Exiv2::ExifData&)>& add) const {
  const std::string source = path("source.tif");
  EXPECT_EQ(host::writeImageFile(source, pattern(64, 48, 8), FileFormat::tiff), "");
  tag(source, 6, false);
  addExif(source, add);
  return source;
}

ImageFile pattern(int width, int height, int bits) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  const int full = bits == 16 ? 32768 : 255;
  for (int i = 0; i < width * height * 3; ++i) image.rgb.push_back(static_cast<std::uint16_t>(i * 97 % (full + 1)));
  return image;
}

// Carries the source's metadata into the result's file the way the host does: read with the
// source's bytes, then written through descriptors into a new file that replaces the result
// only when it was written. A source that cannot be opened, or holds no image, reads as no
// bytes. A PNG result must hold every chunk's checksum.
std::string copyMetadata(const std::string& source, const std::string& result, int width, int height) {
  host::FileBytes bytes;
  if (const int from = open(source.c_str(), O_RDONLY | O_CLOEXEC); from >= 0) {
    const std::string error = host::readFileBytes(from, source, bytes);
    EXPECT_TRUE(error.empty() || error.find("is not a PNG, TIFF or JPEG file") != std::string::npos) << error;
    close(from);
  }
  const host::SourceMetadata metadata = host::readMetadata(bytes);
  ImageFile written;
  EXPECT_EQ(host::readImageFile(result, written), "");
  written.width = width;
  written.height = height;
  const int image = open(result.c_str(), O_RDWR | O_CLOEXEC);
  const std::string taggedPath = result + ".tagged";
  const int tagged = open(taggedPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const host::MetadataCopy copy = host::copyMetadata(metadata, written, image, tagged);
  for (int fd : {image, tagged})
    if (fd >= 0) close(fd);
  if (copy.written)
    fs::rename(taggedPath, result);
  else
    fs::remove(taggedPath);
  EXPECT_EQ(testsupport::pngFileChecksumProblems(result), "") << result;
  return copy.warning;
}

struct Output {
  const char* name;
  FileFormat format;
  int bits;
};
constexpr Output kOutputs[] = {
    {"r8.png", FileFormat::png, 8},    {"r16.png", FileFormat::png, 16}, {"r8.tif", FileFormat::tiff, 8},
    {"r16.tif", FileFormat::tiff, 16}, {"r.jpg", FileFormat::jpeg, 8},
};

}  // namespace

// A real photograph's file (EXIF with an orientation tag, XMP), turned to portrait and given
// an IPTC caption, into every format the host writes, at another size than its own.
TEST_F(Metadata, PhotographsTagsReachEveryFormatWithTheResultsSize) {
  const std::string source = path("portrait.jpg");
  fs::copy_file(std::string(kPhotos) + "hubble_deep_field.jpg", source);
  tag(source, 6, true);
  const Tags before = readTags(source);
  ASSERT_EQ(exifText(before, "Exif.Photo.PixelXDimension"), "1000");

  for (const Output& o : kOutputs) {
    ImageFile written = pattern(40, 30, o.bits);
    written.icc = {};
    ASSERT_EQ(host::writeImageFile(path(o.name), written, o.format), "");
    ASSERT_EQ(copyMetadata(source, path(o.name), 40, 30), kHubbleApp12) << o.name;

    const Tags t = readTags(path(o.name));
    EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "6") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.Make"), "Orvane test camera") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.DateTime"), exifText(before, "Exif.Image.DateTime")) << o.name;
    EXPECT_EQ(exifText(t, "Exif.Photo.PixelXDimension"), "40") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Photo.PixelYDimension"), "30") << o.name;
    EXPECT_EQ(xmpText(t, "Xmp.xmp.CreatorTool"), "Adobe Photoshop CS5 Macintosh") << o.name;
    EXPECT_EQ(t.xmp.count(), before.xmp.count()) << o.name;
    EXPECT_EQ(iptcText(t, "Iptc.Application2.Caption"), "Deep field") << o.name;

    // The pixels and the layout are still the result's own.
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(o.name), read), "") << o.name;
    EXPECT_EQ(read.width, 40);
    EXPECT_EQ(read.height, 30);
    EXPECT_EQ(read.bits, o.bits);
    if (o.format != FileFormat::jpeg) {
      EXPECT_EQ(read.rgb, written.rgb) << o.name;
    }
  }
}

// A TIFF brings its own strips, samples and profile in its EXIF: they stay out of the result,
// which keeps its own; the photograph's tags come along, the size fields with the result's size.
TEST_F(Metadata, TiffInputsLayoutStaysBehind) {
  const std::string source = path("source.tif");
  ImageFile tiff = pattern(64, 48, 16);
  ImageFile photo;
  ASSERT_EQ(host::readImageFile(std::string(kPhotos) + "chelsea.png", photo), "");
  tiff.icc = photo.icc;
  ASSERT_EQ(host::writeImageFile(source, tiff, FileFormat::tiff), "");
  tag(source, 8, false);

  for (const Output& o : kOutputs) {
    const ImageFile written = pattern(40, 30, o.bits);
    ASSERT_EQ(host::writeImageFile(path(o.name), written, o.format), "");
    ASSERT_EQ(copyMetadata(source, path(o.name), 40, 30), "") << o.name;
    const Tags t = readTags(path(o.name));
    EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "8") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.Make"), "Orvane test camera") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.ImageWidth"), "40") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.ImageLength"), "30") << o.name;
    if (o.format != FileFormat::tiff) {
      for (const char* layout : {"Exif.Image.StripOffsets", "Exif.Image.BitsPerSample", "Exif.Image.InterColorProfile"})
        EXPECT_EQ(exifText(t, layout), "(none)") << o.name << " " << layout;
    }
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(o.name), read), "") << o.name;
    EXPECT_EQ(read.width, 40);
    EXPECT_EQ(read.bits, o.bits);
    EXPECT_TRUE(read.icc.empty()) << o.name;
    if (o.format != FileFormat::jpeg) {
      EXPECT_EQ(read.rgb, written.rgb) << o.name;
    }
  }
}

// chelsea.png carries its camera's size in XMP only.
TEST_F(Metadata, XmpSizeFieldsFollowTheResult) {
  const std::string source = std::string(kPhotos) + "chelsea.png";
  ASSERT_EQ(xmpText(readTags(source), "Xmp.exif.PixelXDimension"), "3008");
  ASSERT_EQ(host::writeImageFile(path("r.png"), pattern(45, 30, 8), FileFormat::png), "");
  ASSERT_EQ(copyMetadata(source, path("r.png"), 45, 30), "");
  const Tags t = readTags(path("r.png"));
  EXPECT_EQ(xmpText(t, "Xmp.exif.PixelXDimension"), "45");
  EXPECT_EQ(xmpText(t, "Xmp.exif.PixelYDimension"), "30");
  EXPECT_EQ(xmpText(t, "Xmp.exif.FocalLength"), "55/1");
}

// Nothing to carry leaves the result as it was written; a source that cannot be read is
// reported, and the result is still as it was written.
TEST_F(Metadata, NothingToCarryAndUnreadableSources) {
  ASSERT_EQ(host::writeImageFile(path("plain.png"), pattern(8, 8, 8), FileFormat::png), "");
  ASSERT_EQ(host::writeImageFile(path("r.png"), pattern(8, 8, 8), FileFormat::png), "");
  const auto bytes = [](const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string written = bytes(path("r.png"));
  EXPECT_EQ(copyMetadata(path("plain.png"), path("r.png"), 8, 8), "");
  EXPECT_EQ(bytes(path("r.png")), written);

  // In the run's own words: exiv2's name its own workings, not the photograph.
  std::ofstream(path("notes.txt")) << "not an image";
  EXPECT_EQ(copyMetadata(path("notes.txt"), path("r.png"), 8, 8),
            "metadata not kept: the metadata is damaged and is not kept");
  EXPECT_NE(copyMetadata(path("missing.jpg"), path("r.png"), 8, 8), "");
  EXPECT_EQ(bytes(path("r.png")), written);
}

namespace {

struct PngChunk {
  std::string type;
  std::string data;
};

std::vector<PngChunk> pngChunks(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file(std::istreambuf_iterator<char>(in), {});
  std::vector<PngChunk> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(file[i])); };
    const std::uint32_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    chunks.push_back({file.substr(at + 4, 4), file.substr(at + 8, length)});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

// The EXIF of a PNG's eXIf chunk, as libpng reads it; empty without one.
Exiv2::ExifData pngExif(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return {};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::string exif;
  if (!setjmp(png_jmpbuf(png))) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_uint_32 bytes = 0;
    png_bytep data = nullptr;
    if (png_get_eXIf_1(png, info, &bytes, &data) && data) exif.assign(reinterpret_cast<const char*>(data), bytes);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  Exiv2::ExifData data;
  if (!exif.empty())
    Exiv2::ExifParser::decode(data, reinterpret_cast<const Exiv2::byte*>(exif.data()),
                              static_cast<std::uint32_t>(exif.size()));
  return data;
}

// The orientation in the eXIf chunk as libpng reads it; -1 without one or when it is unreadable.
int pngExifOrientation(const std::string& path) {
  const Exiv2::ExifData data = pngExif(path);
  const auto found = data.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  return found == data.end() ? -1 : static_cast<int>(found->toLong());
}

}  // namespace

// Viewers take a PNG's orientation from its standard eXIf chunk: a rotated photograph's PNG
// result carries one, before the image data, beside exiv2's text chunk that older readers use;
// a PNG source's own eXIf chunk gives the result one, not two.
TEST_F(Metadata, PngResultCarriesTheOrientationInItsExifChunk) {
  const std::string source = path("portrait.jpg");
  fs::copy_file(std::string(kPhotos) + "hubble_deep_field.jpg", source);
  tag(source, 6, false);
  const std::string first = path("first.png"), second = path("second.png");
  for (const auto& [from, to, bits] : {std::tuple{source, first, 8}, std::tuple{first, second, 16}}) {
    ASSERT_EQ(host::writeImageFile(to, pattern(40, 30, bits), FileFormat::png), "");
    ASSERT_EQ(copyMetadata(from, to, 40, 30), from == source ? kHubbleApp12 : "") << to;
    const std::vector<PngChunk> chunks = pngChunks(to);
    int exifChunks = 0, rawProfiles = 0;
    bool imageDataSeen = false, exifAfterImageData = false;
    for (const PngChunk& c : chunks) {
      imageDataSeen = imageDataSeen || c.type == "IDAT";
      if (c.type == "eXIf") {
        ++exifChunks;
        exifAfterImageData = exifAfterImageData || imageDataSeen;
      }
      if ((c.type == "zTXt" || c.type == "tEXt" || c.type == "iTXt") && c.data.rfind("Raw profile type exif", 0) == 0)
        ++rawProfiles;
    }
    EXPECT_EQ(exifChunks, 1) << to;
    EXPECT_FALSE(exifAfterImageData) << to;
    EXPECT_EQ(rawProfiles, 1) << to;
    EXPECT_EQ(pngExifOrientation(to), 6) << to;
    EXPECT_EQ(exifText(readTags(to), "Exif.Image.Orientation"), "6") << to;
    ImageFile read;
    ASSERT_EQ(host::readImageFile(to, read), "") << to;
    EXPECT_EQ(read.rgb, pattern(40, 30, bits).rgb) << to;
  }
}

namespace {

// The bytes of a tag's value; empty without the tag.
std::vector<Exiv2::byte> valueBytes(const Exiv2::ExifData& exif, const char* key) {
  const auto found = exif.findKey(Exiv2::ExifKey(key));
  if (found == exif.end()) return {};
  std::vector<Exiv2::byte> bytes(found->size());
  found->copy(bytes.data(), Exiv2::littleEndian);
  return bytes;
}

}  // namespace

// A camera's large EXIF tags, a 70 KB MakerNote and a 200 KB UserComment, from a TIFF
// photograph: a TIFF result keeps them, and so does a PNG result in its eXIf chunk, which has no
// 64 KB bound; a JPEG's EXIF segment cannot hold them, so a JPEG result keeps the rest of the
// EXIF and says what it left out, down to a tag it could hold alone. A large tag that fits is
// kept everywhere, without a word.
TEST_F(Metadata, LargeExifTagsAreKeptWhereTheFormatHoldsThemAndNamedWhereNot) {
  const auto makerNote = [](Exiv2::ExifData& exif) {
    std::vector<Exiv2::byte> bytes(70 * 1024);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<Exiv2::byte>(i * 7 % 251);
    exif["Exif.Photo.MakerNote"] = Exiv2::DataValue(bytes.data(), static_cast<long>(bytes.size()));
  };
  const auto userComment = [](std::size_t bytes) {
    return [bytes](Exiv2::ExifData& exif) {
      exif["Exif.Photo.UserComment"] = Exiv2::CommentValue("charset=Ascii " + std::string(bytes, 'c'));
    };
  };
  const struct {
    const char* label;
    std::vector<std::function<void(Exiv2::ExifData&)>> add;
    std::vector<const char*> keys;
    const char* jpegSays;
  } cases[] = {
      {"MakerNote",
       {makerNote},
       {"Exif.Photo.MakerNote"},
       "metadata not kept: the MakerNote (70 KB) does not fit in a JPEG's EXIF segment"},
      {"UserComment",
       {userComment(200 * 1024)},
       {"Exif.Photo.UserComment"},
       "metadata not kept: the UserComment (200 KB) does not fit in a JPEG's EXIF segment"},
      {"both",
       {makerNote, userComment(30 * 1024)},
       {"Exif.Photo.MakerNote", "Exif.Photo.UserComment"},
       "metadata not kept: the MakerNote (70 KB) and the UserComment (30 KB) do not fit in a JPEG's EXIF segment"},
      {"a UserComment a JPEG holds", {userComment(10 * 1024)}, {"Exif.Photo.UserComment"}, ""},
  };
  for (const auto& c : cases) {
    const std::string source = taggedTiff([&](Exiv2::ExifData& exif) {
      for (const auto& add : c.add) add(exif);
    });
    const Tags before = readTags(source);
    for (const Output& o : kOutputs) {
      const std::string label = std::string(c.label) + " into " + o.name;
      ASSERT_EQ(host::writeImageFile(path(o.name), pattern(40, 30, o.bits), o.format), "") << label;
      const std::string warning = copyMetadata(source, path(o.name), 40, 30);
      const Exiv2::ExifData exif = o.format == FileFormat::png ? pngExif(path(o.name)) : readTags(path(o.name)).exif;
      const bool kept = o.format != FileFormat::jpeg || !*c.jpegSays;
      EXPECT_EQ(warning, kept ? "" : c.jpegSays) << label;
      for (const char* key : c.keys) {
        const std::vector<Exiv2::byte> wanted = valueBytes(before.exif, key);
        ASSERT_GT(wanted.size(), 4096u) << label << " " << key;
        EXPECT_EQ(valueBytes(exif, key) == wanted, kept) << label << " " << key;
      }
      // The rest of the EXIF comes along in every format.
      const auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
      ASSERT_NE(orientation, exif.end()) << label;
      EXPECT_EQ(orientation->toLong(), 6) << label;
      ImageFile read;
      EXPECT_EQ(host::readImageFile(path(o.name), read), "") << label;
    }
  }
}

// An EXIF past a JPEG's 64 KB in many small tags, none of which exiv2 would drop for room: the
// JPEG result keeps the orientation and as many tags as fit, leaving out the largest, and says
// which; other formats keep them all.
TEST_F(Metadata, AJpegResultLeavesOutTheLargestOfManySmallTagsAndKeepsTheOrientation) {
  // 230 private tags of 250 to 349 bytes (exiv2 reads no directory of more than 256 tags): 70 KB,
  // past the segment by about 5 KB.
  const std::string source = taggedTiff([](Exiv2::ExifData& exif) {
    for (int i = 0; i < 230; ++i) {
      char key[32];
      std::snprintf(key, sizeof key, "Exif.Image.0x%04x", 0xc800 + i);
      exif[key] = std::string(250 + i % 100, 'a');
    }
  });
  for (const Output& o : kOutputs) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(40, 30, o.bits), o.format), "") << o.name;
    const std::string warning = copyMetadata(source, path(o.name), 40, 30);
    const Exiv2::ExifData exif = o.format == FileFormat::png ? pngExif(path(o.name)) : readTags(path(o.name)).exif;
    EXPECT_EQ(exifText({exif, {}, {}}, "Exif.Image.Orientation"), "6") << o.name << ": " << warning;
    EXPECT_EQ(exifText({exif, {}, {}}, "Exif.Image.Make"), "Orvane test camera") << o.name;
    int privateTags = 0;
    std::size_t shortest = 1000;
    for (const Exiv2::Exifdatum& t : exif)
      if (t.tag() >= 0xc800 && t.tag() < 0xc800 + 230) {
        ++privateTags;
        shortest = std::min<std::size_t>(shortest, t.size());
      }
    if (o.format != FileFormat::jpeg) {
      EXPECT_EQ(warning, "") << o.name;
      EXPECT_EQ(privateTags, 230) << o.name;
      continue;
    }
    // The tags left out are the longest: the shortest stay.
    EXPECT_GT(privateTags, 200);
    EXPECT_LT(privateTags, 230);
    EXPECT_EQ(shortest, 251u);  // with its closing zero
    EXPECT_EQ(warning.rfind("metadata not kept: the tag 0x", 0), 0u) << warning;
    EXPECT_NE(warning.find(" other tags ("), std::string::npos) << warning;
    // Tags under a kilobyte are given in bytes, none as "0 KB".
    EXPECT_NE(warning.find(" bytes), the tag 0x"), std::string::npos) << warning;
    EXPECT_EQ(warning.find("(0 KB)"), std::string::npos) << warning;
    EXPECT_NE(warning.find("do not fit in a JPEG's EXIF segment"), std::string::npos) << warning;
  }
}

// A text chunk a few kilobytes long that inflates past what is read of compressed text costs that
// chunk alone: the EXIF and its orientation are kept; a PNG result keeps the chunk as it was,
// still compressed; another format names it.
TEST_F(Metadata, ACompressedTextThatInflatesWithoutBoundCostsOnlyItself) {
  const std::string source = path("source.png");
  ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::png), "");
  tag(source, 6, false);
  const std::string packed = testsupport::zlibCompressed(std::string(std::size_t{80} << 20, '\0'));
  const std::string comment = std::string("Comment") + '\0' + '\0' + packed;
  const std::string xmp = std::string("XML:com.adobe.xmp") + '\0' + '\1' + '\0' + '\0' + '\0' + packed;
  testsupport::addPngChunks(source, {testsupport::pngChunk("zTXt", comment), testsupport::pngChunk("iTXt", xmp)});
  for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]}) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(16, 12, 8), o.format), "") << o.name;
    const std::string warning = copyMetadata(source, path(o.name), 16, 12);
    EXPECT_NE(warning.find("the XMP of the text chunk \"XML:com.adobe.xmp\" is not kept: it inflates past 64 MB"),
              std::string::npos)
        << o.name << ": " << warning;
    const bool png = o.format == FileFormat::png;
    // The XMP has spent the photograph's budget of compressed text: the Comment is not tried.
    EXPECT_EQ(warning.find("the PNG text \"Comment\" (the photograph's compressed text is read up to 64 MB in all, "
                           "spent already)") != std::string::npos,
              !png)
        << o.name << ": " << warning;
    const Exiv2::ExifData exif = png ? pngExif(path(o.name)) : readTags(path(o.name)).exif;
    EXPECT_EQ(exifText({exif, {}, {}}, "Exif.Image.Orientation"), "6") << o.name;
    if (png) {
      int kept = 0;
      for (const PngChunk& c : pngChunks(path(o.name))) kept += c.type == "zTXt" && c.data == comment;
      EXPECT_EQ(kept, 1);
    }
  }
}

// A TIFF result's first directory holds the EXIF's colorimetry; a transfer function made for
// 8-bit samples fits no 16-bit TIFF, which says so.
TEST_F(Metadata, ATiffResultHoldsTheColorimetryWhereItFitsItsSamples) {
  const std::string source = path("source.jpg");
  ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::jpeg), "");
  {
    const auto image = Exiv2::ImageFactory::open(source);
    Exiv2::ExifData exif;
    Exiv2::URationalValue white;
    white.read("3127/10000 329/1000");
    exif.add(Exiv2::ExifKey("Exif.Image.WhitePoint"), &white);
    Exiv2::UShortValue curve;
    for (int i = 0; i < 3 * 256; ++i) curve.value_.push_back(static_cast<std::uint16_t>(i % 256 * 257));
    exif.add(Exiv2::ExifKey("Exif.Image.TransferFunction"), &curve);
    exif["Exif.Image.YCbCrPositioning"] = std::uint16_t{2};
    image->setExifData(exif);
    image->writeMetadata();
  }
  for (const Output& o : {kOutputs[2], kOutputs[3]}) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(16, 12, o.bits), o.format), "") << o.name;
    const std::string warning = copyMetadata(source, path(o.name), 16, 12);
    const Tags t = readTags(path(o.name));
    const auto white = t.exif.findKey(Exiv2::ExifKey("Exif.Image.WhitePoint"));
    ASSERT_NE(white, t.exif.end()) << o.name;
    EXPECT_NEAR(white->toFloat(0), 0.3127, 1e-6) << o.name;
    EXPECT_NEAR(white->toFloat(1), 0.329, 1e-6) << o.name;
    EXPECT_EQ(exifText(t, "Exif.Image.YCbCrPositioning"), "2") << o.name;
    if (o.bits == 8) {
      EXPECT_EQ(warning, "") << o.name;
      EXPECT_EQ(exifText(t, "Exif.Image.TransferFunction").substr(0, 12), "0 257 514 77") << o.name;
    } else {
      EXPECT_EQ(warning,
                "metadata not kept: the TransferFunction (it holds 768 values, made for 8-bit samples, not the "
                "result's 16)")
          << o.name;
      EXPECT_EQ(exifText(t, "Exif.Image.TransferFunction"), "(none)") << o.name;
    }
  }
}

namespace {

// A tag's values as text, its rationals as the numbers they stand for: libtiff writes a number
// as the fraction it chooses.
std::string exifNumbers(const Tags& t, const char* key) {
  const auto found = t.exif.findKey(Exiv2::ExifKey(key));
  if (found == t.exif.end()) return "(none)";
  if (found->typeId() != Exiv2::unsignedRational && found->typeId() != Exiv2::signedRational) return exifText(t, key);
  std::string text;
  for (long i = 0; i < found->count(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%s%.6g", i ? " " : "", found->toFloat(i));
    text += number;
  }
  return text;
}

}  // namespace

// exiv2 reads classic TIFF alone: libtiff reads a BigTIFF's first directory, its EXIF and GPS
// directories, XMP and IPTC, which reach every result as a classic TIFF's do; a portrait stays a
// portrait. What has no place in the result (numbers of eight bytes) is named.
TEST_F(Metadata, ABigTiffsFirstDirectoryIsCarriedAsAClassicTiffsIs) {
  const std::string classic = testsupport::directoryTiff(path("classic.tif"), false, false);
  const std::string big = testsupport::directoryTiff(path("big.tif"), true, false);
  const std::string eight = testsupport::directoryTiff(path("eight.tif"), true, true);
  const char* keys[] = {"Exif.Image.Orientation",
                        "Exif.Image.Make",
                        "Exif.Image.Model",
                        "Exif.Image.Artist",
                        "Exif.Image.Copyright",
                        "Exif.Image.ImageDescription",
                        "Exif.Image.Software",
                        "Exif.Image.DateTime",
                        "Exif.Image.WhitePoint",
                        "Exif.Image.PrimaryChromaticities",
                        "Exif.Photo.DateTimeOriginal",
                        "Exif.Photo.ExposureTime",
                        "Exif.Photo.ISOSpeedRatings",
                        "Exif.GPSInfo.GPSLatitudeRef",
                        "Exif.GPSInfo.GPSLatitude"};
  for (const Output& o : kOutputs) {
    std::vector<Tags> results;
    for (const std::string& source : {classic, big, eight}) {
      const std::string result = path(std::string("from-") + fs::path(source).stem().string() + "-" + o.name);
      ASSERT_EQ(host::writeImageFile(result, pattern(4, 2, o.bits), o.format), "");
      EXPECT_EQ(copyMetadata(source, result, 4, 2),
                source == eight ? "metadata not kept: the BigTIFF's tag 0xfde8 (it holds 8-byte numbers, which "
                                  "EXIF has no type for)"
                                : "")
          << source << " into " << o.name;
      results.push_back(readTags(result));
    }
    for (const Tags& t : {results[1], results[2]}) {
      EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "6") << o.name;
      for (const char* key : keys) {
        EXPECT_NE(exifNumbers(results[0], key), "(none)") << key << " in " << o.name;
        EXPECT_EQ(exifNumbers(t, key), exifNumbers(results[0], key)) << key << " in " << o.name;
      }
      EXPECT_EQ(xmpText(t, "Xmp.xmp.CreatorTool"), "Orvane test toolkit") << o.name;
      EXPECT_EQ(iptcText(t, "Iptc.Application2.Caption"), "Deep field") << o.name;
    }
  }
  // A BigTIFF that holds nothing but its image says nothing.
  TIFF* t = TIFFOpen(path("plain.tif").c_str(), "w8");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 2);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  unsigned char row[6] = {};
  TIFFWriteScanline(t, row, 0, 0);
  TIFFClose(t);
  ASSERT_EQ(host::writeImageFile(path("r.png"), pattern(2, 1, 8), FileFormat::png), "");
  EXPECT_EQ(copyMetadata(path("plain.tif"), path("r.png"), 2, 1), "");
}

// One budget holds for all of a photograph's compressed text, and what a chunk that fails to
// inflate cost counts against it: text chunks that each inflate 2 MB and then end cut short
// are tried until 64 MB have been inflated, and the rest are named untried.
TEST_F(Metadata, CompressedTextIsReadWithinOneBudgetForThePhotograph) {
  const std::string source = path("source.png");
  ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::png), "");
  std::string cut = testsupport::zlibCompressed(std::string(std::size_t{4} << 20, 'x'));
  cut.resize(cut.size() / 2);
  std::vector<std::vector<unsigned char>> chunks;
  for (int i = 0; i < 48; ++i)
    chunks.push_back(testsupport::pngChunk("zTXt", std::string("Description") + '\0' + '\0' + cut));
  testsupport::addPngChunks(source, chunks);
  for (const Output& o : {kOutputs[2], kOutputs[4]}) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(16, 12, 8), o.format), "") << o.name;
    const std::string warning = copyMetadata(source, path(o.name), 16, 12);
    // The chunks each part that begins with `part` names: a part met again is named once, with
    // how many times.
    const auto count = [&warning](const std::string& part) {
      std::size_t n = 0;
      for (std::size_t at = warning.find(part); at != std::string::npos; at = warning.find(part, at + 1)) {
        const std::size_t end = std::min(warning.find(';', at), warning.size());
        const std::size_t comma = warning.rfind(", ", end);
        const bool times = comma > at && warning.compare(end - 6, 6, " times") == 0;
        n += times ? std::stoul(warning.substr(comma + 2)) : 1;
      }
      return n;
    };
    const std::size_t untried = count(
        "the PNG text \"Description\" (the photograph's compressed text is read up to 64 MB in all, spent already)");
    EXPECT_EQ(count("the PNG text \"Description\" ("), 48u) << o.name << ": " << warning;
    // Each chunk inflates about 2 MB before it ends: some 32 of them spend the budget.
    EXPECT_GE(untried, 12u) << o.name << ": " << warning;
    EXPECT_LE(untried, 20u) << o.name << ": " << warning;
  }
}

// A text chunk copied whole into a PNG result is checked first: one whose checksum, keyword or
// compression is wrong is left out and named, and costs nothing else; every chunk of the
// result holds its checksum.
TEST_F(Metadata, DamagedTextChunksAreLeftOutOfAPngResultAndNamed) {
  struct Case {
    const char* what;
    std::vector<unsigned char> chunk;
    std::string named;
  };
  std::vector<unsigned char> wrongChecksum = testsupport::pngChunk("tEXt", std::string("Source") + '\0' + "scanner");
  wrongChecksum.back() ^= 1;
  const std::string packed = testsupport::zlibCompressed("stale");
  const std::vector<Case> cases = {
      {"a wrong checksum", wrongChecksum, "the PNG text \"Source\" is damaged and is not kept (its checksum is wrong)"},
      {"a compression method PNG does not define",
       testsupport::pngChunk("zTXt", std::string("Warning") + '\0' + '\1' + packed),
       "the PNG text \"Warning\" is damaged and is not kept (its compression method 1 is none PNG defines)"},
      {"an iTXt compression flag of 2",
       testsupport::pngChunk("iTXt", std::string("Note") + '\0' + '\2' + '\0' + '\0' + '\0' + packed),
       "the PNG text \"Note\" is damaged and is not kept (its compression flag is neither 0 nor 1)"},
      {"a keyword of 80 bytes", testsupport::pngChunk("tEXt", std::string(80, 'k') + '\0' + "long"),
       "is damaged and is not kept (its keyword is longer than 79 bytes)"},
      {"a keyword holding a line break", testsupport::pngChunk("tEXt", std::string("Two\nlines") + '\0' + "x"),
       "is damaged and is not kept (its keyword holds a character no keyword may)"},
  };
  const std::string intact = std::string("Author") + '\0' + "Orvane test photographer";
  for (const Case& c : cases) {
    const std::string source = path("source.png");
    ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::png), "");
    testsupport::addPngChunks(source, {c.chunk, testsupport::pngChunk("tEXt", intact)});
    ASSERT_EQ(host::writeImageFile(path("r.png"), pattern(16, 12, 8), FileFormat::png), "");
    const std::string warning = copyMetadata(source, path("r.png"), 16, 12);
    EXPECT_NE(warning.find(c.named), std::string::npos) << c.what << ": " << warning;
    const std::vector<unsigned char> result = testsupport::fileBytes(path("r.png"));
    const std::string chunk(c.chunk.begin() + 8, c.chunk.end() - 4);
    int intactChunks = 0;
    for (const PngChunk& held : pngChunks(path("r.png"))) {
      EXPECT_NE(held.data, chunk) << c.what;
      intactChunks += held.type == "tEXt" && held.data == intact;
    }
    EXPECT_EQ(intactChunks, 1) << c.what;
    for (std::size_t at = 8; at + 12 <= result.size();) {
      const std::uint32_t length =
          static_cast<std::uint32_t>(result[at]) << 24 | result[at + 1] << 16 | result[at + 2] << 8 | result[at + 3];
      const auto stored = static_cast<std::uint32_t>(result[at + 8 + length]) << 24 | result[at + 9 + length] << 16 |
                          result[at + 10 + length] << 8 | result[at + 11 + length];
      EXPECT_EQ(stored, crc32(0, result.data() + at + 4, length + 4)) << c.what << " at byte " << at;
      at += 12 + std::size_t{length};
    }
  }
}

// A PNG result keeps a PNG's gAMA and cHRM beside the photograph's profile, but not its sRGB,
// which PNG allows only without one; a TIFF result whose EXIF holds other chromaticities than
// cHRM names it.
TEST_F(Metadata, APngsColourChunksMeetTheResultsProfileAndExif) {
  const std::string gama = {0, 0, '\xb1', '\x8f'};
  std::string chrm;
  for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
    for (int shift = 24; shift >= 0; shift -= 8) chrm += static_cast<char>(v >> shift);
  const std::string source = path("source.png");
  ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::png), "");
  tag(source, 6, false);
  addExif(source, [](Exiv2::ExifData& exif) {
    Exiv2::URationalValue white;
    white.read("3457/10000 3585/10000");  // D50, not cHRM's D65
    exif.add(Exiv2::ExifKey("Exif.Image.WhitePoint"), &white);
  });
  testsupport::addPngChunks(source, {testsupport::pngChunk("gAMA", gama), testsupport::pngChunk("cHRM", chrm),
                                     testsupport::pngChunk("sRGB", std::string(1, '\0'))});
  ImageFile withProfile = pattern(16, 12, 8);
  withProfile.icc = testsupport::wideGamutProfile();
  ASSERT_EQ(host::writeImageFile(path("r.png"), withProfile, FileFormat::png), "");
  std::string warning = copyMetadata(source, path("r.png"), 16, 12);
  EXPECT_NE(warning.find("the PNG chunk sRGB (the result holds the photograph's colour profile"), std::string::npos)
      << warning;
  std::vector<std::string> held;
  for (const PngChunk& c : pngChunks(path("r.png")))
    if (c.type == "gAMA" || c.type == "cHRM" || c.type == "sRGB" || c.type == "iCCP")
      held.push_back(c.type + (c.data == gama || c.data == chrm ? " as it was" : ""));
  EXPECT_EQ(held, (std::vector<std::string>{"iCCP", "gAMA as it was", "cHRM as it was"}));

  ASSERT_EQ(host::writeImageFile(path("r.tif"), pattern(16, 12, 8), FileFormat::tiff), "");
  warning = copyMetadata(source, path("r.tif"), 16, 12);
  EXPECT_NE(warning.find("the PNG chunk cHRM (the TIFF's chromaticities are the EXIF's, which differ)"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("the PNG chunks gAMA and sRGB have no place in a TIFF"), std::string::npos) << warning;

  // A gAMA after the image data, which readers pass over, is not made one they take.
  std::vector<unsigned char> late = testsupport::fileBytes(source);
  const std::vector<unsigned char> lateGama = testsupport::pngChunk("gAMA", gama);
  late.insert(late.end() - 12, lateGama.begin(), lateGama.end());
  std::vector<unsigned char> early = testsupport::fileBytes(source);
  const auto gamaAt = std::search(early.begin(), early.end(), lateGama.begin(), lateGama.end());
  ASSERT_NE(gamaAt, early.end());
  late.erase(late.begin() + (gamaAt - early.begin()), late.begin() + (gamaAt - early.begin()) + 16);
  testsupport::writeFileBytes(source, late);
  ASSERT_EQ(host::writeImageFile(path("r.png"), pattern(16, 12, 8), FileFormat::png), "");
  warning = copyMetadata(source, path("r.png"), 16, 12);
  EXPECT_NE(warning.find("the PNG chunk gAMA after the image data (PNG readers take it only before)"),
            std::string::npos)
      << warning;
  for (const PngChunk& c : pngChunks(path("r.png"))) EXPECT_NE(c.type, "gAMA");
}

// Each block of a real photograph's file is read on its own: a damaged EXIF costs neither the
// XMP nor the IPTC, a damaged XMP or IPTC neither of the others, and the damaged one is named in
// the run's own words, in every format: whether exiv2 refuses the file for it (a bad TIFF header,
// an XMP that does not parse) or reads the rest and drops it with only a warning of its own (an
// EXIF's first directory outside its segment, an IPTC record longer than its resource).
TEST_F(Metadata, ADamagedBlockCostsNothingElse) {
  const auto changeAfter = [](std::vector<unsigned char>& jpeg, const std::string& marker, std::size_t from,
                              std::size_t count, unsigned char to) {
    const auto at = std::search(jpeg.begin(), jpeg.end(), marker.begin(), marker.end());
    if (at == jpeg.end()) return false;
    std::fill(at + static_cast<std::ptrdiff_t>(from), at + static_cast<std::ptrdiff_t>(from + count), to);
    return true;
  };
  const std::string exif("Exif\0\0", 6), caption("\x1c\x02\x78", 3);  // the caption's IPTC dataset
  struct Case {
    const char* what;
    const char* block;
    std::function<bool(std::vector<unsigned char>&)> damage;
  } cases[] = {
      {"a TIFF header", "EXIF", [&](auto& j) { return changeAfter(j, exif, 6, 1, 'X'); }},
      {"an XMP packet", "XMP", [&](auto& j) { return changeAfter(j, "<rdf:RDF", 8, 1, 'X'); }},
      {"the first directory's offset, past the segment", "EXIF",
       [&](auto& j) { return changeAfter(j, exif, 10, 4, 0x70); }},
      {"a dataset's length, past the record", "IPTC", [&](auto& j) { return changeAfter(j, caption, 3, 1, 0x7F); }},
  };
  for (const Case& c : cases) {
    const std::string source = path("portrait.jpg");
    fs::remove(source);
    fs::copy_file(std::string(kPhotos) + "hubble_deep_field.jpg", source);
    tag(source, 6, true);
    std::vector<unsigned char> jpeg = testsupport::fileBytes(source);
    ASSERT_TRUE(c.damage(jpeg)) << c.what;
    testsupport::writeFileBytes(source, jpeg);
    const std::string block = c.block;
    for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]}) {
      ASSERT_EQ(host::writeImageFile(path(o.name), pattern(40, 30, 8), o.format), "") << o.name;
      const std::string warning = copyMetadata(source, path(o.name), 40, 30);
      const std::string where = std::string(c.what) + " into " + o.name + ": " + warning;
      EXPECT_EQ(warning.rfind("metadata not kept: the " + block + " is damaged and is not kept", 0), 0u) << where;
      const Tags t = readTags(path(o.name));
      if (block != "IPTC") {
        EXPECT_EQ(iptcText(t, "Iptc.Application2.Caption"), "Deep field") << where;
      }
      if (block != "EXIF") {
        EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "6") << where;
      }
      if (block != "XMP") {
        EXPECT_EQ(xmpText(t, "Xmp.xmp.CreatorTool"), "Adobe Photoshop CS5 Macintosh") << where;
      }
    }
  }
}

// A sub-directory of the EXIF whose offset lies past the file (a photograph cut or patched by an
// older program) is named as damaged in every format, and the first directory beside it is kept;
// its pointer, which would point nowhere in the result, is not carried.
TEST_F(Metadata, AnExifDirectoryThatDoesNotReadCostsOnlyItself) {
  const auto pointPastTheFile = [](std::vector<unsigned char>& bytes, std::uint16_t tag) {
    // The directory entry of a LONG pointer, in either byte order; its value is changed.
    const unsigned char little[] = {
        static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8), 4, 0, 1, 0, 0, 0};
    const unsigned char big[] = {
        static_cast<unsigned char>(tag >> 8), static_cast<unsigned char>(tag), 0, 4, 0, 0, 0, 1};
    for (const auto* entry : {little, big}) {
      const auto at = std::search(bytes.begin(), bytes.end(), entry, entry + 8);
      if (at == bytes.end()) continue;
      std::fill(at + 8, at + 12, 0xF0);
      return true;
    }
    return false;
  };
  const std::string jpeg = path("portrait.jpg");
  fs::copy_file(std::string(kPhotos) + "hubble_deep_field.jpg", jpeg);
  tag(jpeg, 6, true);
  const std::string tiff =
      taggedTiff([](Exiv2::ExifData& exif) { exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250); });
  for (const std::string& source : {jpeg, tiff}) {
    std::vector<unsigned char> bytes = testsupport::fileBytes(source);
    ASSERT_TRUE(pointPastTheFile(bytes, 0x8769)) << source;
    testsupport::writeFileBytes(source, bytes);
    for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]}) {
      ASSERT_EQ(host::writeImageFile(path(o.name), pattern(40, 30, 8), o.format), "") << o.name;
      const std::string warning = copyMetadata(source, path(o.name), 40, 30);
      const std::string where = source + " into " + o.name + ": " + warning;
      EXPECT_NE(warning.find("the EXIF's Photo directory is damaged and is not kept"), std::string::npos) << where;
      EXPECT_EQ(warning.find("ExifTag"), std::string::npos) << where;
      const Tags t = readTags(path(o.name));
      EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "6") << where;
      EXPECT_EQ(exifText(t, "Exif.Image.Make"), "Orvane test camera") << where;
    }
  }
}

// A camera's thumbnail shows the photograph before the filter: no result carries it, and the
// warning says so.
TEST_F(Metadata, TheExifsThumbnailIsNamedNotCarried) {
  const std::string thumb = path("thumb.jpg");
  ASSERT_EQ(host::writeImageFile(thumb, pattern(16, 12, 8), FileFormat::jpeg), "");
  const std::vector<unsigned char> thumbBytes = testsupport::fileBytes(thumb);
  const std::string source = path("camera.jpg");
  fs::copy_file(std::string(kPhotos) + "hubble_deep_field.jpg", source);
  tag(source, 6, false);
  {
    const auto image = Exiv2::ImageFactory::open(source);
    image->readMetadata();
    Exiv2::ExifData exif = image->exifData();
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbBytes.data(), static_cast<long>(thumbBytes.size()));
    image->setExifData(exif);
    image->writeMetadata();
  }
  for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]}) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(40, 30, 8), o.format), "") << o.name;
    const std::string warning = copyMetadata(source, path(o.name), 40, 30);
    EXPECT_NE(warning.find("the EXIF's thumbnail (it shows the photograph before the filter)"), std::string::npos)
        << o.name << ": " << warning;
    const Tags t = readTags(path(o.name));
    EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), "6") << o.name;
    EXPECT_EQ(exifText(t, "Exif.Thumbnail.Compression"), "(none)") << o.name;
  }
}

// A crafted file can hold a chunk of every type there is: the warning names the first few and
// counts the rest, and a colour chunk met many times is named once, with how many times.
TEST_F(Metadata, ManyChunksNoResultCarriesAreNamedInBrief) {
  const std::string source = path("many.png");
  ASSERT_EQ(host::writeImageFile(source, pattern(16, 12, 8), FileFormat::png), "");
  std::vector<unsigned char> png = testsupport::fileBytes(source);
  std::vector<unsigned char> chunks;
  for (int i = 0; i < 40; ++i) {
    const std::string type = {'x', 'x', 'X', static_cast<char>('a' + i % 26)};
    const std::vector<unsigned char> chunk = testsupport::pngChunk((i < 26 ? type : "yy" + type.substr(2)).c_str(), "");
    chunks.insert(chunks.end(), chunk.begin(), chunk.end());
  }
  for (int i = 0; i < 3; ++i) {
    const std::vector<unsigned char> gama = testsupport::pngChunk("gAMA", std::string("\0\0\xb1\x8f", 4));
    chunks.insert(chunks.end(), gama.begin(), gama.end());
  }
  png.insert(png.begin() + 33, chunks.begin(), chunks.end());  // after the header
  testsupport::writeFileBytes(source, png);
  ASSERT_EQ(host::writeImageFile(path("r.jpg"), pattern(16, 12, 8), FileFormat::jpeg), "");
  const std::string warning = copyMetadata(source, path("r.jpg"), 16, 12);
  EXPECT_NE(warning.find("the PNG chunks xxXa, xxXb, "), std::string::npos) << warning;
  EXPECT_NE(warning.find("xxXp and 24 others (the host carries"), std::string::npos) << warning;
  EXPECT_NE(warning.find("a second PNG chunk gAMA (a PNG holds one), 2 times; "), std::string::npos) << warning;
  EXPECT_EQ(warning.find("gAMA (a PNG holds one);"), std::string::npos) << warning;
}

// Every part of a warning is counted: eight text chunks damaged alike are named once, with how
// many times. A photograph of thousands of damaged chunks, or of chunks whose keywords are long
// runs of control bytes (shown escaped, and cut), gives a line of a few kilobytes that names the
// first of them and counts the rest.
TEST_F(Metadata, AWarningNamesEachPartOnceAndHasABoundedLength) {
  const auto damaged = [](const std::string& key) {
    std::vector<unsigned char> chunk = testsupport::pngChunk("tEXt", key + '\0' + "scanner");
    chunk.back() ^= 1;
    return chunk;
  };
  const auto part = [](const std::string& key) {
    return "the PNG text \"" + key + "\" is damaged and is not kept (its checksum is wrong)";
  };
  const std::string alike = path("alike.png"), many = path("many.png"), controls = path("controls.png");
  std::vector<std::vector<unsigned char>> chunks(8, damaged("Source"));
  chunks.push_back(testsupport::pngChunk("tEXt", std::string("Author") + '\0' + "Orvane test photographer"));
  ASSERT_EQ(host::writeImageFile(alike, pattern(16, 12, 8), FileFormat::png), "");
  testsupport::addPngChunks(alike, chunks);
  chunks.clear();
  for (int i = 0; i < 20000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Key%05d", i);
    chunks.push_back(damaged(key));
  }
  ASSERT_EQ(host::writeImageFile(many, pattern(16, 12, 8), FileFormat::png), "");
  testsupport::addPngChunks(many, chunks);
  chunks.clear();
  for (int i = 0; i < 40; ++i) chunks.push_back(damaged(static_cast<char>('A' + i) + std::string(99, '\x01')));
  ASSERT_EQ(host::writeImageFile(controls, pattern(16, 12, 8), FileFormat::png), "");
  testsupport::addPngChunks(controls, chunks);

  std::string first16;
  for (int i = 0; i < 16; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "Key%05d", i);
    first16 += (i == 0 ? "" : "; ") + part(key);
  }
  for (const Output& o : {kOutputs[0], kOutputs[4]}) {
    ASSERT_EQ(host::writeImageFile(path(o.name), pattern(16, 12, 8), o.format), "") << o.name;
    EXPECT_EQ(copyMetadata(alike, path(o.name), 16, 12), "metadata not kept: " + part("Source") + ", 8 times")
        << o.name;
    EXPECT_EQ(copyMetadata(many, path(o.name), 16, 12), "metadata not kept: " + first16 + "; and 19984 others")
        << o.name;
    const std::string warning = copyMetadata(controls, path(o.name), 16, 12);
    const std::string last = warning.substr(warning.rfind("; ") + 2);
    const std::size_t named = std::count(warning.begin(), warning.end(), ';');
    EXPECT_LE(warning.size(), 4096u + last.size()) << o.name;
    std::string shown;
    for (int i = 0; i < 79; ++i) shown += "\\x01";
    EXPECT_EQ(warning.rfind("metadata not kept: " + part("A" + shown + "...") + "; " + part("B" + shown + "..."), 0),
              0u)
        << warning;
    EXPECT_EQ(last, "and " + std::to_string(40 - named) + " others") << o.name << ": " << warning;
  }
}

namespace {

// What a camera, an editor and an archive leave: the orientation in the EXIF, the creator tool
// in the XMP, a caption in the IPTC; those asked for are put in with exiv2.
void describe(const std::string& path, bool exif, bool xmp, bool iptc) {
  const auto image = Exiv2::ImageFactory::open(path);
  image->readMetadata();
  if (exif) {
    Exiv2::ExifData e;
    e["Exif.Image.Orientation"] = static_cast<std::uint16_t>(6);
    image->setExifData(e);
  }
  if (xmp) {
    Exiv2::XmpData x;
    x["Xmp.xmp.CreatorTool"] = "Orvane test toolkit";
    image->setXmpData(x);
  }
  if (iptc) {
    Exiv2::IptcData i;
    i["Iptc.Application2.Caption"] = "Deep field";
    image->setIptcData(i);
  }
  image->writeMetadata();
}

// An XMP packet whose keywords are `items` list items, as a few kilobytes compressed hold them.
std::string xmpOfItems(int items) {
  std::string list;
  for (int i = 0; i < items; ++i) list += "<rdf:li>k</rdf:li>";
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>" +
         list + "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// An XMP packet of one property of `bytes` bytes.
std::string xmpOfValue(std::size_t bytes) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:source>" +
         std::string(bytes, 'h') + "</dc:source></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// An IPTC record of a caption and `keywords` keywords of one letter.
std::string iptcOfDatasets(int keywords) {
  std::string record = std::string("\x1c\x02\x78\x00\x0a", 5) + "Deep field";
  for (int i = 0; i < keywords; ++i) record += std::string("\x1c\x02\x19\x00\x01k", 6);
  return record;
}

// Photoshop segments (APP13) that hold `record` as IPTC resources, each within a segment.
std::vector<unsigned char> photoshopSegments(const std::string& record) {
  std::vector<unsigned char> segments;
  constexpr std::size_t kMost = 65000;
  for (std::size_t at = 0; at < record.size(); at += kMost) {
    const std::string part = record.substr(at, kMost);
    std::string payload = std::string(
        "Photoshop 3.0\0"
        "8BIM\x04\x04\0\0",
        22);
    for (int shift = 24; shift >= 0; shift -= 8) payload += static_cast<char>(part.size() >> shift);
    payload += part + std::string(part.size() % 2, '\0');
    segments.insert(segments.end(), {0xFF, 0xED, static_cast<unsigned char>((payload.size() + 2) >> 8),
                                     static_cast<unsigned char>(payload.size() + 2)});
    segments.insert(segments.end(), payload.begin(), payload.end());
  }
  return segments;
}

std::vector<unsigned char> exifSegment(const std::string& tiff) {
  const std::size_t length = 2 + 6 + tiff.size();
  const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length) +
                              std::string("Exif\0\0", 6) + tiff;
  return {segment.begin(), segment.end()};
}

// Puts segments right after a JPEG's start marker.
void addJpegSegments(const std::string& path, const std::vector<unsigned char>& segments) {
  std::vector<unsigned char> jpeg = testsupport::fileBytes(path);
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  testsupport::writeFileBytes(path, jpeg);
}

// ImageMagick's raw profile of `bytes`: its kind, its length and its bytes in hexadecimal.
std::string rawProfile(const char* kind, const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  char length[16];
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string text = std::string("\n") + kind + "\n" + length;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 36 == 0) text += '\n';
    text += digits[static_cast<unsigned char>(bytes[i]) >> 4];
    text += digits[static_cast<unsigned char>(bytes[i]) & 15];
  }
  return text + "\n";
}

// A 4x2 RGB TIFF turned to portrait, holding `xmp` and the IPTC `record`, whose EXIF directory
// holds `sharing` tags that share one value of 60,000 bytes besides the time it was taken.
std::string handTiffPhotograph(const std::string& xmp, const std::string& record, int sharing) {
  using testsupport::HandTiff;
  HandTiff t(std::string(60000, 'x'));  // its first 24 bytes are the pixels
  std::vector<HandTiff::Entry> exif = HandTiff::sharing(0xC000, sharing, 60000);
  exif.push_back(HandTiff::text(0x9003, "2026:12:18 07:59:00"));
  const std::uint32_t exifAt = t.directory(exif);
  std::vector<HandTiff::Entry> first = HandTiff::rgbImage();
  first.insert(first.end(), {HandTiff::one(274, 3, 6),
                             HandTiff::one(284, 3, 1),
                             {700, 1, static_cast<std::uint32_t>(xmp.size()), xmp},
                             {33723, 7, static_cast<std::uint32_t>(record.size()), record},
                             HandTiff::one(34665, 4, exifAt)});
  t.setFirst(t.directory(first));
  return t.bytes();
}

}  // namespace

// A block that would cost exiv2 gigabytes and minutes to read and to write, though it takes a
// few kilobytes in the file (items by the hundred thousand, compressed or not; megabytes of one
// value, compressed; tags that share one value many times over, in the EXIF or in its maker
// note), is named and not read, in every format; the photograph's other blocks are kept.
TEST_F(Metadata, AMetadataBlockTooLargeToReadCostsOnlyItself) {
  using testsupport::pngChunk;
  const auto photograph = [&](const std::string& source, FileFormat format, bool exif, bool xmp, bool iptc) {
    EXPECT_EQ(host::writeImageFile(source, pattern(16, 12, 8), format), "");
    describe(source, exif, xmp, iptc);
  };
  const auto write = [](const std::string& source, const std::string& bytes) {
    testsupport::writeFileBytes(source, std::vector<unsigned char>(bytes.begin(), bytes.end()));
  };
  const std::string smallXmp = [] {
    Exiv2::XmpData x;
    x["Xmp.xmp.CreatorTool"] = "Orvane test toolkit";
    std::string packet;
    Exiv2::XmpParser::encode(packet, x);
    return packet;
  }();
  const std::string caption = iptcOfDatasets(0);
  const std::string latin1("\0\0", 2), utf8Compressed("\0\1\0\0\0", 5);
  struct Case {
    const char* what;
    const char* source;
    std::function<void(const std::string&)> make;
    std::string named;
    const char* left;  // "EXIF", "XMP" or "IPTC"
  };
  const std::vector<Case> cases = {
      {"a PNG's compressed XMP of 60,000 list items", "xmp.png",
       [&](const std::string& png) {
         photograph(png, FileFormat::png, true, false, true);
         testsupport::addPngChunks(png, {pngChunk("iTXt", "XML:com.adobe.xmp" + utf8Compressed +
                                                              testsupport::zlibCompressed(xmpOfItems(60000)))});
       },
       "the XMP of the text chunk \"XML:com.adobe.xmp\" is too large to be read (60009 items in ", "XMP"},
      {"a PNG's compressed XMP of one value of 6 MB", "value.png",
       [&](const std::string& png) {
         photograph(png, FileFormat::png, true, false, true);
         testsupport::addPngChunks(png, {pngChunk("iTXt", "XML:com.adobe.xmp" + utf8Compressed +
                                                              testsupport::zlibCompressed(xmpOfValue(6 << 20)))});
       },
       "the XMP of the text chunk \"XML:com.adobe.xmp\" is too large to be read (8 items in 6144 KB; the host reads "
       "50000 and 4096 KB at most) and is not kept",
       "XMP"},
      {"a PNG's compressed IPTC raw profile of 20,000 datasets", "iptc.png",
       [&](const std::string& png) {
         photograph(png, FileFormat::png, true, true, false);
         testsupport::addPngChunks(
             png, {pngChunk("zTXt", "Raw profile type iptc" + latin1 +
                                        testsupport::zlibCompressed(rawProfile("iptc", iptcOfDatasets(20000))))});
       },
       "the IPTC of the text chunk \"Raw profile type iptc\" is too large to be read (20001 datasets in ", "IPTC"},
      {"a PNG's eXIf whose tags share one value", "exif.png",
       [&](const std::string& png) {
         photograph(png, FileFormat::png, false, true, true);
         testsupport::addPngChunks(png, {pngChunk("eXIf", testsupport::sharedValueExif(200, 60000))});
       },
       "the EXIF of the PNG chunk eXIf is too large to be read (its tags read ", "EXIF"},
      {"a JPEG's Photoshop segments of 20,000 datasets", "iptc.jpg",
       [&](const std::string& jpeg) {
         photograph(jpeg, FileFormat::jpeg, true, true, false);
         addJpegSegments(jpeg, photoshopSegments(iptcOfDatasets(20000)));
       },
       "the IPTC is too large to be read (20001 datasets in ", "IPTC"},
      {"a JPEG's EXIF whose tags share one value", "exif.jpg",
       [&](const std::string& jpeg) {
         photograph(jpeg, FileFormat::jpeg, false, true, true);
         addJpegSegments(jpeg, exifSegment(testsupport::sharedValueExif(200, 60000)));
       },
       "the EXIF is too large to be read (its tags read ", "EXIF"},
      {"a JPEG's EXIF whose maker note's tags share one value", "maker.jpg",
       [&](const std::string& jpeg) {
         photograph(jpeg, FileFormat::jpeg, false, true, true);
         addJpegSegments(jpeg, exifSegment(testsupport::sharedValueMakerNote(200, 60000)));
       },
       "the EXIF is too large to be read (", "EXIF"},
      {"a TIFF's XMP of 60,000 list items", "xmp.tif",
       [&](const std::string& tiff) { write(tiff, handTiffPhotograph(xmpOfItems(60000), caption, 0)); },
       "the XMP is too large to be read (60009 items in ", "XMP"},
      {"a TIFF's IPTC of 20,000 datasets", "iptc.tif",
       [&](const std::string& tiff) { write(tiff, handTiffPhotograph(smallXmp, iptcOfDatasets(20000), 0)); },
       "the IPTC is too large to be read (20001 datasets in ", "IPTC"},
      {"a TIFF's EXIF directory whose tags share one value", "exif.tif",
       [&](const std::string& tiff) { write(tiff, handTiffPhotograph(smallXmp, caption, 200)); },
       "the EXIF is too large to be read (its tags read ", "EXIF"},
  };
  // Made all at once: a file changed within the last second is read twice, a second apart.
  const auto result = [&](const Case& c, const Output& o) { return path(std::string(c.source) + "-" + o.name); };
  for (const Case& c : cases) {
    c.make(path(c.source));
    for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]})
      ASSERT_EQ(host::writeImageFile(result(c, o), pattern(16, 12, 8), o.format), "") << o.name;
  }
  for (const Case& c : cases) {
    const std::string left = c.left;
    for (const Output& o : {kOutputs[0], kOutputs[2], kOutputs[4]}) {
      const std::string warning = copyMetadata(path(c.source), result(c, o), 16, 12);
      const std::string where = std::string(c.what) + " into " + o.name + ": " + warning;
      EXPECT_NE(warning.find(c.named), std::string::npos) << where;
      const Tags t = readTags(result(c, o));
      EXPECT_EQ(exifText(t, "Exif.Image.Orientation"), left == "EXIF" ? "(none)" : "6") << where;
      EXPECT_EQ(xmpText(t, "Xmp.xmp.CreatorTool"), left == "XMP" ? "(none)" : "Orvane test toolkit") << where;
      EXPECT_EQ(xmpText(t, "Xmp.dc.subject") + xmpText(t, "Xmp.dc.source"), "(none)(none)") << where;
      EXPECT_EQ(iptcText(t, "Iptc.Application2.Caption"), left == "IPTC" ? "(none)" : "Deep field") << where;
      EXPECT_EQ(iptcText(t, "Iptc.Application2.Keywords"), "(none)") << where;
    }
  }
}
