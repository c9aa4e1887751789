#pragma once

#include "engine/kvnFileItem.h"

class TFileItemList;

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

    const TFileItemList& fFiles;
    TSelectMethod fSelectMethod;
    quint8 fMode;
};
