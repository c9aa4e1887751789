#pragma once

#include "platform/stores/MaildirStore.h"
#include "sources/kvnMailScannerBase.h"

// A folder of a Maildir store: EntryID is its Maildir++ name ("" for the Inbox), StoreID the root.
class TMaildirOlFolder : public TOlFolder
{
public:
    TMaildirOlFolder(const kvn::mail::TMaildirFolder& folder, const QString& path);
    explicit TMaildirOlFolder(const TOlFolder& folder) : TOlFolder(folder) {}
    kvn::mail::TMaildirFolder StoreFolder() const;
};

// The mail scanner of Maildir stores ($MAILDIR, ~/Maildir, or the roots given): the first store
// of the "Emails" mode. Delete moves a mail to the store's Trash folder, as every Maildir client
// shows it; Move to a folder the user picks.
class TOlScanner : public TMailScannerBase
{
public:
    explicit TOlScanner(QStringList roots = kvn::mail::TMaildirStore::DefaultRoots());

    // True when one of the roots is a mail store.
    bool Connect() const;
    const QStringList& Roots() const { return m_roots; }
    bool CanAddStore() const override { return true; }
    // Takes a Maildir root beside the others; a folder already taken is accepted again unchanged.
    QString AddStore(const QString& root) override;
    void LookForNewStores() override;
    bool IsFallbackStore() const override { return false; }

    void DisplayItem(int Index) override;
    void DisplayFolder(int Index) override;
    void DisplayDeletedItemsFolder() override;

    TMailLimits Limits;

protected:
    QVector<TStoreFolder> ListFolders() const override;
    void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                    const std::atomic<bool>& stop) override;
    kvn::Status MoveItem(TMailRecord& item, const TOlFolderRef& target) override;

private:
    QString topName(int rootIndex) const;
    QStringList m_roots;
};

// Reads a whole message file, refusing one above the size limit before reading it.
kvn::Result<QByteArray> ReadMessageFile(const QString& path, qint64 maxBytes);

// Reads the messages of one folder of a Maildir-like store (its cur/, and new/ where there is one)
// and hands each on to `add` as a record of `folder`. False when `add` or `stop` ended the reading.
bool ReadMaildirMessages(const kvn::mail::TMaildirFolder& source, const TOlFolderRef& folder,
                         const TMailLimits& limits, const std::function<bool(TMailRecord&&)>& add,
                         const std::atomic<bool>& stop);

// Moves the scanned message `item` from `from` into the cur/ of `to`, once it is found to be the
// scanned file still; the item's EntryID follows the name the message got there.
kvn::Status MoveMaildirMessage(TMailRecord& item, const kvn::mail::TMaildirFolder& from,
                               const kvn::mail::TMaildirFolder& to);
