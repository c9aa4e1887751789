/*
 * Groups address-book contacts that match on name, address or both, then merges chosen addresses
 * into one contact of a group and deletes the duplicates this makes redundant. Grouping replaces
 * the item list with the numbered, ordered members of groups of two or more. Merging and deleting
 * then work on FItems by index: deleted records stay in the list with a Deleted flag, so indexes
 * held by callers remain valid. Addresses are compared through one shared key, so grouping,
 * merging and the check before a deletion agree on what counts as the same address. The store
 * itself is changed only through the WriteEmails and DeleteMerged hooks, and the records in memory
 * are updated after those succeed.
 */
#include "sources/kvnContactScannerBase.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <QLocale>
#include <stdexcept>
#include <tuple>

namespace {

using C = TOlContactScanOption;

// Connected components over item indexes.
class TUnionFind
{
public:
    explicit TUnionFind(int n) : m_parent(n) { std::iota(m_parent.begin(), m_parent.end(), 0); }
    int Find(int x)
    {
        // Climbs to the root, the item that is its own parent. On the way, items are pointed at
        // their grandparent, which shortens the path for later calls without changing the root.
        while (m_parent[x] != x) {
            m_parent[x] = m_parent[m_parent[x]];
            x = m_parent[x];
        }
        return x;
    }
    void Join(int a, int b)
    {
        // Only roots may be linked: linking a and b themselves would cut an item off from the rest
        // of its set. The smaller root wins, so Join(2, 5) then Join(5, 1) finds root 2 for item 5
        // and hangs it under 1, leaving 1 as the root of all three.
        a = Find(a);
        b = Find(b);
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    // A parent's index is never larger than its child's, so chains cannot loop and a set's root is
    // its smallest index.
    std::vector<int> m_parent;
};

using TOrderKey = std::tuple<QString, QString, QString, QString>;

// What places a contact among others: name, smallest address, folder, entry; all independent of
// the order in which the store gave the contacts.
TOrderKey orderKey(const TMailRecord& item)
{
    QStringList keys;
    for (const QString& address : item.Contact.Emails)
        if (!ContactAddressKey(address).isEmpty())
            keys << ContactAddressKey(address);
    // Sorting makes the first key the smallest one whatever order the contact lists its addresses
    // in. With no address, value(0) below gives an empty string.
    std::sort(keys.begin(), keys.end());
    return {MailAsciiFolded(item.Contact.FullName), keys.value(0),
            MailAsciiFolded(item.Folder ? item.Folder->GetFolderPath() : QString()), item.EntryID};
}

} // namespace

QString ContactAddressKey(const QString& address)
{
    // An empty result means a blank address; callers test for that and skip it, so blank entries
    // never make two contacts match.
    return MailAsciiFolded(address.trimmed());
}

TContactScannerBase::TContactScannerBase()
{
    FContactOptions = {C::ocSubfolders, C::ocFullName, C::ocEmail};
}

QString TContactScannerBase::MissingCriterion() const
{
    // One of the two fields is enough. With neither, GroupAndOrder would give all contacts the
    // same empty key and put them in a single group.
    if (FContactOptions.contains(C::ocFullName) || FContactOptions.contains(C::ocEmail))
        return {};
    return Translate(QStringLiteral("No contact field to compare is selected. Choose Full name or E-mail, "
                                    "then start the scan again."));
}

bool TContactScannerBase::ScanSubfolders() const
{
    return FContactOptions.contains(C::ocSubfolders);
}

void TContactScannerBase::GroupAndOrder(QVector<TMailRecord>& items) const
{
    // Two contacts are duplicates when they agree on every chosen field: the same name (ASCII
    // letters folded), and for the addresses one address in common, or no address on either
    // side. Sharing an address does not carry over from one pair to the next, so the groups are
    // the connected pieces of that relation, whatever order the contacts came in.
    const bool byName = FContactOptions.contains(C::ocFullName);
    const bool byEmail = FContactOptions.contains(C::ocEmail);
    const int n = int(items.size());
    TUnionFind sets(n);
    // Looking up keys here replaces comparing all pairs: a contact is joined to the first holder
    // of each of its keys.
    std::map<QString, int> firstHolder; // name key + "\n" + address key -> first contact
    for (int i = 0; i < n; ++i) {
        const QString name = byName ? MailAsciiFolded(items[i].Contact.FullName) : QString();
        QStringList keys;
        if (byEmail) {
            // The name is part of the key, so when both fields are chosen a shared address links
            // two contacts only if their names match too.
            for (const QString& address : items[i].Contact.Emails)
                if (const QString key = ContactAddressKey(address); !key.isEmpty())
                    keys << name + QLatin1Char('\n') + key;
            // A trimmed address key cannot start with a newline, so under the same name this
            // marker does not coincide with a real address.
            if (keys.isEmpty())
                keys << name + QStringLiteral("\n\n"); // the contacts without any address
        } else {
            keys << name;
        }
        for (const QString& key : keys) {
            // emplace leaves an existing entry alone and returns it. If contact 0 holds P, contact
            // 1 holds P and Q, and contact 2 holds Q, then 1 joins 0 through P and 2 joins 1
            // through Q: one group, though 0 and 2 share nothing.
            auto [at, added] = firstHolder.emplace(key, i);
            if (!added)
                sets.Join(at->second, i);
        }
    }
    std::map<int, std::vector<int>> components;
    for (int i = 0; i < n; ++i)
        components[sets.Find(i)].push_back(i);
    std::vector<std::pair<TOrderKey, std::vector<int>>> groups;
    for (auto& [root, members] : components) {
        // A contact on its own has no duplicate and is left out of the result, so the list usually
        // comes back shorter.
        if (members.size() < 2)
            continue;
        // Inside a group the order is folder path, then entry, then name; the address part of the
        // key is not used.
        std::sort(members.begin(), members.end(), [&](int a, int b) {
            const TOrderKey ka = orderKey(items[a]), kb = orderKey(items[b]);
            return std::tie(std::get<2>(ka), std::get<3>(ka), std::get<0>(ka)) <
                   std::tie(std::get<2>(kb), std::get<3>(kb), std::get<0>(kb));
        });
        // The group is placed by the smallest full key among its members, which may belong to a
        // different member than the first one in folder order.
        TOrderKey smallest = orderKey(items[members.front()]);
        for (int m : members)
            smallest = std::min(smallest, orderKey(items[m]));
        // The key is stored with the group, so the sort that follows needs no further access to
        // the records.
        groups.emplace_back(smallest, members);
    }
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QVector<TMailRecord> grouped;
    int number = 0;
    for (const auto& group : groups) {
        ++number;
        for (int m : group.second) {
            // Group numbers start at 1 and follow the sorted order. An index belongs to exactly
            // one component, so no record is moved from twice.
            items[m].DupGroup = number;
            grouped.push_back(std::move(items[m]));
        }
    }
    items = std::move(grouped);
}

void TContactScannerBase::ExportFields(const TMailRecord& r, TExportData& ItemData) const
{
    ItemData.DateTime = r.Fields.ReceivedTime;
    ItemData.Name = r.Contact.FullName;
    ItemData.Address1 = Slot(r, 0);
    ItemData.Address2 = Slot(r, 1);
    ItemData.Address3 = Slot(r, 2);
}

void TContactScannerBase::SetEmailChecked(int ItemIndex, int EmailIndex, bool AValue)
{
    // The upper bound of 3 matches the address slots; an index outside either range is ignored
    // instead of reaching the array.
    if (ItemIndex >= 0 && ItemIndex < FItems.size() && EmailIndex >= 0 && EmailIndex < 3)
        FItems[ItemIndex].Contact.EmailChecked[EmailIndex] = AValue;
}

bool TContactScannerBase::GetEmailChecked(int ItemIndex, int EmailIndex)
{
    return ItemIndex >= 0 && ItemIndex < FItems.size() && EmailIndex >= 0 && EmailIndex < 3 &&
           FItems[ItemIndex].Contact.EmailChecked[EmailIndex];
}

QStringList TContactScannerBase::AddressesToMerge(int Index) const
{
    QStringList out;
    for (const kvn::vcard::TNewEmail& e : EmailsToMerge(Index))
        out << e.Address;
    return out;
}

QVector<kvn::vcard::TNewEmail> TContactScannerBase::EmailsToMerge(int Index) const
{
    if (Index < 0 || Index >= FItems.size() || FItems[Index].Deleted)
        return {};
    const TMailRecord& kept = FItems[Index];
    QStringList held;
    // Starting from the kept contact's own addresses also covers the loop's visit to that contact
    // itself: nothing it already holds is added again.
    for (const QString& address : kept.Contact.Emails)
        held << ContactAddressKey(address);
    // The kept contact loses none of its addresses: a chosen one it lacks is added after them.
    QVector<kvn::vcard::TNewEmail> added;
    for (const TMailRecord& x : FItems) {
        if (x.DupGroup != kept.DupGroup || x.Deleted)
            continue;
        // Only the three slots carry a check mark, so a fourth address is never picked here.
        // MergeIntoOriginalAndDelete looks at all addresses before deleting, and keeps a duplicate
        // whose fourth one would be lost.
        for (int slot = 0; slot < 3; ++slot) {
            const QString address = Slot(x, slot).trimmed();
            const QString key = ContactAddressKey(address);
            if (!x.Contact.EmailChecked[slot] || key.isEmpty() || held.contains(key))
                continue;
            // Recording the key at once means that two duplicates with the same address in
            // different capitals add it once, in the first one's spelling.
            held << key;
            added.push_back({address, x.Contact.EmailParams.value(slot), x.Contact.Version});
        }
    }
    return added;
}

void TContactScannerBase::MergeItem(int Index)
{
    const QVector<kvn::vcard::TNewEmail> added = EmailsToMerge(Index);
    // Leaving before the write check lets a merge with nothing to add succeed even while the book
    // refuses writes.
    if (added.isEmpty())
        return;
    if (refusedToWrite(false))
        throw std::runtime_error("the address book refuses writes now; the log says why");
    TMailRecord& kept = FItems[Index];
    // The store is written first; the address lists below are extended only on success, so a
    // failed merge does not make the contact appear to hold addresses it lacks.
    if (kvn::Status written = WriteEmails(kept, added); !written) {
        Logger().WriteLog(QStringLiteral("Failed to merge contact %1: %2")
                              .arg(kept.Contact.FullName, written.error().message),
                          lsvError);
        throw std::runtime_error(written.error().message.toStdString());
    }
    QStringList addresses;
    for (const kvn::vcard::TNewEmail& e : added) {
        // Both lists grow together because EmailsToMerge looks up an address's parameters by its
        // position.
        kept.Contact.Emails << e.Address;
        kept.Contact.EmailParams << e.Params;
        addresses << e.Address;
    }
    Logger().WriteLog(
        QStringLiteral("Merged into contact %1: %2").arg(kept.Contact.FullName, addresses.join(", ")));
}

QString TContactScannerBase::PickerTitle() const
{
    return Translate(QStringLiteral("Please Select Contacts Folder"));
}

QStringList TContactScannerBase::AddressesOnlyIn(int Index, const QSet<int>& going) const
{
    QStringList lost;
    if (Index < 0 || Index >= FItems.size())
        return lost;
    for (const QString& address : FItems[Index].Contact.Emails) {
        const QString key = ContactAddressKey(address);
        if (key.isEmpty())
            continue;
        bool held = false;
        // The search covers the whole list, not just the contact's group, so a holder in another
        // group also counts as keeping the address.
        for (int j = 0; j < FItems.size() && !held; ++j) {
            if (j == Index || FItems[j].Deleted || going.contains(j))
                continue;
            for (const QString& other : FItems[j].Contact.Emails)
                if (ContactAddressKey(other) == key) {
                    held = true;
                    break;
                }
        }
        if (!held && !lost.contains(address.trimmed()))
            lost << address.trimmed();
    }
    return lost;
}

// Runs in three stages: merge, choose what may go, delete. A failed merge ends it before any
// choice is made, and the choice is complete before the first deletion.
TMergeIntoOriginal TContactScannerBase::MergeIntoOriginalAndDelete(int Original,
                                                                   const QVector<int>& Duplicates)
{
    TMergeIntoOriginal out;
    out.Original = Original;
    if (Original < 0 || Original >= FItems.size() || FItems[Original].Deleted) {
        out.MergeError = QStringLiteral("the original is no longer in the address book");
        return out;
    }
    // Must be read before the merge: afterwards the original holds these addresses and the list
    // would come back empty.
    const QStringList added = AddressesToMerge(Original);
    try {
        MergeItem(Original);
    } catch (const std::exception& error) {
        // Without the picked addresses in the original, deleting a duplicate could lose them.
        out.MergeError = QString::fromStdString(error.what());
        return out;
    }
    out.Added = added;
    // Chosen one after the other: a duplicate deleted no longer vouches for the next one's
    // addresses, so two duplicates holding the same address never both go.
    QSet<int> going;
    // Keeps the caller's sequence for the deletions, which the set does not.
    QVector<int> order;
    const int group = FItems[Original].DupGroup;
    for (int d : Duplicates) {
        // The original itself, bad indexes, deleted records, members of other groups and repeated
        // indexes are passed over silently and appear in none of the result lists.
        if (d == Original || d < 0 || d >= FItems.size() || FItems[d].Deleted ||
            FItems[d].DupGroup != group || going.contains(d))
            continue;
        // The merge has already added the picked addresses to the original, so they count as held.
        // If duplicates 4 and 7 alone hold P, 4 is accepted because 7 still has it; with 4 in the
        // set, 7 would lose P and goes to Kept.
        if (const QStringList lost = AddressesOnlyIn(d, going); !lost.isEmpty()) {
            out.Kept.push_back({d, lost});
            continue;
        }
        going.insert(d);
        order << d;
    }
    // Asked once for the whole batch; on refusal all the chosen duplicates are reported as not
    // deleted, while the merge and the Kept list stand.
    if (!order.isEmpty() && refusedToWrite(false)) {
        out.NotDeleted = order;
        return out;
    }
    for (int d : std::as_const(order)) {
        TMailRecord& gone = FItems[d];
        if (kvn::Status deleted = DeleteMerged(gone, FItems[Original]); !deleted) {
            Logger().WriteLog(QStringLiteral("Failed to delete contact %1: %2")
                                  .arg(gone.Contact.FullName, deleted.error().message),
                              lsvError);
            out.NotDeleted << d;
            // One failed deletion does not stop the others. The contact that remains can only hold
            // more addresses than the choice counted on.
            continue;
        }
        gone.Deleted = true;
        gone.Checked = false;
        out.Deleted << d;
    }
    if (!out.Deleted.isEmpty())
        RecountGroups();
    return out;
}

QString TContactScannerBase::ContactName(int Index) const
{
    // An index out of range, such as the default Original of -1, gets the placeholder, as does a
    // name made only of spaces.
    const QString name =
        Index >= 0 && Index < FItems.size() ? FItems[Index].Contact.FullName.trimmed() : QString();
    return name.isEmpty() ? Translate(QStringLiteral("(no name)")) : name;
}

QStringList TContactScannerBase::Describe(const TMergeIntoOriginal& outcome) const
{
    QStringList lines;
    const QString original = ContactName(outcome.Original);
    if (!outcome.MergeError.isEmpty()) {
        // Passing both values to one arg() call fills the places in a single pass, so a "%2"
        // inside a contact's name is not taken for a placeholder.
        lines << Translate(QStringLiteral("Nothing was merged into \"%1\" and nothing deleted: %2"))
                     .arg(original, outcome.MergeError);
        return lines;
    }
    if (!outcome.Added.isEmpty())
        lines << Translate(QStringLiteral("Merged into \"%1\": %2"))
                     .arg(original, outcome.Added.join(QStringLiteral(", ")));
    else if (!outcome.Deleted.isEmpty())
        // The contacts deleted below were merged all the same: their addresses were all there.
        lines << Translate(QStringLiteral("Merged into \"%1\": nothing new to add, it already held every "
                                          "address"))
                     .arg(original);
    // The duplicates usually bear the original's name: saying "deleted" and that name would read
    // as if the person were gone. The count says what went; names only where they differ.
    if (!outcome.Deleted.isEmpty()) {
        QStringList others;
        for (int d : outcome.Deleted)
            if (const QString name = QLatin1Char('"') + ContactName(d) + QLatin1Char('"');
                ContactName(d) != original && !others.contains(name))
                others << name;
        // With three deleted, one of them named differently from the original, this gives 3
        // followed by that one name in brackets; if all share the original's name, just 3.
        QString removed = QString::number(outcome.Deleted.size());
        if (!others.isEmpty())
            removed += QStringLiteral(" (") + others.join(QStringLiteral(", ")) + QLatin1Char(')');
        lines << Translate(QStringLiteral("\"%1\" stays; duplicates merged into it and removed: %2"))
                     .arg(original, removed);
    }
    for (const auto& [index, lost] : outcome.Kept)
        lines << Translate(QStringLiteral("Kept \"%1\": no contact that stays holds %2."))
                     .arg(ContactName(index), lost.join(QStringLiteral(", ")));
    for (int d : outcome.NotDeleted)
        lines << Translate(QStringLiteral("\"%1\" could not be deleted; the log says why."))
                     .arg(ContactName(d));
    return lines;
}

QString TContactScannerBase::PlaceOf(const TMailRecord& item) const
{
    // A record without a folder gives an empty place.
    return item.Folder ? item.Folder->GetFolderPath() : QString();
}

void TContactScannerBase::DisplayItem(int Index)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    const TMailRecord& r = FItems[Index];
    QString text =
        r.Contact.FullName.isEmpty() ? Translate(QStringLiteral("(no name)")) : r.Contact.FullName;
    text += QStringLiteral("\n\n");
    for (const QString& address : r.Contact.Emails)
        text += address + QLatin1Char('\n');
    // The line about the change is left out when the record has no valid time; otherwise the time
    // is converted to the local zone and shown in the user's short format.
    if (r.Fields.ReceivedTime.isValid())
        text += QLatin1Char('\n') +
                Translate(QStringLiteral("Changed: %1"))
                    .arg(QLocale().toString(r.Fields.ReceivedTime.toLocalTime(), QLocale::ShortFormat));
    text += QLatin1Char('\n') + PlaceOf(r);
    TDialog::Message(text, mtInformation, {mbOK});
}
