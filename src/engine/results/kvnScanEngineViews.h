#pragma once

#include "engine/results/kvnFileItem.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <QString>
#include <QVector>

// The engine's side of the result views: the columns of a view per scan mode, the text of a cell,
// the sort a column click asks for, the item accessors through which the windows read and write
// items, and the list operations behind the view commands. The views (views/) fill themselves
// from these; nothing here knows a widget. Like every engine interface procedure, each does
// nothing or answers the neutral value without an engine.

// Every column a result view can have, in the order of the group grid's column fields.
enum TResultColumn : quint8
{
    rcCheck,
    rcFileName,
    rcPath,
    rcSize,
    rcDupGroup,
    rcModified,
    rcTitle,
    rcArtist,
    rcAlbum,
    rcTrack,
    rcYear,
    rcGenre,
    rcDuration,
    rcBitRate,
    rcEmailPath,
    rcEmailSize,
    rcEmailDupGroup,
    rcEmailFrom,
    rcEmailTo,
    rcEmailSubject,
    rcEmailReceived,
    rcContactPath,
    rcContactSize,
    rcContactDupGroup,
    rcContactModified,
    rcContactName,
    rcITunes,
    rcIPhotoWMP,
    rcContactAddress1,
    rcContactAddress2,
    rcContactAddress3,
    rcMasterIcn,
    rcColumnCount
};

// What decides the columns of a view besides the mode.
struct TResultColumnOptions
{
    quint8 mode = 0;
    bool tableView = false;      // the main window's table (mode 14 shows name and date only)
    bool showMediaLib = false;   // library membership columns
    bool musicAvailable = false; // mode 3, or a plug-in with music tags
    quint8 musicCompared = 0;    // bit i: tag i takes part in the comparison (always shown)
    quint8 musicRequested = 0;   // bit i: the user asked for the column of tag i
    // The settings and the current plug-in of the process.
    static TResultColumnOptions Current(bool tableView, quint8 musicRequested);
};

// The columns of a view in display order, the check column first.
QVector<TResultColumn> ResultColumns(const TResultColumnOptions& options);
QString ResultColumnHeader(TResultColumn column);
// The header as the mode shows it: the empty folders mode lists folders, and names them so.
QString ResultColumnHeader(TResultColumn column, quint8 mode);
// Designed widths in pixels at 96 dpi.
int ResultColumnWidth(TResultColumn column);
// Columns whose cells draw bold (the sizes).
bool ResultColumnBold(TResultColumn column);
// Radio cells: the contact addresses.
bool ResultColumnRadio(TResultColumn column);

// The shown text of a cell; empty for the check and master columns. dateFormat is the program's
// date format with time (GetDateTimeFormatString(true)), asked once per fill by the caller.
QString ResultCellText(const TFileItem* item, TResultColumn column, const QString& dateFormat);
// The moment behind a date cell (a file's or contact's change, a mail's arrival); invalid for every
// other column and for a date the item lacks.
QDateTime ResultCellTime(const TFileItem* item, TResultColumn column);
// The comparer column (TScanEngine::SortResults) of a view column; -1 for the check column.
int ResultColumnSortKey(TResultColumn column);
// The column a view sorts by when it has never been sorted: the group column of the mode.
int DefaultSortKey(quint8 mode);

// Sorts the result list by a comparer column unless the list is already in that order: same
// column, order and item count as last time, and the view showing every item (viewRowCount).
// True when the list was sorted.
bool EngineSortByKey(int key, TColumnSortOrder order, int viewRowCount);
// Sorts by the remembered column and order (or the default), then recounts the summary.
void EngineResort();

// Item access. Each answers the neutral value for no item.
int EngineItemCount();
int EngineRealItemCount();
PFileItem EngineItem(int index);
bool EngineItemValid(int index);
bool EngineCheckRow(int index);
bool EngineCheckProcessed(int index);
quint32 EngineMaxDupGroup();
quint32 FileItemDupGroup(PFileItem item);
bool FileItemSelected(PFileItem item);
bool FileItemProcessed(PFileItem item);
bool FileItemRecycled(PFileItem item);
TMusicTagsInfo* FileItemMusicTags(PFileItem item);
QString FileItemName(PFileItem item);
qint64 FileItemSize(PFileItem item);
QDateTime FileItemModified(PFileItem item);
quint8 FileItemMediaInfo(PFileItem item);
TFilterCategory FileItemCategory(PFileItem item);
QString FileItemFullName(PFileItem item);
// Form 1: with a trailing "/"; form 2: without one (the root stays "/"); else as stored.
QString FileItemPath(PFileItem item, int form);
void FileItemClearPlayLists(PFileItem item);
void FileItemSetSelected(PFileItem item, bool value);
void FileItemSetProcessed(PFileItem item, bool value);
void FileItemSetTargetPath(PFileItem item, const QString& path);
void FileItemSetActionGroup(PFileItem item, int group);
void FileItemSetActionType(PFileItem item, quint8 type);
void FileItemSetPath(PFileItem item, const QString& path);
void FileItemSetName(PFileItem item, const QString& name);
void FileItemSetRecycled(PFileItem item, bool value);
bool FileItemSameAddresses(PFileItem a, PFileItem b);

// Loads a saved list in place of the result; a failed load leaves an empty result, no message.
void EngineLoadFromFile(const QString& fileName);
