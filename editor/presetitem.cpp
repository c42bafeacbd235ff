#include "presetitem.h"

#include <QListWidget>
#include <QXmlStreamWriter>
#include <cmath>

#include "paramfields.h"

namespace {
const char* const kVersion4Keys[20] = {"Processing_Mode",
                                       "Adaptive_Exposure",
                                       "Regions",
                                       "Contrast",
                                       "Brightness",
                                       "Hightlight",
                                       "Shadow",
                                       "Strength",
                                       "Boost",
                                       "Threshold",
                                       "Radius",
                                       "Sharpen",
                                       "Adaptive_Satuation",
                                       "Sat_Regions",
                                       "Saturation",
                                       "Saturation_Boost",
                                       "Hue",
                                       "Suppression",
                                       "Amount",
                                       "use_Orvane_Quietra"};

// An absent attribute, or one whose text is no number, reads as 0. Qt reads "nan", "inf" and
// numbers beyond the double range as non-finite values: `finite` is cleared for those.
double realValue(const QXmlStreamAttributes& a, const char* key, bool& finite) {
  bool ok = false;
  const double v = a.value(QLatin1String(key)).toDouble(&ok);
  finite = std::isfinite(v);
  return ok && finite ? v : 0.0;
}

int intValue(const QXmlStreamAttributes& a, const char* key) {
  bool ok = false;
  const int v = a.value(QLatin1String(key)).toInt(&ok);
  return ok ? v : 0;
}

QString attributeText(const QXmlStreamAttributes& a, const char* key) { return a.value(QLatin1String(key)).toString(); }
}  // namespace

PresetItem::PresetItem(QListWidget* list, int type)
    : QListWidgetItem(QIcon(QStringLiteral(":/resources/document.png")), QString(), list, type) {}

void PresetItem::setParams(const piParam* p) { params = *p; }

void PresetItem::readAttributesNew(const QXmlStreamAttributes& a) {
  name = attributeText(a, "NAME");
  author = attributeText(a, "AUTHOR");
  authorId = attributeText(a, "AuthorID");
  webUrl = attributeText(a, "WEBURL");
  description = attributeText(a, "DESCRIPTION");
  seqNum = intValue(a, "SEQNUM");
  modifiable = intValue(a, "Mod") != 0;
  thumbUrl = attributeText(a, "THUMBURL");
  creationDate = attributeText(a, "CreationDate");
  goodFor = attributeText(a, "GoodFor");
  myRating = intValue(a, "MyRating");
  sharedRating = intValue(a, "SharedRating");
  category = attributeText(a, "CATEGORY");
}

QString PresetItem::readParameterSet(const QXmlStreamAttributes& a, const char* const* keys, bool scaled) {
  QString unusable;
  params.processingMode = scaled ? intValue(a, keys[0]) / 1000 : intValue(a, keys[0]);
  for (int i = 0; i < 18; ++i) {
    bool finite = true;
    setRealField(params, i, realValue(a, keys[i + 1], finite) / (scaled ? 1000.0 : 1.0));
    if (!finite && unusable.isEmpty())
      unusable = QStringLiteral("%1=\"%2\"").arg(QLatin1String(keys[i + 1]), a.value(QLatin1String(keys[i + 1])));
  }
  params.useDenoise = scaled ? intValue(a, keys[19]) / 1000 : intValue(a, keys[19]);
  return unusable;
}

QString PresetItem::readParameters(const QXmlStreamAttributes& a) { return readParameterSet(a, kVersion4Keys, true); }

QString PresetItem::readAttributes(const QXmlStreamAttributes& a) {
  author = attributeText(a, "AUTHOR");
  description = attributeText(a, "DESCRIPTION");
  modifiable = intValue(a, "Mod") != 0;
  return readParameterSet(a, kParamKeys, true);
}

QString PresetItem::readAttributesOld(const QXmlStreamAttributes& a) {
  author = attributeText(a, "AUTHOR");
  description = attributeText(a, "DESCRIPTION");
  modifiable = intValue(a, "Mod") != 0;
  return readParameterSet(a, kParamKeys, false);
}

void PresetItem::writeAttributesNew(QXmlStreamWriter& w) const {
  w.writeAttribute(QStringLiteral("NAME"), name);
  w.writeAttribute(QStringLiteral("AUTHOR"), author);
  w.writeAttribute(QStringLiteral("AuthorID"), authorId);
  w.writeAttribute(QStringLiteral("WEBURL"), webUrl);
  w.writeAttribute(QStringLiteral("DESCRIPTION"), description);
  w.writeAttribute(QStringLiteral("SEQNUM"), QString::number(seqNum));
  w.writeAttribute(QStringLiteral("Mod"), QStringLiteral("1"));
  w.writeAttribute(QStringLiteral("THUMBURL"), QString());
  w.writeAttribute(QStringLiteral("CreationDate"), creationDate);
  w.writeAttribute(QStringLiteral("GoodFor"), goodFor);
  w.writeAttribute(QStringLiteral("AlsoGoodFor"), alsoGoodFor);
  w.writeAttribute(QStringLiteral("MyRating"), QString::number(myRating));
  w.writeAttribute(QStringLiteral("SharedRating"), QString::number(sharedRating));
  w.writeAttribute(QStringLiteral("CATEGORY"), category);
}

void PresetItem::writeParameters(QXmlStreamWriter& w) const {
  piParam p = params;
  w.writeStartElement(QStringLiteral("Parameters"));
  w.writeAttribute(QLatin1String(kVersion4Keys[0]), QString::number(p.processingMode * 1000));
  for (int i = 0; i < 18; ++i) {
    w.writeAttribute(QLatin1String(kVersion4Keys[i + 1]), QString::number(realField(p, i) * 1000.0, 'g', 6));
  }
  w.writeAttribute(QLatin1String(kVersion4Keys[19]), QString::number(p.useDenoise * 1000));
  w.writeEndElement();
}
