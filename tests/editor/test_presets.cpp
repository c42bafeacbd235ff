// The presets panel over temporary preset folders, the save dialog and the preferences dialog;
// message boxes are answered by the test.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "editor_fixtures.h"
#include "exchange/paramranges.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "paramfields.h"
#include "preferencesdialog.h"
#include "presetfile.h"
#include "presetitem.h"
#include "presets.h"
#include "savepresetdialog.h"

namespace {
void writePreset(const QString& path, const QString& name, bool modifiable, double contrast) {
  PresetItem preset(nullptr, PresetItem::kType);
  preset.name = name;
  preset.params = kDefaultParams;
  preset.params.contrast = contrast;
  ASSERT_TRUE(PresetWriter(nullptr).writeXmlFile(path, &preset));
  if (!modifiable) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray text = f.readAll().replace("Mod=\"1\"", "Mod=\"0\"");
    f.close();
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
  }
}

// Answers the file dialogs that the panel opens, as a user types into them: the first gets
// `typed` in its name field, in `folder`, and is accepted; a dialog still open after that (its
// replace question answered No) is cancelled, and so is every dialog when `typed` is empty. It
// notes whether the window's space key (which switches the view) was on while one was open.
class FileDialogAnswer {
 public:
  FileDialogAnswer(const MyMainWindow& window, const QString& folder, const QString& typed) {
    QObject::connect(&timer, &QTimer::timeout, [this, &window, folder, typed] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      spaceKeyOn |= window.spaceKeyEnabled;
      if (dialog != answered) {
        answered = dialog;
        ++opened;
        if (!typed.isEmpty()) {
          dialog->setDirectory(folder);
          dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(typed);
          static_cast<QDialog*>(dialog)->accept();
          return;
        }
      } else {
        stayedOpen = true;
      }
      dialog->reject();
    });
    timer.start(5);
  }
  int opened = 0;
  bool stayedOpen = false;
  bool spaceKeyOn = false;

 private:
  QPointer<QFileDialog> answered;
  QTimer timer;
};

// Answers the Save dialog that the panel opens as a user does: types `typed` into the name
// field key by key, which takes only what its check lets through, and clicks OK where it can;
// a dialog opened again after that (the name refused) is cancelled.
class SaveDialogAnswer {
 public:
  explicit SaveDialogAnswer(const QString& typed) {
    QObject::connect(&timer, &QTimer::timeout, [this, typed] {
      auto* dialog = qobject_cast<OvSavePresetDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog == answered) return;
      answered = dialog;
      if (++opened > 1) {
        dialog->reject();
        return;
      }
      // Key by key; a letter beyond ASCII comes as the text its key types.
      for (const QChar c : typed) {
        if (c.unicode() < 128) {
          QTest::keyClick(dialog->nameEdit, c.toLatin1());
        } else {
          QTest::sendKeyEvent(QTest::Click, dialog->nameEdit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
      }
      field = dialog->nameEdit->text();
      QPushButton* ok = dialog->buttonBox->button(QDialogButtonBox::Ok);
      if (ok->isEnabled()) {
        ok->click();
      } else {
        dialog->reject();
      }
    });
    timer.start(5);
  }
  int opened = 0;
  QString field;  // the name field's text once typed

 private:
  QPointer<OvSavePresetDialog> answered;
  QTimer timer;
};

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PresetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings().clear();
    resetFakeState();
    writePreset(shipped.filePath(QStringLiteral("Warm.ovp")), QStringLiteral("Warm"), false, 1);
    writePreset(mine.filePath(QStringLiteral("Soft_Glow.ovp")), QStringLiteral("Soft Glow"), true, 2);
    EXPECT_EQ(open(), 2);
  }
  // A new window on the test's folders, as the next run of the editor lists them; returns the
  // number of presets listed.
  int open() {
    window = std::make_unique<MyMainWindow>(image.width, image.height, image.display.bits(),
                                            static_cast<int>(image.display.bytesPerLine()), image.pixels.data(),
                                            image.rowBytes, image.pixelFormat, &kDefaultParams);
    panel = window->presets;
    // The window has listed the presets of the build's tree; these tests use folders of their own.
    panel->presetList->clear();
    panel->presetCount = 0;
    const int listed = panel->loadPresets({shipped.path(), mine.path()}, QStringLiteral("OrvaneLumeno"));
    panel->updatePresets(false);
    return listed;
  }
  PresetItem* row(int i) { return static_cast<PresetItem*>(panel->presetList->item(i)); }
  int rows() { return panel->presetList->count(); }
  Presets::SaveOutcome save(const QString& name) {
    OvSavePresetDialog dialog;
    dialog.nameEdit->setText(name);
    dialog.okClicked();
    return panel->savePreset(dialog);
  }

  EngineBinding binding{QStringLiteral(LUMENO_FAKE_ENGINE_DIR)};
  QTemporaryDir shipped, mine, elsewhere;
  TestImage image{1000, 500, kDepth8};
  std::unique_ptr<MyMainWindow> window;
  Presets* panel = nullptr;
};
}  // namespace

TEST_F(PresetsTest, SavingNewAndOverwrittenPresets) {
  window->currentParam.contrast = 3;
  EXPECT_EQ(save(QStringLiteral("  New   Look  ")), Presets::SaveOutcome::Done);
  ASSERT_EQ(rows(), 3);
  EXPECT_EQ(row(2)->name, QStringLiteral("New Look"));
  EXPECT_EQ(row(2)->filePath, mine.filePath(QStringLiteral("New_Look.ovp")));
  EXPECT_TRUE(QFile::exists(row(2)->filePath));
  EXPECT_NE(row(2)->thumbnail, nullptr);
  EXPECT_EQ(row(2)->category, QStringLiteral("MyOrvane"));

  {
    MessageAnswer no(QMessageBox::No);
    EXPECT_EQ(save(QStringLiteral("Soft Glow")), Presets::SaveOutcome::Done);
    EXPECT_EQ(no.text, QStringLiteral("<p>The preset name already exists. Do you want to overwrite it?"));
    EXPECT_EQ(rows(), 3);
    EXPECT_FALSE(row(1)->isHidden());
  }
  {
    MessageAnswer yes(QMessageBox::Yes);
    EXPECT_EQ(save(QStringLiteral("Soft Glow")), Presets::SaveOutcome::Done);
    ASSERT_EQ(rows(), 4);
    EXPECT_EQ(double{row(1)->params.contrast}, 3.0);  // the new row takes the old one's place
    EXPECT_TRUE(row(2)->isHidden());
  }
  // Letter case counts: a second preset.
  EXPECT_EQ(save(QStringLiteral("soft glow")), Presets::SaveOutcome::Done);
  EXPECT_EQ(rows(), 5);
}

TEST_F(PresetsTest, RefusedNamesAskAgain) {
  {
    MessageAnswer ok(QMessageBox::Ok);
    EXPECT_EQ(save(QStringLiteral("   ")), Presets::SaveOutcome::AskAgain);
    EXPECT_EQ(ok.text, QStringLiteral("<p>The preset name is empty. Please enter a preset name."));
  }
  {
    MessageAnswer ok(QMessageBox::Ok);
    EXPECT_EQ(save(QStringLiteral("Warm")), Presets::SaveOutcome::AskAgain);
    EXPECT_EQ(ok.text,
              QStringLiteral("<p>The preset name you entered is a predefined preset. Please use another name."));
  }
  // "Soft_Glow" is another name, whose file is Soft Glow's (or was, until another program
  // removed it): a new preset, in a file of its own, asked about nothing.
  for (const bool removed : {false, true}) {
    if (removed) {
      QFile::remove(mine.filePath(QStringLiteral("Soft_Glow_2.ovp")));
      open();
      QFile::remove(mine.filePath(QStringLiteral("Soft_Glow.ovp")));
    }
    {
      MessageAnswer no(QMessageBox::No);
      EXPECT_EQ(save(QStringLiteral("Soft_Glow")), Presets::SaveOutcome::Done) << removed;
      EXPECT_TRUE(no.text.isEmpty()) << removed << ": " << no.shown.toStdString();
    }
    ASSERT_EQ(rows(), 3) << removed;
    EXPECT_EQ(row(2)->name, QStringLiteral("Soft_Glow"));
    EXPECT_EQ(row(2)->filePath, mine.filePath(QStringLiteral("Soft_Glow_2.ovp"))) << removed;
    QListWidget check;
    PresetReader fresh(QStringLiteral("OrvaneLumeno"), &check);
    ASSERT_EQ(fresh.readFile(mine.filePath(QStringLiteral("Soft_Glow.ovp"))), removed ? 0 : 1);
    if (!removed) {
      EXPECT_EQ(static_cast<PresetItem*>(check.item(0))->name, QStringLiteral("Soft Glow"));
    }
  }
}

TEST_F(PresetsTest, FailedWriteRestoresTheList) {
  panel->presetFolder = QStringLiteral("/dev/null/presets");
  {
    // The overwrite question first, then the failure message.
    MessageAnswer answers({QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(save(QStringLiteral("Soft Glow")), Presets::SaveOutcome::Done);
    EXPECT_EQ(rows(), 2);
    EXPECT_FALSE(row(1)->isHidden());
  }
  // A new preset: a folder that takes no file is no file name taken, to try the next one for.
  MessageAnswer ok(QMessageBox::Ok);
  EXPECT_EQ(save(QStringLiteral("New")), Presets::SaveOutcome::Done);
  EXPECT_EQ(ok.text, QStringLiteral("<h3>Save Preset Failed</h3><p>Failed to save the preset."));
  EXPECT_EQ(rows(), 2);
}

// Another program may remove a preset's file, or put something else in its place, while the
// editor runs. A file gone already counts as removed: Save over and Delete carry on. One that
// cannot be removed (a folder in its place, which unlink refuses even to root) leaves the
// preset listed as it was and says why, and no new file is left behind.
TEST_F(PresetsTest, APresetFileChangedByAnotherProgramLosesNoPreset) {
  const QString old = mine.filePath(QStringLiteral("old glow.ovp"));
  const QString incoming = elsewhere.filePath(QStringLiteral("new glow.ovp"));
  writePreset(incoming, QStringLiteral("Glow"), true, 0.5);
  const auto glow = [this]() -> PresetItem* {
    for (int i = 0; i < rows(); ++i) {
      if (!row(i)->isHidden() && row(i)->name == QStringLiteral("Glow")) return row(i);
    }
    return nullptr;
  };
  struct Case {
    const char* change;
    bool folderInPlace;  // else the file is gone
    std::function<void()> make;
    std::vector<QMessageBox::StandardButton> answers;
    const char* lastBox;  // "": none
    QStringList filesAfter;
    double glowAfter;  // the settings of the "Glow" shown; 0: none shown
  } cases[] = {
      {"Save over",
       false,
       [&] { save(QStringLiteral("Glow")); },
       {QMessageBox::Yes, QMessageBox::Ok},
       "The preset name already exists",
       {"Glow.ovp", "Soft_Glow.ovp"},
       3},
      {"Save over",
       true,
       [&] { save(QStringLiteral("Glow")); },
       {QMessageBox::Yes, QMessageBox::Ok},
       "Save Preset Failed",
       {"Soft_Glow.ovp", "old glow.ovp"},
       -1},
      {"Delete", false, [&] { panel->doDeletePreset(); }, {QMessageBox::Ok}, "", {"Soft_Glow.ovp"}, 0},
      {"Import, replacing it",
       true,
       [&] { EXPECT_FALSE(panel->importPresetFile(incoming)); },
       {QMessageBox::Yes, QMessageBox::Ok},
       "Import Preset Failed",
       {"Soft_Glow.ovp", "old glow.ovp"},
       -1},
  };
  for (const Case& k : cases) {
    const std::string when = std::string(k.change) + (k.folderInPlace ? ", a folder in its place" : ", file gone");
    QDir(old).removeRecursively();
    QFile::remove(mine.filePath(QStringLiteral("Glow.ovp")));
    writePreset(old, QStringLiteral("Glow"), true, -1);
    open();
    panel->presetList->setCurrentItem(glow());
    panel->doPresetClicked(glow());
    window->currentParam.contrast = 3;
    QFile::remove(old);
    if (k.folderInPlace) QDir().mkpath(old + QStringLiteral("/inside"));
    {
      MessageAnswer answers(k.answers);
      k.make();
      EXPECT_EQ(answers.shown.isEmpty(), !*k.lastBox) << when << ": " << answers.shown.toStdString();
      if (*k.lastBox) {
        EXPECT_TRUE(answers.shown.startsWith(QString::fromLatin1(k.lastBox)))
            << when << ": " << answers.shown.toStdString();
      }
      if (k.folderInPlace) {
        EXPECT_TRUE(answers.shown.contains(old + QStringLiteral(" cannot be removed: Is a directory")))
            << when << ": " << answers.shown.toStdString();
      }
    }
    QStringList files = QDir(mine.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    files.sort();
    EXPECT_EQ(files, k.filesAfter) << when;
    PresetItem* shown = glow();
    EXPECT_EQ(shown ? double{shown->params.contrast} : 0.0, k.glowAfter) << when;
    EXPECT_EQ(panel->presetList->currentItem(), shown) << when;
  }
}

// A file of several presets (an older form that Import takes) goes only with all of them:
// saving over or deleting one of them is refused with the reason, and the file keeps both. A
// file of several presets is imported only when each of their names is new.
TEST_F(PresetsTest, APresetSharingItsFileIsNeitherSavedOverNorDeleted) {
  const QByteArray pair =
      "<root><OrvaneLabs><OrvaneLumeno Version=\"3.0.0\"><Left Mod=\"1\" LK=\"1000\"/><Right Mod=\"1\" "
      "LK=\"2000\"/></OrvaneLumeno></OrvaneLabs></root>";
  const auto writeFile = [](const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  writeFile(mine.filePath(QStringLiteral("Pair.ovp")), pair);
  ASSERT_EQ(open(), 4);
  PresetItem* left = row(1);
  ASSERT_EQ(left->name, QStringLiteral("Left"));
  panel->presetList->setCurrentItem(left);
  panel->doPresetClicked(left);
  window->currentParam.contrast = 3;
  {
    MessageAnswer answers({QMessageBox::Yes, QMessageBox::Ok});
    EXPECT_EQ(save(QStringLiteral("Left")), Presets::SaveOutcome::AskAgain);
    EXPECT_TRUE(answers.shown.contains(QStringLiteral("holds Right as well"))) << answers.shown.toStdString();
  }
  {
    MessageAnswer ok(QMessageBox::Ok);
    panel->doDeletePreset();
    EXPECT_TRUE(ok.shown.startsWith(QStringLiteral("Delete Preset Failed"))) << ok.shown.toStdString();
    EXPECT_TRUE(ok.shown.contains(QStringLiteral("holds Right as well"))) << ok.shown.toStdString();
  }
  const QString more = elsewhere.filePath(QStringLiteral("More.ovp"));
  writeFile(more, QByteArray(pair).replace("Left", "Fresh"));
  {
    MessageAnswer ok(QMessageBox::Ok);
    EXPECT_FALSE(panel->importPresetFile(more));
    EXPECT_TRUE(ok.shown.contains(QStringLiteral("a preset named Right"))) << ok.shown.toStdString();
  }
  EXPECT_EQ(QDir(mine.path()).entryList(QDir::Files),
            (QStringList{QStringLiteral("Pair.ovp"), QStringLiteral("Soft_Glow.ovp")}));
  EXPECT_EQ(fileBytes(mine.filePath(QStringLiteral("Pair.ovp"))), pair);
  ASSERT_EQ(rows(), 4);
  for (int i = 0; i < rows(); ++i) EXPECT_FALSE(row(i)->isHidden()) << row(i)->name.toStdString();
}

TEST_F(PresetsTest, DeleteFollowsTheAppliedRow) {
  EXPECT_FALSE(panel->deleteButton->isEnabled());
  panel->presetList->setCurrentRow(0);
  panel->doPresetClicked(row(0));
  EXPECT_FALSE(panel->deleteButton->isEnabled());
  EXPECT_EQ(double{window->currentParam.contrast}, 1.0);
  {
    MessageAnswer ok(QMessageBox::Ok);
    panel->doDeletePreset();
    EXPECT_EQ(ok.text, QStringLiteral("<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."));
  }
  panel->presetList->setCurrentRow(1);
  panel->doPresetClicked(row(1));
  EXPECT_TRUE(panel->deleteButton->isEnabled());
  panel->doDeletePreset();
  EXPECT_TRUE(row(1)->isHidden());
  EXPECT_FALSE(QFile::exists(mine.filePath(QStringLiteral("Soft_Glow.ovp"))));
  EXPECT_FALSE(panel->deleteButton->isEnabled());
}

// Each change of the list, made with "Warm" (shipped), "Soft Glow" and "Zest" (own) listed, and
// any presets a change starts with, and the preset `applied` clicked: afterwards the user's
// preset folder holds the files of the presets of theirs the list shows (one each, but for an
// older file of several) and any damaged file it held, which the next run lists with the same
// settings; the list marks the applied preset (or the one saved in its
// place), or none, and never a row it hides. The buttons and keys act on what it shows: Delete
// on the marked own preset and nothing else, Export on the marked preset, End and Page Down
// apply the last preset shown, Home the first, Down and Up the next and the previous one (from
// no mark, each but End and Page Down the first).
TEST_F(PresetsTest, AfterEachChangeTheButtonsAndKeysActOnThePresetsShown) {
  const QString imported = elsewhere.filePath(QStringLiteral("Good.ovp"));
  writePreset(imported, QStringLiteral("Good"), true, 0.5);
  const QString ownName = elsewhere.filePath(QStringLiteral("other glow.ovp"));
  writePreset(ownName, QStringLiteral("Soft Glow"), true, 0.5);
  const QString shippedName = elsewhere.filePath(QStringLiteral("warm copy.ovp"));
  writePreset(shippedName, QStringLiteral("Warm"), true, 0.5);
  const QString exportedAs = elsewhere.filePath(QStringLiteral("my look.ovp"));
  const auto shownRows = [](const QListWidget& list) {
    QList<PresetItem*> shown;
    for (int i = 0; i < list.count(); ++i) {
      if (!list.item(i)->isHidden()) shown << static_cast<PresetItem*>(list.item(i));
    }
    return shown;
  };
  const auto shownNames = [&shownRows](const QListWidget& list) {
    QStringList names;
    for (const PresetItem* row : shownRows(list)) names << row->name;
    return names;
  };
  const auto text = [](const QStringList& names) { return names.join(QStringLiteral(", ")).toStdString(); };
  // The rows as the user sees them: a hidden one is named so.
  const auto seen = [&text](const QList<QListWidgetItem*>& items) {
    QStringList names;
    for (QListWidgetItem* item : items) {
      names << static_cast<PresetItem*>(item)->name + (item->isHidden() ? QStringLiteral(" (hidden)") : QString());
    }
    return text(names);
  };
  const auto one = [](QListWidgetItem* item) {
    return item ? QList<QListWidgetItem*>{item} : QList<QListWidgetItem*>{};
  };
  // The presets a list shows, with the settings each applies, in name order.
  const auto presetsOf = [&shownRows, &text](const QListWidget& list) {
    QStringList presets;
    for (const PresetItem* row : shownRows(list))
      presets << row->name + QStringLiteral(" ") + QString::number(double{row->params.contrast});
    presets.sort();
    return text(presets);
  };
  // The presets that the next run of the editor lists from the same folders.
  const auto listedByTheNextRun = [this, &presetsOf] {
    Presets next(panel->thumbView, nullptr);
    next.loadPresets({shipped.path(), mine.path()}, QStringLiteral("OrvaneLumeno"));
    return presetsOf(*next.presetList);
  };
  const auto shown = [this](const QString& name, int nth = 1) -> PresetItem* {
    for (int i = 0; i < rows(); ++i) {
      if (!row(i)->isHidden() && row(i)->name == name && --nth == 0) return row(i);
    }
    return nullptr;
  };
  const auto click = [this](QListWidgetItem* item) {
    panel->presetList->scrollToItem(item);
    QTest::mouseClick(panel->presetList->viewport(), Qt::LeftButton, Qt::NoModifier,
                      panel->presetList->visualItemRect(item).center());
  };
  const auto saveOver = [this](const char* name) {
    window->currentParam.contrast = 3;
    // A second question would ask about another preset: No.
    MessageAnswer yes({QMessageBox::Yes, QMessageBox::No});
    save(QString::fromLatin1(name));
    EXPECT_EQ(yes.text, QStringLiteral("<p>The preset name already exists. Do you want to overwrite it?"));
  };
  // Save over the preset named `name` as the user goes: the Save button, the name typed into
  // the dialog, Yes.
  const auto typeAndSaveOver = [this](const QString& name) {
    window->currentParam.contrast = 3;
    SaveDialogAnswer dialog(name);
    MessageAnswer yes({QMessageBox::Yes, QMessageBox::No});
    QTest::mouseClick(panel->saveButton, Qt::LeftButton);
    EXPECT_EQ(dialog.field, name);
    EXPECT_EQ(dialog.opened, 1);
    EXPECT_EQ(yes.text, QStringLiteral("<p>The preset name already exists. Do you want to overwrite it?"));
  };
  const auto saveNew = [this](const char* name) {
    window->currentParam.contrast = 3;
    MessageAnswer none(QMessageBox::No);
    save(QString::fromLatin1(name));
    EXPECT_TRUE(none.text.isEmpty()) << none.shown.toStdString();
  };
  // Imports `path`, answering a question about the name with `answer`; returns what the box said.
  const auto importAnswering = [this](const QString& path, QMessageBox::StandardButton answer) {
    MessageAnswer box(answer);
    EXPECT_TRUE(panel->importPresetFile(path));
    return box.shown;
  };
  const auto twoOfOneName = [this] {
    writePreset(mine.filePath(QStringLiteral("Dup.ovp")), QStringLiteral("Dup"), true, -1);
    writePreset(mine.filePath(QStringLiteral("Dup copy.ovp")), QStringLiteral("Dup"), true, -2);
  };
  // Files of the user's folder that a name leads to but no preset of that name is listed from.
  const auto writeFile = [this](const char* name, const QByteArray& bytes) {
    QFile f(mine.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  const QByteArray pair =
      "<root><OrvaneLabs><OrvaneLumeno Version=\"3.0.0\"><Left Mod=\"1\" LK=\"1000\"/><Right Mod=\"1\" "
      "LK=\"2000\"/></OrvaneLumeno></OrvaneLabs></root>";
  const QByteArray damaged = "<root><OrvaneLabs><OrvaneLumeno Version=\"4.0.0\"><X NAME=\"X\"";
  const QString backup = elsewhere.filePath(QStringLiteral("Zest.ovp"));
  // A name made elsewhere, which the name field's plain form refuses: other letters, two blanks,
  // signs and more than 30 characters.
  const QString madeElsewhere = QStringLiteral("Caf\u00e9  Noir (B&W), as the old one did");
  const QString madeElsewhereFile = elsewhere.filePath(QStringLiteral("noir.ovp"));
  writePreset(madeElsewhereFile, madeElsewhere, true, -2);
  struct Case {
    const char* change;
    const char* applied;
    std::function<void()> make;
    QStringList shownAfter;
    const char* marked;  // "": none
    double markedContrast;
    QStringList filesAfter;             // the user's preset folder
    std::function<void()> before = {};  // files in the user's folder before the window opens
    int markedNth = 1;                  // of the presets named `marked`
    int listedFirst = 0;                // presets listed when the window opens; 0: one a file and Warm
  } cases[] = {
      {"Save new",
       "Soft Glow",
       [&] { saveNew("Mine"); },
       {"Warm", "Soft Glow", "Zest", "Mine"},
       "Soft Glow",
       2,
       {"Mine.ovp", "Soft_Glow.ovp", "Zest.ovp"}},
      {"Save over the applied preset",
       "Soft Glow",
       [&] { saveOver("Soft Glow"); },
       {"Warm", "Soft Glow", "Zest"},
       "Soft Glow",
       3,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Save over another preset",
       "Warm",
       [&] { saveOver("Soft Glow"); },
       {"Warm", "Soft Glow", "Zest"},
       "Warm",
       1,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Delete",
       "Zest",
       [&] { QTest::mouseClick(panel->deleteButton, Qt::LeftButton); },
       {"Warm", "Soft Glow"},
       "",
       0,
       {"Soft_Glow.ovp"}},
      {"Delete, then a click on another preset",
       "Zest",
       [&] {
         QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
         click(shown(QStringLiteral("Warm")));
       },
       {"Warm", "Soft Glow"},
       "Warm",
       1,
       {"Soft_Glow.ovp"}},
      {"Save under a deleted preset's name",
       "Zest",
       [&] {
         QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
         saveNew("Zest");
       },
       {"Warm", "Soft Glow", "Zest"},
       "Zest",
       3,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Import",
       "Soft Glow",
       [&] { panel->importPresetFile(imported); },
       {"Warm", "Soft Glow", "Zest", "Good"},
       "Soft Glow",
       2,
       {"Good.ovp", "Soft_Glow.ovp", "Zest.ovp"}},
      {"Save over a preset imported under another file name",
       "Zest",
       [&] {
         panel->exportPresetTo(exportedAs);
         QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
         panel->importPresetFile(exportedAs);
         click(shown(QStringLiteral("Zest")));
         saveOver("Zest");
       },
       {"Warm", "Soft Glow", "Zest"},
       "Zest",
       3,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Save over a preset whose name's file is another preset's",
       "Zest",
       [&] { saveOver("Zest"); },
       {"Warm", "Zest", "Soft Glow", "Other"},
       "Zest",
       3,
       {"Soft_Glow.ovp", "Zest.ovp", "my look.ovp"},
       [&] {
         writePreset(mine.filePath(QStringLiteral("Zest.ovp")), QStringLiteral("Other"), true, -3);
         writePreset(mine.filePath(QStringLiteral("my look.ovp")), QStringLiteral("Zest"), true, 4);
       }},
      {"Import of an own preset's name, replacing it",
       "Warm",
       [&] {
         const QString asked = importAnswering(ownName, QMessageBox::Yes);
         EXPECT_TRUE(asked.contains(QStringLiteral("Soft Glow (2)"))) << asked.toStdString();
       },
       {"Warm", "Soft Glow", "Zest"},
       "Warm",
       1,
       {"Zest.ovp", "other glow.ovp"}},
      {"Import of the applied preset's name, replacing it",
       "Soft Glow",
       [&] { importAnswering(ownName, QMessageBox::Yes); },
       {"Warm", "Soft Glow", "Zest"},
       "",
       0,
       {"Zest.ovp", "other glow.ovp"}},
      {"Import of an own preset's name, keeping both",
       "Soft Glow",
       [&] { importAnswering(ownName, QMessageBox::No); },
       {"Warm", "Soft Glow", "Zest", "Soft Glow (2)"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp", "other glow.ovp"}},
      {"Import of an own preset's name, cancelled",
       "Soft Glow",
       [&] {
         MessageAnswer cancel(QMessageBox::Cancel);
         EXPECT_FALSE(panel->importPresetFile(ownName));
         EXPECT_FALSE(cancel.text.isEmpty());
       },
       {"Warm", "Soft Glow", "Zest"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Delete, then Import of the deleted preset's exported copy",
       "Zest",
       [&] {
         ASSERT_TRUE(panel->exportPresetTo(backup));
         QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
         const QString told = importAnswering(backup, QMessageBox::Ok);
         EXPECT_TRUE(told.isEmpty()) << told.toStdString();
       },
       {"Warm", "Soft Glow", "Zest"},
       "",
       0,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Import of a shipped preset's file under its own file name",
       "Warm",
       [&] {
         const QString file = elsewhere.filePath(QStringLiteral("Warm.ovp"));
         ASSERT_TRUE(panel->exportPresetTo(file));
         const QString told = importAnswering(file, QMessageBox::Ok);
         EXPECT_TRUE(told.contains(QStringLiteral("listed as Warm (2)"))) << told.toStdString();
       },
       {"Warm", "Soft Glow", "Zest", "Warm (2)"},
       "Warm",
       1,
       {"Soft_Glow.ovp", "Warm.ovp", "Zest.ovp"}},
      {"Import of an own preset's file under its own file name, replacing it",
       "Soft Glow",
       [&] {
         writePreset(backup, QStringLiteral("Zest"), true, 0.5);
         importAnswering(backup, QMessageBox::Yes);
         ASSERT_NE(shown(QStringLiteral("Zest")), nullptr);
         EXPECT_EQ(double{shown(QStringLiteral("Zest"))->params.contrast}, 0.5);
       },
       {"Warm", "Soft Glow", "Zest"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Import of an own preset's file under its own file name, keeping both",
       "Soft Glow",
       [&] {
         writePreset(backup, QStringLiteral("Zest"), true, 0.5);
         importAnswering(backup, QMessageBox::No);
       },
       {"Warm", "Soft Glow", "Zest", "Zest (2)"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp", "Zest_2.ovp"}},
      {"Keep Both, then Save over the kept preset by the name the list shows",
       "Soft Glow",
       [&] {
         importAnswering(ownName, QMessageBox::No);
         click(shown(QStringLiteral("Soft Glow (2)")));
         typeAndSaveOver(QStringLiteral("Soft Glow (2)"));
       },
       {"Warm", "Soft Glow", "Zest", "Soft Glow (2)"},
       "Soft Glow (2)",
       3,
       {"Soft_Glow.ovp", "Soft_Glow__2_.ovp", "Zest.ovp"}},
      {"Save over an imported preset by a name the name field's plain form refuses",
       "Zest",
       [&] {
         importAnswering(madeElsewhereFile, QMessageBox::Ok);
         typeAndSaveOver(madeElsewhere);
         ASSERT_NE(shown(madeElsewhere), nullptr);
         EXPECT_EQ(double{shown(madeElsewhere)->params.contrast}, 3.0);
       },
       {"Warm", "Soft Glow", "Zest", madeElsewhere},
       "Zest",
       4,
       {"Soft_Glow.ovp", "Zest.ovp", presetElementName(madeElsewhere) + QStringLiteral(".ovp")}},
      {"Import of a file that names one new preset twice",
       "Soft Glow",
       [&] {
         const QString twice = elsewhere.filePath(QStringLiteral("Twice.ovp"));
         {
           QFile f(twice);
           ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
           f.write(QByteArray(pair).replace("Left", "New").replace("Right", "New"));
         }
         MessageAnswer ok(QMessageBox::Ok);
         EXPECT_FALSE(panel->importPresetFile(twice));
         EXPECT_TRUE(ok.shown.contains(QStringLiteral("more than one preset named New"))) << ok.shown.toStdString();
       },
       {"Warm", "Soft Glow", "Zest"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp"}},
      {"Import of a shipped preset's name",
       "Soft Glow",
       [&] {
         const QString told = importAnswering(shippedName, QMessageBox::Ok);
         EXPECT_TRUE(told.contains(QStringLiteral("listed as Warm (2)"))) << told.toStdString();
       },
       {"Warm", "Soft Glow", "Zest", "Warm (2)"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "Zest.ovp", "warm copy.ovp"}},
      {"Save over the second of two presets of one name",
       "Zest",
       [&] {
         click(shown(QStringLiteral("Dup"), 2));
         saveOver("Dup");
       },
       {"Warm", "Dup", "Dup", "Soft Glow", "Zest"},
       "Dup",
       3,
       {"Dup copy.ovp", "Dup.ovp", "Soft_Glow.ovp", "Zest.ovp"},
       twoOfOneName,
       2},
      {"Save over the first of two presets of one name",
       "Zest",
       [&] {
         click(shown(QStringLiteral("Dup")));
         saveOver("Dup");
       },
       {"Warm", "Dup", "Dup", "Soft Glow", "Zest"},
       "Dup",
       3,
       {"Dup copy.ovp", "Dup.ovp", "Soft_Glow.ovp", "Zest.ovp"},
       twoOfOneName},
      {"Save under the name of two presets, neither applied",
       "Zest",
       [&] {
         window->currentParam.contrast = 3;
         MessageAnswer ok(QMessageBox::Ok);
         EXPECT_EQ(save(QStringLiteral("Dup")), Presets::SaveOutcome::AskAgain);
         EXPECT_TRUE(ok.shown.startsWith(QStringLiteral("More than one preset is named Dup")))
             << ok.shown.toStdString();
       },
       {"Warm", "Dup", "Dup", "Soft Glow", "Zest"},
       "Zest",
       4,
       {"Dup copy.ovp", "Dup.ovp", "Soft_Glow.ovp", "Zest.ovp"},
       twoOfOneName},
      {"Save under a name whose file is another preset's",
       "Zest",
       [&] { saveNew("A_B"); },
       {"Warm", "A B", "Soft Glow", "Zest", "A_B"},
       "Zest",
       4,
       {"A_B.ovp", "A_B_2.ovp", "Soft_Glow.ovp", "Zest.ovp"},
       [&] { writePreset(mine.filePath(QStringLiteral("A_B.ovp")), QStringLiteral("A B"), true, -1); }},
      {"Save under a name whose file holds two presets, after Delete",
       "Zest",
       [&] {
         QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
         saveNew("Pair");
       },
       {"Warm", "Left", "Right", "Soft Glow", "Pair"},
       "Pair",
       3,
       {"Pair.ovp", "Pair_2.ovp", "Soft_Glow.ovp"},
       [&] { writeFile("Pair.ovp", pair); },
       1,
       5},
      {"Save under a name whose file is damaged",
       "Soft Glow",
       [&] {
         saveNew("X");
         EXPECT_EQ(fileBytes(mine.filePath(QStringLiteral("X.ovp"))), damaged);
       },
       {"Warm", "Soft Glow", "Zest", "X"},
       "Soft Glow",
       2,
       {"Soft_Glow.ovp", "X.ovp", "X_2.ovp", "Zest.ovp"},
       [&] { writeFile("X.ovp", damaged); },
       1,
       3},
  };
  // A fresh folder and window, `applied` clicked and the change made; then what the folder
  // holds, what the list shows and marks, and the state of its buttons. Returns the presets shown.
  const auto replay = [&](const Case& k, const std::string& when) {
    for (const QString& name : QDir(mine.path()).entryList(QDir::Files)) QFile::remove(mine.filePath(name));
    writePreset(mine.filePath(QStringLiteral("Soft_Glow.ovp")), QStringLiteral("Soft Glow"), true, 2);
    writePreset(mine.filePath(QStringLiteral("Zest.ovp")), QStringLiteral("Zest"), true, 4);
    if (k.before) k.before();
    EXPECT_EQ(open(),
              k.listedFirst ? k.listedFirst : 1 + static_cast<int>(QDir(mine.path()).entryList(QDir::Files).size()))
        << when;
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    click(shown(QString::fromLatin1(k.applied)));
    k.make();
    const QStringList names = shownNames(*panel->presetList);
    EXPECT_EQ(text(names), text(k.shownAfter)) << when;
    QStringList files = QDir(mine.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    files.sort();
    QStringList filesAfter = k.filesAfter;
    filesAfter.sort();
    EXPECT_EQ(text(files), text(filesAfter)) << when << ": the folder";
    EXPECT_EQ(listedByTheNextRun(), presetsOf(*panel->presetList)) << when << ": the next run";
    PresetItem* marked = *k.marked ? shown(QString::fromLatin1(k.marked), k.markedNth) : nullptr;
    EXPECT_EQ(panel->presetList->currentItem(), marked) << when << ": " << seen(one(panel->presetList->currentItem()));
    EXPECT_EQ(seen(panel->presetList->selectedItems()), seen(one(marked))) << when;
    if (marked) {
      EXPECT_EQ(double{marked->params.contrast}, k.markedContrast) << when;
    }
    EXPECT_EQ(panel->deleteButton->isEnabled(), marked && marked->modifiable) << when;
    for (QPushButton* b : {panel->saveButton, panel->importButton, panel->exportButton})
      EXPECT_TRUE(b->isEnabled()) << when;
    return shownRows(*panel->presetList);
  };
  struct Move {
    Qt::Key key;
    const char* name;
  } const moves[] = {{Qt::Key_End, "End"},
                     {Qt::Key_PageDown, "Page Down"},
                     {Qt::Key_Home, "Home"},
                     {Qt::Key_Down, "Down"},
                     {Qt::Key_Up, "Up"}};
  // The row of `names` a key moves to from the row `at` (-1: none marked).
  const auto target = [](Qt::Key key, int at, int last) {
    switch (key) {
      case Qt::Key_End:
      case Qt::Key_PageDown:
        return last;
      case Qt::Key_Down:
        return at < 0 ? 0 : std::min(at + 1, last);
      case Qt::Key_Up:
        return std::max(at - 1, 0);
      default:
        return 0;
    }
  };

  for (const Case& k : cases) {
    std::string when = std::string(k.change) + ", the buttons";
    const QList<PresetItem*> shownAfter = replay(k, when);
    QStringList names;
    for (const PresetItem* row : shownAfter) names << row->name;
    PresetItem* marked = *k.marked ? shown(QString::fromLatin1(k.marked), k.markedNth) : nullptr;
    const QString exported = elsewhere.filePath(QStringLiteral("exported.ovp"));
    QFile::remove(exported);
    {
      MessageAnswer ok(QMessageBox::Ok);
      EXPECT_EQ(panel->exportPresetTo(exported), marked != nullptr) << when;
      EXPECT_EQ(ok.shown.contains(QStringLiteral("No preset is selected")), marked == nullptr) << when;
    }
    if (marked) {
      QListWidget readBack;
      PresetReader reader(QStringLiteral("OrvaneLumeno"), &readBack);
      EXPECT_EQ(reader.readFile(exported), 1) << when;
      const auto* written = static_cast<PresetItem*>(readBack.item(0));
      EXPECT_TRUE(written && written->name == marked->name) << when;
      EXPECT_TRUE(written && written->params.contrast == k.markedContrast) << when;
    }
    QStringList afterDelete = names;
    if (marked && marked->modifiable) afterDelete.removeOne(marked->name);
    {
      MessageAnswer ok(QMessageBox::Ok);
      QTest::mouseClick(panel->deleteButton, Qt::LeftButton);
      EXPECT_TRUE(ok.text.isEmpty()) << when << ": " << ok.shown.toStdString();
    }
    EXPECT_EQ(text(shownNames(*panel->presetList)), text(afterDelete)) << when << ", after Delete";
    EXPECT_EQ(listedByTheNextRun(), presetsOf(*panel->presetList)) << when << ", after Delete";

    for (const Move& m : moves) {
      when = std::string(k.change) + ", then " + m.name;
      const QList<PresetItem*> rowsShown = replay(k, when);
      const int at = static_cast<int>(rowsShown.indexOf(static_cast<PresetItem*>(panel->presetList->currentItem())));
      // A click on the empty part of the list, below its rows, gives it the keys.
      QWidget* area = panel->presetList->viewport();
      QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, area->height() - 4));
      PresetItem* moved = rowsShown[target(m.key, at, static_cast<int>(rowsShown.size()) - 1)];
      QTest::keyClick(panel->presetList, m.key);
      EXPECT_EQ(panel->presetList->currentItem(), moved) << when << ": " << seen(one(panel->presetList->currentItem()));
      EXPECT_EQ(seen(panel->presetList->selectedItems()), seen(one(moved))) << when;
      EXPECT_EQ(double{window->currentParam.contrast}, double{moved->params.contrast}) << when << ": applied";
    }
  }
}

// The copy of an imported file keeps the file's name, whatever other folder holds a file of that
// name; where the user's folder does (a preset saved or imported in this run included), it takes
// `_2`, `_3`, ..., and the file there stays as it was. A name without `.ovp` gets it, so that
// the next run lists the preset.
TEST_F(PresetsTest, ImportTakesAFreeFileNameAndRefusesDamagedFiles) {
  save(QStringLiteral("Fresh"));
  const QByteArray fresh = fileBytes(mine.filePath(QStringLiteral("Fresh.ovp")));
  struct Case {
    const char* file;
    const char* preset;
    const char* copy;
  } cases[] = {{"Warm.ovp", "Other", "Warm.ovp"},
               {"Fresh.ovp", "Fresh Copy", "Fresh_2.ovp"},
               {"Fresh.ovp", "Fresh Again", "Fresh_3.ovp"},
               {"look.xml", "Look", "look.xml.ovp"}};
  for (const Case& k : cases) {
    const QString file = elsewhere.filePath(QString::fromLatin1(k.file));
    writePreset(file, QString::fromLatin1(k.preset), true, 0.5);
    const int before = rows();
    {
      MessageAnswer ok(QMessageBox::Ok);
      EXPECT_TRUE(panel->importPresetFile(file)) << k.file << ": " << ok.shown.toStdString();
    }
    ASSERT_EQ(rows(), before + 1) << k.file;
    EXPECT_EQ(row(before)->name.toStdString(), k.preset);
    EXPECT_EQ(row(before)->filePath.toStdString(), mine.filePath(QString::fromLatin1(k.copy)).toStdString());
    EXPECT_EQ(fileBytes(row(before)->filePath), fileBytes(file)) << k.file;
  }
  EXPECT_EQ(fileBytes(mine.filePath(QStringLiteral("Fresh.ovp"))), fresh);
  const QString damaged = elsewhere.filePath(QStringLiteral("Damaged.ovp"));
  {
    QFile f(damaged);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<root><OrvaneLabs><OrvaneLumeno Version=\"4.0.0\"><X NAME=\"X\"");
  }
  {
    MessageAnswer ok(QMessageBox::Ok);
    EXPECT_FALSE(panel->importPresetFile(damaged));
    EXPECT_FALSE(ok.text.isEmpty());
  }
  EXPECT_FALSE(QFile::exists(mine.filePath(QStringLiteral("Damaged.ovp"))));
  const int before = rows();
  const QString good = elsewhere.filePath(QStringLiteral("Good.ovp"));
  writePreset(good, QStringLiteral("Good"), true, 0.5);
  EXPECT_TRUE(panel->importPresetFile(good));
  EXPECT_EQ(rows(), before + 1);
  EXPECT_EQ(row(before)->filePath, mine.filePath(QStringLiteral("Good.ovp")));
  EXPECT_NE(row(before)->thumbnail, nullptr);
}

// A preset folder that cannot take the copy: a box tells the user why and where, the stderr
// line stays for the log, and nothing is listed that is not stored. The folders lie beneath a
// regular file, which stops root (as these tests run) as it stops every user; permissions
// would not.
TEST_F(PresetsTest, AnImportThatCannotBeCopiedSaysWhyInABox) {
  const QString blocker = elsewhere.filePath(QStringLiteral("data"));
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const QString good = elsewhere.filePath(QStringLiteral("Good.ovp"));
  writePreset(good, QStringLiteral("Good"), true, 0.5);
  for (const QString& folder : {blocker, blocker + QStringLiteral("/lumeno4/presets")}) {
    panel->presetFolder = folder;
    const QString target = folder + QStringLiteral("/Good.ovp");
    const int before = rows();
    // Through the Import button and its file dialog, as the user goes.
    FileDialogAnswer chooser(*window, elsewhere.path(), good);
    MessageAnswer ok(QMessageBox::Ok);
    testing::internal::CaptureStderr();
    QTest::mouseClick(panel->importButton, Qt::LeftButton);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chooser.opened, 1);
    EXPECT_FALSE(chooser.spaceKeyOn);  // a blank typed into the dialog is the name's
    EXPECT_TRUE(ok.shown.startsWith(QStringLiteral("Import Preset Failed"))) << ok.shown.toStdString();
    EXPECT_TRUE(ok.shown.contains(target + QStringLiteral(": Not a directory"))) << ok.shown.toStdString();
    EXPECT_NE(err.find("Error: Cannot write file " + target.toStdString()), std::string::npos) << err;
    EXPECT_EQ(rows(), before);
  }
}

// A file far larger than any preset is refused, and nothing is copied into the preset folder.
TEST_F(PresetsTest, ImportRefusesAnOversizedFile) {
  const QString large = elsewhere.filePath(QStringLiteral("Large.ovp"));
  writePreset(large, QStringLiteral("Large"), true, 0.5);
  {
    QFile f(large);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write(QByteArray(2 << 20, ' '));
  }
  const int before = rows();
  {
    MessageAnswer ok(QMessageBox::Ok);
    EXPECT_FALSE(panel->importPresetFile(large));
    EXPECT_TRUE(ok.text.contains(QStringLiteral("more than the 1048576 a preset file holds"))) << ok.text.toStdString();
  }
  EXPECT_EQ(rows(), before);
  EXPECT_FALSE(QFile::exists(mine.filePath(QStringLiteral("Large.ovp"))));
}

// A preset value outside its slider's range would end the dialog when the preset is clicked:
// the file is refused as a damaged one, and neither copied nor listed.
TEST_F(PresetsTest, ImportRefusesValuesOutsideTheSlidersRange) {
  const char* parameters[] = {"Regions=\"0\"", "Boost=\"100\"", "Hue=\"101\"", "Strength=\"1e308\"",
                              "Sat_Regions=\"5e-324\""};
  for (const char* values : parameters) {
    const QString path = elsewhere.filePath(QStringLiteral("Outside.ovp"));
    {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(
          QByteArray("<root><OrvaneLabs><OrvaneLumeno Version=\"4.0.0\"><O NAME=\"Outside\" Mod=\"1\"><Parameters ") +
          values + "/></O></OrvaneLumeno></OrvaneLabs></root>");
    }
    const int before = rows();
    MessageAnswer ok(QMessageBox::Ok);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(panel->importPresetFile(path)) << values;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok.text, QStringLiteral("<p>The preset file is damaged or holds no preset.")) << values;
    EXPECT_NE(err.find(path.toStdString() + ": the preset \"Outside\" is skipped: " + values), std::string::npos)
        << err;
    EXPECT_EQ(rows(), before) << values;
    EXPECT_FALSE(QFile::exists(mine.filePath(QStringLiteral("Outside.ovp")))) << values;
  }
}

// Values missing from a preset read as 0, which lies below the Threshold, Radius, Regions and
// Boost sliders: the preset enters at their minimum, in its thumbnail as when applied, and
// Save Preset stores a file that reads back as the controls show.
TEST_F(PresetsTest, APresetMissingValuesIsAppliedAndSavedWithinTheRanges) {
  const QString path = elsewhere.filePath(QStringLiteral("Partial.ovp"));
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        "<root><OrvaneLabs><OrvaneLumeno Version=\"4.0.0\"><P NAME=\"Partial\" Mod=\"1\"><Parameters "
        "Contrast=\"2000\"/></P></OrvaneLumeno></OrvaneLabs></root>");
  }
  {
    MessageAnswer refusal(QMessageBox::Ok);  // so that a refusal fails the test instead of holding it
    ASSERT_TRUE(panel->importPresetFile(path));
  }
  const int partial = rows() - 1;
  EXPECT_EQ(fakeState()->filter.values[6], 0.02f);  // the thumbnail's threshold
  EXPECT_EQ(fakeState()->filter.values[7], 10.0f);  // and radius
  panel->presetList->setCurrentRow(partial);
  panel->doPresetClicked(row(partial));
  const piParam shown = window->currentParam;
  EXPECT_EQ(double{shown.contrast}, 2.0);
  for (int i = 0; i < 18; ++i)
    EXPECT_TRUE(withinRange(kParamRanges[i + 1], realField(shown, i)))
        << kParamKeys[i + 1] << " " << realField(shown, i);
  EXPECT_EQ(save(QStringLiteral("Partial Copy")), Presets::SaveOutcome::Done);
  QListWidget readBack;
  PresetReader reader(QStringLiteral("OrvaneLumeno"), &readBack);
  ASSERT_EQ(reader.readFile(mine.filePath(QStringLiteral("Partial_Copy.ovp"))), 1);
  EXPECT_FALSE(reader.failed);
  const piParam stored = static_cast<PresetItem*>(readBack.item(0))->params;
  for (int i = 0; i < 18; ++i) EXPECT_EQ(realField(stored, i), realField(shown, i)) << kParamKeys[i + 1];
}

TEST_F(PresetsTest, ExportAddsTheExtensionOnlyWhenMissing) {
  panel->presetList->setCurrentRow(1);
  EXPECT_TRUE(panel->exportPresetTo(elsewhere.filePath(QStringLiteral("a"))));
  EXPECT_TRUE(panel->exportPresetTo(elsewhere.filePath(QStringLiteral("b.ovp"))));
  EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("a.ovp"))));
  EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("b.ovp"))));
  EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("b.ovp.ovp"))));
}

// The name as typed into Export's dialog, with or without ".ovp", or with another extension
// (to which ".ovp" is added): a file it leads to is replaced only when the user says so. The
// dialog itself asks wherever it can know the file, so that No leaves it open for another name.
TEST_F(PresetsTest, ExportAsksBeforeItReplacesAFile) {
  struct Case {
    const char* typed;
    const char* file;
    bool exists;
    bool dialogAsks;
    QMessageBox::StandardButton answer;
  } cases[] = {{"keepme", "keepme.ovp", true, true, QMessageBox::No},
               {"keepme.ovp", "keepme.ovp", true, true, QMessageBox::No},
               {"keep.v2", "keep.v2.ovp", true, false, QMessageBox::No},
               {"keepme", "keepme.ovp", true, true, QMessageBox::Yes},
               {"my look", "my look.ovp", false, false, QMessageBox::Ok}};
  panel->presetList->setCurrentRow(1);
  for (const Case& k : cases) {
    QTemporaryDir folder;
    const QString target = folder.filePath(QString::fromLatin1(k.file));
    if (k.exists) writePreset(target, QStringLiteral("Other"), true, 0.5);
    const QByteArray before = fileBytes(target);
    FileDialogAnswer chooser(*window, folder.path(), QString::fromLatin1(k.typed));
    MessageAnswer answer(k.answer);
    QTest::mouseClick(panel->exportButton, Qt::LeftButton);
    EXPECT_EQ(chooser.opened, 1) << k.typed;
    EXPECT_FALSE(chooser.spaceKeyOn) << k.typed;
    EXPECT_EQ(answer.shown.contains(QString::fromLatin1(k.file) + QStringLiteral(" already exists")), k.exists)
        << k.typed << ": " << answer.shown.toStdString();
    EXPECT_EQ(chooser.stayedOpen, k.dialogAsks && k.answer == QMessageBox::No) << k.typed;
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QString::fromLatin1(k.file)}) << k.typed;
    if (k.answer == QMessageBox::No) {
      EXPECT_TRUE(fileBytes(target) == before) << k.typed;
    } else {
      QListWidget readBack;
      PresetReader reader(QStringLiteral("OrvaneLumeno"), &readBack);
      ASSERT_EQ(reader.readFile(target), 1) << k.typed;
      EXPECT_EQ(static_cast<PresetItem*>(readBack.item(0))->name, QStringLiteral("Soft Glow")) << k.typed;
    }
  }
}

// An Export that cannot write its file says so in a box naming the file and the cause, as
// Import does, and keeps the stderr line for the log. A folder beneath a regular file stops
// root (as these tests run) as it stops every user; /proc takes no new file.
TEST_F(PresetsTest, AFailedExportSaysWhyInABox) {
  const QString blocker = elsewhere.filePath(QStringLiteral("data"));
  {
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    QString typed, cause;
  } cases[] = {{blocker + QStringLiteral("/keepme"), QStringLiteral("Not a directory")},
               {QStringLiteral("/proc/keepme"), QStringLiteral("No such file or directory")}};
  panel->presetList->setCurrentRow(1);
  for (const Case& k : cases) {
    const QString target = k.typed + QStringLiteral(".ovp");
    FileDialogAnswer chooser(*window, elsewhere.path(), k.typed);
    MessageAnswer ok(QMessageBox::Ok);
    testing::internal::CaptureStderr();
    QTest::mouseClick(panel->exportButton, Qt::LeftButton);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(chooser.opened, 1);
    EXPECT_TRUE(ok.shown.startsWith(QStringLiteral("Export Preset Failed"))) << ok.shown.toStdString();
    EXPECT_TRUE(ok.shown.contains(target + QStringLiteral(": ") + k.cause)) << ok.shown.toStdString();
    EXPECT_NE(err.find("Error: Cannot write file " + target.toStdString()), std::string::npos) << err;
    EXPECT_FALSE(QFileInfo::exists(target));
  }
}

// Export before a preset is selected, or once the selected one is deleted, says so and asks
// for no file name.
TEST_F(PresetsTest, ExportWithoutASelectedPresetSaysSo) {
  ASSERT_EQ(panel->presetList->currentItem(), nullptr);
  for (bool deleted : {false, true}) {
    if (deleted) {
      panel->presetList->setCurrentRow(1);
      panel->doPresetClicked(row(1));
      panel->doDeletePreset();
      ASSERT_TRUE(row(1)->isHidden());
      ASSERT_EQ(panel->presetList->currentItem(), nullptr);
    }
    FileDialogAnswer chooser(*window, elsewhere.path(), QStringLiteral("exported"));
    MessageAnswer ok(QMessageBox::Ok);
    QTest::mouseClick(panel->exportButton, Qt::LeftButton);
    EXPECT_TRUE(ok.shown.startsWith(QStringLiteral("Export Preset Failed"))) << ok.shown.toStdString();
    EXPECT_TRUE(ok.shown.contains(QStringLiteral("No preset is selected"))) << ok.shown.toStdString();
    EXPECT_EQ(chooser.opened, 0) << deleted;
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << deleted;
  }
}

TEST_F(PresetsTest, ThumbnailsOfAFailedRenderShowTheUnprocessedImage) {
  struct Case {
    int w, h, d;
  } cases[] = {{1000, 500, 2}, {470, 350, 1}, {4000, 3000, 8}, {960, 720, 2}, {959, 719, 1}};
  for (const Case& k : cases) EXPECT_EQ(Presets::thumbnailReduction(k.w, k.h), k.d) << k.w << "x" << k.h;
  EXPECT_EQ(fakeState()->filter.image.scale, 2);
  EXPECT_EQ(fakeState()->filter.image.width, 500);
  writePreset(mine.filePath(QStringLiteral("Late.ovp")), QStringLiteral("Late"), true, 1);
  fakeState()->fail = "render";
  // A fresh row in the list, rendered by a failing engine.
  PresetReader reader(QStringLiteral("OrvaneLumeno"), panel->presetList);
  reader.readFile(mine.filePath(QStringLiteral("Late.ovp")));
  panel->updatePresets(false);
  const QImage failed = row(rows() - 1)->thumbnail->toImage();
  const QImage processed = row(0)->thumbnail->toImage();
  int d = 2;
  std::unique_ptr<QImage> reduced(window->imageData->getImageForThumbnail(240, 180, 2, d));
  const QImage expected = reduced->scaled(240, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  EXPECT_EQ(failed.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
  EXPECT_NE(processed.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}

TEST(SavePresetDialogTest, CategoriesNameAndAuthor) {
  QSettings().remove(QStringLiteral("NAME"));
  {
    OvSavePresetDialog dialog;
    EXPECT_TRUE(dialog.authorEdit->text().isEmpty());
  }
  QSettings().setValue(QStringLiteral("NAME"), QStringLiteral("Ann"));
  OvSavePresetDialog dialog;
  EXPECT_EQ(dialog.authorEdit->text(), QStringLiteral("Ann"));
  EXPECT_EQ(dialog.goodForCombo->currentText(), QStringLiteral("Nature and Landscape"));
  struct Case {
    int goodFor;
    std::vector<int> checked;
    const char* expected;
  } cases[] = {
      {0, {0, 5}, "Black and White"}, {1, {3, 2}, "Architecture and Buildings, Flowers and Plants"}, {0, {}, ""}};
  for (const Case& k : cases) {
    dialog.goodForCombo->setCurrentIndex(k.goodFor);
    for (QCheckBox* box : dialog.alsoGoodForChecks) box->setChecked(false);
    for (int i : k.checked) dialog.alsoGoodForChecks[i]->setChecked(true);
    dialog.okClicked();
    EXPECT_EQ(dialog.alsoGoodFor, QString::fromLatin1(k.expected));
  }
  const QValidator* v = dialog.nameEdit->validator();
  struct Name {
    const char* text;
    bool acceptable;
  } names[] = {{"Soft Glow_2", true},
               {"2Soft", false},
               {" Soft", false},
               {"_Soft", false},
               {"Abcdefghijabcdefghijabcdefghija", true}};
  for (const Name& n : names) {
    QString text = QString::fromLatin1(n.text);
    int pos = 0;
    EXPECT_EQ(v->validate(text, pos) == QValidator::Acceptable, n.acceptable) << n.text;
  }
  EXPECT_EQ(dialog.nameEdit->maxLength(), 30);
  // The name of a preset that may be saved over is taken as it is, however long, and its start
  // while it is typed; OK waits until the name is whole (or empty, which the panel refuses).
  const QString kept = QStringLiteral("Soft Glow (2), of more than thirty characters");
  dialog.takeNames({kept});
  struct Typed {
    QString keys, field;
    bool ok;
  } typed[] = {{kept, kept, true},
               {QStringLiteral("Soft Glow ("), QStringLiteral("Soft Glow ("), false},
               {QStringLiteral("Soft Glow (3)"), QStringLiteral("Soft Glow ("), false},
               {QStringLiteral("Soft Glow 2"), QStringLiteral("Soft Glow 2"), true},
               {QStringLiteral("(2)"), QString(), true}};
  for (const Typed& t : typed) {
    dialog.nameEdit->clear();
    QTest::keyClicks(dialog.nameEdit, t.keys);
    EXPECT_EQ(dialog.nameEdit->text(), t.field) << t.keys.toStdString();
    EXPECT_EQ(dialog.buttonBox->button(QDialogButtonBox::Ok)->isEnabled(), t.ok) << t.keys.toStdString();
  }
}

TEST(PreferencesDialogTest, DefaultsOutOfRangeFillAndCancel) {
  QSettings settings;
  settings.remove(QStringLiteral("INITIAL_TRIMAP"));
  settings.remove(QStringLiteral("COMPUTE_MODE"));
  {
    OvPreferencesDialog dialog;
    EXPECT_TRUE(dialog.fillChoices[1]->isChecked());
    EXPECT_TRUE(dialog.quickButton->isChecked());
    dialog.reject();
  }
  EXPECT_FALSE(settings.contains(QStringLiteral("INITIAL_TRIMAP")));
  settings.setValue(QStringLiteral("INITIAL_TRIMAP"), 7);
  settings.setValue(QStringLiteral("COMPUTE_MODE"), 1);
  OvPreferencesDialog dialog;
  EXPECT_EQ(dialog.fillGroup->checkedId(), -1);
  EXPECT_TRUE(dialog.qualityButton->isChecked());
  dialog.okClicked();
  EXPECT_EQ(settings.value(QStringLiteral("INITIAL_TRIMAP")).toInt(), -1);
  EXPECT_EQ(settings.value(QStringLiteral("COMPUTE_MODE")).toInt(), 1);
}
