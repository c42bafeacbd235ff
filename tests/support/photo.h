// Real photographs for the tests: the free images that Debian's python3-skimage installs.
#pragma once

#include <png.h>

#include <cstdio>
#include <string>
#include <vector>

inline constexpr const char* kPhotoDir = "/usr/lib/python3/dist-packages/skimage/data/";

struct Photo {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;  // packed R, G, B rows
};

// Reads an 8-bit RGB or RGBA PNG as packed RGB; an empty photo when it cannot.
inline Photo loadPhoto(const std::string& name) {
  Photo p;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, (kPhotoDir + name).c_str())) return p;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> buf(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
    png_image_free(&img);
    return p;
  }
  p.width = static_cast<int>(img.width);
  p.height = static_cast<int>(img.height);
  p.rgb = std::move(buf);
  return p;
}
