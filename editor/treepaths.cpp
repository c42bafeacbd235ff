/*
 * Joins paths, without checking that they exist, onto two bases: the folder two levels above the
 * executable, which needs a live QCoreApplication, and the user's data location.
 */
#include "treepaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

QString treeRoot() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")); }

QString userPresetFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/lumeno4/presets");
}

QStringList presetFolders() { return {treeRoot() + QStringLiteral("/share/lumeno4/presets"), userPresetFolder()}; }

QString userGuidePath() { return treeRoot() + QStringLiteral("/share/lumeno4/user-guide.html"); }
