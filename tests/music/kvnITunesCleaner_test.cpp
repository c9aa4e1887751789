// The dead-track cleaner's walk over generated library files next to real files: which entries go,
// what it reports, a stop during the walk, and libraries that are empty or missing.
#include "music/kvnITunesCleaner.h"
#include "platform/stores/ITunesLibraryFile.h"
#include "support/ITunesLibraryXml.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

using namespace kvntest;

namespace {

struct Report
{
    QStringList lines;
    QList<int> progress;
};

class ITunesCleaner : public ::testing::Test
{
protected:
    QString song(const QString& name)
    {
        const QString path = dir.path() + QLatin1Char('/') + name;
        WriteLibrary(path, "audio");
        return path;
    }
    int run(Report& report, const std::function<bool(const Report&)>& stopWhen = {})
    {
        std::atomic<bool> stop{false};
        TITunesCleanerRun r;
        r.LibraryFile = file;
        r.Stop = &stop;
        r.Post = [&](int progress, const QString& text, bool newLine) {
            if (progress >= 0)
                report.progress << progress;
            if (!text.isEmpty()) {
                if (newLine || report.lines.isEmpty())
                    report.lines << text;
                else
                    report.lines.last() = text;
            }
            if (stopWhen && stopWhen(report))
                stop = true;
        };
        return RunITunesCleaner(r);
    }
    QList<qint64> trackIds()
    {
        kvn::platform::ITunesLibraryFile library(file);
        EXPECT_TRUE(library.load().ok());
        QList<qint64> ids;
        for (const auto& t : library.tracks())
            ids << t.id;
        return ids;
    }

    QTemporaryDir dir;
    QString file = dir.path() + QStringLiteral("/iTunes/iTunes Music Library.xml");
};

TEST_F(ITunesCleaner, entriesWithoutLocationWithAMissingFileOrARepeatedLocationGo)
{
    const QString a = song(QStringLiteral("a.mp3"));
    const QString upper = song(QStringLiteral("A.mp3"));
    const QString b = song(QStringLiteral("b.mp3"));
    ASSERT_TRUE(WriteLibrary(
        file, LibraryXml({TrackXml(1, FileLocation(a)), TrackXml(2, FileLocation(a)), TrackXml(3, QString()),
                          TrackXml(4, QStringLiteral("http://radio.example/live"), {}, QStringLiteral("URL")),
                          TrackXml(5, FileLocation(dir.path() + QStringLiteral("/gone.mp3"))),
                          TrackXml(6, FileLocation(upper)), TrackXml(7, FileLocation(b))},
                         {PlaylistXml(QStringLiteral("####!####"), QStringLiteral("M0"), {}, {1, 2, 3, 4, 5, 6, 7},
                                      {{QStringLiteral("Master"), QStringLiteral("<true/>")}}),
                          PlaylistXml(QStringLiteral("Road"), QStringLiteral("RO"), {}, {2, 7})})));
    Report report;
    EXPECT_EQ(run(report), 3);
    // The first of two equal locations stays; a name that differs in letter case is another file.
    EXPECT_EQ(trackIds(), (QList<qint64>{1, 4, 6, 7}));
    kvn::platform::ITunesLibraryFile library(file);
    ASSERT_TRUE(library.load().ok());
    EXPECT_EQ(library.playlistNamesOf(7), (QStringList{"####!####", "Road"}));
    EXPECT_TRUE(library.playlistNamesOf(2).isEmpty());
    EXPECT_EQ(report.lines, (QStringList{"Finished connecting to iTunes.", "3 Invalid Tracks Deleted.",
                                         "The cleanup was successful."}));
    for (const QString& path : {a, upper, b})
        EXPECT_TRUE(QFile::exists(path)) << "no file on disk is touched";
}

TEST_F(ITunesCleaner, anEmptyLibraryReportsNoneAndAMissingOneTheFailure)
{
    ASSERT_TRUE(WriteLibrary(file, LibraryXml({}, {})));
    Report empty;
    EXPECT_EQ(run(empty), 0);
    EXPECT_EQ(empty.lines.value(1), "0 Invalid Tracks Deleted.");
    EXPECT_EQ(empty.lines.last(), "The cleanup was successful.");

    ASSERT_TRUE(QFile::remove(file));
    Report missing;
    EXPECT_EQ(run(missing), -1);
    EXPECT_EQ(missing.lines, QStringList{"Connecting to iTunes FAILED!"});
    EXPECT_FALSE(QFile::exists(file)) << "nothing is written in place of a missing library";
}

TEST_F(ITunesCleaner, aStopEndsTheWalkAndKeepsWhatWasDeletedSoFar)
{
    QStringList tracks;
    for (int i = 1; i <= 400; ++i)
        tracks << TrackXml(i, FileLocation(dir.path() + QStringLiteral("/gone%1.mp3").arg(i)));
    ASSERT_TRUE(WriteLibrary(file, LibraryXml(tracks, {})));
    Report report;
    const int deleted = run(report, [](const Report& r) { return !r.progress.isEmpty() && r.progress.last() >= 10; });
    EXPECT_GT(deleted, 0);
    EXPECT_LT(deleted, 400);
    EXPECT_EQ(trackIds().size(), 400 - deleted);
    EXPECT_TRUE(report.lines.contains(QString::number(deleted) + QStringLiteral(" Invalid Tracks Deleted.")));
}

TEST_F(ITunesCleaner, progressClimbsToAHundredAndNoFurther)
{
    QStringList tracks;
    const QString kept = song(QStringLiteral("kept.mp3"));
    for (int i = 1; i <= 250; ++i)
        tracks << TrackXml(i, FileLocation(i % 3 ? kept : dir.path() + QStringLiteral("/gone.mp3")));
    ASSERT_TRUE(WriteLibrary(file, LibraryXml(tracks, {})));
    Report report;
    EXPECT_EQ(run(report), 249);
    ASSERT_FALSE(report.progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(report.progress.begin(), report.progress.end()));
    EXPECT_EQ(report.progress.last(), 100);
    EXPECT_EQ(trackIds(), QList<qint64>{1});
}

} // namespace
