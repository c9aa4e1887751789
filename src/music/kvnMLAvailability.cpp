#include "music/kvnMLAvailability.h"

bool IsITunesInstalled()
{
    return false;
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
