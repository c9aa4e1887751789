#pragma once

// What the settings and windows ask of the media libraries before anything is loaded.
// None of these players or libraries exists on Linux, so each answer is false here.
bool IsITunesInstalled();
bool IsIPhotoAvailable();
bool IsPhotosAvailable();
bool IsOutlookModeAvailable();
