// Shared pieces of the editor's tests: the application object, engine bindings of the fake and
// the real engine, small test images and the fake's record.
#pragma once

#include <QImage>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

#include "enginebinding.h"
#include "exchange/ipcparams.h"
#include "fake_engine.h"

// Makes the process's QApplication once (platform chosen by the suite) and points the settings,
// data and runtime folders at a temporary folder, which goes with the application.
void ensureApplication();
// Ends it before the process's own teardown (the X server may go first).
void destroyApplication();

// Binds gOvLib_p to the fake engine (or the real one) for the life of the object.
class EngineBinding {
 public:
  explicit EngineBinding(const QString& folder);
  ~EngineBinding();
  std::unique_ptr<OvImProc> proc;
};

FakeEngineState* fakeState();
void resetFakeState();
// Before every test of the process: the fake engine's record and failure switch cleared and the
// settings emptied, so that no test sees what an earlier one left (a sharded run mixes them).
void startEveryTestFromAKnownState();

// An RGB source in the exchange layout with its display image.
struct TestImage {
  TestImage(int width, int height, int depth);
  explicit TestImage(const QImage& photo, int depth = kDepth8);
  int width, height, depth, rowBytes, pixelFormat;
  std::vector<unsigned char> pixels;
  QImage display;

 private:
  void refreshDisplay();
};

// Records the first argument of every emission of a signal whose parameters are references
// (QSignalSpy cannot queue those).
template <class Value, class Sender, class Signal>
std::shared_ptr<std::vector<Value>> record(Sender* sender, Signal signal) {
  auto values = std::make_shared<std::vector<Value>>();
  QObject::connect(sender, signal, [values](auto& first, auto&&...) { values->push_back(first); });
  return values;
}

// A real photograph of python3-skimage's data folder.
QImage photo(const char* name);

// Answers the next message boxes, in order, and keeps the text of the last one answered, as
// given and as the user reads it. It polls instead of firing once, so a box that opens late on
// a loaded machine is still answered. A box without the button given is closed unanswered.
class MessageAnswer {
 public:
  explicit MessageAnswer(QMessageBox::StandardButton button)
      : MessageAnswer(std::vector<QMessageBox::StandardButton>{button}) {}
  explicit MessageAnswer(std::vector<QMessageBox::StandardButton> answers);
  QString text;
  QString shown;

 private:
  std::vector<QMessageBox::StandardButton> buttons;
  std::size_t next = 0;
  QPointer<QMessageBox> answered;
  QTimer timer;
};
