#include "music/ui/kvnMediaLibraryQuestion.h"

#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "music/ui/kvnMediaDialog.h"

#include <QCheckBox>

namespace {

TMediaLibraryQuestion::TShow& showHook()
{
    static TMediaLibraryQuestion::TShow show;
    return show;
}

} // namespace

TMediaLibraryQuestion::TMediaLibraryQuestion(QWidget* parent) : fParent(parent) {}

TMediaLibraryQuestion::~TMediaLibraryQuestion() = default;

void TMediaLibraryQuestion::SetShowForTests(TShow show)
{
    showHook() = std::move(show);
}

int TMediaLibraryQuestion::Ask(PFileItem item, bool isDelete)
{
    if (!FileItemInMediaLibrary(item))
        return kGo;
    if (!fDialog)
        fDialog = std::make_unique<TfmMediaDialog>(fParent);
    TfmMediaDialog& dialog = *fDialog;
    if (!(dialog.chkNotAsk->isChecked() && dialog.CheckButton >= 0)) {
        dialog.SetInfo(item->Name, item->MediaInfo, isDelete);
        if (showHook())
            showHook()(dialog);
        else
            dialog.exec();
    }
    switch (dialog.CheckButton) {
    case TfmMediaDialog::kCancel:
        fCancelled = true;
        return kCancelRest;
    case TfmMediaDialog::kUncheck:
        FileItemSetSelected(item, false);
        return kSkip;
    default:
        return kGo;
    }
}

std::function<void(PFileItem, TActionRun&)>
TMediaLibraryQuestion::Guard(std::function<void(PFileItem, TActionRun&)> step, bool isDelete)
{
    return [this, step = std::move(step), isDelete](PFileItem item, TActionRun& run) {
        if (fCancelled || Ask(item, isDelete) != kGo)
            return;
        step(item, run);
    };
}
