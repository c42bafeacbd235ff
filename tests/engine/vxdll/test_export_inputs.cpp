// Tests of lumeno_if, nubrix_if and orvanecom (every export).
// Every export against the inputs a careless or hostile caller can give it: each case must
// return a documented result, leave every buffer as it was unless the result is success, and
// never touch the bytes around the buffers. Calls go through the shared library, as the
// editor makes them; the cases that need an allocation to fail call the engine linked into
// this test, whose allocator can be told to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "imaging/alloc.h"
#include "ovilumeno40.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A caller's buffer inside a larger block of random bytes: the bytes before and after it are
// the guards. `misalign` moves the buffer off its 32-byte boundary.
class Guarded {
 public:
  // Least number of guard bytes on each side. The 32 spare bytes in the block absorb the rounding
  // of the start address, so the guard behind the buffer is 97 to 128 bytes long.
  static constexpr std::size_t kGuard = 96;

  explicit Guarded(std::size_t bytes, unsigned seed = 1, std::size_t misalign = 0)
      : size_(bytes), block_(bytes + 2 * kGuard + 32 + misalign) {
    const auto base = reinterpret_cast<std::uintptr_t>(block_.data()) + kGuard;
    // Rounds the address after the front guard up to a multiple of 32, then adds misalign. A block
    // at address 4112 has its base at 4208, which rounds up to 4224, so offset_ is 112; with
    // misalign 1 it is 113 and the buffer starts at an odd address.
    offset_ = (base + 31) / 32 * 32 - reinterpret_cast<std::uintptr_t>(block_.data()) + misalign;
    // The buffer's bytes follow from the seed alone, wherever the block happens to lie.
    std::mt19937 rng(seed), guards(seed + 1000);
    // The whole block gets guard bytes first and the buffer's bytes then replace the middle; in
    // the other order the guards would overwrite the buffer.
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<unsigned char>(guards());
    for (std::size_t i = 0; i < size_; ++i) block_[offset_ + i] = static_cast<unsigned char>(rng());
    snapshot_ = block_;
  }
  unsigned char* data() { return block_.data() + offset_; }
  std::size_t size() const { return size_; }
  // The buffer's present contents become the reference (after the caller filled it).
  void keep() { snapshot_ = block_; }
  // Compares the guards as well as the buffer, so a stray write on either side also counts as a
  // change.
  bool unchanged() const { return block_ == snapshot_; }
  // Looks only at the bytes outside the buffer, so it still holds after a successful call has
  // rewritten the buffer itself.
  bool guardsIntact() const {
    return std::equal(block_.begin(), block_.begin() + static_cast<std::ptrdiff_t>(offset_), snapshot_.begin()) &&
           std::equal(block_.begin() + static_cast<std::ptrdiff_t>(offset_ + size_), block_.end(),
                      snapshot_.begin() + static_cast<std::ptrdiff_t>(offset_ + size_));
  }

 private:
  std::size_t size_;
  // Index in block_ of the buffer's first byte. Being an index and not a pointer, it stays right
  // when the object is copied.
  std::size_t offset_ = 0;
  std::vector<unsigned char> block_, snapshot_;
};

void* engine() {
  // Loaded on the first call and kept for the rest of the run; null if dlopen fails.
  static void* lib = dlopen(LUMENO_ENGINE_PATH, RTLD_NOW | RTLD_LOCAL);
  return lib;
}

// Gives null when the library did not load or lacks the name. The run functions below call the
// pointer unchecked, so the table tests assert that it is not null before they run a case.
template <class F>
F exported(const char* name) {
  return engine() ? reinterpret_cast<F>(dlsym(engine(), name)) : nullptr;
}

// One case of a table: its name, the change it makes to the valid call, and the result.
template <class Call>
struct Case {
  std::string name;
  std::function<void(Call&)> change;
  int result;
};

// Runs every case on fresh buffers and checks result, untouched buffers and guards. Results
// below `firstSuccess` must leave every buffer as it was.
template <class Call, class Make, class Run>
void runTable(const std::vector<Case<Call>>& cases, int firstSuccess, Make make, Run run) {
  // EXPECT is used in place of ASSERT so that the remaining cases still run after a failure;
  // c.name tells which one failed.
  for (const Case<Call>& c : cases) {
    // The call structs hold pointers into themselves, such as descPtr to desc and ioPtr to io.
    // make must therefore return a temporary that is built directly in `call`; a copied or moved
    // object would still point into the old one.
    Call call = make();
    c.change(call);
    const int result = run(call);
    EXPECT_EQ(result, c.result) << c.name;
    // The guards are checked whatever the result, because a successful call may rewrite its output
    // but not the bytes around it.
    for (const Guarded* g : call.buffers()) {
      EXPECT_TRUE(g->guardsIntact()) << c.name;
      // With firstSuccess at 1, a result of 0 (a cancelled filter or a refused ovNubrix call)
      // demands untouched buffers just as the negative results do.
      if (result < firstSuccess) {
        EXPECT_TRUE(g->unchanged()) << c.name << ": a buffer changed";
      }
    }
  }
}

// ---- Display conversion ----------------------------------------------------------------

struct DisplayCall {
  Guarded src, dst;
  PSImageDesc desc;
  // Passed in place of &desc so that a case can make the record itself null; the same goes for
  // dstPtr and the display buffer.
  const PSImageDesc* descPtr;
  unsigned char* dstPtr;
  int dstStride, dstWidth, dstHeight;
  float scale;
  std::vector<const Guarded*> buffers() const { return {&src, &dst}; }

  // A type 1 or 3 source of 9 x 7 pixels with padded rows into a 12 x 10 display.
  DisplayCall(int type, std::size_t misalign = 0)
      : src(7 * (9 * (type == 3 ? 6 : 3) + 6), 3, misalign), dst(10 * 52, 4) {
    // A row takes 9 x 3 + 6 = 33 bytes for type 1 and 9 x 6 + 6 = 60 for type 3. The size of src
    // above uses the same sum, so the two must change together.
    desc = {type, src.data(), 9 * (type == 3 ? 6 : 3) + 6, 9, 7};
    if (type == 3)  // valid 16-bit samples 0..32768
      for (std::size_t i = 0; i + 1 < src.size(); i += 2) {
        const unsigned short v = static_cast<unsigned short>((i * 97) % 32769);
        // memcpy and not a store through a short pointer, because misalign can put the samples at
        // odd addresses.
        std::memcpy(src.data() + i, &v, 2);
      }
    // The samples were written after the constructor of src took its snapshot; without this call
    // unchanged() would report them as a change.
    src.keep();
    descPtr = &desc;
    dstPtr = dst.data();
    // 12 pixels of 4 bytes take 48 bytes, which leaves 4 spare bytes in each display row.
    dstStride = 52, dstWidth = 12, dstHeight = 10;
    // Far enough from 1 to need a resize: 9 x 7 pixels become about 11.7 x 9.1, close to the 12 x
    // 10 display.
    scale = 1.3f;
  }
};

int runDisplay(DisplayCall& c) {
  static auto fn = exported<decltype(&PSImage2QImage)>("PSImage2QImage");
  return fn(c.descPtr, c.dstPtr, c.dstStride, c.dstWidth, c.dstHeight, c.scale);
}

TEST(ExportInputs, DisplayConversion) {
  ASSERT_NE(exported<decltype(&PSImage2QImage)>("PSImage2QImage"), nullptr);
  using C = Case<DisplayCall>;
  // Short steps miss by one byte for type 1: 26 against 9 x 3 = 27, and 47 against 12 x 4 = 48.
  // The overflowing widths are chosen so that a row size computed in 32 bits would wrap to a
  // negative number and pass a plain comparison with the step: (1 << 29) x 4 is 2^31.
  const std::vector<C> cases = {
      {"valid, resized", [](DisplayCall&) {}, 1},
      {"valid, not resized", [](DisplayCall& c) { c.scale = 1.0f; }, 1},
      {"null record", [](DisplayCall& c) { c.descPtr = nullptr; }, -3},
      {"null source", [](DisplayCall& c) { c.desc.data = nullptr; }, -3},
      {"null display", [](DisplayCall& c) { c.dstPtr = nullptr; }, -3},
      {"zero width", [](DisplayCall& c) { c.desc.width = 0; }, -3},
      {"negative height", [](DisplayCall& c) { c.desc.height = -7; }, -3},
      {"zero display width", [](DisplayCall& c) { c.dstWidth = 0; }, -3},
      {"negative display height", [](DisplayCall& c) { c.dstHeight = -1; }, -3},
      {"source step short", [](DisplayCall& c) { c.desc.stride = 26; }, -3},
      {"source step zero", [](DisplayCall& c) { c.desc.stride = 0; }, -3},
      {"source step negative", [](DisplayCall& c) { c.desc.stride = -33; }, -3},
      {"display step short", [](DisplayCall& c) { c.dstStride = 47; }, -3},
      {"display step zero", [](DisplayCall& c) { c.dstStride = 0; }, -3},
      {"display step negative", [](DisplayCall& c) { c.dstStride = -52; }, -3},
      {"width whose row overflows an int", [](DisplayCall& c) { c.desc.width = (1 << 30) + 8; }, -3},
      {"display width whose row overflows", [](DisplayCall& c) { c.dstWidth = 1 << 29; }, -3},
      {"grey type", [](DisplayCall& c) { c.desc.type = 7; }, -3},
      {"grey 16-bit type", [](DisplayCall& c) { c.desc.type = 8; }, -3},
      {"unknown type", [](DisplayCall& c) { c.desc.type = 99; }, -3},
      {"negative type", [](DisplayCall& c) { c.desc.type = -1; }, -3},
      {"scale NaN", [](DisplayCall& c) { c.scale = kNaN; }, -3},
      {"scale infinite", [](DisplayCall& c) { c.scale = kInf; }, -3},
      {"scale zero", [](DisplayCall& c) { c.scale = 0; }, -3},
      {"scale negative", [](DisplayCall& c) { c.scale = -2; }, -3},
      {"scale 1e-30", [](DisplayCall& c) { c.scale = 1e-30f; }, 1},
      {"scale 1e30", [](DisplayCall& c) { c.scale = 1e30f; }, 1},
      {"display over its source",
       [](DisplayCall& c) {
         // Ten rows of one 4-byte pixel cover source bytes 8 to 47. The step of 4 is just enough
         // for that width, so the overlap is the only ground for refusal.
         c.dstPtr = c.src.data() + 8;
         c.dstStride = 4;
         c.dstWidth = 1;
       },
       -3},
  };
  runTable<DisplayCall>(
      cases, 1, [] { return DisplayCall(1); }, runDisplay);
  // The same table holds for 16-bit sources: the steps that are short for 27 bytes a row are also
  // short for 54.
  runTable<DisplayCall>(
      cases, 1, [] { return DisplayCall(3); }, runDisplay);

  // 16-bit samples must lie on even addresses with even row steps.
  const std::vector<C> odd = {
      {"aligned", [](DisplayCall&) {}, 1},
      {"odd row step", [](DisplayCall& c) { c.desc.stride = 61; }, -3},
  };
  // 61 is longer than the 54 bytes a row needs, so only its oddness can cause the refusal; the
  // aligned case shows that the call is otherwise valid.
  runTable<DisplayCall>(
      odd, 1, [] { return DisplayCall(3); }, runDisplay);
  runTable<DisplayCall>(
      {{"odd address", [](DisplayCall&) {}, -3}}, 1, [] { return DisplayCall(3, 1); }, runDisplay);
  // Single-byte samples have no alignment rule, so the address refused for type 3 is accepted for
  // type 1.
  runTable<DisplayCall>(
      {{"8-bit at an odd address", [](DisplayCall&) {}, 1}}, 1, [] { return DisplayCall(1, 1); }, runDisplay);
}

TEST(ExportInputs, DisplayWorkImageThatCannotBeHad) {
  // The work image of a resize from the aligned allocator and from the heap both fail.
  DisplayCall c(1);
  // Two failures, one for each attempt at getting the work image. The count goes back to 0
  // straight after the call so that later tests allocate normally.
  imaging::injectAllocFailures(2);
  const int result = PSImage2QImage(&c.desc, c.dst.data(), c.dstStride, c.dstWidth, c.dstHeight, 2.0f);
  imaging::injectAllocFailures(0);
  EXPECT_EQ(result, -1001);
  EXPECT_TRUE(c.dst.unchanged());
  EXPECT_TRUE(c.src.unchanged());

  // A source so wide that the work image's row step overflows an int: refused with the
  // allocation result before a byte is read. Source and display share one block, the
  // display first, so that the huge claimed source extent lies past both.
  Guarded both(64 + 8, 5);
  // The row step, 600,000,000 x 3 = 1,800,000,000, still fits an int. The record thus passes as
  // valid, and the result is -1001 and not -3.
  PSImageDesc wide{1, both.data() + 64, 1'800'000'000, 600'000'000, 1};
  EXPECT_EQ(PSImage2QImage(&wide, both.data(), 16, 4, 4, 2.0f), -1001);
  EXPECT_TRUE(both.unchanged());
}

// ---- Noise estimation --------------------------------------------------------------------

struct NoiseCall {
  Guarded pixels, profile;
  const void* data;
  int format, rowBytes, width, height;
  float* out;
  std::vector<const Guarded*> buffers() const { return {&pixels, &profile}; }

  // Room is reserved for four samples a pixel even when the type has three. Type 1 uses 124 of 164
  // bytes a row, so a case can lengthen its row step by one and stay inside the buffer.
  NoiseCall(int type, std::size_t misalign = 0)
      : pixels(24 * (40 * (type == 3 || type == 6 ? 8 : 4) + 4), 6, misalign), profile(6 * sizeof(float), 7) {
    // Bytes per pixel: three samples for types 1 and 3, four for types 5 and 6, with two bytes a
    // sample in types 3 and 6.
    const int bpp = type == 1 ? 3 : type == 5 ? 4 : type == 3 ? 6 : 8;
    data = pixels.data(), format = type, rowBytes = 40 * bpp + 4, width = 40, height = 24;
    if (type == 3 || type == 6)
      for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
        const unsigned short v = static_cast<unsigned short>((i * 131) % 32769);
        std::memcpy(pixels.data() + i, &v, 2);
      }
    pixels.keep();
    // The cast needs float alignment, which holds because only the pixel buffer is ever
    // misaligned; profile starts on a 32-byte boundary.
    out = reinterpret_cast<float*>(profile.data());
  }
};

int runNoise(NoiseCall& c) {
  static auto fn = exported<decltype(&ovDenoiseEstNoise)>("ovDenoiseEstNoise");
  return fn(c.data, c.format, c.rowBytes, c.width, c.height, c.out);
}

TEST(ExportInputs, NoiseEstimation) {
  ASSERT_NE(exported<decltype(&ovDenoiseEstNoise)>("ovDenoiseEstNoise"), nullptr);
  using C = Case<NoiseCall>;
  // The estimator only reads the image: success changes the profile alone.
  auto runReadOnly = [](NoiseCall& c) {
    // runTable checks buffer contents only after a refusal, so the wrapper adds the check that the
    // pixels are also untouched on success.
    const int r = runNoise(c);
    EXPECT_TRUE(c.pixels.unchanged());
    return r;
  };
  // The least size is 8 x 8, so 7 is the largest value refused on each side. The short row step is
  // 40 bytes, where even type 1 needs 120.
  const std::vector<C> cases = {
      {"valid", [](NoiseCall&) {}, 1},
      {"null pixels", [](NoiseCall& c) { c.data = nullptr; }, -2},
      {"null profile", [](NoiseCall& c) { c.out = nullptr; }, -2},
      {"zero width", [](NoiseCall& c) { c.width = 0; }, -2},
      {"negative height", [](NoiseCall& c) { c.height = -24; }, -2},
      {"narrower than 8", [](NoiseCall& c) { c.width = 7; }, -2},
      {"lower than 8", [](NoiseCall& c) { c.height = 7; }, -2},
      {"row step short", [](NoiseCall& c) { c.rowBytes = c.width; }, -2},
      {"row step zero", [](NoiseCall& c) { c.rowBytes = 0; }, -2},
      {"row step negative", [](NoiseCall& c) { c.rowBytes = -c.rowBytes; }, -2},
      {"width whose row overflows an int", [](NoiseCall& c) { c.width = INT_MAX; }, -2},
      {"grey type", [](NoiseCall& c) { c.format = 7; }, -2},
      {"grey 16-bit type", [](NoiseCall& c) { c.format = 8; }, -2},
      {"unknown type", [](NoiseCall& c) { c.format = 2; }, -2},
      {"negative type", [](NoiseCall& c) { c.format = -3; }, -2},
  };
  for (int type : {1, 3, 5, 6})
    runTable<NoiseCall>(
        cases, 1, [type] { return NoiseCall(type); }, runReadOnly);
  for (int type : {3, 6}) {
    // One more byte still leaves the rows long enough (245 against 240 for type 3), so the refusal
    // comes from the odd step alone.
    runTable<NoiseCall>(
        {{"odd row step", [](NoiseCall& c) { c.rowBytes += 1; }, -2}}, 1, [type] { return NoiseCall(type); },
        runReadOnly);
    runTable<NoiseCall>(
        {{"odd address", [](NoiseCall&) {}, -2}}, 1, [type] { return NoiseCall(type, 1); }, runReadOnly);
  }
  // Type 1 with a step of 125 bytes from an odd address: neither rule for 16-bit samples applies.
  runTable<NoiseCall>(
      {{"8-bit at an odd address, odd step", [](NoiseCall& c) { c.rowBytes += 1; }, 1}}, 1,
      [] { return NoiseCall(1, 1); }, runReadOnly);
}

TEST(ExportInputs, NoiseEstimationRaisesNothing) {
  // Moves the first failing allocation further into the call, so that the error path is also taken
  // when earlier memory has already been obtained.
  for (int failAfter : {0, 1, 2}) {
    NoiseCall c(1);
    imaging::injectAllocFailures(-1, failAfter);
    // 0 is neither success nor the expected -2, so a call that throws before the assignment cannot
    // pass the check below.
    int result = 0;
    EXPECT_NO_THROW(result = ovDenoiseEstNoise(c.data, c.format, c.rowBytes, c.width, c.height, c.out));
    imaging::injectAllocFailures(0);
    EXPECT_EQ(result, -2) << failAfter;
    EXPECT_TRUE(c.profile.unchanged());
    EXPECT_TRUE(c.pixels.unchanged());
  }
}

// ---- JPEG-artefact removal -----------------------------------------------------------------

struct NubrixCall {
  // The image is filtered in place, so this one buffer is both input and output.
  Guarded pixels;
  int sixteenBit;
  void* data;
  // pixelStep counts samples and stays 3 at both depths, whereas rowStep counts bytes and doubles
  // for 16-bit: 62 or 124.
  int pixelStep, rowStep, width, height;
  unsigned char quality;
  int mode, shiftStep;
  std::vector<const Guarded*> buffers() const { return {&pixels}; }

  // 20 x 12 pixels of three samples with two spare samples a row; row steps in bytes.
  NubrixCall(int sixteen, std::size_t misalign = 0) : pixels(12 * 62 * (sixteen ? 2 : 1), 8, misalign) {
    // The buffer is filled with samples in the range 0 to 32768; plain random bytes would give
    // values above full scale.
    if (sixteen)
      for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
        const unsigned short v = static_cast<unsigned short>((i * 37) % 32769);
        std::memcpy(pixels.data() + i, &v, 2);
      }
    pixels.keep();
    sixteenBit = sixteen, data = pixels.data(), pixelStep = 3, rowStep = 62 * (sixteen ? 2 : 1), width = 20,
    height = 12;
    quality = 50, mode = 0, shiftStep = 4;
  }
};

int runNubrix(NubrixCall& c) {
  static auto fn = exported<decltype(&ovNubrix)>("ovNubrix");
  return fn(c.sixteenBit, c.data, c.pixelStep, c.rowStep, c.width, c.height, c.quality, c.mode, c.shiftStep, 0);
}

TEST(ExportInputs, JpegArtefactRemoval) {
  ASSERT_NE(exported<decltype(&ovNubrix)>("ovNubrix"), nullptr);
  using C = Case<NubrixCall>;
  // Success is a positive count and not a fixed 1: a shift step of 4 gives 4, and one near INT_MAX
  // gives 1. A refusal is 0. The short row step is 59 samples where 20 x 3 = 60 are needed.
  const std::vector<C> cases = {
      {"valid", [](NubrixCall&) {}, 4},
      {"null pixels", [](NubrixCall& c) { c.data = nullptr; }, 0},
      {"zero width", [](NubrixCall& c) { c.width = 0; }, 0},
      {"negative height", [](NubrixCall& c) { c.height = -12; }, 0},
      {"pixel step short", [](NubrixCall& c) { c.pixelStep = 2; }, 0},
      {"pixel step negative", [](NubrixCall& c) { c.pixelStep = -3; }, 0},
      {"row step short", [](NubrixCall& c) { c.rowStep = 59 * (c.sixteenBit ? 2 : 1); }, 0},
      {"row step zero", [](NubrixCall& c) { c.rowStep = 0; }, 0},
      {"row step negative", [](NubrixCall& c) { c.rowStep = -c.rowStep; }, 0},
      {"width beyond the work rows",
       [](NubrixCall& c) {
         // In 8-bit, 536,870,911 x 3 = 1,610,612,733 bytes is below the row step, so the step is
         // long enough and the refusal has to come from the size of the work rows.
         c.width = INT_MAX / 4;
         c.rowStep = INT_MAX;
       },
       0},
      {"shift step zero", [](NubrixCall& c) { c.shiftStep = 0; }, 0},
      {"shift step negative", [](NubrixCall& c) { c.shiftStep = INT_MIN; }, 0},
      {"shift step near INT_MAX is one shift", [](NubrixCall& c) { c.shiftStep = INT_MAX - 2; }, 1},
      {"unknown mode", [](NubrixCall& c) { c.mode = 0x7F; }, 4},
      {"quality 0", [](NubrixCall& c) { c.quality = 0; }, 4},
      {"quality 255", [](NubrixCall& c) { c.quality = 255; }, 4},
  };
  for (int sixteen : {0, 1})
    runTable<NubrixCall>(
        cases, 1, [sixteen] { return NubrixCall(sixteen); }, runNubrix);
  runTable<NubrixCall>(
      {{"16-bit at an odd address", [](NubrixCall&) {}, 0}}, 1, [] { return NubrixCall(1, 1); }, runNubrix);
  runTable<NubrixCall>(
      {{"8-bit at an odd address", [](NubrixCall&) {}, 4}}, 1, [] { return NubrixCall(0, 1); }, runNubrix);
  // 123 bytes still hold the 120 that a row needs, so only the odd step is at fault.
  runTable<NubrixCall>(
      {{"16-bit odd row step", [](NubrixCall& c) { c.rowStep -= 1; }, 0}}, 1, [] { return NubrixCall(1); }, runNubrix);
}

TEST(ExportInputs, JpegArtefactRemovalRaisesNothing) {
  // Work images and JPEG buffers that cannot be had, first and later ones; a 200000 x 100000
  // image whose work image no machine here can hold (refused before a pixel is read).
  for (int failAfter : {0, 1, 2, 5}) {
    // failAfter % 2 picks the depth: 0 and 2 run 8-bit, 1 and 5 run 16-bit.
    NubrixCall c(failAfter % 2);
    imaging::injectAllocFailures(-1, failAfter);
    // Starts at -1 because 0 is the expected refusal; an exception that skipped the assignment
    // would otherwise look like a pass.
    int result = -1;
    EXPECT_NO_THROW(result = ovNubrix(c.sixteenBit, c.data, c.pixelStep, c.rowStep, c.width, c.height, c.quality,
                                      c.mode, c.shiftStep, 0));
    imaging::injectAllocFailures(0);
    EXPECT_EQ(result, 0) << failAfter;
    EXPECT_TRUE(c.pixels.unchanged()) << failAfter;
  }
  NubrixCall huge(0);
  // The step of 600000 is exactly 200000 x 3, so the arguments agree with one another. The real
  // buffer has only 744 bytes, so the test relies on the refusal coming before the first pixel is
  // read.
  huge.width = 200000, huge.height = 100000, huge.rowStep = 600000;
  int result = -1;
  EXPECT_NO_THROW(result = runNubrix(huge));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(huge.pixels.unchanged());
}

// ---- Filter --------------------------------------------------------------------------------

struct FilterHost {
  bool failAlloc = false;
  // Index of the progress report that cancels the run, counted from 0. At -1 it matches no report,
  // so the run goes to its end.
  int stopAt = -1;
  int reports = 0;
};

// The user pointer is the FilterHost whose address the call's io record carries, so a case can
// switch failure on after the record has been built.
void* filterAlloc(int size, void* user) {
  return static_cast<FilterHost*>(user)->failAlloc ? nullptr : std::malloc(static_cast<std::size_t>(size));
}
void filterFree(void* p, void*) { std::free(p); }
int filterProgress(int, int, void* user) {
  auto* h = static_cast<FilterHost*>(user);
  // The count is compared before it goes up: with stopAt 0 the first report returns 0, which
  // cancels, and other reports return 1.
  return h->reports++ == h->stopAt ? 0 : 1;
}

struct FilterCall {
  Guarded src, dst;
  // io keeps the address of this member, so the call must stay where it was built while the filter
  // runs.
  FilterHost host;
  HostImageIO io;
  const HostImageIO* ioPtr;
  int mode = 0;
  // The tone arguments in the export's order, at the editor's defaults.
  float args[16] = {0.3f, 200, 0.5f, 0.2f, 0.02f, 0.02f, 0.15f, 25, 1.2f, 1.5f, 1, 0.3f, 400, 1.2f, 1, 10};
  float noiseSuppression = 0, noiseWeight = 0.75f, jpegStrength = 0;
  NoiseProfile profile{0.4f, 0.01f, 0, 0.4f, 0.004f, 0};
  std::vector<const Guarded*> buffers() const { return {&src, &dst}; }

  // 33 x 21 pixels with padded rows; 16-bit samples 0..32768.
  FilterCall(int type, std::size_t srcMisalign = 0, std::size_t dstMisalign = 0)
      : src(21 * (33 * (type == 3 ? 6 : 3) + 6), 9, srcMisalign),
        dst(21 * (33 * (type == 3 ? 6 : 3) + 10), 10, dstMisalign) {
    // Row bytes without padding: 99 for type 1 and 198 for type 3. The source adds 6 and the
    // destination 10, so mixing up the two steps would show.
    const int row = 33 * (type == 3 ? 6 : 3);
    if (type == 3)
      for (std::size_t i = 0; i + 1 < src.size(); i += 2) {
        const unsigned short v = static_cast<unsigned short>((i * 53) % 32769);
        std::memcpy(src.data() + i, &v, 2);
      }
    src.keep();
    // Filled by position: format, source and step, destination and step, width, height, preview
    // scale, then the three callbacks and their user pointer.
    io = HostImageIO{type, src.data(), row + 6,     dst.data(), row + 10,       33,
                     21,   1,          filterAlloc, filterFree, filterProgress, &host};
    ioPtr = &io;
  }
};

int runFilter(FilterCall& c) {
  static auto fn = exported<decltype(&ovLumenoRgb4)>("ovLumenoRgb4");
  const float* a = c.args;
  return fn(c.ioPtr, c.mode, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13],
            a[14], a[15], c.noiseSuppression, &c.profile, c.noiseWeight, c.jpegStrength, 0);
}

TEST(ExportInputs, Filter) {
  ASSERT_NE(exported<decltype(&ovLumenoRgb4)>("ovLumenoRgb4"), nullptr);
  using C = Case<FilterCall>;
  // Taking 7 from the source step or 11 from the destination step leaves each one byte short of a
  // row: 105 - 7 and 109 - 11 are both 98, against 99.
  std::vector<C> cases = {
      {"valid", [](FilterCall&) {}, 1},
      {"null record", [](FilterCall& c) { c.ioPtr = nullptr; }, -3},
      {"null source", [](FilterCall& c) { c.io.src = nullptr; }, -3},
      {"null destination", [](FilterCall& c) { c.io.dst = nullptr; }, -3},
      {"zero width", [](FilterCall& c) { c.io.width = 0; }, -3},
      {"negative height", [](FilterCall& c) { c.io.height = -21; }, -3},
      {"source step short", [](FilterCall& c) { c.io.srcStride -= 7; }, -3},
      {"source step zero", [](FilterCall& c) { c.io.srcStride = 0; }, -3},
      {"source step negative", [](FilterCall& c) { c.io.srcStride = -c.io.srcStride; }, -3},
      {"destination step short", [](FilterCall& c) { c.io.dstStride -= 11; }, -3},
      {"destination step negative", [](FilterCall& c) { c.io.dstStride = -c.io.dstStride; }, -3},
      {"width whose row overflows an int", [](FilterCall& c) { c.io.width = INT_MAX / 2; }, -3},
      {"preview scale zero", [](FilterCall& c) { c.io.scale = 0; }, -3},
      {"preview scale negative", [](FilterCall& c) { c.io.scale = -2; }, -3},
      {"four-sample type", [](FilterCall& c) { c.io.format = 5; }, -3},
      {"grey type", [](FilterCall& c) { c.io.format = 7; }, -3},
      {"unknown type", [](FilterCall& c) { c.io.format = 99; }, -3},
      {"destination is the source",
       [](FilterCall& c) {
         c.io.dst = c.io.src;
         c.io.dstStride = c.io.srcStride;
       },
       -3},
      {"destination overlaps the source's lower half",
       [](FilterCall& c) {
         // Source rows 0 to 9 and destination rows 5 to 14 share rows 5 to 9. Both ranges lie
         // inside the 21-row buffer, and the steps are valid, so only the overlap is refused.
         c.io.dst = c.io.src + 5 * c.io.srcStride;
         c.io.dstStride = c.io.srcStride;
         c.io.height = 10;
       },
       -3},
      {"allocate callback fails: the engine's own memory", [](FilterCall& c) { c.host.failAlloc = true; }, 1},
      {"progress cancels at once", [](FilterCall& c) { c.host.stopAt = 0; }, 0},
      {"huge radii", [](FilterCall& c) { c.args[1] = c.args[7] = c.args[12] = 1e30f; }, 1},
      {"huge preview scale", [](FilterCall& c) { c.io.scale = INT_MAX; }, 1},
      {"unknown processing mode", [](FilterCall& c) { c.mode = 77; }, 1},
  };
  // Labels for the failure messages, indexed like args.
  const char* names[16] = {"adaptiveExposure", "exposureRadius", "contrast",        "brightness",
                           "highlight",        "shadow",         "detailThreshold", "detailRadius",
                           "detailExponent",   "detailStrength", "sharpen",         "adaptiveSaturation",
                           "saturationRadius", "saturation",     "boostExponent",   "hue"};
  // Adds 48 cases, one for each pair of argument and value. The lambda captures i and v by value
  // because it runs long after the loop has ended.
  for (int i = 0; i < 16; ++i)
    for (float v : {kNaN, kInf, -kInf})
      cases.push_back({std::string(names[i]) + " " + std::to_string(v), [i, v](FilterCall& c) { c.args[i] = v; }, -3});
  for (float v : {kNaN, kInf}) {
    cases.push_back({"noiseSuppression " + std::to_string(v), [v](FilterCall& c) { c.noiseSuppression = v; }, -3});
    cases.push_back({"noiseWeight " + std::to_string(v), [v](FilterCall& c) { c.noiseWeight = v; }, -3});
    cases.push_back({"jpegStrength " + std::to_string(v), [v](FilterCall& c) { c.jpegStrength = v; }, -3});
  }
  for (int type : {1, 3})
    runTable<FilterCall>(
        cases, 1, [type] { return FilterCall(type); }, runFilter);

  runTable<FilterCall>(
      {{"16-bit source at an odd address", [](FilterCall&) {}, -3}}, 1, [] { return FilterCall(3, 1, 0); }, runFilter);
  runTable<FilterCall>(
      {{"16-bit destination at an odd address", [](FilterCall&) {}, -3}}, 1, [] { return FilterCall(3, 0, 1); },
      runFilter);
  // 205 and 207 bytes both exceed the 198 that a row needs, so the refusal rests on oddness alone.
  runTable<FilterCall>(
      {{"16-bit odd source step", [](FilterCall& c) { c.io.srcStride += 1; }, -3},
       {"16-bit odd destination step", [](FilterCall& c) { c.io.dstStride -= 1; }, -3}},
      1, [] { return FilterCall(3); }, runFilter);
  runTable<FilterCall>(
      {{"8-bit at odd addresses and steps", [](FilterCall& c) { c.io.srcStride -= 1; }, 1}}, 1,
      [] { return FilterCall(1, 1, 1); }, runFilter);
}

TEST(ExportInputs, FilterHugeRadiiKeepTheImage) {
  // Radii far beyond the image act as radii of the image's size: the result stays a
  // filtered image, not one clipped to black or white.
  FilterCall huge(1), sized(1);
  huge.args[1] = huge.args[7] = huge.args[12] = 1e30f;
  // 33 is the image's width, the larger of its two sides.
  sized.args[1] = sized.args[7] = sized.args[12] = 33;
  ASSERT_EQ(runFilter(huge), 1);
  ASSERT_EQ(runFilter(sized), 1);
  const unsigned char* a = huge.dst.data();
  const unsigned char* b = sized.dst.data();
  // Compares the 33 x 3 = 99 pixel bytes of each row and leaves out the padding.
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 99; ++x)
      ASSERT_EQ(a[y * huge.io.dstStride + x], b[y * sized.io.dstStride + x]) << x << "," << y;
}

}  // namespace
