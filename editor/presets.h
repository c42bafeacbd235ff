#pragma once

#include <QFrame>
#include <QListWidget>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QStringList>

#include "exchange/ipcparams.h"

class QLabel;
class QPushButton;
class OvImageData;
class OvSavePresetDialog;
class PresetItem;

// Shows the fitted image, then the thumbnail of the last hovered preset.
class PresetThumb : public QFrame {
  Q_OBJECT
 public:
  PresetThumb(QImage* image, QWidget* parent);
  ~PresetThumb() override;

  void setThumb(const QPixmap* pixmap);

  double fitScale = 1.0;
  int imageWidth;
  int imageHeight;
  QLabel* thumbViewLabel = nullptr;
  QPixmap* initialPixmap = nullptr;

 private:
  void setupUi(QFrame* frame);
};

// The rows of the presets panel. They mark the preset last applied and no other, so that the
// list never shows a look the sliders and the preview do not have: keys that move the current
// row apply it (the panel does, on their release), a press that ends in no click gives the
// mark back, a press of another button than the left one leaves it, and printed keys are the
// window's (zoom, view, groups) instead of a search of the names that would move the mark alone.
class PresetList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  static bool movesCurrentRow(int key);
  // The preset last applied (none: null), which the list marks again after a press.
  void setApplied(QListWidgetItem* item);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  // The first row from `from` on, in steps of `step`, that the list shows (none: invalid).
  QModelIndex shownRow(int from, int step) const;
  // Follows the row through rows inserted before it.
  QPersistentModelIndex appliedRow;
};

// The list of presets of the preset folders, with save, delete, import and export.
class Presets : public QFrame {
  Q_OBJECT
 public:
  Presets(PresetThumb* thumbView, QWidget* parent);
  ~Presets() override;

  // Reads every folder in turn (predefined first, the user's last); the last one is where
  // saves and imports go. Returns the number of presets read.
  int loadPresets(const QStringList& folders, const QString& pluginElementName);
  void updatePresets(bool withProgress);

  // The steps behind the buttons once the file or the dialog's answer is known.
  enum class SaveOutcome { Done, AskAgain };
  SaveOutcome savePreset(const OvSavePresetDialog& dialog);
  bool importPresetFile(const QString& path);
  bool exportPresetTo(const QString& fileName);

  // The reduction that keeps a thumbnail source under 960 x 720.
  static int thumbnailReduction(int width, int height);

  PresetList* presetList = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* deleteButton = nullptr;
  QPushButton* importButton = nullptr;
  QPushButton* exportButton = nullptr;
  // The parameters a saved preset takes: the window's current set.
  const piParam* currentParam = nullptr;
  OvImageData* imageData = nullptr;
  QString presetFolder;
  int presetCount = 0;
  PresetThumb* thumbView;

 signals:
  void preProcDone();
  // A preset was chosen: the window applies it.
  void presetChosen(QListWidgetItem* item);
  // Thumbnail `done` of `total` is rendered.
  void thumbnailProgress(long done, long total);
  // A dialog of the panel opens (true) or closes (false): the window's space key waits.
  void dialogShown(bool shown);

 public slots:
  void doPresetClicked(QListWidgetItem* item);
  void doPresetEntered(QListWidgetItem* item);
  void doSavePreset();
  void doDeletePreset();
  void doImportPreset();
  void doExportPreset();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void setupUi();
  void setupConnections();
  PresetItem* item(int row) const;
  // Marks the row (null: none) as the preset applied: the list's current and selected row, the
  // one Delete and Export act on. A row the list hides is never marked.
  void mark(PresetItem* row);
  // The preset the list shows as selected; without one, a box says so and the result is null.
  PresetItem* presetToExport();
  // The preset that `name` means: the marked one where it bears that name, else the one preset
  // of that name the list shows. Null when none does, and when several do (`several` set) and
  // none of them is marked, since a name alone does not tell which of them the user meant.
  PresetItem* presetNamed(const QString& name, bool& several) const;
  // A row the list shows, other than `besides`, that was read from the file at `path`; null where
  // none was.
  PresetItem* shownFrom(const QString& path, const PresetItem* besides) const;
  // A row the list shows, other than `preset`, that was read from the same file: removing or
  // replacing that file would take it too.
  PresetItem* sharesFileWith(const PresetItem* preset) const;
  // A name that no shown preset bears: `name (2)`, `name (3)`, ...
  QString freeName(const QString& name) const;
  // Puts `preset` in the place of `replaced` (null: at the end), which stays in the list,
  // hidden; the mark goes with it when `replaced` held it, or when no row was marked and
  // `markIfNone` is set.
  void takePlace(PresetItem* preset, PresetItem* replaced, bool markIfNone);
};

// Every message of the panel: a modal box without parent showing the product's icon.
int presetMessage(const QString& text, bool askYesNo = false,
                  QMessageBox::StandardButton yesNoDefault = QMessageBox::Yes);
// The same box with buttons of its own: each a standard button, so that the answer is the
// standard one, with the text given.
int presetChoice(const QString& text, const QList<QPair<QMessageBox::StandardButton, QString>>& buttons,
                 QMessageBox::StandardButton byDefault);
