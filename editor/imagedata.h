#pragma once

#include <QImage>
#include <QObject>
#include <QRect>
#include <QTimer>
#include <memory>
#include <vector>

#include "enginebinding.h"
#include "exchange/ipcparams.h"
#include "exchange/largebuffer.h"
#include "ovilumeno40.h"
#include "paramhistory.h"

// What the image data needs of the window that shows it: the parameters on its controls, its
// status line, and the engine's progress.
class ImageDataView : public EngineProgress {
 public:
  virtual piParam& currentParams() = 0;
  virtual void setParams(const piParam* p) = 0;
  virtual void setStatusText(const QString& text) = 0;

 protected:
  ~ImageDataView() = default;
};

// Row bytes of the engine's render buffers for w pixels: a multiple of 16 above w * 3 (8-bit)
// or w * 6 (16-bit).
int renderRowBytes(int w, int pixelFormat);

// Owns the editor's images and turns every preview, thumbnail and final render into one call
// of the filter export.
class OvImageData : public QObject, public ParamHistoryOwner {
  Q_OBJECT
 public:
  // Render kinds of procImData.
  enum { FullRender = 0, DecimatedPreview = 1, Thumbnail = 2 };

  explicit OvImageData(ImageDataView* window);
  ~OvImageData() override;

  int setup(int width, int height, unsigned char* displayPixels, int bytesPerLine, unsigned char* source,
            int sourceRowBytes, int format);
  int doPreProc();
  int updateNoise(float* out, float suppression) const;
  int procImData(const piParam* p, int format, int width, int height, unsigned char* src, int srcRowBytes,
                 unsigned char* dst, int dstRowBytes, int scale, bool progress, int type);
  int procThumbData(const piParam* p, unsigned char* src, unsigned char* dst, int width, int height, int rowBytes,
                    int scale);
  void getInRectData(const QRect& r, int step, unsigned char* dst, int dstRowBytes) const;
  QImage* getImageForThumbnail(int, int, int, int& d) const;
  int makeViewImage(const QRect& rect, const QImage* processed);
  void doProc(const piParam* p);
  void updateParams(piParam* p);
  void showParams(const piParam& p) override;
  // Every parameter change ends here, history steps included, so that the set that came last
  // is the one that renders: on the next turn of the event loop, or after the running render.
  void scheduleRender(const piParam& p);
  // OK has taken the parameters: no preview is rendered any more.
  void finish();
  void deallocImage();

  std::unique_ptr<QImage> fullImage;
  unsigned char* srcPixels = nullptr;
  int srcRowBytes = 0;
  int pixelFormat = OV_PIX_RGB8;
  largebuffer::Vector<unsigned char> resultBuffer;
  int resultRowBytes = 0;
  QRect roi;
  int viewMode = 1;
  std::unique_ptr<QImage> viewImage;
  bool previewStale = true;
  bool rendering = false;
  QRect inRect;
  int decimation = 1;
  ImageDataView* window;
  std::unique_ptr<ParamHistory> history;
  float noiseProfile[6] = {-1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f};
  // False when the image is too small for a noise estimate; every call then goes without
  // noise suppression.
  bool noiseKnown = false;

 signals:
  void updateView(QRect& rect);
  void historyStatusChange(int histStatus);

 public slots:
  void setRoi(QRect& rect);
  void modeChange(QRect& rect, int mode);
  void historyRequest(int cmd);
  void requestUpdate(QRect& rect);
  void doParamChanged(piParam* p);
  void setInRectDec(QRect& rect, int dec);

 private:
  void renderPreview(const piParam& p);
  // Converts the kept engine result of the last preview into the view image, enlarged to its
  // region; false when there is none.
  bool showPreview();
  // Gives the view image pixels of its own (it starts as the original itself).
  void ownViewImage();

  // A preview asked for while one renders (from the progress callback's event pumping) waits
  // here and is served when the running one ends; a later request replaces an earlier one.
  bool pendingRender = false;
  piParam pendingParam{};

  // Parameter changes wait here for the event loop, so that changes arriving together (input
  // held back while the engine ran) give one render of the latest, never one each.
  QTimer* changeTimer;
  piParam changedParam{};
  bool finished = false;

  // The engine's result of the last preview, at its step, and where it belongs: showing the
  // preview again after the original needs only the display conversion.
  largebuffer::Vector<unsigned char> previewResult;
  PSImageDesc previewDesc{};
  QRect previewRect;
  float previewScale = 1.0f;
};
