/*
 * Covers how settings travel between the host's scripting descriptor and the plug-in. One
 * direction is checked by reading the descriptor after a finished run, the other by filling it
 * before the run and looking at the record the fake editor received. To be read back, a descriptor
 * needs both its items and hasDescriptor, and playInfo then helps decide whether the editor shows
 * its window.
 */
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "plugin/hostrun.h"

using testsupport::EditorView;
using testsupport::HostRun;
using testsupport::makeDocument;

namespace {

// The array reference accepts only four-character literals with their terminator. The value goes
// into the real field and the integer field stays 0.
host::DescriptorItem real(const char (&key)[5], double value) { return {fourCharCode(key), typeFloat, 0, value}; }

}  // namespace

TEST(PluginScripting, FinishRecordsAllTwentyKeysInOrder) {
  HostRun run(makeDocument(4, 3, false), "invert");
  ASSERT_EQ(run.run(), noErr);
  const host::Host& h = run.host();
  ASSERT_TRUE(h.hasDescriptor);
  const char* keys[] = {"kmod", "klq_", "klqs", "klk_", "klb_", "klht", "klsd", "kdk_", "kdg_", "kdt_",
                        "kds_", "kdsp", "kseq", "ksqs", "ksk_", "ksb_", "khue", "knt_", "knk_", "knm_"};
  ASSERT_EQ(h.descriptor.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    char code[5];
    // Copies the terminator as well, because fourCharCode takes a reference to an array of five
    // characters and keys[i] is only a pointer.
    std::memcpy(code, keys[i], 5);
    EXPECT_EQ(h.descriptor[i].key, fourCharCode(reinterpret_cast<const char(&)[5]>(code))) << keys[i];
    EXPECT_EQ(h.descriptor[i].type, (i == 0 || i == 19) ? typeInteger : typeFloat) << keys[i];
  }
  // Index 16 is khue and index 18 is knk_, so these two lines depend on the order of the list
  // above.
  EXPECT_EQ(h.descriptor[16].real, 0.05);  // the editor's hue
  EXPECT_EQ(h.descriptor[18].real, 0.75);
  EXPECT_EQ(h.recordInfo, plugInDialogOptional);
}

TEST(PluginScripting, RecordedValuesAreReadBackUntilTheFirstBadKey) {
  // An unknown key ends the reading: 0.5 before zzzz is taken, but the contrast of 2.0 after it is
  // not and stays 0. A value that is not finite only loses its own field, so the 1.5 after the NaN
  // still arrives.
  struct Case {
    const char* what;
    std::vector<host::DescriptorItem> items;
    double adaptiveExposure, hue, contrast;
  } cases[] = {
      {"hue alone", {real("khue", 0.05)}, 0.0, 0.05, 0.0},
      {"stops at an unknown key", {real("klq_", 0.5), real("zzzz", 1.0), real("klk_", 2.0)}, 0.5, 0.0, 0.0},
      {"NaN is not taken", {real("khue", std::numeric_limits<double>::quiet_NaN()), real("klk_", 1.5)}, 0.0, 0.0, 1.5},
      {"infinity is not taken", {real("khue", std::numeric_limits<double>::infinity())}, 0.0, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    HostRun run(makeDocument(4, 3, false), "identity");
    run.host().descriptor = c.items;
    run.host().hasDescriptor = true;
    run.host().playInfo = plugInDialogNone;
    ASSERT_EQ(run.run(), noErr) << c.what;
    EditorView view;
    ASSERT_TRUE(run.editorView(view));
    EXPECT_EQ(double{view.record.param.adaptiveExposure}, c.adaptiveExposure) << c.what;
    EXPECT_EQ(double{view.record.param.hue}, c.hue) << c.what;
    EXPECT_EQ(double{view.record.param.contrast}, c.contrast) << c.what;
    // No case sets the saturation, so it must still have its default of 1.
    EXPECT_EQ(double{view.record.param.saturation}, 1.0) << c.what;
  }
}

// A host's descriptor may hold any number; one outside its slider's range would fail the
// engine's render or be recorded again unlike the controls: the field keeps its value.
TEST(PluginScripting, ValuesOutsideTheirSlidersRangeAreNotTaken) {
  // The expected value is the field's default where the item is refused and the item's own value
  // where it sits exactly on a limit, since limits are inclusive: 0.25, -0.1 and 50 are taken. The
  // item 5e-324 is positive yet still below the minimum, so a mere check for zero would let it
  // through.
  struct Case {
    const char* what;
    host::DescriptorItem item;
    std::size_t offset;
    double expected;
  } cases[] = {
      {"regions 0", real("klqs", 0), offsetof(piParam, exposureRegions), 4},
      {"regions denormal", real("klqs", 5e-324), offsetof(piParam, exposureRegions), 4},
      {"boost below", real("kdg_", 0.1), offsetof(piParam, detailBoost), 1},
      {"strength above", real("kdk_", 1e305), offsetof(piParam, detailStrength), 1},
      {"suppression -1e308", real("knt_", -1e308), offsetof(piParam, noiseSuppression), 0},
      {"regions 1e300", real("ksqs", 1e300), offsetof(piParam, saturationRegions), 1},
      {"boost at its minimum", real("kdg_", 0.25), offsetof(piParam, detailBoost), 0.25},
      {"hue at its minimum", real("khue", -0.1), offsetof(piParam, hue), -0.1},
      {"regions at their maximum", real("ksqs", 50), offsetof(piParam, saturationRegions), 50},
  };
  for (const Case& c : cases) {
    HostRun run(makeDocument(4, 3, false), "identity");
    // The valid contrast comes second to show that a value out of range, unlike an unknown key,
    // does not stop the reading.
    run.host().descriptor = {c.item, real("klk_", 1.5)};
    run.host().hasDescriptor = true;
    run.host().playInfo = plugInDialogNone;
    ASSERT_EQ(run.run(), noErr) << c.what;
    EditorView view;
    ASSERT_TRUE(run.editorView(view));
    double taken;
    // The field is picked at run time by its byte offset, so its eight bytes are copied into a
    // double instead of being read by name.
    std::memcpy(&taken, reinterpret_cast<const char*>(&view.record.param) + c.offset, sizeof taken);
    EXPECT_EQ(taken, c.expected) << c.what;
    EXPECT_EQ(double{view.record.param.contrast}, 1.5) << c.what;  // reading goes on
  }
}

TEST(PluginScripting, ReplayModeDecidesTheEditorsWindow) {
  // Without a recorded descriptor the window opens even when playInfo asks for none. With one,
  // only plugInDialogRequired opens it.
  struct Case {
    bool recorded;
    std::int16_t playInfo;
    std::uint8_t showUI;
  } cases[] = {
      {false, plugInDialogNone, 1},
      {true, plugInDialogNone, 0},
      {true, plugInDialogOptional, 0},
      {true, plugInDialogRequired, 1},
  };
  for (const Case& c : cases) {
    HostRun run(makeDocument(4, 3, false), "identity");
    run.host().hasDescriptor = c.recorded;
    run.host().descriptor = {real("khue", 0.01)};
    run.host().playInfo = c.playInfo;
    ASSERT_EQ(run.run(), noErr);
    EditorView view;
    ASSERT_TRUE(run.editorView(view));
    EXPECT_EQ(view.record.showUI, c.showUI) << c.recorded << " " << c.playInfo;
  }
}

TEST(PluginScripting, MissingDescriptorSuitesAreTolerated) {
  for (int which = 0; which < 4; ++which) {
    HostRun run(makeDocument(4, 3, false), "invert");
    // The nested conditional yields a reference to one of the four switches, so each round takes
    // away exactly one part.
    host::Switches& s = run.host().switches;
    (which == 0 ? s.noDescriptorParameters : which == 1 ? s.noReadProcs : which == 2 ? s.noReader : s.noWriter) = true;
    run.host().hasDescriptor = true;
    run.host().descriptor = {real("khue", 0.01)};
    const OSErr result = run.run();
    EXPECT_EQ(result, noErr) << which;
    // The descriptor offers 0.01 but the editor's answer is 0.05, so this shows that the run
    // completed and kept the answer whichever part was absent.
    EXPECT_EQ(double{run.params().hue}, 0.05) << which;
  }
}
