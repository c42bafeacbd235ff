#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QTextEdit;
class PresetNameValidator;

// Asks for a new preset's name, author, description and categories; checks nothing itself.
class OvSavePresetDialog : public QDialog {
  Q_OBJECT
 public:
  OvSavePresetDialog();

  static const char* const kCategories[6];

  // Names of presets the user may save over: the name field takes each as it is, whatever it
  // holds and however long it is, besides the plain new names it takes.
  void takeNames(const QStringList& names);

  QLabel* nameLabel = nullptr;
  QLabel* descriptionLabel = nullptr;
  QLabel* authorLabel = nullptr;
  QLabel* goodForLabel = nullptr;
  QLineEdit* nameEdit = nullptr;
  QLineEdit* authorEdit = nullptr;
  QComboBox* goodForCombo = nullptr;
  QGroupBox* alsoGoodForBox = nullptr;
  QCheckBox* alsoGoodForChecks[6] = {};
  QTextEdit* descriptionEdit = nullptr;
  QDialogButtonBox* buttonBox = nullptr;

  bool cancelled = false;
  QString presetName;
  QString description;
  QString author;
  QString authorId;
  QString goodFor;
  QString alsoGoodFor;

 public slots:
  void okClicked();
  void cancelClicked();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void setupUi();
  void retranslateUi();

  PresetNameValidator* nameValidator = nullptr;
};
