#include "vxdll/denoisetile.h"

#include <algorithm>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "ovutils/filters/borders.h"
#include "ovutils/filters/colourtwist.h"
#include "vxdll/nubrix_if.h"

namespace {

constexpr double kJpegOn = 0.02;
constexpr float kNoiseOn = 0.001f;

// The twelve engine controls of a block: the high-quality path runs the non-local-means and
// wavelet passes without bilateral smoothing, the fast path the bilateral passes alone.
int runEngine(CDenoiseEngine& engine, GIMG<float>* const planes[3], float suppression, bool highQuality) {
  const float smoothing = highQuality ? 0.0f : suppression;
  return engine.run(planes, 0.1f, highQuality ? 1.25f * suppression : 0.0f, 0.65f, 3.0f, 1.5f, 0.0f, smoothing, 0.2f,
                    0.0f, 0.0f, 0.65f, smoothing);
}

// The engine refuses a luma narrower or lower than its search window; such a block goes
// through on a copy extended to the window, and its own part is copied back.
void runPadded(CDenoiseEngine& engine, GIMG<float>* const planes[3], float suppression, bool highQuality) {
  const int w = planes[0]->width, h = planes[0]->height;
  const int pw = std::max(w, engine.searchSize), ph = std::max(h, engine.searchSize);
  if (pw == w && ph == h) {
    runEngine(engine, planes, suppression, highQuality);
    return;
  }
  GIMG<float> e0(pw, ph), e1(pw, ph), e2(pw, ph);
  GIMG<float>* extended[3] = {&e0, &e1, &e2};
  for (int i = 0; i < 3; ++i) extendImage(*planes[i], *extended[i]);
  runEngine(engine, extended, suppression, highQuality);
  for (int i = 0; i < 3; ++i) extendImage(*extended[i], *planes[i]);
}

// Every pixel of the block has R = G = B.
bool colourless(const IMG3<float>& block) {
  for (int y = 0; y < block.height; ++y) {
    const float* p = block.row(y);
    for (int x = 0; x < block.width; ++x, p += 3)
      if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

void reduceNoise(IMG3<float>& block, float suppression, const NoiseProfile& profile, bool highQuality,
                 CDenoiseEngine** engine) {
  const int w = block.width, h = block.height;
  GIMG<float> r(w, h), g(w, h), b(w, h);
  GIMG<float>* planes[3] = {&r, &g, &b};
  const bool grey = colourless(block);
  rgbToLumaChroma(block, planes);
  // The twist gives a grey pixel a trace of chroma (its chroma rows sum to 1e-4, not 0), which
  // the inverse and the saturation stages would turn into coloured specks: a grey block has
  // none, and comes back with R = G = B.
  if (grey)
    for (GIMG<float>* chroma : {&g, &b}) imaging::set(0.0f, chroma->data, chroma->step, {w, h});
  if (!*engine) {
    *engine = new CDenoiseEngine();
    (*engine)->setup(profile, true, false);
  }
  runPadded(**engine, planes, suppression, highQuality);
  lumaChromaToRgb(planes, block);
}

}  // namespace

void splitChannels(const IMG3<float>& block, GIMG<float>* const planes[3]) {
  for (int c = 0; c < 3; ++c)
    planes[c]->status = imaging::copyChannel(block.data, block.step, 3, c, planes[c]->data, planes[c]->step, 1, 0,
                                             {block.width, block.height});
}

void mergeChannels(GIMG<float>* const planes[3], IMG3<float>& block) {
  for (int c = 0; c < 3; ++c)
    block.status = imaging::copyChannel(planes[c]->data, planes[c]->step, 1, 0, block.data, block.step, 3, c,
                                        {block.width, block.height});
}

bool jpegPassRuns(float jpegStrength, int scale) { return static_cast<double>(jpegStrength) > kJpegOn && scale == 1; }

unsigned char jpegPassQuality(float jpegStrength) {
  const float t = 100.0f - 85.0f * jpegStrength;
  const auto low = static_cast<unsigned char>(static_cast<unsigned>(imaging::SatTrunc<int>{}(t)) & 0xFFu);
  if (low >= 99) return 99;
  return low == 0 ? 1 : low;
}

void jpegArtefactPass(IMG3<float>& block, float jpegStrength) {
  const imaging::Size size{block.width, block.height};
  imaging::mulC(255.0f, block.data, block.step, size, 3);
  IMG3<unsigned char> rgb8(block.width, block.height);
  rgb8.status = imaging::convert(block.data, block.step, rgb8.data, rgb8.step, size, 3);
  removeJpegArtefacts(0, rgb8.data, 3, rgb8.step, block.width, block.height, jpegPassQuality(jpegStrength), 1, 1, 0);
  block.status = imaging::convert(rgb8.data, rgb8.step, block.data, block.step, size, 3);
  imaging::mulC(1.0f / 255.0f, block.data, block.step, size, 3);
}

int denoiseTile(IMG3<float>& block, int scale, float noiseSuppression, const NoiseProfile* noiseProfile,
                float jpegStrength, int useDenoise, CDenoiseEngine** engine) {
  if (jpegPassRuns(jpegStrength, scale)) jpegArtefactPass(block, jpegStrength);
  if (noiseSuppression > kNoiseOn) reduceNoise(block, noiseSuppression, *noiseProfile, useDenoise != 0, engine);
  return 1;
}
