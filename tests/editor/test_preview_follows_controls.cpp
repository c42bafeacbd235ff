// Whatever way a change reaches the window (a typed value, a key, a history step, a preset,
// during a render or together with other input), the last preview is rendered from the
// parameters the controls show, and OK writes exactly the set that the host records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <vector>

#include "editor_fixtures.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "ovslider.h"
#include "paramfields.h"
#include "presets.h"

namespace {
// What the engine was asked for: the mode and the float arguments (radii and exponents
// derived from the parameters included).
struct EngineArgs {
  int processingMode;
  std::vector<float> values;
  int useDenoise;
};

EngineArgs argsOf(const FakeFilterCall& c) {
  return {c.processingMode, std::vector<float>(c.values, c.values + 20), c.useDenoise};
}

// The engine's arguments for a set, as any render of that set would pass them.
EngineArgs replayArgs(MyMainWindow& w, const piParam& p, int type) {
  unsigned char src[64] = {}, dst[64] = {};
  w.imageData->procImData(&p, w.pixelFormat, 1, 1, src, 16, dst, 16, 1, false, type);
  return argsOf(fakeState()->filter);
}

// The set the controls show: each slider's value and the two check boxes.
piParam shownByControls(MyMainWindow& w) {
  piParam p = w.currentParam;
  for (int i = 0; i < 18; ++i) setRealField(p, i, w.sliders.value(QString::fromLatin1(kParamKeys[i + 1]))->value);
  if ((p.processingMode != 0) != w.modeCheck->isChecked()) p.processingMode = w.modeCheck->isChecked();
  if ((p.useDenoise != 0) != w.denoiseCheck->isChecked()) p.useDenoise = w.denoiseCheck->isChecked();
  return p;
}

void settle() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::processEvents();
    QTest::qWait(20);
  }
}

// A key whose shortcut clicks a button does so by an animated click, on a timer.
void waitForAnimatedClick() { QTest::qWait(250); }

void typeInto(OvSlider* s, const char* text) {
  s->valueEdit->setFocus();
  s->valueEdit->selectAll();
  QTest::keyClicks(s->valueEdit, QString::fromLatin1(text));
}

class PreviewFollowsControls : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    resetFakeState();
  }

  std::unique_ptr<MyMainWindow> makeWindow() {
    auto w = std::make_unique<MyMainWindow>(image.width, image.height, image.display.bits(),
                                            static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
                                            image.rowBytes, image.pixelFormat, &kDefaultParams);
    w->resize(1280, 800);
    w->show();
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    w->presets->loadPresets({QStringLiteral(LUMENO_BUILD_DIR "/share/lumeno4/presets")},
                            QStringLiteral("OrvaneLumeno"));
    w->doPreProcessing(true);
    settle();
    return w;
  }

  // The preview last rendered is of the set the controls show.
  void expectPreviewFollowsControls(MyMainWindow& w, const std::string& when) {
    settle();
    const EngineArgs preview = argsOf(fakeState()->filter);
    ASSERT_NE(fakeState()->filter.image.dst, image.pixels.data()) << when;
    const EngineArgs shown = replayArgs(w, shownByControls(w), OvImageData::FullRender);
    EXPECT_EQ(preview.values, shown.values) << when;
    EXPECT_EQ(preview.processingMode, shown.processingMode) << when;
  }

  // Ctrl+Return writes the photograph of the set the controls show, and the window leaves the
  // same set for the host's record.
  void expectResultIsRecorded(MyMainWindow& w, const std::string& when) {
    const EngineArgs shown = replayArgs(w, shownByControls(w), OvImageData::FullRender);
    QTest::keyClick(&w, Qt::Key_Return, Qt::ControlModifier);
    for (int i = 0; i < 200 && w.resultCode == -1; ++i) QTest::qWait(25);
    ASSERT_EQ(w.resultCode, 0) << when;
    settle();
    const FakeFilterCall written = fakeState()->filter;
    ASSERT_EQ(written.image.dst, image.pixels.data()) << when << ": a render after OK's";
    EXPECT_EQ(argsOf(written).values, shown.values) << when;
    const piParam recorded = w.currentParam;
    const EngineArgs replay = replayArgs(w, recorded, OvImageData::FullRender);
    EXPECT_EQ(argsOf(written).values, replay.values) << when;
    EXPECT_EQ(written.processingMode, replay.processingMode) << when;
    EXPECT_EQ(written.useDenoise, replay.useDenoise) << when;
  }

  EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
  TestImage image{64, 48, kDepth8};
};

struct Change {
  const char* name;
  std::function<void(MyMainWindow&)> act;
  // False where the controls show a value that no change has applied yet: only OK takes it.
  bool applied = true;
};

OvSlider* brightness(MyMainWindow& w) { return w.sliders.value(QStringLiteral("LB")); }

void typeAndReturn(MyMainWindow& w) {
  typeInto(brightness(w), "0.9");
  QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Return);
}

// A slider step and Undo delivered together, as input held back during a render arrives.
void stepAndUndo(MyMainWindow& w) {
  QTest::keyClick(brightness(w), Qt::Key_BracketRight);
  w.undoButton->click();
}

const Change kChanges[] = {
    {"a typed value and Return", typeAndReturn},
    {"a typed value and focus leaving the field",
     [](MyMainWindow& w) {
       typeInto(brightness(w), "0.9");
       w.sliders.value(QStringLiteral("LK"))->valueEdit->setFocus(Qt::TabFocusReason);
     }},
    {"a typed value and OK at once", [](MyMainWindow& w) { typeInto(brightness(w), "0.9"); }, false},
    {"a field left empty and Return",
     [](MyMainWindow& w) {
       typeInto(brightness(w), "0.9");
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Return);
       typeInto(brightness(w), "-");
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Return);
     }},
    {"Ctrl+Z in the focused field",
     [](MyMainWindow& w) {
       typeInto(brightness(w), "0.7");
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Return);
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Z, Qt::ControlModifier);
       waitForAnimatedClick();
     }},
    {"Ctrl+Z in the focused field after typing without Return",
     [](MyMainWindow& w) {
       typeInto(brightness(w), "0.7");
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Return);
       typeInto(brightness(w), "1.5");
       QTest::keyClick(brightness(w)->valueEdit, Qt::Key_Z, Qt::ControlModifier);
       waitForAnimatedClick();
     }},
    {"a slider step and Undo in one batch", stepAndUndo},
    {"Undo and Redo and a step in one batch",
     [](MyMainWindow& w) {
       QTest::keyClick(brightness(w), Qt::Key_BracketRight);
       settle();
       w.undoButton->click();
       w.redoButton->click();
       QTest::keyClick(w.sliders.value(QStringLiteral("LK")), Qt::Key_BracketLeft);
       w.undoButton->click();
     }},
    {"Reset All and Undo in one batch",
     [](MyMainWindow& w) {
       QTest::keyClick(brightness(w), Qt::Key_BracketRight);
       settle();
       w.resetAllButton->click();
       w.undoButton->click();
     }},
    {"I Feel Lucky and Undo in one batch",
     [](MyMainWindow& w) {
       w.luckyButton->click();
       w.undoButton->click();
     }},
    {"a step and Undo while a render runs",
     [](MyMainWindow& w) {
       // The fake engine reports progress, and the progress display lets timers in.
       QTimer::singleShot(0, &w, [&w] { stepAndUndo(w); });
       w.doViewChanged();
     }},
    {"a typed value and Return while a render runs",
     [](MyMainWindow& w) {
       QTimer::singleShot(0, &w, [&w] { typeAndReturn(w); });
       w.doViewChanged();
     }},
};
}  // namespace

TEST_F(PreviewFollowsControls, AfterEveryKindOfChange) {
  for (const Change& change : kChanges) {
    auto w = makeWindow();
    change.act(*w);
    if (change.applied) expectPreviewFollowsControls(*w, change.name);
    expectResultIsRecorded(*w, change.name);
  }
}

TEST_F(PreviewFollowsControls, AfterEachPreset) {
  const int rows = makeWindow()->presets->presetList->count();
  ASSERT_GT(rows, 0);
  for (int row = 0; row < rows; ++row) {
    auto w = makeWindow();
    QListWidget* list = w->presets->presetList;
    QListWidgetItem* item = list->item(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(item).center());
    expectPreviewFollowsControls(*w, item->text().toStdString());
    expectResultIsRecorded(*w, item->text().toStdString());
  }
}

// Input that reaches the window once OK has begun, while its render pumps events or before
// the event loop ends, changes neither the photograph written nor the set recorded.
TEST_F(PreviewFollowsControls, InputAfterOkChangesNothing) {
  const auto lateInput = [](MyMainWindow& w) {
    QTest::keyClick(brightness(w), Qt::Key_BracketRight);
    QListWidget* list = w.presets->presetList;
    list->setCurrentRow(0);
    w.presets->doPresetClicked(list->item(0));
  };
  for (bool duringRender : {true, false}) {
    auto w = makeWindow();
    if (duringRender) QTimer::singleShot(0, w.get(), [&w, lateInput] { lateInput(*w); });
    w->okClicked();
    if (!duringRender) lateInput(*w);
    settle();
    const FakeFilterCall written = fakeState()->filter;
    ASSERT_EQ(written.image.dst, image.pixels.data()) << duringRender << ": a render after OK's";
    EXPECT_EQ(argsOf(written).values, replayArgs(*w, w->currentParam, OvImageData::FullRender).values) << duringRender;
    EXPECT_EQ(double{w->currentParam.brightness}, 0.0) << duringRender;
  }
}
