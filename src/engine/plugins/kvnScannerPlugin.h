#pragma once

#include "core/kvnOptionSet.h"

#include <functional>
#include <memory>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// What the engine and the windows need of the mail and contact scanners of the scan sources: the
// scanner interface, the folder and mail-item records they share, their options, the row through
// which a result reaches the engine, and the folder-list routines. Mail-store folder paths name every
// level from the top folder down, each followed by "\" (Inbox\2019\); they are store paths, not file
// paths, and compare ignoring letter case.

class TOlFolder;
using TOlFolderRef = std::shared_ptr<TOlFolder>;
using TOlFolderList = QList<TOlFolderRef>;

// A folder or the namespace of a mail store as its automation layer shows it (a stand-in of the
// scan sources on Linux).
class IOlAutomationFolder
{
public:
    enum class TKind
    {
        Namespace,
        Folder,
        Other
    };
    virtual ~IOlAutomationFolder() = default;
    virtual TKind Kind() const = 0;
    virtual QString Name() const = 0;
    virtual std::shared_ptr<IOlAutomationFolder> Parent() const = 0; // null at the top
    virtual QString EntryID() const = 0;
    virtual QString StoreID() const = 0;
};

// Ends every level of a store folder's path ("Inbox/Work/"), as folders read on this desktop.
constexpr QChar kStoreFolderSep{u'/'};

// One folder of a mail store.
class TOlFolder
{
public:
    TOlFolder() = default;
    // A copy of EntryID, StoreID and the path, the path taken through the source's GetFolderPath.
    explicit TOlFolder(const TOlFolder& Folder);
    // Reads EntryID and StoreID and builds the path with GetOutlookFolderPath.
    explicit TOlFolder(const IOlAutomationFolder& Folder);
    virtual ~TOlFolder() = default;
    TOlFolder& operator=(const TOlFolder&) = delete;

    virtual QString GetFolderPath() const { return FFolderPath; }

    QString EntryID;
    QString StoreID;

protected:
    QString FFolderPath;
};

// Makes the folder that a list holds in place of the given one: the stand-in of a folder class's
// copy constructor.
using TOlFolderClass = std::function<TOlFolderRef(const TOlFolder& Folder)>;
TOlFolderRef OlFolderCopy(const TOlFolder& Folder);

// One scanned mail. A plain record owned by its scanner's list; it only refers to its folder.
class TOlMailItem
{
public:
    QString EntryID;
    QString SenderName;
    QString To_;
    QString Subject;
    QDateTime ReceivedTime;
    QDateTime SentTime;
    QString Body;
    QString AltBody; // a second body text, filled by scanners that compare it
    bool NoBody = false;
    int DupGroup = -1; // -1: in no group
    TOlFolder* Folder = nullptr;
    bool Checked = false;
    int Size = 0;
    bool Deleted = false;
    bool HasAttachment = false;
};

// Scoped: the settings have option names of their own that differ in meaning.
enum class TOlScanOption
{
    olSubfolders,
    olCaseSensitive,
    olEmailFrom,
    olEmailTo,
    olSubject,
    olReceivedDate,
    olBodySize,
    olBody,
    olAttachments,
    olSentDate
};
using TOlScanOptions = TOptionSet<TOlScanOption>;
enum class TOlContactScanOption
{
    ocSubfolders,
    ocFullName,
    ocEmail
};
using TOlContactScanOptions = TOptionSet<TOlContactScanOption>;

// One result row handed from a scanner to the engine.
struct TExportData
{
    int DupGroup = -1;
    QString Path; // the item's folder path
    qint64 Size = 0;
    QString From;
    QString To_;
    QString Subject;
    QDateTime DateTime;
    QString Name;
    QString Address1, Address2, Address3; // a contact's e-mail addresses
};

// A scanner's folder progress; Sender is the scanner.
using TOlFolderProgress = std::function<void(void* Sender, const QString& FolderPath, int Index, int Count)>;
// Progress of a batch move or delete in whole percent, called only when the value changes.
using TOlMoveProgress = std::function<void(void* Sender, int Percent)>;

// The tree view that PopulateFolderTree fills, implemented by the windows so that the engine library
// knows no widget. Called on the GUI thread.
class IOlFolderTree
{
public:
    using TNode = quintptr;
    static constexpr TNode kTop = 0;
    virtual ~IOlFolderTree() = default;
    virtual void Clear() = 0;
    // A node under AParent (kTop for a top folder) for the folder at AFolderIndex of the folder list.
    virtual TNode AddFolderNode(TNode AParent, const QString& AText, int AFolderIndex) = 0;
    // Says why the folder of a node may not be chosen (shown when the user points at it).
    virtual void SetFolderNodeNote(TNode ANode, const QString& ANote)
    {
        Q_UNUSED(ANode);
        Q_UNUSED(ANote);
    }
};

using TOlPopulateFolderTree = std::function<void(IOlFolderTree& Tree, TOlFolderList& Folders)>;
// Adds a mail store by its root folder; answers why the folder is refused, empty when it was added.
using TOlAddStore = std::function<QString(const QString& Root)>;

// The window that asks the user for a folder of a mail store (AddScanFolder, AddExcludeFolder). The
// windows install it at start-up. GUI thread only.
class IOlFolderPicker
{
public:
    virtual ~IOlFolderPicker() = default;
    // Shows a tree filled through APopulate (which also fills AFolders, one folder per node) and answers
    // the index in AFolders of the folder chosen, or -1 when the user cancels. With AAddStore set, the
    // user may add a store first; the tree is filled again after each store added.
    virtual int PickOlFolder(const QString& ATitle, const TOlPopulateFolderTree& APopulate,
                             TOlFolderList& AFolders, const TOlAddStore& AAddStore) = 0;
};
void SetOlFolderPicker(IOlFolderPicker* APicker);
IOlFolderPicker* GetOlFolderPicker(); // null until the windows install one

// A mail or contact scanner. Index is the index of a result item in the scanner's result list (the
// engine's Emails.OutlookIndex of the item).
class IScanEnginePlugin
{
public:
    virtual ~IScanEnginePlugin() = default;
    virtual void PopulateFolderTree(IOlFolderTree& Tree, TOlFolderList& Folders) = 0;
    virtual void ClearScanFolders() = 0;
    virtual void ClearExcludeFolders() = 0;
    virtual void RemoveScanFolder(int Index) = 0;
    virtual void RemoveExcludeFolder(int Index) = 0;
    virtual void DeleteItem(int Index) = 0;
    virtual void MergeItem(int Index) = 0; // contacts: marked addresses into the kept contact
    virtual void GetScanFolderNames(QStringList& Names) = 0;
    virtual void GetExcludeFolderNames(QStringList& Names) = 0;
    virtual void DisplayItem(int Index) = 0;
    virtual void RemoveItem(int Index) = 0; // drops the item and recomputes the group figures
    virtual void DisplayDeletedItemsFolder() = 0;
    virtual void DisplayFolder(int Index) = 0;
    virtual void SetOnMoveProgress(const TOlMoveProgress& Value) = 0;
    virtual void SetItemChecked(int Index, bool AValue) = 0;
    virtual void SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) = 0; // EmailIndex 0..2
    virtual void Disconnect() = 0;
    virtual void StartScan() = 0;     // starts the scanner's own scan thread unless one runs
    virtual void CancelScan() = 0;    // detaches the completion handler and ends the scan thread
    virtual void TerminateScan() = 0; // sets the stop flag the scan thread polls
    virtual void Clear() = 0;
    virtual void ExportItem(int ItemIndex, TExportData& ItemData) = 0;
    virtual int MoveSelected() = 0;   // asks for a target folder; the number moved
    virtual int DeleteSelected() = 0; // the number deleted
    // Asks the user for a folder: its index, -1 when the user cancels, -2 when the store cannot be
    // reached or adding fails.
    virtual int AddScanFolder() = 0;
    virtual int AddScanFolder(const TOlFolder& Folder) = 0; // adds a copy; its index
    virtual int AddExcludeFolder() = 0;
    virtual int AddExcludeFolder(const TOlFolder& Folder) = 0;
    virtual bool GetItemChecked(int Index) = 0;
    virtual bool GetEmailChecked(int ItemIndex, int EmailIndex) = 0;
    virtual bool GetItemDeleted(int Index) = 0; // deleted or moved away by an action
    virtual TOlMoveProgress GetOnMoveProgress() = 0;
    virtual int GetCount() = 0;
    virtual int GetDuplicateCount() = 0;
    virtual qint64 GetSizeOriginals() = 0;  // the first item of every group
    virtual qint64 GetSizeDuplicates() = 0; // the other items
};

// The path of a store folder: every level from the top folder down, each followed by "\".
QString GetOutlookFolderPath(const IOlAutomationFolder& Folder);

// The first folder whose path equals APath, both with a trailing "\", ignoring letter case; null when
// absent.
TOlFolderRef FindOlFolderByPath(const QString& Path, const TOlFolderList& List);
// Removes the folder that FindOlFolderByPath finds.
void RemoveOlFolderByPath(const QString& Path, TOlFolderList& List);

// Adds to Dest (Include) or removes from it the folders chosen in Selected, with their sub-folders
// from AllFolders when Subfolders is set. A folder whose EntryID is RootEntryID (when that is not
// empty) stands for the whole store: Dest becomes that folder alone (or empty when excluding).
// MakeCopies adds folders made by FolderClass instead of the listed objects.
void SelectOlFolders(const TOlFolderList& Selected, TOlFolderList& Dest, const TOlFolderList& AllFolders,
                     const TOlFolderClass& FolderClass, bool Subfolders, bool Include,
                     const QString& RootEntryID, bool MakeCopies);
