#pragma once

#include "core/kvnSettings.h"
#include "engine/results/kvnResultList.h"
#include "engine/scan/kvnScanPipeline.h"

#include <atomic>
#include <memory>
#include <QString>

// The keys by which items are compared. Names are compared by code unit after upper-casing the
// letters A to Z only, so that the order does not hang on the user's locale.
namespace KvnNameKeys {
// The file name without its extension, and the extension with its dot ("" when none).
QString BaseName(const QString& name);
QString Extension(const QString& name);
QString UpperAscii(const QString& text);
inline QString NameKey(const QString& name)
{
    return UpperAscii(BaseName(name));
}
inline QString ExtensionKey(const QString& name)
{
    return UpperAscii(Extension(name));
}
} // namespace KvnNameKeys

// The comparer of a scan mode. Compare gives the order of two items (for sorting a list);
// FindGroups runs the mode's stages over a list and numbers the groups of equal items;
// FindDuplicates keeps the groups of two or more and splits them by the comparison options.
//
// A group is exactly a set of items whose keys are all equal, whatever order the items come in:
// keys are compared as values (sizes, name keys, digests, byte content), never by chaining
// comparisons to one reference item. An item whose content could not be read has no key and
// belongs to no group.
class TFileComparerClass
{
public:
    explicit TFileComparerClass(TKvnCompareOptions AOptions = {}) : fCompareOptions(AOptions) {}
    virtual ~TFileComparerClass() = default;
    TFileComparerClass(const TFileComparerClass&) = delete;
    TFileComparerClass& operator=(const TFileComparerClass&) = delete;

    void SetFiles(TFileItemList* AFiles) { fFiles = AFiles; }
    TFileItemList* Files() const { return fFiles; }
    TKvnCompareOptions CompareOptions() const { return fCompareOptions; }
    void SetCompareOptions(TKvnCompareOptions AOptions) { fCompareOptions = AOptions; }
    void SetCancel(const std::atomic<bool>* ACancel) { fCancel = ACancel; }

    // Negative, 0 or positive. Reads what it needs of the two files (once per file and digest
    // kind) unless the items already hold it. 0 orders two items together; it does not by
    // itself make them one group (two unreadable files compare 0 and are never grouped).
    virtual int Compare(PFileItem Left, PFileItem Right);
    // The mode's stages over every item of the list; every item gets its group number (0 when
    // it has no equal). Groups are numbered as NumberGroups says.
    virtual void FindGroups(const TScanStageContext& ctx);
    // Keeps the groups of two or more, split by the options' tests, numbered again.
    virtual void FindDuplicates();
    // False when the mode cannot run here; AMessage says why.
    virtual bool Available(QString& AMessage) const
    {
        Q_UNUSED(AMessage);
        return true;
    }
    // True when a group of one item is a result of its own (the empty folders of mode 14).
    virtual bool KeepsLoneItems() const { return false; }

protected:
    bool Cancelled() const { return fCancel && fCancel->load(std::memory_order_relaxed); }
    // The key the options add after grouping: items of one group with different split keys
    // are parted.
    virtual QString SplitKey(const TFileItem* item) const;
    // A test that is not a key (the picture test of the name mode); true by default.
    virtual bool SplitSame(const TFileItem* reference, const TFileItem* item) const
    {
        Q_UNUSED(reference);
        Q_UNUSED(item);
        return true;
    }
    // False when the options ask for no split test: every group stays as it is.
    virtual bool Splits() const;
    // The name keys the options ask for, as in every mode's order.
    int CompareNameKeys(const TFileItem* Left, const TFileItem* Right) const;
    // The content stages of the mode over the candidate buckets; none in the modes that read
    // no content.
    virtual TItemBuckets ContentStages(TItemBuckets buckets, const TScanStageContext& ctx)
    {
        Q_UNUSED(ctx);
        return buckets;
    }
    // The buckets the content stages start from: equal size, and equal name keys when asked.
    virtual TItemBuckets FirstBuckets(const TScanStageContext& ctx);

    TFileItemList* fFiles = nullptr;
    TKvnCompareOptions fCompareOptions;
    const std::atomic<bool>* fCancel = nullptr;
    bool fNonExact = false;
};

// Modes 0 and 10: size, then the short digest, then the full digest.
class TFileComparerCRC : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;

protected:
    TItemBuckets ContentStages(TItemBuckets buckets, const TScanStageContext& ctx) override;
    QString SplitKey(const TFileItem* item) const override;
    bool Splits() const override;
};

// Mode 1: size, then the bytes themselves.
class TFileComparerBBB : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;

protected:
    TItemBuckets ContentStages(TItemBuckets buckets, const TScanStageContext& ctx) override;
};

// Mode 2: names only; no content is read.
class TFileComparerFName : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;

protected:
    TItemBuckets FirstBuckets(const TScanStageContext& ctx) override;
    bool SplitSame(const TFileItem* reference, const TFileItem* item) const override;
    bool Splits() const override;
};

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

// Files of a plug-in with virtual files (cloud drives): the plug-in's file identity decides;
// sizes and names play no part.
class TFileComparerClouds : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;

protected:
    TItemBuckets FirstBuckets(const TScanStageContext& ctx) override;

private:
    // The plug-in's identity of the item's virtual file, stored as its full digest.
    void FillUID(PFileItem item) const;
};

// Mode 14: every folder the walk found empty is a result; they form one group, however few.
class TFileComparerEmptyFolders : public TFileComparerClass
{
public:
    using TFileComparerClass::TFileComparerClass;
    int Compare(PFileItem Left, PFileItem Right) override;
    void FindGroups(const TScanStageContext& ctx) override;
    void FindDuplicates() override;
    bool KeepsLoneItems() const override { return true; }
};

// The plug-in modes (7, 9, 11): the music comparer when the current plug-in has music tags,
// the cloud comparer when it has virtual files, else the checksum comparison of local files.
class TVirtualFileComparer : public TFileComparerCRC
{
public:
    explicit TVirtualFileComparer(TKvnCompareOptions AOptions = {});
    ~TVirtualFileComparer() override;

    int Compare(PFileItem Left, PFileItem Right) override;
    void FindGroups(const TScanStageContext& ctx) override;
    void FindDuplicates() override;
    bool Available(QString& AMessage) const override;

private:
    // The comparer that serves the current plug-in, given this one's list, options and flag.
    TFileComparerClass* Chosen() const;

    std::unique_ptr<TFileComparerTags> fTagsComparer;
    std::unique_ptr<TFileComparerClouds> fCloudsComparer;
};

// The display order after grouping: group, master items first, folder, name, plug-in identity;
// and of several entries for one file only the last remains.
class TFileComparerSameItems
{
public:
    explicit TFileComparerSameItems(TFileItemList* AFiles) : fFiles(AFiles) {}
    static int Compare(const TFileItem* Left, const TFileItem* Right);
    void Sort();
    void FindDuplicates();

private:
    TFileItemList* fFiles;
};

// The comparer of a scan mode; none in the modes that do not group files (mail, pictures).
std::unique_ptr<TFileComparerClass> MakeFileComparer(quint8 mode, TKvnCompareOptions options);

// Removes the items of group 0 and the excluded items, then, unless keepLone, every item alone
// in its group.
void RunFilter(TFileItemList& files, bool keepLone = false);
