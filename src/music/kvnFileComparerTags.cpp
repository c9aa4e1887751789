#include "music/kvnFileComparerTags.h"

#include "core/kvnLanguages.h"
#include "core/kvnSettings.h"
#include "core/kvnText.h"
#include "engine/scan/kvnFileFilters.h"
#include "engine/scan/kvnScanPipelineJobs.h"
#include "music/kvnAudioHeaderTags.h"
#include "music/kvnAvLibrary.h"
#include "music/kvnMusicTags.h"
#include "platform/Memory.h"

#include <algorithm>
#include <array>

namespace {

struct TTagField
{
    TMusicTagsOption option;
    QString TMusicTagsInfo::*text;
};

constexpr std::array<TTagField, 8> kTagFields = {{{mtTitle, &TMusicTagsInfo::Title},
                                                  {mtArtist, &TMusicTagsInfo::Artist},
                                                  {mtAlbum, &TMusicTagsInfo::Album},
                                                  {mtTrack, &TMusicTagsInfo::Track},
                                                  {mtYear, &TMusicTagsInfo::Year},
                                                  {mtGenre, &TMusicTagsInfo::Genre},
                                                  {mtDuration, &TMusicTagsInfo::Duration},
                                                  {mtBitRate, &TMusicTagsInfo::BitRate}}};

bool hasAllTags(const TFileItem* item)
{
    return !item->fExcluded && TFileItem::HasRequiredTags(item);
}

} // namespace

QString TFileComparerTags::TagKey(const TFileItem* item)
{
    const TMusicTagsInfo* tags = item->MusicTags();
    if (!tags)
        return {};
    const TMusicTagsOptions options = Settings.MusicTagsOptions;
    QString key;
    for (const TTagField& field : kTagFields) {
        if (!options.contains(field.option))
            continue;
        // A separator no tag text holds, so that "ab"+"c" and "a"+"bc" stay apart.
        key += tags->*field.text;
        key += QChar(0);
    }
    return key;
}

int TFileComparerTags::Compare(PFileItem Left, PFileItem Right)
{
    if (Cancelled())
        return 0;
    if (!hasAllTags(Left) || !hasAllTags(Right))
        return TFileComparerClass::Compare(Left, Right);
    const TMusicTagsOptions options = Settings.MusicTagsOptions;
    for (const TTagField& field : kTagFields) {
        if (!options.contains(field.option))
            continue;
        if (int r = QString::compare(Left->MusicTags()->*field.text, Right->MusicTags()->*field.text,
                                     Qt::CaseSensitive))
            return r < 0 ? -1 : 1;
    }
    return 0;
}

void TFileComparerTags::ReadTagsStage(const TScanStageContext& ctx)
{
    std::vector<PFileItem> todo;
    for (PFileItem item : *fFiles) {
        const bool media = item->Category == fcMusic || item->Category == fcVideo;
        if (!item->MusicTags() && (!fPluginFiles || media))
            todo.push_back(item);
    }
    if (todo.empty())
        return;
    // Songs read without the audio library first (FLAC, Ogg, MP3 and M4A by their names):
    // meanwhile the library loads for the songs of other names. A scan of songs that the headers
    // tell all about never loads it (some hundred shared libraries, a tenth of a second or more of
    // CPU on a busy machine); a named song whose headers do not suffice loads it when it comes.
    const auto needsLibrary = std::stable_partition(todo.begin(), todo.end(),
                                                    [](PFileItem item) { return NamedAsHeaderTagged(item->Name); });
    if (needsLibrary != todo.end() && AudioLibraryUsable())
        PreloadAvLibrary();
    std::vector<std::unique_ptr<TMusicTagsInfo>> read(todo.size());
    std::vector<char> tried(todo.size(), 0);
    const kvn::platform::TReusedLargeBlocks reused;
    KvnScanJobs::runJobs(todo.size(), ctx, QStringLiteral(KVN_TEXT("Reading tags")), qint64(todo.size()),
                         [&](size_t i, std::atomic<qint64>& done) {
                             if (ctx.Cancelled())
                                 return;
                             auto tags = std::make_unique<TMusicTagsInfo>();
                             if (ReadMusicTags(todo[i]->FullPath(), *tags, ctx.cancel, fPluginFiles))
                                 read[i] = std::move(tags);
                             // A read cut short by a stop says nothing about the song.
                             tried[i] = !ctx.Cancelled();
                             done.fetch_add(1, std::memory_order_relaxed);
                         });
    const bool logSkipped = ctx.log && Settings.LogEvents.contains(leFileSkipped);
    const QString reason =
        QLatin1Char('[') + Translate(QLatin1String(KvnSkipReason::AudioTagsEmpty)) + QLatin1Char(']');
    for (size_t i = 0; i < todo.size(); ++i) {
        PFileItem item = todo[i];
        if (read[i]) {
            item->Extra().MusicTags = std::move(read[i]);
            continue;
        }
        // A plug-in's file without tags stays; a stop leaves the unread ones out in any case.
        if (fPluginFiles && tried[i])
            continue;
        item->fExcluded = true;
        if (tried[i] && logSkipped)
            ctx.log(leFileSkipped, item->Path() + QLatin1Char('/'), item->Name, reason);
    }
}

void TFileComparerTags::FindGroups(const TScanStageContext& ctx)
{
    if (!fFiles)
        return;
    for (PFileItem item : *fFiles) {
        item->DupGroup = 0;
        item->fExcluded = false;
    }
    ReadTagsStage(ctx);
    if (ctx.Cancelled())
        return;
    ctx.Before(TScanStage::GroupBySize, {});
    TItemBuckets groups;
    if (Settings.MusicTagsOptions.contains(mtFingerprint) && TKvnSettings::CanUseFingerprint()) {
        // The audio decides: tags only chose which files are songs at all.
        TItemBucket songs;
        for (PFileItem item : *fFiles) {
            if (!item->fExcluded)
                songs.push_back(item);
        }
        groups = FingerprintStage(songs, ctx);
    } else {
        TItemBucket tagged, untagged;
        for (PFileItem item : *fFiles) {
            if (item->fExcluded)
                continue;
            (hasAllTags(item) ? tagged : untagged).push_back(item);
        }
        // Songs with every selected field: equal fields make a group; nothing more is read.
        groups = SplitByKey(TItemBuckets{tagged}, [](PFileItem item) { return TagKey(item); });
        DropRepeatedEntries(groups);
        // The others (taken leniently): equal contents, as in the checksum mode.
        for (TItemBucket& bucket : DigestStages(GroupBySize(untagged), ctx))
            groups.push_back(std::move(bucket));
    }
    ctx.Before(TScanStage::Number, groups);
    NumberGroups(groups);
}
