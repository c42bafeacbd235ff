#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>

// clang-format off
#include <jpeglib.h>  // after <cstdio>, for FILE
// clang-format on

#include "host/fileblocks.h"
#include "host/imagefile.h"
#include "host/warning.h"
#include "support/handtiff.h"
#include "support/iccprofiles.h"
#include "support/jpegstream.h"
#include "support/pngbytes.h"
#include "support/readback.h"

namespace fs = std::filesystem;
using host::FileFormat;
using host::ImageFile;

namespace {

constexpr const char* kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lumeno_imagefile_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// A real profile, so that the libraries accept it.
std::vector<unsigned char> photoProfile() {
  ImageFile photo;
  host::readImageFile(std::string(kPhotos) + "astronaut.png", photo);
  return photo.icc;
}

ImageFile pattern(int width, int height, int bits, bool alpha, bool smooth = false) {
  ImageFile image;
  image.width = width;
  image.height = height;
  image.bits = bits;
  const int full = bits == 16 ? 32768 : 255;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        const int step = smooth ? x * 3 + y * 2 + c * 40 : x * 37 + y * 11 + c * 70;
        image.rgb.push_back(static_cast<std::uint16_t>(step * full / 400 % (full + 1)));
      }
  if (alpha)
    for (int i = 0; i < width * height; ++i)
      image.alpha.push_back(static_cast<std::uint16_t>(i * 7 % (bits == 16 ? 65536 : 256)));
  image.icc = photoProfile();
  return image;
}

}  // namespace

TEST(ImageFileScale, SixteenBitSamplesMapToTheHostRangeAndBack) {
  EXPECT_EQ(host::fileToHost16(0), 0);
  EXPECT_EQ(host::fileToHost16(65535), 32768);
  EXPECT_EQ(host::fileToHost16(32767), 16384);  // 16383.75
  EXPECT_EQ(host::hostToFile16(32768), 65535);
  EXPECT_EQ(host::hostToFile16(16384), 32768);  // 32767.5 rounds up
  EXPECT_EQ(host::hostToFile16(40000), 65535);
  for (int v = 0; v <= 65535; ++v) ASSERT_LE(std::abs(host::hostToFile16(host::fileToHost16(v)) - v), 1) << v;
}

TEST_F(ImageFiles, LosslessFormatsRoundTripWithProfileAndAlpha) {
  struct Case {
    const char* name;
    FileFormat format;
    int bits;
    bool alpha;
  } cases[] = {{"a.png", FileFormat::png, 8, false},
               {"b.png", FileFormat::png, 16, true},
               {"c.tif", FileFormat::tiff, 8, true},
               {"d.tiff", FileFormat::tiff, 16, false}};
  for (const Case& c : cases) {
    const ImageFile written = pattern(13, 7, c.bits, c.alpha);
    ASSERT_EQ(host::writeImageFile(path(c.name), written, c.format), "") << c.name;
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "") << c.name;
    EXPECT_EQ(read.format, c.format);
    EXPECT_EQ(read.bits, c.bits);
    EXPECT_EQ(read.width, 13);
    EXPECT_EQ(read.height, 7);
    EXPECT_EQ(read.rgb, written.rgb) << c.name;
    EXPECT_EQ(read.alpha, written.alpha) << c.name;
    EXPECT_EQ(read.icc, written.icc) << c.name;
  }
}

TEST_F(ImageFiles, JpegKeepsItsProfileWithinItsLoss) {
  ImageFile written = pattern(40, 24, 8, false, true);
  ASSERT_EQ(host::writeImageFile(path("e.jpg"), written, FileFormat::jpeg), "");
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("e.jpg"), read), "");
  EXPECT_EQ(read.icc, written.icc);
  ASSERT_EQ(read.rgb.size(), written.rgb.size());
  double total = 0;
  for (std::size_t i = 0; i < read.rgb.size(); ++i) total += std::abs(read.rgb[i] - written.rgb[i]);
  EXPECT_LT(total / read.rgb.size(), 2.0);
}

namespace {

// A w x h crop at (x, y) of one of the test photographs, 8-bit RGB; empty when it is missing.
ImageFile photoCrop(const std::string& name, int x, int y, int w, int h) {
  ImageFile photo, crop;
  if (!host::readImageFile(std::string(kPhotos) + name, photo).empty()) return crop;
  crop.width = w;
  crop.height = h;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < 3 * w; ++i) crop.rgb.push_back(photo.rgb[(std::size_t(y + j) * photo.width + x) * 3 + i]);
  return crop;
}

double psnr(const ImageFile& a, const ImageFile& b) {
  double squares = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) squares += std::pow(double(a.rgb[i]) - b.rgb[i], 2);
  return 10 * std::log10(255.0 * 255.0 * a.rgb.size() / squares);
}

std::vector<unsigned char> bytesOf(const std::string& path);

}  // namespace

TEST_F(ImageFiles, JpegIsCodedAtQuality95WithChromaHalvedBothWays) {
  // Results are written at the IJG quality 95: the standard's example tables scaled to it,
  // the luma table for the grey or luma component, the chroma table for the two chroma
  // components, which are sampled at half the luma's rate across and down.
  ImageFile colour = photoCrop("astronaut.png", 150, 40, 96, 64);
  ASSERT_FALSE(colour.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  ImageFile grey = colour;
  grey.grey = true;
  struct Case {
    const char* name;
    const ImageFile& image;
    std::vector<JpegComponent> components;
  };
  const Case cases[] = {{"colour.jpg", colour, {{2, 2, 0}, {1, 1, 1}, {1, 1, 1}}}, {"grey.jpg", grey, {{1, 1, 0}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(host::writeImageFile(path(c.name), c.image, FileFormat::jpeg), "");
    const std::vector<unsigned char> bytes = bytesOf(path(c.name));
    const JpegHeaders headers = readJpegHeaders(bytes.data(), bytes.size());
    ASSERT_EQ(headers.components.size(), c.components.size());
    for (std::size_t k = 0; k < c.components.size(); ++k) {
      EXPECT_EQ(headers.components[k].h, c.components[k].h) << "component " << k;
      EXPECT_EQ(headers.components[k].v, c.components[k].v) << "component " << k;
      EXPECT_EQ(headers.components[k].table, c.components[k].table) << "component " << k;
    }
    EXPECT_EQ(headers.tables[0], scaledTable(kLumaTable, 95));
    if (c.components.size() == 3) {
      EXPECT_EQ(headers.tables[1], scaledTable(kChromaTable, 95));
    }
  }
}

TEST_F(ImageFiles, JpegOfAPhotographKeepsItsDetail) {
  // Quality 95 keeps this crop of helmet, face and flag above 37.5 dB; quality 92 brings it
  // near 36.5, quality 90 under 36.
  const ImageFile written = photoCrop("astronaut.png", 150, 40, 96, 64);
  ASSERT_FALSE(written.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  ASSERT_EQ(host::writeImageFile(path("photo.jpg"), written, FileFormat::jpeg), "");
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("photo.jpg"), read), "");
  ASSERT_EQ(read.rgb.size(), written.rgb.size());
  EXPECT_GT(psnr(written, read), 37.5);
}

TEST_F(ImageFiles, SixteenBitJpegCodesTheLevelsOfItsEightBitTwin) {
  // JPEG holds 8 bits: each 16-bit sample is coded as its nearest 8-bit level, and samples
  // above the host's 32768 as 255. The twin of a crop of sky, flag and suit (every level, many
  // whites): each 16-bit sample lies 0.45 of a level below its twin's level, where rounding
  // and truncation part, and every other white lies above the range.
  ImageFile eight = photoCrop("astronaut.png", 240, 440, 48, 32);
  ASSERT_FALSE(eight.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  ImageFile deep = eight;
  deep.bits = 16;
  for (std::size_t i = 0; i < eight.rgb.size(); ++i) {
    const int level = eight.rgb[i];
    deep.rgb[i] = static_cast<std::uint16_t>(level == 0 ? 0 : std::ceil((level - 0.45) * 32768 / 255));
    if (level == 255 && i % 2) deep.rgb[i] = static_cast<std::uint16_t>(32768 + 7 * i % 30000);
  }
  ASSERT_EQ(host::writeImageFile(path("eight.jpg"), eight, FileFormat::jpeg), "");
  ASSERT_EQ(host::writeImageFile(path("deep.jpg"), deep, FileFormat::jpeg), "");
  EXPECT_EQ(bytesOf(path("deep.jpg")), bytesOf(path("eight.jpg")));
}

TEST_F(ImageFiles, GreyFilesStoreTheRoundedLumaOfNearlyEqualChannels) {
  // A grey photograph after processing may carry channels a level apart; the file keeps the
  // luma 0.299 R + 0.587 G + 0.114 B rounded to the nearest level, in each depth.
  const ImageFile crop = photoCrop("camera.png", 200, 60, 16, 8);
  ASSERT_FALSE(crop.rgb.empty()) << "python3-skimage's camera.png is missing";
  for (const auto& [name, format, bits] :
       {std::tuple{"grey8.png", FileFormat::png, 8}, std::tuple{"grey16.tif", FileFormat::tiff, 16}}) {
    SCOPED_TRACE(name);
    ImageFile written = crop;
    written.grey = true;
    written.bits = bits;
    const int top = bits == 16 ? 32768 : 255;
    for (std::size_t i = 0; i < written.rgb.size(); i += 3) {
      const int v = std::min(crop.rgb[i] * top / 255, top - 1);
      const int lift[3][3] = {{0, 1, 0}, {0, 1, 1}, {1, 0, 1}};
      for (int c = 0; c < 3; ++c) written.rgb[i + c] = static_cast<std::uint16_t>(v + lift[i / 3 % 3][c]);
    }
    ASSERT_EQ(host::writeImageFile(path(name), written, format), "");
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(name), read), "");
    ASSERT_TRUE(read.grey);
    for (std::size_t i = 0; i < written.rgb.size(); i += 3) {
      const long luma = std::lround(0.299 * written.rgb[i] + 0.587 * written.rgb[i + 1] + 0.114 * written.rgb[i + 2]);
      const long want = bits == 16 ? host::fileToHost16(host::hostToFile16(static_cast<std::uint16_t>(luma))) : luma;
      ASSERT_EQ(read.rgb[i], want) << "pixel " << i / 3;
    }
  }
}

TEST_F(ImageFiles, GreyAndPaletteFilesBecomeRgb) {
  png_image grey{};
  grey.version = PNG_IMAGE_VERSION;
  grey.width = 4;
  grey.height = 2;
  grey.format = PNG_FORMAT_GRAY;
  const unsigned char greyPixels[8] = {0, 50, 100, 150, 200, 250, 7, 9};
  ASSERT_TRUE(png_image_write_to_file(&grey, path("g.png").c_str(), 0, greyPixels, 0, nullptr));
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("g.png"), read), "");
  for (int i = 0; i < 8; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(read.rgb[i * 3 + c], greyPixels[i]);

  png_image palette{};
  palette.version = PNG_IMAGE_VERSION;
  palette.width = 3;
  palette.height = 1;
  palette.format = PNG_FORMAT_RGB_COLORMAP;
  palette.colormap_entries = 2;
  const unsigned char colours[6] = {10, 20, 30, 200, 100, 0};
  const unsigned char indices[3] = {1, 0, 1};
  ASSERT_TRUE(png_image_write_to_file(&palette, path("p.png").c_str(), 0, indices, 0, colours));
  ASSERT_EQ(host::readImageFile(path("p.png"), read), "");
  const largebuffer::Vector<std::uint16_t> expected = {200, 100, 0, 10, 20, 30, 200, 100, 0};
  EXPECT_EQ(read.rgb, expected);
  EXPECT_TRUE(read.alpha.empty());
}

// A palette's pixels become its colours, and its tRNS chunk their alpha (entries past it
// opaque), at every index size; an index past the palette, which libpng reads as black and
// names only in a warning of its own, is read as black and named.
TEST_F(ImageFiles, PaletteIndicesPastThePaletteAreNamedAndShownAsBlack) {
  const auto paletteFile = [](int bits, const std::string& colours, const std::string& alphas, const std::string& row) {
    std::string header;
    for (std::uint32_t v : {std::uint32_t{4}, std::uint32_t{1}})
      for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(v >> shift);
    header += std::string{static_cast<char>(bits), 3, 0, 0, 0};
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::vector<unsigned char>> chunks = {testsupport::pngChunk("IHDR", header),
                                                      testsupport::pngChunk("PLTE", colours)};
    if (!alphas.empty()) chunks.push_back(testsupport::pngChunk("tRNS", alphas));
    chunks.push_back(testsupport::pngChunk("IDAT", testsupport::zlibCompressed(std::string(1, '\0') + row)));
    chunks.push_back(testsupport::pngChunk("IEND", ""));
    for (const auto& c : chunks) png.insert(png.end(), c.begin(), c.end());
    return png;
  };
  const std::string colours("\x0a\x14\x1e\xc8\x64\x00\x01\x02\x03", 9);  // three colours
  const std::string named =
      "the pixels use palette entries the file does not hold (entries up to 9, of a palette of 3 colours); they are "
      "shown as black";
  const struct Case {
    const char* what;
    int bits;
    std::string alphas, row;  // the indices 0, 1, 2 and a fourth, packed
    int fourth;               // the fourth pixel's index
    std::vector<std::uint16_t> alpha;
    const char* warning;
  } cases[] = {
      {"2-bit indices with alpha", 2, std::string("\x00\x80", 2), "\x19", 1, {0, 128, 255, 128}, ""},
      {"8-bit indices, one past the palette", 8, "", std::string("\x00\x01\x02\x09", 4), 9, {}, named.c_str()},
      {"4-bit indices with alpha, one past the palette",
       4,
       std::string("\x40", 1),
       std::string("\x01\x29", 2),
       9,
       {64, 255, 255, 255},
       named.c_str()},
  };
  for (const Case& c : cases) {
    testsupport::writeFileBytes(path("p.png"), paletteFile(c.bits, colours, c.alphas, c.row));
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path("p.png"), read), "") << c.what;
    EXPECT_EQ(host::warningLine("", read.warning), c.warning) << c.what;
    largebuffer::Vector<std::uint16_t> expected = {10, 20, 30, 200, 100, 0, 1, 2, 3};
    for (int k = 0; k < 3; ++k)
      expected.push_back(c.fourth < 3
                             ? static_cast<std::uint16_t>(static_cast<unsigned char>(colours[c.fourth * 3 + k]))
                             : std::uint16_t{0});
    EXPECT_EQ(read.rgb, expected) << c.what;
    EXPECT_EQ(read.alpha, c.alpha) << c.what;
    EXPECT_FALSE(read.grey) << c.what;
  }
}

TEST_F(ImageFiles, TruncatedAndForeignFilesAreRefused) {
  const ImageFile written = pattern(64, 64, 8, false);
  for (auto [name, format] : {std::pair{"t.png", FileFormat::png}, std::pair{"t.tif", FileFormat::tiff},
                              std::pair{"t.jpg", FileFormat::jpeg}}) {
    ASSERT_EQ(host::writeImageFile(path(name), written, format), "");
    fs::resize_file(path(name), fs::file_size(path(name)) / 2);
    ImageFile read;
    EXPECT_NE(host::readImageFile(path(name), read), "") << name;
  }
  std::ofstream(path("text.png")) << "not an image";
  ImageFile read;
  EXPECT_NE(host::readImageFile(path("text.png"), read), "");
  EXPECT_NE(host::readImageFile(path("missing.png"), read), "");
}

TEST_F(ImageFiles, ReadsAPhotographWithItsProfile) {
  ImageFile photo;
  ASSERT_EQ(host::readImageFile(std::string(kPhotos) + "astronaut.png", photo), "");
  EXPECT_EQ(photo.width, 512);
  EXPECT_EQ(photo.height, 512);
  EXPECT_EQ(photo.bits, 8);
  EXPECT_FALSE(photo.icc.empty());
  ASSERT_EQ(host::writeImageFile(path("astronaut.png"), photo, FileFormat::png), "");
  ImageFile again;
  ASSERT_EQ(host::readImageFile(path("astronaut.png"), again), "");
  EXPECT_EQ(again.rgb, photo.rgb);
  EXPECT_EQ(again.icc, photo.icc);
}

namespace {

struct ChildReading {
  std::string message;
  long grownMegabytes;  // how far the child's resident memory grew beyond the parent's
  double cpuSeconds;    // the child's processor time, user and system
};

// Reads `path` in a child process.
ChildReading readInChild(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return {"no pipe", 0, 0};
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    ImageFile image;
    const std::string message = host::readImageFile(path, image);
    (void)!write(out[1], message.data(), message.size());
    _exit(0);
  }
  close(out[1]);
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage used{};
  wait4(child, &status, 0, &used);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {message, (used.ru_maxrss - self.ru_maxrss) / 1024, seconds(used.ru_utime) + seconds(used.ru_stime)};
}

std::vector<unsigned char> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void putBigEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * (count - 1 - i)));
}

// A small PNG whose header chunk claims another size, its checksum made right again.
void pngClaiming(const std::string& path, std::uint32_t width, std::uint32_t height) {
  ASSERT_EQ(host::writeImageFile(path, pattern(16, 16, 8, false), FileFormat::png), "");
  std::vector<unsigned char> bytes = bytesOf(path);
  putBigEndian(bytes, 16, width, 4);
  putBigEndian(bytes, 20, height, 4);
  putBigEndian(bytes, 29, static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17)), 4);
  writeBytes(path, bytes);
}

// A small JPEG whose frame header claims another size.
void jpegClaiming(const std::string& path, std::uint32_t width, std::uint32_t height) {
  ASSERT_EQ(host::writeImageFile(path, pattern(16, 16, 8, false), FileFormat::jpeg), "");
  std::vector<unsigned char> bytes = bytesOf(path);
  // Marker segments from the one after the start of image, each with its length.
  for (std::size_t i = 2; i + 9 < bytes.size() && bytes[i] == 0xFF; i += 2 + (bytes[i + 2] << 8 | bytes[i + 3])) {
    if (bytes[i + 1] != 0xC0) continue;
    putBigEndian(bytes, i + 5, height, 2);
    putBigEndian(bytes, i + 7, width, 2);
    break;
  }
  writeBytes(path, bytes);
}

// A TIFF that declares a size but holds only its first row, in one uncompressed strip.
void tiffClaiming(const std::string& path, std::uint32_t width, std::uint32_t height) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  std::vector<unsigned char> row(std::size_t{width} * 3, 128);
  TIFFWriteScanline(t, row.data(), 0, 0);
  TIFFClose(t);
}

}  // namespace

TEST_F(ImageFiles, HeadersThatPromiseMoreThanTheFileHoldsAreRefusedBeforeAnyPixelMemory) {
  struct Case {
    const char* name;
    void (*make)(const std::string&, std::uint32_t, std::uint32_t);
    std::uint32_t width, height;
    const char* says;
  } cases[] = {
      {"short.png", pngClaiming, 8000, 8000, "cut short"},   {"huge.png", pngClaiming, 20000, 20000, "more than the"},
      {"wide.png", pngClaiming, 400000, 2, "more than the"}, {"short.jpg", jpegClaiming, 8000, 8000, "cut short"},
      {"short.tif", tiffClaiming, 8000, 8000, "cut short"},  {"wide.tif", tiffClaiming, 200000, 2, "more than the"},
  };
  for (const Case& c : cases) {
    c.make(path(c.name), c.width, c.height);
    const ChildReading reading = readInChild(path(c.name));
    EXPECT_NE(reading.message.find(c.says), std::string::npos) << c.name << ": " << reading.message;
    EXPECT_NE(reading.message.find(std::to_string(c.width) + "x" + std::to_string(c.height)), std::string::npos)
        << reading.message;
    // Today's pixels of such a file would take hundreds of megabytes.
    EXPECT_LT(reading.grownMegabytes, 48) << c.name;
  }
}

TEST_F(ImageFiles, JpegWithADamagedProfileMarkerKeepsItsPixelsAsSrgb) {
  const ImageFile written = pattern(40, 24, 8, false, true);
  ASSERT_EQ(host::writeImageFile(path("whole.jpg"), written, FileFormat::jpeg), "");
  ImageFile whole;
  ASSERT_EQ(host::readImageFile(path("whole.jpg"), whole), "");
  ASSERT_FALSE(whole.icc.empty());
  EXPECT_EQ(host::warningLine("", whole.warning), "");
  // The profile chunk's sequence number: chunks count from 1.
  std::vector<unsigned char> bytes = bytesOf(path("whole.jpg"));
  const unsigned char marker[] = {0xFF, 0xE2};
  auto at = std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  ASSERT_NE(at, bytes.end());
  ASSERT_EQ(std::string(at + 4, at + 15), "ICC_PROFILE");
  at[16] = 0;
  writeBytes(path("damaged.jpg"), bytes);
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("damaged.jpg"), read), "");
  EXPECT_TRUE(read.icc.empty());
  const std::string warning = host::warningLine("", read.warning);
  EXPECT_NE(warning.find("profile is damaged"), std::string::npos) << warning;
  EXPECT_NE(warning.find("sRGB"), std::string::npos) << warning;
  EXPECT_EQ(read.rgb, whole.rgb);
}

// Bytes in the place of a profile that no colour library can open (they would make other
// programs misread the file they travel into): the pixels are read as sRGB, the bytes dropped.
TEST_F(ImageFiles, ProfilesThatCannotBeOpenedAreDroppedWithAWarning) {
  ImageFile written = pattern(40, 24, 8, false, true);
  std::vector<unsigned char> noise(60000);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
  std::vector<unsigned char> halfProfile = photoProfile();
  halfProfile.resize(64);
  for (const auto& [name, format] :
       {std::pair{"noise.tif", FileFormat::tiff}, std::pair{"noise.jpg", FileFormat::jpeg}})
    for (const std::vector<unsigned char>& profile : {noise, halfProfile}) {
      written.icc = profile;
      ASSERT_EQ(host::writeImageFile(path(name), written, format), "");
      ImageFile read;
      ASSERT_EQ(host::readImageFile(path(name), read), "") << name;
      EXPECT_TRUE(read.icc.empty()) << name << " " << profile.size();
      const std::string warning = host::warningLine("", read.warning);
      EXPECT_NE(warning.find("profile is damaged"), std::string::npos) << name << ": " << warning;
      EXPECT_NE(warning.find("sRGB"), std::string::npos) << warning;
      EXPECT_EQ(read.width, written.width) << name;
    }
}

TEST_F(ImageFiles, CmykJpegIsRefusedAsUnsupported) {
  const std::string cmyk = path("cmyk.jpg");
  FILE* f = std::fopen(cmyk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct codec{};
  jpeg_error_mgr err{};
  codec.err = jpeg_std_error(&err);
  jpeg_create_compress(&codec);
  jpeg_stdio_dest(&codec, f);
  codec.image_width = 8;
  codec.image_height = 8;
  codec.input_components = 4;
  codec.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&codec);
  jpeg_start_compress(&codec, TRUE);
  std::vector<unsigned char> row(8 * 4, 60);
  while (codec.next_scanline < codec.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&codec, &r, 1);
  }
  jpeg_finish_compress(&codec);
  jpeg_destroy_compress(&codec);
  std::fclose(f);
  ImageFile read;
  const std::string message = host::readImageFile(cmyk, read);
  EXPECT_NE(message.find("CMYK"), std::string::npos) << message;
  EXPECT_NE(message.find("not supported"), std::string::npos) << message;
  EXPECT_EQ(message.find("damaged"), std::string::npos) << message;
}

namespace {

// The profile with the type signature of every tag overwritten: Little CMS opens it (tags are
// read when used), and no transform can be built from it.
std::vector<unsigned char> overwrittenTagTypes(std::vector<unsigned char> profile) {
  const auto word = [&](std::size_t at) {
    return std::uint32_t{profile[at]} << 24 | std::uint32_t{profile[at + 1]} << 16 |
           std::uint32_t{profile[at + 2]} << 8 | profile[at + 3];
  };
  const std::uint32_t tags = word(128);
  for (std::uint32_t i = 0; i < tags; ++i) {
    const std::uint32_t offset = word(132 + 12 * i + 4);
    if (offset + 4 <= profile.size()) std::memcpy(profile.data() + offset, "XXXX", 4);
  }
  return profile;
}

std::vector<unsigned char> greyProfile() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
  std::vector<unsigned char> bytes = testsupport::saveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma));
  cmsFreeToneCurve(gamma);
  return bytes;
}

void putWord(std::vector<unsigned char>& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
}

// A PNG of `image` with `profile` in an iCCP chunk as it stands, past libpng's writing checks.
std::vector<unsigned char> pngWithRawProfile(const std::string& file, ImageFile image,
                                             const std::vector<unsigned char>& profile) {
  image.icc.clear();
  EXPECT_EQ(host::writeImageFile(file, image, FileFormat::png), "");
  std::vector<unsigned char> png = bytesOf(file);
  uLongf packedBytes = compressBound(static_cast<uLong>(profile.size()));
  std::vector<unsigned char> packed(packedBytes);
  EXPECT_EQ(compress(packed.data(), &packedBytes, profile.data(), static_cast<uLong>(profile.size())), Z_OK);
  std::vector<unsigned char> chunk;
  const std::string name = "ICC profile";
  putWord(chunk, static_cast<std::uint32_t>(name.size() + 2 + packedBytes));
  chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
  chunk.insert(chunk.end(), name.begin(), name.end());
  chunk.insert(chunk.end(), {0, 0});
  chunk.insert(chunk.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedBytes));
  putWord(chunk, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
  constexpr std::size_t kAfterHeader = 8 + 25;  // the signature and the IHDR chunk
  png.insert(png.begin() + kAfterHeader, chunk.begin(), chunk.end());
  return png;
}

}  // namespace

namespace {

std::vector<unsigned char> deviceLink() {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  std::vector<unsigned char> bytes = testsupport::saveProfile(cmsCreateLinearizationDeviceLink(cmsSigRgbData, curves));
  cmsFreeToneCurve(gamma);
  return bytes;
}

std::string unusable(const char* why) {
  return std::string("the embedded colour profile cannot be used: ") + why +
         "; it is ignored, the pixels are taken and written as sRGB";
}

}  // namespace

// A profile is kept only when the plug-in can convert the pixels with it; any other is dropped,
// and what is written from the image holds no profile. The warning calls a profile damaged only
// when it does not parse (tags of the wrong type, a length libpng finds false); an intact one is
// named for why it cannot serve: its colour space is not the image's (PNG, unlike TIFF, allows
// a grey image no RGB profile), it links two devices, or it converts one way only. Good RGB and
// grey profiles stay.
TEST_F(ImageFiles, ProfilesThePlugInCannotConvertWithAreDroppedWithAWarning) {
  const std::vector<unsigned char> wide = testsupport::wideGamutProfile();
  std::vector<unsigned char> longerThanItIs = wide;
  longerThanItIs[3] = static_cast<unsigned char>(longerThanItIs[3] + 4);  // the header's size field
  const std::vector<unsigned char> brokenSrgb = overwrittenTagTypes(testsupport::saveProfile(cmsCreate_sRGBProfile()));
  cmsHPROFILE opens = cmsOpenProfileFromMem(brokenSrgb.data(), static_cast<cmsUInt32Number>(brokenSrgb.size()));
  ASSERT_NE(opens, nullptr);
  cmsCloseProfile(opens);
  const std::vector<unsigned char> lab = testsupport::saveProfile(cmsCreateLab4Profile(nullptr));
  const std::string damaged =
      "the embedded colour profile is damaged: it is ignored, the pixels are taken and written as sRGB";
  const std::string greyOnRgb = unusable("it describes grey colour, not RGB");
  const std::string labOnRgb = unusable("it describes Lab colour, not RGB");
  const struct Case {
    const char* name;
    FileFormat format;
    int bits;
    bool grey;
    std::vector<unsigned char> profile;
    bool raw;             // placed in the PNG's iCCP chunk past libpng's checks
    std::string warning;  // empty: kept
  } cases[] = {
      {"types8.png", FileFormat::png, 8, false, brokenSrgb, false, damaged},
      {"types16.png", FileFormat::png, 16, false, brokenSrgb, false, damaged},
      {"types8.tif", FileFormat::tiff, 8, false, brokenSrgb, false, damaged},
      {"types16.tif", FileFormat::tiff, 16, false, brokenSrgb, false, damaged},
      {"types.jpg", FileFormat::jpeg, 8, false, brokenSrgb, false, damaged},
      {"types-grey.tif", FileFormat::tiff, 8, true, overwrittenTagTypes(greyProfile()), false, damaged},
      {"length.png", FileFormat::png, 8, false, longerThanItIs, true, damaged},
      {"grey-on-rgb.png", FileFormat::png, 8, false, greyProfile(), true, greyOnRgb},
      {"grey-on-rgb.tif", FileFormat::tiff, 16, false, greyProfile(), false, greyOnRgb},
      {"grey-on-rgb.jpg", FileFormat::jpeg, 8, false, greyProfile(), false, greyOnRgb},
      {"lab-on-rgb.png", FileFormat::png, 16, false, lab, true, labOnRgb},
      {"lab-on-rgb.tif", FileFormat::tiff, 8, false, lab, false, labOnRgb},
      {"rgb-on-grey.png", FileFormat::png, 8, true, wide, true,
       unusable("it describes RGB colour, not a grey image's pixels")},
      {"lab-on-grey.tif", FileFormat::tiff, 16, true, lab, false,
       unusable("it describes Lab colour, not a grey image's pixels")},
      {"link.tif", FileFormat::tiff, 8, false, deviceLink(), false,
       unusable("it is a device link, which converts between two devices' colours and describes neither")},
      {"one-way.tif", FileFormat::tiff, 16, false, testsupport::oneWayProfile(), false,
       unusable("it does not convert colours both ways, and the pixels are taken to sRGB and back")},
      {"wide-raw.png", FileFormat::png, 8, false, wide, true, ""},
      {"wide16.tif", FileFormat::tiff, 16, false, wide, false, ""},
      {"rgb-on-grey.tif", FileFormat::tiff, 8, true, wide, false, ""},
      {"grey.png", FileFormat::png, 16, true, greyProfile(), false, ""},
      {"grey.tif", FileFormat::tiff, 8, true, greyProfile(), false, ""},
      {"grey.jpg", FileFormat::jpeg, 8, true, greyProfile(), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile written = pattern(24, 16, c.bits, false, true);
    written.grey = c.grey;
    if (c.grey)
      for (std::size_t i = 0; i < written.rgb.size(); i += 3) written.rgb[i + 1] = written.rgb[i + 2] = written.rgb[i];
    written.icc = c.profile;
    if (c.raw)
      writeBytes(path(c.name), pngWithRawProfile(path(c.name), written, c.profile));
    else
      ASSERT_EQ(host::writeImageFile(path(c.name), written, c.format), "");
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "");
    EXPECT_EQ(host::warningLine("", read.warning), c.warning);
    if (c.warning.empty()) {
      EXPECT_EQ(read.icc, c.profile);
      continue;
    }
    EXPECT_TRUE(read.icc.empty());
    EXPECT_EQ(read.width, written.width);
    const std::string again = path(std::string("again-") + c.name);
    ASSERT_EQ(host::writeImageFile(again, read, c.format), "");
    ImageFile reread;
    ASSERT_EQ(host::readImageFile(again, reread), "");
    EXPECT_TRUE(reread.icc.empty());
    EXPECT_EQ(host::warningLine("", reread.warning), "");
  }
}

// PNG readers take a profile or a colour chunk only before the palette and the image data: one
// after them is left out and named once for where it lies, never called damaged, and the pixels
// are taken as sRGB.
TEST_F(ImageFiles, AProfileOrColourChunkAfterThePaletteOrImageDataIsNamedForWhereItLies) {
  const ImageFile image = pattern(12, 8, 8, false);
  const std::vector<unsigned char> profiled = pngWithRawProfile(path("p.png"), image, photoProfile());
  constexpr std::size_t kAfterHeader = 8 + 25;
  const std::size_t profileBytes =
      12 + (std::size_t{profiled[kAfterHeader]} << 24 | std::size_t{profiled[kAfterHeader + 1]} << 16 |
            std::size_t{profiled[kAfterHeader + 2]} << 8 | profiled[kAfterHeader + 3]);
  const std::vector<unsigned char> profile(profiled.begin() + kAfterHeader,
                                           profiled.begin() + static_cast<std::ptrdiff_t>(kAfterHeader + profileBytes));
  std::vector<unsigned char> bare = profiled;
  bare.erase(bare.begin() + kAfterHeader, bare.begin() + static_cast<std::ptrdiff_t>(kAfterHeader + profileBytes));
  const std::vector<unsigned char> palette = testsupport::pngChunk("PLTE", std::string("\x10\x20\x30", 3));
  const std::vector<unsigned char> gamma = testsupport::pngChunk("gAMA", std::string("\0\0\xb1\x8f", 4));
  const auto with = [&](std::initializer_list<std::vector<unsigned char>> after, bool profileLast) {
    std::vector<unsigned char> png = bare;
    std::vector<unsigned char> chunks;
    for (const auto& c : after) chunks.insert(chunks.end(), c.begin(), c.end());
    png.insert(png.begin() + kAfterHeader, chunks.begin(), chunks.end());
    if (profileLast) png.insert(png.end() - 12, profile.begin(), profile.end());
    return png;
  };
  const struct Case {
    const char* what;
    std::vector<unsigned char> png;
    std::string warning;  // what the reader says
    std::string named;    // what the file's blocks name
    bool profileKept, gammaKept;
  } cases[] = {
      {"a profile after the palette", with({palette, profile}, false),
       "the embedded colour profile is not used: its iCCP chunk lies after the palette, where PNG readers do not "
       "take it; the pixels are taken and written as sRGB",
       "", false, false},
      {"a profile after the image data", with({}, true), "",
       "the PNG chunk iCCP after the image data (PNG readers take it only before)", false, false},
      {"a gAMA after the palette", with({palette, gamma}, false), "",
       "the PNG chunk gAMA after the palette (PNG readers take it only before)", false, false},
      {"a profile and a gAMA before the palette", with({profile, gamma, palette}, false), "", "", true, true},
  };
  for (const Case& c : cases) {
    writeBytes(path("c.png"), c.png);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path("c.png"), read), "") << c.what;
    EXPECT_EQ(host::warningLine("", read.warning), c.warning) << c.what;
    EXPECT_EQ(!read.icc.empty(), c.profileKept) << c.what;
    const host::FileBlocks blocks = host::readFileBlocks(c.png);
    EXPECT_EQ(host::warningLine("", blocks.notKept), c.named) << c.what;
    EXPECT_EQ(!blocks.colour.gama.empty(), c.gammaKept) << c.what;
  }
}

// What reading leaves unused is named part by part: a profile that cannot be used costs the note
// of a resolution held otherwise than its format defines nothing.
TEST_F(ImageFiles, EachThingReadAndNotUsedIsAPartOfTheWarning) {
  ImageFile written = pattern(24, 16, 8, false, true);
  written.icc = greyProfile();
  ASSERT_EQ(host::writeImageFile(path("both.jpg"), written, FileFormat::jpeg), "");
  testsupport::setJfifDensity(path("both.jpg"), {3, 300, 300});
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("both.jpg"), read), "");
  EXPECT_EQ(read.warning,
            (host::WarningParts{"the resolution is not used: the JFIF density's unit is 3, which JFIF does not define",
                                unusable("it describes grey colour, not RGB")}));
}

// A grey photograph that the filter gave colours is written in colour; its grey profile, which
// cannot describe them, is left out with a word. One that stays grey keeps its profile, and a
// colour photograph's profile is never touched.
TEST_F(ImageFiles, AGreyProfileIsLeftOutOnlyOnceTheFilterGaveTheGreyPhotographColours) {
  const struct Case {
    const char* name;
    bool grey;
    bool greyProfile;
    bool coloured;  // the filter made the channels differ
    bool writtenGrey, profileKept;
  } cases[] = {
      {"stays-grey.png", true, true, false, true, true},
      {"coloured.png", true, true, true, false, false},
      {"coloured-rgb-profile.png", true, false, true, false, true},
      {"colour.png", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile image = pattern(24, 16, 16, false, false);
    image.grey = c.grey;
    for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
      image.rgb[i + 1] = image.rgb[i + 2] = image.rgb[i];
      if (c.coloured && i == 3 * 17) image.rgb[i + 2] = static_cast<std::uint16_t>(image.rgb[i] ^ 0x4000);
    }
    image.icc = c.greyProfile ? greyProfile() : testsupport::wideGamutProfile();
    const std::vector<unsigned char> profile = image.icc;
    const std::string warning = host::settleGrey(image);
    EXPECT_EQ(image.grey, c.writtenGrey);
    EXPECT_EQ(image.icc.empty(), !c.profileKept);
    if (c.profileKept) {
      EXPECT_EQ(image.icc, profile);
      EXPECT_EQ(warning, "");
    } else {
      EXPECT_NE(warning.find("the grey colour profile is not kept"), std::string::npos) << warning;
    }
    ASSERT_EQ(host::writeImageFile(path(c.name), image, FileFormat::png), "");
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "");
    EXPECT_EQ(read.grey, c.writtenGrey);
    EXPECT_EQ(read.icc, image.icc);
    EXPECT_EQ(host::warningLine("", read.warning), "");
  }
}

namespace {

struct TiffSpec {
  std::uint32_t width, height;
  std::uint16_t bits = 8;
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t sampleFormat = 0;  // 0: no SampleFormat tag
  std::uint32_t rowsPerStrip = 0;  // 0: one strip
};

// An RGB TIFF of the given samples, rows top to bottom, in the machine's order.
void writeRgbTiff(const std::string& path, const TiffSpec& spec, const std::vector<unsigned char>& samples) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, spec.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, spec.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, spec.compression);
  if (spec.compression == COMPRESSION_JPEG) TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
  if (spec.sampleFormat) TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, spec.sampleFormat);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, spec.rowsPerStrip ? spec.rowsPerStrip : spec.height);
  const std::size_t rowBytes = std::size_t{spec.width} * 3 * spec.bits / 8;
  for (std::uint32_t y = 0; y < spec.height && (y + 1) * rowBytes <= samples.size(); ++y)
    ASSERT_GE(TIFFWriteScanline(t, const_cast<unsigned char*>(samples.data()) + y * rowBytes, y, 0), 0);
  TIFFClose(t);
}

// The unsigned number of `width` bytes at `at`, least significant first.
std::uint32_t littleEndian(const std::vector<unsigned char>& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + i];
  return value;
}

// The offset of the value at `index` of a tag in a little-endian classic TIFF's first directory,
// and its width in bytes (2 or 4); 0 when it is missing.
std::pair<std::size_t, int> tiffTagValue(const std::vector<unsigned char>& bytes, std::uint16_t tag,
                                         std::uint32_t index = 0) {
  const auto number = [&](std::size_t at, int width) { return littleEndian(bytes, at, width); };
  if (bytes.size() < 8 || bytes[0] != 'I') return {0, 0};
  const std::size_t directory = number(4, 4);
  const std::uint32_t entries = number(directory, 2);
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::size_t entry = directory + 2 + 12 * i;
    const std::uint32_t count = number(entry + 4, 4);
    if (number(entry, 2) != tag || index >= count) continue;
    const int width = number(entry + 2, 2) == 3 ? 2 : 4;
    const std::size_t values = count * width <= 4 ? entry + 8 : number(entry + 8, 4);
    return {values + std::size_t{index} * width, width};
  }
  return {0, 0};
}

std::uint32_t tiffTag(const std::vector<unsigned char>& bytes, std::uint16_t tag, std::uint32_t index = 0) {
  const auto [at, width] = tiffTagValue(bytes, tag, index);
  return littleEndian(bytes, at, width);
}

// A copy of a TIFF with one tag's value changed.
std::vector<unsigned char> withTiffTag(std::vector<unsigned char> bytes, std::uint16_t tag, std::uint32_t value,
                                       std::uint32_t index = 0) {
  const auto [at, width] = tiffTagValue(bytes, tag, index);
  EXPECT_NE(at, 0u) << "tag " << tag;
  for (int i = 0; i < width && at; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
  return bytes;
}

// How a test TIFF lays its pixels out.
struct TiffLayout {
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::uint16_t bits = 8;
  std::uint16_t samples = 3;
  std::uint16_t planar = PLANARCONFIG_CONTIG;
  std::uint32_t tile = 0;          // a tile's side; 0 for strips
  std::uint32_t rowsPerStrip = 0;  // 0: libtiff's choice
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;  // what the first extra sample is
  bool big = false;                              // BigTIFF
  std::uint32_t heldRows = 0;                    // strips: the rows of the first plane written; 0 for all
};

// A TIFF of interleaved samples, 8- or 16-bit values by the layout's depth, rows top to bottom;
// without samples, rows of zeros (any depth, strips only).
void writeTiffLayout(const std::string& path, std::uint32_t width, std::uint32_t height, const TiffLayout& layout,
                     const std::vector<std::uint16_t>& samples = {}) {
  TIFF* t = TIFFOpen(path.c_str(), layout.big ? "w8" : "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, layout.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, layout.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, layout.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, layout.planar);
  TIFFSetField(t, TIFFTAG_COMPRESSION, layout.compression);
  const bool colour = layout.photometric == PHOTOMETRIC_RGB || layout.photometric == PHOTOMETRIC_YCBCR ||
                      layout.photometric == PHOTOMETRIC_CIELAB;
  const std::uint16_t colours = colour ? 3 : 1;
  if (layout.samples > colours) {
    std::vector<std::uint16_t> extra(layout.samples - colours, EXTRASAMPLE_UNSPECIFIED);
    extra[0] = layout.alpha;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(extra.size()), extra.data());
  }
  if (layout.compression == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
    if (layout.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  } else if (layout.photometric == PHOTOMETRIC_YCBCR) {
    TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
  }
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    std::vector<std::uint16_t> ramp(std::size_t{1} << layout.bits);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint16_t>(i * 65535 / (ramp.size() - 1));
    TIFFSetField(t, TIFFTAG_COLORMAP, ramp.data(), ramp.data(), ramp.data());
  }
  const std::uint16_t planes = layout.planar == PLANARCONFIG_SEPARATE ? layout.samples : 1;
  const std::size_t perPixel = layout.samples / planes, sampleBytes = layout.bits / 8;
  // A block of `columns` x `rows` pixels from (x0, y0): every sample, or one plane's; zero past
  // the image's edges.
  const auto block = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t columns, std::uint32_t rows,
                         std::uint16_t plane) {
    std::vector<unsigned char> bytes(std::size_t{columns} * rows * perPixel * sampleBytes);
    for (std::uint32_t y = 0; y < rows && !samples.empty(); ++y)
      for (std::uint32_t x = 0; x < columns; ++x)
        for (std::size_t s = 0; s < perPixel && x0 + x < width && y0 + y < height; ++s) {
          const std::uint16_t v =
              samples[(std::size_t{y0 + y} * width + x0 + x) * layout.samples + (planes > 1 ? plane : s)];
          unsigned char* at = bytes.data() + ((std::size_t{y} * columns + x) * perPixel + s) * sampleBytes;
          if (sampleBytes == 2)
            std::memcpy(at, &v, 2);
          else
            *at = static_cast<unsigned char>(v);
        }
    return bytes;
  };
  if (layout.tile) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, layout.tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, layout.tile);
    for (std::uint16_t plane = 0; plane < planes; ++plane)
      for (std::uint32_t y = 0; y < height; y += layout.tile)
        for (std::uint32_t x = 0; x < width; x += layout.tile) {
          std::vector<unsigned char> tile = block(x, y, layout.tile, layout.tile, plane);
          ASSERT_GE(TIFFWriteTile(t, tile.data(), x, y, 0, plane), 0);
        }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip ? layout.rowsPerStrip : TIFFDefaultStripSize(t, 0));
    const std::uint32_t rows = layout.heldRows ? layout.heldRows : height;
    for (std::uint16_t plane = 0; plane < (layout.heldRows ? 1 : planes); ++plane)
      for (std::uint32_t y = 0; y < rows; ++y) {
        std::vector<unsigned char> row =
            samples.empty() ? std::vector<unsigned char>(TIFFScanlineSize(t)) : block(0, y, width, 1, plane);
        ASSERT_GE(TIFFWriteScanline(t, row.data(), y, plane), 0);
      }
  }
  TIFFClose(t);
}

}  // namespace

TEST_F(ImageFiles, TiffSamplesOtherThanUnsignedIntegersAreRefusedNamingTheirFormat) {
  // A ramp of 8 pixels. Read as unsigned integers, half floats or signed samples would come
  // out as other levels altogether (a 0..1 ramp as 0..27 %, -10000 as bright).
  const struct {
    const char* name;
    std::uint16_t bits, format;
    const char* refusedAs;  // null: read
  } cases[] = {
      {"half.tif", 16, SAMPLEFORMAT_IEEEFP, "floating point"},
      {"float.tif", 32, SAMPLEFORMAT_IEEEFP, "floating point"},
      {"int8.tif", 8, SAMPLEFORMAT_INT, "signed integer"},
      {"int16.tif", 16, SAMPLEFORMAT_INT, "signed integer"},
      {"uint8.tif", 8, SAMPLEFORMAT_UINT, nullptr},
      {"uint16.tif", 16, SAMPLEFORMAT_UINT, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t top = c.bits == 8 ? 255 : 65535;
    std::vector<std::uint32_t> levels;
    for (std::uint32_t i = 0; i < 8 * 3; ++i) levels.push_back(i * top / 23);
    std::vector<unsigned char> samples;
    for (const std::uint32_t v : levels)
      for (int b = 0; b < c.bits / 8; ++b) samples.push_back(static_cast<unsigned char>(v >> (8 * b)));
    writeRgbTiff(path(c.name), {8, 1, c.bits, COMPRESSION_NONE, c.format}, samples);
    ImageFile read;
    const std::string message = host::readImageFile(path(c.name), read);
    if (c.refusedAs) {
      EXPECT_NE(message.find("unsupported TIFF layout"), std::string::npos) << message;
      EXPECT_NE(message.find(c.refusedAs), std::string::npos) << message;
      continue;
    }
    ASSERT_EQ(message, "");
    ASSERT_EQ(read.rgb.size(), levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
      EXPECT_EQ(read.rgb[i], c.bits == 8 ? levels[i] : host::fileToHost16(static_cast<std::uint16_t>(levels[i])))
          << "sample " << i;
  }
}

TEST_F(ImageFiles, JpegCompressedTiffIsReadWholeAndRefusedCutOrNarrowerThanItsHeader) {
  const ImageFile smooth = pattern(64, 48, 8, false, true);
  const std::vector<unsigned char> samples(smooth.rgb.begin(), smooth.rgb.end());
  writeRgbTiff(path("whole.tif"), {64, 48, 8, COMPRESSION_JPEG}, samples);
  ImageFile read;
  ASSERT_EQ(host::readImageFile(path("whole.tif"), read), "");
  ASSERT_EQ(read.rgb.size(), smooth.rgb.size());
  double total = 0;
  for (std::size_t i = 0; i < read.rgb.size(); ++i) total += std::abs(read.rgb[i] - smooth.rgb[i]);
  EXPECT_LT(total / read.rgb.size(), 2.0);

  // libjpeg decodes what the strip holds and only warns: the rest would be black columns or
  // grey rows.
  const std::vector<unsigned char> whole = bytesOf(path("whole.tif"));
  const std::uint32_t stripBytes = tiffTag(whole, TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_GT(stripBytes, 0u);
  writeBytes(path("wide.tif"), withTiffTag(whole, TIFFTAG_IMAGEWIDTH, 128));
  writeBytes(path("cut.tif"), withTiffTag(whole, TIFFTAG_STRIPBYTECOUNTS, stripBytes * 4 / 10));
  for (const char* name : {"wide.tif", "cut.tif"}) {
    const std::string message = host::readImageFile(path(name), read);
    EXPECT_NE(message.find("truncated or damaged TIFF data"), std::string::npos) << name << ": " << message;
  }
}

TEST_F(ImageFiles, TiffsAreReadWholeWhateverTheirCodecsExpansionAndRefusedCut) {
  if (!TIFFIsCODECConfigured(COMPRESSION_ZSTD) || !TIFFIsCODECConfigured(COMPRESSION_LZMA))
    GTEST_SKIP() << "the linked libtiff reads no ZSTD or no LZMA";
  // A flat 3000x2000 photograph in one strip: ZSTD and LZMA hold it in a few hundred or thousand
  // bytes, more than 4096 times fewer than its pixels take.
  const std::uint32_t width = 3000, height = 2000;
  std::vector<unsigned char> flat(std::size_t{width} * height * 3);
  for (std::size_t i = 0; i < flat.size(); ++i) flat[i] = static_cast<unsigned char>(60 + 70 * (i % 3));
  for (const auto& [name, codec] :
       {std::pair{"flat-zstd.tif", COMPRESSION_ZSTD}, {"flat-lzma.tif", COMPRESSION_LZMA}}) {
    SCOPED_TRACE(name);
    writeRgbTiff(path(name), {width, height, 8, static_cast<std::uint16_t>(codec)}, flat);
    const std::vector<unsigned char> whole = bytesOf(path(name));
    ASSERT_LT(whole.size(), flat.size() / 4096);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(name), read), "");
    ASSERT_EQ(read.rgb.size(), flat.size());
    EXPECT_TRUE(std::equal(read.rgb.begin(), read.rgb.end(), flat.begin()));
    writeBytes(path("cut.tif"),
               withTiffTag(whole, TIFFTAG_STRIPBYTECOUNTS, tiffTag(whole, TIFFTAG_STRIPBYTECOUNTS) / 2));
    const std::string message = host::readImageFile(path("cut.tif"), read);
    EXPECT_NE(message.find("truncated or damaged TIFF data"), std::string::npos) << message;
  }

  // Deflate expands no more than 1032 times: a strip shorter than that allows is refused
  // unread, saying so.
  writeRgbTiff(path("flat-deflate.tif"), {width, height, 8, COMPRESSION_ADOBE_DEFLATE}, flat);
  writeBytes(path("short-deflate.tif"), withTiffTag(bytesOf(path("flat-deflate.tif")), TIFFTAG_STRIPBYTECOUNTS, 1000));
  ImageFile read;
  const std::string message = host::readImageFile(path("short-deflate.tif"), read);
  EXPECT_NE(message.find("cut short"), std::string::npos) << message;
  EXPECT_NE(message.find("1032 times"), std::string::npos) << message;

  // Where no length can be told from the codec, a file that declares a large image and holds
  // one row costs that row, not the image.
  writeRgbTiff(path("one-row.tif"), {10000, 10000, 8, COMPRESSION_ZSTD}, std::vector<unsigned char>(10000 * 3, 128));
  const ChildReading reading = readInChild(path("one-row.tif"));
  EXPECT_NE(reading.message.find("truncated or damaged TIFF data"), std::string::npos) << reading.message;
  EXPECT_LT(reading.grownMegabytes, 48);
}

// Each codec's bound on expansion, at its edge: a flat 3000x2000 frame in one strip comes
// near it and is read; the same file with its data declared one byte shorter than the bound
// allows is refused unread, naming the bound. Uncompressed, it is in strips of a row, the last
// of which is cut: libtiff itself sets right the length of a lone uncompressed strip.
TEST_F(ImageFiles, TiffCodecBoundsReadFilesNearThemAndRefuseFilesCutBelowThem) {
  const std::uint32_t width = 3000, height = 2000;
  const std::vector<unsigned char> flat(std::size_t{width} * height * 3, 118);
  const struct {
    const char* name;
    std::uint16_t codec;
    std::uint32_t rowsPerStrip;  // 0: one strip
    std::uint64_t bound;
    double reached;  // the flat file's own expansion is more than this
    const char* why;
  } cases[] = {
      {"none.tif", COMPRESSION_NONE, 1, 1, 0.99, "they are stored uncompressed"},
      {"packbits.tif", COMPRESSION_PACKBITS, 0, 64, 63, "no PackBits stream expands more than 64 times"},
      {"deflate.tif", COMPRESSION_ADOBE_DEFLATE, 0, 1032, 1010, "no Deflate stream expands more than 1032 times"},
      {"lzw.tif", COMPRESSION_LZW, 0, 4096, 1200, "no LZW stream expands more than 4096 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeRgbTiff(path(c.name), {width, height, 8, c.codec, 0, c.rowsPerStrip}, flat);
    const std::vector<unsigned char> whole = bytesOf(path(c.name));
    const std::uint32_t strips = c.rowsPerStrip ? height / c.rowsPerStrip : 1;
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < strips; ++i) stored += tiffTag(whole, TIFFTAG_STRIPBYTECOUNTS, i);
    ASSERT_GT(static_cast<double>(flat.size()) / stored, c.reached);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "");
    EXPECT_TRUE(std::equal(read.rgb.begin(), read.rgb.end(), flat.begin(), flat.end()));

    const std::uint64_t allowed = flat.size() / c.bound;
    const std::uint32_t last = tiffTag(whole, TIFFTAG_STRIPBYTECOUNTS, strips - 1);
    writeBytes(path("cut.tif"), withTiffTag(whole, TIFFTAG_STRIPBYTECOUNTS,
                                            static_cast<std::uint32_t>(last - (stored - allowed) - 1), strips - 1));
    EXPECT_EQ(host::readImageFile(path("cut.tif"), read),
              path("cut.tif") + ": the file is cut short or damaged: " + std::to_string(allowed - 1) +
                  " bytes of data cannot hold the 3000x2000 pixels its header declares (" + c.why + ")");
  }
}

namespace {

// Interleaved samples of a crop (its green alone for grey), 8-bit, or 16-bit with low bits of
// their own; a pixel's alpha, where there is one, a level of its own.
std::vector<std::uint16_t> cropSamples(const ImageFile& crop, bool grey, int bits, bool alpha) {
  std::vector<std::uint16_t> samples;
  for (int y = 0; y < crop.height; ++y)
    for (int x = 0; x < crop.width; ++x) {
      const auto deepen = [&](int v) {
        return static_cast<std::uint16_t>(bits == 16 ? v * 256 + (x * 7 + y * 3) % 256 : v);
      };
      const std::uint16_t* px = &crop.rgb[(std::size_t(y) * crop.width + x) * 3];
      if (grey)
        samples.push_back(deepen(px[1]));
      else
        for (int c = 0; c < 3; ++c) samples.push_back(deepen(px[c]));
      if (alpha) samples.push_back(deepen((x * 13 + y * 29) % 256));
    }
  return samples;
}

}  // namespace

// Tiles, separate planes, both, BigTIFF and YCbCr as JPEG codes it: each is read as the same
// photograph, exactly where its codec loses nothing. The crop's 37x29 pixels leave tiles and
// strips partly outside the image.
TEST_F(ImageFiles, TiffsInTilesPlanesBigTiffOrJpegYCbCrAreReadAsTheirPixels) {
  const ImageFile crop = photoCrop("astronaut.png", 180, 60, 37, 29);
  ASSERT_FALSE(crop.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  const struct {
    const char* name;
    TiffLayout layout;
  } cases[] = {
      {"tiles.tif", {.tile = 16}},
      {"tiles16-lzw-alpha.tif", {.bits = 16, .samples = 4, .tile = 32, .compression = COMPRESSION_LZW}},
      {"planes-deflate.tif",
       {.planar = PLANARCONFIG_SEPARATE, .rowsPerStrip = 5, .compression = COMPRESSION_ADOBE_DEFLATE}},
      {"planes16-alpha.tif", {.bits = 16, .samples = 4, .planar = PLANARCONFIG_SEPARATE, .rowsPerStrip = 29}},
      {"grey-alpha-tiled-planes.tif",
       {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .planar = PLANARCONFIG_SEPARATE, .tile = 16}},
      {"grey16-tiles.tif",
       {.photometric = PHOTOMETRIC_MINISBLACK,
        .bits = 16,
        .samples = 1,
        .tile = 16,
        .compression = COMPRESSION_PACKBITS}},
      {"big.tif", {.bits = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .big = true}},
      {"big-tiled-planes.tif",
       {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 2, .planar = PLANARCONFIG_SEPARATE, .tile = 16, .big = true}},
      {"ycbcr.tif", {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG}},
      {"ycbcr-tiles.tif", {.photometric = PHOTOMETRIC_YCBCR, .tile = 16, .compression = COMPRESSION_JPEG}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool grey = c.layout.photometric == PHOTOMETRIC_MINISBLACK;
    const bool alpha = c.layout.samples == (grey ? 2 : 4);
    const std::vector<std::uint16_t> samples = cropSamples(crop, grey, c.layout.bits, alpha);
    writeTiffLayout(path(c.name), 37, 29, c.layout, samples);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "");
    ASSERT_EQ(read.width, 37);
    ASSERT_EQ(read.height, 29);
    EXPECT_EQ(read.bits, c.layout.bits);
    EXPECT_EQ(read.grey, grey);
    ImageFile expected = crop;
    expected.bits = c.layout.bits;
    std::vector<std::uint16_t> alphas;
    const std::size_t channels = c.layout.samples;
    for (std::size_t i = 0, p = 0; i < samples.size(); i += channels, ++p) {
      for (std::size_t k = 0; k < 3; ++k) {
        const std::uint16_t v = samples[i + (grey ? 0 : k)];
        expected.rgb[p * 3 + k] = c.layout.bits == 16 ? host::fileToHost16(v) : v;
      }
      if (alpha) alphas.push_back(samples[i + channels - 1]);
    }
    EXPECT_EQ(read.alpha, alphas);
    if (c.layout.compression == COMPRESSION_JPEG)
      EXPECT_GT(psnr(expected, read), 36.0);
    else
      EXPECT_EQ(read.rgb, expected.rgb);
  }
}

// Colour stored multiplied by its alpha is divided by it again: the file's unassociated label,
// when it is written back, then tells the truth. Each pixel: as stored, its alpha, and the
// straight colour expected.
TEST_F(ImageFiles, AssociatedAlphaIsReadAsStraightColour) {
  struct Pixel {
    std::uint16_t stored[3], alpha, straight[3];
  };
  const std::vector<Pixel> eight = {
      {{104, 54, 29}, 128, {207, 108, 58}},  // (207, 107, 57) at half alpha, as stored
      {{1, 3, 200}, 6, {42, 128, 255}},      // 42.5 and 127.5 to even; 8500 past the top
      {{9, 5, 0}, 0, {0, 0, 0}},
      {{255, 77, 0}, 255, {255, 77, 0}},
  };
  const std::vector<Pixel> sixteen = {
      {{26000, 13500, 7250}, 32768, {51999, 27000, 14500}},
      {{1, 3, 7}, 6, {10922, 32768, 65535}},  // 10922.5 and 32767.5 to even
      {{40, 0, 1}, 0, {0, 0, 0}},
      {{65535, 1234, 0}, 65535, {65535, 1234, 0}},
  };
  const struct {
    const char* name;
    TiffLayout layout;
  } cases[] = {
      {"rgb8.tif", {.bits = 8, .samples = 4, .alpha = EXTRASAMPLE_ASSOCALPHA}},
      {"rgb16-tiles.tif", {.bits = 16, .samples = 4, .tile = 16, .alpha = EXTRASAMPLE_ASSOCALPHA}},
      {"grey8-planes.tif",
       {.photometric = PHOTOMETRIC_MINISBLACK,
        .bits = 8,
        .samples = 2,
        .planar = PLANARCONFIG_SEPARATE,
        .alpha = EXTRASAMPLE_ASSOCALPHA}},
      {"grey16.tif",
       {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 16, .samples = 2, .alpha = EXTRASAMPLE_ASSOCALPHA}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixel>& pixels = c.layout.bits == 8 ? eight : sixteen;
    const int colours = c.layout.samples - 1;
    std::vector<std::uint16_t> samples;
    for (const Pixel& p : pixels) {
      samples.insert(samples.end(), p.stored, p.stored + colours);
      samples.push_back(p.alpha);
    }
    const auto width = static_cast<std::uint32_t>(pixels.size());
    writeTiffLayout(path(c.name), width, 1, c.layout, samples);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path(c.name), read), "");
    ASSERT_EQ(read.rgb.size(), pixels.size() * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      for (int k = 0; k < 3; ++k) {
        const std::uint16_t straight = pixels[i].straight[colours == 1 ? 0 : k];
        EXPECT_EQ(read.rgb[i * 3 + k], c.layout.bits == 16 ? host::fileToHost16(straight) : straight)
            << "pixel " << i << " sample " << k;
      }
      EXPECT_EQ(read.alpha[i], pixels[i].alpha) << "pixel " << i;
    }
    const std::string again = path(std::string("again-") + c.name);
    ASSERT_EQ(host::writeImageFile(again, read, FileFormat::tiff), "");
    EXPECT_EQ(tiffTag(bytesOf(again), TIFFTAG_EXTRASAMPLES), EXTRASAMPLE_UNASSALPHA);
    ImageFile reread;
    ASSERT_EQ(host::readImageFile(again, reread), "");
    EXPECT_EQ(reread.rgb, read.rgb);
  }
}

// A layout the host does not read is refused by its name, not as a damaged file.
TEST_F(ImageFiles, TiffLayoutsThatAreNotReadAreRefusedByName) {
  const struct {
    const char* name;
    TiffLayout layout;
    const char* says;
    std::uint16_t tag = 0;  // a tag set afterwards, past libtiff's writing checks
    std::uint32_t value = 0;
  } cases[] = {
      {"grey4.tif", {.photometric = PHOTOMETRIC_MINISBLACK, .bits = 4, .samples = 1}, "4-bit samples"},
      {"rgb12.tif", {.bits = 12}, "12-bit samples"},
      {"palette4.tif", {.photometric = PHOTOMETRIC_PALETTE, .bits = 4, .samples = 1}, "4-bit palette indices"},
      {"palette16.tif", {.photometric = PHOTOMETRIC_PALETTE, .bits = 16, .samples = 1}, "16-bit palette indices"},
      {"rgb5.tif", {.samples = 5}, "5 samples per pixel"},
      {"grey3.tif", {.photometric = PHOTOMETRIC_MINISBLACK, .samples = 3}, "3 samples per pixel"},
      {"white-is-zero.tif", {.photometric = PHOTOMETRIC_MINISWHITE, .samples = 1}, "white-is-zero grey"},
      {"lab.tif", {.photometric = PHOTOMETRIC_CIELAB}, "Lab colour"},
      {"ycbcr.tif", {.photometric = PHOTOMETRIC_YCBCR}, "YCbCr colour that is not JPEG-compressed"},
      {"old-jpeg.tif",
       {.photometric = PHOTOMETRIC_YCBCR},
       "old-style JPEG compression (compression 6)",
       TIFFTAG_COMPRESSION,
       COMPRESSION_OJPEG},
      {"ycbcr-planes.tif",
       {.photometric = PHOTOMETRIC_YCBCR, .compression = COMPRESSION_JPEG},
       "YCbCr colour in separate planes",
       TIFFTAG_PLANARCONFIG,
       PLANARCONFIG_SEPARATE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool jpeg = c.layout.compression == COMPRESSION_JPEG;
    writeTiffLayout(
        path(c.name), 16, 16, c.layout,
        jpeg ? cropSamples(photoCrop("astronaut.png", 0, 0, 16, 16), false, 8, false) : std::vector<std::uint16_t>());
    if (c.tag) writeBytes(path(c.name), withTiffTag(bytesOf(path(c.name)), c.tag, c.value));
    ImageFile read;
    EXPECT_EQ(host::readImageFile(path(c.name), read), path(c.name) + ": unsupported TIFF layout: " + c.says);
  }
}

// Tiles and planes are held to the file's length as strips are, before any pixel is decoded: a
// tile reaching past the file's end; a tile stored uncompressed that holds fewer bytes than the
// tile, its part past the image's edge included; planes that together hold a byte less than
// their pixels; tiles larger than the largest image. A file of separate planes that declares a
// large image and holds one row costs that row, not the image.
TEST_F(ImageFiles, TiledAndPlanarTiffsAreHeldToTheirLength) {
  const ImageFile crop = photoCrop("astronaut.png", 180, 60, 37, 29);
  ASSERT_FALSE(crop.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  const std::vector<std::uint16_t> samples = cropSamples(crop, false, 8, false);
  writeTiffLayout(path("tiles.tif"), 37, 29, {.tile = 16}, samples);
  const std::vector<unsigned char> tiles = bytesOf(path("tiles.tif"));
  writeTiffLayout(path("one-tile.tif"), 37, 29, {.tile = 256}, samples);
  writeTiffLayout(path("planes.tif"), 37, 29, {.planar = PLANARCONFIG_SEPARATE, .rowsPerStrip = 29}, samples);
  const std::vector<unsigned char> planes = bytesOf(path("planes.tif"));
  writeTiffLayout(
      path("big-planes.tif"), 10000, 10000,
      {.planar = PLANARCONFIG_SEPARATE, .rowsPerStrip = 10000, .compression = COMPRESSION_ZSTD, .heldRows = 1});
  // The last of its 3x2 tiles.
  writeBytes(path("past-end.tif"),
             withTiffTag(tiles, TIFFTAG_TILEBYTECOUNTS, static_cast<std::uint32_t>(tiles.size()), 5));
  writeBytes(path("short-tile.tif"), withTiffTag(bytesOf(path("one-tile.tif")), TIFFTAG_TILEBYTECOUNTS, 37 * 29 * 3));
  writeBytes(path("short-plane.tif"),
             withTiffTag(planes, TIFFTAG_STRIPBYTECOUNTS, tiffTag(planes, TIFFTAG_STRIPBYTECOUNTS, 2) - 1, 2));
  writeBytes(path("huge-tiles.tif"),
             withTiffTag(withTiffTag(tiles, TIFFTAG_TILEWIDTH, 32768), TIFFTAG_TILELENGTH, 16384));
  const struct {
    const char* name;
    std::string says;
  } cases[] = {
      {"past-end.tif", "the data of the 37x29 pixels its header declares reach past its end"},
      {"short-tile.tif",
       "3219 bytes of data cannot hold the 37x29 pixels its header declares (they are stored "
       "uncompressed)"},
      {"short-plane.tif",
       "3218 bytes of data cannot hold the 37x29 pixels its header declares (they are stored "
       "uncompressed)"},
      {"huge-tiles.tif",
       "the header declares tiles of 32768x16384 pixels, more than the 131072 a side and 268 "
       "megapixels in all that are read"},
      {"big-planes.tif", "truncated or damaged TIFF data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildReading reading = readInChild(path(c.name));
    EXPECT_NE(reading.message.find(c.says), std::string::npos) << reading.message;
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer writes the shadow of every buffer set aside, a plane's strip among them.
    EXPECT_LT(reading.grownMegabytes, 48);
#endif
  }
}

namespace {

void putChunk(std::vector<unsigned char>& png, std::size_t at, const char* type,
              const std::vector<unsigned char>& data) {
  std::vector<unsigned char> chunk;
  chunk.reserve(12 + data.size());
  putWord(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  putWord(chunk, static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4))));
  png.insert(png.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
}

constexpr std::size_t kAfterPngHeader = 8 + 25;  // the signature and the IHDR chunk

}  // namespace

TEST_F(ImageFiles, TinyOrForeignFilesAreRefusedWithinASecondAndAFewMegabytes) {
  // 82 bytes: a PNG header, then a text chunk that declares 2^31 - 1 bytes and holds 41.
  ASSERT_EQ(host::writeImageFile(path("whole.png"), pattern(16, 16, 8, false), FileFormat::png), "");
  std::vector<unsigned char> tiny = bytesOf(path("whole.png"));
  tiny.resize(kAfterPngHeader);
  putWord(tiny, 0x7FFFFFFF);
  tiny.insert(tiny.end(), {'t', 'E', 'X', 't'});
  const std::string text = "Comment";
  tiny.insert(tiny.end(), text.begin(), text.end());
  tiny.resize(82, 'x');
  writeBytes(path("tiny.png"), tiny);
  // A gigabyte named as a PNG, holding no image; sparse, so the test writes a few bytes.
  std::ofstream(path("foreign.png")) << "no image here";
  fs::resize_file(path("foreign.png"), std::uintmax_t{1} << 30);

  for (const auto& [name, says] :
       {std::pair{"tiny.png", "cut short"}, {"foreign.png", "not a PNG, TIFF or JPEG file"}}) {
    const ChildReading reading = readInChild(path(name));
    EXPECT_NE(reading.message.find(says), std::string::npos) << name << ": " << reading.message;
    EXPECT_LT(reading.grownMegabytes, 16) << name;
    EXPECT_LT(reading.cpuSeconds, 1.0) << name;
  }
}

TEST_F(ImageFiles, PngTextChunksCostNoCopyOfTheirOwn) {
  // libpng would copy a text chunk whole past its chunk limit, and only passes over a chunk it
  // does not know: two files alike but for that chunk's name cost the same to read.
  ASSERT_EQ(host::writeImageFile(path("base.png"), pattern(16, 16, 8, false), FileFormat::png), "");
  std::vector<unsigned char> data(std::size_t{32} << 20, 'x');
  const char keyword[] = "Comment";  // with its terminating zero
  std::copy(std::begin(keyword), std::end(keyword), data.begin());
  long grown[2] = {};
  for (int i = 0; i < 2; ++i) {
    std::vector<unsigned char> png = bytesOf(path("base.png"));
    putChunk(png, kAfterPngHeader, i == 0 ? "tEXt" : "prVt", data);
    const std::string name = i == 0 ? "text.png" : "private.png";
    writeBytes(path(name), png);
    const ChildReading reading = readInChild(path(name));
    EXPECT_EQ(reading.message, "") << name;
    grown[i] = reading.grownMegabytes;
  }
  EXPECT_LT(grown[0] - grown[1], 8) << grown[0] << " MB against " << grown[1] << " MB";
}

// Tools append bytes after a PNG's end (a signature, padding): the image ends at its IEND chunk,
// and what follows is not read.
TEST_F(ImageFiles, BytesAfterAPngsEndAreLeftUnread) {
  const ImageFile written = photoCrop("astronaut.png", 180, 60, 37, 29);
  ASSERT_FALSE(written.rgb.empty()) << "python3-skimage's astronaut.png is missing";
  ASSERT_EQ(host::writeImageFile(path("whole.png"), written, FileFormat::png), "");
  for (const std::size_t trailing : {1, 12, 4099}) {
    SCOPED_TRACE(trailing);
    std::vector<unsigned char> png = bytesOf(path("whole.png"));
    png.resize(png.size() + trailing, 0xA5);
    writeBytes(path("trailing.png"), png);
    ImageFile read;
    ASSERT_EQ(host::readImageFile(path("trailing.png"), read), "");
    EXPECT_EQ(read.rgb, written.rgb);
  }
}

// libtiff reads every tag of the first directory, a copy of each value: a TIFF of 60 KB whose
// 300 tags all point to one value of 60 KB would cost 18 MB, and one of a few megabytes,
// gigabytes. Such a directory is refused before libtiff reads it; one whose 300 tags each hold
// a value of their own, as many bytes in all, is read.
TEST_F(ImageFiles, ATiffWhoseTagsShareOneValueManyTimesOverIsRefusedUnread) {
  using testsupport::HandTiff;
  for (const bool shared : {true, false}) {
    HandTiff t(std::string(60000, 'x'));  // its first 24 bytes are the pixels
    std::vector<HandTiff::Entry> entries = HandTiff::rgbImage();
    for (int i = 0; i < 300; ++i)
      entries.push_back(shared
                            ? HandTiff::Entry{static_cast<std::uint16_t>(0xC000 + i), 7, 60000, {}, true}
                            : HandTiff::Entry{static_cast<std::uint16_t>(0xC000 + i), 7, 200, std::string(200, 'v')});
    t.setFirst(t.directory(entries));
    const std::string file = path(shared ? "shared.tif" : "own.tif");
    std::ofstream(file, std::ios::binary) << t.bytes();
    ImageFile read;
    const std::string error = host::readImageFile(file, read);
    if (shared) {
      EXPECT_EQ(error.rfind(file + ": damaged TIFF: its first directory's tags read 17578 KB from a file of ", 0), 0u)
          << error;
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read.width, 4);
    }
  }
}
