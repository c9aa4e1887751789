#pragma once

#include "engine/plugins/kvnScannerPlugin.h"
#include "engine/scan/kvnScanEngineMail.h"
#include "platform/Result.h"
#include "platform/stores/MailMessage.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <QHash>
#include <QVector>
#include <thread>
#include <vector>

// What the contact scanners keep of one contact beside the common fields.
struct TContactFields
{
    QString FullName;
    QStringList Emails;            // every address of the contact, in the store's order
    QList<QByteArray> EmailParams; // beside Emails: the vCard parameters of each address's line
    QByteArray Version;            // the contact's vCard version; empty for a contact of no vCard
    bool EmailChecked[3] = {};     // the user's choice of the first three for a merge
};

// One scanned mail (or contact) as the scanners keep it: the compared fields, the body only as a
// digest.
struct TMailRecord
{
    QString EntryID;     // the store's name of the message
    TOlFolderRef Folder; // the folder it was found in (or moved to)
    TMailFields Fields;
    qint64 Size = 0;
    QByteArray Identity; // what the store checks before acting, to know it is still the scanned mail
    int DupGroup = -1;
    bool Checked = false;
    bool Deleted = false;
    TContactFields Contact; // contacts only; a contact's last change is Fields.ReceivedTime
};

// Letter case folded for ASCII only, as the mail comparison always did: "Ü" and "ü" stay apart.
inline QString MailAsciiFolded(const QString& s)
{
    QString out = s;
    for (QChar& c : out)
        if (c.unicode() >= 'A' && c.unicode() <= 'Z')
            c = QChar(char16_t(c.unicode() + 32));
    return out;
}

// A mail time in milliseconds; 0 for a missing one.
inline qint64 MailTimeMs(const QDateTime& t)
{
    return t.isValid() ? t.toMSecsSinceEpoch() : 0;
}

// A folder of a store as the scanners list it: the folder and the index of its parent in the
// same listing (-1 for a top folder).
struct TStoreFolder
{
    TStoreFolder() = default;
    TStoreFolder(TOlFolderRef folder, int parent, QString refused = {})
        : Folder(std::move(folder)), Parent(parent), Refused(std::move(refused))
    {}
    TOlFolderRef Folder;
    int Parent = -1;
    // Why the folder may not be read nor acted on now (a change of it cut short that cannot be
    // finished): what the user is told, naming what to do. Empty for a usable folder.
    QString Refused;
};

// What the mail scanners share whatever their store: the folder lists, the scan thread, the
// comparison, the grouping and order of the result, the figures, and the batch actions. A store
// adds its listing, its reading and its moves.
class TMailSelection;

class TMailScannerBase : public IScanEnginePlugin, public IMailScannerControl
{
public:
    TMailScannerBase();
    ~TMailScannerBase() override;
    TMailScannerBase(const TMailScannerBase&) = delete;
    TMailScannerBase& operator=(const TMailScannerBase&) = delete;

    // IMailScannerControl
    void SetOnScanComplete(std::function<void()> handler) override;
    void SetOnFolderProgress(TOlFolderProgress handler) override;
    void SetMailScanOptions(TOlScanOptions options) override;
    void SetContactScanOptions(TOlContactScanOptions) override {}
    int ItemsScanned() const override { return m_scanned.load(); }

    // IScanEnginePlugin
    void PopulateFolderTree(IOlFolderTree& Tree, TOlFolderList& Folders) override;
    void ClearScanFolders() override { FScanFolders.clear(); }
    void ClearExcludeFolders() override { FExcludeFolders.clear(); }
    void RemoveScanFolder(int Index) override;
    void RemoveExcludeFolder(int Index) override;
    void DeleteItem(int Index) override;
    void MergeItem(int) override {}
    void GetScanFolderNames(QStringList& Names) override;
    void GetExcludeFolderNames(QStringList& Names) override;
    void RemoveItem(int Index) override;
    void SetOnMoveProgress(const TOlMoveProgress& Value) override { FOnMoveProgress = Value; }
    void SetItemChecked(int Index, bool AValue) override;
    void SetEmailChecked(int, int, bool) override {}
    void Disconnect() override {}
    void StartScan() override;
    void CancelScan() override;
    void TerminateScan() override { m_stop.store(true); }
    void Clear() override;
    void ExportItem(int ItemIndex, TExportData& ItemData) override;
    int MoveSelected() override;
    int DeleteSelected() override;
    int AddScanFolder() override;
    int AddScanFolder(const TOlFolder& Folder) override;
    int AddExcludeFolder() override;
    int AddExcludeFolder(const TOlFolder& Folder) override;
    bool GetItemChecked(int Index) override;
    bool GetEmailChecked(int, int) override { return false; }
    bool GetItemDeleted(int Index) override;
    TOlMoveProgress GetOnMoveProgress() override { return FOnMoveProgress; }
    int GetCount() override { return int(FItems.size()); }
    int GetDuplicateCount() override { return FDuplicateCount; }
    qint64 GetSizeOriginals() override { return FSizeOriginals; }
    qint64 GetSizeDuplicates() override { return FSizeDuplicates; }

    // The result, for the selection strategies and the tests.
    const QVector<TMailRecord>& Items() const { return FItems; }
    QVector<TMailRecord>& MutableItems() { return FItems; }
    TOlScanOptions ScanOptions() const { return FScanOptions; }
    // Counts groups, duplicates and sizes afresh from the items not deleted.
    void RecountGroups();
    // Compares two mails by the chosen criteria: <0, 0, >0.
    int CompareItems(const TMailRecord& a, const TMailRecord& b) const;
    // True when the options name at least one field that tells mails apart.
    static bool HasComparingCriterion(TOlScanOptions options);

    // While an update runs, RemoveItem leaves the recount to EndUpdate.
    void BeginUpdate() { ++FUpdateCount; }
    void EndUpdate();
    // Whether the user may add a store of this kind by its root folder, and adding one: the
    // reason the folder is refused, empty when it was added (GUI thread, never during a scan).
    virtual bool CanAddStore() const { return false; }
    virtual QString AddStore(const QString& root)
    {
        Q_UNUSED(root);
        return QStringLiteral("This mail store takes no other folders.");
    }
    // Takes in the stores of the usual places that appeared since the scanner was made (a Maildir
    // made after the mode was chosen); each picker looks again before it shows the folders.
    virtual void LookForNewStores() {}
    // No store to choose from, and nothing chosen of one: a scanner made before any store existed.
    bool HoldsNothing() const
    {
        return FScanFolders.isEmpty() && FExcludeFolders.isEmpty() && ListFolders().isEmpty();
    }
    // Whether the store has a folder to choose now: none once its folder was removed.
    bool OffersFolders() const { return !ListFolders().isEmpty(); }
    // Asks the user for a folder of the store: its path, or empty when cancelled.
    QString PickFolderPath();
    // The scanner's own operations on its result (kvnMailSelection.h): selection strategies group
    // by group, a sorted view, removal by folder, inversion. Removing items or a new result drops
    // the sorted view.
    TMailSelection& Selection();
    // A book of one pseudo-folder: no folder of it can be chosen apart, and it has no sub-folders.
    virtual bool SingleFolderStore() const { return false; }

    // Deletes one item; false, with the reason logged, when the store refused.
    bool DeleteOne(int Index);

protected:
    // The store's whole folder listing, fresh from disk, without its Trash tree. Any thread.
    virtual QVector<TStoreFolder> ListFolders() const = 0;
    // Reads the messages of one folder on the scan thread; `add` answers false to stop.
    virtual void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                            const std::atomic<bool>& stop) = 0;
    // Why a folder just read is refused from now on, as the store's listing would now say (a change
    // of it found damaged only while it was read); empty when it is not. On the scan thread, right
    // after ReadFolder, so that a scan lists the store only once.
    virtual QString RefusedByReading(const TOlFolderRef& folder) const
    {
        Q_UNUSED(folder);
        return {};
    }
    // Moves a mail into `target`, or into the store's Trash when `target` is null. On success the
    // record names the message at its new place.
    virtual kvn::Status MoveItem(TMailRecord& item, const TOlFolderRef& target) = 0;
    // Moves several mails the same way: the outcome of each, in order. One by one, unless the
    // store moves them together (one write of each folder). `moved` is told how many are done so
    // far, after each mail or each folder's write: the window shows it and keeps answering.
    using TMovedSoFar = std::function<void(size_t done)>;
    virtual std::vector<kvn::Status> MoveItems(const std::vector<TMailRecord*>& items,
                                               const TOlFolderRef& target, const TMovedSoFar& moved = {});
    // Whether the store may be written now; a refusal is shown to the user once per batch.
    virtual kvn::Status CanWrite() const { return {}; }
    // With both date options, whether the row shows the sent time rather than the received one.
    virtual bool SentTimeWins() const { return false; }
    // The columns of an exported row that tell one kind of item from another (a mail's sender,
    // recipients, subject and date; a contact's name and addresses). ExportItem has filled the
    // group, place and size.
    virtual void ExportFields(const TMailRecord& item, TExportData& ItemData) const;
    // The title of the folder picker.
    virtual QString PickerTitle() const;
    // Why a scan with the current options may not start (no field that tells items apart);
    // empty when it may.
    virtual QString MissingCriterion() const;
    // What one item is called in the log: "mail", or "contact" in the contact modes.
    virtual QString ItemNoun() const { return QStringLiteral("mail"); }
    // Whether a picked folder brings its sub-folders.
    virtual bool ScanSubfolders() const;
    // The folders scanned when the user picked none.
    virtual QVector<TOlFolderRef> DefaultFolders(const QVector<TStoreFolder>& listed) const
    {
        Q_UNUSED(listed);
        return {};
    }
    // Sorts the items into groups of duplicates (DupGroup from 1) in result order, dropping the
    // items that equal no other.
    virtual void GroupAndOrder(QVector<TMailRecord>& items) const;
    // True, with the reason logged and told, when the store may not be written now.
    bool refusedToWrite(bool alwaysTell);
    // Asks the user for a folder of the store through the installed picker: its index in `Folders`,
    // -1 cancelled, -2 no picker or no folder.
    int PickFolder(TOlFolderList& Folders);
    // The refusals of the folders last put in a picker's tree, by folder path.
    QHash<QString, QString> FPickerRefusals;

    TOlFolderList FScanFolders;
    TOlFolderList FExcludeFolders;
    QVector<TMailRecord> FItems;
    TOlScanOptions FScanOptions;
    TOlMoveProgress FOnMoveProgress;
    int FUpdateCount = 0;
    int FDuplicateCount = 0;
    qint64 FSizeOriginals = 0;
    qint64 FSizeDuplicates = 0;

private:
    void dropSortedView();
    void scanThread();
    // The folders the scan reads; those refused are left out, their reasons added to `refused`.
    QVector<TOlFolderRef> foldersToScan(QStringList& refused) const;
    void reportMoveProgress(int done, int count, int& shown) const;
    int runBatch(const TOlFolderRef& target);
    void join();

    // A refusal within this time of the last one told is only logged: one delete command of the
    // window asks once per ticked mail, and the user needs the reason once.
    static constexpr std::chrono::seconds kRefusalQuiet{5};
    std::optional<std::chrono::steady_clock::time_point> m_lastRefusal;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<int> m_scanned{0};
    mutable std::mutex m_eventLock; // guards the two handlers
    std::function<void()> m_complete;
    TOlFolderProgress m_progress;
    std::unique_ptr<TMailSelection> m_selection; // made on first use
};
