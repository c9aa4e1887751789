#pragma once

#include "engine/results/kvnFileItem.h"

#include <QSet>

class TFileItemList;
class TScanEngine;

// The promise of every rule that picks copies: in each group at least one live (unprocessed) copy
// stays unticked, whatever was ticked before the rule (a loaded list, an earlier rule) and whatever
// the rule ticked. Made before the rule runs; when it goes, each group whose live copies are all
// ticked gets one unticked: a copy that was ticked already before the rule (the rule's own ticks
// are what was just asked for), else the first in list order. Empty folders are no copies of each
// other: in that mode nothing is changed.
class TOneCopyStaysUnticked
{
public:
    explicit TOneCopyStaysUnticked(TScanEngine& engine);
    ~TOneCopyStaysUnticked();
    TOneCopyStaysUnticked(const TOneCopyStaysUnticked&) = delete;
    TOneCopyStaysUnticked& operator=(const TOneCopyStaysUnticked&) = delete;

private:
    TScanEngine& fEngine;
    bool fActive;
    QSet<const TFileItem*> fTickedBefore;
};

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
