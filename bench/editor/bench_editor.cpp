// The editor's two interactive costs, under an X server of its own, with the shipped example
// action's settings and the engine on two threads unless OMP_NUM_THREADS says otherwise: slider
// release to repainted preview at fit zoom on a 24-megapixel photograph and at 100 % on a
// 1-megapixel one (split into engine call, display conversion, enlargement and paint), a burst
// of releases arriving during a render, and the start-up thumbnail pass over the shipped presets.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
  int width, height, rowBytes;
  std::vector<unsigned char> pixels;
  QImage display;
};

Photo makePhoto(int width, int height) {
  Photo p{width, height, (width * 3 + 1) & ~1, {}, {}};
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

// The shipped example action ("CODE TYPE VALUE" lines) as a parameter set; its codes follow the
// parameter record's field order.
piParam exampleParams() {
  static const char* const codes[20] = {"kmod", "klq_", "klqs", "klk_", "klb_", "klht", "klsd", "kdk_", "kdg_", "kdt_",
                                        "kds_", "kdsp", "kseq", "ksqs", "ksk_", "ksb_", "khue", "knt_", "knk_", "knm_"};
  piParam p = kDefaultParams;
  QFile file(QStringLiteral(LUMENO_EXAMPLE_ACTION));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    std::fprintf(stderr, "cannot read %s\n", LUMENO_EXAMPLE_ACTION);
    std::exit(1);
  }
  QTextStream in(&file);
  while (!in.atEnd()) {
    const QStringList f = in.readLine().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (f.size() != 3) continue;
    for (int i = 0; i < 20; ++i) {
      if (f[0] != QLatin1String(codes[i])) continue;
      const double v = f[2].toDouble();
      if (i == 0) {
        p.processingMode = static_cast<int>(v);
      } else if (i == 19) {
        p.useDenoise = static_cast<int>(v);
      } else {
        std::memcpy(reinterpret_cast<char*>(&p) + offsetof(piParam, adaptiveExposure) + (i - 1) * sizeof(double), &v,
                    sizeof v);
      }
    }
  }
  return p;
}

struct Case {
  const char* title;
  int width, height;
  bool at100;
};

// From a slider's release to the canvas having painted the new preview; the events the render
// lets through run as they would in the editor.
double releaseToPaint(MyMainWindow& window, OvSlider& slider, double value) {
  bool shown = false;
  const auto c = QObject::connect(window.imageData, &OvImageData::updateView, [&shown] { shown = true; });
  slider.updateSlider(value);
  const auto t0 = Clock::now();
  slider.doSliderReleased();
  while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  window.canvas()->repaint();
  const double t = ms(t0, Clock::now());
  QObject::disconnect(c);
  return t;
}

void measure(const Case& k, const piParam& example) {
  Photo photo = makePhoto(k.width, k.height);
  auto window = std::make_unique<MyMainWindow>(photo.width, photo.height, photo.display.bits(),
                                               static_cast<int>(photo.display.bytesPerLine()), photo.pixels.data(),
                                               photo.rowBytes, OV_PIX_RGB8, &example);
  window->resize(1400, 900);
  window->show();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  // As at the editor's start: the estimate, then the first preview of the view.
  window->doPreProcessing(false);
  if (k.at100) window->zoom100();
  window->doViewChanged();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  OvImageData& data = *window->imageData;
  OvImage& canvas = *window->canvas();
  std::printf("%s (%d x %d, 8-bit) at %.1f %%, canvas %d x %d, region %d x %d, step %d\n", k.title, k.width, k.height,
              canvas.zoom * 100, canvas.width(), canvas.height(), data.inRect.width(), data.inRect.height(),
              data.decimation);

  OvSlider& brightness = *window->sliders.value(QStringLiteral("LB"));
  const int rounds = 5;
  std::vector<double> latencies;
  double engineMs = 0, displayMs = 0, viewMs = 0, paintMs = 0;
  for (int r = 0; r < rounds; ++r) {
    latencies.push_back(releaseToPaint(*window, brightness, 0.1 * (r + 1)));

    // The same render step by step, on the same region and step, as the editor shows it: the
    // display conversion at the render's size, then the enlargement into the view image.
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
    QImage processed(w, h, QImage::Format_ARGB32);
    PSImageDesc desc{OV_PIX_RGB8, result.data(), R, w, h};
    gOvLib_p->displayFn(&desc, processed.bits(), static_cast<int>(processed.bytesPerLine()), w, h, 1.0f);
    const auto c = Clock::now();
    const float scale = std::min(static_cast<float>(rect.width()) / w, static_cast<float>(rect.height()) / h);
    enlargeQImage32Nearest(processed, *data.viewImage, rect, scale);
    const auto d = Clock::now();
    canvas.repaint();
    const auto e = Clock::now();
    engineMs += ms(a, b);
    displayMs += ms(b, c);
    viewMs += ms(c, d);
    paintMs += ms(d, e);
  }
  std::printf("  slider release to repainted preview (ms):");
  for (double t : latencies) std::printf(" %.1f", t);
  std::sort(latencies.begin(), latencies.end());
  double mean = 0;
  for (double t : latencies) mean += t / rounds;
  std::printf("\n    %.1f ms mean, %.1f ms median, %.1f ms worst (%d releases)\n", mean, latencies[rounds / 2],
              latencies.back(), rounds);
  std::printf("  engine call %.1f ms, display conversion %.1f ms, enlargement into the view %.1f ms, paint %.1f ms\n",
              engineMs / rounds, displayMs / rounds, viewMs / rounds, paintMs / rounds);

  // Three releases queued behind a running render (as input waits while the engine runs): how
  // long until the last one shows, and how many renders that took.
  int renders = 0;
  const auto counter = QObject::connect(&data, &OvImageData::updateView, [&renders] { ++renders; });
  OvSlider& contrast = *window->sliders.value(QStringLiteral("LK"));
  OvSlider& saturation = *window->sliders.value(QStringLiteral("SK"));
  contrast.updateSlider(0.5);
  saturation.updateSlider(1.3);
  QMetaObject::invokeMethod(&contrast, &OvSlider::doSliderReleased, Qt::QueuedConnection);
  QMetaObject::invokeMethod(&saturation, &OvSlider::doSliderReleased, Qt::QueuedConnection);
  const double burst = releaseToPaint(*window, brightness, 0.9);
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  QObject::disconnect(counter);
  std::printf("  three releases in a row: last one visible after %.1f ms, %d renders\n", burst, renders);

  if (!k.at100) {
    const int loaded =
        window->presets->loadPresets({QStringLiteral(LUMENO_SHIPPED_PRESETS)}, QStringLiteral("OrvaneLumeno"));
    int d = Presets::thumbnailReduction(photo.width, photo.height);
    const auto r0 = Clock::now();
    std::unique_ptr<QImage> reduced(data.getImageForThumbnail(240, 180, 2, d));
    const double reduction = ms(r0, Clock::now());
    const auto t0 = Clock::now();
    window->presets->updatePresets(false);
    std::printf("  start-up thumbnail pass, %d shipped presets: %.1f ms (the photograph's reduction alone: %.1f ms)\n",
                loaded, ms(t0, Clock::now()), reduction);
  }
}
}  // namespace

int main(int argc, char** argv) {
  // Set before the engine and its OpenMP runtime load.
  setenv("OMP_NUM_THREADS", "2", 0);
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
  const piParam example = exampleParams();
  std::printf("example action's settings, engine threads %s\n", std::getenv("OMP_NUM_THREADS"));
  measure({"24 MP", 6000, 4000, false}, example);
  measure({"1 MP", 1224, 816, true}, example);
  gOvLib_p = nullptr;
  app.reset();
  return 0;
}
