#pragma once

#include "platform/Result.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// Records and enumerations that the engine shares with its callers.

enum TFilterCategory : quint8 { fcAllFiles, fcArchives, fcDocuments, fcMusic, fcPictures, fcVideo, fcOther };

// smSelectAllLeaveBestSong keeps the best copy of a song: a lossless one first, then the highest
// bit rate, then the original name.
enum TSelectMethod {
    smSelectAllLeaveOldest,
    smSelectAllLeaveNewest,
    smSelectAllLeaveOriginalName,
    smSelectAll,
    smSelectAllLeaveBestSong
};

enum TScanStatus { ssNone, ssScanning, ssProcessing, ssBuildingList, ssStopping };

enum TColumnSortOrder { soAsc, soDesc };

enum TFileItemAction : quint8 { faDelete, faRecycle, faMove, faRename, faCreateLink };
// What an item's ActionType holds when no action was done on it.
constexpr quint8 kNoFileItemAction = 255;

enum TScanEngineStatus { esScanning, esScanningCloud, esProcessing, esProcessingCloud, esBuildingList, esStopping };

struct TMusicTagsInfo
{
    QString Title, Artist, Album, Track, Year, Genre, Duration, BitRate;
};
using PMusicTagsInfo = TMusicTagsInfo*;

struct TEmailInfo
{
    QString From, To_, Subject, Address1, Address2, Address3;
    QDateTime ReceivedDate;
    int OutlookIndex = 0;
};
using PEmailInfo = TEmailInfo*;

// File times saved before an action, so that undo can put them back.
struct TFileDateTimeInfo
{
    QDateTime CreationTime, LastAccessTime, LastWriteTime;
    // The exact values put back on Linux (the date-times above hold milliseconds only) and the
    // permission bits, which a copy made from another file would otherwise take from that file.
    qint64 AccessedNs = 0, ModifiedNs = 0;
    quint32 Mode = 0;
};
using PFileDateTimeInfo = TFileDateTimeInfo*;

struct TScanEngineSummaryInfo
{
    int TotalFiles = 0;     // files seen by the walk
    int OriginalFiles = 0;  // groups: one original per group
    qint64 OriginalSize = 0;
    int DuplicateFiles = 0; // items beyond the first of each group
    qint64 DuplicateSize = 0;
};

struct TExportInfo
{
    TScanEngineSummaryInfo Info;
    QStringList Dirs;
};

// The snapshot of the scan progress handed to the windows.
struct TScanEngineStatusInfo
{
    bool Cancel = false;
    QString Path;
    quint8 PercentComplete = 0;
    int FilesScanned = 0;
    TScanEngineStatus EngineStatus = esScanning;
    int TimeRemainingInSeconds = -1; // -1: unknown
};

// The same figures for the picture-library scanners and the windows.
struct TSummaryInfo
{
    int TotalItemsCount = 0;
    int OriginalItemsCount = 0;
    qint64 OriginalItemsSize = 0;
    int DuplicateItemsCount = 0;
    qint64 DuplicateItemsSize = 0;
};

struct TScanInfo
{
    QString ScanPath;
    int PercentComplete = 0;
    int ItemsScanned = 0;
    TScanStatus Status = ssNone;
};

using TFinishEvent = std::function<void(const TScanEngineSummaryInfo& Info)>;
// When set, the next scan takes exactly these files instead of walking folders. A list that
// cannot be had (a broken workbook, say) is an error that says why; the scan then lists nothing.
using TImportProc = std::function<kvn::Result<QStringList>()>;
