#pragma once

#include "platform/Result.h"
#include "platform/stores/VCard.h"

#include <atomic>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

// Thunderbird's personal address book, "abook.sqlite": a card is the set of rows of the table
// properties (card, name, value) that share one card id; mailing lists live in lists and their
// members in list_cards. Since version 102 the whole card is also kept as a vCard under "_vCard".
namespace kvn::abook {

// The failures of the calls below, by their code: EBUSY, with exactly this text, while another
// program holds the book locked for a write; EBADMSG when SQLite finds the file damaged (its
// words behind the path); EINVAL for a database that is not an address book.
inline constexpr char kBookLocked[] = "The address book is locked by another program";

struct TAbookCard
{
    QString Uid;
    QString DisplayName;
    QStringList Emails;            // the vCard's EMAIL lines, else PrimaryEmail and SecondEmail
    QList<QByteArray> EmailParams; // beside Emails: each vCard line's parameters
    QByteArray Version;            // the vCard's version; empty for a card without one
    QDateTime Modified;            // LastModifiedDate (seconds), else the vCard's REV; invalid when neither
    QByteArray Identity;           // a digest of all the card's rows: a change of any of them shows
};

class TAddressBook
{
public:
    // The book of a profile folder.
    static QString PathIn(const QString& profileDir);

    // Reads every card that is not a mailing list from a snapshot of the book's last committed
    // state, also while another program holds it locked. A card that breaks a limit or holds a
    // damaged vCard is skipped and named in `skipped`. Fails for a damaged file and for one that
    // is not an address book.
    static Result<QVector<TAbookCard>> ReadCards(const QString& path, QStringList& skipped,
                                                 const vcard::TVCardLimits& limits = {},
                                                 const std::atomic<bool>* stop = nullptr);
    // Whether a write could start now: fails with EBUSY while another program holds the book.
    static Status CheckWritable(const QString& path);
    // Deletes one card's rows and its list memberships in one transaction, when the card is still
    // the one read (its identity). With an `heir` (the card a merge keeps), every list the card
    // was in has the heir as its member instead, once; the heir must be in the book. While another
    // program holds the book it fails with EBUSY and changes nothing; so does AppendEmails.
    static Status DeleteCard(const QString& path, const QString& uid, const QByteArray& identity,
                             const QString& heir = {});
    // Adds addresses to one card in one transaction: EMAIL lines in its vCard, the empty ones of
    // PrimaryEmail and SecondEmail, and a new LastModifiedDate. Fails, writing nothing, when the card
    // changed since it was read or the addresses do not fit (a card without vCard holds two).
    struct TAppended
    {
        QByteArray Identity; // the card's identity after the write
        QDateTime Modified;  // its new LastModifiedDate
    };
    static Result<TAppended> AppendEmails(const QString& path, const QString& uid,
                                          const QByteArray& identity, const QVector<vcard::TNewEmail>& added,
                                          const vcard::TVCardLimits& limits = {});
};

} // namespace kvn::abook
