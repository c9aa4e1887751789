// The selection commands of the result step. They act on the view the user sees; both views
// show the same list, so the other one follows through the list events. Every change ends with
// SetCheckAll, which brings the selection texts and the check-all boxes up to date.
#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "core/ui/kvnGridUtils.h"
#include "engine/scan/kvnScanEngineControl.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "engine/results/kvnSelectionRules.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnWrapRow.h"
#include "views/results/kvnCombinedView.h"
#include "views/dialogs/kvnProtection.h"
#include "views/results/kvnResultCells.h"
#include "views/results/kvnResultGroupModel.h"
#include "views/results/kvnResultTableModel.h"
#include "views/results/kvnResultTableView.h"
#include "views/results/kvnScanEngineGrids.h"
#include "views/dialogs/kvnSelectCustomFolder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <tuple>

namespace {

// Runs a selection operation on the twin of the shown view.
template <typename OnTable, typename OnGroups>
void onShownView(TfmMain& window, OnTable onTable, OnGroups onGroups)
{
    if (window.TableViewShown())
        onTable(window.sgFileList->ResultModel());
    else
        onGroups(window.fCombinedView->ResultModel());
}

void logClick(const char* entry)
{
    Logger().WriteLog(QStringLiteral("Click menu: ") + QLatin1String(entry), lsvInfo);
}

// Keeps a check-all box over the check column of its view's header.
void pinToCheckColumn(QCheckBox* box, QHeaderView* header)
{
    const QSize size = box->sizeHint();
    const int x =
        header->sectionViewportPosition(0) + std::max(0, (header->sectionSize(0) - size.width()) / 2);
    box->setGeometry(x, std::max(0, (header->height() - size.height()) / 2), size.width(), size.height());
}

QCheckBox* checkAllBox(QHeaderView* header, const char* name)
{
    auto* box = new QCheckBox(header);
    box->setObjectName(QLatin1String(name));
    auto place = [box, header] { pinToCheckColumn(box, header); };
    QObject::connect(header, &QHeaderView::sectionResized, box, place);
    QObject::connect(header, &QHeaderView::geometriesChanged, box, place);
    QObject::connect(header, &QHeaderView::sectionMoved, box, place);
    place();
    return box;
}

} // namespace

void TfmMain::BuildSelectionControls()
{
    cbCheckAll = checkAllBox(sgFileList->horizontalHeader(), "cbCheckAll");
    cbCheckAllCombo = checkAllBox(fCombinedView->header(), "cbCheckAllCombo");
    connect(cbCheckAll, &QCheckBox::toggled, this, &TfmMain::cbCheckAllChange);
    connect(cbCheckAllCombo, &QCheckBox::toggled, this, &TfmMain::cbCheckAllComboChange);

    // The counters of the focused group, in the top bar of the preview.
    // Found and selected stand side by side, or one under the other in a narrow panel.
    auto* bar = new TWrapRow(PreviewPanel);
    bar->setObjectName(QStringLiteral("layGroupCounters"));
    bar->Row()->setSpacing(12);
    auto counter = [bar](const char* name, const char* countName) {
        auto* pair = new QWidget(bar);
        auto* row = new QHBoxLayout(pair);
        row->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(pair);
        text->setObjectName(QLatin1String(name));
        auto* count = new QLabel(pair);
        count->setObjectName(QLatin1String(countName));
        row->addWidget(text);
        row->addWidget(count);
        bar->Row()->addWidget(pair, 0, Qt::AlignLeft);
        return std::pair{text, count};
    };
    std::tie(txtFound, txtCountFound) = counter("txtFound", "txtCountFound");
    std::tie(txtSelected, txtCountSelected) = counter("txtSelected", "txtCountSelected");
    bar->Row()->addStretch();
    if (auto* column = qobject_cast<QBoxLayout*>(PreviewPanel->layout()))
        column->insertWidget(0, bar);

    // Ticks made anywhere else (a check cell, a file action, a loaded list) reach the texts too.
    auto refresh = [this] {
        if (crbStartTag != 1)
            SetCheckAll(false);
    };
    connect(&TResultListEvents::Instance(), &TResultListEvents::SelectionChanged, this, refresh);
    connect(&TResultListEvents::Instance(), &TResultListEvents::ListChanged, this, refresh);
    // A row ticked in its check cell.
    connect(sgFileList->ResultModel(), &TResultTableModel::RowCheckChanged, this,
            [this] { SetCheckAll(true); });
    connect(fCombinedView->ResultModel(), &TResultGroupModel::RowCheckChanged, this,
            [this] { SetCheckAll(true); });
    // The counters follow the focus, by mouse or keyboard.
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(sgFileList), static_cast<QAbstractItemView*>(fCombinedView)})
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &TfmMain::UpdateSelectionCounters);
}

int TfmMain::RowToItemIndex(const QModelIndex& row) const
{
    if (!row.isValid())
        return -1;
    if (row.model() == fCombinedView->ResultModel())
        return fCombinedView->ResultModel()->OriginalIndex(row);
    return row.row();
}

int TfmMain::GetSelectedIndex() const
{
    if (TableViewShown()) {
        if (sgFileList->model()->rowCount() == 0)
            return -1;
        const QModelIndex current = sgFileList->currentIndex();
        return current.isValid() ? current.row() : -1;
    }
    if (fCombinedView->CountOrigItem() == 0)
        return -1;
    return RowToItemIndex(fCombinedView->currentIndex());
}

namespace {

// The shape of every rule about one item: the focused item, or a word that there is none.
template <typename Rule> void onFocusedItem(TfmMain& window, const char* entry, Rule rule)
{
    logClick(entry);
    const int index = window.GetSelectedIndex();
    if (!EngineItemValid(index)) {
        TDialog::Message(Translate(QStringLiteral(
                             "No items selected in scan results list. Please select an item to proceed.")) +
                             QStringLiteral("    "),
                         mtInformation, {mbOK});
        return;
    }
    rule(index);
    window.SetCheckAll(false);
}

} // namespace

void TfmMain::miAutoSelectClick(TSelectMethod method)
{
    // The rule reorders the engine's list: a sort indicator would no longer tell the truth.
    if (TableViewShown())
        sgFileList->HeaderClickController()->ResetSorting();
    else
        fCombinedView->HeaderClickController()->ResetSorting();
    onShownView(
        *this, [method](TResultTableModel* t) { AutoSelectGrid(t, method); },
        [method](TResultGroupModel* g) { AutoSelectCombineGrid(g, method); });
    SetCheckAll(false);
}

void TfmMain::miSelectAllClick()
{
    onShownView(
        *this, [](TResultTableModel* t) { SelectAllGrid(t, false); },
        [](TResultGroupModel* g) { SelectAllCombineGrid(g, false); });
    SetCheckAll(false);
}

void TfmMain::miUnselectAllClick()
{
    onShownView(
        *this, [](TResultTableModel* t) { UnSelectAllGrid(t); },
        [](TResultGroupModel* g) { UnSelectAllCombineGrid(g); });
    SetCheckAll(false);
}

void TfmMain::miInvertSelectionClick()
{
    onShownView(
        *this, [](TResultTableModel* t) { ReverseSelectionGrid(t); },
        [](TResultGroupModel* g) { ReverseSelectionCombineGrid(g); });
    SetCheckAll(false);
}

void TfmMain::miSelectAllInThisDriveClick(int Index)
{
    if (!Engine() || !EngineItemValid(Index))
        return;
    // The file system of the item's folder, by device id: a path prefix cannot tell a mount below.
    SelectDuplicatesOnSameDevice(*Engine(), Index);
    emit TResultListEvents::Instance().SelectionChanged();
    SetCheckAll(false);
}

void TfmMain::miSelectAllInThisFolderClick(int Index, bool subfolders)
{
    if (!EngineItemValid(Index))
        return;
    if (Settings.ComparisonMode() == 6) {
        // The photo library's albums take the place of folders; an item it does not hold has none.
        if (PhotoScannerHasItem(EngineItem(Index)))
            onShownView(
                *this, [&](TResultTableModel* t) { SelectDuplicatesInSameAlbumGrid(t, Index, subfolders); },
                [&](TResultGroupModel* g) { SelectDuplicatesInSameAlbumCombineGrid(g, Index, subfolders); });
    } else {
        const QString folder = FileItemPath(EngineItem(Index), 0);
        onShownView(
            *this, [&](TResultTableModel* t) { SelectDuplicatesInSameFolderGrid(t, folder, subfolders); },
            [&](TResultGroupModel* g) { SelectDuplicatesInSameFolderCombineGrid(g, folder, subfolders); });
    }
    SetCheckAll(false);
}

void TfmMain::miAllInGroupClick(int Index)
{
    if (!EngineItemValid(Index))
        return;
    onShownView(
        *this, [Index](TResultTableModel* t) { SelectAllInGroupButThisOneGrid(t, Index); },
        [Index](TResultGroupModel* g) { SelectAllInGroupButThisOneCombineGrid(g, Index); });
    SetCheckAll(false);
}

void TfmMain::miSelectAllInThisDriveClick()
{
    onFocusedItem(*this, "All on this File System", [this](int i) { miSelectAllInThisDriveClick(i); });
}

void TfmMain::miSelectAllInThisFolderClick()
{
    onFocusedItem(*this, "All in this Folder", [this](int i) { miSelectAllInThisFolderClick(i, false); });
}

void TfmMain::miSelectAllInThisFolderAndSubfoldersClick()
{
    onFocusedItem(*this, "All in this Folder and Subfolders",
                  [this](int i) { miSelectAllInThisFolderClick(i, true); });
}

void TfmMain::miAllInGroupClick()
{
    onFocusedItem(*this, "All in group except this one", [this](int i) { miAllInGroupClick(i); });
}

void TfmMain::miKeepThisFileTypeClick()
{
    onFocusedItem(*this, "Keep files of this file type in each Duplicate Group", [this](int i) {
        onShownView(
            *this, [i](TResultTableModel* t) { SelectAllButFileTypeGrid(t, i); },
            [i](TResultGroupModel* g) { SelectAllButFileTypeCombineGrid(g, i); });
    });
}

void TfmMain::miAllButFolderClick()
{
    onFocusedItem(*this, "Keep files from this folder", [this](int i) {
        onShownView(
            *this, [i](TResultTableModel* t) { SelectAllButFolderGrid(t, i, false); },
            [i](TResultGroupModel* g) { SelectAllButFolderCombineGrid(g, i, false); });
    });
}

void TfmMain::miAllButFolderSubClick()
{
    onFocusedItem(*this, "Keep files from this folder and subfolders", [this](int i) {
        onShownView(
            *this, [i](TResultTableModel* t) { SelectAllButFolderGrid(t, i, true); },
            [i](TResultGroupModel* g) { SelectAllButFolderCombineGrid(g, i, true); });
    });
}

void TfmMain::miLargestInGroupClick()
{
    logClick("Select the largest file in each group");
    onShownView(
        *this, [](TResultTableModel* t) { SelectLargestSizeInGroupGrid(t); },
        [](TResultGroupModel* g) { SelectLargestSizeInGroupCombineGrid(g); });
    SetCheckAll(false);
}

namespace {

void highestBitRate(TfmMain& window, bool invert)
{
    kvn::Status status;
    onShownView(
        window, [&](TResultTableModel* t) { status = SelectHighestBitRateInGroupGrid(t, invert); },
        [&](TResultGroupModel* g) { status = SelectHighestBitRateInGroupCombineGrid(g, invert); });
    // A tag that is no number stops the rule; the ticks made so far stay, as the view shows them.
    if (!status)
        Logger().WriteLog(QStringLiteral("Bit rate selection stopped: ") + status.error().message, lsvError);
    window.SetCheckAll(false);
}

} // namespace

void TfmMain::miMaxBRInGroupClick()
{
    logClick("Select the maximum bit rate in each group");
    highestBitRate(*this, false);
}

void TfmMain::miLeaveMaxBitrateClick()
{
    logClick("Keep songs with the highest bit rate in each group");
    highestBitRate(*this, true);
}

namespace {

// Library bits of an item: 1 iTunes, 2 iPhoto, 4 the desktop player (Rhythmbox).
void mediaDuplicates(TfmMain& window, int libraries)
{
    onShownView(
        window, [libraries](TResultTableModel* t) { SelectMediaDuplicatesGrid(t, libraries); },
        [libraries](TResultGroupModel* g) { SelectMediaDuplicatesCombineGrid(g, libraries); });
    window.SetCheckAll(false);
}

} // namespace

void TfmMain::miSelectIPhotoDupClick()
{
    logClick("Select iPhoto duplicates");
    mediaDuplicates(*this, 2);
}

void TfmMain::miSelectITunesDupClick()
{
    logClick("Select iTunes duplicates");
    mediaDuplicates(*this, 1);
}

void TfmMain::miSelectWMPDupClick()
{
    logClick("Select Rhythmbox duplicates");
    mediaDuplicates(*this, 4);
}

void TfmMain::miLeaveNewestClick()
{
    logClick("Keep the newest version in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveNewest);
}

void TfmMain::miLeaveOldestClick()
{
    logClick("Keep the oldest version in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveOldest);
}

void TfmMain::miKeepOriginalClick()
{
    logClick("Keep files with original names in each Duplicate Group");
    miAutoSelectClick(smSelectAllLeaveOriginalName);
}

void TfmMain::miLeaveNewestInEachFolderClick()
{
    logClick("Keep the newest in each Folder");
    onShownView(
        *this, [](TResultTableModel* t) { LeaveNewestOldestInEachFolderGrid(t, true); },
        [](TResultGroupModel* g) { LeaveNewestOldestInEachFolderCombineGrid(g, true); });
    SetCheckAll(false);
}

void TfmMain::miReverseClick()
{
    logClick("Reverse Selection");
    miInvertSelectionClick();
}

void TfmMain::miUnSelectClick()
{
    logClick("Unselect All");
    miUnselectAllClick();
}

void TfmMain::miSelMasterClick()
{
    onShownView(
        *this, [](TResultTableModel* t) { SelectAllGrid(t, true); },
        [](TResultGroupModel* g) { SelectAllCombineGrid(g, true); });
    SetCheckAll(false);
}

void TfmMain::miAllButCustomFolderClick()
{
    logClick("Keep all files in custom folder");
    auto* picker = new TfmSelectCustomFolder(this);
    fmSelectCustomFolder = picker;
    const auto release = qScopeGuard([picker] {
        fmSelectCustomFolder = nullptr;
        delete picker;
    });
    QStringList folders;
    EngineFillPathList(folders);
    picker->InitFolderList(TfmSelectCustomFolder::WithAncestorFolders(folders));
    const int index = GetSelectedIndex();
    if (EngineItemValid(index))
        picker->SetSelectedFolder(FileItemPath(EngineItem(index), 0));
    if (picker->exec() != mrOk)
        return;
    const QString folder = picker->SelectedFolder();
    const bool subfolders = picker->IncludeSubfolder();
    onShownView(
        *this, [&](TResultTableModel* t) { SelectAllButCustomFolderGrid(t, folder, subfolders); },
        [&](TResultGroupModel* g) { SelectAllButCustomFolderCombineGrid(g, folder, subfolders); });
    SetCheckAll(false);
}

namespace {

void checkAll(bool checked, TGridRef view, std::function<void(bool master)> selectAll)
{
    if (checked) {
        selectAll(false);
        // Master files are never ticked by it, which the user would not guess from the box.
        if (Settings.IsMasterMode())
            TDialog::Message(
                Translate(QStringLiteral("Master Select Mode is ON. Only non-master files were selected.")) +
                    QStringLiteral("    "),
                mtInformation, {mbOK});
    } else {
        UnSelectAllGrid(view);
    }
}

} // namespace

void TfmMain::cbCheckAllChange(bool checked)
{
    if (!TableViewShown())
        return;
    TResultTableModel* table = sgFileList->ResultModel();
    checkAll(checked, table, [table](bool master) { SelectAllGrid(table, master); });
    SetCheckAll(false);
}

void TfmMain::cbCheckAllComboChange(bool checked)
{
    TResultGroupModel* groups = fCombinedView->ResultModel();
    checkAll(checked, TGroupGridRef{groups, -1},
             [groups](bool master) { SelectAllCombineGrid(groups, master); });
    SetCheckAll(false);
}

void TfmMain::UpdateSelectedSizeText(int selCount, const QString& text)
{
    if (Settings.ComparisonMode() == 14) {
        lbStatSizeSelected->setText(Translate(QStringLiteral("%d Folder(s) Selected"))
                                        .replace(QStringLiteral("%d"), QString::number(selCount)));
    } else {
        // The engine's text is "count / size": the bar shows the size.
        const QString size = text.isEmpty() ? Translate(QStringLiteral(" 0 B"))
                                            : text.mid(text.indexOf(QLatin1Char('/')) + 2);
        lbStatSizeSelected->setText(
            Translate(QStringLiteral("%s Selected")).replace(QStringLiteral("%s"), size));
    }
    lbStatSizeSelected->adjustSize();
    if (lbStatSizeSelected->parentWidget() && lbStatSizeSelected->parentWidget()->layout())
        lbStatSizeSelected->parentWidget()->layout()->invalidate();
}

void TfmMain::SetCheckAll(bool onlyCurrTbl)
{
    int selCount = 0;
    int activeCount = 0;
    QString text;
    EngineGetSelectedInfo(selCount, activeCount, text);
    UpdateSelectedSizeText(selCount, text);

    const bool all = selCount > 0 && activeCount == selCount;
    // The group boxes of the group view follow the ticks of their members through the list
    // events already, the focused group's or all; only the two check-all boxes are set here,
    // quietly: setting a box must not run its own select-all.
    Q_UNUSED(onlyCurrTbl);
    QCheckBox* box = TableViewShown() ? cbCheckAll : cbCheckAllCombo;
    const QSignalBlocker quiet(box);
    box->setChecked(all);
    UpdateSelectionCounters();
}

void TfmMain::UpdateSelectionCounters()
{
    if (ActiveStep() != 3)
        return;
    int index = -1;
    if (TableViewShown()) {
        index = sgFileList->currentIndex().isValid() ? sgFileList->currentIndex().row() : -1;
    } else {
        // Without a focused group the counters keep what they showed.
        const QModelIndex current = fCombinedView->currentIndex();
        if (!current.isValid())
            return;
        index = RowToItemIndex(current);
        // A focused group row counts for its group: its first member stands for it.
        if (index < 0 && !current.parent().isValid())
            index = int(fCombinedView->ResultModel()->GroupItems(current.row()).value(0, -1));
    }
    int selected = 0;
    int total = 0;
    EngineCalcGroupStats(index, selected, total);
    txtFound->setText(Translate(QStringLiteral("duplicates found ")));
    txtCountFound->setText(QString::number(total));
    txtSelected->setText(Translate(QStringLiteral("duplicates selected ")));
    txtCountSelected->setText(QString::number(selected));
}

bool TfmMain::TickItem(int index, bool value)
{
    if (!SetResultItemChecked(index, value ? Qt::Checked : Qt::Unchecked))
        return false;
    if (value && !CheckItemSelection(index, this)) {
        SetResultItemChecked(index, Qt::Unchecked);
        value = false;
    }
    // The list event brings the selection texts along.
    emit TResultListEvents::Instance().SelectionChanged({index});
    return value;
}
