#pragma once

#include "engine/scan/kvnScanEngineIntf.h"

#include <functional>

// What a cloud source asks of the live folder picker; the windows install the picker at start-up.
struct TLiveFolderRequest
{
    QString Title;
    QString Prompt;
    bool AllowCreate = false;
    IVirtualFSEnumerator* Enumerator = nullptr;
    IVirtualRemoteStorage* Remote = nullptr; // the source's connection state and last error
    IVirtualFolderRef InitialDir;
    TVirtualSelectDialogRefresh Refresh;
    bool OneLevel = true; // read one level at a time (else two: the level shown and the next)
};
using TLiveFolderPicker =
    std::function<bool(const TLiveFolderRequest& ARequest, IVirtualFolderRef& AUserDir)>;

void SetLiveFolderPicker(TLiveFolderPicker APicker);
TLiveFolderPicker GetLiveFolderPicker();
