// Seeded test scenes for the multi-frame units and their benchmarks: a fine-grid source
// (linear ramp, smooth random texture or a crop of a real photograph, in 8-bit YCbCr) sampled
// into a window of frames that move by known whole or half pixels per frame, with the middle
// frame's two-times ground truth, optional Gaussian noise and interlacing by field time.
#pragma once

#include <string>
#include <vector>

namespace scene {

struct Plane {
  int width = 0, height = 0;
  std::vector<unsigned char> v;
  Plane() = default;
  Plane(int w, int h, unsigned char fill = 0) : width(w), height(h), v(static_cast<size_t>(w) * h, fill) {}
  unsigned char& at(int x, int y) { return v[static_cast<size_t>(y) * width + x]; }
  unsigned char at(int x, int y) const { return v[static_cast<size_t>(y) * width + x]; }
};

// Y, Cb, Cr planes of one size.
struct Image {
  Plane p[3];
  Image() = default;
  Image(int w, int h) : p{Plane(w, h), Plane(w, h, 128), Plane(w, h, 128)} {}
  int width() const { return p[0].width; }
  int height() const { return p[0].height; }
};

// value(X, Y) = base + gx X + gy Y (clamped to 0..255) on the luma, neutral chroma.
Image rampSource(int width, int height, int base, int gx, int gy);
// A smooth random texture (uniform noise under a few box passes, stretched to 16..235) on the
// luma and, weaker, on the chroma. The same seed gives the same texture.
Image textureSource(int width, int height, unsigned seed);
// The width x height crop at (x, y) of a photograph of Debian's python3-skimage data folder
// ("astronaut.png", "coffee.png", "chelsea.png"), converted to studio-range BT.601 YCbCr;
// an empty image when the file cannot be read.
Image photoSource(const std::string& name, int x, int y, int width, int height);

// Frame k of `count` samples the source at fine position (ox - (k - count / 2) mx + stride X,
// oy - (k - count / 2) my + stride Y) for frame pixel (X, Y), so the picture moves by (mx, my)
// fine pixels a frame: what the middle frame shows at (X, Y) frame middle + k shows at
// (X + k mx / stride, Y + k my / stride). With stride 2 the motion counts half pixels of the
// frames and the source is the middle frame's two-times truth at fine offset (ox, oy).
// Positions outside the source are clamped to its edge.
// The photograph mirrored at its edges into a width x height image (for fine grids larger than
// the photograph); an empty image when the file cannot be read.
Image mirroredPhotoSource(const std::string& name, int width, int height);

std::vector<Image> window(const Image& source, int count, int width, int height, int stride, int ox, int oy, int mx,
                          int my);
// The same with interlaced frames: rows of the second field in time (odd rows when topFirst,
// even rows otherwise) sample the scene half a frame period later, (mx / 2, my / 2) further on
// (mx and my even).
std::vector<Image> interlacedWindow(const Image& source, int count, int width, int height, int stride, int ox, int oy,
                                    int mx, int my, bool topFirst);
// `count` fields of `rows` rows each of an interlaced sequence that moves by (mx, my) source
// pixels a field period, for the deinterlacing cores. Field t shows the scene at time
// t - count / 2: its row r is frame line L = 2 r + parity, sampled at source (ox - (t - count / 2) mx
// + X, oy - (t - count / 2) my + L); the middle field has parity `centreParity` and the parity
// alternates from field to field. The ground truth of every line at the middle field's time is
// crop(source, ox, oy, width, 2 rows).
std::vector<Image> fieldSequence(const Image& source, int count, int width, int rows, int ox, int oy, int mx, int my,
                                 int centreParity);
// Rows parity, parity + 2, ... of a frame: one field of the frame's lines.
Image fieldOf(const Image& frame, int parity);

// The width x height crop of the source at (x, y) (the ground truth of a window).
Image crop(const Image& source, int x, int y, int width, int height);

// Plane c enlarged two times by separable Catmull-Rom interpolation on the grid of window()'s
// stride 2 (frame pixel X at fine 2X): the samples are kept, the half-sample taps are
// (-1, 9, 9, -1) / 16, edges replicated, results rounded and clamped; other planes 128.
Image catmullRomTwoTimes(const Image& image, int c);

// Adds rounded Gaussian noise of the given sigma to the chosen planes, saturating.
void addNoise(Image& image, double sigma, unsigned seed, bool chroma = true);

// Peak signal-to-noise ratio in dB of plane `c` over the region inset by `margin`.
double psnr(const Image& a, const Image& b, int c, int margin);

}  // namespace scene
