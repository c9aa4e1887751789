// The window's layout after a change of its size: the folder lists, the result page (its preview
// panel and category captions).
#include "core/kvnSettings.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/setup/kvnMainSetup.h"

#include <QScopeGuard>

void TfmMain::FormResize()
{
    if (fInFormResize || fExiting)
        return;
    fInFormResize = true;
    const auto done = qScopeGuard([this] { fInFormResize = false; });
    fSetup->ReinitDirectoryControlsView(false);
    if (fResults->PreviewPanel() && fResults->PreviewPanel()->isVisible())
        fResults->AlignPreviewPanel();
    fResults->AlignCategoryButtons();
}
