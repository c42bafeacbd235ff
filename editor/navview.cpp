/*
 * Shows a small fixed picture of the whole image with frames for the visible region and the
 * selection, and turns drags on it into canvas offsets. The picture is scaled once, in the
 * constructor; later calls only convert rectangles with the same scale and redraw the frames.
 */
#include "navview.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

// The tighter side decides. 960 x 1440 gives 0.25 against 0.125, so scale is 0.125 and the size
// 121 x 180. The added 1 keeps a very thin image at least one pixel wide. Both sides must be above
// zero.
QSize fitOverviewSize(const QSize& image, double& scale) {
  const double w = image.width();
  const double h = image.height();
  scale = 240.0 / w;
  if (240.0 / w > 180.0 / h) {
    scale = 180.0 / h;
    return QSize(static_cast<int>(scale * w + 1), 180);
  }
  return QSize(240, static_cast<int>(240.0 / w * h + 1));
}

NavView::NavView(QImage* image, QWidget* parent) : QFrame(parent), imageSize(image->size()) {
  const QSize size = fitOverviewSize(image->size(), scale);
  thumbnail = std::make_unique<QPixmap>(size);
  {
    QPainter painter(thumbnail.get());
    painter.drawImage(QRect(QPoint(0, 0), size), *image);
  }
  // Creates the label that draw needs.
  setupUi(this);
  viewRect = QRect(0, 0, size.width(), size.height());
  draw();
}

void NavView::setupUi(QFrame* frame) {
  if (frame->objectName().isEmpty()) frame->setObjectName(QStringLiteral("NavView"));
  frame->resize(240, 180);
  QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  policy.setHeightForWidth(frame->sizePolicy().hasHeightForWidth());
  frame->setSizePolicy(policy);
  frame->setMinimumSize(240, 180);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  label = new QLabel(frame);
  label->setObjectName(QStringLiteral("navViewLabel"));
  label->setGeometry(0, 0, 240, 180);
  label->setMinimumSize(138, 130);
  label->setAlignment(Qt::AlignCenter);
}

void NavView::draw() {
  // Frames go on a copy, so old ones do not pile up on the thumbnail.
  QPixmap copy = *thumbnail;
  {
    QPainter painter(&copy);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
    painter.drawRect(roiRect);
    painter.setPen(QPen(Qt::red, 2, Qt::SolidLine));
    // Moved in by one pixel so that the two-pixel pen stays inside the picture.
    painter.drawRect(viewRect.adjusted(1, 1, -1, -1));
  }
  label->clear();
  label->setPixmap(copy);
}

QPoint NavView::transformDeviceToImage(const QPoint& p) const {
  return QPoint(static_cast<int>(p.x() / scale), static_cast<int>(p.y() / scale));
}

QPoint NavView::transformImageToDevice(QPoint p) const {
  return QPoint(static_cast<int>(p.x() * scale), static_cast<int>(p.y() * scale));
}

QRect NavView::transformImageToDevice(const QRect& r) const {
  // Corners are inclusive: at scale 0.125, 800 x 400 from the origin ends at 799, 399, which
  // becomes 99, 49, so 100 x 50.
  return QRect(transformImageToDevice(r.topLeft()), transformImageToDevice(r.bottomRight()));
}

void NavView::displayImageRect(QRect& rect_ic, int) {
  viewRect = transformImageToDevice(rect_ic);
  draw();
}

void NavView::setRoi(QRect& rect_ic) {
  roiRect = transformImageToDevice(rect_ic);
  draw();
}

void NavView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  lastPos = event->position().toPoint();
  dragging = true;
}

void NavView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !dragging) return;
  const QPoint pos = event->position().toPoint();
  // Previous minus current position, so dragging right gives a negative x. Using differences also
  // cancels the label's centring margin.
  QPoint offset = transformDeviceToImage(lastPos - pos);
  emit moveOrig(offset);
  lastPos = pos;
}

void NavView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !dragging) return;
  dragging = false;
  emit panningCompleted();
}
