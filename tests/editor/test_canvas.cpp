/*
 * Exercises the canvas and the navigator as live widgets, through direct calls and synthetic mouse
 * events, and checks their public state and the signals they send. On the canvas, zoom and orig
 * together decide which part of the image is visible: orig is the widget position of the image's
 * top left corner, and each move is confined to the image's edges. The navigator works the other
 * way round, turning drags on its thumbnail into offsets in image pixels. Signal recorders are
 * attached before the action they observe.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <ostream>
#include <vector>

#include "editor_fixtures.h"
#include "navview.h"
#include "ovimage.h"

// Offsets in failure messages as points, not bytes.
void PrintTo(const QPoint& p, std::ostream* os) { *os << "(" << p.x() << ", " << p.y() << ")"; }

namespace {
// A canvas of a fixed size over an image, in pan mode as the window uses it.
struct Canvas {
  Canvas(int imageW, int imageH, int w = 800, int h = 600)
      : image(imageW, imageH, QImage::Format_ARGB32), view(&image, nullptr) {
    image.fill(Qt::gray);
    view.resize(w, h);
    view.mouseMode = OvImage::Pan;
  }
  // Must stay declared before the view: members are initialised in declaration order, and the view
  // is given this image's address.
  QImage image;
  OvImage view;
};
}  // namespace

TEST(CanvasTest, SmallImageSitsCentredAtFullSize) {
  Canvas c(400, 300);
  // Zoom 0 is raised to the lower limit, which is the zoom that fits the image but at most 1.
  // Fitting 400 x 300 into 800 x 600 would need 2, so it becomes 1 and the margins are (800 - 400)
  // / 2 = 200 and (600 - 300) / 2 = 150.
  c.view.setZoom(0);
  EXPECT_EQ(c.view.zoom, 1.0);
  c.view.confineOrig();
  EXPECT_EQ(c.view.orig, QPoint(200, 150));
  QPoint drag(50, 50);
  // An image that fits entirely cannot be dragged off its centre.
  c.view.updateOrigPositionWithOffset(drag);
  EXPECT_EQ(c.view.orig, QPoint(200, 150));
  EXPECT_EQ(c.view.getViewImageRect(), QRect(0, 0, 400, 300));
}

TEST(CanvasTest, ZoomLimitsAndDecimation) {
  Canvas c(4000, 3000);
  std::vector<int> announced;
  QObject::connect(&c.view, &OvImage::viewRectChanged, [&](QRect&, int dec) { announced.push_back(dec); });
  c.view.setZoom(0);
  // Here the fit decides: 800 / 4000 = 0.2.
  EXPECT_DOUBLE_EQ(c.view.zoom, 0.2);
  c.view.setZoom(10);
  EXPECT_EQ(c.view.zoom, 4.0);
  announced.clear();
  // The zoom already stands at its upper limit of 4, so the view does not change and no signal
  // goes out.
  c.view.setZoom(4.0005);
  EXPECT_TRUE(announced.empty());
  // The decimation is the whole part of 1 / zoom, but at least 1: 1 / 0.26 = 3.85 gives 3, and
  // only 0.25 reaches 4.
  struct Case {
    double zoom;
    int dec;
  } cases[] = {{1.0, 1}, {2.0, 1}, {0.5, 2}, {0.3, 3}, {0.26, 3}, {0.25, 4}};
  for (const Case& k : cases) {
    announced.clear();
    c.view.setZoom(k.zoom);
    ASSERT_FALSE(announced.empty());
    EXPECT_EQ(announced.back(), k.dec) << k.zoom;
    EXPECT_EQ(c.view.getViewImageDec(), k.dec);
  }
}

TEST(CanvasTest, ZoomKeepsTheCentre) {
  Canvas c(4000, 3000);
  c.view.setZoom(1);
  QPoint offset(-1000, -700);
  c.view.updateOrigPositionWithOffset(offset);
  const QRect before = c.view.getViewImageRect();
  c.view.setZoom(2);
  const QRect after = c.view.getViewImageRect();
  // The centre may shift by a pixel or two through rounding to whole pixels. The visible width
  // halves from 800 to 800 / 2 = 400.
  EXPECT_NEAR(before.center().x(), after.center().x(), 2);
  EXPECT_NEAR(before.center().y(), after.center().y(), 2);
  EXPECT_NEAR(after.width(), 400, 1);
}

TEST(CanvasTest, PanningFollowsTheMouseAndStopsAtTheEdges) {
  Canvas c(4000, 3000);
  c.view.setZoom(2);
  const QPoint start = c.view.orig;
  QSignalSpy pressed(&c.view, &OvImage::mousePressedOnImage);
  QSignalSpy viewChanged(&c.view, &OvImage::viewChanged);
  QTest::mousePress(&c.view, Qt::LeftButton, Qt::NoModifier, QPoint(400, 300));
  // Along both axes by different amounts, so that a swapped axis or a wrong sign shows.
  QMouseEvent move(QEvent::MouseMove, QPointF(500, 230), QPointF(500, 230), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(&c.view, &move);
  QTest::mouseRelease(&c.view, Qt::LeftButton, Qt::NoModifier, QPoint(500, 230));
  // The image follows the mouse in widget pixels, not scaled by the zoom of 2: from (400, 300) to
  // (500, 230) is (100, -70).
  EXPECT_EQ(c.view.orig, start + QPoint(100, -70));
  ASSERT_EQ(pressed.count(), 2);
  EXPECT_TRUE(pressed.at(0).at(0).toBool());
  EXPECT_FALSE(pressed.at(1).at(0).toBool());
  EXPECT_EQ(viewChanged.count(), 1);
  QPoint far(100000, 100000);
  c.view.updateOrigPositionWithOffset(far);
  EXPECT_EQ(c.view.orig, QPoint(0, 0));
  QPoint back(-100000, -100000);
  c.view.updateOrigPositionWithOffset(back);
  // At zoom 2 the image measures 8000 x 6000, so its far corner meets the widget's corner at
  // (-7200, -5400). Going further would uncover empty space.
  EXPECT_EQ(c.view.orig, QPoint(800 - 8000, 600 - 6000));
  // The right button changes nothing, not even the last position.
  const QPoint last = c.view.lastPos;
  QTest::mousePress(&c.view, Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
  EXPECT_EQ(c.view.lastPos, last);
  EXPECT_EQ(pressed.count(), 2);
}

TEST(CanvasTest, SelectionIsOrderedAndTinyOnesAreCleared) {
  Canvas c(400, 300);
  c.view.setZoom(0);
  c.view.confineOrig();
  auto roi = record<QRect>(&c.view, &OvImage::setRoi);
  const QPoint o = c.view.orig;
  // The selection is given in widget coordinates and kept in image coordinates, hence the added
  // origin. Corners in reverse order must give the same rectangle.
  c.view.setSelection(QRect(o + QPoint(50, 40), o + QPoint(10, 20)));
  const QRect reversed = c.view.selection;
  c.view.setSelection(QRect(o + QPoint(10, 20), o + QPoint(50, 40)));
  EXPECT_EQ(reversed, c.view.selection);
  EXPECT_EQ(c.view.selection, QRect(QPoint(10, 20), QPoint(50, 40)));
  // QRect counts both corners, so 10 to 13 is 4 pixels wide and is kept. The next one, 10 to 12,
  // is 3 wide and is cleared, which is also announced with a null rectangle.
  c.view.setSelection(QRect(o + QPoint(10, 20), o + QPoint(13, 23)));
  EXPECT_EQ(c.view.selection.size(), QSize(4, 4));
  c.view.setSelection(QRect(o + QPoint(10, 20), o + QPoint(12, 23)));
  EXPECT_TRUE(c.view.selection.isNull());
  EXPECT_TRUE(roi->back().isNull());
}

TEST(NavigatorTest, ThumbnailSizes) {
  // The image is fitted into 240 x 180, enlarged if need be, and the side derived from the ratio
  // gets one pixel more: 300 x 1200 gives 300 * 180 / 1200 = 45, plus 1, by 180.
  struct Case {
    int w, h, tw, th;
  } cases[] = {{4000, 3000, 240, 181}, {300, 1200, 46, 180}, {1000, 250, 240, 61}, {100, 50, 240, 121}};
  for (const Case& k : cases) {
    QImage image(k.w, k.h, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    NavView nav(&image, nullptr);
    EXPECT_EQ(nav.thumbnail->size(), QSize(k.tw, k.th)) << k.w << "x" << k.h;
    EXPECT_EQ(nav.viewRect, QRect(0, 0, k.tw, k.th));
  }
}

TEST(NavigatorTest, DragMovesTheCanvasTheOtherWay) {
  // Each step of a drag asks the canvas to move by the step reversed, in image pixels; wide and
  // tall images have different scales, and the steps go along both axes.
  struct Case {
    QSize image;
    QPoint press;
    std::vector<QPoint> moves;
    std::vector<QPoint> offsets;
  } cases[] = {
      {{4000, 3000}, {100, 90}, {{124, 90}, {124, 102}, {118, 84}}, {{-400, 0}, {0, -200}, {100, 300}}},
      {{300, 1200}, {20, 50}, {{20, 80}, {17, 80}, {26, 71}}, {{0, -200}, {20, 0}, {-60, 60}}},
  };
  for (const Case& k : cases) {
    QImage image(k.image, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    NavView nav(&image, nullptr);
    auto moved = record<QPoint>(&nav, &NavView::moveOrig);
    QSignalSpy completed(&nav, &NavView::panningCompleted);
    QTest::mousePress(&nav, Qt::LeftButton, Qt::NoModifier, k.press);
    for (const QPoint& at : k.moves) {
      QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&nav, &move);
    }
    QTest::mouseRelease(&nav, Qt::LeftButton, Qt::NoModifier, k.moves.back());
    EXPECT_EQ(*moved, k.offsets) << k.image.width() << "x" << k.image.height();
    EXPECT_EQ(completed.count(), 1);
    // Once released, the mouse moves nothing, even with the button held from elsewhere.
    QMouseEvent hover(QEvent::MouseMove, k.press, k.press, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&nav, &hover);
    EXPECT_EQ(moved->size(), k.offsets.size());
  }
  QImage image(4000, 3000, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  NavView nav(&image, nullptr);
  QRect visible(0, 0, 2000, 1500);
  nav.displayImageRect(visible, 7);
  // Half of the image becomes 120 x 90 thumbnail pixels, whose last column and row are 119 and 89.
  EXPECT_EQ(nav.viewRect, QRect(QPoint(0, 0), QPoint(119, 89)));
}
