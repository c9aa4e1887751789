#include "music/kvnMLAvailability.h"

#include "music/kvnITunesXMLfs.h"
#include "platform/PosixFs.h"

bool IsITunesInstalled()
{
    // What stands for iTunes on Linux is its library file, carried over or written by other tools.
    const QString file = TiTunesXMLfs::LocateLibraryFile();
    return !file.isEmpty() && kvn::fs::exists(file);
}

bool IsIPhotoAvailable()
{
    return false;
}

bool IsPhotosAvailable()
{
    return false;
}

bool IsOutlookModeAvailable()
{
    return false;
}
