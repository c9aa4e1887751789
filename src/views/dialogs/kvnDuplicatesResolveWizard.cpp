/*
 * Leads the user in three steps to a pair of answers: which file of each group to keep, and what
 * to do with the others. The widgets of all steps are built once in the constructor, and
 * ShowStep1, ShowStep2 and ShowStep3 only show, hide and relabel them. The answers gather in
 * FSelectMethod and FResolveMethod, and fActiveStep tells Back where to go. Every way of ending
 * runs through done, which checks and stores the options only for mrOk. The wizard itself changes
 * no duplicates: ShowResolveAssistant hands the two answers to its caller.
 */
#include "views/dialogs/kvnDuplicatesResolveWizard.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "platform/FileOps.h"
#include "views/dialogs/kvnLinkButton.h"
#include "views/dialogs/kvnMove.h"
#include "views/dialogs/kvnProtection.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

namespace {

// Added to a message after its translation, so the blanks are not part of the key.
const QString kFourBlanks = QStringLiteral("    ");

// The text is an English key in Latin-1; it is translated here, so callers pass it untranslated.
void Warn(const char* text)
{
    TDialog::MessageOpenLog(Translate(QLatin1String(text)), mtWarning, {mbOK});
}

} // namespace

// Taken from the move window, so that both windows propose the same folder for the same day.
QString TfmDuplicatesResolveWizard::ProposedFolder(const QDate& today)
{
    return TfmMove::ProposedFolder(today);
}

// The two references are written only when the wizard ends with mrOk. After a cancel the caller's
// variables still hold what they held before, and the answer is false.
bool TfmDuplicatesResolveWizard::ShowResolveAssistant(TSelectMethod& SelectMethod,
                                                      TResolveMethod& ResolveMethod)
{
    TfmDuplicatesResolveWizard form(DialogParent());
    // Title and example of the rename page otherwise follow signals, which fire only on a change.
    // If the loaded options change neither the text nor the prefix button, this call is what fills
    // the two labels.
    form.rbPrefixChange();
    if (form.exec() != mrOk)
        return false;
    SelectMethod = form.FSelectMethod;
    ResolveMethod = form.FResolveMethod;
    return true;
}

TfmDuplicatesResolveWizard::TfmDuplicatesResolveWizard(QWidget* parent) : TKvnForm(parent)
{
    setObjectName(QStringLiteral("fmDuplicatesResolveWizard"));
    setWindowTitle(Translate(QStringLiteral("Assistant")));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 8, 16, 12);
    auto* title = new QLabel(Translate(QStringLiteral("Assistant")), this);
    QFont big = title->font();
    big.setPointSize(28);
    big.setItalic(true);
    title->setFont(big);
    column->addWidget(title, 0, Qt::AlignHCenter);

    auto* header = new QHBoxLayout;
    lbStep = new QLabel(this);
    lbStepCaption = new QLabel(this);
    // A caption longer than the row in some language is set smaller, never cut.
    FitCaptionFontsOnLayout(this, {lbStepCaption});
    header->addStretch();
    header->addWidget(lbStep);
    header->addWidget(lbStepCaption);
    header->addStretch();
    column->addLayout(header);

    // A picture from the icon theme, else a standard one of the style that tells the choices apart.
    auto choice = [this](const char* name, const char* text, const char* icon,
                         QStyle::StandardPixmap fallback, void (TfmDuplicatesResolveWizard::*click)()) {
        // The texts given to this helper are translation keys. The translated text is more than a
        // label: ShowStep3 reads it back from the button for its summary.
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(name));
        button->setText(Translate(QLatin1String(text)));
        button->setIconSize(QSize(48, 48));
        button->setIcon(IconFilling(QIcon::fromTheme(QLatin1String(icon), style()->standardIcon(fallback)),
                                    button->iconSize()));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(130);
        connect(button, &QToolButton::clicked, this, click);
        return button;
    };
    using W = TfmDuplicatesResolveWizard;
    imgNewest = choice("imgNewest", "Newest", "document-new", QStyle::SP_ArrowUp, &W::imgNewestClick);
    imgOldest =
        choice("imgOldest", "Oldest", "document-open-recent", QStyle::SP_ArrowDown, &W::imgOldestClick);
    imgOriginals = choice("imgOriginals", "Original", "emblem-default", QStyle::SP_DialogApplyButton,
                          &W::imgOriginalsClick);
    imgRemove =
        choice("imgRemove", "Remove Duplicates", "edit-delete", QStyle::SP_TrashIcon, &W::imgRemoveClick);
    imgRename = choice("imgRename", "Rename Duplicates", "edit-rename", QStyle::SP_FileDialogDetailedView,
                       &W::imgRenameClick);
    imgMove = choice("imgMove", "Move Duplicates", "folder-move", QStyle::SP_DirOpenIcon, &W::imgMoveClick);
    auto* choices = new QHBoxLayout;
    choices->setSpacing(22);
    choices->addStretch();
    // The choices of steps one and two share this row. Hidden buttons take no room in a layout, so
    // the stretches at both ends keep whichever ones are shown in the middle.
    for (QToolButton* button : {imgNewest, imgOldest, imgOriginals, imgRemove, imgRename, imgMove})
        choices->addWidget(button);
    choices->addStretch();
    column->addStretch();
    column->addLayout(choices);

    // The summary of the last step, put together from four labels, such as "Select all except:
    // Newest and then: Remove Duplicates". The two bold labels are filled by ShowStep3.
    layStep3Desc = new QWidget(this);
    auto* sentence = new QHBoxLayout(layStep3Desc);
    sentence->setContentsMargins(0, 0, 0, 0);
    txtSelectMethod = new QLabel(layStep3Desc);
    txtResolveMethod = new QLabel(layStep3Desc);
    for (QLabel* label : {txtSelectMethod, txtResolveMethod}) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    sentence->addWidget(new QLabel(Translate(QStringLiteral("Select all except:")), layStep3Desc));
    sentence->addWidget(txtSelectMethod);
    // The key begins with a blank that must stay for the lookup; it is cut only from the result,
    // as the layout already spaces the labels.
    sentence->addWidget(new QLabel(Translate(QStringLiteral(" and then:")).trimmed(), layStep3Desc));
    sentence->addWidget(txtResolveMethod);
    column->addWidget(layStep3Desc, 0, Qt::AlignHCenter);
    // Creates the fields that the stored options are loaded into further down, so it has to run
    // before that.
    column->addWidget(BuildOptions());
    imgGetStarted = new QPushButton(Translate(QStringLiteral("Get Started")), this);
    // Makes Enter press this button.
    imgGetStarted->setDefault(true);
    QFont larger = imgGetStarted->font();
    larger.setPointSize(larger.pointSize() + 4);
    imgGetStarted->setFont(larger);
    connect(imgGetStarted, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::imgGetStartedClick);
    column->addWidget(imgGetStarted, 0, Qt::AlignHCenter);
    column->addStretch();

    auto* bottom = new QHBoxLayout;
    layBtnBack = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack),
                                 Translate(QStringLiteral("Back")), this);
    connect(layBtnBack, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::imgBackClick);
    layBtnStartOver = new TLinkButton(this);
    layBtnStartOver->setText(Translate(QStringLiteral("Start Over")));
    layBtnStartOver->SetHoverUnderline(true);
    connect(layBtnStartOver, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::imgStartOverClick);
    imgClose = new QPushButton(Translate(QStringLiteral("Close")), this);
    connect(imgClose, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::imgCloseClick);
    bottom->addWidget(layBtnBack);
    bottom->addStretch();
    bottom->addWidget(layBtnStartOver);
    bottom->addWidget(imgClose);
    column->addLayout(bottom);

    // The stored options, or the proposals of a fresh install.
    edFolder->setText(Settings.DupMovePathToMove.isEmpty() ? ProposedFolder(QDate::currentDate())
                                                           : Settings.DupMovePathToMove);
    chkKFS->setChecked(Settings.DupMoveKeepFolderStructure);
    edPrefix->setText(Translate(Settings.DupRenamePrefixStr.isEmpty() ? QStringLiteral("_Duplicate_")
                                                                      : Settings.DupRenamePrefixStr));
    (Settings.DupRenameSetAsPrefix ? rbPrefix : rbPostfix)->setChecked(true);
    chkRenameAsOriginal->setChecked(Settings.DupRenameAsOriginal);
    (Settings.DupDeleteMoveToTrash ? rbMoveToRecycleBin : rbDeletePermanently)->setChecked(true);
    resize(600, 370);
    setMinimumSize(600, 370);
    // Comes last because it touches widgets from all over the constructor, the option pages among
    // them.
    ShowStep1();
}

TfmDuplicatesResolveWizard::~TfmDuplicatesResolveWizard() = default;

// Builds the three option pages one below the other in a single widget and returns it for the
// caller to place. All exist at once, and ShowOptions leaves at most one visible, so what was
// entered on a page survives going back and forth.
QWidget* TfmDuplicatesResolveWizard::BuildOptions()
{
    auto* options = new QWidget(this);
    auto* stack = new QVBoxLayout(options);
    stack->setContentsMargins(0, 0, 0, 0);

    ltRemoveOptions = new QWidget(options);
    auto* remove = new QVBoxLayout(ltRemoveOptions);
    // These two exclude each other because they share a parent. The rename page's radio buttons
    // have another parent, so the two pairs do not disturb each other.
    rbMoveToRecycleBin =
        new QRadioButton(Translate(QStringLiteral("Move files to the Trash")), ltRemoveOptions);
    rbDeletePermanently =
        new QRadioButton(Translate(QStringLiteral("Delete files permanently")), ltRemoveOptions);
    remove->addWidget(rbMoveToRecycleBin);
    remove->addWidget(rbDeletePermanently);

    ltMoveOptions = new QWidget(options);
    auto* move = new QGridLayout(ltMoveOptions);
    move->addWidget(new QLabel(Translate(QStringLiteral("Move duplicates to folder:")), ltMoveOptions), 0, 0,
                    1, 2);
    edFolder = new QLineEdit(ltMoveOptions);
    sbSelect = new QPushButton(Translate(QStringLiteral("Browse")), ltMoveOptions);
    connect(sbSelect, &QPushButton::clicked, this, &TfmDuplicatesResolveWizard::sbSelectClick);
    move->addWidget(edFolder, 1, 0);
    move->addWidget(sbSelect, 1, 1);
    chkKFS = new QCheckBox(Translate(QStringLiteral("Keep folder structure")), ltMoveOptions);
    move->addWidget(chkKFS, 2, 0, 1, 2);

    ltRenameOptions = new QWidget(options);
    auto* rename = new QGridLayout(ltRenameOptions);
    rbPostfix = new QRadioButton(Translate(QStringLiteral("Add a Postfix to Filename")), ltRenameOptions);
    rbPrefix = new QRadioButton(Translate(QStringLiteral("Add a Prefix to Filename")), ltRenameOptions);
    auto* group = new QButtonGroup(ltRenameOptions);
    group->addButton(rbPostfix);
    group->addButton(rbPrefix);
    lTitle = new QLabel(ltRenameOptions);
    edPrefix = new QLineEdit(ltRenameOptions);
    lExample = new QLabel(ltRenameOptions);
    chkRenameAsOriginal = new QCheckBox(
        Translate(QStringLiteral("Rename all duplicates as the original file")), ltRenameOptions);
    rename->addWidget(rbPrefix, 0, 0);
    rename->addWidget(rbPostfix, 0, 1);
    rename->addWidget(lTitle, 1, 0);
    rename->addWidget(edPrefix, 1, 1);
    rename->addWidget(lExample, 2, 0, 1, 2);
    rename->addWidget(chkRenameAsOriginal, 3, 0, 1, 2);
    // Watching one of the two buttons is enough: picking the postfix unchecks rbPrefix, which
    // sends toggled as well. The labels that the slot writes to have to exist before these
    // connections are made.
    connect(rbPrefix, &QRadioButton::toggled, this, &TfmDuplicatesResolveWizard::rbPrefixChange);
    connect(edPrefix, &QLineEdit::textChanged, this, &TfmDuplicatesResolveWizard::rbPrefixChange);

    for (QWidget* page : {ltRemoveOptions, ltMoveOptions, ltRenameOptions})
        stack->addWidget(page);
    return options;
}

// Hides all six choices first and then shows the given ones, so it does not matter which step was
// shown before. An empty list leaves none, as step three wants.
void TfmDuplicatesResolveWizard::ArrangeChoices(std::initializer_list<QToolButton*> choices,
                                                bool backVisible)
{
    layBtnBack->setVisible(backVisible);
    for (QToolButton* button : {imgNewest, imgOldest, imgOriginals, imgRemove, imgRename, imgMove})
        button->hide();
    for (QToolButton* button : choices)
        button->show();
}

// Null matches no page and so hides all three.
void TfmDuplicatesResolveWizard::ShowOptions(QWidget* options)
{
    for (QWidget* page : {ltRemoveOptions, ltMoveOptions, ltRenameOptions})
        page->setVisible(page == options);
}

// Records the step for imgBackClick and dresses the header to suit. The caption index is the step
// less one, held to the array: step 2 takes entry 1, "Choose an action for your duplicates.", and
// a step of 4 would still take the last entry.
void TfmDuplicatesResolveWizard::SetStepHeader(int step)
{
    static const char* const kCaptions[] = {"Choose duplicate files you want to keep.",
                                            "Choose an action for your duplicates.", "Ready to go!"};
    fActiveStep = step;
    // The placeholder in the key is %d, which arg does not know, so it is replaced by hand: step 2
    // gives "Step 2:".
    lbStep->setText(
        Translate(QStringLiteral("Step %d:")).replace(QStringLiteral("%d"), QString::number(step)));
    lbStepCaption->setText(Translate(QLatin1String(kCaptions[qBound(1, step, 3) - 1])));
    for (QLabel* label : {lbStep, lbStepCaption}) {
        QFont font = label->font();
        font.setPointSize(step == 3 ? 18 : 16);
        label->setFont(font);
    }
    lbStepCaption->setStyleSheet(step == 3 ? QStringLiteral("color: #363636")
                                           : QStringLiteral("color: #575757"));
}

// Only the display goes back to the start. The methods chosen so far and the contents of the
// option fields stay, and picking a choice again overwrites the method.
void TfmDuplicatesResolveWizard::ShowStep1()
{
    ShowOptions(nullptr);
    ArrangeChoices({imgNewest, imgOldest, imgOriginals}, false);
    SetStepHeader(1);
    layBtnStartOver->hide();
    imgGetStarted->hide();
    layStep3Desc->hide();
}

// Takes the method as an argument because it is reached in two ways: from a choice in step one,
// and from Back, which passes in the method already stored.
void TfmDuplicatesResolveWizard::ShowStep2(TSelectMethod method)
{
    FSelectMethod = method;
    ShowOptions(nullptr);
    ArrangeChoices({imgRemove, imgRename, imgMove}, true);
    layBtnStartOver->hide();
    imgGetStarted->hide();
    layStep3Desc->hide();
    SetStepHeader(2);
}

// Sums up both answers and opens the page that belongs to the chosen action. It reads
// FSelectMethod, so ShowStep2 must have run before it.
void TfmDuplicatesResolveWizard::ShowStep3(TResolveMethod method)
{
    FResolveMethod = method;
    // Indexed by the numeric value of FSelectMethod, so the order here has to follow the values of
    // TSelectMethod; a change there must be made here too. The index is held to 0 to 2, so an
    // unexpected value cannot read past the array.
    const QToolButton* keep[] = {imgOldest, imgNewest, imgOriginals};
    // text() returns a copy, so cutting the line breaks changes the summary and not the button.
    // The action texts below get a blank in place of each break, so that words on two lines do not
    // run together.
    txtSelectMethod->setText(keep[qBound(0, int(FSelectMethod), 2)]->text().remove(QStringLiteral("\r\n")));
    switch (method) {
    case rmDeleteDuplicates:
        txtResolveMethod->setText(
            imgRemove->text().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).trimmed());
        ShowOptions(ltRemoveOptions);
        break;
    case rmMoveDuplicates:
        txtResolveMethod->setText(
            imgMove->text().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).trimmed());
        ShowOptions(ltMoveOptions);
        break;
    case rmRenameDuplicates:
        txtResolveMethod->setText(
            imgRename->text().replace(QStringLiteral("\r\n"), QStringLiteral(" ")).trimmed());
        ShowOptions(ltRenameOptions);
        break;
    // This action has no options, so no page is shown.
    case rmCreateSymbolicLinks:
        txtResolveMethod->setText(Translate(QStringLiteral("Create Symbolic Links")));
        ShowOptions(nullptr);
        break;
    }
    layStep3Desc->show();
    layBtnStartOver->show();
    imgGetStarted->show();
    SetStepHeader(3);
    // Nothing is left to choose in the last step: all six buttons go, and Back stays.
    ArrangeChoices({}, true);
}

void TfmDuplicatesResolveWizard::imgNewestClick()
{
    ShowStep2(smSelectAllLeaveNewest);
}

void TfmDuplicatesResolveWizard::imgOldestClick()
{
    ShowStep2(smSelectAllLeaveOldest);
}

// Unlike the other two choices, this one works only with a selection the user has already made, so
// it has two conditions to pass. If either fails, the wizard stays at step one and FSelectMethod
// is not touched.
void TfmDuplicatesResolveWizard::imgOriginalsClick()
{
    int selected = 0;
    int active = 0;
    QString text;
    // Only the number of selected items is used here; the other two results are needed just for
    // the call.
    EngineGetSelectedInfo(selected, active, text);
    if (selected == 0) {
        TDialog::Message(
            Translate(QStringLiteral("You haven't selected any duplicates. Please choose another "
                                     "selection method or select some items before running "
                                     "Assistant.")) +
                kFourBlanks,
            mtInformation, {mbOK});
        return;
    }
    // Reached only with at least one item selected. A false answer keeps the wizard where it is
    // without a further message from here.
    if (CheckGroupSelection(false, this))
        ShowStep2(smSelectAllLeaveOriginalName);
}

void TfmDuplicatesResolveWizard::imgRemoveClick()
{
    ShowStep3(rmDeleteDuplicates);
}

void TfmDuplicatesResolveWizard::imgRenameClick()
{
    ShowStep3(rmRenameDuplicates);
}

void TfmDuplicatesResolveWizard::imgMoveClick()
{
    ShowStep3(rmMoveDuplicates);
}

// From step three it returns to the actions with the same selection method, and from step two to
// the first choice. Step one hides the button, so it needs no case of its own.
void TfmDuplicatesResolveWizard::imgBackClick()
{
    if (fActiveStep == 3)
        ShowStep2(FSelectMethod);
    else
        ShowStep1();
}

void TfmDuplicatesResolveWizard::imgStartOverClick()
{
    ShowStep1();
}

// Asks to close rather than closing: done may refuse, and the window then stays open at step three
// with the entries kept.
void TfmDuplicatesResolveWizard::imgGetStartedClick()
{
    done(mrOk);
}

// Any result but mrOk skips both the checks and the saving, so edited options are dropped.
void TfmDuplicatesResolveWizard::imgCloseClick()
{
    done(mrCancel);
}

// The current entry is passed in and may be changed by the call, which is why a copy is used: the
// field takes the new folder only if the call succeeds.
void TfmDuplicatesResolveWizard::sbSelectClick()
{
    QString folder = edFolder->text();
    if (SelectFolderChecked(Translate(QStringLiteral("Select Directory")), folder, false))
        edFolder->setText(folder);
}

// Keeps title and example in step with the options while the user types. With "_Duplicate_"
// entered, the prefix gives "_Duplicate_Filename.ext" and the postfix "Filename_Duplicate_.ext".
// The same edit field serves both.
void TfmDuplicatesResolveWizard::rbPrefixChange()
{
    const QString prefix = edPrefix->text();
    const QString name = Translate(QStringLiteral("Filename"));
    if (rbPrefix->isChecked()) {
        lTitle->setText(Translate(QStringLiteral("Rename files with a Prefix:")));
        lExample->setText(Translate(QStringLiteral("Example: ")) + prefix + name + QStringLiteral(".ext"));
    } else {
        lTitle->setText(Translate(QStringLiteral("Rename files with a Postfix:")));
        lExample->setText(Translate(QStringLiteral("Example: ")) + name + prefix + QStringLiteral(".ext"));
    }
}

// Checks only the fields of the chosen action, so an unusable folder does not stop a rename. Each
// refusal shows its own warning before false is returned.
bool TfmDuplicatesResolveWizard::CloseChecksPass()
{
    switch (FResolveMethod) {
    case rmMoveDuplicates: {
        // Blanks are cut for the emptiness test only; the later tests and the saving use the text
        // as typed. An entry like " /data" therefore fails the test for a leading slash.
        const QString folder = edFolder->text();
        if (folder.trimmed().isEmpty()) {
            Warn("Folder must be specified");
            return false;
        }
        // A relative name would land below whatever folder the program was started in.
        if (!folder.startsWith(QLatin1Char('/'))) {
            Warn("The folder must be given as a full path, starting with \"/\"");
            return false;
        }
        // Runs after both text checks, so makePath is not handed an empty or relative name. If it
        // reports failure, the wizard stays open.
        if (!kvn::fs::makePath(folder)) {
            Warn("Folder must exist");
            return false;
        }
        return true;
    }
    case rmRenameDuplicates:
        // Covers the postfix too, as both come from this field. An entry of blanks alone is
        // refused.
        if (edPrefix->text().trimmed().isEmpty()) {
            Warn("Prefix must be specified");
            return false;
        }
        return true;
    // Nothing the user could enter wrongly belongs to these two actions, so they pass.
    case rmDeleteDuplicates:
    case rmCreateSymbolicLinks:
        break;
    }
    return true;
}

// Saves the options of all pages, not just those of the chosen action. A folder left empty during
// a rename is therefore stored empty, and the constructor proposes a fresh one the next time.
void TfmDuplicatesResolveWizard::StoreOptions()
{
    Settings.DupMovePathToMove = edFolder->text();
    Settings.DupMoveKeepFolderStructure = chkKFS->isChecked();
    Settings.DupRenamePrefixStr = edPrefix->text();
    Settings.DupRenameSetAsPrefix = rbPrefix->isChecked();
    Settings.DupRenameAsOriginal = chkRenameAsOriginal->isChecked();
    Settings.DupDeleteMoveToTrash = rbMoveToRecycleBin->isChecked();
    Settings.SaveSettings(false);
}

// The checks come before the saving, so refused entries never reach the settings. Returning
// without the base call is what keeps the window open; with the base call, exec in
// ShowResolveAssistant ends and receives the result.
void TfmDuplicatesResolveWizard::done(int result)
{
    if (result == mrOk) {
        if (!CloseChecksPass())
            return;
        StoreOptions();
    }
    TKvnForm::done(result);
}
