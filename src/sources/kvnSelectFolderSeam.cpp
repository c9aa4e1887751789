#include "sources/kvnSelectFolderSeam.h"

#include <QMutex>

namespace {
QMutex gSeamLock;
TLiveFolderPicker gPicker;
} // namespace

void SetLiveFolderPicker(TLiveFolderPicker APicker)
{
    QMutexLocker lock(&gSeamLock);
    gPicker = std::move(APicker);
}

TLiveFolderPicker GetLiveFolderPicker()
{
    QMutexLocker lock(&gSeamLock);
    return gPicker;
}
