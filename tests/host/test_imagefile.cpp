#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "host/imagefile.h"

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
