// The zoom bar, the Original and Preview buttons, the tool mode and the collapsible panes.
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <iostream>

#include "imagedata.h"
#include "mainwindow.h"
#include "ovslider.h"

namespace {
// About the square root of 2, so two steps double or halve the zoom.
constexpr double kZoomStep = 1.41421356;
}

QWidget* MyMainWindow::createZoomBar() {
  zoomBar = new QFrame(this);
  zoomBar->setFrameShape(QFrame::NoFrame);
  zoomBar->setFixedSize(240, 24);
  zoomBar->setWhatsThis(
      tr("The Zoom tools allow you to zoom in and out of specific areas of your image to allow for more precise "
         "selections."));
  auto* row = new QHBoxLayout(zoomBar);
  row->setSizeConstraint(QLayout::SetFixedSize);
  row->setContentsMargins(0, 0, 0, 0);
  auto makeButton = [this](const char* name, const char* icon, const QString& tip, const char* key) {
    auto* button = new QPushButton(zoomBar);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedSize(24, 24);
    button->setIconSize(QSize(22, 22));
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setToolTip(tip);
    button->setShortcut(QKeySequence(QString::fromLatin1(key)));
    button->setAutoDefault(false);
    // Buttons stay disabled until refreshZoomControls first runs and sets them from the canvas's
    // zoom.
    button->setEnabled(false);
    return button;
  };
  zoomOutButton = makeButton("zoomOutButton", ":/resources/zoomout.png", tr("(-) Zoom out of the image."), "Ctrl+-");
  zoomInButton = makeButton("zoomInButton", ":/resources/zoomin.png", tr("(+) Zoom into the image."), "Ctrl+=");
  zoomFitButton = makeButton("zoomFitButton", ":/resources/zoomfit.png", tr("(Ctrl-0) Fit image to window."), "Ctrl+0");
  zoom100Button = makeButton("zoom100Button", ":/resources/zoom11.png", tr("(Ctrl-Alt-0) Zoom to 100%"), "Ctrl+Alt+0");
  zoomLabel = new QLabel(zoomBar);
  zoomLabel->setObjectName(QStringLiteral("zoomLabel"));
  QFont font;
  font.setPointSize(9);
  zoomLabel->setFont(font);
  // The casts give the list one element type, which the compiler cannot deduce from a mix of
  // button and label pointers.
  for (QWidget* w :
       {static_cast<QWidget*>(zoomOutButton), static_cast<QWidget*>(zoomInButton), static_cast<QWidget*>(zoomFitButton),
        static_cast<QWidget*>(zoom100Button), static_cast<QWidget*>(zoomLabel)}) {
    row->addWidget(w);
  }
  return zoomBar;
}

QWidget* MyMainWindow::createViewButtons() {
  auto* box = new QWidget(this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto makeButton = [box](const QString& text, const QString& tip, const QString& whatsThis, const char* key,
                          const char* icon) {
    auto* button = new QToolButton(box);
    button->setText(text);
    button->setToolTip(tip);
    button->setWhatsThis(whatsThis);
    button->setShortcut(QKeySequence(QString::fromLatin1(key)));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(QIcon(QString::fromLatin1(icon)));
    button->setCheckable(true);
    button->setFixedSize(72, 24);
    return button;
  };
  originalButton = makeButton(tr("Original"), tr("(1) Original image view."), tr("Displays the original image"),
                              "Ctrl+1", ":resources/Original.png");
  previewButton = makeButton(tr("Preview"), tr("(2) Preview of the processed result."),
                             tr("Displays the preview of the processed images"), "Ctrl+2", ":resources/Preview.png");
  previewButton->setChecked(true);
  viewButtons = new QButtonGroup(this);
  viewButtons->setExclusive(true);
  // The ids 0 and 1 are the values of viewMode that previewButtonClicked stores and passes on with
  // modeChange.
  viewButtons->addButton(originalButton, 0);
  viewButtons->addButton(previewButton, 1);
  row->addWidget(originalButton);
  row->addWidget(previewButton);
  return box;
}

void MyMainWindow::zoomIn() {
  const double z = canvas()->zoom;
  if (z >= 4) return;
  // A step that would cross 100% from below stops there: 0.8 would become 1.13 and is held at 1.
  // From 1 upwards the steps are free: 1.41, 2, 2.83.
  canvas()->setZoom(z >= 1 ? z * kZoomStep : std::min(1.0, z * kZoomStep));
  zoomChanged();
}

// Mirrors zoomIn: a step down across 100% stops at 1, so 1.2 gives 1 and not 0.85. Nothing happens
// at or below the fit zoom.
void MyMainWindow::zoomOut() {
  const double z = canvas()->zoom;
  if (!(z > canvas()->getFitZoom())) return;
  const double b = z / kZoomStep;
  canvas()->setZoom(z <= 1 ? b : std::max(1.0, b));
  zoomChanged();
}

void MyMainWindow::zoomFit() {
  const double z = canvas()->zoom;
  const double f = canvas()->getFitZoom();
  // Does nothing when the zoom is within 0.001 of the fit zoom, which spares a needless render.
  if (!(z - 0.001 > f || f > z + 0.001)) return;
  canvas()->setZoom(0);
  zoomChanged();
}

void MyMainWindow::zoom100() {
  const double z = canvas()->zoom;
  if (!(z < 0.999 || z > 1.001)) return;
  canvas()->setZoom(1);
  zoomChanged();
}

// Every zoom change ends here, after the canvas has its new zoom, since both calls read their
// state from the canvas.
void MyMainWindow::zoomChanged() {
  refreshZoomControls();
  doViewChanged();
}

void MyMainWindow::refreshZoomControls() {
  const double f = canvas()->getFitZoom();
  const double z = canvas()->zoom;
  // Everything is enabled first and then switched off case by case, so no button keeps a stale
  // state from the previous zoom.
  for (QPushButton* b : {zoomOutButton, zoomInButton, zoomFitButton, zoom100Button}) b->setEnabled(true);
  if (z <= f + 0.00001) {
    zoomOutButton->setEnabled(false);
    zoomFitButton->setEnabled(false);
  }
  // Four steps up from 1 land a hair under 4, because kZoomStep is a rounded value; the slightly
  // lower limit still disables the button there.
  if (z >= 3.9999) zoomInButton->setEnabled(false);
  if (z >= 0.999 && z <= 1.001) zoom100Button->setEnabled(false);
  // One decimal, padded to five characters: a zoom of 0.5 reads as 50.0% with a leading space.
  zoomLabel->setText(QStringLiteral("%1%").arg(z * 100, 5, 'f', 1));
  // Noise suppression is judged at 1:1 only; a preview below half size would mislead.
  const bool noiseVisible = z > 0.5;
  // A zoom of exactly 0.5 counts as too small, in line with the warning's wording. Only the two
  // sliders are disabled; their values stay in force.
  sliders.value(QStringLiteral("NT"))->setEnabled(noiseVisible);
  sliders.value(QStringLiteral("NK"))->setEnabled(noiseVisible);
  warningIcon->setVisible(!noiseVisible);
  warningText->setVisible(!noiseVisible);
}

// Renders for the current view: the preview runs the processing with currentParam, the original
// only asks for the visible rectangle. Until previewReady is set, calls are dropped.
void MyMainWindow::doViewChanged() {
  if (!previewReady) return;
  if (viewMode == 1) {
    imageData->doProc(&currentParam);
  } else {
    QRect r = canvas()->getViewImageRect();
    emit requestUpdate(r);
  }
}

void MyMainWindow::previewButtonClicked(int id) {
  QRect rect = canvas()->getViewImageRect();
  processedView = true;
  viewMode = id;
  if (id == 0) {
    emit modeChange(rect, 0);
    // Cleared only after the signal, so slots connected directly to modeChange still see
    // processedView as true.
    processedView = false;
  } else {
    emit modeChange(rect, 1);
  }
  updateButtonsEnable();
}

// Releasing goes to the preview whatever view was shown before the press. Clicking the buttons
// keeps their checked state in step with the view.
void MyMainWindow::doDisplayOriginal(bool pressed) {
  if (pressed) {
    originalButton->click();
  } else {
    previewButton->click();
  }
}

// The mode is held both here and in the canvas, so it should be changed through this method to
// keep the two equal.
void MyMainWindow::setMouseMode(OvImage::MMODE mode) {
  mouseMode = mode;
  canvas()->mouseMode = mode;
}

void MyMainWindow::resizeEvent(QResizeEvent* event) {
  // A resize can arrive before the image view has been created; then only the base class handles
  // it.
  if (imageView) {
    // The canvas takes its new size first, so that the fit zoom and the label follow it.
    if (layout()) layout()->activate();
    zoomChanged();
    // Restarting the timer on each event means it fires one second after the last resize of a
    // series, not during it.
    viewTimer->stop();
    viewTimer->start(1000);
  }
  QDialog::resizeEvent(event);
}

// Hiding a pane gives its width to the canvas and renders at once; showing it again leaves the
// canvas to its own resize handling.
void MyMainWindow::togglePane(int index, QToolButton* arrow, bool& hidden, Qt::ArrowType shownArrow) {
  // index is the pane's place in the splitter, and hidden refers to the caller's own flag for that
  // pane, which is updated here.
  QWidget* pane = splitter->widget(index);
  if (hidden) {
    pane->show();
    arrow->setArrowType(shownArrow);
    hidden = false;
    return;
  }
  pane->hide();
  arrow->setArrowType(shownArrow == Qt::LeftArrow ? Qt::RightArrow : Qt::LeftArrow);
  hidden = true;
  // Done by hand because doViewChanged follows at once and needs the new size. A hidden widget
  // keeps its width, so a canvas of 800 beside a pane of 240 becomes 1040.
  canvas()->resize(canvas()->width() + pane->width(), canvas()->height());
  doViewChanged();
}

// Each arrow points outwards while its pane is shown and flips when the pane is hidden.
void MyMainWindow::moveLeftSplitter() { togglePane(0, leftArrow, leftPaneHidden, Qt::LeftArrow); }

void MyMainWindow::moveRightSplitter() { togglePane(2, rightArrow, rightPaneHidden, Qt::RightArrow); }

void MyMainWindow::handleSplitterMoved(int pos, int index) {
  std::cout << "Splitter moved from " << pos << " to " << index << std::endl;
}
