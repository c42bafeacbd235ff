#pragma once

#include <QFrame>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>

class QLabel;

// The size of an image fitted into 240 x 180 as the overview panes show it, and its scale.
QSize fitOverviewSize(const QSize& image, double& scale);

// Overview of the whole source with a red frame around the visible region and a white frame
// around the selection; dragging on it pans the canvas.
class NavView : public QFrame {
  Q_OBJECT
 public:
  NavView(QImage* image, QWidget* parent);

  void draw();
  QPoint transformDeviceToImage(const QPoint& p) const;
  QPoint transformImageToDevice(QPoint p) const;
  QRect transformImageToDevice(const QRect& r) const;

  double scale = 1.0;
  QSize imageSize;
  QRect viewRect;
  QRect roiRect;
  QPoint lastPos;
  bool dragging = false;
  QLabel* label = nullptr;
  std::unique_ptr<QPixmap> thumbnail;

 signals:
  void moveOrig(QPoint& p);
  void panningCompleted();

 public slots:
  void displayImageRect(QRect& rect_ic, int dec);
  void setRoi(QRect& rect_ic);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void setupUi(QFrame* frame);
};
