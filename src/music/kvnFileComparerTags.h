#pragma once

#include "engine/scan/kvnFileComparer.h"

// Mode 3 (music tags). The songs' tags are read first (on several threads); songs with every
// selected field are grouped by those fields, exactly and with letter case; the others by content,
// as in the checksum mode. A song without usable tags leaves the scan ("AudioTags empty check").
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
    // With the fingerprint option: songs whose fingerprints score at least the sensitivity join
    // one group; an item already in a group of equal tags or content brings its group along, and
    // two such groups are never merged. Every item is decoded at most once per scan (a file that
    // cannot be decoded, or gives no fingerprint, is marked and not tried again). The same groups
    // come out for any thread count and item order.
    TItemBuckets FingerprintStage(TItemBuckets groups, const TScanStageContext& ctx);

private:
    bool fPluginFiles = false;
};
