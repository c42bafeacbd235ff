// The editor process: binds the engine, opens the two exchange segments, runs the window (or
// applies the recorded parameters without one) and writes the result back.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include "editorerror.h"
#include "enginebinding.h"
#include "exchange/covipc.h"
#include "exchange/ipcparams.h"
#include "exchange/ovtrace.h"
#include "exchange/runsegments.h"
#include "mainwindow.h"
#include "ovapp.h"
#include "pixelconvert.h"

namespace {
constexpr int kExitOk = 0;
constexpr int kExitFailed = -1;
constexpr int kExitNoEngine = -2;
constexpr auto kLockTimeout = std::chrono::seconds(2);
constexpr auto kHeartbeatInterval = std::chrono::milliseconds(250);

// An X display is taken first, a Wayland one otherwise. Without a reachable display (or, for
// Wayland, without Qt's Wayland platform installed) the editor still runs headless on Qt's
// offscreen platform, and a run that asks for the window is refused.
void choosePlatform() {
  if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) return;
  const char* platform = !qEnvironmentVariableIsEmpty("DISPLAY")           ? "xcb;offscreen"
                         : !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "wayland;offscreen"
                                                                           : "offscreen";
  qputenv("QT_QPA_PLATFORM", platform);
}

// Without a runtime folder in the session (a login over ssh, a container) Qt makes one itself
// and warns about it on every start; made first, the way Qt would make it, the run stays quiet.
// A folder that is not the user's own, with owner-only access, is left for Qt to complain about.
void provideRuntimeFolder() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  const passwd* user = getpwuid(getuid());
  const QByteArray folder = QFile::encodeName(QDir::tempPath()) + "/runtime-" +
                            (user ? QByteArray(user->pw_name) : QByteArray::number(getuid()));
  mkdir(folder.constData(), 0700);
  struct stat st {};
  if (lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 0777) == 0700)
    qputenv("XDG_RUNTIME_DIR", folder);
}

bool headless() { return QGuiApplication::platformName() == QLatin1String("offscreen"); }

template <class Channel>
bool lockWithin(Channel& channel, std::chrono::steady_clock::time_point deadline) {
  while (!channel.tryLock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The status byte goes last: the plug-in may end this process as soon as it changes.
void writeFailure(IPCParams& record, const std::string& text) {
  std::snprintf(record.errorMessage, sizeof(record.errorMessage), "%s", text.c_str());
  storeResultStatus(record, kStatusFailed);
}

// This run's segment names as file paths, for the signal handler, which may not allocate. A
// tag that isRunTag accepts has at most 79 characters, so the longest path has 113.
char gRunPaths[4][128];

[[noreturn]] void removeRunAndExit(int) {
  for (const char* path : gRunPaths)
    if (*path) unlink(path);
  _exit(kExitFailed & 0xFF);
}

// The plug-in asks for SIGTERM when it ends; a terminal or a user may send the others. Each
// ends the editor and takes this run's segment names with it, so that nothing of a run whose
// host has gone stays behind.
void endWithTheRun(const RunSegments& names) {
  const std::string all[4] = {names.param, names.param + "Info", names.rgb, names.rgb + "Info"};
  for (int i = 0; i < 4; ++i) {
    const std::string path = "/dev/shm/" + all[i];
    if (path.size() < sizeof gRunPaths[i]) std::memcpy(gRunPaths[i], path.c_str(), path.size() + 1);
  }
  struct sigaction action {};
  action.sa_handler = removeRunAndExit;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP, SIGINT}) sigaction(signal, &action, nullptr);
}

// The geometry must describe rows that lie inside the pixel segment.
bool geometryFits(const IPCParams& record, size_t segmentBytes) {
  if (record.width <= 0 || record.height <= 0) return false;
  if (record.rowBytes != rgbRowBytes(record.width, record.depthMode)) return false;
  const size_t rows = static_cast<size_t>(record.rowBytes) * static_cast<size_t>(record.height);
  return rows / static_cast<size_t>(record.height) == static_cast<size_t>(record.rowBytes) &&
         rows + kRgbSpareBytes <= segmentBytes;
}

void reportNoEngine(const EngineLoadError& e) {
  const QString text = QObject::tr("Cannot load processing engine. Plug-in will terminate.");
  if (headless()) {
    std::cerr << text.toStdString() << " " << e.what() << ": " << e.reason << std::endl;
    return;
  }
  QMessageBox box(QMessageBox::Critical, QObject::tr("Lumeno"), text, QMessageBox::Ok);
  box.exec();
}

int runWindow(OVApp& app, IPCParams& record, COVIPC<unsigned char>& pixels) {
  const int depth = record.depthMode;
  if (depth != kDepth8 && depth != kDepth16) {
    writeFailure(record, "Unsupported image type");
    return kExitFailed;
  }
  if (!geometryFits(record, pixels.count)) {
    writeFailure(record, "Image geometry does not fit the pixel segment");
    return kExitFailed;
  }
  const bool showUI = record.showUI == 1;
  if (showUI && headless()) {
    writeFailure(record, "The editor needs a display");
    return kExitFailed;
  }
  const int width = record.width;
  const int height = record.height;
  // Without a window nobody sees the display image: it stays black and its pages untouched.
  auto image = std::make_unique<QImage>(showUI ? largeDisplayImage(width, height) : blankDisplayImage(width, height));
  if (image->isNull()) throw EditorError("cannot allocate the display image");
  const int bytesPerLine = static_cast<int>(image->bytesPerLine());
  if (showUI && depth == kDepth8) {
    rgb8ToQImage(width, height, pixels.data, record.rowBytes, image->bits(), bytesPerLine);
  } else if (showUI) {
    rgb16ToQImage(width, height, pixels.data, record.rowBytes, image->bits(), bytesPerLine);
  }
  const int pixelFormat = depth == kDepth8 ? OV_PIX_RGB8 : OV_PIX_RGB16;
  const piParam initial = record.param;
  auto window = std::make_unique<MyMainWindow>(width, height, image->bits(), bytesPerLine, pixels.data, record.rowBytes,
                                               pixelFormat, &initial);
  if (showUI) {
    window->show();
    window->raise();
  }
  app.window = window.get();
  if (window->doPreProcessing(showUI)) {
    if (showUI) {
      app.exec();
    } else {
      window->okClicked();
    }
  }
  app.window = nullptr;
  if (app.failed) throw EditorError(app.failure);
  pixels.unlock();
  switch (window->resultCode) {
    case 0:
      record.param = window->currentParam;
      storeResultStatus(record, kStatusOK);
      break;
    case 1:
      storeResultStatus(record, kStatusCancelled);
      break;
    default:
      writeFailure(record, "unknown error from GUI");
  }
  return kExitOk;
}
}  // namespace

int main(int argc, char** argv) {
  choosePlatform();
  provideRuntimeFolder();
  OVApp app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("OrvaneLabs"));
  QCoreApplication::setApplicationName(QStringLiteral("orvanelumeno4"));
  QCoreApplication::setApplicationVersion(QStringLiteral("4.0.0"));
  QCoreApplication::setOrganizationDomain(QStringLiteral("orvanelabs.example"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/lumeno_icon.png")));
  auto* style = new OvStyle;
  QApplication::setStyle(style);
  QApplication::setPalette(style->standardPalette());
  QTranslator translator;
  (void)translator.load(QStringLiteral("ovlumeno_") + QLocale::system().name(), QStringLiteral(":/translations"));
  QCoreApplication::installTranslator(&translator);

  // The plug-in names its run in our environment. Started by hand, or after the plug-in has
  // gone: nothing to write into, so end at once.
  const char* tag = std::getenv(kRunTagVariable);
  if (!tag || !isRunTag(tag)) {
    std::cerr << "orvane-lumeno4: no run to join: the host plug-in starts this program" << std::endl;
    return kExitFailed;
  }
  const RunSegments names = runSegments(tag);
  endWithTheRun(names);
  COVIPC<IPCParams> params(names.param.c_str(), 0);
  if (!params.data) return kExitFailed;
  // Our sign of life for the plug-in, given whenever the event loop runs: while the window
  // waits for the user and, through the progress callback, while the engine renders.
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&params] { params.beat(); });
  heartbeat.start(kHeartbeatInterval);
  params.beat();

  try {
    gOvLib_p = new OvImProc(defaultEngineFolder());
  } catch (const EngineLoadError& e) {
    reportNoEngine(e);
    writeFailure(*params.data, "Cannot load processing engine: " + std::string(e.what()) + ": " + e.reason);
    return kExitNoEngine;
  }
  std::unique_ptr<OvImProc> binding(gOvLib_p);

  IPCParams& record = *params.data;
  int exitCode = kExitFailed;
  std::string failure;
  try {
    COVIPC<unsigned char> pixels(names.rgb.c_str(), 0);
    if (!pixels.data) return kExitFailed;
    const auto deadline = std::chrono::steady_clock::now() + kLockTimeout;
    if (!lockWithin(pixels, deadline) || !lockWithin(params, deadline)) {
      OVTRACE("OL: segment locks not obtained", 0);
      return kExitFailed;
    }
    exitCode = runWindow(app, record, pixels);
    params.unlock();
    return exitCode;
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown throw from GUI";
  }
  OVTRACE("OL: run ended by failure", failure.c_str());
  gOvLib_p = nullptr;
  binding.reset();
  writeFailure(record, failure);
  return kExitFailed;
}
