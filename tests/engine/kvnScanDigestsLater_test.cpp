// A checksum scan proves its groups without digests; the digests a saved list keeps are made
// when the list is saved, and are the SHA-256 of the files' bytes.
#include "core/XdgSandbox.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngine.h"
#include "support/PatternBytes.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>
#include <map>
#include <QProcess>
#include <QTemporaryDir>
#include <string>

namespace {

// "{short:...}{full:...}" as sha256sum gives the two digests of the file.
QString digestsLaterBySha256sum(const QString& path, qint64 size)
{
    // The path reaches the shell as its own argument, $1 behind a $0 of "sh", so spaces or quotes
    // in it are not parsed as script. Only the byte count is written into the script text.
    QProcess tool;
    // For a file no longer than kShortBlock both commands read the same bytes, and the two digests
    // agree.
    tool.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                      QStringLiteral("head -c %1 \"$1\" | sha256sum; sha256sum < \"$1\"")
                                          .arg(std::min(size, TKvnHash::kShortBlock)),
                                      QStringLiteral("sh"), path});
    // waitForFinished is also false when the shell could not start; either way the caller gets a
    // null string to compare.
    if (!tool.waitForFinished(30000))
        return {};
    // sha256sum prints the hex digits, spaces and "-" for standard input, so the first section
    // before a space is the digest.
    const QStringList lines = QString::fromLatin1(tool.readAllStandardOutput()).split(QLatin1Char('\n'));
    if (lines.size() < 2)
        return {};
    return QStringLiteral("{short:%1}{full:%2}")
        .arg(lines[0].section(QLatin1Char(' '), 0, 0), lines[1].section(QLatin1Char(' '), 0, 0));
}

// Keyed by the bare name without its folder, so files of one test tree need names that differ
// across folders.
std::map<std::string, QString> digestsLaterOf(const TScanEngine& engine)
{
    std::map<std::string, QString> out;
    for (PFileItem item : engine.Files())
        out[item->Name.toStdString()] = item->HashIfAny() ? item->HashIfAny()->ToString() : QString();
    return out;
}

TEST(ScanDigestsLater, SavedListKeepsTheSha256OfEveryFileOfTheChecksumMode)
{
    XdgSandbox sandbox;
    Settings.AutoSaveDuplicateList = false;
    Settings.fMasterSelectMode = false;
    kvntest::TreeBuilder tree;
    // Three blocks and 11 bytes: the short digest covers only the start of the file, the full one
    // all of it.
    const QByteArray big = kvntest::PatternBytes(TKvnHash::kShortBlock * 3 + 11, 1);
    const QByteArray small = kvntest::PatternBytes(700, 2);
    tree.file("big1", big);
    tree.file("d/big2", big);
    tree.file("small1", small);
    tree.file("d/small2", small);
    // As long as the small pair but with other bytes, so size alone cannot rule it out.
    tree.file("single", kvntest::PatternBytes(700, 3));

    for (quint8 mode : {quint8(0), quint8(1)}) {
        SCOPED_TRACE(int(mode));
        TScanEngine engine(mode, {});
        ASSERT_TRUE(engine.SetIncludeFileMasks(QStringLiteral("*")).ok());
        ASSERT_TRUE(engine.SetIncludeFilePaths({tree.root()}).ok());
        engine.fScanOptions = {soScanSubdirs};
        engine.Start();
        // Two pairs of equal files; "single" is left out.
        ASSERT_EQ(engine.Files().Count(), 4);
        // Saving makes the digests the list keeps.
        QTemporaryDir dir;
        // The list lies outside the scanned tree, so the second mode scans the same five files.
        const QString file = dir.filePath(QStringLiteral("list.dup"));
        ASSERT_TRUE(engine.SaveToFile(file).ok());
        TScanEngine loaded(mode, {});
        ASSERT_TRUE(loaded.LoadFromFile(file).ok());
        const std::map<std::string, QString> digests = digestsLaterOf(loaded);
        ASSERT_EQ(digests.size(), 4u);
        // Paths and sizes come from the scanning engine, digests from the one that loaded the
        // list, so the comparison covers the whole round trip.
        for (PFileItem item : engine.Files()) {
            const std::string name = item->Name.toStdString();
            // The byte mode never makes a digest.
            const QString expected =
                mode == 0 ? digestsLaterBySha256sum(item->FullPath(), item->Size) : TKvnHash().ToString();
            EXPECT_EQ(digests.at(name), expected) << name;
        }
    }
}

} // namespace
