// The scan wizard's and the resolve assistant's side of the main window: the windows are
// installed here, and the assistant's answer is turned into a selection and one file action.
#include "mainwindow/commands/kvnMainWizard.h"

#include "core/kvnSettings.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/scan/kvnMainScan.h"
#include "views/dialogs/kvnDuplicatesResolveWizard.h"
#include "views/dialogs/kvnUndoForm.h"
#include "views/dialogs/kvnWizard.h"

#include <QScopeGuard>

void InstallWizardWindows()
{
    TfmUndo::Install();
    TfmWizard::SetMainWindow({[] {
                                  if (fmMain)
                                      fmMain->Results().CheckColumns();
                              },
                              [] {
                                  if (fmMain)
                                      fmMain->Setup().ShowDropWarningSysApp();
                              }});
    TMainHelp::SetScanWizard([]() -> std::optional<TMainHelp::TScanWizardAnswer> {
        QString masks;
        QString folders;
        if (!TfmWizard::ShowScanWizard(masks, folders))
            return std::nullopt;
        return TMainHelp::TScanWizardAnswer{masks, folders};
    });
    TMainHelp::SetResolveAssistant([] {
        if (fmMain)
            fmMain->ItemCommands().bResolveWizardClick();
    });
}

void TMainItemCommands::bResolveWizardClick()
{
    fContext->window.Scan().RunTimer().Defer([this] { LaunchResolveWizard(); });
}

void TMainItemCommands::LaunchResolveWizard()
{
    TfmMain& window = fContext->window;
    window.Scan().RunTimer().SetEnabled(false);
    // The assistant resolves files found on this computer.
    if (EngineItemCount() <= 0 || !CurrentModeProfile().LocalFolders())
        return;
    window.Undo().StopClearTimer();
    TSelectMethod select = smSelectAllLeaveOldest;
    TResolveMethod resolve = rmDeleteDuplicates;
    if (!TfmDuplicatesResolveWizard::ShowResolveAssistant(select, resolve))
        return;
    switch (select) {
    case smSelectAllLeaveOldest:
        window.Selection().miUnSelectClick();
        window.Selection().miLeaveOldestClick();
        break;
    case smSelectAllLeaveNewest:
        window.Selection().miUnselectAllClick();
        window.Selection().miLeaveNewestClick();
        break;
    default:
        break; // the user's own selection stays
    }
    // The actions take their choices from the settings the assistant stored, not from their windows.
    TMainFileCommands& files = window.FileCommands();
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
