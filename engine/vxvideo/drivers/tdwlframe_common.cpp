/*
 * Steps the wavelet frame drivers share: the window check, the choice of luma filter, and
 * sharpening through float planes that an EdgeStep holds until it is destroyed.
 */
#include "ovutils/containers/implaneops.h"
#include "vxlib/waveletedge/tdwl_1s.h"
#include "vxlib/waveletedge/tdwl_edge.h"
#include "vxvideo/drivers/tdwlframe_internal.h"

namespace tdwlframe {

bool windowFits(const void* data, int width, int height, int x, int y, int rw, int rh, int m) {
  // The differences are taken in 64 bits, so a huge rw or rh cannot wrap round and pass.
  return data && rw >= 0 && rh >= 0 && x >= m && y >= m && static_cast<long long>(width) - x - rw >= m &&
         static_cast<long long>(height) - y - rh >= m;
}

int lumaEdgeFilter(ImPlane<short>& plane, const float* sigmas, int medianCode, float h, float l, float m, int o,
                   int orientations, int variant, void* ctx) {
  if (variant != 0)
    return tdwledge_16s_C1IR(plane, sigmas, medianCode, h, l, m, static_cast<const float*>(ctx), static_cast<float>(o),
                             orientations);
  return tdwledgeSerial_16s_C1IR(plane, sigmas, medianCode, h, 3.0f, l, static_cast<float>(o), orientations);
}

// Widening matters at the limit: 1.1f lies slightly above the double 1.1, so a gain of 1.1f does
// sharpen.
bool sharpens(float edgeGain) { return static_cast<double>(edgeGain) > 1.1; }

EdgeStep::EdgeStep(const float* sigmas, float edgeGain) : edge(0.75f * sigmas[0], 0.75f * sigmas[1], 0.05f, 1.0, 1.0) {
  edge.gain = edgeGain;
  edge.offset = 1.0f;
}

EdgeStep::~EdgeStep() {
  freePlane(&in);
  freePlane(&out);
}

void EdgeStep::run(ImPlane<short>& plane) {
  convertPlane(plane, in);
  edge.enhance(in, out);
  convertPlane(out, plane);
}

std::array<float, 4> upperBounds(const int* r, int scales) {
  // A count of 2 reads r[0] and r[1] and leaves the other two bounds 0; a count of 5 reads four
  // entries.
  const int bands = scales == 2 || scales == 3 ? scales : 4;
  std::array<float, 4> upper{};
  for (int s = 0; s < bands; ++s) upper[s] = static_cast<float>(r[s]);
  return upper;
}

}  // namespace tdwlframe
