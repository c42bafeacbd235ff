// The eight-frame pipeline's order, checks, progress, stops and grain, with probe stages in
// place of the sequence drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/alloc.h"
#include "imaging/arith.h"
#include "vxvideo/drivers/srdizoom_entry.h"

namespace {

// What the probe stages saw, and how they answer.
struct Probe {
  std::vector<int> progress;
  int answerZeroAt = 0;  // 1-based call of the caller's callback that answers 0
  int deinterlaced = 0, denoised1X = 0, denoised2X = 0;
  int stageStart = 0, stageEnd = 0, stageCount = 0, stageStep = 0;
  float stageConstant = 0;
  bool askStopInDeinterlace = false;
  bool throwInDenoise = false;
} probe;

int callback(void*, int v) {
  probe.progress.push_back(v);
  return static_cast<int>(probe.progress.size()) == probe.answerZeroAt ? 0 : 1;
}

int fakeDeinterlace(unsigned char**, int count, int, int, int, NoiseLevels*, int, ProgressFn fn, void* user, int start,
                    int end) {
  ++probe.deinterlaced;
  probe.stageCount = count;
  probe.stageStart = start;
  probe.stageEnd = end;
  // As the real stage: a stop is answered with 1 and the frames are left.
  if (probe.askStopInDeinterlace && fn) fn(user, 114);
  return 1;
}

int fakeDenoise(bool twoTimes, unsigned char** frames, int count, int srcStep, int width, int height,
                unsigned char* dst, int dstStep, float constant, int start, int end) {
  (twoTimes ? probe.denoised2X : probe.denoised1X)++;
  probe.stageCount = count;
  probe.stageStep = dstStep;
  probe.stageConstant = constant;
  probe.stageStart = start;
  probe.stageEnd = end;
  if (probe.throwInDenoise) throw 17;
  // Frame 3's colour, enlarged by pixel doubling on the two-times path.
  const int m = twoTimes ? 2 : 1;
  for (int y = 0; y < m * height; ++y)
    for (int x = 0; x < m * width; ++x)
      std::copy_n(frames[3] + (y / m) * srcStep + (x / m) * 4, 3, dst + y * dstStep + x * 4);
  return 1;
}

int fake1X(unsigned char** f, int n, int s, int w, int h, unsigned char* d, int ds, NoiseLevels*, float, float c,
           ProgressFn, void*, int a, int b) {
  return fakeDenoise(false, f, n, s, w, h, d, ds, c, a, b);
}
int fake2X(unsigned char** f, int n, int s, int w, int h, unsigned char* d, int ds, NoiseLevels*, float, float c,
           ProgressFn, void*, int a, int b) {
  return fakeDenoise(true, f, n, s, w, h, d, ds, c, a, b);
}

const srdizoom::Stages stages{fakeDeinterlace, fake1X, fake2X};

struct Job {
  int w, h;
  std::vector<std::vector<unsigned char>> frames;
  std::vector<unsigned char*> ptrs;
  std::vector<unsigned char> out;
  srdizoom::EightFrameJob job{};
  Job(int width, int height, int dw, int dh, int fieldOrder) : w(width), h(height), frames(8), out(dw * 4 * dh, 0) {
    std::mt19937 rng(width);
    for (auto& f : frames) {
      f.resize(w * 4 * h);
      for (auto& v : f) v = static_cast<unsigned char>(rng());
      ptrs.push_back(f.data());
    }
    job = {ptrs.data(), 8, w * 4, w,    h,    out.data(), dw * 4,     dw, dh,       0,      0,
           0,           0, 1.0f,  0.0f, 0.0f, 0.0f,       fieldOrder, 0,  callback, nullptr};
  }
};

void reset() { probe = Probe{}; }

TEST(EightFrames, ArgumentChecksInTheirOrder) {
  Job j(100, 60, 100, 60, 1);
  unsigned char* frames[8];
  for (int k = 0; k < 8; ++k) frames[k] = j.ptrs[k];
  struct Case {
    void (*change)(srdizoom::EightFrameJob&);
    int want;
  };
  const Case cases[] = {
      {[](auto& a) { a.frameCount = 7, a.width = 0, a.dst = nullptr; }, -1},
      {[](auto& a) { a.frames[5] = nullptr, a.dst = nullptr; }, -2},
      {[](auto& a) { a.height = 3; }, -3},
      {[](auto& a) { a.srcStep = 4 * a.width - 1; }, -4},
      {[](auto& a) { a.dst = nullptr, a.dstWidth = 0; }, -5},
      {[](auto& a) { a.dstWidth = 3; }, -6},
      {[](auto& a) { a.dstStep = 4 * a.dstWidth - 4; }, -7},
      {[](auto& a) { a.cropLeft = 48, a.cropRight = 49; }, -8},
      {[](auto& a) { a.cropTop = -1; }, -8},  // a negative margin would crop outside the frame
      {[](auto& a) { a.fieldOrder = 4; }, -9},
      {[](auto& a) { a.cropLeft = 48, a.cropRight = 48; }, 0},
  };
  for (const Case& c : cases) {
    srdizoom::EightFrameJob a = j.job;
    a.frames = frames;
    std::copy(j.ptrs.begin(), j.ptrs.end(), frames);
    c.change(a);
    EXPECT_EQ(srdizoom::checkEightFrameJob(a), c.want);
  }
  reset();
  Job bad(100, 60, 100, 60, 5);
  EXPECT_EQ(srdizoom::runEightFrames(stages, bad.job, true), -9);
  EXPECT_TRUE(probe.progress.empty());
  bad.job.frameCount = 9;
  EXPECT_EQ(srdizoom::runEightFrames(stages, bad.job, false), 0);
}

TEST(EightFrames, ProgressOfAProgressiveAndAnInterlacedWindow) {
  reset();
  Job prog(64, 48, 64, 48, 1);
  const auto before = prog.frames;
  ASSERT_EQ(srdizoom::runEightFrames(stages, prog.job, true), 1);
  EXPECT_EQ(probe.progress, std::vector<int>({50, 905, 950, 1000}));
  EXPECT_EQ(probe.deinterlaced, 0);
  EXPECT_EQ(std::tuple(probe.denoised1X, probe.stageCount, probe.stageStart, probe.stageEnd),
            std::tuple(1, 7, 50, 900));
  EXPECT_EQ(probe.stageStep, 64 * 4);
  EXPECT_EQ(probe.stageConstant, 1.1f);
  EXPECT_EQ(prog.frames, before);

  // Detection on a window below 500 x 400 decides "progressive" without reading.
  reset();
  Job detect(64, 48, 64, 48, 0);
  ASSERT_EQ(srdizoom::runEightFrames(stages, detect.job, true), 1);
  EXPECT_EQ(probe.progress, std::vector<int>({20, 50, 905, 950, 1000}));

  reset();
  Job inter(64, 48, 64, 48, 2);
  inter.job.progress = nullptr;
  ASSERT_EQ(srdizoom::runEightFrames(stages, inter.job, true), 1);
  EXPECT_TRUE(probe.progress.empty());
  EXPECT_EQ(probe.deinterlaced, 1);
  EXPECT_EQ(std::tuple(probe.stageStart, probe.stageEnd), std::tuple(500, 900));
}

TEST(EightFrames, StopsAnswerTwoOrZero) {
  for (bool checked : {true, false}) {
    reset();
    probe.answerZeroAt = 1;
    Job j(64, 48, 64, 48, 0);
    const auto before = j.frames;
    EXPECT_EQ(srdizoom::runEightFrames(stages, j.job, checked), checked ? 2 : 0);
    EXPECT_EQ(probe.progress.size(), 1u);
    EXPECT_EQ(j.frames, before);
    // A stop asked inside the deinterlacing stage, which answers 1, still ends the run.
    reset();
    probe.answerZeroAt = 2;
    probe.askStopInDeinterlace = true;
    Job d(64, 48, 64, 48, 3);
    EXPECT_EQ(srdizoom::runEightFrames(stages, d.job, checked), checked ? 2 : 0);
    EXPECT_EQ(probe.progress, std::vector<int>({50, 114}));
    EXPECT_EQ(probe.denoised1X + probe.denoised2X, 0);
  }
}

// A crop of 720 x 480 takes the source-size path up to 899 x 599 and the two-times path from a
// factor of exactly 1.25; the two-times path doubles the crop margins for its buffer.
TEST(EightFrames, PathByScaleAndDoubledMargins) {
  for (auto [dw, dh, twoTimes] : {std::tuple{899, 599, false}, {900, 480, true}}) {
    reset();
    Job j(730, 490, dw, dh, 1);
    j.job.cropLeft = j.job.cropRight = j.job.cropTop = j.job.cropBottom = 5;
    j.job.progress = nullptr;
    ASSERT_EQ(srdizoom::runEightFrames(stages, j.job, true), 1);
    EXPECT_EQ(probe.denoised2X, twoTimes ? 1 : 0);
    EXPECT_EQ(probe.stageStep, (twoTimes ? 8 : 4) * 730);
    EXPECT_EQ(probe.stageConstant, twoTimes ? 1.2f : 1.1f);
  }
  // Exact two-times size with doubled margins: the output is frame 3's crop doubled, byte 3
  // is the work buffer's 255, and grain 0 adds nothing.
  reset();
  Job j(40, 30, 2 * 30, 2 * 22, 1);
  j.job.cropLeft = 4, j.job.cropRight = 6, j.job.cropTop = 3, j.job.cropBottom = 5;
  ASSERT_EQ(srdizoom::runEightFrames(stages, j.job, true), 1);
  EXPECT_EQ(probe.denoised2X, 1);
  const int dw = 60, dh = 44;
  std::vector<unsigned char> want(dw * 4 * dh, 255);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x)
      std::copy_n(&j.frames[3][((y + 6) / 2 * 40 + (x + 8) / 2) * 4], 3, &want[(y * dw + x) * 4]);
  ASSERT_EQ(enhanceOutput_8uC4(want.data(), dw * 4, dw, dh, 0.0f, 2.0f, 2.0f, 0.0f, 0.0f), 1);
  EXPECT_EQ(j.out, want);
}

TEST(EightFrames, GrainIsRepeatableAndCappedAt25) {
  reset();
  Job plain(64, 48, 64, 48, 1), capped(64, 48, 64, 48, 1), again(64, 48, 64, 48, 1);
  plain.job.progress = capped.job.progress = again.job.progress = nullptr;
  capped.job.grainLevel = again.job.grainLevel = 40;
  ASSERT_EQ(srdizoom::runEightFrames(stages, plain.job, true), 1);
  ASSERT_EQ(srdizoom::runEightFrames(stages, capped.job, true), 1);
  ASSERT_EQ(srdizoom::runEightFrames(stages, again.job, true), 1);
  EXPECT_EQ(capped.out, again.out);
  for (std::size_t i = 3; i < plain.out.size(); i += 4) ASSERT_EQ(plain.out[i], 255);
  unsigned seed = 1234;
  ASSERT_EQ(imaging::addRandGaussAC4I(plain.out.data(), 64 * 4, {64, 48}, 3, 0.0f, 25.0f, &seed), imaging::ok);
  EXPECT_EQ(capped.out, plain.out);
  // The entry without grain ignores the level.
  Job unchecked(64, 48, 64, 48, 1), reference(64, 48, 64, 48, 1);
  unchecked.job.grainLevel = 10;
  unchecked.job.progress = reference.job.progress = nullptr;
  ASSERT_EQ(srdizoom::runEightFrames(stages, unchecked.job, false), 1);
  ASSERT_EQ(srdizoom::runEightFrames(stages, reference.job, true), 1);
  EXPECT_EQ(unchecked.out, reference.out);
}

// The work buffer is released on every way out: a stage's exception passes through, and a
// buffer that cannot be had raises 405 (the sanitizer build reports any leak).
TEST(EightFrames, ExceptionsPassAndTheBufferIsReleased) {
  reset();
  probe.throwInDenoise = true;
  Job j(64, 48, 64, 48, 1);
  EXPECT_THROW(srdizoom::runEightFrames(stages, j.job, true), int);
  reset();
  imaging::injectAllocFailures(-1);
  try {
    srdizoom::runEightFrames(stages, j.job, true);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 405);
  }
  imaging::injectAllocFailures(0);
}

}  // namespace
