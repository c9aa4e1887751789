#pragma once

// What the settings and windows ask of the media libraries before anything is loaded.
// iTunes counts as there when its library file is found in the user's music folder; the other
// players and libraries do not exist on Linux, so their answers are false.
bool IsITunesInstalled();
bool IsIPhotoAvailable();
bool IsPhotosAvailable();
bool IsOutlookModeAvailable();
