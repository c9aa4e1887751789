// The scan wizard's and the resolve assistant's side of the main window: the windows are
// installed here, and the assistant's answer is turned into a selection and one file action.
#include "mainwindow/kvnMainWizard.h"

#include "mainwindow/kvnMain.h"
#include "views/kvnWizard.h"

void InstallWizardWindows()
{
    TfmWizard::SetMainWindow({[] {
                                  if (fmMain)
                                      fmMain->CheckColumns();
                              },
                              [] {
                                  if (fmMain)
                                      fmMain->ShowDropWarningSysApp();
                              }});
    TfmMain::SetScanWizard([]() -> std::optional<TfmMain::TScanWizardAnswer> {
        QString masks;
        QString folders;
        if (!TfmWizard::ShowScanWizard(masks, folders))
            return std::nullopt;
        return TfmMain::TScanWizardAnswer{masks, folders};
    });
}
