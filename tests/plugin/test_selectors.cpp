/*
 * Drives the plug-in's entry point through a simulated host, one selector at a time, and checks
 * the result code together with what the call left in the host's record. Each case builds its own
 * HostRun, so handles, switches and counters start fresh. Several tests call the parameters
 * selector first, because that creates the data handle which start needs. Lock counts are compared
 * after calls to show that handles are released again.
 */
#include <climits>

#include "plugin/hostrun.h"

using testsupport::HostRun;
using testsupport::makeDocument;

namespace {

// Compares bytes, not values: 0.0 and -0.0 would count as different, and padding, if there is any,
// counts too.
bool sameParams(const piParam& a, const piParam& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

TEST(PluginSelectors, ParametersResetAndPrepareKeepsOrCreates) {
  HostRun run(makeDocument(4, 4, false));
  host::Host& h = run.host();
  EXPECT_EQ(h.call(filterSelectorParameters), noErr);
  EXPECT_TRUE(sameParams(run.params(), kDefaultParams));
  EXPECT_EQ(h.lockedHandles(), 0);

  // The host keeps the handle: prepare leaves stored parameters alone...
  reinterpret_cast<piParam*>(h.handleData(h.record().parameters))->hue = 0.07;
  EXPECT_EQ(h.call(filterSelectorPrepare), noErr);
  EXPECT_EQ(double{run.params().hue}, 0.07);
  // ...and parameters resets them.
  EXPECT_EQ(h.call(filterSelectorParameters), noErr);
  EXPECT_TRUE(sameParams(run.params(), kDefaultParams));

  // Without the data handle, prepare makes it and starts from the defaults.
  reinterpret_cast<piParam*>(h.handleData(h.record().parameters))->hue = 0.07;
  // The stored hue is changed before the slot is cleared, so a prepare that went on using the old
  // values would show 0.07 instead of the defaults.
  h.dataSlot() = 0;
  EXPECT_EQ(h.call(filterSelectorPrepare), noErr);
  EXPECT_NE(h.dataSlot(), 0);
  EXPECT_TRUE(sameParams(run.params(), kDefaultParams));
  EXPECT_EQ(h.lockedHandles(), 0);
}

TEST(PluginSelectors, MemoryRequestIsWideAndSaturated) {
  // The expected figures are 2 bytes per pixel for maxSpace, capped by what the host offered, and
  // 5 per pixel for bufferSpace, capped at INT_MAX. 100x50 gives 10000 and 25000, and an offer of
  // 5000 stays 5000. 40000x20000 gives 1600000000, which still fits, but 4000000000 saturates.
  // 50000x50000 already has more pixels than 32 bits signed can count, so the product must be
  // formed in a wider type.
  struct Case {
    int width, height;
    std::int32_t maxSpaceIn, maxSpaceOut, bufferSpace;
  } cases[] = {
      {100, 50, 1000000, 10000, 25000},
      {100, 50, 5000, 5000, 25000},
      {50000, 50000, 1 << 30, 1 << 30, INT_MAX},
      {40000, 20000, INT_MAX, 1600000000, INT_MAX},
  };
  for (const Case& c : cases) {
    host::Document d;
    d.width = c.width;
    d.height = c.height;
    HostRun run(d);
    // maxSpace goes both ways: the offer must be set before the call, which replaces it with the
    // request.
    run.host().record().maxSpace = c.maxSpaceIn;
    EXPECT_EQ(run.host().call(filterSelectorPrepare), noErr);
    EXPECT_EQ(run.host().record().maxSpace, c.maxSpaceOut) << c.width << "x" << c.height;
    EXPECT_EQ(run.host().record().bufferSpace, c.bufferSpace) << c.width << "x" << c.height;
  }
}

TEST(PluginSelectors, UnknownSelectorsOnlyUnlock) {
  HostRun run(makeDocument(4, 4, false));
  host::Host& h = run.host();
  ASSERT_EQ(h.call(filterSelectorParameters), noErr);
  // Taken after the parameters call, whose own locks must not count against the unknown selectors.
  const int locks = h.handleLocks;
  for (std::int16_t selector : {6, -1}) {
    EXPECT_EQ(h.call(selector), noErr);
    EXPECT_EQ(h.handleLocks, locks);
    EXPECT_EQ(h.lockedHandles(), 0);
  }
  EXPECT_TRUE(h.requests.empty());
}

TEST(PluginSelectors, HandleFailuresGiveTheirCodes) {
  {
    HostRun run(makeDocument(4, 4, false));
    run.host().switches.failNewHandle = true;
    EXPECT_EQ(run.host().call(filterSelectorParameters), memFullErr);
  }
  {
    HostRun run(makeDocument(4, 4, false));
    // No parameters call came before, so there is no data handle. Unlike prepare, start and finish
    // report this instead of creating one.
    EXPECT_EQ(run.host().call(filterSelectorStart), filterBadParameters);
    EXPECT_EQ(run.host().call(filterSelectorFinish), filterBadParameters);
  }
  {
    HostRun run(makeDocument(4, 4, false));
    ASSERT_EQ(run.host().call(filterSelectorParameters), noErr);
    // Switched on only after parameters has succeeded, so that the failure falls on the lock in
    // start, before any pixels are requested.
    run.host().switches.failLockHandle = true;
    EXPECT_EQ(run.host().call(filterSelectorStart), memFullErr);
    EXPECT_TRUE(run.host().requests.empty());
  }
  {
    HostRun run(makeDocument(4, 4, false));
    run.host().switches.noHandleProcs = true;
    EXPECT_EQ(run.host().call(filterSelectorParameters), filterBadParameters);
  }
}

TEST(PluginSelectors, ContinueEmptiesTheRequestRectangles) {
  HostRun run(makeDocument(4, 4, false));
  host::Host& h = run.host();
  ASSERT_EQ(h.call(filterSelectorParameters), noErr);
  // Starts two pixels wide, so the zero width below can only come from the call.
  h.record().bigDocumentData->inRect32 = {1, 1, 3, 3};
  EXPECT_EQ(h.call(filterSelectorContinue), noErr);
  const VRect r = h.record().bigDocumentData->inRect32;
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(h.record().bigDocumentData->PluginUsing32BitCoordinates, 1);
}

TEST(PluginSelectors, AboutBoxFollowsLinksAndCloses) {
  struct Case {
    std::deque<std::int16_t> hits;
    bool noHostUI, noFileList;
    std::size_t browsed;
  } cases[] = {
      {{0, 4, 0, 5, 1}, false, false, 2},
      {{4, 1}, false, true, 0},
      {{}, true, false, 0},  // no user: the about box ends with its item 1
  };
  for (const Case& c : cases) {
    HostRun run(makeDocument(4, 4, false));
    run.host().dialogHits = c.hits;
    run.host().switches.noHostUI = c.noHostUI;
    run.host().switches.noFileList = c.noFileList;
    EXPECT_EQ(run.host().call(filterSelectorAbout), noErr);
    EXPECT_EQ(run.host().browsedUrls.size(), c.browsed);
    // An empty queue shows that the dialog read its whole script up to item 1. In the first case
    // items 4 and 5 each open one link and the zeros open none; in the second, item 4 is consumed
    // but nothing is browsed.
    EXPECT_TRUE(run.host().dialogHits.empty());
    EXPECT_EQ(run.host().handleLocks, 0);
  }
}
