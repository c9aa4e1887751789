#pragma once

#include "platform/stores/MaildirStore.h"
#include "sources/kvnMailScannerBase.h"

// A folder of the local mail store: EntryID is its mbox file, or its folder of the Maildir store,
// below "Local Folders" ("Inbox", "Inbox.sbd/2019"), StoreID the "Local Folders" folder.
class TMboxOlFolder : public TOlFolder
{
public:
    TMboxOlFolder(const QString& localFolders, const QString& relative, const QString& path);
    explicit TMboxOlFolder(const TOlFolder& folder) : TOlFolder(folder) {}
    QString MboxPath() const;
    // The folder is one of the Maildir store (a folder of message files), not an mbox file.
    bool IsMaildir() const;
    kvn::mail::TMaildirFolder MaildirFolder() const;
};

// The mail scanner of Thunderbird's "Local Folders", the fall-back store of the "Emails" mode. Reads
// while the program runs; writes only while it does not, holding its profile's lock meanwhile. In
// the mbox store a deleted mail is copied into the store's Trash and marked expunged where it was,
// as the program itself does until it compacts the folder; in the Maildir store its file moves
// into Trash/cur under its name, as the program moves a mail. The folders' summary files are
// removed afterwards so that the program rebuilds them from the mails (whose status headers keep
// their flags in either store).
class TOlExScanner : public TMailScannerBase
{
public:
    explicit TOlExScanner(QString profileDir);
    // The default profile's scanner, or null when there is none with a "Local Folders" store.
    static std::shared_ptr<TOlExScanner> ForDefaultProfile();

    bool IsFallbackStore() const override { return true; }
    // The store offers no viewer of its own here.
    void DisplayItem(int) override {}
    void DisplayFolder(int) override {}
    void DisplayDeletedItemsFolder() override {}

    const QString& ProfileDir() const { return m_profile; }
    // Finishes the changes of its folders that a run cut short (at start, before anything is
    // read; every listing of the store does it too); one that cannot be finished is logged with what to do, and its folder refused: listed
    // with the reason, never read nor written, until its journal is gone or whole again.
    void RecoverFolders() const;
    // Recovers the folders of the default profile's store, when there is one (at program start,
    // off the GUI thread: a folder locked by a mail program is waited for a little).
    static void RecoverDefaultStore();
    TMailLimits Limits;

protected:
    QVector<TStoreFolder> ListFolders() const override;
    void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                    const std::atomic<bool>& stop) override;
    QString RefusedByReading(const TOlFolderRef& folder) const override;
    kvn::Status MoveItem(TMailRecord& item, const TOlFolderRef& target) override;
    std::vector<kvn::Status> MoveItems(const std::vector<TMailRecord*>& items, const TOlFolderRef& target,
                                       const TMovedSoFar& moved = {}) override;
    bool SentTimeWins() const override { return true; }
    kvn::Status CanWrite() const override;
    // Called when the mails of a move were found in their mbox folder and its lock is about to be
    // taken: other programs may still write the folder until then.
    virtual void SearchedBeforeLock(const QString& mbox) { Q_UNUSED(mbox); }

private:
    std::vector<kvn::Status> moveFromFolder(const QString& sourceMbox,
                                            const std::vector<TMailRecord*>& items,
                                            const QString& targetMbox, const TOlFolderRef& newFolder);
    kvn::Status moveMaildirItem(TMailRecord& item, const TMboxOlFolder& from,
                                const TMboxOlFolder* destFolder, const QString& targetMbox,
                                const TOlFolderRef& newFolder);
    // Lists the folders of one level of the store, finishing first every change of a folder there
    // that a run cut short.
    void listLevel(const QString& dir, const QString& relative, const QString& path, int parent,
                   QVector<TStoreFolder>& out) const;
    // Takes the folder's lock, which finishes its change cut short, and records a refusal.
    void recoverFolder(const QString& mbox) const;
    // Records or forgets why an mbox folder is refused (empty: it is not).
    void setRefusal(const QString& mbox, const QString& why) const;
    // Why an mbox folder is refused now: its recorded refusal while its journal is still there.
    QString refusalOf(const QString& mbox) const;
    QString m_profile;
    QString m_local;
    mutable std::mutex m_refusedLock;
    mutable QHash<QString, QString> m_refused; // by mbox path: what the user is told
};

// The date of a "From " separator line ("From - Mon Jan  1 00:00:00 2024"); invalid when it has none.
QDateTime MboxFromLineDate(const QByteArray& fromLine);
