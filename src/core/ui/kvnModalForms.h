#pragma once

#include <functional>

// How modal windows cooperate with the main window. An application-wide watch sees every modal
// window (QDialog::exec, QMessageBox, modal progress windows, ...) as it is shown and hidden:
//  - before it appears, the file preview hides what it draws over the main window and the main
//    window is brought back when it was minimised or hidden, so the dialog never stands alone;
//  - while any is open, GetModalFormCount() is above 0 and the dialog-open flag is set;
//  - after each one closes, the preview is refreshed.
// The main window itself never counts. GUI thread only.

// Starts the watch; idempotent. Start-up runs it once.
void InstallModalFormWatch();
// Stops it (tests).
void RemoveModalFormWatch();

// Number of modal windows other than the main window that are shown now.
int GetModalFormCount();

// True while a window other than the main window is open as a dialog: set when a modal window
// appears, cleared when the last one goes or any window but the main window closes; the search
// filter window and the preview set and clear it themselves too.
bool DialogOpenFlag();
void SetDialogOpenFlag(bool value);

// What the file preview does around modal windows; the preview installs these (empty: nothing).
struct TModalFormHooks
{
    std::function<void()> HidePreviewWindow; // before a modal window appears
    std::function<void()> UpdatePreview;     // after one has closed
};
void SetModalFormHooks(TModalFormHooks hooks);

// Brings the main window to the front, restored when it was minimised or hidden.
void RestoreMainWindow();
