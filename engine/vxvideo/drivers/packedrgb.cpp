/*
 * Moves pixels between packed three-sample buffers and three-plane records, converting colour on
 * the way. Reading splits or copies the pixels into a scratch record and converts that into the
 * destination planes. Writing runs the other way: planes are converted or copied into scratch,
 * interleaved, and stored either as plain rows or, for the four phases of an enlargement, into
 * every other pixel of every other row. The 8-bit functions borrow a work record that the caller
 * keeps and frees, while the 16-bit ones allocate and release their own.
 */
#include "vxvideo/drivers/packedrgb.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/yuv.h"
#include "ovutils/containers/implanecolour.h"
#include "ovutils/containers/implaneops.h"
#include "vxvideo/cores/srplanes.h"

namespace {

using Planes8 = ImPlane3<unsigned char>;

// Keeps the record when its size already fits, so repeated calls with one size allocate once; an
// empty size needs no memory. Otherwise the old planes are freed and their content is lost.
void fitWork(Planes8& work, ImSize size) {
  if (work.size == size && (work.p0 || size.width * size.height == 0)) return;
  freePlanes3(&work);
  allocPlanes3(work, size.width, size.height);
}

// work = src as RGB (or a copy), over src's first `rows` rows.
void toRgbWork(const Planes8& src, int rows, int convert, Planes8& work) {
  fitWork(work, src.size);
  // Rows past this limit keep whatever the work record held, so callers must not read beyond it.
  const int h = std::min(src.size.height, rows);
  if (h <= 0) return;
  const unsigned char* in[3] = {src.p0, src.p1, src.p2};
  unsigned char* out[3] = {work.p0, work.p1, work.p2};
  if (convert)
    imaging::ycbcrToRgb8uP3(in, src.step, out, work.step, {src.size.width, h});
  else
    for (int c = 0; c < 3; ++c) imaging::copy(in[c], src.step, out[c], work.step, {src.size.width, h});
}

// Samples 0, 1, 2 of the w pixels of `row` from planes 0, 1, 2 of `rec` at row r.
template <class T>
void interleaveRow(const ImPlane3<T>& rec, int r, T* row) {
  const T* p[3] = {srplanes::at(rec, 0, 0, r), srplanes::at(rec, 1, 0, r), srplanes::at(rec, 2, 0, r)};
  for (int x = 0; x < rec.size.width; ++x)
    for (int c = 0; c < 3; ++c) row[3 * x + c] = p[c][x];
}

// The phase's row r goes to every other pixel of output row 2 r + py from pixel px.
template <class T>
void putPhaseRows(const T* rows, int rowStride, int w, int h, int px, int py, int H2, T* dst, std::ptrdiff_t step) {
  // Stops at the output height: with H2 = 5 and h = 3, py = 0 fills rows 0, 2 and 4, while py = 1
  // fills 1 and 3 and skips row 5.
  for (int r = 0; r < h && 2 * r + py < H2; ++r) {
    const T* in = rows + static_cast<std::ptrdiff_t>(r) * rowStride;
    T* out = dst + (2 * r + py) * step + 3 * px;
    // Six samples are two output pixels, of which this phase writes one: px = 1 fills samples
    // 3..5, 9..11 and so on, leaving the others to its sister phase. Here step counts elements of
    // T, not bytes.
    for (int x = 0; x < w; ++x) std::memcpy(out + 6 * x, in + 3 * x, 3 * sizeof(T));
  }
}

}  // namespace

int frameToYCbCr_8uP3(const unsigned char* src, int step, int /*width*/, int rows, Planes8& dst, Planes8& work) {
  fitWork(work, dst.size);
  const int w = dst.size.width, h = std::min(dst.size.height, rows);
  // An empty record or row count is reported as a size error before src is read.
  if (h <= 0 || w <= 0) return imaging::errSize;
  for (int r = 0; r < h; ++r) {
    const unsigned char* s = src + static_cast<std::ptrdiff_t>(r) * step;
    for (int c = 0; c < 3; ++c) {
      unsigned char* d = srplanes::at(work, c, 0, r);
      for (int x = 0; x < w; ++x) d[x] = s[3 * x + c];
    }
  }
  const unsigned char* in[3] = {work.p0, work.p1, work.p2};
  unsigned char* out[3] = {dst.p0, dst.p1, dst.p2};
  return imaging::rgbToYcbcr8uP3(in, work.step, out, dst.step, {w, h});
}

void ycbcrToFrame_8uP3(const Planes8& src, unsigned char* dst, int pitch, int rows, int convert, Planes8& work) {
  toRgbWork(src, rows, convert, work);
  // The pitch counts pixels of three bytes, so with a pitch of 100 row 2 starts at byte 600.
  for (int r = 0; r < std::min(src.size.height, rows); ++r)
    interleaveRow(work, r, dst + 3 * static_cast<std::ptrdiff_t>(pitch) * r);
}

void put2xPhasesYCbCr_8uC3(const Planes8& phase00, const Planes8& phase10, const Planes8& phase01,
                           const Planes8& phase11, unsigned char* dst, int step, int /*width*/, int H2, int convert,
                           Planes8& work) {
  const int w = phase00.size.width, h = phase00.size.height;
  const Planes8* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  // Holds one whole packed phase, not a single row; the clamps keep a negative size from turning
  // into a huge allocation.
  std::vector<unsigned char> row(3 * static_cast<std::size_t>(std::max(w, 0)) * std::max(h, 0));
  for (int i = 0; i < 4; ++i) {
    Planes8 sized = *phases[i];
    // The local descriptor takes phase 0's size but keeps its own planes and step, so all four
    // phases must be at least that large. The work record then fits every pass and is not
    // reallocated.
    sized.size = phase00.size;
    toRgbWork(sized, h, convert, work);
    for (int r = 0; r < h; ++r) interleaveRow(work, r, row.data() + 3 * static_cast<std::ptrdiff_t>(w) * r);
    // The index gives the position: i = 0, 1, 2, 3 become (0, 0), (1, 0), (0, 1), (1, 1), which
    // has to match the order of the phases array.
    putPhaseRows(row.data(), 3 * w, w, h, i % 2, i / 2, H2, dst, step);
  }
}

void frameToYUV_16sP3(const short* src, int pitch, int lastColumn, int rows, ImPlane3<short>& dst) {
  const int w = dst.size.width, h = dst.size.height;
  ImPlane<unsigned short> tmp;
  PlaneRelease<ImPlane<unsigned short>> release(tmp);
  allocPlane(tmp, w, h, 3);
  if (w * h == 0) return;
  // The conversion below covers the whole record, so columns and rows that are not read must hold
  // a defined value, here 0.
  imaging::set<unsigned short>(0, tmp.data, tmp.step, {w, h}, 3);
  // lastColumn is an inclusive index: with w = 50, 39 gives 40 columns, and 50 or more is limited
  // to all 50.
  const int cols = std::min(w - 1, lastColumn) + 1;
  for (int r = 0; r < std::min(h, rows); ++r) {
    const short* s = src + static_cast<std::ptrdiff_t>(pitch) * r;
    unsigned short* d = tmp.row(r);
    // Without the clamp the unsigned cast would turn a slightly negative sample such as -5 into
    // 65531.
    for (int i = 0; i < 3 * cols; ++i) d[i] = static_cast<unsigned short>(s[i] < 0 ? 0 : s[i]);
  }
  rgb2yuv_16uC3_16sP3(tmp, dst, ImRect(0, 0, w, h));
}

void yuvToFrame_16sP3(const ImPlane3<short>& src, short* dst, int pitch, int rows, int convert) {
  const int w = src.size.width, h = src.size.height;
  ImPlane<short> tmp;
  PlaneRelease<ImPlane<short>> release(tmp);
  if (convert)
    yuv2rgb_16sP3C3(src, tmp, ImRect(0, 0, w, h));
  else
    convertPlaneC3(src, tmp);
  // The whole record has been converted, but at most `rows` rows are stored. The pitch counts
  // pixels here, hence the factor 3.
  for (int r = 0; r < std::min(h, rows); ++r)
    std::memcpy(dst + 3 * static_cast<std::ptrdiff_t>(pitch) * r, tmp.row(r), 3 * sizeof(short) * w);
}

void put2xPhasesYUV_16sC3(const ImPlane3<short>& phase00, const ImPlane3<short>& phase10,
                          const ImPlane3<short>& phase01, const ImPlane3<short>& phase11, short* dst, int pitch,
                          int /*width*/, int H2, int convert) {
  const int w = phase00.size.width, h = phase00.size.height;
  const ImPlane3<short>* phases[4] = {&phase00, &phase10, &phase01, &phase11};
  ImPlane<short> tmp;
  PlaneRelease<ImPlane<short>> release(tmp);
  for (int i = 0; i < 4; ++i) {
    ImPlane3<short> sized = *phases[i];
    sized.size = phase00.size;
    if (convert)
      yuv2rgb_16sP3C3(sized, tmp, ImRect(0, 0, w, h));
    else
      convertPlaneC3(sized, tmp);
    // The step in bytes is divided by the sample size because putPhaseRows counts samples; pitch
    // is already in samples here, unlike in yuvToFrame_16sP3.
    putPhaseRows(tmp.data, tmp.step / static_cast<int>(sizeof(short)), w, h, i % 2, i / 2, H2, dst, pitch);
  }
}
