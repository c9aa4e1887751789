// The selection menu's media-library rules: offered while library membership is shown, in the
// modes whose files can be library members, each only when its library exists.
#include "engine/actions/kvnMediaLibSync.h"
#include "engine/scan/kvnScanEngineIntf.h"
#include "mainwindow/kvnMain.h"
#include "MainWindowFixture.h"
#include "music/kvnMediaLibrarySync.h"
#include "support/ITunesLibraryBuilder.h"
#include "support/RhythmboxLibraryBuilder.h"
#include "support/WriteFile.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QMenu>

namespace {

// Writes library files into the temporary folder, installs them and reads back which media entries
// the selection menu then offers.
class MediaMenu : public MainWindowFixture
{
protected:
    void TearDown() override
    {
        // The libraries are set through free functions and would outlast the window, so they are
        // taken away here. The hooks are cleared again after the empty paths are installed, so
        // they end as null whatever the installing does to them.
        SetMediaLibrarySync(nullptr);
        SetMediaLibraryLookup(nullptr);
        InstallMediaLibraries(TMediaLibraryPaths{});
        SetMediaLibrarySync(nullptr);
        SetMediaLibraryLookup(nullptr);
        MainWindowFixture::TearDown();
    }

    void libraries(bool iTunes, bool player)
    {
        TMediaLibraryPaths paths;
        paths.ITunesLibraryFile = folders.path() + QStringLiteral("/lib/iTunes Music Library.xml");
        paths.RhythmboxFolder = folders.path() + QStringLiteral("/lib/rhythmbox");
        // Creates lib as well, which the iTunes file needs. The folder is there even when no
        // player library is wanted, so the cases without one also show that an empty folder does
        // not count.
        ASSERT_TRUE(QDir().mkpath(paths.RhythmboxFolder));
        if (iTunes)
            kvntest::WriteFile(paths.ITunesLibraryFile, kvntest::ITunesLibraryText({}, {}).toUtf8());
        if (player)
            kvntest::WriteFile(paths.RhythmboxFolder + QStringLiteral("/rhythmdb.xml"),
                               kvntest::RhythmdbText({}).toUtf8());
        // Comes after the writing, so the files are in place when the libraries are looked for.
        InstallMediaLibraries(paths);
    }

    // The media entries of the menu and the entry in front of the first of them.
    QStringList mediaEntries(quint8 mode)
    {
        // The mode has to be set before the menu is set up, because the entries shown depend on
        // it.
        Settings.SetComparisonMode(mode);
        window->SetupSelectionMenu();
        QStringList out;
        QString before;
        for (QAction* action : Ui(window).menu("pmDuplicates")->actions()) {
            // Hidden entries are passed over entirely, so the "after" name is the neighbour the
            // user sees.
            if (!action->isVisible())
                continue;
            const QString name = action->objectName();
            if (name.startsWith(QLatin1String("miSelect")) && name.endsWith(QLatin1String("Dup"))) {
                // Only the first media entry records its neighbour. With no media entry the list
                // stays empty, without an "after" line.
                if (out.isEmpty())
                    out << QStringLiteral("after ") + before;
                out << name;
            }
            before = name;
        }
        return out;
    }
};

TEST_F(MediaMenu, rulesFollowModeMembershipAndLibraries)
{
    const struct
    {
        const char* name;
        bool iTunes, player, membership;
        quint8 mode;
        QStringList expected;
    } cases[] = {
        {"filesBoth", true, true, true, 0, {"after miAllInGroup", "miSelectITunesDup", "miSelectWMPDup"}},
        {"musicBoth", true, true, true, 3, {"after miMaxBitrate", "miSelectITunesDup", "miSelectWMPDup"}},
        {"iTunesMode", true, true, true, 7, {"after miMaxBitrate", "miSelectWMPDup"}},
        {"mailMode", true, true, true, 4, {}},
        {"membershipHidden", true, true, false, 3, {}},
        {"onlyPlayer", false, true, true, 3, {"after miMaxBitrate", "miSelectWMPDup"}},
        {"noLibrary", false, false, true, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before wrote. Otherwise onlyPlayer would still find the iTunes
        // file of an earlier case and offer its entry.
        QDir(folders.path() + QStringLiteral("/lib")).removeRecursively();
        libraries(c.iTunes, c.player);
        Settings.ScanOptions.set(soShowDupInMediaLib, c.membership);
        EXPECT_EQ(mediaEntries(c.mode), c.expected);
    }
    // The object name and the caption differ on purpose of this check: the entry is found as
    // miSelectWMPDup but must read Rhythmbox. It exists even now, when the last case has hidden
    // it.
    EXPECT_EQ(window->findChild<QAction*>(QStringLiteral("miSelectWMPDup"))->text(),
              QStringLiteral("Select Rhythmbox duplicates"));
}

} // namespace
