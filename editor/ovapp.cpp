#include "ovapp.h"

#include <QKeyEvent>
#include <QStyleFactory>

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
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  failed = true;
  quit();
  return true;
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
