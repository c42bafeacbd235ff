#include "presetitem.h"

#include <QListWidget>
#include <QXmlStreamWriter>
#include <charconv>
#include <cmath>

#include "exchange/paramranges.h"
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

// An absent attribute, or one whose text is no number, reads as 0 and is not `present`. Qt
// reads "nan", "inf" and numbers beyond the double range as non-finite values: `finite` is
// cleared for those.
double realValue(const QXmlStreamAttributes& a, const char* key, bool& present, bool& finite) {
  bool ok = false;
  const QStringView text = a.value(QLatin1String(key));
  double v = text.toDouble(&ok);
  // Qt takes a result that compares equal to zero from text that is no zero for an underflow,
  // and once the engine is loaded this thread treats subnormal numbers as zero: a subnormal
  // value would read as absent and enter at its slider's end. Read exactly, it is checked
  // against its range like any other number.
  if (!ok) {
    const QByteArray latin = text.trimmed().toLatin1();
    const std::from_chars_result r = std::from_chars(latin.cbegin(), latin.cend(), v);
    ok = r.ec == std::errc() && r.ptr == latin.cend() && !latin.isEmpty();
  }
  finite = std::isfinite(v);
  present = ok && finite;
  return present ? v : 0.0;
}

QString rangeText(const ParamRange& range, double scale) {
  return QStringLiteral("%1 .. %2").arg(range.min * scale, 0, 'g', 6).arg(range.max * scale, 0, 'g', 6);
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
  const double scale = scaled ? 1000.0 : 1.0;
  QString unusable;
  params.processingMode = scaled ? intValue(a, keys[0]) / 1000 : intValue(a, keys[0]);
  for (int i = 0; i < 18; ++i) {
    const char* key = keys[i + 1];
    bool present = false, finite = true;
    const double v = realValue(a, key, present, finite) / scale;
    setRealField(params, i, v);
    if (!unusable.isEmpty()) continue;
    const QString stored = QStringLiteral("%1=\"%2\"").arg(QLatin1String(key), a.value(QLatin1String(key)));
    const ParamRange& range = kParamRanges[i + 1];
    // The value read back is compared: the ends of the ranges are stored as whole numbers
    // (0.25 as 250), which divide back to the ends exactly.
    if (!finite) {
      unusable = stored + QStringLiteral(" is not a finite number");
    } else if (present && !withinRange(range, v)) {
      unusable = stored + QStringLiteral(" is outside the slider's range ") + rangeText(range, 1.0);
      if (scaled) unusable += QStringLiteral(" (") + rangeText(range, scale) + QStringLiteral(" as stored)");
    }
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
  // A preset read with values missing holds 0 for them, below some sliders' range: the file
  // written gets what the preset renders with, which reads back.
  piParam p = params;
  keepWithinRanges(p);
  w.writeStartElement(QStringLiteral("Parameters"));
  w.writeAttribute(QLatin1String(kVersion4Keys[0]), QString::number(p.processingMode * 1000));
  for (int i = 0; i < 18; ++i) {
    w.writeAttribute(QLatin1String(kVersion4Keys[i + 1]), QString::number(realField(p, i) * 1000.0, 'g', 6));
  }
  w.writeAttribute(QLatin1String(kVersion4Keys[19]), QString::number(p.useDenoise * 1000));
  w.writeEndElement();
}
