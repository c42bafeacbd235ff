/*
 * Shows two groups of radio buttons and carries their choice to and from QSettings. The
 * constructor builds the widgets first and then checks the buttons that the stored values select.
 * Nothing is written back until okClicked runs, so Cancel leaves the settings as they were.
 */
#include "preferencesdialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGroupBox>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

OvPreferencesDialog::OvPreferencesDialog() : QDialog(nullptr) {
  setupUi(this);
  QSettings settings;
  const int fill = settings.value(QStringLiteral("INITIAL_TRIMAP"), 1).toInt();
  // button() gives null for a stored number outside 0..3; the test then leaves the fill buttons
  // unchecked.
  if (QAbstractButton* choice = fillGroup->button(fill)) choice->setChecked(true);
  // A stored value other than 1 selects the quick button, so one of the two starts checked.
  const bool quality = settings.value(QStringLiteral("COMPUTE_MODE"), 0).toInt() == 1;
  (quality ? qualityButton : quickButton)->setChecked(true);
}

void OvPreferencesDialog::setupUi(QDialog* dialog) {
  if (dialog->objectName().isEmpty()) dialog->setObjectName(QStringLiteral("OvPreferencesDialog"));
  dialog->setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  dialog->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  dialog->setModal(true);
  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, dialog);

  fillBox = new QGroupBox(dialog);
  auto* fillLayout = new QVBoxLayout(fillBox);
  fillGroup = new QButtonGroup(dialog);
  for (int i = 0; i < 4; ++i) {
    fillChoices[i] = new QRadioButton(fillBox);
    fillLayout->addWidget(fillChoices[i]);
    // The index becomes the id that checkedId() returns and the settings hold: 2 stands for "Set
    // to CUT". Reordering the labels would change the meaning of values already stored.
    fillGroup->addButton(fillChoices[i], i);
  }
  computeBox = new QGroupBox(dialog);
  auto* computeLayout = new QVBoxLayout(computeBox);
  quickButton = new QRadioButton(computeBox);
  qualityButton = new QRadioButton(computeBox);
  computeLayout->addWidget(quickButton);
  computeLayout->addWidget(qualityButton);

  auto* column = new QVBoxLayout(dialog);
  column->addWidget(fillBox);
  column->addWidget(computeBox);
  column->addWidget(buttonBox);
  // Comes after the widgets are made, because retranslateUi dereferences them.
  retranslateUi(dialog);
  connect(buttonBox, &QDialogButtonBox::accepted, this, &OvPreferencesDialog::okClicked);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void OvPreferencesDialog::retranslateUi(QDialog* dialog) {
  dialog->setWindowTitle(tr("Preferences"));
  fillBox->setTitle(tr("Initial Fill"));
  const char* fills[4] = {"Use Input", "Set to KEEP", "Set to CUT", "Set to COMPUTE"};
  for (int i = 0; i < 4; ++i) fillChoices[i]->setText(tr(fills[i]));
  computeBox->setTitle(tr("Compute Mode (affects only large images)"));
  quickButton->setText(tr("Quick one-pass"));
  qualityButton->setText(tr("High quality (slow)"));
}

void OvPreferencesDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // Replaces the texts in place when the language changes; the checked buttons stay as they are.
  if (event->type() == QEvent::LanguageChange) retranslateUi(this);
}

void OvPreferencesDialog::okClicked() {
  QSettings settings;
  settings.setValue(QStringLiteral("INITIAL_TRIMAP"), fillGroup->checkedId());
  settings.setValue(QStringLiteral("COMPUTE_MODE"), 0);
  if (qualityButton->isChecked()) settings.setValue(QStringLiteral("COMPUTE_MODE"), 1);
  accept();
}
