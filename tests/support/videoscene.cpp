/*
 * Builds still test pictures (ramp, noise, photograph), samples them into moving frames or fields
 * and scores an image against a reference. The sources return a YCbCr image on a fine grid, and
 * the samplers copy bytes from it at integer positions clamped to its edge, so a truth image can
 * be cut from the same source. crop() rests on window(), which rests on interlacedWindow(). Random
 * generators are local and seeded by the caller, so no state carries over between calls.
 */
#include "videoscene.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace scene {
namespace {

// The name is appended directly, so the trailing slash is needed.
constexpr const char* kPhotoDir = "/usr/lib/python3/dist-packages/skimage/data/";

// The clamp comes before the cast because converting an out-of-range double to unsigned char is
// undefined.
unsigned char clampByte(double v) { return static_cast<unsigned char>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// In place, a (2r + 1)^2 box mean with edge replication.
void boxBlur(std::vector<double>& v, int w, int h, int r) {
  // The horizontal pass writes to t so that neighbours still read unblurred samples; the vertical
  // pass reads only t and can therefore overwrite v.
  std::vector<double> t(v.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      // With r = 2 at x = 0, offsets -2, -1 and 0 all read column 0, so the divisor stays 2r + 1
      // at the edges.
      for (int i = -r; i <= r; ++i) s += v[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
      t[static_cast<size_t>(y) * w + x] = s / (2 * r + 1);
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      for (int j = -r; j <= r; ++j) s += t[static_cast<size_t>(std::clamp(y + j, 0, h - 1)) * w + x];
      v[static_cast<size_t>(y) * w + x] = s / (2 * r + 1);
    }
}

Plane noiseTexture(int w, int h, std::mt19937& rng, double lo, double hi) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> v(static_cast<size_t>(w) * h);
  for (auto& s : v) s = u(rng);
  boxBlur(v, w, h, 2);
  boxBlur(v, w, h, 1);
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  // The floor on the span avoids 0 / 0 when all samples are equal; the plane then becomes lo
  // throughout.
  const double a = *mn, span = std::max(*mx - *mn, 1e-9);
  Plane p(w, h);
  for (size_t i = 0; i < v.size(); ++i) p.v[i] = clampByte(lo + (v[i] - a) / span * (hi - lo));
  return p;
}

}  // namespace

Image rampSource(int width, int height, int base, int gx, int gy) {
  Image im(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) im.p[0].at(x, y) = clampByte(base + gx * x + gy * y);
  return im;
}

Image textureSource(int width, int height, unsigned seed) {
  std::mt19937 rng(seed);
  Image im;
  // The three planes draw from one generator in turn, so reordering these calls changes the
  // texture a seed gives.
  im.p[0] = noiseTexture(width, height, rng, 16, 235);
  im.p[1] = noiseTexture(width, height, rng, 96, 160);
  im.p[2] = noiseTexture(width, height, rng, 96, 160);
  return im;
}

Image photoSource(const std::string& name, int x0, int y0, int width, int height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, (kPhotoDir + name).c_str())) return {};
  // The format must be set before PNG_IMAGE_SIZE, which derives the buffer size from it.
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(img));
  // Row stride 0 means rows without padding, which the pixel index below relies on.
  if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    return {};
  }
  const int pw = static_cast<int>(img.width), ph = static_cast<int>(img.height);
  Image im(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int sx = std::clamp(x0 + x, 0, pw - 1), sy = std::clamp(y0 + y, 0, ph - 1);
      const unsigned char* px = &rgb[(static_cast<size_t>(sy) * pw + sx) * 3];
      const double r = px[0], g = px[1], b = px[2];
      // White gives 16 + 0.859 * 255 = 235 and black 16; the chroma weights sum to zero, so greys
      // stay at 128.
      im.p[0].at(x, y) = clampByte(16 + 0.257 * r + 0.504 * g + 0.098 * b);
      im.p[1].at(x, y) = clampByte(128 - 0.148 * r - 0.291 * g + 0.439 * b);
      im.p[2].at(x, y) = clampByte(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    }
  return im;
}

Image mirroredPhotoSource(const std::string& name, int width, int height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  // Only the header is read here, for the size; photoSource() then opens the file again for the
  // pixels.
  if (!png_image_begin_read_from_file(&img, (kPhotoDir + name).c_str())) return {};
  const int pw = static_cast<int>(img.width), ph = static_cast<int>(img.height);
  png_image_free(&img);
  const Image photo = photoSource(name, 0, 0, pw, ph);
  if (photo.width() == 0) return {};
  auto fold = [](int v, int n) {
    // The pattern repeats every 2n with the edge sample doubled: for n = 4, positions 0 to 7 read
    // 0 1 2 3 3 2 1 0.
    v %= 2 * n;
    return v < n ? v : 2 * n - 1 - v;
  };
  Image out(width, height);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) out.p[c].at(x, y) = photo.p[c].at(fold(x, pw), fold(y, ph));
  return out;
}

Image catmullRomTwoTimes(const Image& image, int c) {
  const int w = image.width(), h = image.height();
  auto s = [&](int x, int y) { return double(image.p[c].at(std::clamp(x, 0, w - 1), std::clamp(y, 0, h - 1))); };
  // The taps sum to 16, so flat areas keep their value; 10, 20, 30, 40 give 400 / 16 = 25.
  auto half = [](double a, double b, double d, double e) { return (-a + 9 * b + 9 * d - e) / 16; };
  auto hx = [&](int x, int y) { return half(s(x - 1, y), s(x, y), s(x + 1, y), s(x + 2, y)); };
  Image out(2 * w, 2 * h);
  auto put = [&](int x, int y, double v) { out.p[c].at(x, y) = clampByte(v); };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      put(2 * x, 2 * y, s(x, y));
      put(2 * x + 1, 2 * y, hx(x, y));
      put(2 * x, 2 * y + 1, half(s(x, y - 1), s(x, y), s(x, y + 1), s(x, y + 2)));
      // The diagonal sample filters four unrounded horizontal results vertically, so rounding
      // happens once, in put().
      put(2 * x + 1, 2 * y + 1, half(hx(x, y - 1), hx(x, y), hx(x, y + 1), hx(x, y + 2)));
    }
  return out;
}

std::vector<Image> interlacedWindow(const Image& source, int count, int width, int height, int stride, int ox, int oy,
                                    int mx, int my, bool topFirst) {
  std::vector<Image> frames;
  for (int k = 0; k < count; ++k) {
    Image f(width, height);
    for (int y = 0; y < height; ++y) {
      const bool late = (y % 2 == 1) == topFirst;  // the second field of the frame
      // Subtracting moves the picture forward: with count 3, ox 20 and mx 4, frame 2 starts at 16
      // and its late rows at 14.
      const int fx = ox - (k - count / 2) * mx - (late ? mx / 2 : 0);
      const int fy = oy - (k - count / 2) * my - (late ? my / 2 : 0);
      for (int x = 0; x < width; ++x) {
        const int sx = std::clamp(fx + stride * x, 0, source.width() - 1);
        const int sy = std::clamp(fy + stride * y, 0, source.height() - 1);
        for (int c = 0; c < 3; ++c) f.p[c].at(x, y) = source.p[c].at(sx, sy);
      }
    }
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<Image> window(const Image& source, int count, int width, int height, int stride, int ox, int oy, int mx,
                          int my) {
  // Progressive frames: both fields at the frame's own time.
  std::vector<Image> frames;
  for (int k = 0; k < count; ++k) {
    // A count of 1 makes the inner time offset zero, so the motion is put into the origin; with
    // zero motion topFirst has no effect.
    auto one = interlacedWindow(source, 1, width, height, stride, ox - (k - count / 2) * mx, oy - (k - count / 2) * my,
                                0, 0, true);
    frames.push_back(std::move(one[0]));
  }
  return frames;
}

std::vector<Image> fieldSequence(const Image& source, int count, int width, int rows, int ox, int oy, int mx, int my,
                                 int centreParity) {
  std::vector<Image> fields;
  for (int t = 0; t < count; ++t) {
    // The remainder of a negative number can be -1, hence the + 2: centre parity 0 at time -1
    // gives 1.
    const int time = t - count / 2, parity = ((centreParity + time) % 2 + 2) % 2;
    Image f(width, rows);
    for (int r = 0; r < rows; ++r)
      for (int x = 0; x < width; ++x) {
        const int sx = std::clamp(ox - time * mx + x, 0, source.width() - 1);
        const int sy = std::clamp(oy - time * my + 2 * r + parity, 0, source.height() - 1);
        for (int c = 0; c < 3; ++c) f.p[c].at(x, r) = source.p[c].at(sx, sy);
      }
    fields.push_back(std::move(f));
  }
  return fields;
}

Image fieldOf(const Image& frame, int parity) {
  // For 5 rows, parity 0 gives 3 lines and parity 1 gives 2.
  Image f(frame.width(), (frame.height() - parity + 1) / 2);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < f.height(); ++r)
      for (int x = 0; x < f.width(); ++x) f.p[c].at(x, r) = frame.p[c].at(x, 2 * r + parity);
  return f;
}

Image crop(const Image& source, int x0, int y0, int width, int height) {
  return window(source, 1, width, height, 1, x0, y0, 0, 0)[0];
}

void addNoise(Image& image, double sigma, unsigned seed, bool chroma) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, sigma);
  // Luma is drawn first, so its noise for a seed is the same with or without chroma.
  for (int c = 0; c < (chroma ? 3 : 1); ++c)
    for (auto& s : image.p[c].v) s = clampByte(s + n(rng));
}

// The bounds come from a, so b must be at least as large.
double psnr(const Image& a, const Image& b, int c, int margin) {
  double se = 0;
  long long n = 0;
  for (int y = margin; y < a.height() - margin; ++y)
    for (int x = margin; x < a.width() - margin; ++x) {
      const double d = double(a.p[c].at(x, y)) - b.p[c].at(x, y);
      se += d * d;
      ++n;
    }
  // A margin that leaves no samples scores 0, not the 99 given to identical regions, where the
  // ratio would divide by zero.
  if (n == 0) return 0;
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * n / se);
}

}  // namespace scene
