/*
 * Supplies the result views with column layouts, cell texts and sort keys, and gives null-tolerant
 * access to the scan engine and its file items. The settings and the current plugin are condensed
 * into an options value, from which the column list follows; each column then indexes one table
 * for its header, width and sort key. That key goes to the engine, which reorders its own list and
 * remembers the last sort, so that a repeated request can be skipped. Calls made without an engine
 * or with a null item return empty or zero values, or do nothing.
 */
#include "engine/results/kvnScanEngineViews.h"

#include "core/kvnPaths.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"
#include "core/kvnUtils.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineInstance.h"

namespace {

// The tags are handled as bits of a quint8 mask, so eight is the most that fits. tagOf and the
// loops over rcTitle + i rely on the same count.
constexpr int kMusicTagCount = 8;

struct TColumnInfo
{
    const char* header;
    int width;
    // The column index that TColumnComparer switches on, or -1 for a column that cannot be sorted.
    // It need not follow the order of the table: the iTunes column has 28 while the later E-mail 1
    // has 25.
    int sortKey;
};

// Header, designed width and comparer column of every column, by TResultColumn.
constexpr TColumnInfo kColumns[rcColumnCount] = {
    {"", 24, -1},          {KVN_TEXT("File Name"), 193, 0},  {KVN_TEXT("Path"), 280, 1},
    {KVN_TEXT("Size"), 68, 2},       {KVN_TEXT("Group"), 85, 3},       {KVN_TEXT("Modified"), 112, 4},
    {KVN_TEXT("Title"), 130, 5},     {KVN_TEXT("Artist"), 100, 6},     {KVN_TEXT("Album"), 100, 7},
    {KVN_TEXT("Track"), 50, 8},      {KVN_TEXT("Year"), 50, 9},        {KVN_TEXT("Genre"), 100, 10},
    {KVN_TEXT("Duration"), 70, 11},  {KVN_TEXT("Bit Rate"), 65, 12},   {KVN_TEXT("Path"), 200, 13},
    {KVN_TEXT("Size"), 60, 14},      {KVN_TEXT("Group"), 85, 15},      {KVN_TEXT("From"), 130, 16},
    {KVN_TEXT("To"), 130, 17},       {KVN_TEXT("Subject"), 130, 18},   {KVN_TEXT("Received Date"), 110, 19},
    {KVN_TEXT("Path"), 200, 20},     {KVN_TEXT("Size"), 60, 21},       {KVN_TEXT("Group"), 85, 22},
    {KVN_TEXT("Modified"), 110, 23}, {KVN_TEXT("Full Name"), 130, 24}, {KVN_TEXT("iTunes"), 50, 28},
    {KVN_TEXT("Rhythmbox"), 80, 29}, {KVN_TEXT("E-mail 1"), 130, 25},  {KVN_TEXT("E-mail 2"), 130, 26},
    {KVN_TEXT("E-mail 3"), 130, 27}, {"", 25, 30},
};

bool isMail(quint8 mode)
{
    return mode == 4 || mode == 12;
}

bool isContacts(quint8 mode)
{
    return mode == 5 || mode == 13;
}

// An invalid date gives an empty cell.
QString dateText(const QDateTime& date, const QString& format)
{
    return date.isValid() ? date.toString(format) : QString();
}

// The column must lie in the run of eight that starts at rcTitle, since the offset indexes the
// array unchecked. The array must keep the order of the enum: rcTitle + 3 picks Track. The pointer
// refers into tags and lives only as long as they do.
const QString* tagOf(const TMusicTagsInfo& tags, TResultColumn column)
{
    const QString* all[kMusicTagCount] = {&tags.Title, &tags.Artist, &tags.Album,    &tags.Track,
                                          &tags.Year,  &tags.Genre,  &tags.Duration, &tags.BitRate};
    return all[column - rcTitle];
}

} // namespace

TResultColumnOptions TResultColumnOptions::Current(bool tableView, quint8 musicRequested)
{
    TResultColumnOptions o;
    o.mode = Settings.ComparisonMode();
    o.tableView = tableView;
    o.showMediaLib = Settings.ShowDuplicatesInMediaLib();
    IScannerPluginRef plugin = GetCurrentScannerPlugin();
    // Mode 3 offers the tag columns even without a plugin; in other modes the current plugin,
    // which may be null, has to support them.
    o.musicAvailable = o.mode == 3 || (plugin && plugin->SupportsMusicTags());
    // Bit i stands for option i and later for column rcTitle + i, so options 0 and 2 give the mask
    // 5, which selects Title and Album.
    for (int i = 0; i < kMusicTagCount; ++i)
        if (Settings.MusicTagsOptions.contains(TMusicTagsOption(i)))
            o.musicCompared |= quint8(1u << i);
    o.musicRequested = musicRequested;
    return o;
}

// The order of the returned list is the column order. Mail and contact modes have fixed lists and
// return first, so the media library and music options have no effect there.
QVector<TResultColumn> ResultColumns(const TResultColumnOptions& o)
{
    if (isMail(o.mode))
        return {rcCheck,         rcEmailSubject, rcEmailPath, rcEmailSize,
                rcEmailDupGroup, rcEmailFrom,    rcEmailTo,   rcEmailReceived};
    if (isContacts(o.mode))
        return {rcCheck,       rcContactPath,     rcContactSize,     rcContactDupGroup, rcContactModified,
                rcContactName, rcContactAddress1, rcContactAddress2, rcContactAddress3};
    // Without the table view, mode 14 gets the general file columns below.
    if (o.tableView && o.mode == 14)
        return {rcCheck, rcFileName, rcModified};
    QVector<TResultColumn> columns{rcCheck, rcFileName};
    if (o.mode == 10)
        columns << rcMasterIcn;
    columns << rcPath << rcSize << rcDupGroup << rcModified;
    if (o.showMediaLib)
        columns << rcITunes << rcIPhotoWMP;
    if (o.musicAvailable) {
        // A tag column appears when it is compared or requested. With compared 3 and requested 4
        // the union is 7, which adds Title, Artist and Album; the enum order is kept and no column
        // comes twice.
        for (int i = 0; i < kMusicTagCount; ++i)
            if (((o.musicCompared | o.musicRequested) >> i) & 1u)
                columns << TResultColumn(rcTitle + i);
    }
    return columns;
}

QString ResultColumnHeader(TResultColumn column)
{
    return QString::fromLatin1(kColumns[column].header);
}

QString ResultColumnHeader(TResultColumn column, quint8 mode)
{
    if (mode == 14 && column == rcFileName)
        return QStringLiteral(KVN_TEXT("Folder Name"));
    return ResultColumnHeader(column);
}

int ResultColumnWidth(TResultColumn column)
{
    return kColumns[column].width;
}

bool ResultColumnBold(TResultColumn column)
{
    return column == rcSize || column == rcEmailSize || column == rcContactSize;
}

// The range test needs the three address columns to stay adjacent in the enum.
bool ResultColumnRadio(TResultColumn column)
{
    return column >= rcContactAddress1 && column <= rcContactAddress3;
}

// The unformatted counterpart of the date cells in ResultCellText. Other columns, a null item and
// an item without mail data give an invalid QDateTime.
QDateTime ResultCellTime(const TFileItem* item, TResultColumn column)
{
    if (!item)
        return {};
    switch (column) {
    case rcModified:
    case rcContactModified:
        return item->ModifiedDateTime();
    case rcEmailReceived:
        return item->Emails() ? item->Emails()->ReceivedDate : QDateTime();
    default:
        return {};
    }
}

// Mail and address columns are empty for an item without mail data, and tag columns for one
// without tags. Columns that carry no text, such as the check column, end in the default case.
QString ResultCellText(const TFileItem* item, TResultColumn column, const QString& dateFormat)
{
    if (!item)
        return {};
    const TEmailInfo* mail = item->Emails();
    switch (column) {
    case rcFileName:
        return item->Name;
    case rcPath:
    case rcEmailPath:
    case rcContactPath:
        return RemoveLongPathPrefix(item->Path());
    case rcSize:
    case rcEmailSize:
    case rcContactSize:
        return FormatFileSize(item->Size);
    case rcDupGroup:
    case rcEmailDupGroup:
    case rcContactDupGroup:
        return QString::number(item->DupGroup);
    case rcModified:
    case rcContactModified:
        return dateText(item->ModifiedDateTime(), dateFormat);
    case rcContactName:
        return item->Name;
    case rcEmailFrom:
        return mail ? mail->From : QString();
    case rcEmailTo:
        return mail ? mail->To_ : QString();
    case rcEmailSubject:
        return mail ? mail->Subject : QString();
    case rcEmailReceived:
        return mail ? dateText(mail->ReceivedDate, dateFormat) : QString();
    case rcContactAddress1:
        return mail ? mail->Address1 : QString();
    case rcContactAddress2:
        return mail ? mail->Address2 : QString();
    case rcContactAddress3:
        return mail ? mail->Address3 : QString();
    case rcITunes:
        // Bits 1 and 4 of MediaInfo are the ones the comparer tests for sort columns 28 and 29, so
        // display and sorting agree.
        return (item->MediaInfo & 1) ? QStringLiteral("iT") : QString();
    case rcIPhotoWMP:
        return (item->MediaInfo & 4) ? QStringLiteral("RB") : QString();
    case rcTitle:
    case rcArtist:
    case rcAlbum:
    case rcTrack:
    case rcYear:
    case rcGenre:
    case rcDuration:
    case rcBitRate:
        if (const TMusicTagsInfo* tags = item->MusicTags())
            return *tagOf(*tags, column);
        return {};
    default:
        return {};
    }
}

int ResultColumnSortKey(TResultColumn column)
{
    return column < rcColumnCount ? kColumns[column].sortKey : -1;
}

// The key of the group column shown in this mode: 15 for mail, 22 for contacts, 3 otherwise.
int DefaultSortKey(quint8 mode)
{
    if (isMail(mode))
        return ResultColumnSortKey(rcEmailDupGroup);
    if (isContacts(mode))
        return ResultColumnSortKey(rcContactDupGroup);
    return ResultColumnSortKey(rcDupGroup);
}

namespace {

int pathSortKey(quint8 mode)
{
    if (isMail(mode))
        return ResultColumnSortKey(rcEmailPath);
    if (isContacts(mode))
        return ResultColumnSortKey(rcContactPath);
    return ResultColumnSortKey(rcPath);
}

} // namespace

// Returns false when nothing was sorted, which includes a negative key and a request that repeats
// the last sort; otherwise the status of SortResults.
bool EngineSortByKey(int key, TColumnSortOrder order, int viewRowCount)
{
    TScanEngine* engine = ScanEngine();
    if (!engine || key < 0)
        return false;
    const int count = engine->ItemCount();
    if (count == 0) {
        // Column and order are kept but the count becomes 0, so the same request sorts once the
        // list has items again.
        engine->SetLastSort(engine->LastSortColumn(), engine->LastSortOrder(), 0);
        return false;
    }
    // The sort is skipped only if key, order and both counts match. After sorting 100 items by key
    // 2, the same request with 100 view rows does nothing, while a view holding 0 rows sorts
    // again.
    if (key == engine->LastSortColumn() && order == engine->LastSortOrder() &&
        count == engine->LastSortCount() && viewRowCount == count)
        return false;
    engine->SetLastSort(key, order, count);
    return bool(engine->SortResults(key, order));
}

void EngineResort()
{
    TScanEngine* engine = ScanEngine();
    if (!engine)
        return;
    // A negative column means that no sort is remembered; the group column in ascending order then
    // stands in.
    const bool remembered = engine->LastSortColumn() >= 0;
    const int key = remembered ? engine->LastSortColumn() : DefaultSortKey(engine->CompareMode());
    const TColumnSortOrder order = remembered ? engine->LastSortOrder() : soAsc;
    // By group (also before the user sorted at all, as the header shows then), each group's
    // members by path: items a filter brings back were appended to the list, and a sort by group
    // alone would leave them after the others of their group.
    if (key == DefaultSortKey(engine->CompareMode()) && engine->ItemCount() > 0)
        engine->SortResults(pathSortKey(engine->CompareMode()), soAsc);
    // A resort always sorts: the list changed under the view.
    engine->SetLastSort(key, order, 0);
    // This second pass is stable, so equal groups keep the path order of the first, in descending
    // order too, because a comparison result of 0 stays 0 when negated. It also renumbers
    // SortGroup, so the shading follows the final order.
    EngineSortByKey(key, order, 0);
    engine->RecalcSummary();
}

int EngineItemCount()
{
    return ScanEngine() ? ScanEngine()->ItemCount() : 0;
}

int EngineRealItemCount()
{
    return ScanEngine() ? ScanEngine()->RealItemCount() : 0;
}

// Gives nullptr without an engine or for an index outside the list. The FileItem functions below
// accept that null, so the result can be passed on unchecked.
PFileItem EngineItem(int index)
{
    TScanEngine* engine = ScanEngine();
    return engine && engine->Files().ValidIndex(index) ? engine->Files()[index] : nullptr;
}

bool EngineItemValid(int index)
{
    return ScanEngine() && ScanEngine()->ItemValid(index);
}

bool EngineCheckRow(int index)
{
    return ScanEngine() && ScanEngine()->CheckRow(index);
}

bool EngineCheckProcessed(int index)
{
    return ScanEngine() && ScanEngine()->CheckProcessed(index);
}

// Walks the whole list on each call; 0 means no engine, no items or no item with a group.
quint32 EngineMaxDupGroup()
{
    quint32 highest = 0;
    if (TScanEngine* engine = ScanEngine())
        for (PFileItem item : engine->Files())
            highest = std::max(highest, item->DupGroup);
    return highest;
}

quint32 FileItemDupGroup(PFileItem item)
{
    return item ? item->DupGroup : 0;
}

bool FileItemSelected(PFileItem item)
{
    return item && item->fSelected;
}

bool FileItemProcessed(PFileItem item)
{
    return item && item->fProcessed;
}

bool FileItemRecycled(PFileItem item)
{
    return item && item->Recycled;
}

TMusicTagsInfo* FileItemMusicTags(PFileItem item)
{
    return item ? item->MusicTags() : nullptr;
}

QString FileItemName(PFileItem item)
{
    return item ? item->Name : QString();
}

qint64 FileItemSize(PFileItem item)
{
    return item ? item->Size : 0;
}

QDateTime FileItemModified(PFileItem item)
{
    return item ? item->ModifiedDateTime() : QDateTime();
}

quint8 FileItemMediaInfo(PFileItem item)
{
    return item ? item->MediaInfo : 0;
}

TFilterCategory FileItemCategory(PFileItem item)
{
    return item ? item->Category : fcOther;
}

QString FileItemFullName(PFileItem item)
{
    return item ? item->FullPath() : QString();
}

// Form 1 makes the path end in a slash and form 2 removes one: "/a/b" becomes "/a/b/" and "/a/b/"
// becomes "/a/b". The root "/" survives form 2 through the size check. Other forms return the path
// as stored.
QString FileItemPath(PFileItem item, int form)
{
    if (!item)
        return {};
    QString path = item->Path();
    if (form == 1 && !path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    else if (form == 2 && path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

void FileItemClearPlayLists(PFileItem item)
{
    // The test on ExtraIfAny leaves items without extra data alone.
    if (item && item->ExtraIfAny())
        item->Extra().PlayLists.reset();
}

void FileItemSetSelected(PFileItem item, bool value)
{
    if (item)
        TFileItem::SetSelected(item, value);
}

void FileItemSetProcessed(PFileItem item, bool value)
{
    if (item)
        TFileItem::SetProcessed(item, value);
}

void FileItemSetTargetPath(PFileItem item, const QString& path)
{
    if (item)
        TFileItem::SetTargetPath(item, path);
}

void FileItemSetActionGroup(PFileItem item, int group)
{
    if (item)
        item->SetActionGroup(group);
}

void FileItemSetActionType(PFileItem item, quint8 type)
{
    if (item)
        item->SetActionType(type);
}

void FileItemSetPath(PFileItem item, const QString& path)
{
    if (!item)
        return;
    QString folder = path;
    // All trailing slashes go, but the last remaining character stays: "/a//" is stored as "/a",
    // and "/" as "/".
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    item->SetPath(folder);
}

void FileItemSetName(PFileItem item, const QString& name)
{
    if (item)
        item->Name = name;
}

void FileItemSetRecycled(PFileItem item, bool value)
{
    if (item)
        item->Recycled = value;
}

// Addresses are compared by position, so the same ones in a different order do not match. An item
// without mail data counts as having default addresses, hence two such items are equal, whereas a
// null item equals nothing, not even another null.
bool FileItemSameAddresses(PFileItem a, PFileItem b)
{
    if (!a || !b)
        return false;
    static const TEmailInfo none;
    const TEmailInfo& x = a->Emails() ? *a->Emails() : none;
    const TEmailInfo& y = b->Emails() ? *b->Emails() : none;
    return x.Address1 == y.Address1 && x.Address2 == y.Address2 && x.Address3 == y.Address3;
}

void EngineLoadFromFile(const QString& fileName)
{
    TScanEngine* engine = ScanEngine();
    if (!engine)
        return;
    // The old results go before loading, and a failed load is cleared again so that no partly read
    // list remains.
    engine->ClearResults();
    if (!engine->LoadFromFile(fileName))
        engine->ClearResults();
}
