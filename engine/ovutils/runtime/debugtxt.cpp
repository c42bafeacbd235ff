/*
 * Writes images as whitespace-separated numbers and reads them back. The writers check their image
 * first and then share one row loop, to which each passes a small function that prints the value
 * at a given column. The readers parse the header, compare it with the target, load the values
 * into a vector and only then store them, so a short file cannot leave a half-filled image.
 */
#include "ovutils/runtime/debugtxt.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ovutils/containers/implaneops.h"

namespace {

// Owns one open file and closes it on every way out. Copying is disabled because two owners would
// close the same handle twice. Callers test the object before using get().
class TextFile {
 public:
  TextFile(const char* path, bool write) : f_(path ? std::fopen(path, write ? "w" : "r") : nullptr) {
    if (!f_) std::printf(write ? "Cannot open file for write: %s\n" : "Cannot open file for read: %s\n", path);
  }
  ~TextFile() {
    if (f_) std::fclose(f_);
  }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  explicit operator bool() const { return f_ != nullptr; }
  std::FILE* get() const { return f_; }

 private:
  std::FILE* f_;
};

// Largest value count a reader takes from one file.
constexpr long long kMaxValues = 1LL << 31;

// Bounds the total without overflow by dividing the limit rather than multiplying by the channels.
// One channel allows 65536 x 32768 = 2^31 pixels, and three channels allow at most 715827882. Any
// zero dimension is accepted.
bool validSize(long long w, long long h, long long channels) {
  return w >= 0 && h >= 0 && channels >= 0 && (w == 0 || h == 0 || channels == 0 || w * h <= kMaxValues / channels);
}

// Writes rows of `perRow` values, value(x, y) for x < perRow.
template <class Value>
int writeRows(const char* path, const char* header, int width, int height, int third, int perRow, Value value) {
  TextFile f(path, true);
  if (!f) return 0;
  // A negative third number selects the two-number header, so the format string has to match the
  // sign of `third`.
  if (third < 0)
    std::fprintf(f.get(), header, width, height);
  else
    std::fprintf(f.get(), header, width, height, third);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < perRow; ++x) value(f.get(), x, y);
    std::fputc('\n', f.get());
  }
  return 1;
}

void putInt(std::FILE* f, int v) { std::fprintf(f, "%d ", v); }
// Six decimals give seven significant digits, so a float read back may differ slightly from the
// one written.
void putFloat(std::FILE* f, float v) { std::fprintf(f, "%e ", static_cast<double>(v)); }
// NaN passes through, because both comparisons with it are false and each call then returns its
// first argument.
float clamp1000(float v) { return std::min(std::max(v, -1000.0f), 1000.0f); }

// `n` values, or false when the file ends or holds something else first.
bool readValues(std::FILE* f, std::size_t n, std::vector<int>& out) {
  out.resize(n);
  for (int& v : out)
    if (std::fscanf(f, "%d", &v) != 1) return false;
  return true;
}

bool readValues(std::FILE* f, std::size_t n, std::vector<float>& out) {
  // %e also scans plain decimals and integers, so an integer dump can be read as floats.
  out.resize(n);
  for (float& v : out)
    if (std::fscanf(f, "%e", &v) != 1) return false;
  return true;
}

// Returns 0 so that a reader can report and fail in one statement.
int shortFile(const char* who, const char* path) {
  std::printf("Error: %s: file ends before its values %s\n", who, path);
  return 0;
}

template <class T>
T fromFile(int v) {
  return static_cast<T>(v);  // 8-bit samples keep the low 8 bits
}
template <class T>
T fromFile(float v) {
  return v;
}

// 8-bit samples are parsed as int, since %d stores a whole int and would write past a single byte.
template <class T>
using FileValue = std::conditional_t<std::is_same_v<T, float>, float, int>;

template <class T>
int readPlane(const char* who, const char* path, ImPlane<T>& plane, int channels) {
  TextFile f(path, false);
  if (!f) return 0;
  int w = 0, h = 0;
  if (std::fscanf(f.get(), "%d %d\n", &w, &h) != 2 || !validSize(w, h, channels)) {
    std::printf("Error: %s: bad header %s\n", who, path);
    return 0;
  }
  // A plane of the right size that planeCovers rejects also gets a new block, but without the
  // warning, which is about the size alone.
  const bool resize = !(plane.size == ImSize(w, h)) || !planeCovers(plane, w, h);
  if (!(plane.size == ImSize(w, h))) std::printf("Warning: %s: image size not match %s %d %d\n", who, path, w, h);
  std::vector<FileValue<T>> v;
  if (!readValues(f.get(), static_cast<std::size_t>(w) * h * channels, v)) return shortFile(who, path);
  if (resize) {
    ImPlane<T> fresh;
    allocPlane(fresh, w, h, channels);
    freePlane(&plane);
    plane = fresh;
  }
  // Counts samples, not pixels: a 4 pixel wide plane with 3 channels takes 12 values per row.
  const std::size_t perRow = static_cast<std::size_t>(w) * channels;
  for (int y = 0; y < h; ++y)
    std::transform(v.begin() + y * perRow, v.begin() + (y + 1) * perRow, plane.row(y),
                   [](FileValue<T> x) { return fromFile<T>(x); });
  return 1;
}

template <class T, int N>
bool hasPixels(const IMG<T, N>& image) {
  // An empty region passes even without storage, so such an image can still be written as a bare
  // header.
  return image.roi || image.roiWidth <= 0 || image.roiHeight <= 0;
}

template <class T, int N, class Put>
int writeImage(const char* path, const IMG<T, N>& image, Put put) {
  if (!hasPixels(image)) return 0;
  const int w = std::max(image.roiWidth, 0), h = std::max(image.roiHeight, 0);
  return writeRows(path, "%d %d %d\n", w, h, N, w * N, [&](std::FILE* f, int x, int y) { put(f, image.roiRow(y)[x]); });
}

template <class T, int N>
int readImageStrict(const char* path, IMG<T, N>& image) {
  TextFile f(path, false);
  if (!f) return 0;
  // The zeros give the error message defined numbers when the header does not parse.
  int w = 0, h = 0, c = 0;
  const int got = std::fscanf(f.get(), "%d %d %d\n", &w, &h, &c);
  if (got != 3 || w != image.roiWidth || h != image.roiHeight || c != N || !hasPixels(image)) {
    std::printf("Error: readTxt_32f: image size not match %s %d %d %d\n", path, w, h, c);
    return 0;
  }
  std::vector<FileValue<T>> v;
  if (!readValues(f.get(), static_cast<std::size_t>(w) * h * N, v)) return shortFile("readTxt_32f", path);
  const std::size_t perRow = static_cast<std::size_t>(w) * N;
  for (int y = 0; y < h; ++y)
    std::transform(v.begin() + y * perRow, v.begin() + (y + 1) * perRow, image.roiRow(y),
                   [](FileValue<T> x) { return fromFile<T>(x); });
  return 1;
}

}  // namespace

// The channel count is not stored in the file, so the reader must be given the same one. A
// 3-channel file read with 1 channel raises no error; it just takes the first width * height
// values.
int writeTxt(const char* path, const ImPlane<unsigned char>& plane, int channels) {
  const ImSize s = plane.size;
  if ((channels != 1 && channels != 3) || !planeCovers(plane, s.width, s.height)) return 0;
  return writeRows(path, "%d %d\n", s.width, s.height, -1, s.width * channels,
                   [&](std::FILE* f, int x, int y) { putInt(f, plane.row(y)[x]); });
}

int writeTxt(const char* path, const ImPlane<Complex32f>& plane) {
  const ImSize s = plane.size;
  if (!planeCovers(plane, s.width, s.height)) return 0;
  return writeRows(path, "%d %d\n", s.width, s.height, -1, s.width * 2, [&](std::FILE* f, int x, int y) {
    // Two columns belong to each pixel: x = 4 prints the real part of pixel 2 and x = 5 its
    // imaginary part.
    const Complex32f c = plane.row(y)[x / 2];
    putFloat(f, x % 2 ? c.imag() : c.real());
  });
}

int writeTxt(const char* path, const ImPlane<float>& plane) {
  const ImSize s = plane.size;
  if (!planeCovers(plane, s.width, s.height)) return 0;
  return writeRows(path, "%d %d\n", s.width, s.height, -1, s.width,
                   [&](std::FILE* f, int x, int y) { putFloat(f, plane.row(y)[x]); });
}

int writeTxt(const char* path, const unsigned char* data, int count) {
  // Checked before the file is opened, because opening for write empties an existing file.
  if (!data && count > 0) return 0;
  TextFile f(path, true);
  if (!f) return 0;
  for (int i = 0; i < count; ++i) putInt(f.get(), data[i]);
  std::fputc('\n', f.get());
  return 1;
}

int readTxt_8u(const char* path, ImPlane<unsigned char>& plane, int channels) {
  if (channels != 1 && channels != 3) return 0;
  return readPlane("readTxt_8u", path, plane, channels);
}

int readTxt_32f(const char* path, ImPlane<float>& plane) { return readPlane("readTxt_32f", path, plane, 1); }

int dumpLog(const char* text) {
  // Opening and closing on each call puts every line in the file at once, even if the program
  // stops right after. The folder must exist, as fopen does not create it.
  std::FILE* f = std::fopen("C:/temp/dbg.log", "a");
  if (!f) return 0;
  std::fprintf(f, "%s\n", text ? text : "");
  std::fclose(f);
  return 1;
}

int writeTxt_32f(const char* path, GIMG<float>* const images[], int count) {
  if (!images || count <= 0 || !images[0]) return 0;
  const int w = std::max(images[0]->roiWidth, 0), h = std::max(images[0]->roiHeight, 0);
  // Later images may be larger than the first; just their top-left w x h pixels are written.
  for (int i = 0; i < count; ++i)
    if (!images[i] || images[i]->roiWidth < w || images[i]->roiHeight < h || !hasPixels(*images[i])) return 0;
  return writeRows(path, "%d %d %d\n", w, h, count, w * count, [&](std::FILE* f, int x, int y) {
    // With 3 images, x = 7 is column 2 of image 1, as 7 % 3 = 1 and 7 / 3 = 2.
    putFloat(f, clamp1000(images[x % count]->roiRow(y)[x / count]));
  });
}

int readTxt_32f(const char* path, GIMG<float>& image, int k) {
  TextFile f(path, false);
  if (!f) return 0;
  int w = 0, h = 0, c = 0;
  const int got = std::fscanf(f.get(), "%d %d %d\n", &w, &h, &c);
  if (got != 3 || w != image.roiWidth || h != image.roiHeight || k < 1 || c < k || !hasPixels(image) ||
      !validSize(w, h, c)) {
    std::printf("Error: readTxt_32f: image size not match %s %d %d %d\n", path, w, h, c);
    return 0;
  }
  const std::size_t pixels = static_cast<std::size_t>(w) * h;
  std::vector<float> v;
  // Reading stops at the last sample needed. For 2 pixels, 3 channels and k = 2 that is (2 - 1) *
  // 3 + 2 = 5 values, of which indices 1 and 4 are kept. The test for zero pixels keeps the
  // unsigned pixels - 1 from wrapping.
  if (pixels > 0 && !readValues(f.get(), (pixels - 1) * c + k, v)) return shortFile("readTxt_32f", path);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) image.roiRow(y)[x] = v[(static_cast<std::size_t>(y) * w + x) * c + k - 1];
  return 1;
}

int writeTxt(const char* path, const short* data, int step, int width, int height) {
  // A null pointer is accepted for an empty area, where no sample is read.
  if (!data && width > 0 && height > 0) return 0;
  return writeRows(path, "%d %d %d\n", width, height, 1, width,
                   [&](std::FILE* f, int x, int y) { putInt(f, imaging::rowAt(data, step, y)[x]); });
}

int writeTxt(const char* path, const float* data, int step, int width, int height) {
  if (!data && width > 0 && height > 0) return 0;
  return writeRows(path, "%d %d %d\n", width, height, 1, width,
                   [&](std::FILE* f, int x, int y) { putFloat(f, imaging::rowAt(data, step, y)[x]); });
}

int writeTxt(const char* path, const IMG3<unsigned char>& image) { return writeImage(path, image, putInt); }
int writeTxt(const char* path, const GIMG<unsigned char>& image) { return writeImage(path, image, putInt); }
int writeTxt(const char* path, const IMG3<float>& image) {
  return writeImage(path, image, [](std::FILE* f, float v) { putFloat(f, clamp1000(v)); });
}
int writeTxt(const char* path, const GIMG<float>& image) { return writeImage(path, image, putFloat); }

// The 8-bit readers expect integer text. In a float dump %d takes the 1 of 1.5e+00 and then fails
// at the dot, so a file of more than one sample is refused.
int readTxt_32f(const char* path, IMG3<unsigned char>& image) { return readImageStrict(path, image); }
int readTxt_32f(const char* path, GIMG<unsigned char>& image) { return readImageStrict(path, image); }
int readTxt_32f(const char* path, IMG3<float>& image) { return readImageStrict(path, image); }

int readTxt_32f(const char* path, GIMG<float>& image) {
  TextFile f(path, false);
  if (!f) return 0;
  int fw = 0, fh = 0, third = 0;
  if (std::fscanf(f.get(), "%d %d %d\n", &fw, &fh, &third) != 3 || !validSize(fw, fh, 1) || !hasPixels(image)) {
    std::printf("Error: readTxt_32f: bad header %s\n", path);
    return 0;
  }
  const int w = std::max(image.roiWidth, 0), h = std::max(image.roiHeight, 0);
  const int rows = std::min(fh, h), cols = std::min(fw, w);
  // Only rows that are stored need to be in the file; each of them is read whole.
  std::vector<float> v;
  // Rows in the file are fw values apart whatever the region's width. A file 4 wide read into a
  // region of 3 x 2 needs 1 * 4 + 3 = 7 values. This spacing fits files with one sample per pixel.
  if (rows > 0 && !readValues(f.get(), static_cast<std::size_t>(rows - 1) * fw + cols, v))
    return shortFile("readTxt_32f", path);
  // Clearing waits until the values are loaded, and it zeroes the part of the region that the file
  // does not reach.
  for (int y = 0; y < h; ++y) std::fill_n(image.roiRow(y), w, 0.0f);
  for (int y = 0; y < rows; ++y) std::copy_n(v.begin() + static_cast<std::size_t>(y) * fw, cols, image.roiRow(y));
  return 1;
}
