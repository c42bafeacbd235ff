#pragma once

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

class PresetItem;
class Presets;
class QListWidget;

// The element name of a preset: blanks become "_", then every character an XML name does not
// allow becomes "_", and a "_" goes in front of a bad first character.
QString presetElementName(const QString& presetName);

// A preset file holds a few kilobytes; a file far larger is none.
inline constexpr qint64 kMaxPresetFileBytes = 1 << 20;

// Reads the whole of a preset file into `bytes`. Only a regular file of at most
// kMaxPresetFileBytes is read: a FIFO, device or folder is refused before anything is read from
// it. False with `error` saying why otherwise.
bool readPresetFileBytes(const QString& path, QByteArray& bytes, QString& error);

// Writes one version-4 preset file, atomically: a failed write leaves an earlier file intact.
class PresetWriter {
 public:
  explicit PresetWriter(Presets* panel);
  bool writeXmlFile(const QString& path, PresetItem* preset);
  // Writes the file only where none of that name exists, whoever made it: a file found there,
  // even one made a moment ago by another program, is left alone (Taken). The file is created
  // exclusively and written in place, whole once this returns; a failed write removes it.
  enum class NewFile { Written, Taken, Failed };
  NewFile writeNewXmlFile(const QString& path, PresetItem* preset);
  // The same for a file's bytes as they are (an imported file's copy).
  NewFile writeNewFile(const QString& path, const QByteArray& bytes);
  void writeOrvanePluginElement(PresetItem* preset);

  Presets* panel;
  QXmlStreamWriter writer;
  // Why the last write failed, for the user's message.
  QString error;

 private:
  void writeDocument(QIODevice* device, PresetItem* preset);
};

// Reads preset files (version 4, version 3 and the older unscaled form) into a list.
class PresetReader : public QXmlStreamReader {
 public:
  // Every preset read is created in `list`: the panel's, or another (an import checks a file
  // before listing it).
  PresetReader(const QString& pluginElementName, QListWidget* list);

  int readFile(const QString& path);
  // The same for the bytes of a file already read; `path` is where they came from.
  int readBytes(const QString& path, const QByteArray& bytes);
  int readOrvanePresetElement(const QString& path, int major);
  // Returns what PresetItem::readParameters found unusable in the parameters that hold.
  QString readOrvanePresetParamElement(PresetItem* preset);

  // The last readFile could not open or fully parse its file, or skipped a preset whose
  // parameters cannot be used.
  bool failed = false;

  QListWidget* presetList;
  QString pluginElementName;
};
