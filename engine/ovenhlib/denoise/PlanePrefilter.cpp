/*
 * Smooths a float plane in place in two optional stages whose buffers stay in the object between
 * calls. The run method checks the settings, has prepare fit the buffers, takes the plane through
 * 16-bit integers for the median and then hands the same memory to the bilateral grid as source,
 * guide and target. A grid pass that is switched off or refused leaves the median's result in the
 * plane, so the skipped code does not mean that the values are unchanged.
 */
#include "ovenhlib/denoise/PlanePrefilter.h"

#include <exception>
#include <memory>

#include "imaging/arith.h"
#include "imaging/convert.h"
#include "imaging/copy.h"
#include "imaging/median.h"
#include "ovenhlib/nonlocal/nlblocks.h"

namespace {

constexpr float kFullScale = 32767.0f;
constexpr int kFrame = 2;  // the cross median writes inside a frame this wide
constexpr float kMinRange = 0.004f;
constexpr int kMinSpatial = 3;

// Cross median of `plane` (full size) through the two 16-bit work images, scaled to full
// scale and back; the frame keeps the quantised input.
void medianStage(GIMG<float>& plane, GIMG<short>& work0, GIMG<short>& work1, int n) {
  const imaging::Size size{plane.width, plane.height};
  imaging::mulC(kFullScale, plane.data, plane.step, size);
  imaging::convert(plane.data, plane.step, work0.data, work0.step, size);
  // The median does not write the frame, so without this copy the frame would keep samples of an
  // earlier plane.
  imaging::copy(work0.data, work0.step, work1.data, work1.step, size);
  // A plane of side 4 or less has no interior; the median then writes nothing.
  imaging::filterMedianCross(work0.row(kFrame) + kFrame, work0.step, work1.row(kFrame) + kFrame, work1.step,
                             imaging::Size{size.width - 2 * kFrame, size.height - 2 * kFrame}, n);
  imaging::convert(work1.data, work1.step, plane.data, plane.step, size);
  imaging::mulC(1.0f / kFullScale, plane.data, plane.step, size);
}

}  // namespace

PlanePrefilter::~PlanePrefilter() noexcept(false) {
  int failure = 0;
  // The two releases are guarded separately: a damaged work image must not keep the filter from
  // being deleted, and the first code is the one reported.
  try {
    deleteImages<short>({&work0, &work1});
  } catch (int code) {
    failure = code;
  }
  BilateralFilter* grid = bilateral;
  bilateral = nullptr;
  try {
    delete grid;
  } catch (int code) {
    if (!failure) failure = code;
  }
  // Throwing while another exception unwinds the stack would end the program.
  if (failure && std::uncaught_exceptions() == 0) throw failure;
}

void PlanePrefilter::prepare(int width, int height) {
  if (width < 1 || height < 1) throw static_cast<int>(prefilterSkipped);
  if (!work0 || !work1 || work0->width != width || work0->height != height) {
    deleteImages<short>({&work0, &work1});
    // Held by a smart pointer until the second allocation succeeds; if that throws, this image is
    // freed and both members stay null.
    auto first = std::make_unique<GIMG<short>>(width, height);
    work1 = new GIMG<short>(width, height);
    work0 = first.release();
  }
  if (!bilateral) bilateral = new BilateralFilter;
}

int PlanePrefilter::run(GIMG<float>& plane) {
  if ((medianSize != 0 && medianSize != 3 && medianSize != 5) || plane.width < 1 || plane.height < 1)
    return prefilterSkipped;
  prepare(plane.width, plane.height);
  if (medianSize != 0) medianStage(plane, *work0, *work1, medianSize);
  // Written as a negated test so that a NaN range also skips the pass.
  if (!(bilateralRange > kMinRange && bilateralSpatial > kMinSpatial)) return prefilterSkipped;
  GIMG<float> full(plane.width, plane.height, plane.data, plane.step);
  if (bilateral->init(plane.width, plane.height, 0, 1, bilateralSpatial, bilateralRange, 0) != 0)
    return prefilterSkipped;
  return bilateral->run(full, full, 0) == 0 ? prefilterDone : prefilterSkipped;
}
