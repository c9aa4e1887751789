/*
 * Shows module versions as a tree, sorted and grouped by one column, and keeps their ticks.
 * FDriverList holds the data, and each version's row stores only its index there, so a new order
 * or new data goes through Rebuild, which makes all rows anew, while a change of ticks only
 * rewrites them through RefreshDriverItems. Ticks made by hand travel the other way, through
 * RowChanged; FFilling keeps the class's own writes from being taken for them. SelectionChanged
 * tells the owner that ticks may have changed.
 */
#include "tools/uFrmWdsToolList.h"

#include "core/kvnLanguages.h"
#include "core/kvnUtils.h"

#include <algorithm>
#include <QHash>
#include <QEvent>
#include <QHeaderView>

namespace {

// Which version a row shows: its index in the list.
constexpr int kIndexRole = Qt::UserRole + 1;

// The narrowest the columns get: room for their titles and for short names.
constexpr int kColumnWidths[TDriverListView::cColumnCount] = {150, 130, 110, 80, 80, 90, 70};

// Upper bounds of the size groups and their texts; larger sizes fall into the last group.
struct TSizeBucket
{
    // Exclusive: a size equal to it belongs to the next group.
    qint64 below;
    const char* text;
};
// Must stay in ascending order, since GroupText takes the first bound above the size: 102400 bytes
// is not below 102400 but is below 1048576, so it lands in "100 KB - 1 MB".
constexpr TSizeBucket kSizeBuckets[] = {
    {102400, "10 - 100 KB"},
    {1048576, "100 KB - 1 MB"},
    {16777216, "1 MB - 16 MB"},
    {134217728, "16 MB - 128 MB"},
};
constexpr const char* kLargestBucket = " > 128 MB";

} // namespace

TDriverListView::TDriverListView(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("ListBox"));
    setColumnCount(cColumnCount);
    SetColumnTitles();
    for (int column = 0; column < cColumnCount; ++column)
        setColumnWidth(column, kColumnWidths[column]);
    header()->setSectionsMovable(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    header()->setStretchLastSection(false);
    // Qt's own sorting stays off: Rebuild alone decides the order, and rows moved by Qt would
    // break the grouping.
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) { SetSort(TColumn(column)); });
    // Fires for writes by the code as well as for the user's ticks; RowChanged tells them apart.
    connect(this, &QTreeWidget::itemChanged, this, &TDriverListView::RowChanged);
    header()->setSortIndicator(FSort, Qt::AscendingOrder);
}

void TDriverListView::SetColumnTitles()
{
    setHeaderLabels({Translate(QStringLiteral("Module")), Translate(QStringLiteral("Kernels")),
                     Translate(QStringLiteral("Package")), Translate(QStringLiteral("Version")),
                     Translate(QStringLiteral("State")), Translate(QStringLiteral("Date")),
                     Translate(QStringLiteral("Size"))});
}

void TDriverListView::changeEvent(QEvent* event)
{
    QTreeWidget::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    SetColumnTitles();
    // Group titles and dates are texts made at filling time, so new column titles alone would
    // leave them in the old language.
    if (!FDriverList.isEmpty())
        Rebuild();
}

// Replaces the whole list with every version unticked. No SelectionChanged is emitted, so the
// caller has to update whatever depends on the ticks.
void TDriverListView::SetDrivers(const TDriverInfoArray& infos)
{
    FDriverList.clear();
    for (const TDriverInfo& info : infos)
        FDriverList.append({info, false});
    Rebuild();
}

QVector<TDriver> TDriverListView::CheckedDrivers() const
{
    QVector<TDriver> checked;
    for (const TDriver& driver : FDriverList)
        if (driver.Check)
            checked.append(driver);
    return checked;
}

// Choosing the current column again flips the direction, and another column starts ascending:
// cSize chosen twice from elsewhere puts the largest first. Values outside the columns are
// ignored.
void TDriverListView::SetSort(TColumn column)
{
    if (column < 0 || column >= cColumnCount)
        return;
    if (column == FSort) {
        FReverse = !FReverse;
    } else {
        FReverse = false;
        FSort = column;
    }
    Rebuild();
}

void TDriverListView::SetCheckable(bool checkable)
{
    if (checkable == FCheckable)
        return;
    FCheckable = checkable;
    // Ticks go with the boxes; otherwise CheckedDrivers would still return versions whose ticks
    // nobody can see.
    if (!checkable)
        for (TDriver& driver : FDriverList)
            driver.Check = false;
    RefreshDriverItems();
}

// Ticks versions that are neither their module's newest nor the newest installed for some kernel.
// Say a module has 1.0 installed for kernel A, 1.1 for none and 1.2 for kernel B, with 1.2 the
// newest: 1.2 stays, 1.0 stays because A has nothing newer, and 1.1 is ticked. Ticks set earlier
// are left alone.
void TDriverListView::SelectOld()
{
    if (!FCheckable)
        return;
    // The newest version of each module, and the newest installed for each module and kernel; a
    // version equal to one of them counts as that one.
    QHash<QString, QString> newest;
    QHash<QString, QString> newestInstalled; // "module/kernel" -> version
    const auto keepNewer = [](QHash<QString, QString>& map, const QString& key, const QString& version) {
        auto found = map.find(key);
        if (found == map.end())
            map.insert(key, version);
        else if (CompareDriverVersions(version, *found) > 0)
            *found = version;
    };
    // Both maps must be complete before the first tick is set, as the newest version can stand
    // anywhere in the list.
    for (const TDriver& driver : FDriverList) {
        keepNewer(newest, driver.Info.OrigInf, driver.Info.Version);
        for (const QString& kernel : driver.Info.InstalledFor)
            keepNewer(newestInstalled, driver.Info.OrigInf + QLatin1Char('/') + kernel, driver.Info.Version);
    }
    // One kernel for which nothing newer is installed is enough to keep a version; a version
    // installed for no kernel gets false.
    const auto keepsAKernel = [&](const TDriverInfo& info) {
        for (const QString& kernel : info.InstalledFor)
            if (CompareDriverVersions(info.Version,
                                      newestInstalled.value(info.OrigInf + QLatin1Char('/') + kernel)) >= 0)
                return true;
        return false;
    };
    for (TDriver& driver : FDriverList)
        if (CompareDriverVersions(driver.Info.Version, newest.value(driver.Info.OrigInf)) < 0 &&
            !keepsAKernel(driver.Info))
            driver.Check = true;
    RefreshDriverItems();
}

void TDriverListView::SelectAll()
{
    if (!FCheckable)
        return;
    for (TDriver& driver : FDriverList)
        driver.Check = true;
    RefreshDriverItems();
}

void TDriverListView::UnselectAll()
{
    for (TDriver& driver : FDriverList)
        driver.Check = false;
    RefreshDriverItems();
}

void TDriverListView::ReverseSelection()
{
    if (!FCheckable)
        return;
    for (TDriver& driver : FDriverList)
        driver.Check = !driver.Check;
    RefreshDriverItems();
}

// The text is both the title and the key of a group: versions with the same text for the sort
// column share one. Names are grouped by their upper-case first letter and dates by month, so a
// day in March 2024 gives "2024-03".
QString TDriverListView::GroupText(const TDriverInfo& info, TColumn column)
{
    switch (column) {
    case cInf:
        return info.OemInf.isEmpty() ? QString() : info.OemInf.left(1).toUpper();
    case cClass:
        return info.DevClass.isEmpty() ? Translate(QStringLiteral("Not built")) : info.DevClass;
    case cProvider:
        return info.Provider;
    case cVersion:
        return info.Version;
    case cState:
        return info.State;
    case cDate:
        return info.Date.isValid() ? info.Date.toString(QStringLiteral("yyyy-MM")) : QString();
    case cSize:
        for (const TSizeBucket& bucket : kSizeBuckets)
            if (info.Size < bucket.below)
                return QString::fromLatin1(bucket.text);
        return QString::fromLatin1(kLargestBucket);
    case cColumnCount:
        break;
    }
    return QString();
}

// Gives -1, 0 or 1, so that Rebuild can reverse the order by testing the other sign.
int TDriverListView::CompareDrivers(const TDriverInfo& a, const TDriverInfo& b, TColumn column)
{
    const auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
    case cInf:
        return sign(a.OemInf, b.OemInf);
    case cClass:
        return sign(a.DevClass, b.DevClass);
    case cProvider:
        return sign(a.Provider, b.Provider);
    case cVersion:
        return sign(a.Version, b.Version);
    case cState:
        return sign(a.State, b.State);
    case cDate:
        return sign(a.Date.toMSecsSinceEpoch(), b.Date.toMSecsSinceEpoch());
    case cSize:
        return sign(a.Size, b.Size);
    case cColumnCount:
        break;
    }
    return 0;
}

// Searches all rows and returns the group of the first match, or null when the name is not listed.
// The pointer is good only until the next Rebuild, which deletes the items.
QTreeWidgetItem* TDriverListView::GroupOf(const QString& oemInf) const
{
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r)
            if (FDriverList.value(group->child(r)->data(0, kIndexRole).toInt()).Info.OemInf == oemInf)
                return group;
    }
    return nullptr;
}

void TDriverListView::Rebuild()
{
    // Stable, so equal versions keep their earlier order: sorting by date and then by module
    // leaves each module's versions in date order. The reversed order tests for greater instead of
    // turning the list round, which keeps ties in place too.
    std::stable_sort(FDriverList.begin(), FDriverList.end(), [this](const TDriver& a, const TDriver& b) {
        const int order = CompareDrivers(a.Info, b.Info, FSort);
        return FReverse ? order > 0 : order < 0;
    });
    FFilling = true;
    clear();
    // Groups stand in the order of their first version; rows in sort order within their group.
    QHash<QString, QTreeWidgetItem*> groups;
    for (int index = 0; index < FDriverList.size(); ++index) {
        const QString text = GroupText(FDriverList[index].Info, FSort);
        // A reference into the hash: a new text gets a null pointer, and the group made below is
        // stored through it.
        QTreeWidgetItem*& group = groups[text];
        if (!group) {
            group = new QTreeWidgetItem(this, {text});
            group->setFirstColumnSpanned(true);
            // Enabled only: a title can be neither selected nor ticked.
            group->setFlags(Qt::ItemIsEnabled);
            QFont bold = group->font(0);
            bold.setBold(true);
            group->setFont(0, bold);
        }
        auto* row = new QTreeWidgetItem(group);
        // Valid until the list is sorted or replaced again, which is why both end in new rows.
        row->setData(0, kIndexRole, index);
        FillDriverItem(row, FDriverList[index]);
    }
    expandAll();
    // Columns grow to what they show, so that no name or kernel list is cut; never below the first widths.
    for (int column = 0; column < cColumnCount; ++column)
        setColumnWidth(column, std::max(kColumnWidths[column], sizeHintForColumn(column)));
    FFilling = false;
    header()->setSortIndicator(FSort, FReverse ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TDriverListView::FillDriverItem(QTreeWidgetItem* row, const TDriver& driver) const
{
    const TDriverInfo& info = driver.Info;
    row->setText(cInf, info.OemInf);
    row->setText(cClass, info.DevClass);
    row->setText(cProvider, info.Provider);
    row->setText(cVersion, info.Version);
    row->setText(cState, info.State);
    row->setToolTip(cState, info.KernelStates.join(QLatin1Char('\n')));
    row->setText(cDate,
                 info.Date.isValid() ? info.Date.toString(GetDateTimeFormatString(false)) : QString());
    row->setText(cSize, FormatFileSize(info.Size));
    row->setTextAlignment(cSize, Qt::AlignRight | Qt::AlignVCenter);
    row->setToolTip(cClass, info.DevClass);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FCheckable) {
        row->setFlags(flags | Qt::ItemIsUserCheckable);
        row->setCheckState(cInf, driver.Check ? Qt::Checked : Qt::Unchecked);
    } else {
        row->setFlags(flags);
        // Clearing the flag alone would leave a box painted; the box goes only when the row has no
        // check state.
        row->setData(cInf, Qt::CheckStateRole, QVariant());
    }
}

// Rewrites the rows in place, so groups and order stay, and emits one SelectionChanged for the
// whole batch instead of one per row.
void TDriverListView::RefreshDriverItems()
{
    FFilling = true;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = topLevelItem(g);
        for (int r = 0; r < group->childCount(); ++r) {
            QTreeWidgetItem* row = group->child(r);
            FillDriverItem(row, FDriverList[row->data(0, kIndexRole).toInt()]);
        }
    }
    FFilling = false;
    emit SelectionChanged();
}

void TDriverListView::RowChanged(QTreeWidgetItem* row, int column)
{
    // Leaves out the class's own writes, changes in columns without a box, and group titles, which
    // have no parent.
    if (FFilling || column != cInf || !row->parent())
        return;
    const int index = row->data(0, kIndexRole).toInt();
    if (index < 0 || index >= FDriverList.size())
        return;
    FDriverList[index].Check = FCheckable && row->checkState(cInf) == Qt::Checked;
    emit SelectionChanged();
}
