// Tests of nubrix_if.
// The JPEG-artefact export, called through the shared library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "ovilumeno40.h"
#include "vxdll/nubrix_if.h"
#include "vxlib/jpeg/nubrix.h"

namespace {

using NubrixFn = decltype(&ovNubrix);

TEST(NubrixExport, ForwardsToTheCoreUnchanged) {
  void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto fn = reinterpret_cast<NubrixFn>(dlsym(lib, "ovNubrix"));
  ASSERT_NE(fn, nullptr);

  const int w = 27, h = 18;
  std::vector<unsigned char> a(3 * w * h);
  std::mt19937 rng(2);
  for (auto& v : a) v = static_cast<unsigned char>(rng() % 256);
  std::vector<unsigned char> b = a;
  // The export takes one argument more than the core, here 12345. Equal return values and equal
  // buffers from the same random input show that this value does not alter the result.
  EXPECT_EQ(fn(0, a.data(), 3, 3 * w, w, h, 40, 0x01, 2, 12345), 16);
  EXPECT_EQ(ov_nubrix(0, b.data(), 3, 3 * w, w, h, 40, 0x01, 2), 16);
  EXPECT_EQ(a, b);
  const std::vector<unsigned char> kept = a;
  // A height of 0 must return 0 and leave the buffer as it was.
  EXPECT_EQ(fn(0, a.data(), 3, 3 * w, w, 0, 40, 0, 1, 0), 0);
  EXPECT_EQ(a, kept);
  dlclose(lib);
}

TEST(NubrixExport, TraceLineSpacing) {
  // The argument 0x11 prints as decimal 17 and the pointer as bare hex digits; two spaces precede
  // both 200 and rc.
  EXPECT_EQ(nubrixTraceLine(0, reinterpret_cast<void*>(0x7f3aBEEF0), 3, 300, 100, 50, 200, 0x11, 1, -7, 64),
            "0 7f3abeef0 3 300 100 50  200 17 1 -7  rc=64");
}

}  // namespace
