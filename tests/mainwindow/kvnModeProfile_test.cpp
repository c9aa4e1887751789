// The mode profile answers every question the window's parts used to answer by comparing mode
// numbers, for every mode.
#include "mainwindow/frame/kvnModeControls.h"

#include <gtest/gtest.h>
#include <QStringList>

namespace {

using P = TModeProfile;

// A question the window asks of a mode: as it was written against the mode number, and as the
// profile answers it.
struct ModeProfileQuestion
{
    // Printed with the mode number when the two answers differ, so it has to identify the row by
    // itself.
    const char* question;
    // The expected answer, worked out from the number alone and without consulting the profile.
    // The lambdas in the table capture nothing, which is what lets them convert to plain function
    // pointers.
    bool (*byNumber)(quint8 m);
    bool (*byProfile)(const TModeProfile& p);
};

// Each row states one set of modes twice, so a change to a mode's profile has to be matched on the
// number side. Sets that look alike can differ by a single mode: "undo" holds for 0 to 3, 7, 10
// and 14, while the one-pass trash row leaves out 14. Others are the same set written differently:
// the drop row excludes 4 to 9 and 11 to 13, which leaves 0 to 3, 10 and 14, just as the local
// picker row lists them.
const ModeProfileQuestion kModeProfileQuestions[] = {
    {"plain file scan", [](quint8 m) { return m <= 3; }, [](const P& p) { return p.fileScan; }},
    {"local folders", [](quint8 m) { return m <= 3 || m == 10; },
     [](const P& p) { return p.LocalFolders(); }},
    {"mail or contact store", [](quint8 m) { return m == 4 || m == 5 || m == 12 || m == 13; },
     [](const P& p) { return p.StoreItems(); }},
    {"mails", [](quint8 m) { return m == 4 || m == 12; }, [](const P& p) { return p.items == P::itMails; }},
    {"contacts", [](quint8 m) { return m == 5 || m == 13; },
     [](const P& p) { return p.items == P::itContacts; }},
    {"picture library", [](quint8 m) { return m == 6 || m == 8; },
     [](const P& p) { return p.PictureLibrary(); }},
    {"scanner acts on the items",
     [](quint8 m) { return m == 4 || m == 12 || m == 5 || m == 13 || m == 6 || m == 8; },
     [](const P& p) { return p.ScannerItems(); }},
    {"saved-list commands (before the plug-in check)",
     [](quint8 m) { return !(m == 4 || m == 5 || m == 6 || m == 8 || m == 12 || m == 13); },
     [](const P& p) { return !p.ScannerItems(); }},
    {"preview panel", [](quint8 m) { return m != 6 && m != 8 && m != 14; },
     [](const P& p) { return p.PreviewPanel(); }},
    {"folder results", [](quint8 m) { return m == 14; }, [](const P& p) { return p.FolderResults(); }},
    {"the result shown in the table only", [](quint8 m) { return m == 14; },
     [](const P& p) { return !p.controls.viewSwitches; }},
    {"songs: the bitrate rules", [](quint8 m) { return m == 3 || m == 7; },
     [](const P& p) { return p.items == P::itSongs; }},
    {"music tags and masks", [](quint8 m) { return m == 3; }, [](const P& p) { return p.musicTags; }},
    {"master folders", [](quint8 m) { return m == 10; }, [](const P& p) { return p.masterFolders; }},
    {"cloud folders", [](quint8 m) { return m == 9 || m == 11; },
     [](const P& p) { return p.CloudFolders(); }},
    {"Google Drive", [](quint8 m) { return m == 9; },
     [](const P& p) { return p.cloud == P::clGoogleDrive; }},
    {"Dropbox", [](quint8 m) { return m == 11; }, [](const P& p) { return p.cloud == P::clDropbox; }},
    {"iPhoto library", [](quint8 m) { return m == 6; }, [](const P& p) { return p.library == P::lbIPhoto; }},
    {"iTunes library", [](quint8 m) { return m == 7; }, [](const P& p) { return p.library == P::lbITunes; }},
    {"folders from the plug-in's picker", [](quint8 m) { return m == 7 || m == 9 || m == 11; },
     [](const P& p) { return p.folders == P::fdPlugin; }},
    {"folders from the store picker", [](quint8 m) { return m == 4 || m == 5 || m == 12 || m == 13; },
     [](const P& p) { return p.folders == P::fdStore; }},
    {"folders from the local picker", [](quint8 m) { return m <= 3 || m == 10 || m == 14; },
     [](const P& p) { return p.folders == P::fdLocal; }},
    {"folders dropped on the lists", [](quint8 m) { return !((m >= 4 && m <= 9) || (m >= 11 && m <= 13)); },
     [](const P& p) { return p.FolderDrop(); }},
    {"undo", [](quint8 m) { return m <= 3 || m == 7 || m == 10 || m == 14; },
     [](const P& p) { return p.controls.undo; }},
    {"one pass to the trash, undo reminder on close", [](quint8 m) { return m <= 3 || m == 7 || m == 10; },
     [](const P& p) { return p.fileActions; }},
    {"media-library membership", [](quint8 m) { return !QList<quint8>{4, 5, 8, 9, 11, 12, 13}.contains(m); },
     [](const P& p) { return p.libraryMembership; }},
    {"the store deletes in one batch", [](quint8 m) { return m == 4 || m == 12; },
     [](const P& p) { return p.batchStoreDelete; }},
    {"the wizard", [](quint8 m) { return m <= 3; }, [](const P& p) { return p.fileScan; }},
};

// The settings keys of step 1's two lists as the window named them per mode (no master
// selection).
QStringList modeProfileOldListKeys(quint8 m)
{
    // The include key comes first and the exclude key second; the order matters because the lists
    // are compared element by element.
    switch (m) {
    case 4:
    case 5:
    case 12:
    case 13:
        // Store modes have no keys; the empty list matches a profile whose includeKey is null.
        return {};
    case 6:
        return {"IncludePathsPhoto", "ExcludePathsPhoto"};
    case 7:
        return {"IncludePathsITunes", "ExcludePathsITunes"};
    case 8:
        return {"IncludePathsPhotoS", "ExcludePathsPhotoS"};
    case 9:
        return {"IncludePathsGoogleClds", "ExcludePathsGoogleClds"};
    case 10:
        // Here the first list holds the master folders and the second the folders to search, so
        // the pair is not an include and exclude pair as in the other modes.
        return {"MasterPathsMasterMode", "SearchPathsMasterMode"};
    case 11:
        return {"IncludePathsDropBoxClds", "ExcludePathsDropBoxClds"};
    // Reached by modes 0 to 3 and 14, which therefore share one pair of lists. A new mode without
    // its own case would land here too.
    default:
        return {"IncludePaths", "ExcludePaths"};
    }
}

// Runs every question against every known mode, then against numbers outside the table. The checks
// are EXPECTs, so one run reports all the mismatches and not just the first.
TEST(ModeProfile, everyModeAnswersAsTheWindowsModeNumberComparisonsDid)
{
    for (quint8 mode = 0; mode < kScanModeCount; ++mode) {
        const TModeProfile profile = ModeProfileFor(mode);
        // The mode is cast to int for the message, because a quint8 would be streamed as a
        // character.
        for (const ModeProfileQuestion& q : kModeProfileQuestions)
            EXPECT_EQ(q.byProfile(profile), q.byNumber(mode)) << "mode " << int(mode) << ": " << q.question;
        // A null includeKey stands for a mode without lists, and excludeKey is then not looked at.
        // A profile that sets includeKey must set excludeKey as well, or the comparison with the
        // two expected names fails.
        const QStringList keys = profile.includeKey ? QStringList{QLatin1String(profile.includeKey),
                                                                  QLatin1String(profile.excludeKey)}
                                                    : QStringList{};
        EXPECT_EQ(keys, modeProfileOldListKeys(mode)) << "mode " << int(mode);
    }
    // A mode the table does not know is taken as mode 0.
    for (quint8 unknown : {quint8(kScanModeCount), quint8(255)}) {
        // Tried with the first number past the table and with the largest a quint8 can hold. The
        // expected side is asked about mode 0, not about the unknown number: for 255 the "plain
        // file scan" comparison m <= 3 would give false, while the profile has to answer true.
        const TModeProfile profile = ModeProfileFor(unknown);
        for (const ModeProfileQuestion& q : kModeProfileQuestions)
            EXPECT_EQ(q.byProfile(profile), q.byNumber(0)) << "mode " << int(unknown) << ": " << q.question;
    }
}

} // namespace
