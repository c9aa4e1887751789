/*
 * Reads a song's tags and joins the selected ones into a key. readTags asks the installed source
 * or the audio library first and falls back on the program's own parser. keyOf then builds the
 * key, and appendLines writes all eight values whatever the selection. The public readers run
 * inside neverThrows, which logs an exception and returns the failure value.
 */
#include "music/kvnAudioTags.h"

#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "music/kvnAudioFormat.h"
#include "music/kvnAudioHeaderTags.h"
#include "music/kvnAudioParser.h"
#include "platform/FileName.h"
#include "platform/PosixFs.h"

#include <array>
#include <exception>

// The order is shared with fieldsOf and with the selection bits, so a change here has to be made
// in both places too.
const char* const kAudioTagNames[8] = {"Title", "Artist", "Album",    "Track",
                                       "Year",  "Genre",  "Duration", "BitRate"};

namespace {

// The pointers lead into the caller's tags and are valid only as long as that object lives.
std::array<const QString*, 8> fieldsOf(const TTagsInfo& tags)
{
    return {&tags.Title, &tags.Artist, &tags.Album,    &tags.Track,
            &tags.Year,  &tags.Genre,  &tags.Duration, &tags.BitRate};
}

QString shownPath(const QString& fileName)
{
    return kvn::platform::displayFileName(fileName);
}

void logFailure(const QString& text, const QString& fileName, const char* what)
{
    Logger().WriteLog(text + shownPath(fileName) + QStringLiteral(": ") + QString::fromUtf8(what), lsvError);
}

bool tagsFromFFmpeg(const QString& fileName, const std::atomic<bool>* cancel, TTagsInfo& tags)
{
    // FLAC and Ogg Vorbis songs give the same values from their headers, without the library.
    if (AudioLibraryUsable()) {
        if (auto fromHeaders = TagsFromHeaders(fileName)) {
            tags = std::move(*fromHeaders);
            return true;
        }
    }
    std::unique_ptr<TWaveFormat> format;
    if (!TFormat::FromFile(fileName, format, cancel))
        return false;
    // The tags are copied even when the answer is false; readTags then either replaces them with
    // the parser's or reports failure.
    tags = format->Tags();
    return format->TagsWereRead();
}

// One source for the whole process, empty until SetAudioTagSource fills it. It is read without a
// lock, so a source has to be in place before other threads read tags.
TAudioTagSource& tagSource()
{
    static TAudioTagSource source;
    return source;
}

// Through the audio library; false when it did not read the tags.
bool tagsFromLibrary(const QString& fileName, const std::atomic<bool>* cancel, TTagsInfo& tags)
{
    // An exception ends here as false, so that readTags still goes on to the program's own parser.
    try {
        const TAudioTagSource& source = tagSource();
        return source ? source(fileName, cancel, tags) : tagsFromFFmpeg(fileName, cancel, tags);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("Failed to read tags (bass) from file  "), fileName, e.what());
    } catch (...) {
        logFailure(QStringLiteral("Failed to read tags (bass) from file  "), fileName, "unknown error");
    }
    return false;
}

// The field number is the position in fieldsOf. Only the exact text "0" is an absent track, which
// is what a reader's numeric track of 0 turns into; "00" counts as present.
bool present(int field, const QString& text)
{
    constexpr int kTrack = 3;
    return !text.isEmpty() && !(field == kTrack && text == QLatin1String("0"));
}

// Values are joined without a separator. With selection 0x0B (title, artist, track), title "A",
// artist "B" and track "0", the lenient key is "AB", while strict gives an empty key and sets
// complete to false. An empty key alone does not mean incomplete: a selection of 0 gives one with
// complete still true.
QString keyOf(const TTagsInfo& tags, quint8 selection, bool strict, bool& complete)
{
    QString key;
    complete = true;
    const auto fields = fieldsOf(tags);
    for (int i = 0; i < 8; ++i) {
        if (!(selection & (1u << i)))
            continue;
        if (present(i, *fields[size_t(i)])) {
            key += *fields[size_t(i)];
        } else if (strict) {
            complete = false;
            return {};
        }
    }
    return key;
}

// The song's tags; false when the scan is being stopped, the file is missing or no tags could be read.
bool readTags(const QString& fileName, const std::atomic<bool>* cancel, TTagsInfo& tags)
{
    Logger().WriteLog(QStringLiteral("Reading tags from file ") + shownPath(fileName));
    // When a cancel flag is passed, it alone decides, and the engine's stop request is not asked.
    const bool cancelled = cancel ? cancel->load(std::memory_order_relaxed) : IsScanCancelled();
    if (cancelled || !kvn::fs::exists(fileName))
        return false;
    if (tagsFromLibrary(fileName, cancel, tags))
        return true;
    std::unique_ptr<TAudioParserClass> parser;
    try {
        // Recognize throws if the file cannot be opened. Catching that here lets the log name the
        // local parser as the step that failed.
        parser = TAudioParserClass::Recognize(fileName);
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("Failed to read tags (local) from file "), fileName, e.what());
        return false;
    }
    if (!parser) {
        Logger().WriteLog(QStringLiteral("Could not detect any suitable decoder for file ") +
                          shownPath(fileName));
        return false;
    }
    // A recognised file counts as read even if all eight values are empty.
    tags = parser->Tags();
    return true;
}

void appendLines(const TTagsInfo& tags, QStringList& tagList)
{
    const auto fields = fieldsOf(tags);
    for (size_t i = 0; i < fields.size(); ++i)
        tagList.append(QLatin1String(kAudioTagNames[i]) + QLatin1Char('=') + *fields[i]);
}

// The scan threads call these for every song: nothing may escape them. failed is what a failure
// gives.
template <typename TResult, typename TRead>
TResult neverThrows(const QString& fileName, TResult failed, TRead read)
{
    try {
        return read();
    } catch (const std::exception& e) {
        logFailure(QStringLiteral("Failed to read tags from file "), fileName, e.what());
    } catch (...) {
        logFailure(QStringLiteral("Failed to read tags from file "), fileName, "unknown error");
    }
    return failed;
}

} // namespace

QString GetAudioTagsKey(const QString& fileName, QStringList* tagList, bool strict, quint8 selection,
                        const std::atomic<bool>* cancel)
{
    return neverThrows(fileName, QString(), [&] {
        TTagsInfo tags;
        if (!readTags(fileName, cancel, tags))
            return QString();
        bool complete = true;
        const QString key = keyOf(tags, selection, strict, complete);
        // Tested before the lines are appended, so an incomplete strict key leaves the caller's
        // list untouched.
        if (!complete)
            return QString();
        if (tagList)
            appendLines(tags, *tagList);
        return key;
    });
}

std::optional<QString> ReadAudioTagLines(const QString& fileName, QStringList& tagList, quint8 selection,
                                         const std::atomic<bool>* cancel)
{
    return neverThrows(fileName, std::optional<QString>(), [&]() -> std::optional<QString> {
        TTagsInfo tags;
        if (!readTags(fileName, cancel, tags))
            return std::nullopt;
        bool complete = true;
        const QString key = keyOf(tags, selection, true, complete);
        // Appended before completeness is looked at: a song without a selected field still gives
        // its eight lines, with an empty key. That differs from no value, which means no tags were
        // read.
        appendLines(tags, tagList);
        return complete ? key : QString();
    });
}

QString GetAudioTagsKey(const QString& fileName, QStringList* tagList, bool strict)
{
    // The mask keeps the low eight bits of the setting, one for each field keyOf tests.
    return GetAudioTagsKey(fileName, tagList, strict, quint8(Settings.MusicTagsOptions.bits() & 0xFF));
}

void SetAudioTagSource(TAudioTagSource source)
{
    tagSource() = std::move(source);
}
