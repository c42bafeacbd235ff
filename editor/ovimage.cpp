/*
 * Shows an image at a zoom and offset kept in device pixels, and turns mouse input into signals
 * for strokes, floods, selection and panning. zoom and orig define the one mapping between canvas
 * and image that drawing, mouse handling and partial repaints share. Changes of zoom, offset or
 * size go through confineOrig, which settles orig and announces the visible region. The canvas
 * does not write to the image: it emits the strokes, and updateView or the host's updateImageView
 * marks a region, given in image coordinates, for repainting.
 */
#include "ovimage.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
// Halves round upward, as everywhere on the canvas.
int roundHalfUp(double v) { return static_cast<int>(std::floor(v + 0.5)); }
// Image pixels per device pixel in whole steps: zoom 0.3 gives floor(3.33) = 3. The lower bound of
// 1 covers zooms above 100 %, where the floor would be 0.
int decimationFor(double zoom) { return std::max(1, static_cast<int>(std::floor(1.0 / zoom))); }
}  // namespace

// Only the pointer is kept and each paint reads through it, so the image must outlive the canvas.
OvImage::OvImage(QImage* image, QWidget* parent) : QFrame(parent), image(image) {
  setBackgroundRole(QPalette::Light);
  setAutoFillBackground(true);
}

QSize OvImage::getViewImageSize() const {
  return QSize(roundHalfUp(image->width() * zoom), roundHalfUp(image->height() * zoom));
}

int OvImage::deviceWidth() const { return roundHalfUp(width() * devicePixelRatioF()); }

int OvImage::deviceHeight() const { return roundHalfUp(height() * devicePixelRatioF()); }

QPoint OvImage::toDevice(QPointF widgetPos) const {
  const double r = devicePixelRatioF();
  return QPoint(roundHalfUp(widgetPos.x() * r), roundHalfUp(widgetPos.y() * r));
}

// Rounding outwards keeps a partial repaint from missing a logical pixel that the rectangle only
// touches: at ratio 1.5, device pixel 1 spans 0.67 to 1.33 and yields logical pixels 0 and 1.
QRect OvImage::toWidget(const QRect& deviceRect) const {
  const double r = devicePixelRatioF();
  return QRectF(deviceRect.left() / r, deviceRect.top() / r, deviceRect.width() / r, deviceRect.height() / r)
      .toAlignedRect();
}

void OvImage::updateDeviceRect(const QRect& deviceRect) { update(toWidget(deviceRect)); }

// The smaller ratio makes the whole image fit, and the cap keeps an image smaller than the canvas
// at 100 %.
double OvImage::getFitZoom() const {
  const double f = std::min(static_cast<double>(deviceHeight()) / image->height(),
                            static_cast<double>(deviceWidth()) / image->width());
  return std::min(f, 1.0);
}

int OvImage::getViewImageDec() const { return decimationFor(zoom); }

// orig is positive where the view is centred with a margin and negative where it is scrolled. With
// a canvas 1000 wide, a view of 400 and orig.x 300, this covers device columns 300 to 699; the - 1
// is there because QRect corners are inclusive.
QRect OvImage::getViewImageRect() const {
  const QSize view = getViewImageSize();
  const int left = std::max(orig.x(), 0);
  const int w = std::min(deviceWidth() - left, view.width());
  const int top = std::max(orig.y(), 0);
  const int h = std::min(deviceHeight() - top, view.height());
  return QRect(transformFromDeviceToImageCoordinates(QPoint(left, top)),
               transformFromDeviceToImageCoordinates(QPoint(left + w - 1, top + h - 1)));
}

void OvImage::announceView() {
  QRect r = getViewImageRect();
  emit viewRectChanged(r, decimationFor(zoom));
}

void OvImage::confineOrig() {
  const QSize view = getViewImageSize();
  // A view smaller than the canvas is centred; a larger one may not leave a gap at either edge.
  // For a view of 1000 on a canvas of 600, an offset of -500 becomes -400 and one of 30 becomes 0.
  auto place = [](int v, int w, int o) {
    if (v < w) return (w - v) / 2;
    if (v + o < w) o = w - v;
    return o > 0 ? 0 : o;
  };
  orig = QPoint(place(view.width(), deviceWidth(), orig.x()), place(view.height(), deviceHeight(), orig.y()));
  announceView();
}

void OvImage::setZoom(double z) {
  // A request within 0.001 of the current zoom ends here, without a repaint or a signal.
  if (!(zoom < z - 0.001 || zoom > z + 0.001)) return;
  const double f = getFitZoom();
  if (f >= z) z = f;
  z = std::min(z, 4.0);
  // The centre has to be taken before zoom changes, since the transforms use the old value. Its
  // device point d keeps its place: with d.x 300, orig.x -100 and k 2, the new orig.x is 300 + 2 *
  // -400 = -500, unless confineOrig then moves it.
  const QRect r = getViewImageRect();
  const QPoint c(roundHalfUp((r.left() + r.right()) / 2.0), roundHalfUp((r.top() + r.bottom()) / 2.0));
  const QPoint d = transformFromImageToDeviceCoordinates(c);
  const double k = z / zoom;
  orig = QPoint(d.x() + roundHalfUp(k * (orig.x() - d.x())), d.y() + roundHalfUp(k * (orig.y() - d.y())));
  zoom = z;
  confineOrig();
  update();
  announceView();
  if (mouseMode == PaintLine) setMyCursor(PaintLine, lineWidth);
  emit zoomed();
}

void OvImage::setMyCursor(MMODE mode, int) {
  unsetCursor();
  if (mode == SelectRect) {
    setCursor(Qt::CrossCursor);
  } else if (mode == Pan) {
    setCursor(Qt::OpenHandCursor);
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

void OvImage::setLineWidth(int width) {
  lineWidth = width;
  if (mouseMode == PaintLine) setMyCursor(PaintLine, width);
}

bool OvImage::isSelectionOn() const { return selection.width() > 3 && selection.height() > 3; }

void OvImage::setSelection(QRect deviceRect) {
  // Computed before selection changes, so that the repaint covers the old outline as well as the
  // new one; the margin leaves room for the pen.
  const QRect dirty = transformFromImageToDeviceCoordinates(selection).united(deviceRect).adjusted(-8, -8, 8, 8);
  // Corners put in order by hand: a drag towards the top left gives the same rectangle as one
  // towards the bottom right (QRect::normalized shifts reversed corners by a pixel).
  const QRect r = transformFromDeviceToImageCoordinates(deviceRect);
  const QRect ordered(QPoint(std::min(r.left(), r.right()), std::min(r.top(), r.bottom())),
                      QPoint(std::max(r.left(), r.right()), std::max(r.top(), r.bottom())));
  selection = ordered.intersected(image->rect());
  // A rectangle of three image pixels or fewer in either direction is dropped, and setRoi then
  // carries an empty one.
  if (!isSelectionOn()) selection = QRect();
  emit setRoi(selection);
  updateDeviceRect(dirty);
}

QPoint OvImage::transformFromDeviceToImageCoordinates(QPoint p) const {
  return QPoint(roundHalfUp((p.x() - orig.x()) / zoom), roundHalfUp((p.y() - orig.y()) / zoom));
}

QPointF OvImage::transformFromDeviceToImageCoordinates(QPointF p) const { return (p - QPointF(orig)) / zoom; }

QRect OvImage::transformFromDeviceToImageCoordinates(const QRect& r) const {
  return QRect(transformFromDeviceToImageCoordinates(r.topLeft()),
               transformFromDeviceToImageCoordinates(r.bottomRight()));
}

QPoint OvImage::transformFromImageToDeviceCoordinates(QPoint p) const {
  return QPoint(roundHalfUp(p.x() * zoom), roundHalfUp(p.y() * zoom)) + orig;
}

QPointF OvImage::transformFromImageToDeviceCoordinates(QPointF p) const { return p * zoom + QPointF(orig); }

QRect OvImage::transformFromImageToDeviceCoordinates(const QRect& r) const {
  return QRect(transformFromImageToDeviceCoordinates(r.topLeft()),
               transformFromImageToDeviceCoordinates(r.bottomRight()));
}

void OvImage::updateView(QRect& rect) { updateDeviceRect(transformFromImageToDeviceCoordinates(rect)); }

void OvImage::updateOrigPositionWithOffset(QPoint& offset) {
  orig += QPoint(roundHalfUp(zoom * offset.x()), roundHalfUp(zoom * offset.y()));
  confineOrig();
  update();
}

void OvImage::setAutoComp(bool bAuto) { autoComp = bAuto; }

void OvImage::resizeEvent(QResizeEvent* event) {
  const double f = getFitZoom();
  if (zoom < f) setZoom(f);
  // Needed even when the zoom stays, since centring and the scroll limits depend on the canvas
  // size.
  confineOrig();
  update();
  QFrame::resizeEvent(event);
  emit zoomed();
}

// Painted in device pixels, so that at 100 % one image pixel is one pixel of a high-density
// screen too, not a logical pixel scaled up.
void OvImage::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const double ratio = devicePixelRatioF();
  painter.scale(1.0 / ratio, 1.0 / ratio);
  const QRectF exposed(event->rect());
  const QRectF target(exposed.topLeft() * ratio, exposed.size() * ratio);
  // Only the exposed part is drawn. Its corners are mapped back without rounding, so a partial
  // repaint lines up with what is already on screen; where margins are exposed, the source
  // rectangle reaches past the image.
  const QPointF from = transformFromDeviceToImageCoordinates(target.topLeft());
  const QPointF to = transformFromDeviceToImageCoordinates(target.topLeft() + QPointF(target.width(), target.height()));
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  painter.drawImage(target, *image, QRectF(from, to));
  if (isSelectionOn()) {
    const QRect r = transformFromImageToDeviceCoordinates(selection);
    const int penWidth = std::max(1, roundHalfUp(ratio));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, penWidth, Qt::SolidLine));
    painter.drawRect(r);
    QPen dashed(Qt::white, penWidth, Qt::CustomDashLine);
    dashed.setDashPattern({6, 5});
    painter.setPen(dashed);
    painter.drawRect(r);
  }
}

void OvImage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = toDevice(event->position());
  switch (mouseMode) {
    case PaintLine: {
      QPoint p = transformFromDeviceToImageCoordinates(pos);
      if (event->modifiers() & Qt::ShiftModifier) {
        // With Shift held, the line starts where the previous stroke ended, which joins two clicks
        // by a straight line.
        emit drawAlphaLine(lastImagePos, p, lineWidth, tmValue);
      } else {
        emit drawAlphaLine(p, p, lineWidth, tmValue);
      }
      lastImagePos = p;
      break;
    }
    case FloodRegion: {
      QPoint p = transformFromDeviceToImageCoordinates(pos);
      if (image->rect().contains(p)) emit drawAlphaFlood(p, tmValue);
      break;
    }
    case SelectRect:
      setSelection(QRect());
      break;
    case Pan:
      panning = true;
      emit mousePressedOnImage(true);
      break;
  }
  // For SelectRect this is the fixed corner of the drag, which mouseMoveEvent leaves in place; for
  // Pan and PaintLine it advances with each move.
  lastPos = pos;
}

void OvImage::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return;
  const QPoint pos = toDevice(event->position());
  switch (mouseMode) {
    case Pan: {
      const QPoint delta = pos - lastPos;
      QPoint offset(roundHalfUp(delta.x() / zoom), roundHalfUp(delta.y() / zoom));
      updateOrigPositionWithOffset(offset);
      lastPos = pos;
      break;
    }
    case SelectRect:
      setSelection(QRect(lastPos, pos));
      break;
    case PaintLine: {
      QPoint p0 = transformFromDeviceToImageCoordinates(lastPos);
      QPoint p1 = transformFromDeviceToImageCoordinates(pos);
      emit drawAlphaLine(p0, p1, lineWidth, tmValue);
      lastPos = pos;
      lastImagePos = p1;
      break;
    }
    case FloodRegion:
      break;
  }
}

void OvImage::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint pos = toDevice(event->position());
  if (mouseMode == PaintLine) {
    QPoint p = transformFromDeviceToImageCoordinates(pos);
    // In place of the line width, the release sends -2 while autoComp is set and -1 otherwise.
    emit drawAlphaLine(p, p, autoComp ? -2 : -1, tmValue);
  } else if (mouseMode == Pan) {
    panning = false;
    emit mousePressedOnImage(false);
    emit viewChanged();
  }
  lastPos = pos;
}

ImageView::ImageView(QImage* image, QWidget* parent) : QWidget(parent) {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("ImageView"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(690, 520);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName(QStringLiteral("verticalLayout"));
  layout->setSpacing(1);
  layout->setContentsMargins(0, 0, 0, 0);
  previewImage = new OvImage(image, this);
  previewImage->setObjectName(QStringLiteral("previewImage_p"));
  previewImage->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  previewImage->setMinimumSize(667, 469);
  layout->addWidget(previewImage);
}

void ImageView::updateImageView(QRect& rect) {
  const QPoint a = previewImage->transformFromImageToDeviceCoordinates(rect.topLeft());
  const QPoint b = previewImage->transformFromImageToDeviceCoordinates(rect.bottomRight());
  previewImage->updateDeviceRect(QRect(a, b));
}
