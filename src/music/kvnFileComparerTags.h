#pragma once

#include "engine/scan/kvnFileComparer.h"

// Mode 3 (music tags). The songs' tags are read first (on several threads); songs with every
// selected field are grouped by those fields, exactly and with letter case; the others by content,
// as in the checksum mode. With the fingerprint option the audio decides instead of the fields.
// A song without usable tags leaves the scan ("AudioTags empty check").
class TFileComparerTags : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;
    void FindGroups(const TScanStageContext& ctx) override;

    // The selected tag fields of an item that has them all, as one key.
    static QString TagKey(const TFileItem* item);
    // A plug-in's files: only its songs and videos are read for tags, leniently, and a file
    // without usable tags stays, to be compared by content.
    void SetPluginFiles(bool pluginFiles) { fPluginFiles = pluginFiles; }

protected:
    // Reads the tags of every item that has none yet; an item without usable tags is excluded.
    void ReadTagsStage(const TScanStageContext& ctx);
    // With the fingerprint option the songs' audio alone makes the groups: a song joins a group
    // only when its fingerprints score at least the sensitivity against every song in it, so that
    // whichever one is kept, the others sound like it. A song that gives no fingerprint is grouped
    // only with byte-for-byte copies of it. Every item is decoded at most once per scan (a file
    // that cannot be decoded, or gives no fingerprint, is marked and not tried again). The same
    // groups come out for any thread count and item order.
    TItemBuckets FingerprintStage(const TItemBucket& songs, const TScanStageContext& ctx);

private:
    bool fPluginFiles = false;
};
