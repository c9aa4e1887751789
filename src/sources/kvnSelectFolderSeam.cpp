#include "sources/kvnSelectFolderSeam.h"

#include <QMutex>

namespace {
QMutex gLock;
TLiveFolderPicker gPicker;
} // namespace

void SetLiveFolderPicker(TLiveFolderPicker APicker)
{
    QMutexLocker lock(&gLock);
    gPicker = std::move(APicker);
}

TLiveFolderPicker GetLiveFolderPicker()
{
    QMutexLocker lock(&gLock);
    return gPicker;
}
