#pragma once

#include <QString>

// FFmpeg's libraries are opened on first use (kvnAvLibrary.cpp). True once all four are open;
// the first call opens them.
bool AvLibraryLoaded();
// Why they could not be opened (the loader's words); empty when they were.
QString AvLibraryError();
