#include "imagedata.h"

#include <algorithm>
#include <cstring>

#include "editorerror.h"
#include "enginebinding.h"
#include "exchange/ovtrace.h"
#include "exchange/phaselog.h"
#include "paramfields.h"
#include "pixelconvert.h"

namespace {
// The noise estimate refuses images narrower or lower than this.
constexpr int kMinEstimateSide = 8;

struct RenderingScope {
  explicit RenderingScope(OvImageData& data) : data(data) { data.rendering = true; }
  ~RenderingScope() {
    data.resultBuffer.clear();
    data.resultBuffer.shrink_to_fit();
    data.rendering = false;
  }
  OvImageData& data;
};
}  // namespace

int renderRowBytes(int w, int pixelFormat) {
  const int b = pixelFormat == OV_PIX_RGB16 ? 6 : 3;
  return w * b / 16 * 16 + 16;
}

OvImageData::OvImageData(ImageDataView* window) : QObject(nullptr), window(window), changeTimer(new QTimer(this)) {
  changeTimer->setSingleShot(true);
  changeTimer->setInterval(0);
  connect(changeTimer, &QTimer::timeout, this, [this] { doProc(&changedParam); });
}

OvImageData::~OvImageData() { deallocImage(); }

int OvImageData::setup(int width, int height, unsigned char* displayPixels, int bytesPerLine, unsigned char* source,
                       int sourceRowBytes, int format) {
  deallocImage();
  fullImage = std::make_unique<QImage>(displayPixels, width, height, bytesPerLine, QImage::Format_ARGB32);
  // The view starts as the original itself and gets pixels of its own at the first paste of a
  // preview: a run without a window never pays for a second image of the photograph.
  viewImage = std::make_unique<QImage>(*fullImage);
  srcPixels = source;
  srcRowBytes = sourceRowBytes;
  pixelFormat = format;
  roi = QRect(0, 0, width, height);
  history = std::make_unique<ParamHistory>(this);
  return 0;
}

void OvImageData::getInRectData(const QRect& r, int step, unsigned char* dst, int dstRowBytes) const {
  const int columns = r.width() / step;
  const int rows = r.height() / step;
  const int pixelBytes = pixelFormat == OV_PIX_RGB16 ? 6 : 3;
  for (int i = 0; i < rows; ++i) {
    const unsigned char* srcRow = srcPixels + static_cast<size_t>(r.top() + i * step) * srcRowBytes;
    unsigned char* d = dst + static_cast<size_t>(i) * dstRowBytes;
    if (step == 1) {
      std::memcpy(d, srcRow + static_cast<size_t>(r.left()) * pixelBytes, static_cast<size_t>(columns) * pixelBytes);
      continue;
    }
    for (int j = 0; j < columns; ++j, d += pixelBytes) {
      std::memcpy(d, srcRow + static_cast<size_t>(r.left() + j * step) * pixelBytes, pixelBytes);
    }
  }
}

int OvImageData::doPreProc() {
  OVTRACE("OL:DoPreProc()", "begin");
  const int W = fullImage->width();
  const int H = fullImage->height();
  // The estimate is made on a copy reduced by 3; a small selection is reduced less, and one
  // too small even at full size goes without noise suppression.
  int step = 3;
  while (step > 0 && (W / step < kMinEstimateSide || H / step < kMinEstimateSide)) --step;
  noiseKnown = step > 0;
  if (!noiseKnown) {
    OVTRACE("OL:DoPreProc() - too small for a noise estimate", W < H ? W : H);
    return 1;
  }
  const int w = W / step;
  const int h = H / step;
  const int R = renderRowBytes(w, pixelFormat);
  largebuffer::Vector<unsigned char> buffer(static_cast<size_t>(h) * R);
  getInRectData(QRect(0, 0, W, H), step, buffer.data(), R);
  OVTRACE("OL:DoPreProc() - ovDenoiseEstNoise", "start");
  const double since = phaselog::now();
  const int result = gOvLib_p->estimateFn(buffer.data(), pixelFormat, R, w, h, noiseProfile);
  phaselog::phase("estimate", since);
  OVTRACE("OL:DoPreProc() - ovDenoiseEstNoise return:", result);
  if (result != 1) throw EditorError(engineFailure("ovEstNoise fails", result));
  OVTRACE("OL:DoPreProc()", "return");
  return 1;
}

int OvImageData::updateNoise(float* out, float x) const {
  OVTRACE("OL: updateNoise()", static_cast<double>(x));
  std::copy(noiseProfile, noiseProfile + 6, out);
  if (x > 2.0f) {
    const float y = (x - 2.0f) * 0.5f;
    const float z = (y * 4.0f * y * y * y + y) * 0.01f;
    out[1] += z;
    out[4] += 0.35f * z;
  }
  return 1;
}

int OvImageData::procImData(const piParam* given, int format, int width, int height, unsigned char* src,
                            int srcRowBytes, unsigned char* dst, int dstRowBytes, int scale, bool progress, int type) {
  piParam usable = *given;
  keepWithinRanges(usable);
  const piParam* p = &usable;
  // Radii follow the whole image, also for a preview of a region or a thumbnail.
  const double L = std::max(fullImage->width(), fullImage->height());
  const float exposureRadius = std::max(8.0f, static_cast<float>(L / p->exposureRegions));
  const float saturationRadius = std::max(8.0f, static_cast<float>(L / p->saturationRegions));
  NoiseProfile profile;
  updateNoise(&profile.levelFine, static_cast<float>(p->noiseSuppression));
  double suppression = p->noiseSuppression;
  int useDenoise = p->useDenoise;
  if (type == DecimatedPreview) useDenoise = 0;
  if (type == Thumbnail || !noiseKnown) {
    suppression = 0.0;
    useDenoise = 0;
  }
  OVTRACE("OL: procInRect()-start dllproc", "start");
  HostImageIO io{};
  io.format = format;
  io.src = src;
  io.srcStride = srcRowBytes;
  io.dst = dst;
  io.dstStride = dstRowBytes;
  io.width = width;
  io.height = height;
  io.scale = scale;
  io.alloc = memAllocProc;
  io.free = memFreeProc;
  io.progress = progress ? progProc : nullptr;
  io.user = static_cast<EngineProgress*>(window);
  const int result = gOvLib_p->filterFn(
      &io, p->processingMode, static_cast<float>(p->adaptiveExposure), exposureRadius, static_cast<float>(p->contrast),
      static_cast<float>(p->brightness), static_cast<float>(p->highlight), static_cast<float>(p->shadow),
      static_cast<float>(p->detailThreshold), static_cast<float>(p->detailRadius),
      static_cast<float>(1.0 / p->detailBoost), static_cast<float>(p->detailStrength), static_cast<float>(p->sharpen),
      static_cast<float>(p->adaptiveSaturation), saturationRadius, static_cast<float>(p->saturation),
      static_cast<float>(1.0 / p->saturationBoost), static_cast<float>(p->hue), static_cast<float>(suppression),
      &profile, static_cast<float>(1.0 - p->noiseAmount), 0.0f, useDenoise);
  OVTRACE("OL: procInRect()-done dllproc", "done");
  return result;
}

int OvImageData::procThumbData(const piParam* p, unsigned char* src, unsigned char* dst, int width, int height,
                               int rowBytes, int scale) {
  return procImData(p, pixelFormat, width, height, src, rowBytes, dst, rowBytes, scale, false, Thumbnail);
}

QImage* OvImageData::getImageForThumbnail(int, int, int, int& d) const {
  // The display image is opaque: read as RGB32 it scales to the same pixels, without Qt first
  // premultiplying a copy of the whole photograph.
  const QImage opaque(fullImage->constBits(), fullImage->width(), fullImage->height(), fullImage->bytesPerLine(),
                      QImage::Format_RGB32);
  return new QImage(
      opaque.scaled(fullImage->width() / d, fullImage->height() / d, Qt::KeepAspectRatio, Qt::SmoothTransformation)
          .convertToFormat(QImage::Format_ARGB32));
}

void OvImageData::ownViewImage() {
  if (viewImage->constBits() != fullImage->constBits()) return;
  // On the large-buffer heap, not by Qt's copy on write.
  QImage own = largeDisplayImage(fullImage->width(), fullImage->height());
  if (own.isNull()) throw EditorError("cannot allocate the view image");
  copyQImage32Rect(*fullImage, own, fullImage->rect());
  *viewImage = own;
}

int OvImageData::makeViewImage(const QRect& rect, const QImage* processed) {
  const QRect r = rect.normalized().intersected(fullImage->rect());
  if (r.isEmpty()) return 0;
  const bool paste = viewMode == 1 && processed;
  // Still the original itself: it shows the original already, and gets pixels of its own at
  // the first paste.
  if (viewImage->constBits() == fullImage->constBits() && !paste) return 0;
  ownViewImage();
  if (paste && processed->width() >= r.width() && processed->height() >= r.height()) {
    // The paste covers the whole region: no need to copy the original there first.
    copyQImage32ToQImage32Rect(*processed, *viewImage, r);
    return 0;
  }
  copyQImage32Rect(*fullImage, *viewImage, r);
  if (paste) copyQImage32ToQImage32Rect(*processed, *viewImage, r);
  return 0;
}

bool OvImageData::showPreview() {
  if (previewResult.empty()) return false;
  ownViewImage();
  previewDesc.data = previewResult.data();
  const QRect& r = previewRect;
  if (previewScale > 0.99f && previewScale < 1.01f) {
    // Straight into the view image's region.
    const size_t offset = static_cast<size_t>(r.top()) * viewImage->bytesPerLine() + static_cast<size_t>(r.left()) * 4;
    gOvLib_p->displayFn(&previewDesc, viewImage->bits() + offset, static_cast<int>(viewImage->bytesPerLine()),
                        r.width(), r.height(), 1.0f);
    return true;
  }
  // A reduced preview is converted at its own size and enlarged by repeating pixels: the
  // enlarged region can be most of a large photograph, where a filtered enlargement would take
  // longer than the render itself, and the canvas shows it reduced again anyway.
  QImage reduced(previewDesc.width, previewDesc.height, QImage::Format_ARGB32);
  if (reduced.isNull()) throw EditorError("cannot allocate the preview image");
  gOvLib_p->displayFn(&previewDesc, reduced.bits(), static_cast<int>(reduced.bytesPerLine()), reduced.width(),
                      reduced.height(), 1.0f);
  enlargeQImage32Nearest(reduced, *viewImage, r, previewScale);
  return true;
}

void OvImageData::doProc(const piParam* p) {
  if (finished) return;
  if (window) window->setStatusText(QStringLiteral("processing..."));
  if (rendering) {
    pendingParam = *p;
    pendingRender = true;
    return;
  }
  piParam current = *p;
  for (;;) {
    renderPreview(current);
    if (!pendingRender) break;
    pendingRender = false;
    current = pendingParam;
  }
}

void OvImageData::renderPreview(const piParam& p) {
  RenderingScope scope(*this);
  // The region and step are taken now: the progress callback's event pumping may move the view
  // while the engine runs, and this render pastes where it was taken from.
  QRect rect = inRect;
  const int Wp = std::min(fullImage->width(), rect.width());
  const int Hp = std::min(fullImage->height(), rect.height());
  if (Wp <= 0 || Hp <= 0) return;
  // A region thinner than the step is rendered at the largest step that keeps one pixel.
  const int dec = std::min({decimation, Wp, Hp});
  const int w = Wp / dec;
  const int h = Hp / dec;
  const int R = renderRowBytes(w, pixelFormat);
  resultRowBytes = R;
  resultBuffer.assign(static_cast<size_t>(h + 1) * R, 0);
  largebuffer::Vector<unsigned char> input(static_cast<size_t>(h) * R);
  getInRectData(rect, dec, input.data(), R);
  const int r = procImData(&p, pixelFormat, w, h, input.data(), R, resultBuffer.data(), R, dec, true,
                           dec > 1 ? DecimatedPreview : FullRender);
  input = {};
  if (r != 1) throw EditorError(engineFailure("ovLumenoProc Error", r));
  std::swap(previewResult, resultBuffer);
  previewDesc = PSImageDesc{pixelFormat, previewResult.data(), R, w, h};
  previewRect = QRect(rect.topLeft(), QSize(Wp, Hp));
  previewScale =
      std::min(static_cast<float>(Wp) / static_cast<float>(w), static_cast<float>(Hp) / static_cast<float>(h));
  if (viewMode == 1) showPreview();
  previewStale = false;
  emit updateView(rect);
}

void OvImageData::showParams(const piParam& p) {
  piParam shown = p;
  updateParams(&shown);
  scheduleRender(window ? window->currentParams() : shown);
}

void OvImageData::scheduleRender(const piParam& p) {
  if (window) window->setStatusText(QStringLiteral("processing..."));
  changedParam = p;
  changeTimer->start();
}

void OvImageData::finish() {
  finished = true;
  changeTimer->stop();
  pendingRender = false;
}

void OvImageData::updateParams(piParam* p) {
  if (window) window->setParams(p);
}

void OvImageData::deallocImage() {
  fullImage.reset();
  viewImage.reset();
  resultBuffer.clear();
  history.reset();
  previewResult.clear();
}

void OvImageData::setRoi(QRect& rect) { roi = rect.intersected(fullImage->rect()); }

void OvImageData::setInRectDec(QRect& rect, int dec) {
  inRect = rect.intersected(fullImage->rect());
  decimation = std::max(dec, 1);
  if (viewMode == 0) previewStale = true;
}

void OvImageData::modeChange(QRect& rect, int mode) {
  if (mode == viewMode) return;
  viewMode = mode;
  makeViewImage(rect, nullptr);
  if (mode != 0) {
    if (previewStale || !showPreview()) {
      doProc(&window->currentParams());
      return;
    }
  }
  emit updateView(rect);
}

void OvImageData::requestUpdate(QRect& rect) {
  QRect r = rect.isNull() ? fullImage->rect() : rect;
  makeViewImage(r, nullptr);
  if (viewMode == 1) {
    setInRectDec(r, decimation);
    doProc(&window->currentParams());
  }
  emit updateView(r);
}

void OvImageData::doParamChanged(piParam* p) { scheduleRender(*p); }

void OvImageData::historyRequest(int cmd) {
  switch (cmd) {
    case 1:
      history->add(window->currentParams());
      break;
    case 2:
      history->undo();
      break;
    case 3:
      history->redo();
      break;
    default:
      break;
  }
  emit historyStatusChange(history->status());
}
