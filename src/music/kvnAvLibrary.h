#pragma once

#include <QString>

// FFmpeg's libraries are opened on first use (kvnAvLibrary.cpp). True once all four are open;
// the first call opens them.
bool AvLibraryLoaded();
// Starts opening them on a thread of its own, once: a scan calls it before its walk, which then
// hides the time the loader takes (a quarter of a second on a desktop). A use before the opening
// is done waits for it.
void PreloadAvLibrary();
// Why they could not be opened (the loader's words); empty when they were.
QString AvLibraryError();
