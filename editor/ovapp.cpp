#include "ovapp.h"

#include <QKeyEvent>
#include <QStyleFactory>
#include <new>

#include "mainwindow.h"

OVApp::OVApp(int& argc, char** argv) : QApplication(argc, argv) {}

bool OVApp::notify(QObject* receiver, QEvent* event) {
  try {
    const QEvent::Type type = event->type();
    if (window && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Space) {
        // Held keys repeat press and release pairs; only the real ones switch the view.
        if (key->isAutoRepeat()) {
          if (window->spaceKeyEnabled) return true;
        } else if (window->spaceKey(type == QEvent::KeyPress)) {
          return true;
        }
      }
    }
    return QApplication::notify(receiver, event);
  } catch (const std::bad_alloc&) {
    fail("Out of memory");
  } catch (const std::exception& e) {
    fail(e.what());
  } catch (...) {
    fail("unknown throw from GUI");
  }
  return true;
}

void OVApp::fail(const char* text) {
  // Only the first failure is the run's cause.
  if (!failed) {
    failed = true;
    failure = text;
    // Not quit(): that asks the windows to close first, and the main window refuses until the
    // user has answered.
    exit(1);
  }
}

OvStyle::OvStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void OvStyle::polish(QPalette& palette) { palette = standardPalette(); }

QPalette OvStyle::standardPalette() const {
  QPalette palette(QColor(50, 50, 50));
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setBrush(group, QPalette::Base, QColor(88, 88, 88));
    palette.setBrush(group, QPalette::Light, QColor(88, 88, 88));
    palette.setBrush(group, QPalette::Highlight, QColor(66, 128, 255));
  }
  return palette;
}
