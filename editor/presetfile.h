#pragma once

#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

class PresetItem;
class Presets;
class QListWidget;

// The element name of a preset: blanks become "_", then every character an XML name does not
// allow becomes "_", and a "_" goes in front of a bad first character.
QString presetElementName(const QString& presetName);

// Writes one version-4 preset file, atomically: a failed write leaves an earlier file intact.
class PresetWriter {
 public:
  explicit PresetWriter(Presets* panel);
  bool writeXmlFile(const QString& path, PresetItem* preset);
  void writeOrvanePluginElement(PresetItem* preset);

  Presets* panel;
  QXmlStreamWriter writer;
};

// Reads preset files (version 4, version 3 and the older unscaled form) into a list.
class PresetReader : public QXmlStreamReader {
 public:
  // Every preset read is created in `list`: the panel's, or another (an import checks a file
  // before listing it).
  PresetReader(const QString& pluginElementName, QListWidget* list);

  int readFile(const QString& path);
  int readOrvanePresetElement(const QString& path, int major);
  // Returns what PresetItem::readParameters found unusable in the parameters that hold.
  QString readOrvanePresetParamElement(PresetItem* preset);

  // The last readFile could not open or fully parse its file, or skipped a preset whose
  // parameters cannot be used.
  bool failed = false;

  QListWidget* presetList;
  QString pluginElementName;
};
