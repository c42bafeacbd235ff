// The editor's two interactive costs on a 24-megapixel photograph, under an X server of its own:
// slider release to repainted preview at fit zoom (split into engine call, display conversion,
// view update and paint) and the start-up thumbnail pass over the shipped presets.
#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "enginebinding.h"
#include "imagedata.h"
#include "mainwindow.h"
#include "ovapp.h"
#include "ovslider.h"
#include "pixelconvert.h"
#include "presets.h"
#include "xvfb.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Photo {
  int width = 6000, height = 4000, rowBytes = (6000 * 3 + 1) & ~1;
  std::vector<unsigned char> pixels;
  QImage display;
};

Photo makePhoto() {
  Photo p;
  const QImage source(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"));
  p.display = source.scaled(p.width, p.height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                  .convertToFormat(QImage::Format_ARGB32);
  p.pixels.resize(static_cast<size_t>(p.rowBytes) * p.height + 64);
  for (int y = 0; y < p.height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(p.display.constScanLine(y));
    unsigned char* d = p.pixels.data() + static_cast<size_t>(y) * p.rowBytes;
    for (int x = 0; x < p.width; ++x, d += 3) {
      d[0] = static_cast<unsigned char>(qRed(line[x]));
      d[1] = static_cast<unsigned char>(qGreen(line[x]));
      d[2] = static_cast<unsigned char>(qBlue(line[x]));
    }
  }
  return p;
}
}  // namespace

int main(int argc, char** argv) {
  XvfbServer server;
  if (server.display().empty()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
  qputenv("QT_QPA_PLATFORM", "xcb");
  auto app = std::make_unique<OVApp>(argc, argv);
  QApplication::setStyle(new OvStyle);
  OvImProc engine(QStringLiteral(LUMENO_ENGINE_DIR));
  gOvLib_p = &engine;

  Photo photo = makePhoto();
  auto window = std::make_unique<MyMainWindow>(photo.width, photo.height, photo.display.bits(),
                                               static_cast<int>(photo.display.bytesPerLine()), photo.pixels.data(),
                                               photo.rowBytes, OV_PIX_RGB8, &kDefaultParams);
  window->resize(1400, 900);
  window->show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  window->doPreProcessing(false);
  OvImageData& data = *window->imageData;
  OvImage& canvas = *window->canvas();
  std::printf("24 MP (6000 x 4000, 8-bit) at fit zoom %.1f %%, canvas %d x %d, region %d x %d, step %d\n",
              canvas.zoom * 100, canvas.width(), canvas.height(), data.inRect.width(), data.inRect.height(),
              data.decimation);

  OvSlider* brightness = window->sliders.value(QStringLiteral("LB"));
  const int rounds = 5;
  double total = 0, engineMs = 0, displayMs = 0, viewMs = 0, paintMs = 0;
  for (int r = 0; r < rounds; ++r) {
    brightness->updateSlider(0.2 * (r + 1));
    const auto t0 = Clock::now();
    emit brightness->sliderChanged(brightness);
    canvas.repaint();
    total += ms(t0, Clock::now());

    // The same render step by step, on the same region and step.
    const QRect rect = data.inRect;
    const int dec = data.decimation;
    const int w = rect.width() / dec, h = rect.height() / dec;
    const int R = renderRowBytes(w, OV_PIX_RGB8);
    std::vector<unsigned char> input(static_cast<size_t>(h) * R), result(static_cast<size_t>(h + 1) * R);
    data.getInRectData(rect, dec, input.data(), R);
    const auto a = Clock::now();
    data.procImData(&window->currentParam, OV_PIX_RGB8, w, h, input.data(), R, result.data(), R, dec, true,
                    dec > 1 ? OvImageData::DecimatedPreview : OvImageData::FullRender);
    const auto b = Clock::now();
    QImage processed = largeDisplayImage(rect.width(), rect.height());
    PSImageDesc desc{OV_PIX_RGB8, result.data(), R, w, h};
    const float scale = std::min(static_cast<float>(rect.width()) / w, static_cast<float>(rect.height()) / h);
    gOvLib_p->displayFn(&desc, processed.bits(), static_cast<int>(processed.bytesPerLine()), rect.width(),
                        rect.height(), scale);
    const auto c = Clock::now();
    data.makeViewImage(rect, &processed);
    const auto d = Clock::now();
    canvas.repaint();
    const auto e = Clock::now();
    engineMs += ms(a, b);
    displayMs += ms(b, c);
    viewMs += ms(c, d);
    paintMs += ms(d, e);
  }
  std::printf("slider release to repainted preview: %.1f ms (mean of %d)\n", total / rounds, rounds);
  std::printf("  engine call %.1f ms, display conversion %.1f ms, view update %.1f ms, paint %.1f ms\n",
              engineMs / rounds, displayMs / rounds, viewMs / rounds, paintMs / rounds);

  const int loaded =
      window->presets->loadPresets({QStringLiteral(LUMENO_SHIPPED_PRESETS)}, QStringLiteral("OrvaneLumeno"));
  int d = Presets::thumbnailReduction(photo.width, photo.height);
  const auto r0 = Clock::now();
  std::unique_ptr<QImage> reduced(data.getImageForThumbnail(240, 180, 2, d));
  const double reduction = ms(r0, Clock::now());
  const auto t0 = Clock::now();
  window->presets->updatePresets(false);
  std::printf("start-up thumbnail pass, %d shipped presets: %.1f ms (the photograph's reduction alone: %.1f ms)\n",
              loaded, ms(t0, Clock::now()), reduction);

  window.reset();
  gOvLib_p = nullptr;
  app.reset();
  return 0;
}
