/*
 * Moves presets between PresetItem objects and XML files. Both ways of writing build the XML in
 * writeDocument: one sends it to a QSaveFile that replaces the target, the other to memory, from
 * where writeNewFile puts it into a file that must not exist yet. Reading loads the bounded file
 * whole and then walks it as a stream, where the first digit of the "Version" attribute decides
 * how each preset is read. A preset with unusable values is dropped and marks the read as failed,
 * while the others stay listed.
 */
#include "presetfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "exchange/regularfile.h"
#include "presetitem.h"

namespace {
void errorLine(const char* what, const QString& path, const QString& reason) {
  std::cerr << what << path.toStdString() << ": " << reason.toStdString() << std::endl;
}

bool isNameStart(QChar c) { return c.isLetter() || c == QLatin1Char('_'); }
bool isNameChar(QChar c) {
  return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('-') || c == QLatin1Char('.');
}
}  // namespace

bool readPresetFileBytes(const QString& path, QByteArray& bytes, QString& error) {
  const OpenedFile opened = openRegularFile(QFile::encodeName(path).constData(), kMaxPresetFileBytes);
  if (!opened.taken()) {
    // The reasons are told apart in order: a system error, then a mode that is no regular file;
    // what remains is a size over the bound.
    if (opened.error)
      error = QString::fromLocal8Bit(std::strerror(opened.error));
    else if (!S_ISREG(opened.mode))
      error = QStringLiteral("not a regular file");
    else
      error =
          QStringLiteral("%1 bytes, more than the %2 a preset file holds").arg(opened.size).arg(kMaxPresetFileBytes);
    return false;
  }
  QFile file;
  if (!file.open(opened.fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    error = file.errorString();
    // QFile takes over the descriptor only when open() succeeds, so after a failure it is closed
    // here.
    close(opened.fd);
    return false;
  }
  // One byte past the bound tells a file that grew since it was measured.
  bytes = file.read(kMaxPresetFileBytes + 1);
  // read() returns just bytes, and an empty result could also be an empty file; only error() tells
  // a failed read.
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return false;
  }
  if (bytes.size() > kMaxPresetFileBytes) {
    error = QStringLiteral("more than the %1 bytes a preset file holds").arg(kMaxPresetFileBytes);
    return false;
  }
  return true;
}

// Different names can give the same element name: "My Look" and "My/Look" both become "My_Look".
// Callers that build file names from it must expect clashes.
QString presetElementName(const QString& presetName) {
  QString name = presetName;
  name.replace(QLatin1Char(' '), QLatin1Char('_'));
  for (QChar& c : name) {
    if (!isNameChar(c)) c = QLatin1Char('_');
  }
  // A digit, "-" or "." may follow but not lead: "3 Tone" becomes "_3_Tone". An empty name becomes
  // "_", and testing for it first keeps front() off an empty string.
  if (name.isEmpty() || !isNameStart(name.front())) name.prepend(QLatin1Char('_'));
  return name;
}

PresetWriter::PresetWriter(Presets* panel) : panel(panel) {}

bool PresetWriter::writeXmlFile(const QString& path, PresetItem* preset) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
    error = file.errorString();
    errorLine("Error: Cannot write file ", path, error);
    return false;
  }
  writeDocument(&file, preset);
  // Returning without a successful commit() discards the temporary file, so the target is replaced
  // only by a complete document.
  if (file.error() != QFileDevice::NoError || !file.commit()) {
    error = file.errorString();
    errorLine("Error: Cannot write file ", path, error);
    return false;
  }
  return true;
}

PresetWriter::NewFile PresetWriter::writeNewXmlFile(const QString& path, PresetItem* preset) {
  QBuffer document;
  document.open(QIODevice::WriteOnly);
  writeDocument(&document, preset);
  return writeNewFile(path, document.data());
}

PresetWriter::NewFile PresetWriter::writeNewFile(const QString& path, const QByteArray& bytes) {
  // QSaveFile renames its temporary over whatever the name holds by then; an exclusive create
  // never replaces a file.
  const QByteArray encoded = QFile::encodeName(path);
  const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A taken name is an outcome, not an error: nothing is logged and `error` is left alone, so
    // the caller can try the next name.
    if (errno == EEXIST) return NewFile::Taken;
    error = QString::fromLocal8Bit(std::strerror(errno));
    errorLine("Error: Cannot write file ", path, error);
    return NewFile::Failed;
  }
  QFile file;
  bool written = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
  if (written) {
    // flush() pushes out QFile's own buffer, so that a full disk shows up here and not unnoticed
    // at closing.
    written = file.write(bytes) == bytes.size() && file.flush();
  } else {
    ::close(fd);
  }
  if (written) return NewFile::Written;
  // Read before close(), which can reset the file's error.
  error = file.errorString();
  file.close();
  ::unlink(encoded.constData());
  errorLine("Error: Cannot write file ", path, error);
  return NewFile::Failed;
}

void PresetWriter::writeDocument(QIODevice* device, PresetItem* preset) {
  writer.setDevice(device);
  writer.setAutoFormatting(true);
  writer.writeStartDocument();
  writer.writeStartElement(QStringLiteral("root"));
  writer.writeStartElement(QStringLiteral("OrvaneLabs"));
  writeOrvanePluginElement(preset);
  // Also closes the two outer elements still open at this point.
  writer.writeEndDocument();
  // The writer is a member and outlives the device, which is a local of the caller.
  writer.setDevice(nullptr);
}

void PresetWriter::writeOrvanePluginElement(PresetItem* preset) {
  writer.writeStartElement(QStringLiteral("OrvaneLumeno"));
  writer.writeAttribute(QStringLiteral("Version"), QStringLiteral("%1.%2.%3").arg(4).arg(0).arg(0));
  // The element name is only a tidied form; the exact name travels in the "NAME" attribute, which
  // is where the version-4 reader takes it from.
  writer.writeStartElement(presetElementName(preset->name));
  preset->writeAttributesNew(writer);
  preset->writeParameters(writer);
  writer.writeEndElement();
  writer.writeEndElement();
}

PresetReader::PresetReader(const QString& pluginElementName, QListWidget* list)
    : presetList(list), pluginElementName(pluginElementName) {}

int PresetReader::readFile(const QString& path) {
  // Cleared here as well as in readBytes, which is not reached when the file cannot be read.
  failed = false;
  QByteArray bytes;
  QString error;
  if (!readPresetFileBytes(path, bytes, error)) {
    errorLine("Error: Cannot read file ", path, error);
    failed = true;
    return 0;
  }
  return readBytes(path, bytes);
}

int PresetReader::readBytes(const QString& path, const QByteArray& bytes) {
  failed = false;
  QBuffer file;
  file.setData(bytes);
  file.open(QIODevice::ReadOnly | QIODevice::Text);
  setDevice(&file);
  int count = 0;
  while (!atEnd()) {
    readNext();
    if (isStartElement() && name() == pluginElementName) {
      const QStringView version = attributes().value(QStringLiteral("Version"));
      // Only the first character counts: "3.1.0" gives 3. A missing version, or one that starts
      // with no digit, gives 0 and is read as the old unscaled form.
      const int major = !version.isEmpty() && version.front().isDigit() ? version.front().digitValue() : 0;
      count += readOrvanePresetElement(path, major);
    }
  }
  file.close();
  // An XML error also makes atEnd() true, which ends the loops. Presets completed before it stay
  // in the list and in the count, so callers must look at `failed` too.
  if (hasError()) {
    errorLine("Error: Failed to parse file ", path, errorString());
    failed = true;
  }
  // Detaches the local buffer. setDevice() also resets the reader, so the error has to be read
  // before this.
  setDevice(nullptr);
  return count;
}

// Starts at the plugin element's start tag and returns only when the reader is at its end, so one
// such element is read per file. Up to version 3, each start element met on the way becomes a
// preset, whatever its depth.
int PresetReader::readOrvanePresetElement(const QString& path, int major) {
  int count = 0;
  readNext();
  while (!atEnd()) {
    if (isStartElement()) {
      auto* preset = new PresetItem(presetList, PresetItem::kType);
      QString unusable;
      if (major > 3) {
        // Has to come before the parameters are read, since that moves the reader past this
        // element's attributes.
        preset->readAttributesNew(attributes());
        preset->setText(preset->name);
        unusable = readOrvanePresetParamElement(preset);
      } else {
        // The older forms keep the name in the element itself: "Soft_Light" is listed as "Soft
        // Light".
        preset->name = name().toString().replace(QLatin1Char('_'), QLatin1Char(' '));
        preset->setText(preset->name);
        if (major == 3) {
          unusable = preset->readAttributes(attributes());
        } else {
          unusable = preset->readAttributesOld(attributes());
        }
      }
      if (unusable.isEmpty()) {
        preset->formatMajor = major;
        preset->filePath = path;
        ++count;
      } else {
        // Such a value would fail the preset's renders, or be shown and recorded otherwise than
        // stored: it is not listed.
        errorLine("Error: Failed to parse file ", path,
                  QStringLiteral("the preset \"%1\" is skipped: %2").arg(preset->name, unusable));
        // Deleting the item also takes its row out of the list it was created in.
        delete preset;
        failed = true;
      }
      // A version-4 file holds one preset: whatever follows its element is passed over.
      if (major > 3) {
        while (!atEnd()) readNext();
        // The reader is at its end here, and an XML error in the part passed over is still seen by
        // readBytes.
        break;
      }
    }
    readNext();
  }
  return count;
}

QString PresetReader::readOrvanePresetParamElement(PresetItem* preset) {
  // Only the "Parameters" inside this preset's own element count; the last one read holds.
  QString unusable;
  // Depth 1 is the preset's own element, whose start tag is already read. A "Parameters" directly
  // inside raises it to 2 and counts; one nested in another child arrives at 3 and is ignored. The
  // preset's end tag brings it to 0 and stops the loop.
  int depth = 1;
  while (depth > 0 && !atEnd()) {
    readNext();
    if (isStartElement()) {
      ++depth;
      if (depth == 2 && name() == QLatin1String("Parameters")) unusable = preset->readParameters(attributes());
    } else if (isEndElement()) {
      --depth;
    }
  }
  return unusable;
}
