#pragma once

#include "engine/scan/kvnScanEngineFolders.h"
#include "engine/results/kvnItemName.h"
#include "engine/scan/kvnScanEngineTypes.h"

#include <QString>

#include <memory>

class TBlockPool;
class TKvnHash;
class IVirtualFile;
class TItemBase;
struct TFingerprints;
struct TPlaylistInfoList;
struct TUndoRecord;

// The parts of a result item that most items never use: they live in a block made on first use,
// so that a million plain files do not pay for them.
struct TFileItemExtra
{
    std::shared_ptr<IVirtualFile> fVirtualFile; // the plug-in file the item was made from
    QString fTargetPath;                        // the other path of the last action
    std::shared_ptr<TFingerprints> Fingerprints;
    std::shared_ptr<TPlaylistInfoList> PlayLists;
    std::unique_ptr<TMusicTagsInfo> MusicTags;
    std::unique_ptr<TEmailInfo> Emails;
    std::unique_ptr<TFileDateTimeInfo> PFileTimes;
    // Shared with the picture-library scanner that owns the library item, if any, so the item
    // is freed only when neither needs it.
    std::shared_ptr<TItemBase> PhotoScannerItem;
    // What undo needs beyond the booking: the trash record, the folders a move made, what the
    // kept copy looked like (kvnUndo.h). Set by a file action, dropped when undone.
    std::shared_ptr<TUndoRecord> UndoRecord;
};

// One result item. The engine owns the items; windows address them by index into its visible
// list. Kept small (64 bytes: a million of them fill 64 MB): the folder is an id into
// TFolderTable, digests, the last action's booking and rarely used parts are made on first use.
// Tick, processed state and target path change only through the static routines below.
struct TFileItem
{
    TFileItem();
    ~TFileItem();
    TFileItem(const TFileItem&) = delete;
    TFileItem& operator=(const TFileItem&) = delete;

    TItemName Name;      // file name without folder
    qint64 Size = 0;     // bytes
    qint64 Modified = 0; // last modification, nanoseconds since the epoch (UTC)
    // The file as the walk found it, so that an action can tell it is still that very file;
    // 0 where unknown (items read from a saved list, plug-in files). The device is Device().
    quint64 Inode = 0;
    qint64 Changed = 0; // last status change, nanoseconds since the epoch
    TFolderId PathId = 0;
    quint32 DupGroup = 0;  // 0 = in no group
    quint32 SortGroup = 0; // the run number the views shade by

private:
    // Index into the table of the devices items lie on: few devices take a scan's million items.
    quint16 fDevice = 0;

public:
    // One bit each, the category in the same byte: a million items are kept, and each byte of an
    // item is a megabyte.
    bool fSelected : 1 = false;
    bool fProcessed : 1 = false;
    bool fExcluded : 1 = false; // digest cut short by a cancelled scan
    bool Master : 1 = false;    // lies in a master folder
    bool Recycled : 1 = false;
    TFilterCategory Category : 3 = fcOther;
    quint8 MediaInfo = 0; // library bits: 1 iTunes, 2 iPhoto, 4 Windows Media Player, 8 Photos

    // The last action done on the item, as undo finds it: its batch number (0: none) and its kind
    // (kNoFileItemAction: none). Kept beside the item, as the digests are: few items of a scan
    // are ever acted on. Setting them to none on an item never acted on makes nothing.
    qint32 ActionGroup() const { return fSide ? fSide->actionGroup : 0; }
    quint8 ActionType() const { return fSide ? fSide->actionType : quint8(kNoFileItemAction); }
    void SetActionGroup(qint32 group);
    void SetActionType(quint8 type);

    // The device of the file (st_dev); 0 where unknown.
    quint64 Device() const;
    void SetDevice(quint64 device);

    // Items live in blocks of their own kind (kvnBlockPool.h): no allocator header per item.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* item);

    // The folder of the file, without a trailing "/" (the root folder is "/").
    const QString& Path() const { return TFolderTable::Instance().Path(PathId); }
    void SetPath(const QString& folder) { PathId = TFolderTable::Instance().Intern(folder); }
    // Folder and name joined by one "/".
    QString FullPath() const;
    QDateTime ModifiedDateTime() const;
    qint64 ModifiedMSecs() const { return Modified / 1'000'000; }

    // The digests, made on first use: most files have a size no other file has and never get one.
    TKvnHash& Hash();
    const TKvnHash* HashIfAny() const { return HashPtr(); }

    TFileItemExtra& Extra();
    const TFileItemExtra* ExtraIfAny() const { return ExtraPtr(); }
    const QString& TargetPath() const;
    TMusicTagsInfo* MusicTags() const { return ExtraPtr() ? ExtraPtr()->MusicTags.get() : nullptr; }
    TEmailInfo* Emails() const { return ExtraPtr() ? ExtraPtr()->Emails.get() : nullptr; }

    // The only ways to change the tick, the processed state and the target path.
    static void SetSelected(TFileItem* item, bool value);
    static void SetProcessed(TFileItem* item, bool value);
    static void SetTargetPath(TFileItem* item, const QString& path);
    // False without music tags; otherwise every tag the settings ask for is present.
    static bool HasRequiredTags(const TFileItem* item);

private:
    // The digests and the extra block behind one pointer: a scan's million items have neither
    // while it runs, and a pointer each is a megabyte per million items.
    struct TSide
    {
        std::unique_ptr<TKvnHash> hash;
        std::unique_ptr<TFileItemExtra> extra;
        // Batch number of the last action. 32 bits: an 8-bit number wraps after 127 batches and
        // undo would then mix batches.
        qint32 actionGroup = 0;
        quint8 actionType = kNoFileItemAction;
        // From a pool of their own, as the items are.
        static TBlockPool& Pool();
        static void* operator new(std::size_t bytes);
        static void operator delete(void* side);
    };
    TSide& Side();
    TKvnHash* HashPtr() const { return fSide ? fSide->hash.get() : nullptr; }
    TFileItemExtra* ExtraPtr() const { return fSide ? fSide->extra.get() : nullptr; }

    std::unique_ptr<TSide> fSide;
};
using PFileItem = TFileItem*;

// What ticking an item needs of the windows. The engine interface installs the real one; with
// none installed (tests, benchmarks, no display) ticking never asks.
class IItemSelectionService
{
public:
    virtual ~IItemSelectionService() = default;
    // False while the main window is missing or being destroyed: ticks are then left alone.
    virtual bool MainWindowAvailable() const = 0;
    // Asks whether a master file may be ticked. disableWarning receives the state of the
    // "Disable this warning for this result set" check box.
    virtual bool ConfirmMasterSelect(bool& disableWarning) = 0;
};
void SetItemSelectionService(std::shared_ptr<IItemSelectionService> service);

// While true, ticking a master item asks first. Main thread only.
extern bool MasterSelectWarning;
