/*
 * Checks the process-wide progress counter, the library setup stubs and the limits on processors
 * and memory. setProgress installs a callback, user pointer, total and step; each progressKick
 * then advances the count and hands back the callback's answer. The recorders are locals, so
 * resetProgress must run before they go out of scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ovilumeno40.h"
#include "ovutils/runtime/ovlibutils.h"

namespace {

struct Recorder {
  std::vector<int> seen;
  static int cb(int current, int total, void* user) {
    auto* r = static_cast<Recorder*>(user);
    r->seen.push_back(current);
    EXPECT_EQ(total, 100);
    return current == 50 ? 0 : 1;
  }
};

TEST(Progress, KicksReportHalfTheTotalInsteadOfReachingIt) {
  resetProgress();
  EXPECT_EQ(progressKick(), 1);
  Recorder r;
  setProgress(&Recorder::cb, &r, 100, 30);
  std::vector<int> results;
  for (int i = 0; i < 6; ++i) results.push_back(progressKick());
  // The fourth kick would make 120, past the total of 100, so it reports 50; the next gives 80,
  // and 110 falls back again.
  EXPECT_EQ(r.seen, (std::vector<int>{30, 60, 90, 50, 80, 50}));
  EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0, 1, 0}));
  EXPECT_EQ(setProgressTotal(200, 5), 50);

  // The callback writes through its user pointer, so a null user must keep it from being called.
  setProgress(&Recorder::cb, nullptr, 100, 10);
  EXPECT_EQ(progressKick(), 1);
  resetProgress();
}

TEST(Progress, KicksFromWorkerThreadsAreSerialised) {
  Recorder r;
  setProgress(
      [](int c, int, void* u) {
        static_cast<Recorder*>(u)->seen.push_back(c);
        return 1;
      },
      &r, 1 << 30, 1);
#pragma omp parallel for
  for (int i = 0; i < 1000; ++i) progressKick();
  ASSERT_EQ(r.seen.size(), 1000u);
  // The recorder has no lock: counting and calling back must happen as one step to give this
  // order.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(r.seen[i], i + 1);
  resetProgress();
}

TEST(LibUtils, SetupExportsAndStubs) {
  EXPECT_EQ(ovSetupLib(-1, 0), 0);
  EXPECT_EQ(ovSetupLib(5, 7), 0);
  EXPECT_EQ(setDebugTrace(1, 1), 0);
  EXPECT_EQ(isTraceOn(), 0);
  EXPECT_EQ(traceMsg("t", "x"), 0);
  EXPECT_EQ(traceMsg("t", 3), 0);
}

TEST(LibUtils, ProcessorCountAndMemoryBudget) {
  EXPECT_EQ(cpuCountFrom(64), 1);
  EXPECT_EQ(cpuCountFrom(-1), 1);
  EXPECT_EQ(cpuCountFrom(8), 8);
  EXPECT_GE(getCpuCount(), 1);

  // 1073741824 less 3e8 is 773741824, and a pixel costs 1250 bytes; both budgets are then held
  // within limits.
  EXPECT_EQ(memBudgetFrom(1073741824.0), 773741824.0);
  EXPECT_EQ(pixelBudgetFrom(memBudgetFrom(1073741824.0)), 618993);
  EXPECT_EQ(memBudgetFrom(4294967296.0), 2.9e9);
  EXPECT_EQ(pixelBudgetFrom(memBudgetFrom(4294967296.0)), 2000000);
  EXPECT_EQ(memBudgetFrom(536870912.0), 5e8);
  EXPECT_EQ(pixelBudgetFrom(memBudgetFrom(536870912.0)), 400000);
  EXPECT_EQ(memBudgetFrom(0), 5e8);
  double a = 0, b = 0;
  EXPECT_EQ(physMemBudget(&a, &b), 1);
  EXPECT_EQ(a, b);
  EXPECT_GE(a, 5e8);
  EXPECT_LE(a, 2.9e9);
}

}  // namespace
