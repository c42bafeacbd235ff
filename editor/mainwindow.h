/*
 * Declares the window that owns the editing session and passes between the image data, the canvas,
 * the navigator and the presets. It derives from ImageDataView, so the image data can reach its
 * parameters, status text and progress display through that interface. Work goes out through the
 * signals and comes back through the public slots. Most widget pointers stay null until setupUI
 * has run in the constructor.
 */
#pragma once

#include <QDialog>
#include <QMap>
#include <QString>

#include "exchange/ipcparams.h"
#include "imagedata.h"
#include "ovimage.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QListWidgetItem;
class QMenu;
class QProgressBar;
class QProgressDialog;
class QPushButton;
class QScrollArea;
class QSplitter;
class QTimer;
class QToolButton;
class NavView;
class OvHeaderButton;
class OvSlider;
class Presets;
class PresetThumb;

// The editor's one window: preview, navigator, slider groups, undo and redo, OK and Cancel.
class MyMainWindow : public QDialog, public ImageDataView {
  Q_OBJECT
 public:
  MyMainWindow(int width, int height, unsigned char* displayPixels, int bytesPerLine, unsigned char* targetPixels,
               int targetRowBytes, int pixelFormat, const piParam* initial);
  ~MyMainWindow() override;

  // False means the analysis did not complete and the window has already been closed.
  bool doPreProcessing(bool showUI);
  void doProgressProc(long done, long total) override;
  // A return of 0 asks the caller to stop, 1 to carry on.
  int doPreProgressProc(long done, long total, bool closeAtEnd) override;
  bool spaceKey(bool pressed);
  void setParams(const piParam* p) override;
  piParam& currentParams() override { return currentParam; }
  void setStatusText(const QString& text) override { statusText = text; }
  void initWithParameters(const piParam* p);
  void initWithDefaultParams();
  void loadParams();
  void updateSliders();
  void zoomChanged();
  // The zoom label, the zoom buttons and the Noise sliders' gating from the canvas's zoom.
  void refreshZoomControls();
  // Hands the guide to the desktop; a message box says when that cannot be done, with the
  // path, so that the user can open the guide by hand.
  void openUserGuide(const QString& path);
  void setMouseMode(OvImage::MMODE mode);
  void updateButtonsEnable();
  void readSettings();
  void writeSettings();
  static void randParams(piParam* p);
  // The same draws from a chosen seed.
  static void randParams(piParam* p, unsigned seed);

  // -1 while no outcome is known, 0 after a successful OK, 1 after Cancel or a failed analysis.
  int resultCode = -1;
  // Shared by both progress functions: for the bar it means a run is on screen, for the dialog
  // that the next stage has to set a new range.
  bool progressShown = false;
  bool spaceKeyEnabled = true;
  bool previewReady = false;
  bool processedView = true;
  // Bit 1: undo is possible. Bit 2: redo is possible.
  int historyStatus = 0;
  // The chosen mode, which may differ from the canvas's own while the original is shown, when the
  // canvas is held on Pan.
  OvImage::MMODE mouseMode = OvImage::Pan;
  int viewMode = 1;
  bool closeAllowed = false;
  // OK has taken currentParam as the result; it changes no more.
  bool accepted = false;
  OvImageData* imageData = nullptr;
  // Belongs to the caller and is never freed here; OK renders into it with rows targetRowBytes
  // apart.
  unsigned char* targetPixels;
  int targetRowBytes;
  int pixelFormat;
  // Presets keeps a pointer to this member, so new values have to be assigned into it.
  piParam currentParam{};
  QMap<QString, double> paramMap;
  QString statusText;

  ImageView* imageView = nullptr;
  NavView* navView = nullptr;
  PresetThumb* presetThumb = nullptr;
  Presets* presets = nullptr;
  QTimer* viewTimer = nullptr;
  QLabel* logoLabel = nullptr;
  QPushButton* okButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QToolButton* menuButton = nullptr;
  QMenu* menu = nullptr;
  // Null whenever no analysis dialog is open; doPreProgressProc creates and deletes it.
  QProgressDialog* preProgressDialog = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* progressLabel = nullptr;
  QToolButton* undoButton = nullptr;
  QToolButton* redoButton = nullptr;
  QToolButton* originalButton = nullptr;
  QToolButton* previewButton = nullptr;
  QButtonGroup* viewButtons = nullptr;
  QPushButton* zoomOutButton = nullptr;
  QPushButton* zoomInButton = nullptr;
  QPushButton* zoomFitButton = nullptr;
  QPushButton* zoom100Button = nullptr;
  QLabel* zoomLabel = nullptr;
  QFrame* zoomBar = nullptr;
  QScrollArea* paramScrollArea = nullptr;
  // Frames and headers share one index: 0 exposure, 1 details, 2 color, 3 noise. The settings keys
  // and the keyboard shortcuts rely on the same order.
  QFrame* groupFrames[4] = {};
  OvHeaderButton* groupHeaders[4] = {};
  QMap<QString, OvSlider*> sliders;
  QCheckBox* modeCheck = nullptr;
  QCheckBox* denoiseCheck = nullptr;
  QPushButton* warningIcon = nullptr;
  QLabel* warningText = nullptr;
  QPushButton* resetAllButton = nullptr;
  QPushButton* luckyButton = nullptr;
  QToolButton* leftArrow = nullptr;
  QToolButton* rightArrow = nullptr;
  bool rightPaneHidden = false;
  bool leftPaneHidden = false;
  QSplitter* splitter = nullptr;
  bool sliderTracking = false;

  // Goes through imageView, so it must not be called before setupUI has created it.
  OvImage* canvas() const { return imageView->canvas(); }

 signals:
  // The rectangle is passed by non-const reference, here and in requestUpdate, so a receiver may
  // change it and the connection has to be direct; Qt cannot queue such an argument.
  void modeChange(QRect& rect, int mode);
  void requestUpdate(QRect& rect);
  // 2 requests undo and 3 requests redo.
  void requestUndoRedo(int cmd);
  void paramsChanged(piParam* p);

 public slots:
  void setEnableUndoReDo(int status);
  void applyPreset(QListWidgetItem* item);
  void showThumbnailProgress(long done, long total);
  void doViewChanged();
  void okClicked();
  void cancelClicked();
  void doPreferences();
  void getUserGuide();
  void goToSupportUrl();
  void goToProductUrl();
  void goToGalleryUrl();
  void goToForumUrl();
  void goToTutorialUrl();
  void doAbout();
  void undoToolButtonClicked();
  void redoToolButtonClicked();
  void previewButtonClicked(int id);
  void zoomIn();
  void zoomOut();
  void zoom100();
  void zoomFit();
  void doSliderChange(OvSlider* slider);
  void doResetAll();
  void doRandParams();
  void doNMchkChange(bool checked);
  void doMODEchkChange(bool checked);
  void moveLeftSplitter();
  void moveRightSplitter();
  void handleSplitterMoved(int pos, int index);
  void doDisplayOriginal(bool pressed);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void setupUI();
  QWidget* createPresetsPane();
  QWidget* createPreviewPane();
  QWidget* createControlsPane();
  QWidget* createBottomBar();
  QWidget* createZoomBar();
  QWidget* createViewButtons();
  void createSliderGroups();
  QWidget* createGroupFrame(int group);
  void createMenu();
  void setupConnections();
  void openSettingsUrl(const char* key);
  void togglePane(int index, QToolButton* arrow, bool& hidden, Qt::ArrowType shownArrow);
  void switchToPreview();
  void afterParamChange();
  void paramMapFrom(const piParam& p);
};
