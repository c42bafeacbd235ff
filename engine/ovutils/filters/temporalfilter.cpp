/*
 * Filters a frame sequence in place from front to back. Since each result overwrites its frame, a
 * ring of three scratch images keeps the unfiltered copies that later frames still need, and a
 * fourth holds one weighted term at a time.
 */
#include "ovutils/filters/temporalfilter.h"

#include "imaging/arith.h"
#include "imaging/copy.h"

namespace {

template <class Img, int N>
int filter5(Img** frames, int count, const float weights[5]) {
  if (count <= 4) return 0;
  if (!frames || !frames[0]) return 2;
  const int w = frames[0]->roiWidth, h = frames[0]->roiHeight;
  for (int i = 1; i < count; ++i)
    if (!frames[i] || frames[i]->roiWidth != w || frames[i]->roiHeight != h) return 2;

  const imaging::Size roi{w, h};
  Img r0(w, h), r1(w, h), r2(w, h), s(w, h);
  // The unfiltered frame i lives in slot i % 3. At i = 4 the slots 2 and 0 hold frames 2 and 3,
  // and slot 1 gives up frame 1, which is no longer needed.
  Img* ring[3] = {&r0, &r1, &r2};
  imaging::copy(frames[0]->roi, frames[0]->step, r0.data, r0.step, roi, N);
  imaging::copy(frames[1]->roi, frames[1]->step, r1.data, r1.step, roi, N);
  // frame i += source * weight, through the scratch image as a product then a sum.
  auto addTerm = [&](Img& f, const float* src, int srcStep, float weight) {
    imaging::mulC(src, srcStep, weight, s.data, s.step, roi, N);
    f.status = imaging::addInPlace(s.data, s.step, f.roi, f.step, roi, N);
  };
  for (int i = 2; i <= count - 3; ++i) {
    Img& f = *frames[i];
    Img& current = *ring[i % 3];
    // The copy must precede the scaling on the next line, which destroys the original samples.
    imaging::copy(f.roi, f.step, current.data, current.step, roi, N);
    imaging::mulC(weights[2], f.roi, f.step, roi, N);
    addTerm(f, ring[(i - 2) % 3]->data, ring[(i - 2) % 3]->step, weights[0]);
    addTerm(f, ring[(i - 1) % 3]->data, ring[(i - 1) % 3]->step, weights[1]);
    // The two following frames are not filtered yet, so they are read directly.
    addTerm(f, frames[i + 1]->roi, frames[i + 1]->step, weights[3]);
    addTerm(f, frames[i + 2]->roi, frames[i + 2]->step, weights[4]);
  }
  return 0;
}

}  // namespace

int temporalFilter5_32fC3(IMG3<float>** frames, int count, const float weights[5]) {
  return filter5<IMG3<float>, 3>(frames, count, weights);
}

int temporalFilter5_32f(GIMG<float>** frames, int count, const float weights[5]) {
  return filter5<GIMG<float>, 1>(frames, count, weights);
}
