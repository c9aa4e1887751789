// Contact merge: "Merge contacts" writes the addresses picked in a group's address columns into
// each selected contact of that group; "Merge into original and delete" then removes the merged
// contacts that hold nothing another member of the group does not hold too. The address book
// does the work; merges are not booked for undo.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/kvnScanEngine.h"
#include "engine/kvnScanEngineControl.h"
#include "engine/kvnScanEngineForward.h"
#include "engine/kvnScanEngineViews.h"
#include "mainwindow/kvnBusyScope.h"
#include "mainwindow/kvnMain.h"
#include "views/kvnResultCells.h"

#include <exception>
#include <QApplication>
#include <QScopeGuard>
#include <QStackedWidget>

namespace {

bool ContactMode(quint8 mode)
{
    return mode == 5 || mode == 13;
}

// The non-empty addresses of a result row, compared as the scanners compare them: ASCII letters
// folded, every other character as it is.
QStringList AddressKeys(const PFileItem item)
{
    QStringList out;
    if (const TEmailInfo* e = item->Emails())
        for (const QString& a : {e->Address1, e->Address2, e->Address3}) {
            QString key = a.trimmed();
            for (QChar& c : key)
                if (c.unicode() >= 'A' && c.unicode() <= 'Z')
                    c = QChar(char16_t(c.unicode() + 32));
            if (!key.isEmpty())
                out << key;
        }
    return out;
}

// True when every address of `dropped` is one of `kept`: deleting it then loses no address.
bool AddressesCovered(const PFileItem dropped, const PFileItem kept)
{
    const QStringList keep = AddressKeys(kept);
    for (const QString& a : AddressKeys(dropped))
        if (!keep.contains(a))
            return false;
    return true;
}

} // namespace

void TfmMain::BuildMergeCommands()
{
    auto make = [this](const char* text, const char* name, void (TfmMain::*handler)()) {
        auto* action = new QAction(Translate(QLatin1String(text)), this);
        action->setObjectName(QLatin1String(name));
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
        return action;
    };
    miMerge = make("Merge contacts", "miMerge", &TfmMain::miMergeClick);
    miMergeAndDelete =
        make("Merge into original and delete", "miMergeAndDelete", &TfmMain::miMergeAndDeleteClick);
    connect(&TResultListEvents::Instance(), &TResultListEvents::AddressPicked, this,
            &TfmMain::EmailSelectionChanged);
}

void TfmMain::miMergeClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Merge contacts"), lsvInfo);
    RunTimer.Defer([this] { MergeContacts(); });
}

void TfmMain::miMergeAndDeleteClick()
{
    Logger().WriteLog(QStringLiteral("Click menu: Merge into original and delete"), lsvInfo);
    RunTimer.Defer([this] { MergeContactsAndDelete(); });
}

void TfmMain::MergeContacts()
{
    RunContactMerge(false);
}

void TfmMain::MergeContactsAndDelete()
{
    RunContactMerge(true);
}

void TfmMain::RunContactMerge(bool andDelete)
{
    RunTimer.SetEnabled(false);
    if (!HasSelectedItems())
        return;
    RunTimer.Tag = 5;
    TBusyScope busy(*this, TBusyScope::StartButton::Running);
    layResultViews->setEnabled(false);
    auto restore = qScopeGuard([this] {
        layResultViews->setEnabled(true);
        SetActiveStep(3, false);
    });
    if (!ContactMode(Settings.ComparisonMode()))
        return;
    if (Settings.ShowConfMessages) {
        const int answer =
            andDelete
                ? TDialog::MessageOpenLog(
                      Translate(QStringLiteral("Warning: only basic information will be merged (E-mail 1, "
                                               "E-mail 2, E-mail 3). Any additional contact information "
                                               "will be lost.")) +
                          QStringLiteral("     "),
                      mtWarning, {mbYes, mbNo})
                : TDialog::Message(Translate(QStringLiteral("Do you really want to merge selected items?")) +
                                       QStringLiteral("     "),
                                   mtConfirmation, {mbYes, mbNo});
        if (answer != mrYes)
            return;
    }
    SetActiveStep(4, false);
    UpdateNewProgress(0);
    const QString merging = Translate(QStringLiteral("Merging contacts ..."));
    SetStatusInfo(merging);
    QApplication::processEvents();
    const QString total = QString::number(SelectedCount());
    int merged = 0, failed = 0, processed = 0, shown = 0;
    QVector<int> attempted;
    const int rowsAtStart = EngineItemCount();
    for (int i = 0; i < (andDelete ? rowsAtStart : EngineItemCount()); ++i) {
        if (!EngineItemValid(i))
            continue;
        PFileItem item = EngineItem(i);
        if (FileItemSelected(item) && !FileItemProcessed(item)) {
            ++processed;
            ++merged;
            if (andDelete)
                attempted << i;
            try {
                PluginMergeItem(item);
                Engine()->UpdateItem(i);
            } catch (const std::exception& error) {
                Logger().WriteLogException(QStringLiteral("Merge contacts"), error);
                ++failed;
            }
            emit TResultListEvents::Instance().ItemChanged(i);
        }
        const int rows = EngineItemCount();
        if (rows == 0)
            break;
        if (const int percent = i * 100 / rows; percent != shown) {
            shown = percent;
            UpdateNewProgress(percent);
            SetStatusInfo(QStringLiteral("%1 (%2/%3)").arg(merging).arg(processed).arg(total));
            QApplication::processEvents();
        }
    }
    if (failed > 0) {
        TDialog::MessageOpenLog(
            Translate(QStringLiteral("%1 of %2 contacts were not merged.")).arg(failed).arg(merged) +
                QStringLiteral("   "),
            mtWarning, {mbOK});
        Logger().WriteLog(QStringLiteral("%1 of %2 contacts were not merged.").arg(failed).arg(merged),
                          lsvWarning);
    }
    UpdateNewProgress(0);
    RunTimer.Tag = 6;
    SetStatusInfo({});
    if (andDelete && merged - failed > 0)
        DeleteMergedContacts(attempted);
    RefreshResultViews(false);
    SetCheckAll(false);
}

void TfmMain::DeleteMergedContacts(QVector<int> attempted)
{
    // Only the group of the first contact merged is looked at. A merged contact goes when another
    // member of the group, not itself going, holds every address it holds.
    const quint32 group = EngineItem(attempted.first())->DupGroup;
    QVector<int> chosen;
    for (int v = 0; v < EngineItemCount() && !attempted.isEmpty(); ++v) {
        const PFileItem kept = EngineItem(v);
        if (!kept || kept->DupGroup != group || FileItemProcessed(kept) || chosen.contains(v))
            continue;
        for (qsizetype k = attempted.size() - 1; k >= 0; --k) {
            const int e = attempted[k];
            const PFileItem dropped = EngineItem(e);
            if (e != v && dropped->DupGroup == group && AddressesCovered(dropped, kept)) {
                chosen << e;
                attempted.removeAt(k);
            }
        }
    }
    for (int index : std::as_const(chosen)) {
        PFileItem item = EngineItem(index);
        try {
            PluginDeleteItem(item);
            FileItemSetProcessed(item, true);
        } catch (const std::exception& error) {
            // The contact stays, unprocessed; the log names the reason.
            Logger().WriteLogException(QStringLiteral("Merge into original and delete"), error);
        }
        emit TResultListEvents::Instance().ItemChanged(index);
    }
}

void TfmMain::EmailSelectionChanged(int index, int slot)
{
    if (!EngineItemValid(index) || slot < 1 || slot > 3)
        return;
    const PFileItem picked = EngineItem(index);
    // One address per slot and group: picking it in one row takes it from the others.
    for (int i = 0; i < EngineItemCount(); ++i) {
        const PFileItem item = EngineItem(i);
        if (item && item != picked && item->DupGroup == picked->DupGroup &&
            PluginGetEmailChecked(item, slot - 1)) {
            PluginSetEmailChecked(item, slot - 1, false);
            emit TResultListEvents::Instance().ItemChanged(i);
        }
    }
    PluginSetEmailChecked(picked, slot - 1, true);
    emit TResultListEvents::Instance().ItemChanged(index);
}
