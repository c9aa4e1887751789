// The resolve assistant's side of the main window: its answer is turned into a selection and one
// file action.
#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/dialogs/kvnDuplicatesResolveWizard.h"
#include "views/dialogs/kvnUndoForm.h"
#include "views/dialogs/kvnWizard.h"

#include <QScopeGuard>

void TMainItemCommands::bResolveWizardClick()
{
    fContext->scan.RunTimer().Defer([this] { LaunchResolveWizard(); });
}

void TMainItemCommands::LaunchResolveWizard()
{
    fContext->scan.RunTimer().SetEnabled(false);
    // The assistant resolves files found on this computer.
    if (EngineItemCount() <= 0 || !CurrentModeProfile().LocalFolders())
        return;
    fContext->undo.StopClearTimer();
    TSelectMethod select = smSelectAllLeaveOldest;
    TResolveMethod resolve = rmDeleteDuplicates;
    if (!TfmDuplicatesResolveWizard::ShowResolveAssistant(select, resolve))
        return;
    switch (select) {
    case smSelectAllLeaveOldest:
        fContext->selection.miUnSelectClick();
        fContext->selection.miLeaveOldestClick();
        break;
    case smSelectAllLeaveNewest:
        fContext->selection.miUnselectAllClick();
        fContext->selection.miLeaveNewestClick();
        break;
    default:
        break; // the user's own selection stays
    }
    // The actions take their choices from the settings the assistant stored, not from their windows.
    TMainFileCommands& files = fContext->fileCommands;
    files.SetAssistantRun(true);
    const auto reset = qScopeGuard([&files] { files.SetAssistantRun(false); });
    switch (resolve) {
    case rmDeleteDuplicates:
        files.DeleteSelected();
        break;
    case rmMoveDuplicates:
        files.MoveSelected();
        break;
    case rmRenameDuplicates:
        files.RenameSelected();
        break;
    case rmCreateSymbolicLinks:
        // Symbolic links need no privilege here.
        files.ReplaceWithSymbolicLinks();
        break;
    }
}
