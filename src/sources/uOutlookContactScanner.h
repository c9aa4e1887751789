#pragma once

#include "platform/stores/VCard.h"
#include "sources/kvnContactScannerBase.h"

#include <mutex>
#include <QHash>

// A folder of a vCard address book: EntryID is its path below the book's root ("" for the root
// itself), StoreID the root.
class TVCardOlFolder : public TOlFolder
{
public:
    TVCardOlFolder(const QString& root, const QString& relative, const QString& path);
    explicit TVCardOlFolder(const TOlFolder& folder) : TOlFolder(folder) {}
    QString Dir() const;
};

// The contact scanner of vCard folders (one ".vcf" file per contact, a folder per address book, as
// CardDAV synchronisers and console address books keep them): the first store of the "Contacts"
// mode. Delete moves a contact's file to the trash; a merge adds EMAIL lines to the kept file and
// leaves every other line as it was. Group cards (KIND:group, or the 3.0 books' X-ADDRESSBOOKSERVER-KIND)
// are no contacts: they are not compared, and a merge hands a deleted card's memberships in them to
// the card that stays.
class TOlContactScanner : public TContactScannerBase
{
public:
    explicit TOlContactScanner(QStringList roots = DefaultRoots());
    // ~/.contacts when it is a folder.
    static QStringList DefaultRoots();

    // True when one of the roots is a readable folder.
    bool Connect() const;
    const QStringList& Roots() const { return m_roots; }
    bool CanAddStore() const override { return true; }
    QString AddStore(const QString& root) override;
    void LookForNewStores() override;
    bool IsFallbackStore() const override { return false; }

    void DisplayFolder(int Index) override;
    // Deleted contacts go to the trash of the home folder: its files are shown.
    void DisplayDeletedItemsFolder() override;

    kvn::vcard::TVCardLimits Limits;

protected:
    QVector<TStoreFolder> ListFolders() const override;
    QVector<TOlFolderRef> DefaultFolders(const QVector<TStoreFolder>& listed) const override;
    void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                    const std::atomic<bool>& stop) override;
    kvn::Status MoveItem(TMailRecord& item, const TOlFolderRef& target) override;
    kvn::Status WriteEmails(TMailRecord& item, const QVector<kvn::vcard::TNewEmail>& added) override;
    // Every group card of the gone card's folder that lists it lists the kept card instead (each
    // group file replaced in one step, and only while it is the file read); then the gone card goes
    // to the trash. A group written meanwhile, or a kept card without UID, keeps the gone card.
    kvn::Status DeleteMerged(TMailRecord& gone, const TMailRecord& kept) override;
    QString PlaceOf(const TMailRecord& item) const override { return filePath(item); }

private:
    void listLevel(const QString& root, const QString& relative, const QString& path, int parent, int depth,
                   QVector<TStoreFolder>& out) const;
    static QString filePath(const TMailRecord& item);
    // Fails unless the file is still the one scanned (same size and change time).
    static kvn::Status unchanged(const TMailRecord& item);
    // The UID of a card's file as it is now; empty when it has none.
    kvn::Result<QString> uidOf(const QString& path) const;
    QStringList m_roots;
    // The group cards the last scan found, by folder: a merge looks only at these. Filled on the
    // scan thread, read after the scan.
    mutable std::mutex m_groupsLock;
    QHash<QString, QStringList> m_groups;
};

// What tells a scanned file from a changed one: its size and change time.
QByteArray VCardFileIdentity(qint64 size, qint64 modifiedNs);
