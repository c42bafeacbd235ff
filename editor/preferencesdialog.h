/*
 * Declares a dialog whose widgets belong to it through Qt's parent links, so the raw pointers,
 * null until setupUi runs, need no delete.
 */
#pragma once

#include <QDialog>

class QButtonGroup;
class QDialogButtonBox;
class QGroupBox;
class QRadioButton;

// Edits the two stored preferences "INITIAL_TRIMAP" and "COMPUTE_MODE".
class OvPreferencesDialog : public QDialog {
  Q_OBJECT
 public:
  OvPreferencesDialog();

  QDialogButtonBox* buttonBox = nullptr;
  QGroupBox* fillBox = nullptr;
  QButtonGroup* fillGroup = nullptr;
  // The index is also the button's id in fillGroup.
  QRadioButton* fillChoices[4] = {};
  QGroupBox* computeBox = nullptr;
  QRadioButton* quickButton = nullptr;
  QRadioButton* qualityButton = nullptr;

 public slots:
  void okClicked();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void setupUi(QDialog* dialog);
  void retranslateUi(QDialog* dialog);
};
