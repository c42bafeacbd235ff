#pragma once

#include <QFrame>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QWidget>

// The preview canvas: shows the view image between the fit zoom and 400 %, pans it and
// announces the visible region. Its coordinates, its zoom and its fit zoom are in device pixels,
// which on a high-density screen are finer than the widget's logical pixels.
class OvImage : public QFrame {
  Q_OBJECT
 public:
  enum MMODE { PaintLine = 1, FloodRegion = 2, SelectRect = 3, Pan = 4 };

  OvImage(QImage* image, QWidget* parent);

  QSize getViewImageSize() const;
  double getFitZoom() const;
  int getViewImageDec() const;
  QRect getViewImageRect() const;
  void setZoom(double z);
  void confineOrig();
  void setMyCursor(MMODE mode, int width);
  void setLineWidth(int width);
  void setSelection(QRect deviceRect);
  bool isSelectionOn() const;
  // The canvas's size in device pixels: its widget size times the screen's pixel ratio.
  int deviceWidth() const;
  int deviceHeight() const;
  // A widget position in device pixels, and a device rectangle in widget coordinates (covering
  // every device pixel of it).
  QPoint toDevice(QPointF widgetPos) const;
  QRect toWidget(const QRect& deviceRect) const;
  void updateDeviceRect(const QRect& deviceRect);

  QPoint transformFromDeviceToImageCoordinates(QPoint p) const;
  QPointF transformFromDeviceToImageCoordinates(QPointF p) const;
  QRect transformFromDeviceToImageCoordinates(const QRect& r) const;
  QPoint transformFromImageToDeviceCoordinates(QPoint p) const;
  QPointF transformFromImageToDeviceCoordinates(QPointF p) const;
  QRect transformFromImageToDeviceCoordinates(const QRect& r) const;

  MMODE mouseMode = PaintLine;
  int lineWidth = 0;
  int tmValue = 0;
  bool autoComp = false;
  bool panning = false;
  QPoint lastPos;
  QPoint lastImagePos;
  double zoom = 1.0;
  QPoint orig;
  QImage* image;
  QRect selection;

 signals:
  void drawAlphaFlood(QPoint& pos, int tmValue);
  void drawAlphaLine(QPoint& p0, QPoint& p1, int width, int c);
  void viewRectChanged(QRect& rect, int dec);
  void setRoi(QRect& rect);
  void viewChanged();
  void mousePressedOnImage(bool pressed);
  // The zoom or the fit zoom may have changed (a zoom step, or a resize that moved the fit zoom
  // or pulled the zoom up to it): whoever shows them reads them again.
  void zoomed();

 public slots:
  void updateView(QRect& rect);
  void updateOrigPositionWithOffset(QPoint& offset);
  void setAutoComp(bool bAuto);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void announceView();
};

// Host of the canvas in the main window's preview pane.
class ImageView : public QWidget {
  Q_OBJECT
 public:
  ImageView(QImage* image, QWidget* parent);

  OvImage* canvas() const { return previewImage; }

 signals:
  void requestUpdate(QRect& rect);
  void modeChange(QRect& rect, int mode);

 public slots:
  void updateImageView(QRect& rect);

 private:
  OvImage* previewImage;
};
