#pragma once

#include <QListWidgetItem>
#include <QString>
#include <QXmlStreamAttributes>

#include "exchange/ipcparams.h"

class QListWidget;
class QXmlStreamWriter;

// A named parameter set with its descriptive data; at the same time a row of the preset list.
class PresetItem : public QListWidgetItem {
 public:
  static constexpr int kType = 32;

  PresetItem(QListWidget* list, int type);

  void setParams(const piParam* p);
  void readAttributesNew(const QXmlStreamAttributes& attributes);
  // The three readers of a parameter set return what makes the first unusable parameter
  // attribute unusable (KEY="text" and why: no finite number, or outside its slider's range),
  // or an empty text when every value can be used. Absent attributes are usable.
  QString readParameters(const QXmlStreamAttributes& attributes);
  QString readAttributes(const QXmlStreamAttributes& attributes);
  QString readAttributesOld(const QXmlStreamAttributes& attributes);
  void writeAttributesNew(QXmlStreamWriter& writer) const;
  void writeParameters(QXmlStreamWriter& writer) const;

  piParam params{};
  QPixmap* thumbnail = nullptr;
  int formatMajor = 0;
  QString name;
  QString author;
  QString authorId;
  QString webUrl;
  QString description;
  int seqNum = 0;
  bool modifiable = false;
  bool spareFlag = true;
  QString thumbUrl;
  QString creationDate;
  QString goodFor;
  QString alsoGoodFor;
  int myRating = 0;
  int sharedRating = 0;
  QString category;
  QString filePath;

 private:
  // Reads the twenty parameters under the given attribute names, scaled by 1000 or as stored.
  QString readParameterSet(const QXmlStreamAttributes& attributes, const char* const* keys, bool scaled);
};
