// The settings window's Ignore List tab: folders and folder masks inside which the program never
// scans, renames, moves or deletes anything. The list is taken into the settings on OK only.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnWidgetUtils.h"
#include "views/settings/kvnSettingsForm.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Holds the one replacement for the mask dialog, shared by all TfmSettings objects. The static is
// created on the first call and returned by reference, so what SetMaskInput assigns is what
// bAddMaskClick later tests and calls.
TfmSettings::TMaskInput& maskInput()
{
    static TfmSettings::TMaskInput input;
    return input;
}

// Each part is translated on its own, as the language files hold them.
QString questionWithWarning(const char* question)
{
    // The line break and the trailing spaces are joined on after translation, so they are not part
    // of the texts handed to Translate.
    return Translate(QString::fromLatin1(question)) + QLatin1Char('\n') +
           Translate(QStringLiteral(
               "WARNING: Do NOT modify this list until you exactly know what are you doing.")) +
           QStringLiteral("     ");
}

// Only an explicit Yes counts: any other result reads as a refusal, and the callers then leave the
// list as it was.
bool confirmed(const char* question)
{
    return TDialog::Message(questionWithWarning(question), mtConfirmation, {mbYes, mbNo}) == mrYes;
}

} // namespace

// The new input applies to every settings window from now on. Passing one that tests false brings
// back the QInputDialog.
void TfmSettings::SetMaskInput(TMaskInput input)
{
    maskInput() = std::move(input);
}

// Builds the tab around lbPermanentExclusions, which serves as a working copy: FillIgnorePage
// loads it from Settings, and the four button handlers change the widget without writing to
// Settings. The page is returned without a parent.
QWidget* TfmSettings::CreateIgnorePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabAdvanced"));
    auto* column = new QVBoxLayout(page);
    auto* txtAdvancedInfo = new QLabel(Translate(
        QStringLiteral("This exclusion list overrides any other options and is intended to prevent "
                       "$APP_NAME$ from performing "
                       "any operations inside the folders (scan, rename, move or delete files, etc.)")));
    txtAdvancedInfo->setObjectName(QStringLiteral("txtAdvancedInfo"));
    txtAdvancedInfo->setWordWrap(true);
    lbPermanentExclusions = new QListWidget;
    lbPermanentExclusions->setObjectName(QStringLiteral("lbPermanentExclusions"));
    auto* txtAdvancedWarning = new QLabel(QStringLiteral(
        "WARNING: Do NOT modify this list until you are 100% sure you know what you are doing."));
    txtAdvancedWarning->setObjectName(QStringLiteral("txtAdvancedWarning"));
    txtAdvancedWarning->setStyleSheet(QStringLiteral("color: red;"));
    txtAdvancedWarning->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    // Capturing by reference works because the lambda is used only while this method runs. What
    // stays connected is the member function pointer, not the lambda.
    auto addButton = [&](const char* name, const char* text, void (TfmSettings::*handler)()) {
        auto* button = new QPushButton(QString::fromLatin1(text));
        button->setObjectName(QString::fromLatin1(name));
        buttons->addWidget(button);
        connect(button, &QPushButton::clicked, this, handler);
    };
    addButton("bAdd", "Add", &TfmSettings::bAddClick);
    addButton("bAddMask", "Add mask", &TfmSettings::bAddMaskClick);
    addButton("bRemove", "Remove", &TfmSettings::bRemoveClick);
    addButton("bClear", "Clear", &TfmSettings::bClearClick);
    buttons->addStretch(1);

    column->addWidget(txtAdvancedInfo);
    column->addWidget(lbPermanentExclusions, 1);
    column->addWidget(txtAdvancedWarning);
    column->addLayout(buttons);
    return page;
}

// Clearing first keeps a repeated fill from listing entries twice; it also drops edits not yet
// taken into the settings.
void TfmSettings::FillIgnorePage()
{
    lbPermanentExclusions->clear();
    lbPermanentExclusions->addItems(Settings.PermanentExclusions);
}

void TfmSettings::bAddClick()
{
    QString folder;
    // The folder is about to be excluded, so the exclusion test would only stand in the way.
    if (!SelectFolderChecked(Translate(QStringLiteral("Select Directory")), folder, true))
        return;
    // A folder already listed ends the action before any question is asked. The match is on the
    // whole text and on case, so /data/Music and /data/music count as two folders, as they do on
    // Linux.
    if (!lbPermanentExclusions->findItems(folder, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
        return;
    if (confirmed("Are you sure you want to add the selected folder to the exclusion list?"))
        lbPermanentExclusions->addItem(folder);
}

// Takes a mask from the installed input or, without one, from a dialog, tidies it and adds it
// without the confirmation that the other handlers ask for.
void TfmSettings::bAddMaskClick()
{
    QString mask;
    bool accepted = false;
    if (maskInput()) {
        accepted = maskInput()(mask);
    } else {
        // The accepted flag is needed because a cancelled dialog returns an empty string, just as
        // confirming an empty field does.
        mask = QInputDialog::getText(this, Translate(QStringLiteral("Add mask")),
                                     Translate(QStringLiteral("Mask")), QLineEdit::Normal, QString(),
                                     &accepted);
    }
    if (!accepted)
        return;
    // Folder masks are matched against Linux paths: a mask typed with the other system's
    // separator is turned into ours.
    mask = mask.trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Tested after trimming, so input of blanks alone adds nothing. Typing cache\tmp with blanks
    // around it adds cache/tmp.
    if (!mask.isEmpty())
        lbPermanentExclusions->addItem(mask);
}

void TfmSettings::bRemoveClick()
{
    QListWidgetItem* selected = lbPermanentExclusions->currentItem();
    // In Qt an item can be current without being selected, so both are checked; otherwise an entry
    // that is not highlighted could be removed.
    if (!selected || !selected->isSelected()) {
        TDialog::Message(QStringLiteral("No items selected. Please select the folder you want to remove.") +
                             QStringLiteral("    "),
                         mtInformation, {mbOK});
        return;
    }
    if (!confirmed("Are you sure you want to remove the selected folder from the exclusion list?"))
        return;
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
    delete selected;
    lbPermanentExclusions->clearSelection();
    // After a removal Qt may make a neighbouring item current. Resetting it means a second click
    // on Remove asks for a selection instead of going on to the next entry.
    lbPermanentExclusions->setCurrentItem(nullptr);
}

// An empty list returns at once, so the user is not asked to confirm something that would change
// nothing.
void TfmSettings::bClearClick()
{
    if (lbPermanentExclusions->count() == 0)
        return;
    if (confirmed("Are you sure you want to clear the exclusion list?"))
        lbPermanentExclusions->clear();
}
