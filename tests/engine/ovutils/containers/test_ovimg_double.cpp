// Tests of ovimg (the double-precision planes).
#include <gtest/gtest.h>

#include "imaging/alloc.h"
#include "ovutils/containers/ovimg.h"

namespace {

TEST(IMGDouble, GuardRowIsCheckedAtRelease) {
  auto* intact = new GIMG<double>(3, 2);
  intact->row(1)[2] = 1e300;  // the last sample is not the guard
  EXPECT_NO_THROW(delete intact);

  auto* damaged = new GIMG<double>(3, 2);
  void* data = damaged->data;
  damaged->row(2)[1] = 0;  // one element of the guard row
  try {
    delete damaged;
    FAIL() << "damage not reported";
  } catch (int e) {
    EXPECT_EQ(e, errGuardRow);
  }
  imaging::freeImage(data);  // a failed release keeps its buffer
}

}  // namespace
