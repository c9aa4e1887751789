#pragma once

#include "engine/results/kvnFileItem.h"

class TFileItemList;
class TScanEngine;

// "All on this File System": ticks every unticked, unprocessed item of the visible list whose folder
// lies on the same file system (device id) as the folder of the item at ItemIndex. A mount point
// would not do: the one holding "/" would take in every other file system mounted below it.
void SelectDuplicatesOnSameDevice(TScanEngine& engine, int ItemIndex);

// The order AutoSelect sorts the result list by: groups in number order, and inside a group the
// copy to keep first (the oldest, the newest, or the one with the original name; media-library
// members before plain copies). Made for one sort and dropped after it.
class TAutoSelectComp
{
public:
    TAutoSelectComp(const TFileItemList& files, TSelectMethod method, quint8 mode)
        : fFiles(files), fSelectMethod(method), fMode(mode)
    {}
    // Negative: Left first.
    int Compare(const TFileItem* Left, const TFileItem* Right) const;

private:
    int CompareOriginalName(const TFileItem* Left, const TFileItem* Right) const;
    static int CompareSongQuality(const TFileItem* Left, const TFileItem* Right);

    const TFileItemList& fFiles;
    TSelectMethod fSelectMethod;
    quint8 fMode;
};
