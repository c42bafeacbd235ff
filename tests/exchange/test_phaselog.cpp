/*
 * Captures stderr to check that phase and mark lines appear when the environment variable is set
 * and that nothing is printed without it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <regex>

#include "exchange/phaselog.h"

TEST(PhaseLog, PrintsPhasesAndMarksOnlyWhenAsked) {
  unsetenv("LUMENO_PHASES");
  testing::internal::CaptureStderr();
  phaselog::phase("quiet", phaselog::now());
  phaselog::mark("quiet");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setenv("LUMENO_PHASES", "1", 1);
  // A start 12.5 before now makes the printed duration at least 12.5. The mark prints a reading of
  // the clock instead, so it is compared with `since`.
  const double since = phaselog::now() - 12.5;
  testing::internal::CaptureStderr();
  phaselog::phase("file-read", since);
  phaselog::mark("editor-launch");
  const std::string out = testing::internal::GetCapturedStderr();
  unsetenv("LUMENO_PHASES");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, std::regex("phase file-read ([0-9.]+)\nmark editor-launch ([0-9.]+)\n"))) << out;
  EXPECT_GE(std::stod(m[1]), 12.5);
  EXPECT_LT(std::stod(m[1]), 10000.0);
  EXPECT_GE(std::stod(m[2]), since);
}
