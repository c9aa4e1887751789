// What each scan mode is and which controls it offers, as tables, and how the frame applies a
// mode's controls.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineForward.h"
#include "mainwindow/commands/kvnMainItemCommands.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/frame/kvnMainFrame.h"
#include "mainwindow/frame/kvnModeControls.h"
#include "mainwindow/kvnMainContext.h"
#include "mainwindow/results/kvnMainResults.h"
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
constexpr std::array<TModeControls, kScanModeCount> kModes{{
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

using M = TModeProfile;

// items, folders, library, cloud, file scan, master folders, music tags, file actions, library
// membership, batch store delete, the lists' settings keys; the controls come from the table above
// clang-format off
constexpr std::array<TModeProfile, kScanModeCount> kProfiles{{
    {M::itFiles, M::fdLocal, M::lbNone, M::clNone, true, false, false, true, true, false,
     "IncludePaths", "ExcludePaths", {}}, // 0
    {M::itFiles, M::fdLocal, M::lbNone, M::clNone, true, false, false, true, true, false,
     "IncludePaths", "ExcludePaths", {}}, // 1
    {M::itFiles, M::fdLocal, M::lbNone, M::clNone, true, false, false, true, true, false,
     "IncludePaths", "ExcludePaths", {}}, // 2
    {M::itSongs, M::fdLocal, M::lbNone, M::clNone, true, false, true, true, true, false,
     "IncludePaths", "ExcludePaths", {}}, // 3
    {M::itMails, M::fdStore, M::lbNone, M::clNone, false, false, false, false, false, true,
     nullptr, nullptr, {}}, // 4
    {M::itContacts, M::fdStore, M::lbNone, M::clNone, false, false, false, false, false, false,
     nullptr, nullptr, {}}, // 5
    {M::itPictures, M::fdNone, M::lbIPhoto, M::clNone, false, false, false, false, true, false,
     "IncludePathsPhoto", "ExcludePathsPhoto", {}}, // 6
    {M::itSongs, M::fdPlugin, M::lbITunes, M::clNone, false, false, false, true, true, false,
     "IncludePathsITunes", "ExcludePathsITunes", {}}, // 7
    {M::itPictures, M::fdNone, M::lbPhotos, M::clNone, false, false, false, false, false, false,
     "IncludePathsPhotoS", "ExcludePathsPhotoS", {}}, // 8
    {M::itFiles, M::fdPlugin, M::lbNone, M::clGoogleDrive, false, false, false, false, false, false,
     "IncludePathsGoogleClds", "ExcludePathsGoogleClds", {}}, // 9
    {M::itFiles, M::fdLocal, M::lbNone, M::clNone, false, true, false, true, true, false,
     "MasterPathsMasterMode", "SearchPathsMasterMode", {}}, // 10
    {M::itFiles, M::fdPlugin, M::lbNone, M::clDropbox, false, false, false, false, false, false,
     "IncludePathsDropBoxClds", "ExcludePathsDropBoxClds", {}}, // 11
    {M::itMails, M::fdStore, M::lbNone, M::clNone, false, false, false, false, false, true,
     nullptr, nullptr, {}}, // 12
    {M::itContacts, M::fdStore, M::lbNone, M::clNone, false, false, false, false, false, false,
     nullptr, nullptr, {}}, // 13
    {M::itFolders, M::fdLocal, M::lbNone, M::clNone, false, false, false, false, true, false,
     "IncludePaths", "ExcludePaths", {}}, // 14
}};
// clang-format on

} // namespace

// The mode number is the index, so the table's rows must stay in mode order, and a new mode needs
// its row at its own place. The row comes back by value, so a caller may change its copy without
// touching the table.
TModeControls ModeControlsFor(quint8 mode)
{
    // With 15 rows, mode 14 is the last one found; mode 15 or 200 fails the test and gets row 0
    // instead of reading past the end.
    return mode < kModes.size() ? kModes[mode] : kModes[0];
}

// Joins the two tables into one answer: the profile row says what the mode is, and its controls
// member is filled from the controls table here. Both tables are indexed by the same number and
// must keep the same order.
TModeProfile ModeProfileFor(quint8 mode)
{
    // The number is corrected once, before both lookups, so the profile and its controls come from
    // the same mode.
    if (mode >= kProfiles.size())
        mode = 0;
    TModeProfile profile = kProfiles[mode];
    // The profile rows leave controls at its defaults, which offer masks, sizes, categories and
    // undo. Without this line the mail mode 4 would claim all of them, although its row in the
    // controls table switches them off.
    profile.controls = kModes[mode];
    return profile;
}

// Reads the settings on each call, so a profile kept across a mode change still describes the old
// mode. Code that compares before and after, as btnSettingsClick does, must take the old profile
// first.
TModeProfile CurrentModeProfile()
{
    return ModeProfileFor(Settings.ComparisonMode());
}

// The mode is read from the settings and not passed in, so the settings must hold the new mode
// before the call. CheckMode hands over its loadSettings flag as modeChanged, which decides
// whether the preview button is set again from the user's setting.
void TMainFrame::ApplyModeControls(bool modeChanged)
{
    const quint8 mode = Settings.ComparisonMode();
    const TModeControls row = ModeControlsFor(mode);
    fContext->setup.ApplyModeControls(row, Locked());

    bool previewShown = true;
    // Ends in one yes or no for the button. The first two cases leave the starting value true and
    // are treated alike from here on; the picture modes 6 and 8 ask the scanner.
    switch (row.preview) {
    case TModeControls::pvByUserSetting:
    case TModeControls::pvShown:
        break;
    case TModeControls::pvWhenScannerCan:
        previewShown = PhotoScannerCanDisplayItems();
        break;
    case TModeControls::pvClosed:
        previewShown = false;
        break;
    }
    TMainResults& results = fContext->results;
    results.PreviewButton()->setVisible(previewShown);
    // Hiding the button alone would leave an open preview with no way to close it, so the button
    // is released, the shown file cleared and the panel hidden as well. Settings.ShowPreview is
    // not assigned here, so the other branch can still read the user's choice when a mode with a
    // preview returns.
    if (!previewShown) {
        results.PreviewButton()->setChecked(false);
        TFilePreview::Instance().ClearFilePreview(results.PreviewImage(), results.FileInfo(), true);
        results.PreviewPanel()->hide();
        results.ShowPreviewArtwork();
    } else if (modeChanged) {
        // The preview comes back as the user left it.
        results.PreviewButton()->setChecked(Settings.ShowPreview);
        // setChecked does not send the clicked signal, so the click handler is called by hand to
        // make the panel follow the button.
        results.btnPreviewClick();
    }

    // The flags are independent: mode 14 hides the category bar but keeps undo, while mode 9 does
    // the reverse.
    results.CategoryBar()->setVisible(row.categories);
    fContext->undo.Button()->setVisible(row.undo);
    // The two switches share one flag, since choosing between views needs both. Mode 14 is the one
    // row that turns them off.
    results.TableSwitch()->setVisible(row.viewSwitches);
    results.GroupSwitch()->setVisible(row.viewSwitches);
    fContext->itemCommands.SetForFileListTexts(mode);
    results.UpdateResultButtons();
}
