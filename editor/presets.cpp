#include "presets.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "imagedata.h"
#include "navview.h"
#include "pixelconvert.h"
#include "presetfile.h"
#include "presetitem.h"
#include "savepresetdialog.h"

namespace {
const QString kPluginElement = QStringLiteral("OrvaneLumeno");

int thumbRowBytes(int w, int pixelFormat) { return pixelFormat == OV_PIX_RGB16 ? w * 6 : (w * 3 + 1) & ~1; }

void imageToRgb8(const QImage& image, unsigned char* dst, int rowBytes) {
  for (int y = 0; y < image.height(); ++y) {
    const unsigned char* s = image.constScanLine(y);
    unsigned char* d = dst + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < image.width(); ++x, s += 4, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
}

// Removes a preset's file; one that is gone already counts as removed.
bool removePresetFile(const QString& path, QString& error) {
  if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT) return true;
  error = QString::fromLocal8Bit(std::strerror(errno));
  return false;
}

// Writes a new preset file through `write`, which creates it exclusively and never replaces a
// file: `stem.ovp`, or where that name is taken (a file of that name is there, or `taken` says
// so), `stem_2.ovp`, `stem_3.ovp`, ... `path` is the file written, or the one that failed.
bool writeUnderFreeName(const QString& stem, const std::function<bool(const QString&)>& taken,
                        const std::function<PresetWriter::NewFile(const QString&)>& write, QString& path) {
  path = stem + QStringLiteral(".ovp");
  for (int n = 2;; ++n) {
    if (!taken(path)) {
      const PresetWriter::NewFile made = write(path);
      if (made != PresetWriter::NewFile::Taken) return made == PresetWriter::NewFile::Written;
    }
    path = QStringLiteral("%1_%2.ovp").arg(stem).arg(n);
  }
}
}  // namespace

int presetMessage(const QString& text, bool askYesNo, QMessageBox::StandardButton yesNoDefault) {
  if (askYesNo) return presetChoice(text, {{QMessageBox::Yes, {}}, {QMessageBox::No, {}}}, yesNoDefault);
  return presetChoice(text, {{QMessageBox::Ok, {}}}, QMessageBox::Ok);
}

int presetChoice(const QString& text, const QList<QPair<QMessageBox::StandardButton, QString>>& buttons,
                 QMessageBox::StandardButton byDefault) {
  QMessageBox box;
  box.setIconPixmap(QPixmap(QStringLiteral(":/resources/lumeno_icon.png")));
  box.setText(text);
  for (const auto& [button, label] : buttons) {
    QAbstractButton* added = box.addButton(button);
    if (!label.isEmpty()) added->setText(label);
  }
  box.setDefaultButton(byDefault);
  return box.exec();
}

bool PresetList::movesCurrentRow(int key) {
  switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      return true;
    default:
      return false;
  }
}

void PresetList::setApplied(QListWidgetItem* item) {
  appliedRow = item ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
}

void PresetList::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (movesCurrentRow(key) || key == Qt::Key_Return || key == Qt::Key_Enter) {
    QListWidget::keyPressEvent(event);
  } else {
    event->ignore();
  }
}

void PresetList::mousePressEvent(QMouseEvent* event) {
  // Only the left button picks a row. Another one would move the mark alone, and a right press
  // opens the window's small menu, which takes the release that would give the mark back.
  if (event->button() == Qt::LeftButton) {
    QListWidget::mousePressEvent(event);
  } else {
    event->accept();
  }
}

void PresetList::mouseReleaseEvent(QMouseEvent* event) {
  // A click has applied its row by now; a press dragged to another row has moved the mark alone.
  QListWidget::mouseReleaseEvent(event);
  setCurrentIndex(appliedRow);
}

QModelIndex PresetList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  // The view's Home and End take the first and the last row, hidden or not.
  if (action == MoveHome || action == MoveEnd) {
    return action == MoveHome ? shownRow(0, 1) : shownRow(count() - 1, -1);
  }
  // With no row marked (none applied yet, or the one applied deleted) the view starts every
  // move at the first row shown; Page Down goes on from there, as from a first row marked.
  if (action != MovePageDown || currentIndex().isValid()) return QListWidget::moveCursor(action, modifiers);
  const QModelIndex first = shownRow(0, 1);
  if (!first.isValid()) return first;
  const QSignalBlocker quiet(selectionModel());
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  const QModelIndex to = QListWidget::moveCursor(action, modifiers);
  selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  return to;
}

QModelIndex PresetList::shownRow(int from, int step) const {
  for (int row = from; row >= 0 && row < count(); row += step) {
    if (!item(row)->isHidden()) return indexFromItem(item(row));
  }
  return {};
}

PresetThumb::PresetThumb(QImage* image, QWidget* parent)
    : QFrame(parent), imageWidth(image->width()), imageHeight(image->height()) {
  const QSize size = fitOverviewSize(image->size(), fitScale);
  initialPixmap = new QPixmap(size);
  {
    QPainter painter(initialPixmap);
    painter.drawImage(QRect(QPoint(0, 0), size), *image);
  }
  setupUi(this);
  setThumb(initialPixmap);
}

PresetThumb::~PresetThumb() { delete initialPixmap; }

void PresetThumb::setupUi(QFrame* frame) {
  if (frame->objectName().isEmpty()) frame->setObjectName(QStringLiteral("thumbView"));
  frame->resize(242, 182);
  frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  frame->setMinimumSize(240, 180);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  thumbViewLabel = new QLabel(frame);
  thumbViewLabel->setObjectName(QStringLiteral("m_thumbViewLabel_p"));
  thumbViewLabel->setGeometry(0, 0, 240, 180);
  thumbViewLabel->setMinimumSize(138, 130);
  thumbViewLabel->setAlignment(Qt::AlignCenter);
}

void PresetThumb::setThumb(const QPixmap* pixmap) {
  thumbViewLabel->clear();
  thumbViewLabel->setPixmap(*pixmap);
}

Presets::Presets(PresetThumb* thumbView, QWidget* parent) : QFrame(parent), thumbView(thumbView) {
  setupUi();
  setupConnections();
}

Presets::~Presets() {
  for (int i = 0; i < presetList->count(); ++i) delete item(i)->thumbnail;
}

PresetItem* Presets::item(int row) const { return static_cast<PresetItem*>(presetList->item(row)); }

void Presets::setupUi() {
  presetList = new PresetList(this);
  presetList->setSpacing(3);
  presetList->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  presetList->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  presetList->setMouseTracking(true);
  presetList->setMinimumSize(200, 400);
  presetList->setFixedWidth(240);
  presetList->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  presetList->setToolTip(tr("Displays all installed presets. Click on a preset to apply it."));

  QFont font;
  font.setPointSize(9);
  auto makeButton = [this, &font](const QString& text, const char* icon) {
    auto* button = new QPushButton(text, this);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setIconSize(QSize(16, 16));
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setMaximumSize(58, 24);
    button->setAutoDefault(false);
    return button;
  };
  saveButton = makeButton(tr("Save"), ":/resources/presetAdd.png");
  deleteButton = makeButton(tr("Delete"), ":/resources/presetDelete.png");
  importButton = makeButton(tr("Import"), ":/resources/presetImport.png");
  exportButton = makeButton(tr("Export"), ":/resources/presetExport.png");
  deleteButton->setEnabled(false);

  auto* buttons = new QHBoxLayout;
  buttons->setSizeConstraint(QLayout::SetMaximumSize);
  buttons->setContentsMargins(0, 2, 0, 5);
  buttons->setSpacing(2);
  for (QPushButton* b : {saveButton, deleteButton, importButton, exportButton}) buttons->addWidget(b);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(5);
  column->addWidget(new QLabel(tr("Presets"), this));
  column->addWidget(presetList);
  column->addLayout(buttons);
  setWindowTitle(tr("Presets"));
}

void Presets::setupConnections() {
  connect(presetList, &QListWidget::itemClicked, this, &Presets::doPresetClicked);
  connect(presetList, &QListWidget::itemEntered, this, &Presets::doPresetEntered);
  connect(saveButton, &QPushButton::clicked, this, &Presets::doSavePreset);
  connect(deleteButton, &QPushButton::clicked, this, &Presets::doDeletePreset);
  connect(importButton, &QPushButton::clicked, this, &Presets::doImportPreset);
  connect(exportButton, &QPushButton::clicked, this, &Presets::doExportPreset);
}

int Presets::loadPresets(const QStringList& folders, const QString& pluginElementName) {
  PresetReader reader(pluginElementName, presetList);
  for (const QString& folder : folders) {
    presetFolder = folder;
    QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.ovp")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names) presetCount += reader.readFile(dir.filePath(name));
  }
  return presetCount;
}

int Presets::thumbnailReduction(int width, int height) {
  return std::max(1, static_cast<int>(std::max(width / 480.0, height / 360.0)));
}

void Presets::updatePresets(bool withProgress) {
  int d = thumbnailReduction(imageData->fullImage->width(), imageData->fullImage->height());
  std::unique_ptr<QImage> reduced(imageData->getImageForThumbnail(240, 180, 2, d));
  const QImage unprocessed = reduced->copy();
  const int w = reduced->width();
  const int h = reduced->height();
  const int format = imageData->pixelFormat;
  const int R = thumbRowBytes(w, format);
  std::vector<unsigned char> src(static_cast<size_t>(R) * h);
  std::vector<unsigned char> dst(src.size());
  if (format == OV_PIX_RGB16) {
    argb32QImageToRgb16(w, h, reduced->constBits(), static_cast<int>(reduced->bytesPerLine()), src.data(), R);
  } else {
    imageToRgb8(*reduced, src.data(), R);
  }
  const int rows = presetList->count();
  for (int i = 0; i < rows; ++i) {
    PresetItem* preset = item(i);
    if (preset->thumbnail) continue;
    piParam p = preset->params;
    const bool processed = imageData->procThumbData(&p, src.data(), dst.data(), w, h, R, d) == 1;
    if (processed) {
      if (format == OV_PIX_RGB16) {
        rgb16ToQImage(w, h, dst.data(), R, reduced->bits(), static_cast<int>(reduced->bytesPerLine()));
      } else {
        rgb8ToQImage(w, h, dst.data(), R, reduced->bits(), static_cast<int>(reduced->bytesPerLine()));
      }
    }
    // A preset the engine refused shows the image unprocessed, not the previous preset's result.
    const QImage& shown = processed ? *reduced : unprocessed;
    preset->thumbnail =
        new QPixmap(QPixmap::fromImage(shown.scaled(240, 180, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    preset->setToolTip(preset->description);
    if (withProgress) emit thumbnailProgress(i, rows);
  }
  if (withProgress) {
    emit thumbnailProgress(rows, rows);
    emit preProcDone();
  }
}

void Presets::doPresetEntered(QListWidgetItem* entered) {
  for (int i = 0; i < presetList->count(); ++i) presetList->item(i)->setBackground(QColor(88, 88, 88));
  entered->setBackground(QColor(150, 150, 150));
  auto* preset = static_cast<PresetItem*>(entered);
  if (preset->thumbnail) thumbView->setThumb(preset->thumbnail);
}

void Presets::doPresetClicked(QListWidgetItem* clicked) {
  emit presetChosen(clicked);
  mark(static_cast<PresetItem*>(clicked));
}

void Presets::mark(PresetItem* row) {
  presetList->setApplied(row);
  presetList->setCurrentItem(row);
  deleteButton->setEnabled(row && row->modifiable);
}

void Presets::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && presetList->currentItem()) {
    doPresetClicked(presetList->currentItem());
    return;
  }
  QFrame::keyPressEvent(event);
}

void Presets::keyReleaseEvent(QKeyEvent* event) {
  if (PresetList::movesCurrentRow(event->key()) && presetList->currentItem()) {
    doPresetEntered(presetList->currentItem());
    doPresetClicked(presetList->currentItem());
    return;
  }
  QFrame::keyReleaseEvent(event);
}

void Presets::doSavePreset() {
  for (;;) {
    emit dialogShown(true);
    OvSavePresetDialog dialog;
    QStringList own;
    for (int i = 0; i < presetList->count(); ++i) {
      if (!item(i)->isHidden() && item(i)->modifiable) own << item(i)->name;
    }
    dialog.takeNames(own);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    emit dialogShown(false);
    if (!accepted || savePreset(dialog) == SaveOutcome::Done) return;
  }
}

Presets::SaveOutcome Presets::savePreset(const OvSavePresetDialog& dialog) {
  // A name the list shows is the preset's as it is, whatever blanks it holds; a new one is tidied.
  bool several = false;
  QString name = dialog.presetName;
  if (!presetNamed(name, several) && !several) name = name.simplified();
  if (name.isEmpty()) {
    presetMessage(tr("<p>The preset name is empty. Please enter a preset name."));
    return SaveOutcome::AskAgain;
  }
  const QString stem = presetFolder + QLatin1Char('/') + presetElementName(name);
  const QString namedPath = stem + QStringLiteral(".ovp");
  const auto refusePredefined = [this] {
    presetMessage(tr("<p>The preset name you entered is a predefined preset. Please use another name."));
    return SaveOutcome::AskAgain;
  };
  const auto askOverwrite = [this] {
    return presetMessage(tr("<p>The preset name already exists. Do you want to overwrite it?"), true) ==
           QMessageBox::Yes;
  };

  // Only the presets the list shows count: a deleted or replaced one has given up its name.
  PresetItem* replaced = presetNamed(name, several);
  if (several) {
    presetMessage(tr("<p>More than one preset is named %1. Click the one to overwrite first, or use another name.")
                      .arg(name.toHtmlEscaped()));
    return SaveOutcome::AskAgain;
  }
  QString filePath = namedPath;
  if (replaced) {
    if (!replaced->modifiable) return refusePredefined();
    if (!askOverwrite()) return SaveOutcome::Done;
    if (const PresetItem* other = sharesFileWith(replaced)) {
      presetMessage(tr("<h3>Save Preset Failed</h3><p>The file %1 of this preset holds %2 as well, which "
                       "overwriting it would lose. Please use another name.")
                        .arg(replaced->filePath.toHtmlEscaped(), other->name.toHtmlEscaped()));
      return SaveOutcome::AskAgain;
    }
    // The preset keeps its own file where the file its name makes belongs to another.
    if (namedPath != replaced->filePath && (QFileInfo::exists(namedPath) || shownFrom(namedPath, replaced)))
      filePath = replaced->filePath;
  }

  auto preset = std::make_unique<PresetItem>(nullptr, PresetItem::kType);
  preset->setText(name);
  preset->name = name;
  preset->author = dialog.author.simplified();
  preset->authorId = dialog.authorId;
  preset->creationDate = QDate::currentDate().toString(Qt::ISODate);
  preset->description = dialog.description;
  preset->modifiable = true;
  preset->goodFor = dialog.goodFor;
  preset->alsoGoodFor = dialog.alsoGoodFor;
  preset->myRating = 1;
  preset->sharedRating = 1;
  preset->category = QStringLiteral("MyOrvane");
  preset->params = *currentParam;

  QDir().mkpath(presetFolder);
  PresetWriter writer(this);
  bool written = false;
  if (replaced) {
    written = writer.writeXmlFile(filePath, preset.get());
  } else {
    // A new preset replaces no file. Where the file its name makes is there already or is a
    // shown preset's (a name that differs in blanks and underscores, a file of several presets,
    // a damaged one, a removed preset's file put back), it takes `Name_2.ovp`, `Name_3.ovp`, ...
    written = writeUnderFreeName(
        stem, [this](const QString& path) { return shownFrom(path, nullptr) != nullptr; },
        [&](const QString& path) { return writer.writeNewXmlFile(path, preset.get()); }, filePath);
  }
  if (!written) {
    presetMessage(tr("<h3>Save Preset Failed</h3><p>Failed to save the preset."));
    return SaveOutcome::Done;
  }
  preset->filePath = filePath;
  // The new file is in place before the old one goes, so that a failure loses neither: the
  // new file is taken back and the old preset stays listed.
  QString error;
  if (replaced && replaced->filePath != filePath && !removePresetFile(replaced->filePath, error)) {
    QFile::remove(filePath);
    presetMessage(tr("<h3>Save Preset Failed</h3><p>The preset's earlier file %1 cannot be removed: %2. The "
                     "preset is kept as it was.")
                      .arg(replaced->filePath.toHtmlEscaped(), error.toHtmlEscaped()));
    return SaveOutcome::Done;
  }
  // The saved preset holds the settings the window shows: it takes the mark of the preset it
  // replaces, or the mark no preset holds.
  takePlace(preset.release(), replaced, true);
  updatePresets(false);
  return SaveOutcome::Done;
}

PresetItem* Presets::presetNamed(const QString& name, bool& several) const {
  several = false;
  auto* marked = static_cast<PresetItem*>(presetList->currentItem());
  if (marked && !marked->isHidden() && marked->name == name) return marked;
  PresetItem* found = nullptr;
  for (int i = 0; i < presetList->count(); ++i) {
    if (item(i)->isHidden() || item(i)->name != name) continue;
    if (found) {
      several = true;
      return nullptr;
    }
    found = item(i);
  }
  return found;
}

PresetItem* Presets::shownFrom(const QString& path, const PresetItem* besides) const {
  for (int i = 0; i < presetList->count(); ++i) {
    if (item(i) != besides && !item(i)->isHidden() && item(i)->filePath == path) return item(i);
  }
  return nullptr;
}

PresetItem* Presets::sharesFileWith(const PresetItem* preset) const { return shownFrom(preset->filePath, preset); }

QString Presets::freeName(const QString& name) const {
  for (int n = 2;; ++n) {
    const QString candidate = QStringLiteral("%1 (%2)").arg(name).arg(n);
    bool several = false;
    if (!presetNamed(candidate, several) && !several) return candidate;
  }
}

void Presets::takePlace(PresetItem* preset, PresetItem* replaced, bool markIfNone) {
  QListWidgetItem* marked = presetList->currentItem();
  presetList->insertItem(replaced ? presetList->row(replaced) : presetList->count(), preset);
  if (replaced) replaced->setHidden(true);
  if ((replaced && marked == replaced) || (!marked && markIfNone)) mark(preset);
}

void Presets::doDeletePreset() {
  std::cout << "Presets::doDeletePreset called" << std::endl;
  auto* preset = static_cast<PresetItem*>(presetList->currentItem());
  if (!preset) return;
  if (!preset->modifiable) {
    presetMessage(tr("<h3>Delete Preset Failed</h3><p>You cannot delete a predefined preset."));
    return;
  }
  if (const PresetItem* other = sharesFileWith(preset)) {
    presetMessage(tr("<h3>Delete Preset Failed</h3><p>The file %1 of this preset holds %2 as well, which "
                     "deleting it would lose.")
                      .arg(preset->filePath.toHtmlEscaped(), other->name.toHtmlEscaped()));
    return;
  }
  QString error;
  if (!removePresetFile(preset->filePath, error)) {
    presetMessage(tr("<h3>Delete Preset Failed</h3><p>Failed to delete the file."));
    return;
  }
  preset->setHidden(true);
  mark(nullptr);
}

void Presets::doImportPreset() {
  // A blank typed into the dialog's name field is the name's, not the window's view switch.
  emit dialogShown(true);
  const QString path =
      QFileDialog::getOpenFileName(nullptr, tr("Open Preset File"), QDir::homePath(), QStringLiteral("*.ovp"));
  emit dialogShown(false);
  if (!path.isEmpty()) importPresetFile(path);
}

bool Presets::importPresetFile(const QString& path) {
  // The copy keeps the file's name, `.ovp` added unless it ends in it so that the next run
  // lists it. What the folder holds is seen as the copy is made, not from a list taken earlier:
  // a name that another file bears there takes `_2`, `_3`, ... as a saved preset's does.
  QString stem = QFileInfo(path).fileName();
  if (stem.endsWith(QStringLiteral(".ovp"))) stem.chop(4);
  stem.prepend(presetFolder + QLatin1Char('/'));
  // The file is read once and checked aside, so that a damaged one is neither listed nor
  // copied, and what is copied is what was checked.
  QByteArray bytes;
  QString error;
  if (!readPresetFileBytes(path, bytes, error)) {
    std::cerr << "Error: Cannot read file " << path.toStdString() << ": " << error.toStdString() << std::endl;
    presetMessage(tr("<p>The preset file cannot be read: %1.").arg(error));
    return false;
  }
  QListWidget scratch;
  PresetReader reader(kPluginElement, &scratch);
  const int count = reader.readBytes(path, bytes);
  if (reader.failed || count == 0) {
    presetMessage(tr("<p>The preset file is damaged or holds no preset."));
    return false;
  }

  // A name the list shows already is never shown twice unless the user keeps both: the
  // imported preset replaces the user's own one, or comes in under a name of its own.
  auto* first = static_cast<PresetItem*>(scratch.item(0));
  bool several = false;
  PresetItem* listed = presetNamed(first->name, several);
  PresetItem* replaced = nullptr;
  QString renamed;
  QString told;
  if (count > 1) {
    QStringList taken;
    for (int i = 0; i < count; ++i) {
      const QString& name = static_cast<PresetItem*>(scratch.item(i))->name;
      if (taken.contains(name)) {
        presetMessage(tr("<h3>Import Preset Failed</h3><p>The file holds more than one preset named %1; a file of "
                         "several presets is imported only when each name is new.")
                          .arg(name.toHtmlEscaped()));
        return false;
      }
      bool many = false;
      if (presetNamed(name, many) || many) {
        presetMessage(tr("<h3>Import Preset Failed</h3><p>The file holds a preset named %1, a name listed already; "
                         "a file of several presets is imported only when each name is new.")
                          .arg(name.toHtmlEscaped()));
        return false;
      }
      taken << name;
    }
  } else if (listed && listed->modifiable && !sharesFileWith(listed)) {
    renamed = freeName(first->name);
    const int answer = presetChoice(
        tr("<p>A preset named %1 is listed already. Do you want to replace it with the imported one, or keep both, "
           "the imported one as %2?")
            .arg(first->name.toHtmlEscaped(), renamed.toHtmlEscaped()),
        {{QMessageBox::Yes, tr("Replace")}, {QMessageBox::No, tr("Keep Both")}, {QMessageBox::Cancel, {}}},
        QMessageBox::No);
    if (answer == QMessageBox::Cancel) return false;
    if (answer == QMessageBox::Yes) {
      replaced = listed;
      renamed.clear();
    }
  } else if (listed || several) {
    renamed = freeName(first->name);
    told = listed && !listed->modifiable
               ? tr("<p>%1 is the name of a predefined preset: the imported preset is listed as %2.")
               : tr("<p>A preset named %1 is listed already: the imported preset is listed as %2.");
    told = told.arg(first->name.toHtmlEscaped(), renamed.toHtmlEscaped());
  }

  QDir().mkpath(presetFolder);
  if (!renamed.isEmpty()) {
    // The name is the file's: the preset is written anew under its new one.
    first->name = renamed;
    first->setText(renamed);
    first->modifiable = true;
  }
  QString target = stem + QStringLiteral(".ovp");
  if (replaced && replaced->filePath == target) {
    // The preset replaced is the file's namesake: the copy takes its place.
    QSaveFile copy(target);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size() || !copy.commit()) {
      error = copy.errorString();
      std::cerr << "Error: Cannot write file " << target.toStdString() << ": " << error.toStdString() << std::endl;
    }
  } else {
    PresetWriter writer(this);
    const bool written = writeUnderFreeName(
        stem, [this](const QString& file) { return shownFrom(file, nullptr) != nullptr; },
        [&](const QString& file) {
          return renamed.isEmpty() ? writer.writeNewFile(file, bytes) : writer.writeNewXmlFile(file, first);
        },
        target);
    if (!written) error = writer.error;
  }
  if (!error.isEmpty()) {
    presetMessage(tr("<h3>Import Preset Failed</h3><p>The preset file cannot be copied to %1: %2.")
                      .arg(target.toHtmlEscaped(), error.toHtmlEscaped()));
    return false;
  }
  if (replaced && replaced->filePath != target && !removePresetFile(replaced->filePath, error)) {
    QFile::remove(target);
    presetMessage(tr("<h3>Import Preset Failed</h3><p>The replaced preset's file %1 cannot be removed: %2. The "
                     "preset is kept as it was.")
                      .arg(replaced->filePath.toHtmlEscaped(), error.toHtmlEscaped()));
    return false;
  }
  // The imported preset's settings are not the window's: it takes no mark, and the mark of
  // the preset it replaces goes with that preset.
  if (replaced && presetList->currentItem() == replaced) mark(nullptr);
  while (scratch.count() > 0) {
    auto* preset = static_cast<PresetItem*>(scratch.takeItem(0));
    preset->filePath = target;
    takePlace(preset, replaced, false);
    replaced = nullptr;
  }
  presetCount += count;
  updatePresets(false);
  if (!told.isEmpty()) presetMessage(told);
  return true;
}

PresetItem* Presets::presetToExport() {
  if (auto* preset = static_cast<PresetItem*>(presetList->currentItem())) return preset;
  presetMessage(tr("<h3>Export Preset Failed</h3><p>No preset is selected: click the preset to export first."));
  return nullptr;
}

void Presets::doExportPreset() {
  if (!presetToExport()) return;
  QFileDialog dialog(nullptr, tr("Save File"), QDir::homePath(), tr("Orvane Preset files (*.ovp)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // The dialog asks before it lets an existing file be chosen: with the suffix it asks about
  // the file written, however the name was typed.
  dialog.setDefaultSuffix(QStringLiteral("ovp"));
  emit dialogShown(true);
  const bool accepted = dialog.exec() == QDialog::Accepted;
  emit dialogShown(false);
  if (accepted && !dialog.selectedFiles().isEmpty()) exportPresetTo(dialog.selectedFiles().constFirst());
}

bool Presets::exportPresetTo(const QString& fileName) {
  PresetItem* preset = presetToExport();
  if (!preset) return false;
  QString path = fileName;
  if (!path.endsWith(QStringLiteral(".ovp"))) {
    path += QStringLiteral(".ovp");
    // The name given is not the file written (a name with another extension, or a dialog that
    // adds no suffix), so no one has agreed yet to replace that file.
    const QString question = tr("<p>%1 already exists. Do you want to replace it?").arg(path.toHtmlEscaped());
    if (QFileInfo::exists(path) && presetMessage(question, true, QMessageBox::No) != QMessageBox::Yes) return false;
  }
  PresetWriter writer(this);
  if (writer.writeXmlFile(path, preset)) return true;
  presetMessage(tr("<h3>Export Preset Failed</h3><p>The preset cannot be written to %1: %2.")
                    .arg(path.toHtmlEscaped(), writer.error.toHtmlEscaped()));
  return false;
}
