#pragma once

#include <QApplication>
#include <QPalette>
#include <QProxyStyle>
#include <string>

class MyMainWindow;

// The editor's application: turns the space key into the window's compare key and keeps every
// failure raised by an event handler from crossing the event loop.
class OVApp : public QApplication {
  Q_OBJECT
 public:
  OVApp(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Ends the event loop with `text` as the run's failure, unless one was recorded before.
  void fail(const char* text);

  MyMainWindow* window = nullptr;
  // Set when an event handler raised a failure; the event loop has been asked to end.
  bool failed = false;
  std::string failure;
};

// Fusion with the editor's dark palette.
class OvStyle : public QProxyStyle {
  Q_OBJECT
 public:
  OvStyle();

  void polish(QPalette& palette) override;
  QPalette standardPalette() const override;
  using QProxyStyle::polish;
};
