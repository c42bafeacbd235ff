/*
 * Sets up what the editor's tests share: an application confined to a temporary folder, an engine
 * bound to the global pointer, images with known pixels and automatic answers to message boxes.
 * The application has to exist before settings are used, since it supplies their names and
 * location. The fake engine's record lives inside the loaded library, so it can be reached only
 * while a binding keeps that library loaded.
 */
#include "editor_fixtures.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextDocumentFragment>
#include <cstdlib>

#include "ovapp.h"
#include "pixelconvert.h"

namespace {
// Declared before the application so that static destruction, which runs in reverse, also removes
// the folder last.
std::unique_ptr<QTemporaryDir> home;
std::unique_ptr<OVApp> app;
}  // namespace

void destroyApplication() {
  app.reset();
  home.reset();
}

void ensureApplication() {
  if (app) return;
  home = std::make_unique<QTemporaryDir>();
  // The variables are set before the application is constructed, so paths that Qt resolves during
  // start-up already lie in the temporary folder.
  qputenv("XDG_CONFIG_HOME", QDir(home->path()).filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_DATA_HOME", QDir(home->path()).filePath(QStringLiteral("data")).toUtf8());
  // Without one, Qt makes a runtime folder of its own in the temporary folder and leaves it there.
  const QString runtime = QDir(home->path()).filePath(QStringLiteral("runtime"));
  // Qt expects the runtime folder to be accessible to its owner alone and complains about wider
  // permissions.
  QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
  // QApplication keeps a reference to argc and the argv pointer for its whole life, hence static
  // storage.
  static int argc = 1;
  static char name[] = "lumeno-editor-test";
  static char* argv[] = {name, nullptr};
  app = std::make_unique<OVApp>(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("OrvaneLabs"));
  QCoreApplication::setApplicationName(QStringLiteral("orvanelumeno4"));
  QApplication::setStyle(new OvStyle);
}

EngineBinding::EngineBinding(const QString& folder) : proc(std::make_unique<OvImProc>(folder)) {
  gOvLib_p = proc.get();
}

// The body runs before proc is destroyed, so the global never points at a dead object. It clears
// the pointer whatever it holds, so bindings must not overlap.
EngineBinding::~EngineBinding() { gOvLib_p = nullptr; }

FakeEngineState* fakeState() {
  // The same path as the binding's, so the loader hands back the already loaded library.
  void* handle = dlopen(LUMENO_FAKE_ENGINE_DIR "/libovilumeno40.so", RTLD_LAZY | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing: the result is null unless the fake is already in the process, for
  // instance when the real engine is bound.
  if (!handle) return nullptr;
  auto fn = reinterpret_cast<FakeEngineState* (*)()>(dlsym(handle, "fakeEngineState"));
  // Drops only the reference taken by the dlopen above. The binding's own reference keeps the
  // function and the returned state valid, so callers must not hold the pointer beyond the
  // binding.
  dlclose(handle);
  return fn ? fn() : nullptr;
}

void resetFakeState() {
  if (FakeEngineState* s = fakeState()) *s = FakeEngineState{};
}

namespace {
// GoogleTest reports the start before it constructs the fixture, so settings or failure switches
// set in a fixture survive this reset, while those set in SetUpTestSuite do not.
class KnownStart : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    resetFakeState();
    QSettings().clear();
  }
};
}  // namespace

// The listener list takes ownership. Call this once, as each call appends another listener.
void startEveryTestFromAKnownState() { ::testing::UnitTest::GetInstance()->listeners().Append(new KnownStart); }

TestImage::TestImage(int width, int height, int depth)
    : width(width),
      height(height),
      depth(depth),
      rowBytes(static_cast<int>(rgbRowBytes(width, depth))),
      pixelFormat(depth == kDepth16 ? OV_PIX_RGB16 : OV_PIX_RGB8),
      pixels(static_cast<size_t>(rowBytes) * height + kRgbSpareBytes),
      display(width, height, QImage::Format_ARGB32) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The factors differ per channel, so swapped channels or axes show up: pixel (40, 0) is 24,
      // 0, 120. At 16 bits the shift by 7 takes 255 to 32640, just short of full scale.
      const int rgb[3] = {(x * 7) % 256, (y * 5) % 256, ((x + y) * 3) % 256};
      for (int k = 0; k < 3; ++k) {
        if (depth == kDepth16) {
          reinterpret_cast<uint16_t*>(pixels.data() + static_cast<size_t>(y) * rowBytes)[x * 3 + k] =
              static_cast<uint16_t>(rgb[k] << 7);
        } else {
          pixels[static_cast<size_t>(y) * rowBytes + x * 3 + k] = static_cast<unsigned char>(rgb[k]);
        }
      }
    }
  }
  refreshDisplay();
}

// The display image is a separate copy and must be rebuilt after every change to the pixels.
void TestImage::refreshDisplay() {
  const int bpl = static_cast<int>(display.bytesPerLine());
  if (depth == kDepth16) {
    rgb16ToQImage(width, height, pixels.data(), rowBytes, display.bits(), bpl);
  } else {
    rgb8ToQImage(width, height, pixels.data(), rowBytes, display.bits(), bpl);
  }
}

// The delegated constructor sizes the buffers and fills in the pattern, which is then overwritten;
// hence the second refresh at the end.
TestImage::TestImage(const QImage& photo, int depth) : TestImage(photo.width(), photo.height(), depth) {
  const QImage argb = photo.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < width; ++x) {
      const int rgb[3] = {qRed(line[x]), qGreen(line[x]), qBlue(line[x])};
      for (int k = 0; k < 3; ++k) {
        // Adding 127 rounds to the nearest level: 1 becomes 129 (from 128.502) and 255 becomes
        // exactly 32768.
        if (depth == kDepth16) {
          // 0..255 onto the host's 0..32768 scale.
          reinterpret_cast<uint16_t*>(pixels.data() + static_cast<size_t>(y) * rowBytes)[x * 3 + k] =
              static_cast<uint16_t>((rgb[k] * 32768 + 127) / 255);
        } else {
          pixels[static_cast<size_t>(y) * rowBytes + x * 3 + k] = static_cast<unsigned char>(rgb[k]);
        }
      }
    }
  }
  refreshDisplay();
}

// A missing or unreadable file gives a null image rather than an error.
QImage photo(const char* name) {
  return QImage(QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/") + QString::fromLatin1(name));
}

// A modal box blocks the test in its own event loop, which still runs this timer, so the answer is
// given from inside that loop.
MessageAnswer::MessageAnswer(std::vector<QMessageBox::StandardButton> answers) : buttons(std::move(answers)) {
  QObject::connect(&timer, &QTimer::timeout, [this] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // A box stays active for a while after its answer, so it is skipped to avoid using up the next
    // one. The QPointer turns null when the box dies, so a new box at the same address is not
    // mistaken for it.
    if (!box || box == answered || next == buttons.size()) return;
    answered = box;
    text = box->text();
    shown = QTextDocumentFragment::fromHtml(text).toPlainText();
    // The answer is used up even when the box lacks that button.
    if (QAbstractButton* button = box->button(buttons[next++])) {
      button->click();
    } else {
      box->reject();
    }
  });
  timer.start(5);
}
