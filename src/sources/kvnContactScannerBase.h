#pragma once

#include "platform/stores/VCard.h"
#include "sources/kvnMailScannerBase.h"

#include <QSet>
#include <utility>

// What "Merge into original and delete" did in one group. Indexes are the scanner's.
struct TMergeIntoOriginal
{
    int Original = -1;
    QStringList Added;  // the addresses written into the original
    QString MergeError; // why nothing was merged; then nothing is deleted either
    QVector<int> Deleted;
    QVector<std::pair<int, QStringList>> Kept; // a duplicate kept, with the addresses only it holds
    QVector<int> NotDeleted;                   // a deletion the store refused (the log says why)
};

// What the contact scanners share whatever their address book: the contact comparison and its
// groups, the contact row, the address check marks and the merge. A book adds its listing, its
// reading, its deletes and how it writes added addresses into a contact.
class TContactScannerBase : public TMailScannerBase
{
public:
    TContactScannerBase();

    void SetContactScanOptions(TOlContactScanOptions options) override { FContactOptions = options; }
    TOlContactScanOptions ContactOptions() const { return FContactOptions; }

    // EmailIndex 0, 1, 2 are the three address slots; any other changes nothing.
    void SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue) override;
    bool GetEmailChecked(int ItemIndex, int EmailIndex) override;
    // Adds to the contact at Index the checked addresses of its group that it does not hold yet;
    // nothing is written when there are none. Throws when the book refuses or the write fails.
    void MergeItem(int Index) override;
    // Shows the contact's name, addresses and place, read-only.
    void DisplayItem(int Index) override;

    // The addresses a merge into the contact at Index would add, in group order, each once, with
    // the parameters of the lines they come from.
    QVector<kvn::vcard::TNewEmail> EmailsToMerge(int Index) const;
    QStringList AddressesToMerge(int Index) const;
    // Merges the picked addresses of the group into its original, then deletes each duplicate of
    // that group whose every address (all of them, not only the three shown) a contact that stays
    // holds; a duplicate holding an address no staying contact holds is kept.
    TMergeIntoOriginal MergeIntoOriginalAndDelete(int Original, const QVector<int>& Duplicates);
    // The user's words for what a merge into an original did, one line per fact.
    QStringList Describe(const TMergeIntoOriginal& outcome) const;
    // The addresses of the contact at Index that no other contact holds, counting neither the
    // deleted contacts nor those in `going`: what deleting it would lose.
    QStringList AddressesOnlyIn(int Index, const QSet<int>& going) const;
    // The name a contact is called by in messages.
    QString ContactName(int Index) const;
    // Whether the address book takes writes now: a merge asks before it starts, so that a refusal
    // is told once and nothing is half done.
    kvn::Status WritableNow() const { return CanWrite(); }
    // The address in a slot (0..2) of a contact: empty when it has fewer.
    static QString Slot(const TMailRecord& item, int slot) { return item.Contact.Emails.value(slot); }

protected:
    QString MissingCriterion() const override;
    QString ItemNoun() const override { return QStringLiteral("contact"); }
    QString PickerTitle() const override;
    bool ScanSubfolders() const override;
    void GroupAndOrder(QVector<TMailRecord>& items) const override;
    void ExportFields(const TMailRecord& item, TExportData& ItemData) const override;
    // Writes the added addresses into the stored contact; the contact must still be the one
    // scanned (its Identity), else nothing is written.
    // On success the record holds the contact's new identity and its new time of change.
    virtual kvn::Status WriteEmails(TMailRecord& item, const QVector<kvn::vcard::TNewEmail>& added) = 0;
    // Deletes a duplicate that was merged into `kept`: what the duplicate was a member of (a
    // mailing list, a group card) has `kept` as its member instead. A book without memberships
    // deletes it as any delete does.
    virtual kvn::Status DeleteMerged(TMailRecord& gone, const TMailRecord& kept)
    {
        Q_UNUSED(kept);
        return MoveItem(gone, nullptr);
    }
    // Where the contact lives, for the details shown.
    virtual QString PlaceOf(const TMailRecord& item) const;

    TOlContactScanOptions FContactOptions;
};

// An address as contacts are compared by it: trimmed, ASCII letters folded.
QString ContactAddressKey(const QString& address);
