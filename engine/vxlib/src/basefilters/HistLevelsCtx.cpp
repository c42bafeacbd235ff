/*
 * Reduces noise in an 8-bit plane by splitting it into a smoothed base and a detail remainder,
 * shrinking the detail in the frequency domain with a bank of oriented band filters, and adding
 * the base back. histCtxInit must come first. histCtxPrepare makes base and detail,
 * histCtxAccumulate gathers response magnitudes into one histogram per scale, and
 * histCtxFilterTiles turns those into noise levels and filters. The functions share the context's
 * tile planes as scratch, so one context cannot serve two threads at once.
 */
#include "vxlib/basefilters/HistLevelsCtx.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/arith.h"
#include "imaging/border.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "ovutils/containers/implaneops.h"
#include "vxlib/basefilters/tvgauss11.h"

namespace {

using imaging::Size;

// Wide enough for the smoothing: the 9x9 median reaches 4 pixels and the Gaussian leaves an
// 8-pixel frame unwritten, so both effects stay outside the image itself.
constexpr int kPad = 16;      // replicated source pixels around the image
constexpr int kOverlap = 30;  // tile pixels on each side of a filtered tile's core

// Counts come from the vectors actually held, so after histCtxRelease both are 0 and every loop
// over the bank does nothing.
int bankScales(const HistLevelsCtx& c) { return std::min(c.scaleCount, static_cast<int>(c.level.size())); }
int bankOrientations(const HistLevelsCtx& c) {
  return c.level.empty() ? 0 : static_cast<int>(c.filters.size() / c.level.size());
}
// Filters lie scale by scale: with 6 orientations, scale 2 and orientation 1 is entry 13.
const ImPlane<float>& filterOf(const HistLevelsCtx& c, int s, int o) {
  return c.filters[static_cast<std::size_t>(s) * bankOrientations(c) + o];
}

ImSize imageSize(const HistLevelsCtx& c) { return c.outputPlane.size; }

// Base and detail belong to the output's image: histCtxPrepare has run for it.
bool prepared(const HistLevelsCtx& c) {
  // Straight after histCtxInit all three planes are 128 x 128, while this asks for a base of 160 x
  // 160, so the context counts as unprepared until a source has been split.
  const ImSize img = imageSize(c), padded(img.width + 2 * kPad, img.height + 2 * kPad);
  return c.fft && c.basePlane.size == padded && c.detailPlane.size == padded;
}

// tileIn's spectrum times a real filter, back to the spatial domain in tileIn.
void response(HistLevelsCtx& c, const ImPlane<float>& filter) {
  // Overwrites tileIn but leaves tileSpectrum alone, so one forward transform serves the whole
  // bank. The caller must have taken that transform before the first call.
  const ImSize& t = c.tileIn.size;
  mulComplexByReal_32fc(filter.data, filter.step, c.tileSpectrum.data, c.tileSpectrum.step, c.tileProduct.data,
                        c.tileProduct.step, t);
  c.fft->inverse(c.tileProduct.data, c.tileProduct.step, c.tileIn.data, c.tileIn.step);
}

// Each filter covers one side of the frequency plane, so the response to real detail is complex.
// Its magnitude measures local strength whatever the phase of an edge or texture.
void magnitudes(HistLevelsCtx& c, const ImSize& region) {
  for (int y = 0; y < region.height; ++y) {
    const Complex32f* r = c.tileIn.row(y);
    float* m = c.tileMagnitude.row(y);
    for (int x = 0; x < region.width; ++x) m[x] = std::sqrt(r[x].real() * r[x].real() + r[x].imag() * r[x].imag());
  }
}

// tileOut += g * Re(response) with g = clamp((m - level) * gain / m, lower, upper), 0 where m is 0.
void addShrunk(HistLevelsCtx& c, float level, float gain, float lower, float upper) {
  const ImSize& t = c.tileIn.size;
  magnitudes(c, t);
  for (int y = 0; y < t.height; ++y) {
    const Complex32f* r = c.tileIn.row(y);
    const float* m = c.tileMagnitude.row(y);
    float* g = c.tileGain.row(y);
    float* out = c.tileOut.row(y);
    for (int x = 0; x < t.width; ++x) {
      // With level 4, gain 1 and limits 0.1 and 1, a magnitude of 10 is multiplied by 0.6, and one
      // of 3 gives a negative quotient and is raised to 0.1. At magnitude 0 the quotient is
      // infinite or not a number, which is why the next line tests m before using it.
      const float v = std::min(std::max((m[x] - level) * gain / m[x], lower), upper);
      g[x] = m[x] > 0.0f ? v : 0.0f;
      out[x] += g[x] * r[x].real();
    }
  }
}

void addReal(HistLevelsCtx& c) {
  const ImSize& t = c.tileIn.size;
  for (int y = 0; y < t.height; ++y) {
    const Complex32f* r = c.tileIn.row(y);
    float* out = c.tileOut.row(y);
    for (int x = 0; x < t.width; ++x) out[x] += r[x].real();
  }
}

// Scales from `last` up, unshrunk: the prepared sums for 2 and 3, and below 2 the single
// filters of the scales under 2 added to the scale-2-and-3 sum in tileGain first.
void addUnshrunk(HistLevelsCtx& c, int last) {
  // Filtering is linear, so adding the filters first and transforming back once equals the sum of
  // the separate responses. With 6 orientations, scales 2 and 3 cost one inverse transform in
  // place of 12.
  if (last == 3) {
    response(c, c.filterSum3);
  } else if (last == 2) {
    response(c, c.filterSum23);
  } else {
    const ImSize& t = c.tileIn.size;
    // tileGain is free to hold a filter here because addShrunk has finished with it for this tile.
    // The stored sum is copied, not added to, since later tiles need it unchanged.
    imaging::copy(c.filterSum23.data, c.filterSum23.step, c.tileGain.data, c.tileGain.step, toSize(t));
    for (int s = last; s < 2; ++s)
      for (int o = 0; o < bankOrientations(c); ++o) {
        const ImPlane<float>& f = filterOf(c, s, o);
        imaging::addInPlace(f.data, f.step, c.tileGain.data, c.tileGain.step, toSize(t));
      }
    response(c, c.tileGain);
  }
  addReal(c);
}

// Padded 8-bit source with its impulse prefilter.
void padSource(const ImPlane<unsigned char>& src, ImPlane<unsigned char>& p, int mode) {
  const int w = src.size.width, h = src.size.height, pw = w + 2 * kPad, ph = h + 2 * kPad;
  imaging::copy(src.data, src.step, pixelAt(p, kPad, kPad), p.step, toSize(src.size));
  // The source was copied to (16, 16), and its edge pixels are now spread over the frame. Mode 0
  // stops after this step.
  imaging::replicateBorder(p.data, p.step, {pw, ph}, 1, kPad, kPad, kPad, kPad);
  if (mode != 1 && mode != 2) return;
  // The windows are 3 pixels long, so the medians start one pixel in; the outermost ring of the
  // padded plane keeps its replicated values.
  const Size inner{pw - 2, ph - 2};
  ImPlane<unsigned char> a, b;
  PlaneRelease<ImPlane<unsigned char>> ra(a), rb(b);
  allocPlane(a, pw, ph);
  if (mode == 2) {
    // The median reads from a copy, as filtering in place would feed already replaced pixels into
    // later windows.
    imaging::copy(p.data, p.step, a.data, a.step, {pw, ph});
    if (imaging::filterMedian(pixelAt(a, 1, 1), a.step, pixelAt(p, 1, 1), p.step, inner, {3, 3}) ==
        imaging::errMemAlloc)
      throw MemoryException();
    return;
  }
  allocPlane(b, pw, ph);
  // Mode 1 takes a horizontal and a vertical median of the same input separately, then merges the
  // two into p. Neither sees the other's result.
  if (imaging::filterMedian(pixelAt(p, 1, 1), p.step, pixelAt(a, 1, 1), a.step, inner, {3, 1}) ==
          imaging::errMemAlloc ||
      imaging::filterMedian(pixelAt(p, 1, 1), p.step, pixelAt(b, 1, 1), b.step, inner, {1, 3}) == imaging::errMemAlloc)
    throw MemoryException();
  imaging::addScaled(pixelAt(a, 1, 1), a.step, pixelAt(b, 1, 1), b.step, pixelAt(p, 1, 1), p.step, inner, 1);
}

void smoothBase(HistLevelsCtx& c, const ImPlane<unsigned char>& p, const ImPlane<float>& s) {
  const ImSize size = p.size;
  if (c.smoothType >= 1 && c.smoothType <= 3) {
    const int r = c.smoothType + 1;  // 5x5, 7x7, 9x9
    ImPlane<unsigned char> m;
    PlaneRelease<ImPlane<unsigned char>> rm(m);
    allocPlane(m, size.width, size.height);
    // The median fills only pixels at least r from the edge, so the frame around them is taken
    // from the unsmoothed plane first.
    copyPlaneBorder(p, m, r, r);
    if (imaging::filterMedian(pixelAt(p, r, r), p.step, pixelAt(m, r, r), m.step,
                              {size.width - 2 * r, size.height - 2 * r},
                              {2 * r + 1, 2 * r + 1}) == imaging::errMemAlloc)
      throw MemoryException();
    imaging::convert(m.data, m.step, c.basePlane.data, c.basePlane.step, toSize(size));
    return;
  }
  // Smoothing types 4 to 8 select Gaussians 1 to 5, and anything else falls back to 3, which is
  // also what the initial type 6 gives. The detail plane is handed over as well, so the real
  // detail may be written only after this call.
  const int type = c.smoothType >= 4 && c.smoothType <= 8 ? c.smoothType - 3 : 3;
  gauss17FilterByType_32f(s, c.basePlane, type, c.detailPlane);
  // The Gaussian leaves an 8-pixel frame of its destination unwritten; the frame continues
  // the smoothed edge rather than keeping whatever the plane held before.
  replicatePlaneBorder(c.basePlane, 8, 8, 8, 8);
}

}  // namespace

HistLevelsCtx::~HistLevelsCtx() { histCtxRelease(*this); }

// Sets the context up from nothing, releasing whatever an earlier call left, so it may be
// repeated. An orientation count outside 4 to 12 is ignored and the count already in the context
// stays. Raises errFftPlan when the transform cannot be set up.
void histCtxInit(HistLevelsCtx& ctx, int orientationCount) {
  histCtxRelease(ctx);
  ctx.scaleCount = 4;
  if (orientationCount >= 4 && orientationCount <= 12) ctx.orientationCount = orientationCount;
  ctx.smoothType = 6;
  ctx.tileWidth = ctx.tileHeight = 128;
  ctx.prefilterMode = 0;
  ctx.waveMult = 2.75;
  ctx.minWavelength = 2.0;
  ctx.sigmaOnf = 0.55;
  ctx.dThetaOnSigma = 1.6;
  ctx.filterGain = 0.8630713826833621;
  const int tw = ctx.tileWidth, th = ctx.tileHeight, scales = ctx.scaleCount;

  ctx.filters.resize(static_cast<std::size_t>(scales) * ctx.orientationCount);
  for (auto& f : ctx.filters) allocPlane(f, tw, th);
  allocPlane(ctx.filterSum23, tw, th);
  allocPlane(ctx.filterSum3, tw, th);
  // Must precede histCtxBuildFilters: the scale count is read from the size of level, and with
  // level empty the build would return without filling a filter.
  ctx.level.assign(scales, 0.0f);
  ctx.histogram.assign(scales, {});
  histCtxBuildFilters(ctx);
  // Histogram bins per unit of magnitude. Scale 0 has bins 1/16 wide and scale 3 bins 1/256 wide;
  // the entries from index 4 on are unused with four scales.
  const float bins[8] = {16, 24, 64, 256, 512, 512, 512, 512};
  std::copy_n(bins, 8, ctx.binFactor);
  ctx.tileCount = 0;

  allocPlane(ctx.basePlane, 128, 128);
  allocPlane(ctx.detailPlane, 128, 128);
  allocPlane(ctx.outputPlane, 128, 128);
  for (ImPlane<float>* p : {&ctx.basePlane, &ctx.detailPlane, &ctx.outputPlane}) setPlane(0.0f, *p);
  allocPlane(ctx.tileIn, tw, th);
  allocPlane(ctx.tileSpectrum, tw, th);
  allocPlane(ctx.tileProduct, tw, th);
  allocPlane(ctx.tileOut, tw, th);
  allocPlane(ctx.tileMagnitude, tw, th);
  allocPlane(ctx.tileGain, tw, th);
  ctx.fft = std::make_unique<imaging::Fft2D>();
  if (ctx.fft->init(ceilLog2(tw), ceilLog2(th), imaging::FftNorm::inverseByN) != imaging::ok)
    throw static_cast<int>(errFftPlan);
  ctx.firstScale = 0;
  ctx.lastScale = scales;
  // Fraction 0 puts every level at 0, and with gain 1 and upper limit 1 each response then passes
  // at full strength. Nothing is shrunk until fractions or levels are set.
  ctx.fraction.assign(scales, 0.0f);
  ctx.gain.assign(scales, 1.0f);
  ctx.lower.assign(scales, 0.1f);
  ctx.upper.assign(scales, 1.0f);
  allocPlane(ctx.histScratch, tw, th);
}

// Fills the bank with log-Gabor filters, a Gaussian over the logarithm of frequency times a
// Gaussian over direction, plus the two sums addUnshrunk uses. Fewer than four scales leave
// everything as it was, because the sums need scales 2 and 3.
void histCtxBuildFilters(HistLevelsCtx& ctx) {
  const int scales = bankScales(ctx), orients = bankOrientations(ctx);
  const int W = ctx.filterSum3.size.width, H = ctx.filterSum3.size.height;
  if (scales < 4 || orients == 0 || W == 0 || H == 0) return;
  const double logSigma2 = 2.0 * std::log(ctx.sigmaOnf) * std::log(ctx.sigmaOnf);
  const double sigmaTheta = std::numbers::pi / orients / ctx.dThetaOnSigma;
  std::vector<double> wavelength(scales);
  // With the initial settings the wavelengths are 2, 5.5, 15.125 and about 41.6 pixels.
  for (int s = 0; s < scales; ++s) wavelength[s] = ctx.minWavelength * std::pow(ctx.waveMult, s);
  for (int i = 0; i < H; ++i)
    for (int j = 0; j < W; ++j) {
      // Frequencies run from -1 to just below 1, with 1 the highest the sampling can carry. A
      // scale therefore peaks where t x wavelength / 2 is 1, for 5.5 pixels at t of about 0.36.
      const double x = 2.0 * j / W - 1.0, y = 2.0 * i / H - 1.0;
      // Zero frequency has no logarithm or direction, so t is set to 1 to keep the arithmetic
      // finite and the radial part is forced to 0. The bank thus drops a tile's mean.
      const bool centre = j == W / 2 && i == H / 2;
      const double t = centre ? 1.0 : std::sqrt(x * x + y * y);
      const double theta = std::atan2(-y, x), st = std::sin(theta), ct = std::cos(theta);
      // Moves the centre to index 0, where the transform keeps zero frequency: in a 128-wide tile
      // column 64 goes to 0 and column 0 to 64.
      const int u = (j - W / 2 + W) % W, v = (i - H / 2 + H) % H;
      double sum23 = 0, sum3 = 0;
      for (int s = 0; s < scales; ++s) {
        const double lr = std::log(t * wavelength[s] / 2.0);
        const double radial = centre ? 0.0 : std::exp(-lr * lr / logSigma2);
        for (int o = 0; o < orients; ++o) {
          const double phi = o * std::numbers::pi / orients;
          // Taking the angle from its sine and cosine wraps it into 0 to pi. Directions of -170
          // and 150 degrees come out 40 apart, not 320.
          const double dTheta =
              std::abs(std::atan2(st * std::cos(phi) - ct * std::sin(phi), ct * std::cos(phi) + st * std::sin(phi)));
          const double angular = std::exp(-dTheta * dTheta / (2.0 * sigmaTheta * sigmaTheta));
          const double f = ctx.filterGain * radial * angular;
          pixelAt(filterOf(ctx, s, o), u, v)[0] = static_cast<float>(f);
          if (s == 2 || s == 3) sum23 += static_cast<float>(f);
          if (s == 3) sum3 += static_cast<float>(f);
        }
      }
      pixelAt(ctx.filterSum23, u, v)[0] = static_cast<float>(sum23);
      pixelAt(ctx.filterSum3, u, v)[0] = static_cast<float>(sum3);
    }
}

void histCtxResize(HistLevelsCtx& ctx, int width, int height) {
  reallocPlane(ctx.basePlane, width + 2 * kPad, height + 2 * kPad);
  reallocPlane(ctx.detailPlane, width + 2 * kPad, height + 2 * kPad);
  reallocPlane(ctx.outputPlane, width, height);
}

// Splits a source into base and detail and resizes the planes to it. Returns 0, with the context
// untouched, when it has no transform or the plane does not cover its stated size. An empty source
// succeeds with zeroed planes.
int histCtxPrepare(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source) {
  const int w = source.size.width, h = source.size.height;
  if (!ctx.fft || w < 0 || h < 0 || !planeCovers(source, w, h)) return 0;
  histCtxResize(ctx, w, h);
  const ImSize padded = ctx.basePlane.size;
  if (w == 0 || h == 0) {
    setPlane(0.0f, ctx.basePlane);
    setPlane(0.0f, ctx.detailPlane);
    return 1;
  }
  ImPlane<unsigned char> p;
  ImPlane<float> s;
  PlaneRelease<ImPlane<unsigned char>> rp(p);
  PlaneRelease<ImPlane<float>> rs(s);
  allocPlane(p, padded.width, padded.height);
  allocPlane(s, padded.width, padded.height);
  padSource(source, p, ctx.prefilterMode);
  imaging::convert(p.data, p.step, s.data, s.step, toSize(padded));
  smoothBase(ctx, p, s);
  // Detail is taken against the prefiltered plane, not the raw source, so impulses the prefilter
  // removed do not return when the base is added back. It must follow smoothBase, which needs the
  // detail plane for itself.
  imaging::sub(s.data, s.step, ctx.basePlane.data, ctx.basePlane.step, ctx.detailPlane.data, ctx.detailPlane.step,
               toSize(padded));
  return 1;
}

// Starts afresh on each call, so the histograms describe a single image. Returns 1 even when there
// is nothing prepared to measure; tileCount then stays 0.
int histCtxAccumulate(HistLevelsCtx& ctx) {
  histCtxClear(ctx);
  const ImSize img = imageSize(ctx), tile = ctx.tileIn.size;
  if (img.width == 0 || img.height == 0 || !prepared(ctx)) return 1;
  // Only whole tiles count once the image is at least a tile wide: 300 pixels give 2 tiles, and
  // the last 44 columns are not sampled.
  const int nx = std::max(img.width / tile.width, 1), ny = std::max(img.height / tile.height, 1);
  const int tw = std::min(img.width, tile.width), th = std::min(img.height, tile.height);
  // From 5 tiles in a direction every second one is taken, so 6 tiles are sampled at 0, 2 and 4,
  // which saves time on large images.
  const int sx = nx < 5 ? 1 : 2, sy = ny < 5 ? 1 : 2;
  // Tiles of a small image cover only part of tileIn; the rest is zero detail.
  if (tw < tile.width || th < tile.height)
    imaging::set(Complex32f(0.0f), ctx.tileIn.data, ctx.tileIn.step, toSize(tile));
  for (int ty = 0; ty < ny; ty += sy)
    for (int tx = 0; tx < nx; tx += sx) {
      const float* d = pixelAt(ctx.detailPlane, kPad + tx * tile.width, kPad + ty * tile.height);
      realToComplex_32f(d, ctx.detailPlane.step, ctx.tileIn.data, ctx.tileIn.step, ImSize(tw, th));
      histCtxAccumulateTile(ctx, tw, th);
    }
  return 1;
}

// Expects the detail in tileIn and destroys it. All orientations of a scale go into one histogram,
// so each scale ends up with a single level, and only the region given is counted.
void histCtxAccumulateTile(HistLevelsCtx& ctx, int width, int height) {
  if (!ctx.fft) return;
  const ImSize tile = ctx.tileIn.size;
  const ImSize region(std::clamp(width, 0, tile.width), std::clamp(height, 0, tile.height));
  ctx.fft->forward(ctx.tileIn.data, ctx.tileIn.step, ctx.tileSpectrum.data, ctx.tileSpectrum.step);
  for (int s = 0; s < bankScales(ctx); ++s)
    for (int o = 0; o < bankOrientations(ctx); ++o) {
      response(ctx, filterOf(ctx, s, o));
      magnitudes(ctx, region);
      floatToHist256(ctx.tileMagnitude.data, ctx.tileMagnitude.step, region, ctx.binFactor[s], ctx.histogram[s].data(),
                     ctx.histScratch.data, ctx.histScratch.step);
    }
  ++ctx.tileCount;
}

// Base and detail remain valid afterwards, so histCtxFilterTiles may follow directly without
// preparing the source again.
int histCtxProcessAccumulate(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source) {
  if (!histCtxPrepare(ctx, source)) return 0;
  return histCtxAccumulate(ctx);
}

int histCtxPercentiles(HistLevelsCtx& ctx) {
  // Without accumulated tiles the levels stay as they are, which lets levels loaded from outside
  // be used.
  if (ctx.tileCount <= 0) return 0;
  for (int s = 0; s < bankScales(ctx); ++s) {
    const auto& hist = ctx.histogram[s];
    double total = 0;
    for (int v : hist) total += static_cast<unsigned>(v);
    // With 1000 counts and a fraction of 0.5 the search stops at the first bin where the running
    // sum reaches 500; bin 40 at factor 16 means a level of 2.5. An empty histogram stops at bin
    // 0, and a target never reached ends at 256.
    const double target = ctx.fraction[s] * total;
    double running = 0;
    int k = 0;
    for (; k < 256; ++k) {
      running += static_cast<unsigned>(hist[k]);
      if (running >= target) break;
    }
    ctx.level[s] = static_cast<float>(k) / ctx.binFactor[s];
  }
  return 1;
}

int histCtxFilterTiles(HistLevelsCtx& ctx) {
  if (ctx.basePlane.size.width == 0 || ctx.basePlane.size.height == 0 || !prepared(ctx)) return 0;
  histCtxPercentiles(ctx);
  const ImSize img = imageSize(ctx), tile = ctx.tileIn.size;
  // A 128-pixel tile yields a core of 68. The cores lie edge to edge, so each output pixel is
  // written by exactly one tile, and a width of 300 takes 5 of them.
  const int core = tile.width - 2 * kOverlap, coreY = tile.height - 2 * kOverlap;
  const int nx = (img.width + core - 1) / core, ny = (img.height + coreY - 1) / coreY;
  const int lastX = img.width + 2 * kPad - 1, lastY = img.height + 2 * kPad - 1;
  const ImRect inner(16, 16, tile.width - 32, tile.height - 32);
  for (int ty = 0; ty < ny; ++ty)
    for (int tx = 0; tx < nx; ++tx) {
      const int x0 = tx * core, y0 = ty * coreY;
      // Detail from image position (x0 - 30, y0 - 30): left of and above the image the first
      // image column and row repeat, past the padded plane its last column and row.
      for (int r = 0; r < tile.height; ++r) {
        const int iy = y0 - kOverlap + r;
        const float* src = ctx.detailPlane.row(iy < 0 ? kPad : std::min(iy + kPad, lastY));
        float* out = ctx.tileOut.row(r);
        for (int c = 0; c < tile.width; ++c) {
          const int ix = x0 - kOverlap + c;
          out[c] = src[ix < 0 ? kPad : std::min(ix + kPad, lastX)];
        }
      }
      // The transform treats a tile as periodic, so opposite edges would otherwise meet in a jump.
      // The tapered margin is 16 wide and the overlap 30, which keeps it 14 pixels clear of the
      // core.
      taperMargins_32f(ctx.tileOut.data, ctx.tileOut.step, tile, inner, 16);
      realToComplex_32f(ctx.tileOut.data, ctx.tileOut.step, ctx.tileIn.data, ctx.tileIn.step, tile);
      histCtxFilterTile(ctx);
      // The last tile in a row or column is cut to the image: at width 300 the fifth starts at 272
      // and supplies 28 columns.
      const Size part{std::min(core, img.width - x0), std::min(coreY, img.height - y0)};
      imaging::copy(pixelAt(ctx.tileOut, kOverlap, kOverlap), ctx.tileOut.step, pixelAt(ctx.outputPlane, x0, y0),
                    ctx.outputPlane.step, part);
    }
  if (img.width > 0 && img.height > 0)
    imaging::addInPlace(pixelAt(ctx.basePlane, kPad, kPad), ctx.basePlane.step, ctx.outputPlane.data,
                        ctx.outputPlane.step, toSize(img));
  return 1;
}

// Takes its input in tileIn and leaves the filtered detail in tileOut, destroying tileIn on the
// way.
void histCtxFilterTile(HistLevelsCtx& ctx) {
  if (!ctx.fft) return;
  const int scales = bankScales(ctx);
  ctx.fft->forward(ctx.tileIn.data, ctx.tileIn.step, ctx.tileSpectrum.data, ctx.tileSpectrum.step);
  setPlane(0.0f, ctx.tileOut);
  // A last scale outside the bank means every scale; scales below the first are dropped.
  const int last = ctx.lastScale < 0 || ctx.lastScale > scales ? scales : ctx.lastScale;
  const int first = std::clamp(ctx.firstScale, 0, scales);
  for (int s = first; s < last; ++s)
    for (int o = 0; o < bankOrientations(ctx); ++o) {
      response(ctx, filterOf(ctx, s, o));
      addShrunk(ctx, ctx.level[s], ctx.gain[s], ctx.lower[s], ctx.upper[s]);
    }
  // With a last scale of 2, scales 0 and 1 have been shrunk by now, and 2 and 3 are added back at
  // full strength.
  if (last < scales) addUnshrunk(ctx, last);
}

// Does not measure the source: it uses the levels or histograms already in the context, so
// statistics gathered on one plane can filter another.
int histCtxProcess(HistLevelsCtx& ctx, const ImPlane<unsigned char>& source) {
  if (!histCtxPrepare(ctx, source)) return 0;
  return histCtxFilterTiles(ctx);
}

// Drops the statistics only; fractions, gains, limits and bin factors stay set.
int histCtxClear(HistLevelsCtx& ctx) {
  for (auto& h : ctx.histogram) h.fill(0);
  std::fill(ctx.level.begin(), ctx.level.end(), 0.0f);
  ctx.tileCount = 0;
  return 1;
}

int histCtxSetFractions(HistLevelsCtx& ctx, const float* fractions) {
  if (!fractions) return 0;
  // The caller's array must hold this many values, one for each scale.
  const int n = std::min(ctx.scaleCount, static_cast<int>(ctx.fraction.size()));
  std::copy_n(fractions, n, ctx.fraction.begin());
  return ctx.scaleCount;
}

int histCtxLoadParams(HistLevelsCtx& ctx, const HistLevelsParams& params) {
  // A count above 0 makes the next histCtxFilterTiles work the levels out again from histogram and
  // fraction, replacing those loaded below. A count of 0 keeps the loaded ones.
  ctx.tileCount = params.tileCount;
  ctx.prefilterMode = params.prefilterMode;
  const int n = std::min({bankScales(ctx), static_cast<int>(ctx.fraction.size()), 8});
  for (int s = 0; s < n; ++s) {
    ctx.fraction[s] = params.fraction[s];
    ctx.gain[s] = params.gain[s];
    ctx.lower[s] = params.lower[s];
    ctx.upper[s] = params.upper[s];
    ctx.level[s] = params.level[s];
    ctx.binFactor[s] = params.binFactor[s];
    if (params.histogram[s]) std::copy_n(params.histogram[s], 256, ctx.histogram[s].begin());
  }
  return 1;
}

int histCtxStoreParams(const HistLevelsCtx& ctx, HistLevelsParams& params) {
  params.tileCount = ctx.tileCount;
  params.prefilterMode = ctx.prefilterMode;
  const int n = std::min({bankScales(ctx), static_cast<int>(ctx.fraction.size()), 8});
  for (int s = 0; s < n; ++s) {
    params.fraction[s] = ctx.fraction[s];
    params.gain[s] = ctx.gain[s];
    params.lower[s] = ctx.lower[s];
    params.upper[s] = ctx.upper[s];
    params.level[s] = ctx.level[s];
    params.binFactor[s] = ctx.binFactor[s];
    // The histogram buffers belong to the caller and need room for 256 counts; a null one is
    // skipped.
    if (params.histogram[s]) std::copy_n(ctx.histogram[s].begin(), 256, params.histogram[s]);
  }
  return 1;
}

// Leaves the context empty but reusable: without a transform histCtxPrepare refuses, and
// histCtxInit can build it again.
void histCtxRelease(HistLevelsCtx& ctx) {
  for (auto& f : ctx.filters) freePlane(&f);
  ctx.filters.clear();
  for (ImPlane<float>* p : {&ctx.filterSum23, &ctx.filterSum3, &ctx.basePlane, &ctx.detailPlane, &ctx.outputPlane,
                            &ctx.tileOut, &ctx.tileMagnitude, &ctx.tileGain})
    freePlane(p);
  for (ImPlane<Complex32f>* p : {&ctx.tileIn, &ctx.tileSpectrum, &ctx.tileProduct}) freePlane(p);
  freePlane(&ctx.histScratch);
  ctx.fft.reset();
  ctx.fraction.clear();
  ctx.gain.clear();
  ctx.lower.clear();
  ctx.upper.clear();
  ctx.level.clear();
  ctx.histogram.clear();
  ctx.tileCount = 0;
}
