#pragma once

#include <QString>
#include <QStringList>

// Places of the installed tree, resolved from the running editor (libexec/lumeno4/ of the tree)
// and never from outside input, and the user's own folders.
QString treeRoot();
// Predefined presets of the tree first, then the user's presets (XDG data folder).
QStringList presetFolders();
// The folder where the user's own presets are saved.
QString userPresetFolder();
QString userGuidePath();
