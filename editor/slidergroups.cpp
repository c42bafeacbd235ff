// The four slider groups, the parameter map between the controls and currentParam, and the
// ways a whole parameter set enters the window.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>
#include <QScrollArea>
#include <QTime>
#include <QVBoxLayout>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "exchange/paramranges.h"
#include "mainwindow.h"
#include "ovslider.h"
#include "paramfields.h"
#include "presetitem.h"

namespace {
// One row per slider. The id ties the row to three other places: the key in kParamKeys, the key in
// paramMap and the slider's own sliderId, so a changed id has to change in all of them. group is
// the index of the frame, 0 to 3, and rows of one group appear on screen in table order. The
// limits are not here: they come from kParamRanges through rangeOf.
struct SliderSpec {
  int group;
  const char* id;
  const char* label;
  double defaultValue;
  const char* format;
  const char* tooltip;
};

// Labels and tooltips are the product's texts, spelling included.
const SliderSpec kSliders[] = {
    {0, "LAEQ", "Adaptive Exposure", 0, "%5.2f",
     "Evens out the exposure of sections of the image. \nA setting of 0 disables adaptive exposure balancing \nwhile "
     "a setting of 1 applies full adaptive exposure balancing."},
    {0, "LAEQS", "Regions", 4, "%5.0f",
     "The number of regions to divide the image into for Adaptive Exposure processing. \nThe larger this number is, "
     "the more localized detail you'll get."},
    {0, "LK", "Contrast", 0, "%5.2f",
     "Increase or decrease contrast. \nValue greater than 1.0 increases the contrast."},
    {0, "LB", "Brightness", 0, "%5.2f",
     "Increase or decrease brightness. \nValue greater than 0.0 increases the brightness."},
    {0, "LHT", "Hightlight", 0.02, "%5.2f",
     "Protect from blowing out the highlights. \nIncreasing this parameter increases the range of highlights "
     "protected."},
    {0, "LSD", "Shadow", 0.02, "%5.2f",
     "Protect from crushing the shadows. \nIncreasing this parameter increases the range of shadows protected."},
    {1, "DK", "Strength", 1, "%5.2f",
     "The degree of detail enhancement. \nHigher values will strengthen the details in the image."},
    {1, "DG", "Boost", 1, "%5.2f",
     "The degree of small details enhancement. \nHigher values will strengthen the small details in the image."},
    {1, "DT", "Threshold", 0.15, "%5.2f",
     "The threshold under which variation is considered a detail. \nA higher value will cause Orvane Lumeno to "
     "consider more image elements as details."},
    {1, "DS", "Radius", 25, "%5.2f",
     "The size of variation, in pixels, to be considered as details. \nA higher value will cause larger variations "
     "to be considered details."},
    {1, "DSP", "Sharpen", 1, "%5.2f", "Sharpening control.  Use it to reduce image blur."},
    {2, "SAEQ", "Adaptive Satuation", 0, "%5.2f",
     "Evens out the color intensity of sections of the image. \nA setting of 0 disables Adaptive Saturation while a "
     "setting of 1 applies full strength."},
    {2, "SAEQS", "Regions", 1, "%5.0f",
     "The number of regions to divide the image into for purposes of Adaptive Saturation."},
    {2, "SK", "Saturation", 1, "%5.2f", "Increase or decrease the overall saturation."},
    {2, "SB", "Saturation Boost", 1, "%5.2f",
     "Increase or decrease the saturation intensity of the less saturated colors."},
    {2, "HUE", "Hue", 0, "%5.3f", "Minor hue correction control."},
    {3, "NT", "Suppression", 0, "%5.3f",
     "The threshold under which variation is considered noise. \nA higher threshold will suppress more noise but may "
     "also suppress details."},
    {3, "NK", "Amount", 0.75, "%5.2f",
     "The degree of noise suppression. \nA higher setting applies higher suppression to image noise."},
};

// Finds the range by the position of the id in kParamKeys, as the two tables run in parallel. The
// id must be one of the keys, because a match is the only thing that ends the search.
const ParamRange& rangeOf(const char* id) {
  int field = 0;
  while (std::strcmp(kParamKeys[field], id)) ++field;
  return kParamRanges[field];
}

// Gives a value from 0 to 1, where 2147483647 is the largest result of rand in glibc. Each call
// advances the shared rand sequence.
double draw() { return std::rand() / 2147483647.0; }
// Rounds to hundredths: 0.126 becomes 12.6, then 13.1, is cut to 13 and returned as 0.13.
double r2(double v) { return std::trunc(v * 100 + 0.5) / 100; }
}  // namespace

// Pulls the 18 real fields into their ranges in place; the two integer fields, processingMode and
// useDenoise, are left as they are.
void keepWithinRanges(piParam& p) {
  for (int i = 0; i < 18; ++i) {
    // Entry 0 of the tables is not a real field, so real field i pairs with entry i + 1.
    const ParamRange& range = kParamRanges[i + 1];
    const double v = realField(p, i);
    // Written as a negation so that NaN, which fails every comparison, is also replaced by the
    // minimum.
    if (!(v >= range.min)) setRealField(p, i, range.min);
    if (v > range.max) setRealField(p, i, range.max);
  }
}

// Builds each group as a header button followed by its frame, and fills sliders, groupFrames and
// groupHeaders. It has to run before updateSliders and refreshZoomControls, which use the sliders,
// check boxes and warning widgets without testing for null.
void MyMainWindow::createSliderGroups() {
  const char* headerTexts[4] = {"&Exposure", "&Details", "&Color", "&Noise"};
  paramScrollArea = new QScrollArea(this);
  paramScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  paramScrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  paramScrollArea->setFixedWidth(240);
  paramScrollArea->setWhatsThis(tr("The parameter controls of the effects: exposure, details, color and noise."));
  auto* container = new QWidget;
  container->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(container);
  // Ties the container's size limits to its contents, so that the scrolled height follows the
  // frames as they are shown and hidden.
  column->setSizeConstraint(QLayout::SetMinAndMaxSize);

  QFont checkFont;
  checkFont.setPointSize(9);
  QFont headerFont;
  headerFont.setPointSize(11);
  for (int g = 0; g < 4; ++g) {
    auto* frame = new QFrame(this);
    frame->setBackgroundRole(QPalette::Light);
    frame->setAutoFillBackground(true);
    frame->setFixedWidth(205);
    frame->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(7, 14, 7, 14);
    layout->setSpacing(g == 1 ? 4 : 2);
    // The noise group alone opens with a warning row; refreshZoomControls shows or hides it with
    // the zoom.
    if (g == 3) {
      layout->setContentsMargins(7, 7, 7, 14);
      layout->setSpacing(8);
      auto* warningRow = new QHBoxLayout;
      warningRow->setContentsMargins(0, 0, 0, 0);
      warningIcon = new QPushButton(frame);
      warningIcon->setFlat(true);
      warningIcon->setFixedSize(30, 15);
      warningIcon->setIcon(QIcon(QStringLiteral(":/resources/warning.png")));
      warningIcon->setToolTip(tr("Preview must be greater than 50% !"));
      warningIcon->setAutoDefault(false);
      warningText = new QLabel(tr("Preview must be greater than 50% !"), frame);
      warningText->setFont(checkFont);
      // Two lines where the group's width does not hold the text on one.
      warningText->setWordWrap(true);
      warningRow->addWidget(warningIcon);
      warningRow->addWidget(warningText);
      warningRow->addStretch();
      layout->addLayout(warningRow);
    }
    for (const SliderSpec& s : kSliders) {
      if (s.group != g) continue;
      const ParamRange& range = rangeOf(s.id);
      auto* slider = new OvSlider(frame, tr(s.label), QString::fromLatin1(s.id), range.min, range.max, s.defaultValue,
                                  QString::fromLatin1(s.format), sliderTracking);
      slider->setToolTip(tr(s.tooltip));
      sliders.insert(slider->sliderId, slider);
      layout->addWidget(slider);
    }
    if (g == 1) {
      modeCheck = new QCheckBox(tr("Process details independent \nof exposure"), frame);
      modeCheck->setFont(checkFont);
      layout->addWidget(modeCheck);
    } else if (g == 3) {
      denoiseCheck = new QCheckBox(tr("Use Orvane Quietra"), frame);
      denoiseCheck->setFont(checkFont);
      denoiseCheck->setToolTip(tr("Use high-quality but slow Orvane Quietra technology."));
      layout->addWidget(denoiseCheck);
    }
    // Groups start collapsed. The explicit hide is needed, since a child that was never hidden
    // appears together with its parent.
    frame->hide();
    groupFrames[g] = frame;

    auto* header = new OvHeaderButton(this);
    header->setText(tr(headerTexts[g]));
    header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    header->setArrowType(Qt::RightArrow);
    header->setFont(headerFont);
    header->setIconSize(QSize(10, 10));
    header->setFixedSize(205, 28);
    header->setCheckable(true);
    header->setToolTip(tr("Click to expand/collapse the parameter view under the header."));
    groupHeaders[g] = header;
    column->addWidget(header);
    column->addWidget(frame);
  }
  // Takes up the spare height, so that collapsed headers stay together at the top.
  column->addStretch();
  paramScrollArea->setWidget(container);
  paramScrollArea->setWidgetResizable(true);
  // Gives every key an entry, at zero for now; real values arrive through paramMapFrom.
  for (const char* key : kParamKeys) paramMap.insert(QString::fromLatin1(key), 0.0);
}

// The map holds everything as double, so the two integer fields are widened here and cut back to
// integers in loadParams.
void MyMainWindow::paramMapFrom(const piParam& p) {
  paramMap[QStringLiteral("MODE")] = p.processingMode;
  for (int i = 0; i < 18; ++i) paramMap[QString::fromLatin1(kParamKeys[i + 1])] = realField(p, i);
  paramMap[QStringLiteral("NM")] = p.useDenoise;
}

// Copies the whole map into currentParam, which is what the signals hand out. Once accepted is
// set, currentParam is frozen: later changes still reach the map but go no further.
void MyMainWindow::loadParams() {
  if (accepted) return;
  currentParam.processingMode = static_cast<int32_t>(std::trunc(paramMap.value(QStringLiteral("MODE"))));
  for (int i = 0; i < 18; ++i) setRealField(currentParam, i, paramMap.value(QString::fromLatin1(kParamKeys[i + 1])));
  currentParam.useDenoise = static_cast<int32_t>(std::trunc(paramMap.value(QStringLiteral("NM"))));
}

void MyMainWindow::updateSliders() {
  for (const SliderSpec& s : kSliders) {
    const QString id = QString::fromLatin1(s.id);
    sliders.value(id)->updateSlider(paramMap.value(id));
    // The mode check box has no row of its own in kSliders, so it is updated along with the last
    // slider of its group.
    if (id == QLatin1String("DSP")) modeCheck->setChecked(paramMap.value(QStringLiteral("MODE")) != 0.0);
  }
  denoiseCheck->setChecked(paramMap.value(QStringLiteral("NM")) != 0.0);
}

// Common way in for a whole set: clamp, fill the map, copy to currentParam, then show it. The
// order matters, since both later steps read the map. p must not be null, and the caller's record
// is not changed because the clamping works on a copy.
void MyMainWindow::setParams(const piParam* p) {
  piParam usable = *p;
  keepWithinRanges(usable);
  paramMapFrom(usable);
  loadParams();
  updateSliders();
}

void MyMainWindow::initWithParameters(const piParam* p) {
  setParams(p);
  emit requestUndoRedo(1);
}

// Leaves the sliders alone; a caller that needs them to match must call updateSliders afterwards,
// as doResetAll does.
void MyMainWindow::initWithDefaultParams() {
  paramMapFrom(kDefaultParams);
  loadParams();
  emit requestUndoRedo(1);
}

// Clicks the button instead of setting viewMode, so that the checked button and the view change
// together.
void MyMainWindow::switchToPreview() {
  if (viewMode == 0) previewButton->click();
}

// Expects loadParams to have run, because listeners receive a pointer to currentParam itself and
// not a copy.
void MyMainWindow::afterParamChange() {
  emit paramsChanged(&currentParam);
  emit requestUndoRedo(1);
  switchToPreview();
}

// Only one map entry changes, yet all of currentParam is rebuilt from the map, so the map must
// already hold the other current values.
void MyMainWindow::doSliderChange(OvSlider* slider) {
  paramMap[slider->sliderId] = slider->value;
  loadParams();
  afterParamChange();
}

void MyMainWindow::doMODEchkChange(bool checked) {
  paramMap[QStringLiteral("MODE")] = checked ? 1.0 : 0.0;
  loadParams();
  afterParamChange();
}

void MyMainWindow::doNMchkChange(bool checked) {
  paramMap[QStringLiteral("NM")] = checked ? 1.0 : 0.0;
  loadParams();
  afterParamChange();
}

void MyMainWindow::applyPreset(QListWidgetItem* item) {
  // The cast is unchecked, so every item that reaches this slot has to be a PresetItem.
  const piParam p = static_cast<PresetItem*>(item)->params;
  setParams(&p);
  afterParamChange();
}

void MyMainWindow::doRandParams() {
  // Starting from the current set matters: randParams does not write the highlight, shadow,
  // sharpening, hue or noise settings, and these keep their values.
  piParam p = currentParam;
  randParams(&p);
  setParams(&p);
  afterParamChange();
}

// Does not go through afterParamChange, because initWithDefaultParams has already emitted
// requestUndoRedo(1) and it would go out twice.
void MyMainWindow::doResetAll() {
  initWithDefaultParams();
  updateSliders();
  emit paramsChanged(&currentParam);
  switchToPreview();
}

// The seed is the millisecond part of the time, 0 to 999.
void MyMainWindow::randParams(piParam* p) { randParams(p, static_cast<unsigned>(QTime::currentTime().msec())); }

// With the same rand implementation, a seed gives the same values each time, so the number and
// order of the draws are part of the result.
void MyMainWindow::randParams(piParam* p, unsigned seed) {
  std::srand(seed);
  p->processingMode = 0;
  // The value is dropped, but the draw still moves the sequence on; removing it would change every
  // later value for a given seed. The same holds for the other bare draws below.
  draw();
  p->adaptiveExposure = r2(draw());
  // Each branch reads a fresh draw after the one that chose it.
  auto split = [&](double a0, double a1, double b0, double b1) {
    // Picks the upper or lower part with about equal chance, however wide each is. For split(4,
    // 46, 1, 3), s = 0.7 and u = 0.5 give 4 + 23 = 27, while s = 0.3 and the same u give 1 + 1.5 =
    // 2.5. The parts meet at the slider's default, here 4. Separate statements fix which draw
    // comes first.
    const double s = draw();
    const double u = draw();
    return s > 0.5 ? r2(a0 + a1 * u) : r2(b0 + b1 * u);
  };
  p->exposureRegions = split(4, 46, 1, 3);
  p->contrast = split(0, 4, -4, 4);
  p->brightness = split(0, 4, -4, 4);
  p->detailStrength = split(1, 3, 0, 1);
  p->detailBoost = split(1, 3, 0.25, 0.75);
  p->detailThreshold = split(0.15, 0.1, 0.02, 0.13);
  p->detailRadius = split(25, 25, 10, 15);
  draw();
  p->adaptiveSaturation = r2(draw());
  draw();
  // Needs no split, as the default of 1 is also the lowest value drawn; the result runs from 1 to
  // 50.
  p->saturationRegions = r2(1 + 49 * draw());
  p->saturation = split(1, 3, 0, 1);
  p->saturationBoost = split(1, 3, 0.25, 0.75);
}
