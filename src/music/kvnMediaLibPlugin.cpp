/*
 * Turns a song file into the facts a new library entry needs, and holds two helpers the plug-ins
 * share. ReadMediaFileFacts parses the display texts that ReadMusicTags delivers back into
 * numbers, then takes size and time from the file system and the type from the name. Each source
 * fills its own fields, so a song whose tags cannot be read still gets the others.
 */
#include "music/kvnMediaLibPlugin.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "core/kvnSettings.h"
#include "music/kvnMusicTags.h"
#include "platform/PosixFs.h"

#include <QMimeDatabase>

void LogMediaLibSync(bool ok, const QString& actionText, const QString& fileName, const QString& data)
{
    const TKvnLogEvent event = ok ? leMediaLibSyncOk : leMediaLibSyncFail;
    if (Settings.LogEvents.contains(event))
        Logger().LogEvent(event, Translate(actionText), fileName, data);
}

void DisableMediaLibSync(bool& setting, const QString& message)
{
    setting = false;
    // A failed save is only logged: the flag stays off in memory and the user still gets the
    // message.
    if (auto saved = Settings.SaveSettings(false); !saved)
        Logger().WriteLog(QStringLiteral("Settings not saved: ") + saved.error().message, lsvError);
    TDialog::Message(Translate(message) + QStringLiteral("    "), mtInformation, {mbOK});
}

namespace {

// "1:02:03", "4:05" or "Unknown" back to seconds.
qint64 secondsOf(const QString& duration)
{
    qint64 total = 0;
    for (const QString& part : duration.split(QLatin1Char(':'))) {
        bool ok = false;
        const int n = part.toInt(&ok);
        if (!ok)
            return 0;
        // "1:02:03" runs through 1, 62 and 3723.
        total = total * 60 + n;
    }
    return total;
}

int leadingValue(const QString& text)
{
    qsizetype n = 0;
    while (n < text.size() && text[n].isDigit())
        ++n;
    // Without a leading digit the cut text is empty, toInt fails and the result is 0.
    return text.left(n).toInt();
}

} // namespace

TMediaFileFacts ReadMediaFileFacts(const QString& path)
{
    TMediaFileFacts facts;
    TMusicTagsInfo tags;
    if (ReadMusicTags(path, tags, nullptr, true)) {
        facts.Title = tags.Title;
        facts.Artist = tags.Artist;
        facts.Album = tags.Album;
        facts.Genre = tags.Genre;
        facts.Track = leadingValue(tags.Track); // "3/12"
        facts.Year = leadingValue(tags.Year);   // "2004-05-01"
        facts.Seconds = secondsOf(tags.Duration);
        facts.KBitRate = leadingValue(tags.BitRate); // "128 kbps"
    }
    if (auto st = kvn::fs::statPath(path, kvn::fs::Follow::Yes)) {
        facts.Size = st->size;
        facts.ModifiedSecs = st->modifiedNs / 1'000'000'000;
    }
    // MatchExtension goes by the name alone, without reading the file's content.
    facts.MimeType = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).name();
    return facts;
}
