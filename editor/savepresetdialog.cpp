#include "savepresetdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

// In the order of the combo box.
const char* const OvSavePresetDialog::kCategories[6] = {"Nature and Landscape",       "People and Animals",
                                                        "Architecture and Buildings", "Flowers and Plants",
                                                        "Objects and Still Life",     "Black and White"};

namespace {
// Grid cell of each category's check box, and the order in which they are joined.
const int kGridCell[6][2] = {{0, 1}, {1, 0}, {0, 0}, {1, 1}, {2, 0}, {2, 1}};
const int kJoinOrder[6] = {2, 0, 1, 3, 4, 5};
const int kMaxNewNameLength = 30;
}  // namespace

// A new name is plain: an ASCII letter, then letters, digits, "_" and blanks. A preset read
// from a file may bear any name (an import kept beside another as `Name (2)`, one made
// elsewhere); such a name is taken as it is, and its start while it is typed.
class PresetNameValidator : public QValidator {
 public:
  explicit PresetNameValidator(QObject* parent)
      : QValidator(parent), plain(QRegularExpression(QStringLiteral("[A-Za-z]{1}[A-Za-z0-9_ ]{0,30}"))) {}
  State validate(QString& input, int& pos) const override {
    State state = plain.validate(input, pos);
    if (state == Acceptable) return state;
    for (const QString& name : names) {
      if (name == input) return Acceptable;
      if (name.startsWith(input)) state = Intermediate;
    }
    return state;
  }
  QStringList names;

 private:
  QRegularExpressionValidator plain;
};

OvSavePresetDialog::OvSavePresetDialog() : QDialog(nullptr) {
  setupUi();
  const QString author = QSettings().value(QStringLiteral("NAME")).toString();
  if (!author.isEmpty()) authorEdit->setText(author);
}

void OvSavePresetDialog::setupUi() {
  setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setModal(true);

  auto row = [](QWidget* label, QWidget* field) {
    auto* layout = new QHBoxLayout;
    layout->addStretch();
    if (label) layout->addWidget(label);
    layout->addWidget(field);
    return layout;
  };
  nameLabel = new QLabel(this);
  nameEdit = new QLineEdit(this);
  nameEdit->setMaxLength(kMaxNewNameLength);
  nameValidator = new PresetNameValidator(nameEdit);
  nameEdit->setValidator(nameValidator);
  nameLabel->setBuddy(nameEdit);

  authorLabel = new QLabel(this);
  authorEdit = new QLineEdit(this);
  authorEdit->setMaxLength(30);

  goodForLabel = new QLabel(tr("Good For:"), this);
  goodForCombo = new QComboBox(this);
  goodForCombo->setEditable(false);
  for (const char* c : kCategories) goodForCombo->addItem(tr(c), tr(c));

  alsoGoodForBox = new QGroupBox(tr("Also Good For"), this);
  auto* grid = new QGridLayout(alsoGoodForBox);
  QFont font;
  font.setPointSize(9);
  for (int i = 0; i < 6; ++i) {
    alsoGoodForChecks[i] = new QCheckBox(tr(kCategories[i]), alsoGoodForBox);
    alsoGoodForChecks[i]->setFont(font);
    grid->addWidget(alsoGoodForChecks[i], kGridCell[i][0], kGridCell[i][1]);
  }
  // The fields are 300 wide, or as wide as the two columns of categories need with this
  // platform's fonts.
  const int fieldWidth = std::max(300, alsoGoodForBox->minimumSizeHint().width());
  for (QWidget* field : {static_cast<QWidget*>(nameEdit), static_cast<QWidget*>(authorEdit),
                         static_cast<QWidget*>(goodForCombo), static_cast<QWidget*>(alsoGoodForBox)}) {
    field->setFixedWidth(fieldWidth);
  }
  resize(fieldWidth + 100, 320);

  descriptionLabel = new QLabel(this);
  descriptionLabel->setAlignment(Qt::AlignTop);
  descriptionEdit = new QTextEdit(this);
  descriptionEdit->setFixedSize(fieldWidth, 50);

  buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);

  auto* column = new QVBoxLayout(this);
  column->setAlignment(Qt::AlignRight);
  column->addLayout(row(nameLabel, nameEdit));
  column->addLayout(row(authorLabel, authorEdit));
  column->addLayout(row(goodForLabel, goodForCombo));
  column->addLayout(row(nullptr, alsoGoodForBox));
  auto* descriptionRow = row(descriptionLabel, descriptionEdit);
  descriptionRow->setAlignment(descriptionLabel, Qt::AlignTop);
  column->addLayout(descriptionRow);
  column->addStretch();
  column->addWidget(buttonBox);

  retranslateUi();
  // The start of a listed name is no name: OK waits until it is whole, or a plain name. An empty
  // name is the panel's to refuse.
  connect(nameEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(text.isEmpty() || nameEdit->hasAcceptableInput());
  });
  connect(buttonBox, &QDialogButtonBox::accepted, this, &OvSavePresetDialog::okClicked);
  connect(buttonBox, &QDialogButtonBox::rejected, this, &OvSavePresetDialog::cancelClicked);
}

void OvSavePresetDialog::takeNames(const QStringList& names) {
  nameValidator->names = names;
  int longest = kMaxNewNameLength;
  for (const QString& name : names) longest = std::max(longest, static_cast<int>(name.size()));
  nameEdit->setMaxLength(longest);
}

void OvSavePresetDialog::retranslateUi() {
  setWindowTitle(tr("Save Preset"));
  nameLabel->setText(tr("Preset Name:"));
  authorLabel->setText(tr("Created By:"));
  descriptionLabel->setText(tr("Description:"));
}

void OvSavePresetDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::LanguageChange) retranslateUi();
}

void OvSavePresetDialog::okClicked() {
  presetName = nameEdit->text();
  author = authorEdit->text();
  description = descriptionEdit->toPlainText();
  goodFor = goodForCombo->currentText();
  QStringList kept;
  for (int i : kJoinOrder) {
    if (alsoGoodForChecks[i]->isChecked() && alsoGoodForChecks[i]->text() != goodFor) {
      kept << alsoGoodForChecks[i]->text();
    }
  }
  alsoGoodFor = kept.join(QStringLiteral(", "));
  accept();
}

void OvSavePresetDialog::cancelClicked() {
  cancelled = true;
  reject();
}
