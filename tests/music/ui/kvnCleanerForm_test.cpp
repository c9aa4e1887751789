// The dead-track cleaner's window on generated libraries: a whole run, Stop during the walk, and the
// window closed and freed while the walk still runs.
#include "tools/kvnCleanerForm.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "support/ITunesLibraryXml.h"
#include "support/ui/LayoutFaults.h"

#include <gtest/gtest.h>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace kvntest;

namespace {

class CleanerWindow : public ::testing::Test
{
protected:
    void write(int deadTracks)
    {
        QStringList tracks;
        for (int i = 1; i <= deadTracks; ++i)
            tracks << TrackXml(i, FileLocation(dir.path() + QStringLiteral("/gone%1.mp3").arg(i)));
        ASSERT_TRUE(WriteLibrary(file, LibraryXml(tracks, {})));
    }
    static QStringList lines(const TfmCleaner& window)
    {
        QStringList texts;
        for (int i = 0; i < window.lbMessageLog->count(); ++i)
            texts << window.lbMessageLog->item(i)->text();
        return texts;
    }
    // Waits until the walk has ended and the window has shown every report.
    static bool settle(TfmCleaner& window, const QString& lastLine)
    {
        return QTest::qWaitFor(
            [&] { return !window.Running() && window.lbMessageLog->count() > 0 && lines(window).last() == lastLine; },
            20'000);
    }
    qsizetype tracksLeft()
    {
        kvn::platform::ITunesLibraryFile library(file);
        EXPECT_TRUE(library.load().ok()) << "the library stays readable";
        return library.tracks().size();
    }

    QTemporaryDir dir;
    QString file = dir.path() + QStringLiteral("/iTunes Music Library.xml");
};

TEST_F(CleanerWindow, aRunShowsItsReportsAndEndsReadyForAnother)
{
    write(3);
    TfmCleaner window(file);
    window.show();
    EXPECT_TRUE(LayoutFaults(&window).isEmpty()) << LayoutFaults(&window).join('\n').toStdString();
    EXPECT_EQ(window.windowTitle(), "iTunes Library Cleaner");
    window.bStart->click();
    EXPECT_EQ(window.bStart->text(), "Stop");
    ASSERT_TRUE(settle(window, QStringLiteral("The cleanup was successful.")));
    EXPECT_EQ(lines(window), (QStringList{"Finished connecting to iTunes.", "3 Invalid Tracks Deleted.",
                                          "The cleanup was successful."}));
    EXPECT_EQ(window.ProgressBar->value(), 100);
    EXPECT_EQ(window.bStart->text(), "Start");
    EXPECT_EQ(tracksLeft(), 0);
}

TEST_F(CleanerWindow, stopEndsTheWalkAndSaysSo)
{
    write(300); // with the pause after each report, the walk takes seconds
    TfmCleaner window(file);
    window.show();
    window.bStart->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.ProgressBar->value() >= 3; }, 20'000));
    window.bStart->click();
    ASSERT_TRUE(settle(window, QStringLiteral("Operation canceled by user.")));
    const qsizetype left = tracksLeft();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 300);
    EXPECT_TRUE(lines(window).contains(QString::number(300 - left) + QStringLiteral(" Invalid Tracks Deleted.")));
}

TEST_F(CleanerWindow, closingAndFreeingTheWindowDuringTheWalkLeavesAWholeLibrary)
{
    write(300);
    auto* window = new TfmCleaner(file);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    window->bStart->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->ProgressBar->value() >= 2; }, 20'000));
    window->close(); // frees it once the walk has ended
    QTest::qWait(300); // any report or end notice still on its way now finds no window
    const qsizetype left = tracksLeft();
    EXPECT_GT(left, 0);
    EXPECT_LT(left, 300);
}

} // namespace
