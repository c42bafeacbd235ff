// Tests of enlarge: the 16-bit 2x enlargement's schedule of passes on a photograph, against
// its steps composed by hand.
#include <gtest/gtest.h>

#include <vector>

#include "ovutils/containers/implane.h"
#include "photo.h"
#include "vxlib/enlarge/enlarge.h"

namespace {

constexpr int kW = 40, kH = 32;

struct Yuv16 {
  ImPlane3<short> p;
  Yuv16() {
    allocPlanes3(p, kW, kH);
    setPlanes3(static_cast<short>(0), p);
  }
  ~Yuv16() { freePlanes3(&p); }
  Yuv16(const Yuv16&) = delete;
  Yuv16& operator=(const Yuv16&) = delete;
  short& at(int k, int x, int y) {
    return reinterpret_cast<short*>(reinterpret_cast<char*>(p.plane(k)) + y * p.step)[x];
  }
  std::vector<short> samples() {
    std::vector<short> v;
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) v.push_back(at(k, x, y));
    return v;
  }
};

// A crop of a photograph as signed 16-bit luma (0..25500) and colour differences about 0.
void photoYuv(Yuv16& img) {
  const Photo ph = loadPhoto("astronaut.png");
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const unsigned char* rgb = &ph.rgb[(static_cast<std::size_t>(y + 90) * ph.width + x + 150) * 3];
      const double luma = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      img.at(0, x, y) = static_cast<short>(100 * luma);
      img.at(1, x, y) = static_cast<short>(49 * (rgb[2] - luma));
      img.at(2, x, y) = static_cast<short>(88 * (rgb[0] - luma));
    }
}

// What the enlargement is meant to do to phase k: the polyphase result; with a strength, a
// range pass at s (5x5 median of the pair differences on the half-sample phases), the clamp,
// a second range pass at 0.75 s and, with clampFlag, the clamp again.
struct Schedule {
  int median = 3;
  float secondStrength = 0.75f;
  bool secondClamp = true;
};

void composed(const ImPlane3<short>& in, ImPlane3<short>* const out[4], const float s[4], const float r[4],
              const Schedule& plan) {
  for (int k = 0; k < 4; ++k) {
    const int dx = k & 1, dy = k >> 1;
    filterPhase3P_16s(in, *out[k], dx, dy);
    if (!(s[k] > 0.1f)) continue;
    PhaseRangeWork16s work(kW, kH);
    work.medianCode = k == 0 ? 0 : plan.median;
    work.w0 = r[k];
    work.setStrength(s[k]);
    rangeFilterPhase_16sYUV(work, in, *out[k], dx, dy);
    if (k > 0) clampPhase_16sYUV(*out[k], dx, dy, 6, 6, *out[0]);
    if (plan.secondStrength > 0) {
      work.setStrength(plan.secondStrength * s[k]);
      rangeFilterPhase_16sYUV(work, in, *out[k], dx, dy);
      if (k > 0 && plan.secondClamp) clampPhase_16sYUV(*out[k], dx, dy, 6, 6, *out[0]);
    }
  }
}

std::vector<short> phasesOf(const ImPlane3<short>& in, const float s[4], const float r[4], const Schedule* plan,
                            int clampFlag) {
  Yuv16 o[4];
  ImPlane3<short>* const out[4] = {&o[0].p, &o[1].p, &o[2].p, &o[3].p};
  if (plan)
    composed(in, out, s, r, *plan);
  else
    EXPECT_EQ(sn2x_16sYUV(in, o[0].p, o[1].p, o[2].p, o[3].p, s, r, clampFlag, 0), 1);
  std::vector<short> all;
  for (Yuv16& phase : o) {
    const std::vector<short> v = phase.samples();
    all.insert(all.end(), v.begin(), v.end());
  }
  return all;
}

TEST(Enlarge, SixteenBitPassesFollowTheirSchedule) {
  Yuv16 in;
  photoYuv(in);
  const float s[4] = {900, 1500, 1300, 1700}, r[4] = {0.3f, 0.2f, 0.25f, 0.15f};
  Schedule full;
  Schedule noMedian = full, noSecondPass = full, noSecondClamp = full;
  noMedian.median = 0;
  noSecondPass.secondStrength = 0;
  noSecondClamp.secondClamp = false;

  const std::vector<short> got = phasesOf(in.p, s, r, nullptr, 1);
  EXPECT_EQ(got, phasesOf(in.p, s, r, &full, 1));
  // The photograph tells each step apart.
  EXPECT_NE(got, phasesOf(in.p, s, r, &noMedian, 1));
  EXPECT_NE(got, phasesOf(in.p, s, r, &noSecondPass, 1));
  EXPECT_NE(got, phasesOf(in.p, s, r, &noSecondClamp, 1));
  Schedule sameStrength = full;
  sameStrength.secondStrength = 1;
  EXPECT_NE(got, phasesOf(in.p, s, r, &sameStrength, 1));

  // clampFlag 0 leaves the second clamp out.
  EXPECT_EQ(phasesOf(in.p, s, r, nullptr, 0), phasesOf(in.p, s, r, &noSecondClamp, 0));
}

}  // namespace
