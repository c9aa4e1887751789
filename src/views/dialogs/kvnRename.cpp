/*
 * Collects the text and its position for a rename, and refuses to close with Yes until the text is
 * usable. Edits and the prefix/postfix choice both lead to rbPrefixChange, which rebuilds the
 * heading and the example from the current controls. Both buttons end in done, where a Yes has to
 * pass RenameTextProblem first. No file is touched here; the result is the dialog code together
 * with the state of the controls.
 */
#include "views/dialogs/kvnRename.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "engine/actions/kvnFileActions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TfmRename::TfmRename(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Rename selected duplicate files"));
    auto* layout = new QVBoxLayout(this);
    lTitle = new QLabel(QStringLiteral("Rename files with a Prefix:"));
    QFont titleFont = lTitle->font();
    titleFont.setPointSize(12);
    lTitle->setFont(titleFont);
    edPrefix = new QLineEdit(QStringLiteral("_Duplicate_"));
    lExample = new QLabel;
    rbPrefix = new QRadioButton(QStringLiteral("Add a Prefix to Filename"));
    rbPostfix = new QRadioButton(QStringLiteral("Add a Postfix to Filename"));
    rbPrefix->setChecked(true);
    chkRenameAsOriginal = new QCheckBox(QStringLiteral("Rename all duplicates as the original file"));
    txtWarning = new QLabel(Translate(QStringLiteral("Do you really want to rename selected files?")));
    txtWarning->setStyleSheet(QStringLiteral("color: red; font-weight: bold"));
    auto* yes = Button1 = new QPushButton(QStringLiteral("Yes"));
    auto* no = Button2 = new QPushButton(QStringLiteral("No"));

    auto* choice = new QHBoxLayout;
    choice->addWidget(rbPrefix);
    choice->addWidget(rbPostfix);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes);
    buttons->addWidget(no);
    layout->addWidget(lTitle);
    layout->addWidget(edPrefix);
    layout->addWidget(lExample);
    layout->addLayout(choice);
    layout->addWidget(chkRenameAsOriginal);
    layout->addWidget(txtWarning);
    layout->addLayout(buttons);

    connect(edPrefix, &QLineEdit::textChanged, this, &TfmRename::rbPrefixChange);
    // One radio button is enough: the two exclude each other, so choosing the postfix also toggles
    // this one.
    connect(rbPrefix, &QRadioButton::toggled, this, &TfmRename::rbPrefixChange);
    connect(yes, &QPushButton::clicked, this, [this] { done(mrYes); });
    connect(no, &QPushButton::clicked, this, [this] { done(mrNo); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
    // The default text and choice were set before the signals were connected, so the example is
    // still empty and needs this first call.
    rbPrefixChange();
}

void TfmRename::rbPrefixChange()
{
    const QString text = edPrefix->text();
    const QString example = Translate(QStringLiteral("Example: "));
    const QString fileName = Translate(QStringLiteral("Filename"));
    const QString extension = QStringLiteral(".ext");
    if (rbPrefix->isChecked()) {
        lTitle->setText(Translate(QStringLiteral("Rename files with a Prefix:")));
        // With the default text this reads "_Duplicate_Filename.ext" in English; the postfix
        // branch puts the text before the extension, as "Filename_Duplicate_.ext".
        lExample->setText(example + text + fileName + extension);
    } else {
        lTitle->setText(Translate(QStringLiteral("Rename files with a Postfix:")));
        lExample->setText(example + fileName + text + extension);
    }
}

// Needs no window, and returns untranslated English that done translates before showing it.
QString TfmRename::RenameTextProblem(const QString& text)
{
    // Blanks and control characters at both ends do not count as a text.
    qsizetype first = 0;
    // The range from first up to but excluding last shrinks from both ends. " a " ends with 1 and
    // 2 and goes on to the next test; an empty or all-blank text ends with first equal to last and
    // is refused.
    qsizetype last = text.size();
    while (first < last && text[first] <= QLatin1Char(' '))
        ++first;
    while (last > first && text[last - 1] <= QLatin1Char(' '))
        --last;
    if (first == last)
        return QStringLiteral("Prefix must be specified");
    // Tests the whole text, not the trimmed range: the trimming only decides whether there is a
    // text at all, and blanks around it stay in the edit box.
    if (!KvnActionPlan::RenameTextAllowed(text))
        return QStringLiteral("The text may not contain \"/\" or a NUL character: it would move the files "
                              "to another folder or cut their names short");
    return {};
}

void TfmRename::done(int result)
{
    // Only Yes is tested, so No and Escape can close the window whatever the box holds.
    if (result == mrYes) {
        const QString problem = RenameTextProblem(edPrefix->text());
        if (!problem.isEmpty()) {
            // Returning without calling QDialog::done keeps the window open with the text in place
            // for correction.
            TDialog::MessageOpenLog(Translate(problem), mtWarning, {mbOK});
            return;
        }
    }
    QDialog::done(result);
}
