// The main window on a real X server: screenshots for the eye, keys, close requests and the
// stored window state.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <cstring>
#include <functional>

#include "editor_fixtures.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "ovapp.h"
#include "ovslider.h"
#include "paramfields.h"
#include "presetfile.h"
#include "presetitem.h"
#include "presets.h"
#include "savepresetdialog.h"
#include "treepaths.h"

namespace {
// How long a window may take to show: a ceiling for a server that never shows it, far above
// what a loaded machine needs.
constexpr int kWindowCeilingMs = 60000;

// Takes the addresses the window asks the desktop to open.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};

// Sets an environment variable (or removes it, given null) for the life of the object.
class EnvironmentChange {
 public:
  EnvironmentChange(const char* name, const QByteArray* value)
      : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name)) {
    if (value) {
      qputenv(name, *value);
    } else {
      qunsetenv(name);
    }
  }
  ~EnvironmentChange() {
    if (had) {
      qputenv(name, old);
    } else {
      qunsetenv(name);
    }
  }

 private:
  const char* name;
  bool had;
  QByteArray old;
};

// Keeps what Qt writes to standard error while it lives.
class QtMessages {
 public:
  QtMessages() : previous(qInstallMessageHandler(keep)) { kept().clear(); }
  ~QtMessages() { qInstallMessageHandler(previous); }
  QString all() const { return kept().join(QLatin1Char('\n')); }

 private:
  static QStringList& kept() {
    static QStringList messages;
    return messages;
  }
  static void keep(QtMsgType, const QMessageLogContext&, const QString& message) { kept() << message; }
  QtMessageHandler previous;
};

class XWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { QSettings().clear(); }
  void TearDown() override { static_cast<OVApp*>(qApp)->window = nullptr; }

  std::unique_ptr<MyMainWindow> show(TestImage& image, bool sized = true) {
    const piParam start = kDefaultParams;
    auto w = std::make_unique<MyMainWindow>(image.width, image.height, image.display.bits(),
                                            static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
                                            image.rowBytes, image.pixelFormat, &start);
    if (sized) w->resize(1400, 900);
    w->show();
    w->raise();
    w->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get(), kWindowCeilingMs));
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get(), kWindowCeilingMs));
    static_cast<OVApp*>(qApp)->window = w.get();
    w->doPreProcessing(true);
    settle();
    return w;
  }

  static void settle() {
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      QTest::qWait(40);
    }
  }

  // Screenshots of the run at twice the scale get their own names.
  static QString screenshotPath(const char* name) {
    QDir().mkpath(QStringLiteral(LUMENO_BUILD_DIR "/tests/screenshots"));
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR");
    return QStringLiteral(LUMENO_BUILD_DIR "/tests/screenshots/") +
           (scale.isEmpty() ? QString() : QStringLiteral("x%1-").arg(scale)) + QString::fromLatin1(name);
  }

  static QImage grab(QWidget& w, const char* name) {
    settle();
    const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
    shot.save(screenshotPath(name));
    return shot;
  }

  // Mean grey of the canvas as the server shows it.
  static double canvasGrey(MyMainWindow& w) {
    OvImage* c = w.canvas();
    const QImage shot = w.screen()
                            ->grabWindow(c->winId(), c->mapTo(&w, QPoint(0, 0)).x(), c->mapTo(&w, QPoint(0, 0)).y(),
                                         c->width(), c->height())
                            .toImage();
    double sum = 0;
    for (int y = 0; y < shot.height(); y += 4) {
      for (int x = 0; x < shot.width(); x += 4) sum += qGray(shot.pixel(x, y));
    }
    return sum / ((shot.height() / 4 + 1) * (shot.width() / 4 + 1));
  }

  // The zoom bar and the Noise sliders say what the canvas shows.
  static void expectZoomControlsFollowCanvas(MyMainWindow& w, const char* when) {
    settle();
    const double z = w.canvas()->zoom;
    const double f = w.canvas()->getFitZoom();
    QString label = w.zoomLabel->text().trimmed();
    ASSERT_TRUE(label.endsWith(QLatin1Char('%'))) << when;
    label.chop(1);
    EXPECT_NEAR(label.toDouble(), z * 100, 0.05) << when;
    EXPECT_EQ(w.zoomFitButton->isEnabled(), z > f + 0.00001) << when;
    EXPECT_EQ(w.zoomOutButton->isEnabled(), z > f + 0.00001) << when;
    EXPECT_EQ(w.zoomInButton->isEnabled(), z < 3.9999) << when;
    EXPECT_EQ(w.sliders.value(QStringLiteral("NK"))->isEnabled(), z > 0.5) << when;
    EXPECT_EQ(!w.warningText->isHidden(), z <= 0.5) << when;
  }

  // Texts of the widgets under root that their widget cuts: labels (one line, or wrapped into
  // their height), check boxes and group box titles, each measured against the room it is given.
  static QStringList cutTexts(QWidget& root) {
    QStringList cut;
    for (QWidget* w : root.findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&root)) continue;
      const QFontMetrics fm = w->fontMetrics();
      auto widest = [&fm](QString text) {
        text.remove(QLatin1Char('&'));
        int m = 0;
        for (const QString& line : text.split(QLatin1Char('\n'))) {
          m = std::max(m, fm.horizontalAdvance(line.trimmed()));
        }
        return m;
      };
      auto report = [&](const QString& text, int need, int room) {
        if (need > room) cut << QStringLiteral("\"%1\" needs %2, has %3").arg(text).arg(need).arg(room);
      };
      if (auto* label = qobject_cast<QLabel*>(w)) {
        if (label->text().isEmpty() || Qt::mightBeRichText(label->text())) continue;
        const QRect room =
            label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        if (label->wordWrap()) {
          const QRect needed = fm.boundingRect(room, Qt::TextWordWrap | int(label->alignment()), label->text());
          report(label->text(), needed.height(), room.height());
          report(label->text(), needed.width(), room.width());
        } else {
          report(label->text(), widest(label->text()), room.width());
        }
      } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.text = box->text();
        const QRect room = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
        report(box->text(), widest(box->text()), room.width());
      } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        report(group->title(), widest(group->title()), group->contentsRect().width());
      }
    }
    return cut;
  }

  EngineBinding binding{QStringLiteral(LUMENO_ENGINE_DIR)};
};
}  // namespace

TEST_F(XWindowTest, ScreenshotsOfTheViewsAndTheCompareKey) {
  TestImage image(photo("astronaut.png").scaled(1200, 1200), kDepth8);
  auto w = show(image);
  grab(*w, "window-fit.png");
  const double fitGrey = canvasGrey(*w);

  OvSlider* brightness = w->sliders.value(QStringLiteral("LB"));
  brightness->updateSlider(1.5);
  emit brightness->sliderChanged(brightness);
  grab(*w, "window-brightness.png");
  const double brighterGrey = canvasGrey(*w);
  EXPECT_GT(brighterGrey, fitGrey + 5);

  w->canvas()->setZoom(2);
  w->zoomChanged();
  QPoint pan(150, 200);
  w->canvas()->updateOrigPositionWithOffset(pan);
  w->doViewChanged();
  EXPECT_EQ(w->zoomLabel->text(), QStringLiteral("200.0%"));
  grab(*w, "window-200-panned.png");

  QTest::keyPress(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->originalButton->isChecked());
  grab(*w, "window-original-space-held.png");
  const double originalGrey = canvasGrey(*w);
  QTest::keyRelease(w.get(), Qt::Key_Space);
  EXPECT_TRUE(w->previewButton->isChecked());
  settle();
  EXPECT_GT(canvasGrey(*w), originalGrey + 5);
}

TEST_F(XWindowTest, EscapeCancelsReturnInAFieldDoesNotAndCloseIsIgnored) {
  TestImage image(400, 300, kDepth8);
  auto w = show(image);
  w->close();
  settle();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->resultCode, -1);

  OvSlider* contrast = w->sliders.value(QStringLiteral("LK"));
  contrast->valueEdit->setFocus();
  settle();
  QTest::keyClicks(contrast->valueEdit, QStringLiteral("1"));
  QTest::keyClick(contrast->valueEdit, Qt::Key_Return);
  settle();
  EXPECT_EQ(w->resultCode, -1);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(double{w->currentParam.contrast}, 1.0);

  QTest::keyClick(w.get(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(w->resultCode, 1);
  EXPECT_FALSE(w->isVisible());
}

TEST_F(XWindowTest, FirstRunOpensExposureAndTheStateIsKept) {
  TestImage image(400, 300, kDepth8);
  {
    auto w = show(image);
    EXPECT_TRUE(w->groupHeaders[0]->isChecked());
    for (int g = 1; g < 4; ++g) EXPECT_FALSE(w->groupHeaders[g]->isChecked()) << g;
    w->groupHeaders[1]->click();
    w->groupHeaders[0]->click();
    w->resize(1300, 850);
    settle();
    w->cancelClicked();
  }
  auto w = show(image, false);
  EXPECT_FALSE(w->groupHeaders[0]->isChecked());
  EXPECT_TRUE(w->groupHeaders[1]->isChecked());
  EXPECT_FALSE(w->groupFrames[1]->isHidden());
  EXPECT_EQ(w->size(), QSize(1300, 850));
}

TEST_F(XWindowTest, ScreenshotsOfThePresetsAndTheSaveDialog) {
  TestImage image(photo("coffee.png"), kDepth8);
  auto w = show(image);
  // The window lists the presets that the build's tree ships.
  Presets* panel = w->presets;
  ASSERT_EQ(panel->presetList->count(), 5);
  panel->updatePresets(true);
  auto* hovered = static_cast<PresetItem*>(panel->presetList->item(3));
  ASSERT_NE(hovered->thumbnail, nullptr);
  panel->doPresetEntered(hovered);
  panel->doPresetClicked(hovered);
  EXPECT_EQ(double{w->currentParam.saturation}, double{hovered->params.saturation});
  grab(*w, "window-presets-hovered.png");

  OvSavePresetDialog dialog;
  dialog.nameEdit->setText(QStringLiteral("My Coffee"));
  dialog.descriptionEdit->setPlainText(QStringLiteral("Warm and crisp."));
  dialog.alsoGoodForChecks[4]->setChecked(true);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kWindowCeilingMs));
  settle();
  EXPECT_FALSE(grab(dialog, "save-preset-dialog.png").isNull());
  dialog.reject();
}

TEST_F(XWindowTest, TheZoomBarFollowsEveryZoomOfTheCanvas) {
  // Wide, so that the canvas's width sets the fit zoom.
  TestImage image(photo("astronaut.png").scaled(3600, 1200), kDepth8);
  auto w = show(image);
  expectZoomControlsFollowCanvas(*w, "first shown");

  w->moveLeftSplitter();
  expectZoomControlsFollowCanvas(*w, "presets pane collapsed");
  grab(*w, "window-presets-collapsed.png");
  w->moveLeftSplitter();
  expectZoomControlsFollowCanvas(*w, "presets pane restored");
  EXPECT_TRUE(w->zoomFitButton->isEnabled()) << "the canvas kept the wider pane's fit zoom";
  grab(*w, "window-presets-restored.png");
  w->zoomFit();
  expectZoomControlsFollowCanvas(*w, "fit again");

  // A window made smaller than the image at 100 % and back larger: the fit zoom moves both ways.
  w->zoomIn();
  w->resize(1100, 700);
  expectZoomControlsFollowCanvas(*w, "smaller window");
  w->resize(1600, 1000);
  expectZoomControlsFollowCanvas(*w, "larger window");
  w->moveRightSplitter();
  expectZoomControlsFollowCanvas(*w, "controls pane collapsed");
  w->moveRightSplitter();
  expectZoomControlsFollowCanvas(*w, "controls pane restored");
}

// Every text of the window with all four groups open and the Noise warning showing, of the
// Save Preset dialog and of the preferences, at this platform's default font; the suite also
// runs at twice the scale.
TEST_F(XWindowTest, NoTextIsCutOff) {
  TestImage image(photo("astronaut.png").scaled(4000, 4000), kDepth8);
  auto w = show(image);
  for (int g = 0; g < 4; ++g) {
    if (!w->groupHeaders[g]->isChecked()) w->groupHeaders[g]->click();
  }
  settle();
  ASSERT_TRUE(w->warningText->isVisibleTo(w.get()));
  w->paramScrollArea->ensureWidgetVisible(w->warningText);
  grab(*w, "window-all-groups.png");
  EXPECT_EQ(cutTexts(*w).join(QStringLiteral("; ")).toStdString(), "");

  OvSavePresetDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, kWindowCeilingMs));
  grab(dialog, "save-preset-dialog-empty.png");
  EXPECT_EQ(cutTexts(dialog).join(QStringLiteral("; ")).toStdString(), "");
  dialog.reject();
}

// At 100 % one pixel of the view image is one pixel of the screen, also where a logical pixel
// is two of them: the canvas as the server shows it matches the view image pixel for pixel.
TEST_F(XWindowTest, At100PercentThePreviewIsDrawnPixelForPixel) {
  TestImage image(photo("astronaut.png"), kDepth8);
  auto w = show(image);
  w->zoom100();
  settle();
  OvImage& c = *w->canvas();
  ASSERT_NEAR(c.zoom, 1.0, 1e-9);
  const QImage shot = grab(*w, "window-100.png");
  const double ratio = static_cast<double>(shot.width()) / w->width();
  EXPECT_NEAR(ratio, c.devicePixelRatioF(), 0.01);
  const QPoint canvasAt = c.mapTo(w.get(), QPoint(0, 0)) * ratio;
  const QImage& view = *w->imageData->viewImage;
  double difference = 0;
  int samples = 0;
  const QRect seen = c.getViewImageRect();
  for (int y = seen.top() + 8; y < seen.bottom() - 8; y += 3) {
    for (int x = seen.left() + 8; x < seen.right() - 8; x += 3) {
      const QPoint device = c.transformFromImageToDeviceCoordinates(QPoint(x, y)) + canvasAt;
      const QRgb a = shot.pixel(device);
      const QRgb b = view.pixel(x, y);
      difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
      ++samples;
    }
  }
  ASSERT_GT(samples, 1000);
  EXPECT_LT(difference / samples / 3, 1.0) << "mean difference per channel";
}

TEST_F(XWindowTest, UsersGuideOpensTheShippedGuide) {
  TestImage image(400, 300, kDepth8);
  auto w = show(image);
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  for (QAction* action : w->menu->actions()) {
    if (action->text() == QStringLiteral("Users Guide...")) action->trigger();
  }
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  ASSERT_EQ(catcher.opened.size(), 1);
  const QString path = catcher.opened.front().toLocalFile();
  // The guide that this build ships, not one of another tree that happens to lie above it.
  const QFileInfo shipped(QStringLiteral(LUMENO_BUILD_DIR "/share/lumeno4/user-guide.html"));
  ASSERT_TRUE(shipped.exists()) << shipped.filePath().toStdString();
  EXPECT_EQ(QFileInfo(path).canonicalFilePath().toStdString(), shipped.canonicalFilePath().toStdString());
  QFile guide(path);
  ASSERT_TRUE(guide.open(QIODevice::ReadOnly)) << path.toStdString();
  const QString text = QString::fromUtf8(guide.readAll());
  // A guide for the user: the slider groups, the keys and the places of presets and settings.
  for (const char* part : {"Exposure", "Details", "Color", "Noise", "Ctrl+Z", "Space", "lumeno4/presets",
                           "OrvaneLabs/orvanelumeno4.conf", "lumeno4-action.txt"}) {
    EXPECT_TRUE(text.contains(QLatin1String(part))) << part;
  }
}

// Where the desktop cannot open the guide, a box says why and gives its path to open by hand:
// on the test's own display with no program for HTML files (PATH holds neither xdg-open nor a
// browser, and no sandbox portal is in reach), and with the guide missing from the tree (then
// nothing is handed to the desktop at all).
TEST_F(XWindowTest, AUsersGuideThatCannotBeOpenedIsToldWithItsPath) {
  TestImage image(400, 300, kDepth8);
  auto w = show(image);
  {
    QTemporaryDir emptyBin;
    const QByteArray noPrograms = emptyBin.path().toLocal8Bit();
    EnvironmentChange path("PATH", &noPrograms);
    EnvironmentChange snap("SNAP", nullptr);
    EnvironmentChange flatpak("FLATPAK_ID", nullptr);
    QtMessages qt;
    MessageAnswer ok(QMessageBox::Ok);
    for (QAction* action : w->menu->actions()) {
      if (action->text() == QStringLiteral("Users Guide...")) action->trigger();
    }
    // The road this test is about, and not one of another platform's that fails as well.
    EXPECT_TRUE(qt.all().contains(QStringLiteral("Unable to detect a launcher"))) << qt.all().toStdString();
    EXPECT_TRUE(ok.shown.contains(QStringLiteral("no program set up to open HTML files"))) << ok.shown.toStdString();
    EXPECT_TRUE(ok.shown.contains(userGuidePath())) << ok.shown.toStdString();
    ASSERT_TRUE(QFileInfo(userGuidePath()).isFile());
  }
  QTemporaryDir tree;
  const QString missing = tree.filePath(QStringLiteral("a&b <tree>/share/lumeno4/user-guide.html"));
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  MessageAnswer ok(QMessageBox::Ok);
  w->openUserGuide(missing);
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  EXPECT_TRUE(catcher.opened.isEmpty());
  EXPECT_TRUE(ok.shown.contains(QStringLiteral("missing from the installation: ") + missing)) << ok.shown.toStdString();
}

// After a click on a preset the list has the focus; the window's keys still act, and the list
// marks the preset last applied and no other: a key is no search of the names, keys that move
// the current row apply it, and a press that ends in no click leaves the mark where it was.
TEST_F(XWindowTest, AfterAClickOnAPresetTheKeysActAndTheListMarksOnlyTheAppliedPreset) {
  TestImage image(400, 300, kDepth8);
  auto w = show(image);
  PresetList* list = w->presets->presetList;
  QWidget* rows = list->viewport();
  const auto named = [list](const char* name) {
    const QList<QListWidgetItem*> found = list->findItems(QString::fromLatin1(name), Qt::MatchExactly);
    return found.isEmpty() ? nullptr : found.front();
  };
  const auto at = [list](QListWidgetItem* item) {
    list->scrollToItem(item);
    return list->visualItemRect(item).center();
  };
  const auto expectMarked = [&](QListWidgetItem* item, const std::string& when) {
    EXPECT_EQ(list->currentItem(), item) << when;
    EXPECT_EQ(list->selectedItems(), QList<QListWidgetItem*>{item}) << when;
    piParam applied = static_cast<PresetItem*>(item)->params;
    keepWithinRanges(applied);
    EXPECT_EQ(std::memcmp(&w->currentParam, &applied, sizeof applied), 0) << when << ": the sliders' set";
  };
  QListWidgetItem* crisp = named("Crisp Details");
  ASSERT_NE(crisp, nullptr);
  ASSERT_NE(named("Natural Boost"), nullptr);
  QTest::mouseClick(rows, Qt::LeftButton, Qt::NoModifier, at(crisp));
  ASSERT_EQ(QApplication::focusWidget(), list);
  expectMarked(crisp, "the click");

  struct State {
    double zoom;
    int viewMode;
    bool original;
    bool groups[4];
  };
  const auto state = [&w] {
    State s{w->canvas()->zoom, w->viewMode, w->originalButton->isChecked(), {}};
    for (int g = 0; g < 4; ++g) s.groups[g] = w->groupHeaders[g]->isChecked();
    return s;
  };
  const auto toggles = [](int g) { return [g](const State& a, const State& b) { return a.groups[g] != b.groups[g]; }; };
  const struct {
    Qt::Key key;
    const char* name;
    std::function<bool(const State&, const State&)> acted;
  } keys[] = {
      {Qt::Key_Plus, "+", [](const State& a, const State& b) { return b.zoom > a.zoom; }},
      {Qt::Key_Minus, "-", [](const State& a, const State& b) { return b.zoom < a.zoom; }},
      {Qt::Key_1, "1", [](const State&, const State& b) { return b.viewMode == 0 && b.original; }},
      {Qt::Key_2, "2",
       [](const State& a, const State& b) { return a.viewMode == 0 && b.viewMode == 1 && !b.original; }},
      {Qt::Key_E, "E", toggles(0)},
      {Qt::Key_D, "D", toggles(1)},
      {Qt::Key_C, "C", toggles(2)},
      {Qt::Key_N, "N", toggles(3)},
  };
  for (const auto& k : keys) {
    // Each key on its own, as a user types it: a list's search joins the keys of one burst.
    QTest::qWait(QApplication::keyboardInputInterval() + 100);
    const State before = state();
    QTest::keyClick(QApplication::focusWidget(), k.key);
    settle();
    EXPECT_TRUE(k.acted(before, state())) << "key " << k.name;
    expectMarked(crisp, std::string("key ") + k.name);
  }

  const int last = list->count() - 1;
  const struct {
    Qt::Key key;
    const char* name;
    int row;
  } moves[] = {{Qt::Key_Down, "Down", list->row(crisp) + 1},
               {Qt::Key_End, "End", last},
               {Qt::Key_Home, "Home", 0},
               {Qt::Key_PageDown, "PageDown", -1}};
  QListWidgetItem* applied = crisp;
  for (const auto& m : moves) {
    QTest::keyClick(QApplication::focusWidget(), m.key);
    settle();
    if (m.row >= 0) {
      EXPECT_EQ(list->currentRow(), m.row) << m.name;
    }
    EXPECT_NE(list->currentItem(), applied) << m.name << " moves the current row";
    applied = list->currentItem();
    expectMarked(applied, m.name);
  }

  // Presses that end in no click.
  QListWidgetItem* other = list->item(list->row(applied) == 0 ? 1 : 0);
  QListWidgetItem* third = list->item(list->row(applied) == 2 ? 3 : 2);
  const QPoint from = at(other);
  const QPoint to = at(third);
  QTest::mousePress(rows, Qt::LeftButton, Qt::NoModifier, from);
  QMouseEvent drag(QEvent::MouseMove, QPointF(to), rows->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(rows, &drag);
  QTest::mouseRelease(rows, Qt::LeftButton, Qt::NoModifier, to);
  settle();
  expectMarked(applied, "a press dragged to another row");
  QTest::mouseClick(rows, Qt::RightButton, Qt::NoModifier, at(other));
  settle();
  expectMarked(applied, "a right click");

  // A right press as the server delivers it, through the window: the window's small menu
  // ("What's This?") opens on the press and takes the release, so the list sees the press alone.
  // Export then writes the preset marked.
  bool menuOpened = false;
  QTimer menuCloser;
  QObject::connect(&menuCloser, &QTimer::timeout, [&menuOpened] {
    QWidget* menu = QApplication::activePopupWidget();
    if (!menu) return;
    menuOpened = true;
    QTest::mouseRelease(menu->windowHandle(), Qt::RightButton, Qt::NoModifier, QPoint(-4, -4));
    menu->close();
  });
  menuCloser.start(20);
  QTest::mousePress(w->windowHandle(), Qt::RightButton, Qt::NoModifier, rows->mapTo(w.get(), at(other)));
  settle();
  menuCloser.stop();
  EXPECT_TRUE(menuOpened);
  expectMarked(applied, "a right press that opens the menu");
  QTemporaryDir folder;
  const QString exported = folder.filePath(QStringLiteral("exported.ovp"));
  ASSERT_TRUE(w->presets->exportPresetTo(exported));
  QListWidget readBack;
  PresetReader reader(QStringLiteral("OrvaneLumeno"), &readBack);
  ASSERT_EQ(reader.readFile(exported), 1);
  EXPECT_EQ(readBack.item(0)->text().toStdString(), applied->text().toStdString()) << "the preset exported";
}

#include "test_window.moc"
