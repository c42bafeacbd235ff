/*
 * Drives the undo and redo stacks of an image object bound to a fake engine, so that both the
 * stacks and the render a step brings about can be checked. The fixture gives the object a small
 * image first. The top of undoStack is the state in force, which is why a single entry leaves
 * nothing to undo.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "editor_fixtures.h"
#include "imagedata.h"
#include "paramhistory.h"

namespace {
piParam withContrast(double c) {
  piParam p = kDefaultParams;
  p.contrast = c;
  return p;
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.setup(image.width, image.height, image.display.bits(), static_cast<int>(image.display.bytesPerLine()),
               image.pixels.data(), image.rowBytes, image.pixelFormat);
    QRect all(0, 0, image.width, image.height);
    data.setInRectDec(all, 1);
  }
  ParamHistory& history() { return *data.history; }
  EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
  TestImage image{32, 24, kDepth8};
  OvImageData data{nullptr};
};
}  // namespace

TEST_F(HistoryTest, UndoRedoAndStatus) {
  resetFakeState();
  history().add(withContrast(0));
  EXPECT_EQ(history().status(), 0);
  EXPECT_EQ(history().undo(), 0);
  history().add(withContrast(1));
  EXPECT_EQ(history().status(), 1);
  EXPECT_EQ(history().undo(), 1);
  // Status is 0 with nothing to step to, 1 with an undo and 2 here, with a redo alone.
  EXPECT_EQ(history().status(), 2);
  // The undo renders the start state, on the event loop's next turn like every change.
  QCoreApplication::processEvents();
  EXPECT_EQ(fakeState()->filter.values[2], 0.0f);
  EXPECT_EQ(history().redo(), 1);
  EXPECT_EQ(history().status(), 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(fakeState()->filter.values[2], 1.0f);
  EXPECT_EQ(history().redo(), 0);
}

TEST_F(HistoryTest, NewStateDropsRedoAndUndoReturnsToThePreviousOne) {
  history().add(withContrast(0));
  history().add(withContrast(1));  // A
  history().add(withContrast(2));  // B
  history().undo();
  history().add(withContrast(3));  // C
  EXPECT_EQ(history().status(), 1);
  history().undo();
  // Undo took B off, C dropped it from redo, and this undo takes C off, which leaves A on top.
  EXPECT_EQ(double{history().undoStack.top().contrast}, 1.0);
}

TEST_F(HistoryTest, KeepsTheFirstThousandStates) {
  for (int i = 0; i < 1000; ++i) history().add(withContrast(i));
  history().undo();
  history().add(withContrast(-1));
  // 1000 - 1 undone + 1 new is the limit again, so the next add is not stored.
  EXPECT_EQ(history().undoStack.size(), 999u + 1u);
  history().add(withContrast(-2));
  EXPECT_EQ(history().undoStack.size(), 1000u);
  EXPECT_EQ(double{history().undoStack.top().contrast}, -1.0);
  EXPECT_TRUE(history().redoStack.empty());
}
