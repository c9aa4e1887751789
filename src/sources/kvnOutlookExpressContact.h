#pragma once

#include "platform/stores/VCard.h"
#include "sources/kvnContactScannerBase.h"

// The contact scanner of Thunderbird's personal address book, the fall-back store of the
// "Contacts" mode. All its cards form one folder, "All Contacts". It reads while the program runs;
// it writes (a delete or a merge, each one transaction) only while it does not, holding the
// profile's lock meanwhile.
class TOlExContactScanner : public TContactScannerBase
{
public:
    explicit TOlExContactScanner(QString profileDir);
    // The default profile's scanner, or null when there is none with an address book.
    static std::shared_ptr<TOlExContactScanner> ForDefaultProfile();

    bool IsFallbackStore() const override { return true; }
    void DisplayFolder(int) override {}
    void DisplayDeletedItemsFolder() override {}
    // Cards are not moved between books.
    int MoveSelected() override { return 0; }
    bool SingleFolderStore() const override { return true; }

    const QString& ProfileDir() const { return m_profile; }
    QString BookPath() const;
    kvn::vcard::TVCardLimits Limits;

protected:
    QVector<TStoreFolder> ListFolders() const override;
    QVector<TOlFolderRef> DefaultFolders(const QVector<TStoreFolder>& listed) const override;
    void ReadFolder(const TOlFolderRef& folder, const std::function<bool(TMailRecord&&)>& add,
                    const std::atomic<bool>& stop) override;
    kvn::Status MoveItem(TMailRecord& item, const TOlFolderRef& target) override;
    kvn::Status WriteEmails(TMailRecord& item, const QVector<kvn::vcard::TNewEmail>& added) override;
    // The card's rows go and its mailing lists have the kept card instead, in one transaction.
    kvn::Status DeleteMerged(TMailRecord& gone, const TMailRecord& kept) override;
    kvn::Status CanWrite() const override;
    QString PlaceOf(const TMailRecord& item) const override;

private:
    QString m_profile;
};

// The user's words for a failure of the address book: locked, damaged, or unreadable with the reason.
QString AddressBookErrorText(const kvn::Error& error);
