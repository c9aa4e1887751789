/*
 * Chooses the picture scanner for a mode: 8 gives Photos, 6 gives Iphoto, any other a null
 * pointer.
 */
#include "sources/kvnMailSources.h"
#include "sources/kvnScannerPictureIphoto.h"
#include "sources/kvnScannerPicturePhotos.h"

std::shared_ptr<TScannerPictureBase> TKvnMailSources::MakePictureScanner(quint8 mode)
{
    if (mode == 8)
        return std::make_shared<kvnScannerBase::TScannerPicturePhotos>();
    if (mode == 6)
        return std::make_shared<kvnScannerBase::TScannerPictureIphoto>();
    return nullptr;
}
