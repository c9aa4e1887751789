/*
 * Guards the rule that a duplicate group keeps at least one untouched member. CheckGroupSelection
 * tallies the whole list before an action, while CheckItemSelection counts only the group of the
 * item just ticked. When either finds a group about to lose its last free member, it hands a
 * message to askOverride, which runs the warning window and turns the answer into the result. No
 * counts survive between calls, since each check reads the engine's rows afresh. The shared state
 * is in Settings: the comparison mode and DisableSafetyLock steer the checks, and askOverride
 * writes the lock back.
 */
#include "views/dialogs/kvnProtection.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"

#include <array>
#include <map>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

constexpr quint8 kProtectionEmptyFolderMode = 14;
// The e-mail mode and those after it keep no override at the single tick: their items cannot be
// brought back by undo.
constexpr quint8 kFirstModeWithoutTickOverride = 4;

// Shows the warning for one group and applies the answer: OK gives the state of the override box
// and stores whether it holds for good; anything else refuses and changes nothing.
bool askOverride(const QString& message, bool offerOverride, QWidget* parent)
{
    // A new window each time means the override box starts unticked, so consent to one warning
    // never carries over to the next.
    TfmCheckSelection form(parent);
    form.txtMessage->setText(message);
    form.SetOverrideOffered(offerOverride);
    if (form.exec() != mrOk)
        return false;
    // OK alone is not consent. With the box unticked the result is false and the lock stays on;
    // ticked with "this time only" gives true but stores false; ticked with "always" gives true
    // and stores true, so later checks that offer an override pass without asking.
    const bool answer = form.chkOverride->isChecked();
    Settings.DisableSafetyLock = answer && form.rbAlways->isChecked();
    Settings.SaveSettings(false);
    return answer;
}

// The warning's text, translated, with the group's number in place of "%d".
QString groupMessage(const QString& text, quint32 group)
{
    // The number goes in after translation, so the lookup key is the same for every group and a
    // translated text has to keep "%d". Group 7 turns "#%d" into "#7".
    return Translate(text).replace(QStringLiteral("%d"), QString::number(group));
}

} // namespace

TfmCheckSelection::TfmCheckSelection(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(Translate(QStringLiteral("Warning")));
    auto* layout = new QVBoxLayout(this);
    auto* textPanel = new QHBoxLayout;
    // The warning picture of the design is 80 pixels square.
    constexpr int kPictureSize = 80;
    Image = new QLabel;
    Image->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(kPictureSize));
    txtMessage = new QLabel;
    txtMessage->setWordWrap(true);
    chkOverride = new QCheckBox(QStringLiteral("Override protection"));
    rbThisTime = new QRadioButton(QStringLiteral("Override for this time only"));
    rbAlways = new QRadioButton(QStringLiteral("Override always (turn safety lock off)"));
    // Set by hand to match an unticked box, because chkOverrideChange runs only once the box is
    // toggled.
    rbThisTime->setChecked(true);
    rbThisTime->setEnabled(false);
    rbAlways->setEnabled(false);
    txtWarning = new QLabel(Translate(
        QStringLiteral("WARNING: After disabling protection, undoing some operation will become "
                       "impossible. To enable protection again, please go to Settings->Preferences.")));
    txtWarning->setWordWrap(true);
    txtWarning->setStyleSheet(QStringLiteral("color: red; font-size: 11pt"));
    txtWarning->setVisible(false);
    btnOK = new QPushButton(QStringLiteral("OK"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"));

    auto* texts = new QVBoxLayout;
    texts->addWidget(txtMessage);
    texts->addWidget(chkOverride);
    texts->addWidget(rbThisTime);
    texts->addWidget(rbAlways);
    texts->addWidget(txtWarning);
    texts->addStretch();
    textPanel->addWidget(Image, 0, Qt::AlignTop);
    textPanel->addLayout(texts, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    layout->addLayout(textPanel);
    layout->addLayout(buttons);

    connect(chkOverride, &QCheckBox::toggled, this, &TfmCheckSelection::chkOverrideChange);
    // The answer is passed as mrOk because askOverride compares the result of exec() with that
    // value and treats every other result as a refusal.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    if (TLanguageController* languages = TLanguageController::Instance())
        languages->AddToTranslateList(this);
}

void TfmCheckSelection::SetOverrideOffered(bool offered)
{
    // txtWarning needs no handling here: it starts hidden and appears only when the box is ticked,
    // which the user cannot do while the box is hidden.
    chkOverride->setVisible(offered);
    rbThisTime->setVisible(offered);
    rbAlways->setVisible(offered);
    btnOK->setVisible(offered);
}

void TfmCheckSelection::chkOverrideChange()
{
    const bool ticked = chkOverride->isChecked();
    // Runs on unticking as well, so "always" does not survive clearing the box and has to be
    // chosen again after each new tick. Checking this button clears the other, as radio buttons
    // under one parent exclude each other.
    rbThisTime->setChecked(true);
    rbThisTime->setEnabled(ticked);
    rbAlways->setEnabled(ticked);
    txtWarning->setVisible(ticked);
}

bool CheckGroupSelection(bool AllowOverride, QWidget* parent)
{
    // In this mode the action passes before the list or the lock is looked at.
    if (Settings.FComparisonMode == kProtectionEmptyFolderMode)
        return true;
    const int rows = EngineItemCount();
    if (rows == 0)
        return true;
    if (AllowOverride && Settings.DisableSafetyLock)
        return true;
    // Per group, lowest number first: members, members ticked or processed, members processed. A
    // map rather than an array indexed by group: a loaded list may carry any group number.
    std::map<quint32, std::array<int, 3>> tally;
    for (int i = 0; i < rows; ++i) {
        const PFileItem item = EngineItem(i);
        const quint32 group = FileItemDupGroup(item);
        if (!item || group == 0)
            continue;
        // Only items with a nonzero group get this far. A group met for the first time starts with
        // all three counts at zero.
        auto& entry = tally[group];
        const bool processed = FileItemProcessed(item);
        ++entry[0];
        // An item that is both ticked and processed counts once, so this count cannot exceed the
        // number of members.
        entry[1] += FileItemSelected(item) || processed ? 1 : 0;
        entry[2] += processed ? 1 : 0;
    }
    for (const auto& [group, counts] : tally) {
        const auto& [members, touched, processed] = counts;
        // Warns when no member is left free but some are still unprocessed. Three members with one
        // processed and the other two ticked give 3, 3, 1 and warn; 3, 2, 0 passes because one is
        // free; 3, 3, 3 passes because the action has nothing left to take there.
        if (members > 0 && members <= touched && members > processed) {
            const QString message = groupMessage(
                QStringLiteral("You have selected ALL items in Duplicate Group #%d. At least ONE item "
                               "in each duplicate group must be unchecked/unprocessed. That file will "
                               "be treated as \"original\" item."),
                group);
            // The first group found decides for the whole action: later groups are not examined,
            // and an accepted override lets the action run on them too.
            return askOverride(message, AllowOverride, parent);
        }
    }
    return true;
}

bool CheckItemSelection(int Index, QWidget* parent)
{
    const int rows = EngineItemCount();
    if (rows == 0)
        return true;
    const quint8 mode = Settings.FComparisonMode;
    // Mode 3 still offers the override, mode 4 does not. Without the offer a stored
    // DisableSafetyLock is ignored as well, so the warning appears even with the lock turned off.
    const bool overrideOffered = mode < kFirstModeWithoutTickOverride;
    if (overrideOffered && Settings.DisableSafetyLock)
        return true;
    if (!EngineItemValid(Index))
        return true;
    const quint32 group = FileItemDupGroup(EngineItem(Index));
    // Ticks are deliberately absent from these counts: ticking the last free member of an
    // unprocessed group can pass here and is caught by CheckGroupSelection before the action.
    int members = 0;
    int processed = 0;
    for (int i = 0; i < rows; ++i) {
        const PFileItem item = EngineItem(i);
        if (item && FileItemDupGroup(item) == group) {
            ++members;
            processed += FileItemProcessed(item) ? 1 : 0;
        }
    }
    // The 1 stands for the item just ticked. With four members and three processed, 3 + 1 equals 4
    // and the warning comes; with two processed, one other member remains and the tick stays.
    if (processed + 1 != members)
        return true;
    const QString message = groupMessage(
        QStringLiteral("All items in Duplicate Group #%d except this one are already processed. At "
                       "least ONE item in each group should remain untreated as it is considered to "
                       "be the \"original\" item."),
        group);
    return askOverride(message, overrideOffered, parent);
}
