// Makes the two images of the road's phase timings from a photograph, enlarged bilinearly:
// an 8-bit PNG, and a 16-bit TIFF with an embedded wide-gamut profile whose colours are drawn
// halfway to grey, so that they stay inside sRGB on the way through.
//   make_road_images PHOTO FOLDER [WIDTH HEIGHT]    writes FOLDER/road8.png and FOLDER/road16.tif
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/imagefile.h"
#include "support/iccprofiles.h"

namespace {

// Each output sample blends the four input samples around its position. The input needs at least
// one pixel each way, or the clamp bounds cross. The result's bits field is left at its default.
host::ImageFile enlarge(const host::ImageFile& in, int width, int height) {
  host::ImageFile out;
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<std::size_t>(width) * height * 3);
  const double sx = static_cast<double>(in.width) / width, sy = static_cast<double>(in.height) / height;
  for (int y = 0; y < height; ++y) {
    // Pixel centres are aligned: going from 3000 to 6000, output 0 lands at -0.25 and is clamped
    // to 0, output 1 at 0.25, and output 5999 at 2999.25, clamped to 2999.
    const double fy = std::clamp((y + 0.5) * sy - 0.5, 0.0, in.height - 1.0);
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, in.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < width; ++x) {
      const double fx = std::clamp((x + 0.5) * sx - 0.5, 0.0, in.width - 1.0);
      const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, in.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int xx, int yy) { return in.rgb[(static_cast<std::size_t>(yy) * in.width + xx) * 3 + c]; };
        const double top = at(x0, y0) + wx * (at(x1, y0) - at(x0, y0));
        const double bottom = at(x0, y1) + wx * (at(x1, y1) - at(x0, y1));
        out.rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint16_t>(std::lround(top + wy * (bottom - top)));
      }
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fputs("usage: make_road_images PHOTO FOLDER [WIDTH HEIGHT]\n", stderr);
    return 2;
  }
  // Text that is not a number becomes 0 here and is turned away by the size check below.
  const int width = argc == 5 ? std::atoi(argv[3]) : 6000;
  const int height = argc == 5 ? std::atoi(argv[4]) : 4000;
  host::ImageFile photo;
  if (const std::string error = host::readImageFile(argv[1], photo); !error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The 16-bit conversion below divides by 510, twice 255, so it relies on samples of 0 to 255.
  if (photo.bits != 8 || width <= 0 || height <= 0) {
    std::fputs("an 8-bit photograph and a positive size are needed\n", stderr);
    return 2;
  }
  host::ImageFile image = enlarge(photo, width, height);
  const std::string folder = argv[2];
  std::string error = host::writeImageFile(folder + "/road8.png", image, host::FileFormat::png);
  // Set only after the PNG is written, since the same image object is then rescaled in place for
  // the TIFF.
  image.bits = 16;
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    // Taken before the inner loop overwrites the three samples. For 200, 100, 30 grey is 110, and
    // the first sample becomes (310 * 32768 + 255) / 510 = 19918; white maps to 32768, not 65535.
    const int grey = (image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2]) / 3;
    for (int c = 0; c < 3; ++c)
      image.rgb[i + c] = static_cast<std::uint16_t>(((image.rgb[i + c] + grey) * 32768 + 255) / 510);
  }
  image.icc = testsupport::wideGamutProfile();
  // A failed PNG write skips the TIFF and keeps its own message.
  if (error.empty()) error = host::writeImageFile(folder + "/road16.tif", image, host::FileFormat::tiff);
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
