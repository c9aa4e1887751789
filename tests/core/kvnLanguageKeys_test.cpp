#include "core/LanguageFiles.h"
#include "support/ShippedLanguage.h"

#include <functional>
#include <gtest/gtest.h>
#include <QProcess>
#include <QTemporaryDir>

// scripts/lang-keys lists the texts the program passes through translation and holds each shipped
// language file against that list; CI runs it on the files of resources/languages.
namespace {

struct TCheck
{
    int exitCode = -1;
    QString output;
};

TCheck runCheck(const QStringList& files)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral(KORVANE_SOURCE_DIR "/scripts/lang-keys"),
                                                          QStringLiteral("check"), QStringLiteral("--src"),
                                                          QStringLiteral(KORVANE_SOURCE_DIR "/src")} +
                                                 files);
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

TEST(LanguageKeys, everyShippedFileHoldsEveryTextWithItsPlaceholders)
{
    QStringList files;
    for (const char* code : kvntest::kShippedLanguageCodes)
        files << kvntest::ShippedLanguagePath(QString::fromLatin1(code));
    const TCheck check = runCheck(files);
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.startsWith(QStringLiteral("11 files hold all "))) << check.output.toStdString();
}

// A fault put into a copy of the German file, and the words the check must report it with.
struct TFault
{
    const char* name;
    // Changes the line of the key, or the lines as a whole.
    std::function<void(QStringList&)> apply;
    const char* reported;
};

qsizetype lineOf(const QStringList& lines, const QString& key)
{
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(key + QLatin1Char('=')))
            return i;
    return -1;
}

void editTranslation(QStringList& lines, const QString& key, const std::function<QString(QString)>& edit)
{
    const qsizetype i = lineOf(lines, key);
    ASSERT_GE(i, 0) << key.toStdString();
    lines[i] = key + QLatin1Char('=') + edit(lines[i].mid(key.size() + 1));
}

class LanguageKeyFaults : public ::testing::TestWithParam<TFault>
{
};

TEST_P(LanguageKeyFaults, areReportedAndFailTheCheck)
{
    QStringList lines = kvntest::ShippedLanguageLines(QStringLiteral("de"));
    ASSERT_GT(lines.size(), 100);
    ASSERT_NO_FATAL_FAILURE(GetParam().apply(lines));
    QTemporaryDir dir;
    ASSERT_NO_FATAL_FAILURE(writeLanguageFile(dir.path(), QStringLiteral("de"), lines));
    const TCheck check = runCheck({dir.filePath(QStringLiteral("de.lng"))});
    EXPECT_EQ(check.exitCode, 1) << check.output.toStdString();
    EXPECT_TRUE(check.output.contains(QString::fromUtf8(GetParam().reported))) << check.output.toStdString();
}

const TFault kFaults[] = {
    {"keyRemoved", [](QStringList& l) { l.removeAt(lineOf(l, QStringLiteral("Delete Selected"))); },
     "\"Delete Selected\" is missing"},
    {"numberedPlaceholderChanged",
     [](QStringList& l) {
         editTranslation(l, QStringLiteral("%1 of %2 files were not deleted."),
                         [](QString t) { return t.replace(QStringLiteral("%2"), QStringLiteral("%3")); });
     },
     "files were not deleted.\" has the placeholders %1 %2, its translation %1 %3"},
    {"formatPlaceholderDropped",
     [](QStringList& l) {
         editTranslation(l, QStringLiteral("Delete %d items permanently."),
                         [](QString t) { return t.remove(QStringLiteral("%d")); });
     },
     "\"Delete %d items permanently.\" has the placeholders %d, its translation (none)"},
    {"productNameWritten",
     [](QStringList& l) {
         editTranslation(l, QStringLiteral("Welcome to $APP_NAME$!"),
                         [](QString t) { return t.replace(QStringLiteral("$APP_NAME$"), QStringLiteral("Korvane")); });
     },
     "\"Welcome to $APP_NAME$!\" has the placeholders $app_name$"},
    {"lineBreakDropped",
     [](QStringList& l) {
         editTranslation(l, QStringLiteral("Drop folders here to\\nEXCLUDE from the scan"),
                         [](QString t) { return t.replace(QStringLiteral("\\n"), QStringLiteral(" ")); });
     },
     "has the placeholders \\n, its translation (none)"},
    {"translationEmptied",
     [](QStringList& l) { editTranslation(l, QStringLiteral("Settings"), [](const QString&) { return QString(); }); },
     "\"Settings\" has no translation"},
    {"unknownKey", [](QStringList& l) { l.append(QStringLiteral("Delete everything now=Alles sofort löschen")); },
     "the key \"Delete everything now\" is no text of the program"},
    {"noLanguageName", [](QStringList& l) { l[0] = QStringLiteral("; German"); }, "the first line is not"},
};

INSTANTIATE_TEST_SUITE_P(Table, LanguageKeyFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
