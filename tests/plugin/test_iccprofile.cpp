/*
 * Runs the plug-in on documents with an embedded colour profile and compares what the fake editor
 * received with what the document holds afterwards. The identity scenario changes no pixels
 * itself, so a difference in the editor's view comes from the conversion to sRGB, and one in the
 * result from the round trip. Profiles and switches have to be set before the run.
 */
#include <lcms2.h>

#include <cstdlib>

#include "plugin/hostrun.h"
#include "support/iccprofiles.h"

using testsupport::EditorView;
using testsupport::HostRun;
using testsupport::makeDocument;
using testsupport::oneWayProfile;
using testsupport::saveProfile;
using testsupport::wideGamutProfile;

namespace {

// Colours well inside sRGB, so that a round trip through it is not clipped.
host::Document mutedDocument(int width, int height, bool deep) {
  host::Document d = makeDocument(width, height, deep, 21);
  const int full = deep ? 32768 : 255;
  for (std::size_t i = 0; i < d.samples.size(); i += 3) {
    // For 8-bit samples the grey lies in 51 to 177 and each channel adds 0 to 14, so colours stay
    // between 51 and 191 and close to neutral. The grey must be taken before the loop below
    // overwrites sample i.
    const int grey = full / 5 + static_cast<int>(d.samples[i] % (full / 2));
    for (int c = 0; c < 3; ++c)
      d.samples[i + c] = static_cast<std::uint16_t>(grey + static_cast<int>(d.samples[i + c] % (full / 16)));
  }
  return d;
}

// Collects width * 3 samples from each row, stepping by rowBytes so that pad bytes are left out;
// the result can then be compared directly with a document's samples.
largebuffer::Vector<std::uint16_t> editorSamples(const EditorView& v) {
  largebuffer::Vector<std::uint16_t> out;
  for (int y = 0; y < v.record.height; ++y)
    for (int i = 0; i < v.record.width * 3; ++i) {
      const unsigned char* at = v.segment.data() + static_cast<std::size_t>(y) * v.record.rowBytes;
      std::uint16_t s;
      if (v.record.depthMode == kDepth16)
        std::memcpy(&s, at + i * 2, 2);
      else
        s = at[i];
      out.push_back(s);
    }
  return out;
}

}  // namespace

TEST(PluginProfiles, WideGamutRoundTripsThroughSrgb) {
  for (bool deep : {false, true}) {
    host::Document original = mutedDocument(16, 8, deep);
    original.profile = wideGamutProfile("Wide test RGB");
    HostRun run(original, "identity");
    ASSERT_EQ(run.run(), noErr);
    EditorView view;
    ASSERT_TRUE(run.editorView(view));
    // The editor saw converted pixels...
    EXPECT_NE(editorSamples(view), original.samples);
    // ...and the host gets its own back.
    const int tolerance = deep ? 2 : 1;
    // The trip is lossy because each direction rounds, so a deviation of one step is accepted for
    // 8-bit samples and two for 16-bit ones.
    const auto& result = run.host().document().samples;
    for (std::size_t i = 0; i < result.size(); ++i)
      ASSERT_LE(std::abs(result[i] - original.samples[i]), tolerance) << i << (deep ? " 16-bit" : " 8-bit");
  }
}

TEST(PluginProfiles, NoConversionWithoutAUsableForeignProfile) {
  std::vector<unsigned char> truncated = wideGamutProfile("Wide test RGB");
  truncated.resize(truncated.size() / 2);
  std::vector<unsigned char> garbage(600);
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<unsigned char>(i * 37 + 11);
  // In each case the editor must see the document's own samples, unconverted. The row with canUse
  // 0 carries the same profile that does get converted in the test above, so only the switch can
  // account for the difference.
  struct Case {
    const char* what;
    std::vector<unsigned char> profile;
    int canUse;
  } cases[] = {
      {"none", {}, 1},
      {"sRGB in the description", wideGamutProfile("sRGB IEC61966-2.1 lookalike"), 1},
      {"sRGB in the model", wideGamutProfile("Wide", "Camera sRGB mode"), 1},
      {"host says no profiles", wideGamutProfile("Wide test RGB"), 0},
      {"garbage", garbage, 1},
      {"truncated", truncated, 1},
      {"no way back", oneWayProfile(), 1},
  };
  for (const Case& c : cases) {
    for (bool deep : {false, true}) {
      host::Document original = mutedDocument(8, 4, deep);
      original.profile = c.profile;
      HostRun run(original, "identity");
      run.host().switches.canUseICCProfiles = c.canUse;
      ASSERT_EQ(run.run(), noErr) << c.what;
      EditorView view;
      ASSERT_TRUE(run.editorView(view));
      EXPECT_EQ(editorSamples(view), original.samples) << c.what << (deep ? " 16-bit" : " 8-bit");
      EXPECT_EQ(run.host().document().samples, original.samples) << c.what;
    }
  }
}

TEST(PluginProfiles, SixteenBitSamplesAreScaledToTheLibrarysRange) {
  // Through a profile that maps onto sRGB almost exactly, the scaling shows: full scale
  // comes back as 32767, and no sample grows.
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // The texts are replaced because a description or model that mentions sRGB turns the conversion
  // off, as the cases above show, and the scaling would then not be exercised.
  testsupport::setProfileText(srgb, cmsSigProfileDescriptionTag, "Display profile");
  testsupport::setProfileText(srgb, cmsSigDeviceModelDescTag, "Display");
  host::Document original = makeDocument(3, 1, true);
  // Covers both ends, the value just below full scale, and tiny values where a lost unit weighs
  // most.
  original.samples = {32768, 1000, 0, 32767, 16384, 2, 32768, 32768, 32768};
  original.profile = saveProfile(srgb);
  HostRun run(original, "identity");
  ASSERT_EQ(run.run(), noErr);
  EditorView view;
  ASSERT_TRUE(run.editorView(view));
  const largebuffer::Vector<std::uint16_t> seen = editorSamples(view);
  const auto& result = run.host().document().samples;
  for (std::size_t i = 0; i < original.samples.size(); ++i) {
    EXPECT_LE(seen[i], 32767) << i;
    EXPECT_LE(result[i], 32767) << i;
    // Each direction halves with truncation after the transform's own rounding.
    EXPECT_LE(std::abs(result[i] - std::min<int>(original.samples[i], 32767)), 3) << i;
  }
  // One tighter than the loop's bound, which would still accept 32764 for full scale.
  EXPECT_GE(result[0], 32765);
}
