/*
 * Builds the editor window, joins its widgets to the image data by signals, and ends the session
 * with a full render into the caller's pixels or with a cancel. The constructor lays out the
 * panes, restores settings and loads presets; doPreProcessing then analyses the image and starts
 * the preview. Widget signals lead to slots here or straight into OvImageData, while the progress
 * functions report on long work and keep the display alive. currentParam is the shared state:
 * presets hold its address and the final render reads it. The window closes only after a path has
 * set resultCode and raised closeAllowed.
 */
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidgetItem>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWhatsThis>
#include <vector>

#include "editorerror.h"
#include "enginebinding.h"
#include "exchange/phaselog.h"
#include "imagedata.h"
#include "navview.h"
#include "ovslider.h"
#include "preferencesdialog.h"
#include "presets.h"
#include "treepaths.h"

// The order of the steps matters. The layout needs the images, the menu needs menuButton, and the
// connections dereference widgets that setupUI creates. The targetPixels pointer is kept, not
// copied from, so that buffer has to stay valid until OK has rendered into it.
MyMainWindow::MyMainWindow(int width, int height, unsigned char* displayPixels, int bytesPerLine,
                           unsigned char* targetPixels, int targetRowBytes, int pixelFormat, const piParam* initial)
    : QDialog(nullptr, Qt::WindowFlags()),
      targetPixels(targetPixels),
      targetRowBytes(targetRowBytes),
      pixelFormat(pixelFormat) {
  imageData = new OvImageData(this);
  // Has to come before setupUI, because the preset thumbnail, the preview and the navigator are
  // constructed from pointers to the images held by imageData.
  imageData->setup(width, height, displayPixels, bytesPerLine, targetPixels, targetRowBytes, pixelFormat);
  viewTimer = new QTimer(this);
  viewTimer->setSingleShot(true);
  setupUI();
  createMenu();
  setupConnections();
  setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowMaximizeButtonHint);
  setWindowTitle(QStringLiteral("Orvane Lumeno 4"));
  // Comes after setupConnections because it opens slider groups by clicking their headers, and a
  // click shows a group's frame only once the signal is connected.
  readSettings();
  undoButton->setEnabled(false);
  redoButton->setEnabled(false);
  setMouseMode(OvImage::Pan);
  viewMode = 1;
  canvas()->setMyCursor(OvImage::Pan, 0);
  initWithParameters(initial);
  canvas()->setZoom(0);
  zoomChanged();
  // Presets gets the address of the live parameters, not a snapshot. This pointer, the image data
  // and the signal connections are all in place before loadPresets runs, so progress emitted
  // during loading already has a receiver.
  presets->currentParam = &currentParam;
  connect(presets, &Presets::presetChosen, this, &MyMainWindow::applyPreset);
  connect(presets, &Presets::thumbnailProgress, this, &MyMainWindow::showThumbnailProgress);
  // While a preset dialog is open, spaceKey declines the key, so a space typed there does not
  // switch the preview to the original.
  connect(presets, &Presets::dialogShown, this, [this](bool shown) { spaceKeyEnabled = !shown; });
  presets->imageData = imageData;
  presets->loadPresets(presetFolders(), QStringLiteral("OrvaneLumeno"));
}

// imageData is also a QObject child of the window. Deleting it here takes it off the parent's
// child list, so Qt does not delete it a second time, and it goes before the child widgets do.
MyMainWindow::~MyMainWindow() { delete imageData; }

void MyMainWindow::setupUI() {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(2, 7, 2, 7);
  row->setSpacing(2);
  leftArrow = new QToolButton(this);
  leftArrow->setArrowType(Qt::LeftArrow);
  rightArrow = new QToolButton(this);
  rightArrow->setArrowType(Qt::RightArrow);
  // A fixed width policy with an expanding height turns both arrows into strips at most 12 pixels
  // wide that run the full height of the window.
  for (QToolButton* arrow : {leftArrow, rightArrow}) {
    arrow->setMaximumWidth(12);
    arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  }
  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->addWidget(createPresetsPane());
  splitter->addWidget(createPreviewPane());
  splitter->addWidget(createControlsPane());
  // Only the preview, at index 1, takes up extra width when the window grows; the side panes keep
  // theirs. The indexes follow the order of the addWidget calls above.
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  splitter->setStretchFactor(2, 0);
  row->addWidget(leftArrow);
  row->addWidget(splitter);
  row->addWidget(rightArrow);
}

QWidget* MyMainWindow::createPresetsPane() {
  auto* pane = new QFrame(this);
  pane->setFrameShape(QFrame::StyledPanel);
  pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  pane->setMaximumWidth(264);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(9, 7, 9, 0);
  // Created before the presets list, whose constructor takes it as an argument.
  presetThumb = new PresetThumb(imageData->viewImage.get(), pane);
  presetThumb->setToolTip(tr("Preset Thumbnail View"));
  presetThumb->setWhatsThis(
      tr("The preset thumbnail view displays a thumbnail view of the effect of a preset when the preset is applied."));
  presets = new Presets(presetThumb, pane);
  presets->setWhatsThis(
      tr("The Presets displays a list of pre-defined parameter settings that can be easily recalled and applied."));
  presets->setBackgroundRole(QPalette::Window);
  column->addWidget(presetThumb);
  column->addWidget(presets);
  return pane;
}

QWidget* MyMainWindow::createPreviewPane() {
  auto* pane = new QFrame(this);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->setAlignment(Qt::AlignLeft);

  auto* top = new QHBoxLayout;
  top->addWidget(createViewButtons());
  top->addStretch();
  auto* logoRow = new QHBoxLayout;
  logoRow->setContentsMargins(0, 0, 1, 2);
  logoRow->setAlignment(Qt::AlignRight);
  logoLabel = new QLabel(pane);
  logoLabel->setMaximumSize(60, 24);
  logoLabel->setPixmap(QPixmap(QStringLiteral(":/resources/ovlogo.png")));
  logoRow->addWidget(logoLabel);
  top->addLayout(logoRow);
  column->addLayout(top);

  auto* previewFrame = new QFrame(pane);
  previewFrame->setFrameShape(QFrame::StyledPanel);
  auto* previewLayout = new QVBoxLayout(previewFrame);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  imageView = new ImageView(imageData->viewImage.get(), previewFrame);
  imageView->setWhatsThis(
      tr("The Preview area displays the original and processed preview of the image. The view tabs offer multiple "
         "ways to view your image in the Preview area."));
  previewLayout->addWidget(imageView);
  column->addWidget(previewFrame);
  column->addWidget(createBottomBar());
  return pane;
}

QWidget* MyMainWindow::createBottomBar() {
  auto* bar = new QFrame(this);
  bar->setFrameShape(QFrame::StyledPanel);
  bar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(bar);
  // A negative margin makes Qt use the style's own value, so only the top and bottom are set to 3
  // pixels here.
  row->setContentsMargins(-1, 3, -1, 3);

  menuButton = new QToolButton(bar);
  menuButton->setText(tr("Menu..."));
  menuButton->setFixedSize(72, 21);
  menuButton->setToolTip(tr("More options"));
  menuButton->setShortcut(QKeySequence(QStringLiteral("O")));
  menuButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  menuButton->setIcon(QIcon(QStringLiteral(":/resources/menu.png")));
  menuButton->setPopupMode(QToolButton::InstantPopup);

  progressBar = new QProgressBar(bar);
  progressBar->setMinimumWidth(200);
  progressBar->hide();
  progressLabel = new QLabel(bar);
  progressLabel->hide();

  cancelButton = new QPushButton(tr("Cancel"), bar);
  cancelButton->setFixedSize(72, 27);
  cancelButton->setToolTip(tr("(Esc) Cancel Orvane Lumeno and do not save changes."));
  cancelButton->setShortcut(QKeySequence(QStringLiteral("Esc")));
  cancelButton->setIcon(QIcon(QStringLiteral(":/resources/cancel.png")));
  okButton = new QPushButton(tr("OK"), bar);
  okButton->setFixedSize(72, 27);
  okButton->setIcon(QIcon(QStringLiteral(":/resources/ok.png")));
  okButton->setToolTip(tr("(Ctrl-Enter) Close Orvane Lumeno and apply the result."));
  okButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Return")));
  // Return in a value field must not close the window.
  okButton->setAutoDefault(false);
  cancelButton->setAutoDefault(false);

  row->addWidget(menuButton);
  row->addStretch();
  row->addWidget(progressBar);
  row->addWidget(progressLabel);
  row->addStretch();
  row->addWidget(cancelButton);
  row->addWidget(okButton);
  return bar;
}

QWidget* MyMainWindow::createControlsPane() {
  auto* pane = new QFrame(this);
  pane->setFrameShape(QFrame::StyledPanel);
  pane->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  pane->setMaximumWidth(262);
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(9, 7, 9, 0);
  column->setSpacing(1);

  // The navigator is built from fullImage, unlike the preview and the preset thumbnail, which are
  // built from viewImage.
  navView = new NavView(imageData->fullImage.get(), pane);
  navView->setToolTip(tr("Preview Navigator"));
  navView->setWhatsThis(
      tr("The Preview Navigator displays the region of the preview currently being focused on, and it is used to pan "
         "the preview image by moving the red navigation rectangle."));
  auto* navColumn = new QVBoxLayout;
  navColumn->setSpacing(0);
  navColumn->addWidget(navView);
  navColumn->addWidget(createZoomBar());
  column->addLayout(navColumn);
  column->addSpacing(5);

  auto* undoBar = new QFrame(pane);
  undoBar->setBackgroundRole(QPalette::Light);
  undoBar->setAutoFillBackground(true);
  undoBar->setFixedSize(240, 32);
  auto* undoRow = new QHBoxLayout(undoBar);
  undoRow->setContentsMargins(0, 0, 0, 0);
  // Makes both history buttons alike. They start disabled because there is nothing to undo yet;
  // updateButtonsEnable switches them later from the history status.
  auto makeHistoryButton = [undoBar](const QString& text, const char* icon, const QString& tip, const char* key) {
    auto* button = new QToolButton(undoBar);
    button->setText(text);
    button->setIconSize(QSize(24, 24));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(tip);
    button->setShortcut(QKeySequence(QString::fromLatin1(key)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setEnabled(false);
    return button;
  };
  undoButton = makeHistoryButton(tr("Undo"), ":/resources/undo.png", tr("(Ctrl-Z) Undo"), "Ctrl+Z");
  redoButton = makeHistoryButton(tr("Redo"), ":/resources/redo.png", tr("(Ctrl-Shift-Z) Redo"), "Ctrl+Shift+Z");
  undoRow->addWidget(undoButton);
  undoRow->addWidget(redoButton);
  column->addWidget(undoBar);
  column->addSpacing(7);

  // paramScrollArea has to be set by the time the next line adds it to the column. The sliders and
  // group headers must likewise exist before setupConnections runs.
  createSliderGroups();
  column->addWidget(paramScrollArea);

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 3, 0, 3);
  resetAllButton = new QPushButton(tr("Reset All"), pane);
  resetAllButton->setFixedHeight(27);
  resetAllButton->setToolTip(tr("(Ctrl-Alt-R) Reset all parameters to their default values."));
  resetAllButton->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+R")));
  resetAllButton->setIcon(QIcon(QStringLiteral(":/resources/resetall.png")));
  luckyButton = new QPushButton(tr("I Feel Lucky!"), pane);
  luckyButton->setFixedHeight(27);
  luckyButton->setToolTip(tr("Apply randomly generated parameters to the image."));
  luckyButton->setIcon(QIcon(QStringLiteral(":/resources/tumbling_dice.png")));
  for (QPushButton* b : {resetAllButton, luckyButton}) b->setAutoDefault(false);
  buttons->addWidget(resetAllButton);
  buttons->addWidget(luckyButton);
  column->addLayout(buttons);
  return pane;
}

void MyMainWindow::createMenu() {
  menu = new QMenu(this);
  menu->addAction(QWhatsThis::createAction(menu));
  // One row for each menu entry: its text and the member function it runs. The rows appear in the
  // menu in table order, so a new entry needs only a new row and a slot without arguments; Qt
  // drops the checked flag that triggered carries.
  struct Entry {
    QString text;
    void (MyMainWindow::*slot)();
  };
  const Entry entries[] = {
      {tr("Users Guide..."), &MyMainWindow::getUserGuide},
      {tr("Tech Support..."), &MyMainWindow::goToSupportUrl},
      {tr("Product Info..."), &MyMainWindow::goToProductUrl},
      {tr("Gallery ..."), &MyMainWindow::goToGalleryUrl},
      {tr("MyOrvane ..."), &MyMainWindow::goToForumUrl},
      {tr("Tutorial ..."), &MyMainWindow::goToTutorialUrl},
      {tr("About..."), &MyMainWindow::doAbout},
  };
  for (const Entry& e : entries) connect(menu->addAction(e.text), &QAction::triggered, this, e.slot);
  menuButton->setMenu(menu);
}

// Two loops of signals meet here. Canvas movement goes to the navigator, which redraws its frame,
// and to the image data, which learns the visible rectangle; navigator drags go back to the canvas
// as offsets. Requests for pixels go from the preview or this window to the image data, and
// updateView returns to the canvas. It runs once, from the constructor: a second call would
// connect everything twice and double each reaction.
void MyMainWindow::setupConnections() {
  OvImage* view = canvas();
  connect(okButton, &QPushButton::clicked, this, &MyMainWindow::okClicked);
  connect(cancelButton, &QPushButton::clicked, this, &MyMainWindow::cancelClicked);
  connect(viewButtons, &QButtonGroup::idClicked, this, &MyMainWindow::previewButtonClicked);
  connect(undoButton, &QToolButton::clicked, this, &MyMainWindow::undoToolButtonClicked);
  connect(redoButton, &QToolButton::clicked, this, &MyMainWindow::redoToolButtonClicked);
  connect(imageView, &ImageView::requestUpdate, imageData, &OvImageData::requestUpdate);
  connect(view, &OvImage::setRoi, imageData, &OvImageData::setRoi);
  connect(view, &OvImage::setRoi, navView, &NavView::setRoi);
  connect(view, &OvImage::viewRectChanged, navView, &NavView::displayImageRect);
  connect(view, &OvImage::viewRectChanged, imageData, &OvImageData::setInRectDec);
  connect(imageData, &OvImageData::updateView, view, &OvImage::updateView);
  connect(this, &MyMainWindow::requestUpdate, imageData, &OvImageData::requestUpdate);
  connect(this, &MyMainWindow::modeChange, imageData, &OvImageData::modeChange);
  connect(navView, &NavView::moveOrig, view, &OvImage::updateOrigPositionWithOffset);
  connect(zoomInButton, &QPushButton::clicked, this, &MyMainWindow::zoomIn);
  connect(zoomOutButton, &QPushButton::clicked, this, &MyMainWindow::zoomOut);
  connect(zoomFitButton, &QPushButton::clicked, this, &MyMainWindow::zoomFit);
  connect(zoom100Button, &QPushButton::clicked, this, &MyMainWindow::zoom100);
  connect(imageData, &OvImageData::historyStatusChange, this, &MyMainWindow::setEnableUndoReDo);
  connect(this, &MyMainWindow::requestUndoRedo, imageData, &OvImageData::historyRequest);
  // as_const keeps the loop from detaching the shared map, which would copy it.
  for (OvSlider* s : std::as_const(sliders)) connect(s, &OvSlider::sliderChanged, this, &MyMainWindow::doSliderChange);
  connect(denoiseCheck, &QCheckBox::clicked, this, &MyMainWindow::doNMchkChange);
  connect(modeCheck, &QCheckBox::clicked, this, &MyMainWindow::doMODEchkChange);
  connect(this, &MyMainWindow::paramsChanged, imageData, &OvImageData::doParamChanged);
  connect(navView, &NavView::panningCompleted, this, &MyMainWindow::doViewChanged);
  connect(view, &OvImage::viewChanged, this, &MyMainWindow::doViewChanged);
  connect(view, &OvImage::zoomed, this, &MyMainWindow::refreshZoomControls);
  connect(resetAllButton, &QPushButton::clicked, this, &MyMainWindow::doResetAll);
  connect(luckyButton, &QPushButton::clicked, this, &MyMainWindow::doRandParams);
  connect(leftArrow, &QToolButton::clicked, this, &MyMainWindow::moveLeftSplitter);
  connect(rightArrow, &QToolButton::clicked, this, &MyMainWindow::moveRightSplitter);
  connect(splitter, &QSplitter::splitterMoved, this, &MyMainWindow::handleSplitterMoved);
  // viewTimer is single-shot, so each start leads to at most one doViewChanged, and starting it
  // again while it is pending postpones that call.
  connect(viewTimer, &QTimer::timeout, this, &MyMainWindow::doViewChanged);
  connect(view, &OvImage::mousePressedOnImage, this, &MyMainWindow::doDisplayOriginal);
  // One click has two receivers: the group's frame takes the checked flag as its visibility, and
  // the header gets the same flag in doClicked. Headers and frames are paired by index.
  for (int g = 0; g < 4; ++g) {
    connect(groupHeaders[g], &OvHeaderButton::clicked, groupFrames[g], &QWidget::setVisible);
    connect(groupHeaders[g], &OvHeaderButton::clicked, groupHeaders[g], &OvHeaderButton::doClicked);
  }
}

// Runs the analysis and reports whether editing can go on. Any result other than 1 ends the
// session with the same resultCode as Cancel, but without writing settings. With showUI false the
// analysis runs alone, and neither the presets nor the preview are refreshed.
bool MyMainWindow::doPreProcessing(bool showUI) {
  previewReady = false;
  if (imageData->doPreProc() != 1) {
    resultCode = 1;
    // Has to be raised before close, because closeEvent refuses to close while it is false.
    closeAllowed = true;
    close();
    return false;
  }
  // previewReady is still false while the presets are updated, and is raised before doViewChanged
  // asks for the first view.
  if (showUI) presets->updatePresets(true);
  previewReady = true;
  if (showUI) doViewChanged();
  phaselog::mark("preproc-done");
  return true;
}

// Renders the full image into targetPixels and closes. Typed values are applied before accepted is
// raised, since they still have to reach currentParam. Settings, resultCode and closeAllowed
// follow only after the render has succeeded.
void MyMainWindow::okClicked() {
  // A value typed into a field and not yet applied is on screen: it belongs to the result.
  for (OvSlider* s : std::as_const(sliders)) s->applyTypedValue();
  // From here the parameters are the result: input that the render's event pumping or the
  // closing window still delivers changes neither what is written nor what is recorded.
  accepted = true;
  imageData->finish();
  const int W = imageData->fullImage->width();
  const int H = imageData->fullImage->height();
  // The source is the pixel segment itself, which the render overwrites: copy it first.
  const int R = renderRowBytes(W, pixelFormat);
  // Holds one row more than the image. The cast comes before the multiplication so that the size
  // is computed in size_t: 30001 rows of 120000 bytes make 3,600,120,000, which a 32-bit int
  // cannot hold.
  largebuffer::Vector<unsigned char> source(static_cast<size_t>(H + 1) * R);
  imageData->getInRectData(QRect(0, 0, W, H), 1, source.data(), R);
  const double since = phaselog::now();
  const int result = imageData->procImData(&currentParam, pixelFormat, W, H, source.data(), R, targetPixels,
                                           targetRowBytes, 1, true, OvImageData::FullRender);
  phaselog::phase("render", since);
  phaselog::mark("render-done");
  source = {};
  // 1 is the engine's success value. On any other result the exception leaves before the settings
  // are written, so resultCode keeps its earlier value and closeAllowed is not raised here.
  if (result != 1) throw EditorError(engineFailure("ovLumenoProc Error", result));
  writeSettings();
  resultCode = 0;
  closeAllowed = true;
  close();
}

// Keeps the window geometry and the open slider groups even though the edit is dropped.
// targetPixels is not touched here.
void MyMainWindow::cancelClicked() {
  writeSettings();
  resultCode = 1;
  closeAllowed = true;
  close();
}

// The text has to be set before the call below, because doProgressProc copies statusText into the
// label only when the bar first appears. The final call leaves the text as it is.
void MyMainWindow::showThumbnailProgress(long done, long total) {
  if (done < total) statusText = tr("Generating preset thumbnails ...");
  doProgressProc(done, total);
}

// The first call of a run shows the bar and fixes its range; later calls only move it, so total
// has to stay the same within a run. With a total of 10, the call with done at 0 opens the bar and
// the one with done at 10 hides it and makes ready for the next run. A run that never reaches its
// total leaves the bar on screen.
void MyMainWindow::doProgressProc(long done, long total) {
  if (!progressShown) {
    progressShown = true;
    progressBar->setRange(0, static_cast<int>(total));
    progressBar->show();
    progressLabel->setText(statusText);
    progressLabel->show();
  }
  progressBar->setValue(static_cast<int>(done));
  // Lets the bar repaint while the caller is still busy. User input is held back, not dropped, so
  // no click or key can start another operation in the middle of this one; it is delivered once
  // normal event handling resumes.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (done >= total) {
    progressShown = false;
    progressBar->hide();
    progressLabel->hide();
  }
}

// Returns 0 when the user has cancelled and 1 to go on. A cancel is noticed at the start of the
// next call, so work continues until the caller reports progress again. The dialog is created by
// the first call whose done is below total, so work that is already complete opens none.
int MyMainWindow::doPreProgressProc(long done, long total, bool closeAtEnd) {
  if (preProgressDialog && preProgressDialog->wasCanceled()) {
    delete preProgressDialog;
    preProgressDialog = nullptr;
    return 0;
  }
  if (done >= total) {
    if (preProgressDialog && closeAtEnd) {
      delete preProgressDialog;
      preProgressDialog = nullptr;
    } else {
      // With closeAtEnd false, an open dialog stays up for the next stage, and the flag tells the
      // next unfinished call to take over a new total.
      progressShown = true;
    }
    return 1;
  }
  if (!preProgressDialog) {
    // The dialog has no parent, so nothing but this function deletes it, and the pointer is
    // cleared each time.
    preProgressDialog = new QProgressDialog;
    preProgressDialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    preProgressDialog->setWindowTitle(tr("Orvane Plug-in Pre-processing"));
    preProgressDialog->setLabelText(tr("The plug-in is analyzing the image ..."));
    preProgressDialog->setFixedWidth(480);
    preProgressDialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    preProgressDialog->setRange(0, static_cast<int>(total));
    preProgressDialog->setModal(true);
    preProgressDialog->show();
    preProgressDialog->raise();
  }
  // The first call of a following stage only resets the range. If one stage counted to 50 and the
  // next counts to 200, that call sets the range to 0 to 200 and the calls after it move the bar.
  // On a modal dialog setValue also processes events, which is how a click on its cancel button
  // gets through.
  if (progressShown) {
    preProgressDialog->setRange(0, static_cast<int>(total));
    progressShown = false;
  } else {
    preProgressDialog->setValue(static_cast<int>(done));
  }
  return 1;
}

// The status is stored, not just applied, so that the buttons can be set again when the view
// switches between original and processed.
void MyMainWindow::setEnableUndoReDo(int status) {
  historyStatus = status;
  updateButtonsEnable();
}

// Bit 1 of historyStatus allows undo and bit 2 allows redo, so 3 enables both and 0 neither.
// Outside the processed view both are off and the canvas only pans; the chosen mouseMode stays in
// its field and is put back on return.
void MyMainWindow::updateButtonsEnable() {
  if (processedView) {
    undoButton->setEnabled(historyStatus & 1);
    redoButton->setEnabled(historyStatus & 2);
    canvas()->mouseMode = mouseMode;
  } else {
    undoButton->setEnabled(false);
    redoButton->setEnabled(false);
    canvas()->mouseMode = OvImage::Pan;
  }
}

// The argument is a history command, not a status bit: 2 asks for undo here and 3 asks for redo
// below.
void MyMainWindow::undoToolButtonClicked() { emit requestUndoRedo(2); }

void MyMainWindow::redoToolButtonClicked() { emit requestUndoRedo(3); }

// Keys go through click on the matching button, so its checked state and connected slots follow as
// they would for the mouse, and a disabled button ignores the key. E, D, C and N open or close
// groups 0 to 3, in the order the settings keys use.
void MyMainWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_1:
      originalButton->click();
      return;
    case Qt::Key_2:
      previewButton->click();
      return;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
      zoomIn();
      return;
    case Qt::Key_Minus:
      zoomOut();
      return;
    case Qt::Key_E:
      groupHeaders[0]->click();
      return;
    case Qt::Key_D:
      groupHeaders[1]->click();
      return;
    case Qt::Key_C:
      groupHeaders[2]->click();
      return;
    case Qt::Key_N:
      groupHeaders[3]->click();
      return;
    default:
      // Not the dialog's handler: Return and Enter press no default button, and Escape
      // cancels only through the Cancel button's shortcut.
      QWidget::keyPressEvent(event);
  }
}

// Refuses a close request from the window system until OK, Cancel or a failed analysis has raised
// closeAllowed, so the window cannot vanish without a resultCode.
void MyMainWindow::closeEvent(QCloseEvent* event) {
  if (closeAllowed) {
    event->accept();
  } else {
    event->ignore();
  }
}

// Takes press and release, so the original shows while the key is held. The return value tells the
// caller whether the key was used; false leaves it for others.
bool MyMainWindow::spaceKey(bool pressed) {
  if (spaceKeyEnabled) doDisplayOriginal(pressed);
  return spaceKeyEnabled;
}

// On a first run there is no stored geometry, so the window keeps its default size, and only group
// 0, exposure, opens.
void MyMainWindow::readSettings() {
  QSettings settings;
  const QByteArray geometry = settings.value(QStringLiteral("geometry")).toByteArray();
  if (!geometry.isEmpty()) restoreGeometry(geometry);
  const char* keys[4] = {"exposureSliders", "detailsSliders", "colorSliders", "noiseSliders"};
  for (int g = 0; g < 4; ++g) {
    // A click toggles, so this opens a group only because the headers start closed. Calling
    // readSettings again would close the groups that are already open.
    if (settings.value(QString::fromLatin1(keys[g]), g == 0).toBool()) groupHeaders[g]->click();
  }
}

// The key names and their order have to match those in readSettings, or a group would be restored
// from another group's state.
void MyMainWindow::writeSettings() {
  QSettings settings;
  settings.setValue(QStringLiteral("geometry"), saveGeometry());
  const char* keys[4] = {"exposureSliders", "detailsSliders", "colorSliders", "noiseSliders"};
  for (int g = 0; g < 4; ++g) settings.setValue(QString::fromLatin1(keys[g]), groupHeaders[g]->isChecked());
}

void MyMainWindow::doPreferences() {
  OvPreferencesDialog dialog;
  dialog.exec();
}

void MyMainWindow::getUserGuide() { openUserGuide(userGuidePath()); }

// Checks for the file first, so that a missing guide and a desktop without a suitable program get
// different messages. Success returns without showing anything.
void MyMainWindow::openUserGuide(const QString& path) {
  QString cause;
  if (!QFileInfo(path).isFile()) {
    cause = tr("<p>The guide is missing from the installation: %1<p>Install Lumeno again.");
  } else if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
    // Qt says why only on standard error, where the user of a desktop does not look.
    cause = tr("<p>This desktop has no program set up to open HTML files. Open the guide in a web browser: %1");
  } else {
    return;
  }
  // The message is rich text, so the path is escaped before it replaces %1; a folder name
  // containing & or < would otherwise be read as markup.
  QMessageBox box(QMessageBox::Warning, tr("Users Guide"),
                  tr("<h3>The Users Guide Cannot Be Opened</h3>") + cause.arg(path.toHtmlEscaped()), QMessageBox::Ok,
                  this);
  // The path is there to be copied.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

// The web addresses are settings of the installation; an empty one opens nothing.
void MyMainWindow::openSettingsUrl(const char* key) {
  // A key that is not in the settings also reads as an empty string, so its menu entry does
  // nothing.
  const QString address = QSettings().value(QString::fromLatin1(key)).toString();
  if (!address.isEmpty()) QDesktopServices::openUrl(QUrl(address));
}

void MyMainWindow::goToSupportUrl() { openSettingsUrl("supportUrl"); }
void MyMainWindow::goToProductUrl() { openSettingsUrl("productUrl"); }
void MyMainWindow::goToGalleryUrl() { openSettingsUrl("galleryUrl"); }
void MyMainWindow::goToForumUrl() { openSettingsUrl("forumUrl"); }
void MyMainWindow::goToTutorialUrl() { openSettingsUrl("tutorialUrl"); }

void MyMainWindow::doAbout() {
  QMessageBox::about(this, tr("About Orvane Lumeno"),
                     tr("<h3>Orvane Lumeno V4.0.0</h3>"
                        "<p>Local tone, detail and colour enhancement by Orvane Labs.</p>"));
}
