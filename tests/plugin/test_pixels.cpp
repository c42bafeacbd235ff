/*
 * Sends small documents through the plug-in and checks three things: the pixels the fake editor
 * received, the pixels the document ends with, and the requests the host logged. The invert
 * scenario makes the outcome predictable, as each sample becomes full scale minus itself. It also
 * answers with hue 0.05, which tells a kept answer from a dropped one.
 */
#include "plugin/hostrun.h"

using testsupport::EditorView;
using testsupport::HostRun;
using testsupport::makeDocument;

namespace {

// Finds the row through rowBytes, not the width, since rows may end in a pad byte. Deep samples
// are copied out because the byte buffer promises no alignment for them.
std::uint16_t sampleAt(const EditorView& v, int x, int y, int c) {
  const std::size_t at = static_cast<std::size_t>(y) * v.record.rowBytes;
  if (v.record.depthMode == kDepth16) {
    std::uint16_t s;
    std::memcpy(&s, v.segment.data() + at + (x * 3 + c) * 2, 2);
    return s;
  }
  return v.segment[at + x * 3 + c];
}

}  // namespace

TEST(PluginPixels, RectangleReachesTheEditorExactlyAndComesBackInverted) {
  for (bool deep : {false, true}) {
    const host::Document original = makeDocument(7, 5, deep, 3);
    HostRun run(original, "invert");
    ASSERT_EQ(run.run(), noErr);
    EditorView view;
    ASSERT_TRUE(run.editorView(view));
    // Rows have an even length: 7 pixels of 3 bytes make 21, padded to 22, while 16-bit rows take
    // 42 and need no padding.
    EXPECT_EQ(view.record.rowBytes, deep ? 42 : 22);
    EXPECT_EQ(view.record.width, 7);
    EXPECT_EQ(view.record.height, 5);
    EXPECT_EQ(view.record.depthMode, deep ? kDepth16 : kDepth8);
    EXPECT_EQ(view.record.showUI, 1);
    // The rows are followed by 64 more bytes, checked to be zero below; for 8-bit samples that
    // makes 22 * 5 + 64 = 174.
    EXPECT_EQ(view.segment.size(), static_cast<std::size_t>(view.record.rowBytes) * 5 + 64);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 7; ++x)
        for (int c = 0; c < 3; ++c)
          ASSERT_EQ(sampleAt(view, x, y, c), original.samples[(y * 7 + x) * 3 + c]) << x << "," << y;
      if (!deep) {
        EXPECT_EQ(view.segment[y * 22 + 21], 0xFF) << "pad byte of row " << y;
      }
    }
    for (std::size_t i = view.segment.size() - 64; i < view.segment.size(); ++i) ASSERT_EQ(view.segment[i], 0);

    // Deep samples have their white at 32768, not 65535, so inverting 0 gives 32768.
    const int full = deep ? 32768 : 255;
    const host::Document& result = run.host().document();
    for (std::size_t i = 0; i < original.samples.size(); ++i)
      ASSERT_EQ(result.samples[i], full - original.samples[i]) << i;
    EXPECT_EQ(double{run.params().hue}, 0.05);

    // One request in, one out, one empty request that commits.
    const auto& log = run.host().requests;
    ASSERT_EQ(log.size(), 3u);
    // The order is top, left, bottom, right, so height 5 comes before width 7.
    const VRect whole{0, 0, 5, 7};
    EXPECT_EQ(std::memcmp(&log[0].inRect, &whole, sizeof whole), 0);
    EXPECT_EQ(log[0].outRect.right - log[0].outRect.left, 0);
    EXPECT_EQ(std::memcmp(&log[1].outRect, &whole, sizeof whole), 0);
    EXPECT_EQ(log[1].inRect.right - log[1].inRect.left, 0);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(log[i].inLoPlane, 0);
      EXPECT_EQ(log[i].inHiPlane, 2);
      EXPECT_EQ(log[i].outLoPlane, 0);
      EXPECT_EQ(log[i].outHiPlane, 2);
      EXPECT_EQ(log[i].inputPadding, plugInWantsErrorOnBoundsException);
      EXPECT_EQ(log[i].outputPadding, plugInWantsErrorOnBoundsException);
      EXPECT_EQ(log[i].inputRate, 0x10000);
    }
    EXPECT_EQ(log[2].inRect.right - log[2].inRect.left, 0);
    EXPECT_EQ(log[2].outRect.right - log[2].outRect.left, 0);
  }
}

TEST(PluginPixels, FilterRectangleOnlyChangesThatRectangle) {
  const host::Document original = makeDocument(9, 6, false, 5);
  HostRun run(original, "invert");
  // Rows 1 to 3 and columns 2 to 6: bottom 4 and right 7 are exclusive, as in the test for inside
  // below.
  run.host().setFilterRect({1, 2, 4, 7});
  ASSERT_EQ(run.run(), noErr);
  const host::Document& result = run.host().document();
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool inside = y >= 1 && y < 4 && x >= 2 && x < 7;
      const std::size_t i = (y * 9 + x) * 3;
      ASSERT_EQ(result.samples[i], inside ? 255 - original.samples[i] : original.samples[i]) << x << "," << y;
    }
}

TEST(PluginPixels, RefusedRequestsAndModesLeaveTheDocument) {
  struct Case {
    // Index of the request the host refuses: 0 is the one that fetches pixels, 1 the one that
    // hands them back, and -1 matches none, so those rows fail on the mode alone.
    int failAt;
    std::int16_t mode;
    OSErr result;
    const char* alert;  // null: none
  } cases[] = {
      {0, plugInModeRGBColor, userCanceledErr, "Error: getInData failure"},
      {1, plugInModeRGBColor, userCanceledErr, "Error: saveOutData failure."},
      {-1, plugInModeGray16, filterBadMode, nullptr},
      {-1, 7, filterBadMode, nullptr},
  };
  for (const Case& c : cases) {
    host::Document original = makeDocument(6, 4, false, 9);
    original.mode = c.mode;
    HostRun run(original, "invert");
    run.host().switches.failAdvanceStateAt = c.failAt;
    // run() expects the earlier selectors to succeed even for a bad mode, so the refusal has to
    // come from the start call.
    EXPECT_EQ(run.run(), c.result) << c.failAt << " " << c.mode;
    EXPECT_EQ(run.host().document().samples, original.samples);
    if (c.alert) {
      ASSERT_EQ(run.host().alerts.size(), 1u);
      EXPECT_EQ(run.host().alerts[0], c.alert);
    } else {
      EXPECT_TRUE(run.host().alerts.empty());
    }
    if (c.failAt == 1) {
      EXPECT_EQ(double{run.params().hue}, 0.0);  // the editor's answer is not kept
    }
  }
}

TEST(PluginPixels, SixteenBitCoordinatesWithoutTheBigDocumentRecord) {
  const host::Document original = makeDocument(5, 3, false, 11);
  HostRun run(original, "invert");
  // Takes the wide coordinates away; pixels must still arrive and return unchanged in layout. Rows
  // are 5 * 3 = 15 bytes plus one pad byte, at index 15.
  run.host().switches.noBigDocument = true;
  ASSERT_EQ(run.run(), noErr);
  EditorView view;
  ASSERT_TRUE(run.editorView(view));
  EXPECT_EQ(view.record.rowBytes, 16);
  EXPECT_EQ(view.segment[15], 0xFF);
  EXPECT_EQ(run.host().document().samples[0], 255 - original.samples[0]);
}
