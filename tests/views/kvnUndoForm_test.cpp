// The undo error window as a user meets it: a move of three copies, an undo that cannot move
// one of them back (an injected failure, which holds for root too), the window with the item,
// then Retry once the failure is gone, or OK to leave it.
#include "engine/actions/kvnUndo.h"
#include "mainwindow/commands/kvnMainFileCommands.h"
#include "mainwindow/commands/kvnMainSelection.h"
#include "mainwindow/commands/kvnMainUndo.h"
#include "mainwindow/scan/kvnProgressRing.h"
#include "mainwindow/MainWindowFixture.h"
#include "platform/FileOps.h"
#include "support/ShippedLanguage.h"
#include "support/ui/ModalDriver.h"
#include "support/ui/ScopedLanguage.h"
#include "views/dialogs/kvnUndoForm.h"

#include <cerrno>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

namespace {

class UndoWindow : public DuplicateTreeFixture
{
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(DuplicateTreeFixture::SetUp());
        TfmUndo::Install();
        window = std::make_unique<TfmMain>();
        ASSERT_NO_FATAL_FAILURE(ScanDuplicateTreeToStep3(*window));
        window->Selection().miAutoSelectClick(smSelectAllLeaveOldest);
        before = DigestListing(tree.root());
        target = tree.path("moved");
        Settings.DupMovePathToMove = target;
        Settings.DupMoveKeepFolderStructure = true;
        Settings.ShowConfMessages = false;
        // The move without its window, as the assistant runs it.
        window->FileCommands().SetAssistantRun(true);
        window->FileCommands().MoveSelected();
        window->FileCommands().SetAssistantRun(false);
        ASSERT_EQ(window->Undo().History().fActionNo, 1);
        ASSERT_EQ(DigestListing(target).size(), 3u);
        // The moved text cannot go back while the fault holds.
        for (const auto& [rel, digest] : DigestListing(target))
            if (rel.endsWith(QStringLiteral("notes.txt")))
                blocked = target + QLatin1Char('/') + rel;
        ASSERT_FALSE(blocked.isEmpty());
        kvn::fs::setFaultInjection(
            [this](const char*, const QString& path) { return faultOn && path == blocked ? EACCES : 0; });
    }
    void TearDown() override
    {
        kvn::fs::setFaultInjection({});
        SetUndoErrorWindow({});
        DuplicateTreeFixture::TearDown();
    }

    TDigest before;
    QString target;
    QString blocked;
    bool faultOn = true;
};

TEST_F(UndoWindow, showsTheItemNotMovedBackAndRetryRestoresItOnceTheFaultIsGone)
{
    QString status;
    QString memo;
    int windows = 0;
    std::function<void(TfmUndo*)> answer = [&](TfmUndo* form) {
        ASSERT_NE(form, nullptr);
        ++windows;
        status = form->StatusText->text();
        memo = form->FErrorLogMemo->toPlainText();
        EXPECT_EQ(form->windowTitle(), QStringLiteral("UNDO error log"));
        faultOn = false;
        form->Button2->click(); // Retry
    };
    kvntest::WhenModal<TfmUndo>(answer);
    window->Undo().UndoLast();

    EXPECT_EQ(windows, 1);
    EXPECT_EQ(status, QStringLiteral("Action completed with the following warnings:\n"
                                     "1 of 3 items were not moved back. View error log"));
    // The item's own place, then why it could not go back there.
    EXPECT_TRUE(memo.startsWith(tree.path("other/notes.txt") + QStringLiteral(" -> ")))
        << memo.toStdString();
    EXPECT_TRUE(memo.contains(blocked)) << memo.toStdString();
    EXPECT_EQ(memo.count(QLatin1Char('\n')), 0) << "only the one item is listed";
    // The Retry took the one item left and the whole batch is back, and the folders the move
    // made are gone again, also those that the first try could not empty.
    EXPECT_EQ(DigestListing(tree.root()), before) << Describe(DigestListing(tree.root()));
    EXPECT_FALSE(QFileInfo::exists(target)) << "the move target stays behind";
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
    EXPECT_EQ(dialog->last().message.trimmed(), QStringLiteral("Action completed successfully!"));
}

TEST_F(UndoWindow, okLeavesTheItemWhereItIsAndEndsTheUndo)
{
    kvntest::WhenModal<TfmUndo>([](TfmUndo* form) {
        ASSERT_NE(form, nullptr);
        form->Button3->click(); // OK
    });
    window->Undo().UndoLast();
    EXPECT_TRUE(QFileInfo::exists(blocked));
    EXPECT_FALSE(QFileInfo::exists(tree.path("other/notes.txt")));
    EXPECT_TRUE(QFileInfo::exists(tree.path("copies/pic.jpg")));
    EXPECT_TRUE(QFileInfo::exists(tree.path("copies/deep/pic.jpg")));
    EXPECT_EQ(window->Undo().History().fActionNo, 0);
}

// The engine writes its status in English; the window shows each sentence in the user's language,
// the counts kept.
TEST_F(UndoWindow, theStatusReadsInTheUsersLanguage)
{
    const QStringList german = kvntest::ShippedLanguageLines(QStringLiteral("de"));
    ASSERT_FALSE(german.isEmpty());
    Settings.TranslationLanguageCode = QStringLiteral("de");
    ScopedLanguage language(QStringLiteral("de"), german);
    const kvntest::LanguageTable table(german);
    QString counted = table.of(QStringLiteral("%d of %d items were not moved back."));
    ASSERT_FALSE(counted.isEmpty());
    counted.replace(counted.indexOf(QLatin1String("%d")), 2, QStringLiteral("1"));
    counted.replace(counted.indexOf(QLatin1String("%d")), 2, QStringLiteral("3"));

    QString status;
    QString memo;
    std::function<void(TfmUndo*)> answer = [&](TfmUndo* form) {
        ASSERT_NE(form, nullptr);
        status = form->StatusText->text();
        memo = form->FErrorLogMemo->toPlainText();
        form->Button3->click(); // OK: the item stays where it is
    };
    kvntest::WhenModal<TfmUndo>(answer);
    window->Undo().UndoLast();

    EXPECT_EQ(status, table.of(QStringLiteral("Action completed with the following warnings:")) +
                          QLatin1Char('\n') + counted + QLatin1Char(' ') +
                          table.of(QStringLiteral("View error log")));
    // The item's path, then the reason in German with the system's words filled in.
    const QString reason = table.of(QStringLiteral("Cannot write to destination file: %1"));
    ASSERT_FALSE(reason.isEmpty());
    const QString prefix = tree.path("other/notes.txt") + QStringLiteral(" -> ") +
                           reason.left(reason.indexOf(QLatin1String("%1")));
    EXPECT_TRUE(memo.startsWith(prefix)) << memo.toStdString() << "\nwanted: " << prefix.toStdString();
    EXPECT_FALSE(memo.contains(QLatin1String("Cannot write"))) << memo.toStdString();
}

// While the batch goes back the main progress and the status line say so; both are cleared after.
TEST_F(UndoWindow, undoShowsItsProgressAndClearsItAfterwards)
{
    faultOn = false;
    QStringList statuses;
    QList<int> percents;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = Ui(window).label("StatusText")->text();
        if (!text.isEmpty() && !statuses.contains(text)) {
            statuses << text;
            percents << Ui(window).find<TProgressRing>("imgProgressBar")->Percent();
        }
    });
    watch.start(0);
    window->Undo().UndoLast();
    watch.stop();

    EXPECT_EQ(DigestListing(tree.root()), before);
    ASSERT_FALSE(statuses.isEmpty()) << "no status while undoing";
    for (const QString& text : statuses)
        EXPECT_TRUE(text.startsWith(QStringLiteral("Undoing ... ("))) << text.toStdString();
    EXPECT_TRUE(statuses.contains(QStringLiteral("Undoing ... (3/3)")))
        << statuses.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(percents.last(), 100);
    EXPECT_EQ(Ui(window).label("StatusText")->text(), QString());
    EXPECT_EQ(Ui(window).find<TProgressRing>("imgProgressBar")->Percent(), 0);
}

} // namespace
