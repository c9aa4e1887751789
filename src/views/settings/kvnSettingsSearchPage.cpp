// The settings window's File Search tab: scan filters and comparison options, shown, enabled and
// ticked by the scan mode.
#include "core/kvnSettings.h"
#include "music/kvnMediaLibrarySync.h"
#include "music/kvnMLAvailability.h"
#include "views/settings/kvnSettingsForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Media libraries that the duplicate view can be synchronised with; without one the option and
// its note stay hidden.
bool anyMediaLibrary()
{
    return IsAnyMediaLibraryAvailable();
}

} // namespace

// Builds the boxes and their handlers; which of them show, are enabled or are ticked in a given
// mode is settled by ApplyFileSearchVisibility and ApplyFileSearchEnabled. Both use the box
// pointers stored here without a null check, so this must have run before them.
QWidget* TfmSettings::CreateFileSearchPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabFileSearch"));
    auto* grid = new QGridLayout(page);
    auto* ltLeft = new QVBoxLayout;
    auto* ltRight = new QVBoxLayout;
    // The mode can hide a different number of boxes in each column. Without the top alignment, the
    // boxes left in the shorter column would spread over the full height.
    grid->addLayout(ltLeft, 0, 0, Qt::AlignTop);
    grid->addLayout(ltRight, 0, 1, Qt::AlignTop);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    // Ties a box to one flag: AddSetBox gets the set that holds the flag and SetScanOption as its
    // writer. Code that later changes the tick of such a box can therefore change the stored
    // option too.
    auto scan = [this](QVBoxLayout* column, const char* name, const char* text, const char* hint,
                       TKvnScanOption option) {
        return AddSetBox(column, name, QString::fromLatin1(text), QString::fromLatin1(hint),
                         Settings.ScanOptions, option, &TfmSettings::SetScanOption);
    };
    chkSkipTemp = scan(ltLeft, "chkSkipTemp", "Skip Temporary Files", "Excludes temporary files from search",
                       soSkipTemp);
    chkSkipSysApp = scan(ltLeft, "chkSkipSysApp", "Skip System and Application folders",
                         "Excludes system and application folders from search", soSkipSysAppFolders);
    chkSkipZero =
        scan(ltLeft, "chkSkipZero", "Skip Zero-Size Files", "Excludes files that have 0 size", soSkipZero);
    chkSkipCompressed =
        scan(ltLeft, "chkSkipCompressed", "Skip Compressed Files",
             "Search excludes files that the file system keeps compressed", soSkipCompressed);
    // Linux has symbolic links where the other system has junction points, and hard links of its own.
    chkSkipNtfsJunction = scan(ltLeft, "chkSkipNtfsJunction", "Skip Symbolic Links to Folders",
                               "Search does not follow symbolic links to folders", soSkipNtfsJunction);
    chkSkipNtfsHardLinks =
        scan(ltLeft, "chkSkipNtfsHardLinks", "Skip Hard Links",
             "Search excludes files that have more than one hard link", soSkipNtfsHardLinks);
    chkSkipMacApp = scan(ltLeft, "chkSkipMacApp", "Skip *.app folders (applications)",
                         "Search excludes Mac OS X Application folders (*.app)", soSkipMacApp);
    chkSkipRecycler = scan(ltLeft, "chkSkipRecycler", "Do NOT scan Trash",
                           "Excludes the Trash folders from search", soSkipRecycler);
    chkExcludeContainer =
        scan(ltLeft, "chkExcludeContainer", "Exclude Parent Folder",
             "Scans only subdirectories. Files from parent directory will be excluded from scan",
             soExcludeContainer);
    chkProtectSystemFiles = scan(ltLeft, "chkProtectSystemFiles", "Protect System Files",
                                 "System files are skipped during search", soProtectSystem);

    // The comparison boxes show what a mode compares; while a refresh runs they write nothing.
    auto compare = [this, ltRight](const char* name, const char* text, const char* hint,
                                   TKvnCompareOption option) {
        // The empty argument stands where chkShowDupInMediaLib passes a reader of the stored
        // value. These boxes have none, because their tick may differ from the stored option;
        // ApplyFileSearchEnabled sets it.
        return AddBox(ltRight, name, QString::fromLatin1(text), QString::fromLatin1(hint), {},
                      [this, option](bool on) {
                          // The setChecked calls in ApplyFileSearchEnabled fire this handler just
                          // as a click does. In mode 2 Include Filename is ticked though disabled,
                          // so without this test a refresh would store coFileName, and an untick
                          // in another mode would drop it.
                          if (!IsUpdating)
                              SetCompareOption(option, on);
                      });
    };
    chkIncludeFilename =
        compare("chkIncludeFilename", "Include Filename", "Search compares filenames", coFileName);
    chkIncludeExtension =
        compare("chkIncludeExtension", "Include Extension", "Search compares file extension", coExtension);
    chkIncludeFileSize =
        compare("chkIncludeFileSize", "Include File Size", "Search compares file size", coFileSize);
    chkIncludeEXIF = compare("chkIncludeEXIF", "Include EXIF tags (JPEG files)",
                             "Search compares EXIF tags (part of JPEG format)", coEXIF);
    chkScanSubdirs =
        scan(ltRight, "chkScanSubdirs", "Scan subdirectories", "Scans subdirectories", soScanSubdirs);
    // ApplyFileSearchVisibility derives the state of chkExcludeContainer from this tick, so a
    // toggle needs a new pass.
    connect(chkScanSubdirs, &QCheckBox::toggled, this, &TfmSettings::UpdateOptionsVisibility);
    chkIncludeHidden = scan(ltRight, "chkIncludeHidden", "Include Hidden Objects",
                            "Search includes hidden objects", soIncludeHidden);
    chkRemoveEmpty = scan(ltRight, "chkRemoveEmpty", "Remove Empty Folders",
                          "Empty folders are removed after duplicate processing is finished", soRemoveEmpty);
    // The same dependency holds here: chkRemoveZero can be used only while this box is ticked.
    connect(chkRemoveEmpty, &QCheckBox::toggled, this, &TfmSettings::UpdateOptionsVisibility);
    chkRemoveZero = scan(ltRight, "chkRemoveZero", "Also Remove Empty Files",
                         "Empty files are removed after duplicate processing is finished", soRemoveZero);
    chkIncludeLostGoogleDrive =
        scan(ltRight, "chkIncludeLostGoogleDrive", "Google Drive: show hidden folders",
             "Search includes Google Drive hidden folders", soLostGoogleDrive);
    // Built with AddBox instead of scan, because its handler has to update the change note as well
    // as store the option.
    chkShowDupInMediaLib = AddBox(
        ltRight, "chkShowDupInMediaLib", QStringLiteral("Show duplicates in media libraries"),
        QStringLiteral("Show duplicates in media libraries"),
        [] { return Settings.ScanOptions.contains(soShowDupInMediaLib); },
        [this](bool on) { chkShowDupInMediaLibChange(on); });
    return page;
}

// Besides showing and hiding, this changes ticks, and through them stored options. The order
// matters: a box that others depend on gets its final state before they read it, as chkRemoveEmpty
// does before chkRemoveZero.
void TfmSettings::ApplyFileSearchVisibility()
{
    const bool fileModes = IsMode({0, 1, 2, 3, 6, 7, 8, 10, 14});
    chkSkipTemp->show();
    chkSkipSysApp->show();
    chkSkipZero->show();
    chkSkipCompressed->setVisible(fileModes);
    chkSkipNtfsJunction->setVisible(fileModes);
    chkSkipNtfsHardLinks->setVisible(fileModes);
    chkSkipMacApp->hide();
    chkSkipRecycler->show();
    chkExcludeContainer->show();

    // Ticking runs the box's handler, so leaving the sub-folders also drops "Exclude Parent Folder".
    chkExcludeContainer->setEnabled(chkScanSubdirs->isChecked());
    // With sub-folders scanned, the tick simply follows the stored option. Once they are left out
    // the option is gone, so ticking "Scan subdirectories" again brings this box back enabled but
    // unticked.
    chkExcludeContainer->setChecked(chkScanSubdirs->isChecked() &&
                                    Settings.ScanOptions.contains(soExcludeContainer));

    // Narrower than fileModes: in modes 6, 7 and 8 the link and compression filters show, while
    // the system-file and hidden-object boxes do not.
    const bool localModes = IsMode({0, 1, 2, 3, 10, 14});
    chkProtectSystemFiles->setVisible(localModes);
    chkScanSubdirs->show();
    chkIncludeHidden->setVisible(localModes);
    const bool removeModes = IsMode({0, 1, 2, 3, 9, 10, 14});
    chkRemoveEmpty->setVisible(removeModes);
    // Mode 14 forces the option on and locks the box. setChecked signals only when the tick
    // changes, so SetScanOption is called as well, to store the option even if the box was ticked
    // already.
    if (IsMode({14})) {
        chkRemoveEmpty->setChecked(true);
        SetScanOption(soRemoveEmpty, true);
        chkRemoveEmpty->setEnabled(false);
    } else {
        SetBoxState(chkRemoveEmpty, Settings.ScanOptions.contains(soRemoveEmpty));
        chkRemoveEmpty->setEnabled(true);
    }
    chkRemoveZero->setVisible(removeModes);
    // Reads the tick settled just above. In mode 9 with "Remove Empty Folders" unticked, this box
    // is visible but disabled, and the next step clears it.
    chkRemoveZero->setEnabled(removeModes && (chkRemoveEmpty->isChecked() || IsMode({14})));
    if (!chkRemoveEmpty->isChecked())
        chkRemoveZero->setChecked(false);

    chkIncludeLostGoogleDrive->setVisible(IsMode({9}));
    // Needs both an available library and a fitting mode; modes 9 and 14, which do have the
    // removal boxes, are left out.
    chkShowDupInMediaLib->setVisible(anyMediaLibrary() && IsMode({0, 1, 2, 3, 6, 7, 8, 10}));
}

void TfmSettings::ApplyFileSearchEnabled()
{
    // A disabled comparison box shows what the mode does, never the stored option, which keeps its
    // value for the modes where it applies.
    struct Rule
    {
        QCheckBox* box;
        TKvnCompareOption option;
        bool enabled;
        // The tick to display while the box is disabled; ignored when enabled is true.
        bool shownWhenDisabled;
    };
    // Built anew on each call, because IsMode answers for the current mode. In mode 2 the filename
    // box is disabled but ticked, while the other three are enabled and follow their stored
    // options. In mode 14 all four are disabled and unticked.
    const Rule rules[] = {
        {chkIncludeFilename, coFileName, IsMode({0, 1, 3, 7, 9, 10, 11}), IsMode({2})},
        {chkIncludeExtension, coExtension, IsMode({0, 1, 2, 3, 7, 9, 10, 11}), false},
        {chkIncludeFileSize, coFileSize, IsMode({2, 3, 7, 9, 11}), false},
        {chkIncludeEXIF, coEXIF, IsMode({2}), false},
    };
    for (const Rule& rule : rules) {
        rule.box->setEnabled(rule.enabled);
        rule.box->setChecked(rule.enabled ? Settings.CompareOptions.contains(rule.option)
                                          : rule.shownWhenDisabled);
    }
}

void TfmSettings::chkShowDupInMediaLibChange(bool on)
{
    SetScanOption(soShowDupInMediaLib, on);
    // The note appears only when the option goes from off to on: with OldShowMediaValue false,
    // ticking shows it and unticking hides it again. If the old value was true, it stays hidden
    // either way.
    txtChangeNote->setVisible(on && on != OldShowMediaValue);
    txtChangeNote->setEnabled(true);
}
