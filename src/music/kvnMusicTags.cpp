#include "music/kvnMusicTags.h"

#include "core/kvnSettings.h"
#include "core/kvnUtils.h"
#include "music/kvnAudioTags.h"

#include <array>
#include <cmath>

namespace {

QString valueOf(const QStringList& lines, const char* name)
{
    const QString prefix = QLatin1String(name) + QLatin1Char('=');
    for (const QString& line : lines)
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return {};
}

QString durationText(const QString& seconds)
{
    bool ok = false;
    const double value = seconds.trimmed().toDouble(&ok); // "." as the decimal point, as written
    if (!ok || !std::isfinite(value) || value < 0)
        return QStringLiteral("Unknown");
    return FormatDuration(value);
}

} // namespace

TMusicTagsInfo MusicTagsFromList(const QStringList& lines)
{
    TMusicTagsInfo t;
    const std::array<QString*, 8> fields = {&t.Title, &t.Artist, &t.Album,    &t.Track,
                                            &t.Year,  &t.Genre,  &t.Duration, &t.BitRate};
    for (size_t i = 0; i < fields.size(); ++i)
        *fields[i] = valueOf(lines, kAudioTagNames[i]);
    t.Duration = durationText(t.Duration);
    if (!t.BitRate.trimmed().isEmpty())
        t.BitRate += QStringLiteral(" kbps");
    return t;
}

bool ReadMusicTags(const QString& fullPath, TMusicTagsInfo& tags, const std::atomic<bool>* cancel,
                   bool lenient)
{
    const TMusicTagsOptions options = Settings.MusicTagsOptions;
    const auto selection = quint8(options.bits() & 0xFF);
    QStringList lines;
    // A file that could not be read at all has no lines: there is nothing to keep.
    const std::optional<QString> strictKey = ReadAudioTagLines(fullPath, lines, selection, cancel);
    if (!strictKey)
        return false;
    if (strictKey->isEmpty()) {
        // The song lacks a selected tag: it is kept with the tags it has where the scan goes on to
        // compare such songs otherwise.
        const bool fingerprints = options.contains(mtFingerprint) && TKvnSettings::CanUseFingerprint();
        const bool comparedOtherwise = lenient || options.contains(mtCombined) || fingerprints;
        if (!comparedOtherwise)
            return false;
    }
    tags = MusicTagsFromList(lines);
    return true;
}
