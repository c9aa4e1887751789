// The main window's file commands ask before they touch a file that a media library holds, and
// do with it what the answer says.
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineSetup.h"
#include "engine/results/kvnScanEngineViews.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/kvnMain.h"
#include "MainWindowFixture.h"
#include "music/ui/kvnMediaDialog.h"
#include "platform/PosixFs.h"
#include "views/dialogs/kvnDelete.h"
#include "views/dialogs/kvnProtection.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

namespace {

// Answers the dialogs by their type while a command runs, and keeps the text of each media
// question so that a test can check how often it was asked and with what words.
class MainMediaActions : public DuplicateTreeWindowTest
{
protected:
    void SetUp() override
    {
        // Set before the base builds the window, so no dialog can appear without an answer. The
        // media dialog is left to mediaAnswer, the delete dialog is confirmed with the recycle bin
        // chosen, and the selection check is cancelled.
        answer = [this](QWidget* w) {
            if (auto* m = qobject_cast<TfmMediaDialog*>(w)) {
                asked << m->Text1->text();
                mediaAnswer(*m);
            } else if (auto* d = qobject_cast<TfmDelete*>(w)) {
                d->rbMoveToRecycleBin->setChecked(true);
                d->bYes->click();
            } else if (auto* c = qobject_cast<TfmCheckSelection*>(w)) {
                c->btnCancel->click();
            }
        };
        DuplicateTreeWindowTest::SetUp();
    }

    // Membership shown and synchronised; one ticked picture of the tree is a member of both libraries
    // (set on the scanned item: how a scan marks members is the engine's test).
    void markLibraryFile()
    {
        Settings.ScanOptions.set(soShowDupInMediaLib, true);
        Settings.fSync_iTunes = true;
        Settings.fSync_WMP = true;
        for (int i = 0; i < EngineItemCount(); ++i) {
            // Items exist only after a scan, so this has to be called after one. The leading slash
            // in the compared ending keeps folders whose names merely end in "copies" from
            // matching.
            PFileItem item = EngineItem(i);
            if (FileItemFullName(item).endsWith(QLatin1String("/copies/deep/pic.jpg")))
                item->MediaInfo = 5;
        }
    }
    void TearDown() override
    {
        // Settings outlive the window, so the option is switched off again for the tests that
        // follow.
        Settings.ScanOptions.set(soShowDupInMediaLib, false);
        DuplicateTreeWindowTest::TearDown();
    }

    bool exists(const char* rel) const { return kvn::fs::exists(tree.path(rel)); }

    // A test must set this before it runs a command that may ask, since calling an empty
    // std::function throws.
    std::function<void(TfmMediaDialog&)> mediaAnswer;
    QStringList asked;
};

TEST_F(MainMediaActions, deleteAsksAboutTheLibraryFileAndFollowsTheAnswer)
{
    const struct
    {
        const char* name;
        std::function<void(TfmMediaDialog&)> answer;
        bool libraryFileGone;
        bool laterGone; // the ticked text copy, which the list holds after the library file
        bool libraryFileTicked;
    } cases[] = {
        {"continueAnyway", [](TfmMediaDialog& d) { d.btnContinue->click(); }, true, true, false},
        {"uncheckAndContinue", [](TfmMediaDialog& d) { d.btnUncheck->click(); }, false, true, false},
        {"cancel", [](TfmMediaDialog& d) { d.btnCanselExecution->click(); }, false, false, true},
        {"closeBox", [](TfmMediaDialog& d) { d.close(); }, false, false, true},
    };
    // The framework has already called SetUp once, so each pass first tears down the pair it finds
    // and then builds its own. The last pair is left to the framework's TearDown.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree and window for each answer.
        TearDown();
        asked.clear();
        answered = nullptr;
        SetUp();
        mediaAnswer = c.answer;
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        // Ticks the duplicates and spares the oldest of each group. The two checks below make sure
        // that both files the cases rely on are among the ticked ones.
        window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
        markLibraryFile();
        ASSERT_TRUE(ticked().contains(QStringLiteral("copies/deep/pic.jpg")));
        ASSERT_TRUE(ticked().contains(QStringLiteral("other/notes.txt")));
        window->FileCommands().DeleteSelected();
        // One question only, although other files are ticked as well: they are in no library.
        ASSERT_EQ(asked.size(), 1);
        EXPECT_TRUE(asked.front().contains(QLatin1String("\"pic.jpg\"")) &&
                    asked.front().endsWith(QLatin1String("iTunes, Rhythmbox.")))
            << asked.front().toStdString();
        EXPECT_EQ(!exists("copies/deep/pic.jpg"), c.libraryFileGone);
        // Shows how far the command went: unticking spares just the library file, while cancelling
        // or closing the box stops the deletion of the text copy too.
        EXPECT_EQ(!exists("other/notes.txt"), c.laterGone);
        if (!c.libraryFileGone) {
            for (int i = 0; i < EngineItemCount(); ++i) {
                PFileItem item = EngineItem(i);
                if (FileItemFullName(item).endsWith(QLatin1String("/copies/deep/pic.jpg"))) {
                    // Unticking has to show in the item itself, while a cancelled command leaves
                    // the tick as it was.
                    EXPECT_EQ(item->fSelected, c.libraryFileTicked);
                }
            }
        }
    }
}

} // namespace
