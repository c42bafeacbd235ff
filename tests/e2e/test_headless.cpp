// Runs without a window: the recorded action is replayed.
#include <lcms2.h>

#include <cmath>
#include <optional>

#include "e2e/endtoend.h"
#include "support/iccprofiles.h"

using e2e::EndToEnd;
using testsupport::wideGamutProfile;
namespace fs = std::filesystem;

namespace {

// The default parameters leave the image as it is.
std::string neutralAction(const std::string& path) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is handed to a run.
  std::ofstream(path) << "kmod int 0\n";
  return path;
}

// Both images must have the same dimensions: the loop is bounded by the samples of `a` alone.
int maxAbsDifference(const host::ImageFile& a, const host::ImageFile& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) largest = std::max(largest, std::abs(a.rgb[i] - b.rgb[i]));
  return largest;
}

// The mean is taken over samples, three to a pixel, not over pixels. An image without samples
// gives 0/0, a NaN, which fails the comparisons made with it below.
double meanAbsDifference(const host::ImageFile& a, const host::ImageFile& b) {
  double total = 0;
  for (std::size_t i = 0; i < a.rgb.size(); ++i) total += std::abs(a.rgb[i] - b.rgb[i]);
  return total / a.rgb.size();
}

}  // namespace

TEST_F(EndToEnd, EightBitPngIsFilteredAndTheReplayRepeatsIt) {
  const std::string photo = std::string(e2e::kPhotos) + "astronaut.png";
  const std::string action = exampleAction();
  auto r = run({"--no-dialog", "--action", action}, photo, path("first.png"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("result: "), std::string::npos) << r.out;
  const host::ImageFile in = read(photo), first = read(path("first.png"));
  ASSERT_EQ(first.width, in.width);
  EXPECT_EQ(first.bits, 8);
  EXPECT_EQ(first.icc, in.icc);
  // Without a lower bound on the change, a run that merely copied its input would pass this test.
  EXPECT_GT(meanAbsDifference(in, first), 2.0);  // the example's effect shows

  // A run rewrites its action file at its end, so this one replays what the first recorded. Equal
  // pixels show that recording and reading back lose nothing that affects the result.
  r = run({"--no-dialog", "--action", action}, photo, path("second.png"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(read(path("second.png")).rgb, first.rgb);
}

TEST_F(EndToEnd, SixteenBitTiffKeepsItsWideGamutProfile) {
  host::ImageFile image = read(std::string(e2e::kPhotos) + "coffee.png");
  // Halfway to grey, so that the wide-gamut colours stay inside sRGB on the way through.
  image.bits = 16;
  // Each sample is averaged with its pixel's grey and scaled from 0..255 to 0..32768 in one
  // division: (v + grey) / 2 * 32768 / 255, with 255 added to round to nearest. For v = 200 and
  // grey = 100 this is (300 * 32768 + 255) / 510 = 19275.
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    const int grey = (image.rgb[i] + image.rgb[i + 1] + image.rgb[i + 2]) / 3;
    for (int c = 0; c < 3; ++c)
      image.rgb[i + c] = static_cast<std::uint16_t>(((image.rgb[i + c] + grey) * 32768 + 255) / 510);
  }
  // Only the profile is attached; the sample values are not converted, so the same numbers now
  // stand for wide-gamut colours.
  image.icc = wideGamutProfile();
  ASSERT_EQ(host::writeImageFile(path("in.tif"), image, host::FileFormat::tiff), "");
  const auto r = run({"--no-dialog", "--action", neutralAction(path("neutral.txt"))}, path("in.tif"), path("out.tif"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The input is read back from its file rather than taken from `image`, so both sides have been
  // through the same TIFF reading and scaling.
  const host::ImageFile in = read(path("in.tif")), out = read(path("out.tif"));
  EXPECT_EQ(out.bits, 16);
  EXPECT_EQ(out.icc, in.icc);
  // Two conversions through sRGB and the engine's 16-bit path: nearly every sample comes back
  // within rounding, a few move by up to 64 file units (of 65535).
  std::printf("difference: mean %.2f, largest %d of 65535\n", meanAbsDifference(in, out), maxAbsDifference(in, out));
  // The mean has the tight bound, since it would show a shift of the whole image; the largest
  // difference has a loose one, for single samples.
  EXPECT_LT(meanAbsDifference(in, out), 2.0);
  EXPECT_LE(maxAbsDifference(in, out), 128);
}

// JPEG compression alters samples by itself, so the profile and the width are compared here and
// not the pixels.
TEST_F(EndToEnd, JpegWithAProfile) {
  host::ImageFile image = read(std::string(e2e::kPhotos) + "chelsea.png");
  image.icc = wideGamutProfile();
  ASSERT_EQ(host::writeImageFile(path("in.jpg"), image, host::FileFormat::jpeg), "");
  const auto r = run({"--no-dialog", "--action", exampleAction()}, path("in.jpg"), path("out.jpg"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const host::ImageFile out = read(path("out.jpg"));
  EXPECT_EQ(out.icc, image.icc);
  EXPECT_EQ(out.width, image.width);
}

TEST_F(EndToEnd, OnlyTheRectangleChanges) {
  const std::string photo = std::string(e2e::kPhotos) + "coffee.png";
  // The rectangle is given as left, top, width, height: it covers columns 100 to 399 and rows 50
  // to 249, which the half-open test below repeats.
  const auto r = run({"--no-dialog", "--action", exampleAction(), "--rect", "100,50,300,200"}, photo, path("out.png"));
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const host::ImageFile in = read(photo), out = read(path("out.png"));
  double insideChange = 0;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      const bool inside = x >= 100 && x < 400 && y >= 50 && y < 250;
      for (int c = 0; c < 3; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * in.width + x) * 3 + c;
        // Inside, differences are summed for a mean, as single samples may stay the same. Outside,
        // one changed sample is a failure, and the assertion ends the test there instead of
        // reporting every further pixel.
        if (inside)
          insideChange += std::abs(in.rgb[i] - out.rgb[i]);
        else
          ASSERT_EQ(out.rgb[i], in.rgb[i]) << x << "," << y;
      }
    }
  // The rectangle holds 300 * 200 * 3 = 180000 samples.
  EXPECT_GT(insideChange / (300 * 200 * 3), 2.0);
}

TEST_F(EndToEnd, InstalledTreeMovesAndReportsAMissingEngine) {
  const fs::path first = dir_ / "first", moved = dir_ / "moved";
  auto r = testsupport::runProcess({"/usr/bin/env", "cmake", "--install", LUMENO_BUILD_DIR, "--prefix", first.string()},
                                   environment(), dir_.string());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Moving the tree after the install breaks any absolute path to the first prefix, so the run
  // below succeeds only if the parts do not depend on one.
  fs::rename(first, moved);
  EXPECT_TRUE(fs::exists(moved / "share/lumeno4/user-guide.html"));
  const std::string photo = std::string(e2e::kPhotos) + "coffee.png";
  const std::string host = (moved / "bin/lumeno-host").string();
  const std::string action = exampleAction();
  r = run({"--no-dialog", "--action", action}, photo, path("out.png"), host);
  ASSERT_EQ(r.exitCode, 0) << r.err;

  const fs::path engine = moved / "lib/libovilumeno40.so";
  fs::rename(engine, dir_ / "engine.so");
  // The successful run left this file; if it stayed, the check that a failed run writes no output
  // could not hold.
  fs::remove(path("out.png"));
  r = run({"--no-dialog", "--action", action}, photo, path("out.png"), host);
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_NE(r.err.find("Cannot load processing engine"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Cannot Proceed: Cannot load processing engine: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(path("out.png")));

  // With the engine back in place the same command must succeed again: the failed run may leave
  // nothing behind that blocks the next.
  fs::rename(dir_ / "engine.so", engine);
  r = run({"--no-dialog", "--action", action}, photo, path("out.png"), host);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A grey photograph through noise reduction and adaptive saturation, which once raised
// coloured specks from it: it comes back grey, as an 8-bit PNG and as a 16-bit TIFF.
TEST_F(EndToEnd, GreyPhotographComesBackGrey) {
  host::ImageFile deep = read(std::string(e2e::kPhotos) + "camera.png");
  ASSERT_TRUE(deep.grey);
  deep.bits = 16;
  // Takes 8-bit samples to the 16-bit range used in memory: 255 becomes 32640, just below 32768.
  for (auto& v : deep.rgb) v = static_cast<std::uint16_t>(v * 128);
  ASSERT_EQ(host::writeImageFile(path("in.tif"), deep, host::FileFormat::tiff), "");
  std::ofstream(path("grain.txt"))
      << "knt_ float 1.5\nknk_ float 0.75\nklq_ float 0.5\nkseq float 0.8\nksk_ float 1.5\n";
  for (const auto& [in, out] : {std::pair{std::string(e2e::kPhotos) + "camera.png", path("out.png")},
                                std::pair{path("in.tif"), path("out.tif")}}) {
    const auto r = run({"--no-dialog", "--action", path("grain.txt")}, in, out);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const host::ImageFile before = read(in), after = read(out);
    EXPECT_TRUE(after.grey) << out;
    EXPECT_EQ(after.bits, before.bits) << out;
    // Needed because an action without effect would also return a grey image.
    EXPECT_GT(meanAbsDifference(before, after), 0.5) << out;  // the action did change it
  }
}

TEST_F(EndToEnd, RunsAtOnceEachGetTheirOwnImage) {
  const std::string action = exampleAction();
  const std::vector<std::string> photos = {"astronaut.png", "coffee.png", "chelsea.png", "motorcycle_left.png"};
  auto output = [&](std::size_t i, const std::string& round) { return path(round + std::to_string(i) + ".png"); };
  // The runs made one at a time give the reference files that the simultaneous ones are compared
  // with.
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto r = run({"--no-dialog", "--action", action}, e2e::kPhotos + photos[i], output(i, "solo"));
    ASSERT_EQ(r.exitCode, 0) << photos[i] << ": " << r.err;
  }
  // At most as many runs as there are photographs, since the run's index also picks its
  // photograph.
  for (std::size_t together : {2u, 4u}) {
    const std::string round = "together" + std::to_string(together) + "_";
    std::vector<pid_t> hosts;
    for (std::size_t i = 0; i < together; ++i) {
      // A directory for each run; finishProcess must be given the same one that startProcess had.
      const fs::path scratch = dir_ / (round + std::to_string(i));
      fs::create_directories(scratch);
      // Each run rewrites its action at its end: one file each.
      const std::string ownAction = (scratch / "action.txt").string();
      fs::copy_file(action, ownAction);
      hosts.push_back(testsupport::startProcess(hostArgs(LUMENO_HOST_PATH, {"--no-dialog", "--action", ownAction},
                                                         e2e::kPhotos + photos[i], output(i, round)),
                                                environment(), scratch.string()));
      // run() is not used here, so the host is registered by hand for TearDown's check for
      // leftover segments.
      hosts_.push_back(hosts.back());
    }
    // Expectations rather than assertions, so that a failed run does not keep the remaining hosts
    // from being waited for.
    for (std::size_t i = 0; i < together; ++i) {
      const auto r = testsupport::finishProcess(hosts[i], (dir_ / (round + std::to_string(i))).string());
      EXPECT_EQ(r.exitCode, 0) << round << photos[i] << ": " << r.err;
    }
    // Whole files are compared, not just pixels. The comparison sits inside EXPECT_TRUE so that a
    // mismatch does not print two binary files.
    for (std::size_t i = 0; i < together; ++i)
      EXPECT_TRUE(testsupport::readText(output(i, round)) == testsupport::readText(output(i, "solo")))
          << round << photos[i] << " differs from its run alone";
  }
}

// The editor's libraries start the OpenMP runtime before its main(); the engine's bound on the
// spinning of idle workers must be in effect there all the same, and a user's choice kept.
TEST_F(EndToEnd, TheEngineSpinBoundIsInEffectInTheEditor) {
  const std::string photo = std::string(e2e::kPhotos) + "chelsea.png";
  const std::string action = neutralAction(path("neutral.txt"));
  struct Case {
    std::optional<std::string> userSpin;
    const char* inEffect;
  };
  // Without a user's value the bound of 10000 must show; a user's 250 must come through unchanged.
  for (const Case& c : {Case{std::nullopt, "GOMP_SPINCOUNT = '10000'"}, Case{"250", "GOMP_SPINCOUNT = '250'"}}) {
    testsupport::Environment env = environment();
    // Makes the OpenMP runtime print its settings to standard error as it starts, where the check
    // below looks for them.
    env["OMP_DISPLAY_ENV"] = "verbose";
    // Removed because a wait policy from the tester's own environment also influences how long
    // idle workers spin.
    env["OMP_WAIT_POLICY"] = std::nullopt;
    env["GOMP_SPINCOUNT"] = c.userSpin;
    const auto r = testsupport::runProcess(
        hostArgs(LUMENO_HOST_PATH, {"--no-dialog", "--action", action}, photo, path("out.png")), env, dir_.string());
    hosts_.push_back(r.pid);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(c.inEffect), std::string::npos) << r.err;
  }
}
