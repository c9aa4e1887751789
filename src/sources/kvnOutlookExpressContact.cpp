/*
 * Presents Thunderbird's address book as one folder of contact records and carries deletions and
 * added addresses back to the book. ReadFolder loads the cards without taking the profile lock and
 * keeps each card's uid and identity in its record; the writing methods hand both back to
 * TAddressBook to name the card. MoveItem, WriteEmails and DeleteMerged each take the profile lock
 * for their own call, so no lock spans a batch.
 */
#include "sources/kvnOutlookExpressContact.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "platform/stores/AddressBook.h"
#include "platform/PosixFs.h"
#include "platform/stores/ThunderbirdProfile.h"

using kvn::abook::TAddressBook;

namespace {

// Every card of a book counts the same in the size sums.
constexpr qint64 kCardSize = 1024;

// The one folder of a book: every card of it.
class TAllContactsFolder : public TOlFolder
{
public:
    explicit TAllContactsFolder(const QString& book)
    {
        // The store id is the book's path, which stays the same in every language; only the shown
        // folder path is translated.
        StoreID = book;
        FFolderPath = Translate(QStringLiteral("All Contacts")) + kStoreFolderSep;
    }
};

} // namespace

TOlExContactScanner::TOlExContactScanner(QString profileDir) : m_profile(std::move(profileDir)) {}

// A missing profile is logged as information and gives null. A book that is absent, or is a
// symbolic link, which Follow::No does not resolve, gives null without a log entry.
std::shared_ptr<TOlExContactScanner> TOlExContactScanner::ForDefaultProfile()
{
    auto profile = kvn::mail::TThunderbirdProfile::DefaultProfileDir();
    if (!profile) {
        Logger().WriteLog(QStringLiteral("Thunderbird check error: %1").arg(profile.error().message),
                          lsvInfo);
        return nullptr;
    }
    auto st = kvn::fs::statPath(TAddressBook::PathIn(*profile), kvn::fs::Follow::No);
    if (!st || !st->isRegular())
        return nullptr;
    return std::make_shared<TOlExContactScanner>(*profile);
}

QString TOlExContactScanner::BookPath() const
{
    return TAddressBook::PathIn(m_profile);
}

QVector<TStoreFolder> TOlExContactScanner::ListFolders() const
{
    return {{std::make_shared<TAllContactsFolder>(BookPath()), -1}};
}

QVector<TOlFolderRef> TOlExContactScanner::DefaultFolders(const QVector<TStoreFolder>& listed) const
{
    QVector<TOlFolderRef> out;
    for (const TStoreFolder& f : listed)
        out << f.Folder;
    return out;
}

void TOlExContactScanner::ReadFolder(const TOlFolderRef& folder,
                                     const std::function<bool(TMailRecord&&)>& add,
                                     const std::atomic<bool>& stop)
{
    QStringList skipped;
    auto cards = TAddressBook::ReadCards(BookPath(), skipped, Limits, &stop);
    // Logged before the result is checked, so the reasons collected reach the log even when the
    // read as a whole fails.
    for (const QString& why : std::as_const(skipped))
        Logger().WriteLog(QStringLiteral("Skipped contact: %1").arg(why), lsvWarning);
    if (!cards) {
        // A broken book must not look like a book without duplicates.
        const QString text = AddressBookErrorText(cards.error());
        Logger().WriteLog(text, lsvError);
        AskOnGuiThread([text] { TDialog::MessageOpenLog(text + QStringLiteral("    "), mtError, {mbOK}); },
                       [&stop] { return stop.load(); });
        return;
    }
    for (kvn::abook::TAbookCard& card : *cards) {
        TMailRecord r;
        r.EntryID = card.Uid; // a copy: the item never points into the reader's rows
        r.Folder = folder;
        r.Size = kCardSize;
        r.Identity = card.Identity;
        r.Contact.FullName = card.DisplayName;
        r.Contact.Emails = card.Emails;
        r.Contact.EmailParams = card.EmailParams;
        r.Contact.Version = card.Version;
        // The card's modification time stands in for a time of receipt; WriteEmails refreshes it
        // after a write.
        r.Fields.ReceivedTime = card.Modified;
        if (!add(std::move(r)))
            return;
    }
}

QString AddressBookErrorText(const kvn::Error& error)
{
    // A locked book needs no detail; the other two texts carry the reason from the error.
    switch (error.code) {
    case EBUSY:
        return Translate(QStringLiteral("The address book is locked by another program"));
    case EBADMSG:
        return Translate(QStringLiteral("The address book is damaged: %1")).arg(error.message);
    default:
        return Translate(QStringLiteral("Cannot read the address book: %1")).arg(error.message);
    }
}

kvn::Status TOlExContactScanner::CanWrite() const
{
    // The lock is local to this check, so success promises nothing for later: each write acquires
    // it again and can still fail.
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    // Another program may hold the book itself without the profile (a second reader, a backup
    // tool): a write would wait on it and fail half way through a batch.
    if (kvn::Status writable = TAddressBook::CheckWritable(BookPath()); !writable)
        return kvn::Error{writable.error().code, AddressBookErrorText(writable.error())};
    return {};
}

kvn::Status TOlExContactScanner::MoveItem(TMailRecord& item, const TOlFolderRef& target)
{
    // A null target means delete, the one change made here.
    if (target)
        return kvn::Error{ENOTSUP, QStringLiteral("contacts of the address book are not moved")};
    // Thunderbird keeps an open book in memory and would write the card back: it must not run.
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    return TAddressBook::DeleteCard(BookPath(), item.EntryID, item.Identity);
}

kvn::Status TOlExContactScanner::WriteEmails(TMailRecord& item, const QVector<kvn::vcard::TNewEmail>& added)
{
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    auto written = TAddressBook::AppendEmails(BookPath(), item.EntryID, item.Identity, added, Limits);
    if (!written)
        return written.error();
    // Appending changes the card, so the record takes over the new identity; with the old one a
    // later delete or merge would describe a card the book no longer holds. After a failure the
    // record stays as it was.
    item.Identity = written->Identity;
    item.Fields.ReceivedTime = written->Modified;
    return {};
}

kvn::Status TOlExContactScanner::DeleteMerged(TMailRecord& gone, const TMailRecord& kept)
{
    auto lock = kvn::mail::TProfileLock::Acquire(m_profile);
    if (!lock)
        return lock.error();
    // Unlike the delete in MoveItem, this one names the kept card, which takes the place of the
    // gone one in mailing lists.
    return TAddressBook::DeleteCard(BookPath(), gone.EntryID, gone.Identity, kept.EntryID);
}

QString TOlExContactScanner::PlaceOf(const TMailRecord& item) const
{
    Q_UNUSED(item);
    return BookPath();
}
