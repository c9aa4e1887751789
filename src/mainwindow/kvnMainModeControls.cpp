// The controls each scan mode offers, as one table, and how the window applies a row.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/kvnMain.h"
#include "mainwindow/results/kvnMainResults.h"
#include "mainwindow/kvnModeControls.h"
#include "mainwindow/setup/kvnMainSetup.h"
#include "views/results/kvnFilePreview.h"

#include <array>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

namespace {

using P = TModeControls;

// Category buttons: 1 Archives, 2 Documents, 6 Other.
constexpr quint8 kNoArchivesDocumentsOther = (1u << 1) | (1u << 2) | (1u << 6);

// masks, read-only masks, sizes, preview, categories, disabled categories, undo, view switches
constexpr std::array<TModeControls, 15> kModes{{
    {true, false, true, P::pvByUserSetting, true, 0, true, true},                          // 0
    {true, false, true, P::pvByUserSetting, true, 0, true, true},                          // 1
    {true, false, true, P::pvByUserSetting, true, 0, true, true},                          // 2
    {true, true, true, P::pvByUserSetting, true, 0, true, true},                           // 3
    {false, false, false, P::pvClosed, false, 0, false, true},                             // 4
    {false, false, false, P::pvClosed, false, 0, false, true},                             // 5
    {false, false, true, P::pvWhenScannerCan, false, 0, false, true},                      // 6
    {false, false, true, P::pvByUserSetting, true, kNoArchivesDocumentsOther, true, true}, // 7
    {false, false, true, P::pvWhenScannerCan, false, 0, false, true},                      // 8
    {true, false, true, P::pvShown, true, 0, false, true},                                 // 9
    {true, false, true, P::pvByUserSetting, true, 0, true, true},                          // 10
    {true, false, true, P::pvShown, true, 0, false, true},                                 // 11
    {false, false, false, P::pvClosed, false, 0, false, true},                             // 12
    {false, false, false, P::pvClosed, false, 0, false, true},                             // 13
    {false, false, false, P::pvClosed, false, 0, true, false},                             // 14
}};

} // namespace

// The mode is the row number in the table. There are 15 rows, so modes 0 to 14 have their own, and
// a mode of 15 or more gets row 0 instead of reading past the end.
TModeControls ModeControlsFor(quint8 mode)
{
    return mode < kModes.size() ? kModes[mode] : kModes[0];
}

// Applies the mode's row to the setup page first, then to the result page. With modeChanged false
// an available preview keeps its present state, while one the mode cannot offer is closed in
// either case.
void TfmMain::ApplyModeControls(bool modeChanged)
{
    const quint8 mode = Settings.ComparisonMode();
    const TModeControls row = ModeControlsFor(mode);
    fSetup->ApplyModeControls(row, fDisabledUI);

    bool previewShown = true;
    switch (row.preview) {
    case TModeControls::pvByUserSetting:
    case TModeControls::pvShown:
        break;
    case TModeControls::pvWhenScannerCan:
        // Only modes 6 and 8 ask the scanner, so their preview button can differ from one call to
        // the next.
        previewShown = PhotoScannerCanDisplayItems();
        break;
    case TModeControls::pvClosed:
        previewShown = false;
        break;
    }
    fResults->PreviewButton()->setVisible(previewShown);
    if (!previewShown) {
        // Closing takes all four steps: the button is unticked, the image and file information are
        // cleared, the panel is hidden and the artwork takes its place.
        fResults->PreviewButton()->setChecked(false);
        TFilePreview::Instance().ClearFilePreview(fResults->PreviewImage(), fResults->FileInfo(), true);
        fResults->PreviewPanel()->hide();
        fResults->ShowPreviewArtwork();
    } else if (modeChanged) {
        // The preview comes back as the user left it.
        fResults->PreviewButton()->setChecked(Settings.ShowPreview);
        // setChecked() does not emit clicked(), so the click handler is called by hand to bring
        // the panel in line with the button.
        fResults->btnPreviewClick();
    }

    fResults->CategoryBar()->setVisible(row.categories);
    // Undo and the view switches are separate columns: mode 14 offers undo but no switches, mode 4
    // the switches but no undo.
    fUndo->Button()->setVisible(row.undo);
    fResults->TableSwitch()->setVisible(row.viewSwitches);
    fResults->GroupSwitch()->setVisible(row.viewSwitches);
    fItemCommands->SetForFileListTexts(mode);
    // Runs last, when the mode's buttons have already been shown or hidden.
    fResults->UpdateResultButtons();
}
