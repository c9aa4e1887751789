/*
 * Runs a duplicate search over the folders of a mail store and keeps the result for export,
 * ticking and batch moves. StartScan starts a thread that works out the folders, reads them
 * through the store's own ReadFolder, groups equal mails and puts them into FItems, from which the
 * figures are counted. The two sides share atomic flags and a mutex around the handlers; FItems
 * has no lock, so the other side leaves it alone while a scan runs. Deleting or moving only marks
 * a record, so indexes hold until RemoveItem, Clear or a new result.
 */
#include "sources/kvnMailScannerBase.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "sources/kvnMailSelection.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace {

using O = TOlScanOption;

// The scan thread tells the engine where it is at most this often (plus each folder's last item,
// which the engine's running total needs): a store of 100,000 mails makes no 100,000 calls.
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

int cmpText(const QString& a, const QString& b, bool caseSensitive)
{
    // Both calls compare case-sensitively; ignoring case rests on the folding alone. "RE: Plan"
    // then equals "re: plan", while "Ü" and "ü" still differ.
    const int r =
        caseSensitive ? QString::compare(a, b) : QString::compare(MailAsciiFolded(a), MailAsciiFolded(b));
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

template <typename T> int cmpValue(const T& a, const T& b)
{
    // Needs only operator<, so sizes, times and body digests all go through it.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A folder path lies at or under `top`; store folder names are case-sensitive, so exactly.
bool isAtOrUnder(const QString& path, const QString& top, bool subfolders)
{
    // The prefix test relies on paths ending in the separator, as PopulateFolderTree does too.
    // Without it a folder "Work" would also take in its neighbour "Workshop".
    return path == top || (subfolders && path.startsWith(top));
}

} // namespace

TMailScannerBase::TMailScannerBase()
{
    // The default selection of the settings: From, To, Subject, body size and body, sub-folders.
    FScanOptions = {O::olEmailFrom, O::olEmailTo, O::olSubject, O::olBodySize, O::olBody, O::olSubfolders};
}

TMailScannerBase::~TMailScannerBase()
{
    // The scan thread calls virtuals of the store class, whose part is already destroyed here. A
    // store class therefore has to end its scan in its own destructor; this join keeps std::thread
    // from being destroyed while joinable, which would terminate the program.
    m_stop.store(true);
    join();
}

void TMailScannerBase::join()
{
    // A thread that has finished its work stays joinable until it is joined, so this also cleans
    // up after a completed scan.
    if (m_thread.joinable())
        m_thread.join();
}

void TMailScannerBase::SetOnScanComplete(std::function<void()> handler)
{
    // The scan thread calls the handler under this same lock. Once the setter returns, the old
    // handler is neither running nor called again. A handler must not call the setters itself,
    // since the mutex is not recursive.
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_complete = std::move(handler);
}

void TMailScannerBase::SetOnFolderProgress(TOlFolderProgress handler)
{
    std::lock_guard<std::mutex> guard(m_eventLock);
    m_progress = std::move(handler);
}

void TMailScannerBase::SetMailScanOptions(TOlScanOptions options)
{
    FScanOptions = options;
}

bool TMailScannerBase::HasComparingCriterion(TOlScanOptions options)
{
    // olCaseSensitive and olSubfolders are not in the list: they change how or where mails are
    // compared, but give nothing to compare.
    for (O o : {O::olEmailFrom, O::olEmailTo, O::olSubject, O::olReceivedDate, O::olBodySize, O::olBody,
                O::olSentDate})
        if (options.contains(o))
            return true;
    return false;
}

// The first chosen criterion that differs decides, in the fixed order below, and later ones are
// not looked at. Sorting and grouping both use this function, which is what puts equal mails next
// to each other. With no criterion chosen the answer is 0 for any pair.
int TMailScannerBase::CompareItems(const TMailRecord& a, const TMailRecord& b) const
{
    const bool cs = FScanOptions.contains(O::olCaseSensitive);
    const TMailFields& x = a.Fields;
    const TMailFields& y = b.Fields;
    int r = 0;
    if (!r && FScanOptions.contains(O::olEmailFrom))
        r = cmpText(x.SenderName, y.SenderName, cs);
    if (!r && FScanOptions.contains(O::olEmailTo))
        r = cmpText(x.To_, y.To_, cs);
    if (!r && FScanOptions.contains(O::olSubject))
        r = cmpText(x.Subject, y.Subject, cs);
    // A missing time counts as 0, so two mails without a received time are equal here.
    if (!r && FScanOptions.contains(O::olReceivedDate))
        r = cmpValue(MailTimeMs(x.ReceivedTime), MailTimeMs(y.ReceivedTime));
    if (!r && FScanOptions.contains(O::olBodySize)) {
        // Both the whole size and the body length must agree. Sizes 2048 and 2048 with body
        // lengths 1500 and 1600 give -1.
        r = cmpValue(a.Size, b.Size);
        if (!r)
            r = cmpValue(x.BodyLength, y.BodyLength);
    }
    if (!r && FScanOptions.contains(O::olBody))
        r = cmpValue(x.BodyDigest, y.BodyDigest);
    if (!r && FScanOptions.contains(O::olSentDate))
        r = cmpValue(MailTimeMs(x.SentTime), MailTimeMs(y.SentTime));
    return r;
}

void TMailScannerBase::StartScan()
{
    if (m_running.load())
        return; // one scan at a time
    // The last scan clears m_running before its thread ends, so that thread may still be in the
    // completion handler. Assigning to a joinable std::thread would terminate the program. The
    // wait also means that a completion handler must not call StartScan on the scan thread, which
    // would be joining itself.
    join();
    if (const QString text = MissingCriterion(); !text.isEmpty()) {
        // Without a field to compare every item would equal every other: one group of them all.
        Logger().WriteLog(QStringLiteral("Scan refused: no comparing option selected"), lsvWarning);
        // The engine takes what the scanner holds: nothing of an earlier scan.
        FItems.clear();
        RecountGroups();
        AskOnGuiThread([text] { TDialog::Message(text + QStringLiteral("    "), mtWarning, {mbOK}); },
                       [this] { return m_stop.load(); });
        // The exception tells the caller that no thread was started and no completion will be
        // reported.
        throw std::runtime_error("no comparing option selected");
    }
    // Reset before the thread exists: a stop left over from CancelScan would end the new scan at
    // its first folder. m_running is set here rather than in the thread, so a second StartScan
    // right after this one already returns early.
    m_stop.store(false);
    m_scanned.store(0);
    m_running.store(true);
    m_thread = std::thread([this] { scanThread(); });
}

QString TMailScannerBase::MissingCriterion() const
{
    if (HasComparingCriterion(FScanOptions))
        return {};
    return Translate(
        QStringLiteral("No e-mail field to compare is selected. Choose at least one of From, To, "
                       "Subject, Received date, Sent date, Body size or Body, then start the "
                       "scan again."));
}

bool TMailScannerBase::ScanSubfolders() const
{
    return FScanOptions.contains(O::olSubfolders);
}

void TMailScannerBase::CancelScan()
{
    // The handlers go first, so a cancelled scan reports nothing more. TerminateScan only raises
    // the flag, and there the completion is still told. In both cases the thread groups what it
    // had read so far and stores it in FItems before it ends.
    SetOnScanComplete(nullptr);
    SetOnFolderProgress(nullptr);
    m_stop.store(true);
    join();
}

QVector<TOlFolderRef> TMailScannerBase::foldersToScan(QStringList& refused) const
{
    const bool subfolders = ScanSubfolders();
    QVector<TOlFolderRef> out;
    QVector<TStoreFolder> listed = ListFolders();
    // A refused folder is never read: its mails are offered for no action.
    const auto isRefused = [&](const TStoreFolder& f) {
        if (f.Refused.isEmpty())
            return false;
        refused << f.Refused;
        return true;
    };
    // After the erase the Parent indexes no longer match positions in the list, so later code,
    // DefaultFolders included, has to go by the folders themselves.
    listed.erase(std::remove_if(listed.begin(), listed.end(), isRefused), listed.end());
    if (FScanFolders.isEmpty())
        return DefaultFolders(listed);
    // Walking the listing rather than the picked folders yields each listed folder at most once,
    // even when picks overlap: with a folder and its sub-folder both picked, the sub-folder is
    // still read once.
    for (const TStoreFolder& f : listed) {
        const QString path = f.Folder->GetFolderPath();
        const auto under = [&](const TOlFolderList& list) {
            return std::any_of(list.begin(), list.end(), [&](const TOlFolderRef& top) {
                return isAtOrUnder(path, top->GetFolderPath(), subfolders);
            });
        };
        // An excluded folder takes its sub-folders with it whatever the option says.
        const bool excluded =
            std::any_of(FExcludeFolders.begin(), FExcludeFolders.end(), [&](const TOlFolderRef& top) {
                return isAtOrUnder(path, top->GetFolderPath(), true);
            });
        if (under(FScanFolders) && !excluded)
            out << f.Folder;
    }
    return out;
}

void TMailScannerBase::scanThread()
{
    QVector<TMailRecord> found;
    QStringList refused;
    const QVector<TOlFolderRef> folders = foldersToScan(refused);
    Logger().WriteLog(QStringLiteral("Folders to scan: %1").arg(folders.size()));
    // Set one interval back so that the very first mail is reported at once.
    auto last = std::chrono::steady_clock::now() - kProgressEvery;
    for (const TOlFolderRef& folder : folders) {
        if (m_stop.load())
            break;
        QVector<TMailRecord> inFolder;
        ReadFolder(
            folder,
            [&](TMailRecord&& r) {
                inFolder.push_back(std::move(r));
                m_scanned.fetch_add(1);
                const auto now = std::chrono::steady_clock::now();
                // The folder's total is not known while it is being read, so the count passed is
                // one more than the items so far. After five mails the handler gets index 4 of 6
                // here, and index 4 of 5 from the call after ReadFolder; only that second call
                // looks like the folder's last item.
                if (now - last >= kProgressEvery) {
                    last = now;
                    std::lock_guard<std::mutex> guard(m_eventLock);
                    if (m_progress)
                        m_progress(this, folder->GetFolderPath(), int(inFolder.size()) - 1,
                                   int(inFolder.size()) + 1);
                }
                // False makes the store stop reading; the mails already collected are kept.
                return !m_stop.load();
            },
            m_stop);
        // A folder the store refused while it was read (its change found damaged only then) is told too.
        if (QString why = RefusedByReading(folder); !why.isEmpty())
            refused << std::move(why);
        Logger().WriteLog(QStringLiteral("Processing folder: %1 ItemCount = %2")
                              .arg(folder->GetFolderPath())
                              .arg(inFolder.size()));
        {
            // Sent without regard to the interval, since the last mail may have fallen within it.
            // An empty folder has no last item and is not reported.
            std::lock_guard<std::mutex> guard(m_eventLock);
            if (m_progress && !inFolder.isEmpty())
                m_progress(this, folder->GetFolderPath(), int(inFolder.size()) - 1, int(inFolder.size()));
        }
        found += std::move(inFolder);
    }
    Logger().WriteLog(QStringLiteral("Total items found: %1").arg(found.size()));
    if (!refused.isEmpty() && !m_stop.load()) {
        // Told once, at the end: the result holds nothing of these folders.
        for (const QString& why : refused)
            Logger().WriteLog(QStringLiteral("Folder not scanned: ") + why, lsvWarning);
        const QString text = Translate(QStringLiteral("These folders were not scanned:")) +
                             QStringLiteral("\n\n") + refused.join(QStringLiteral("\n\n")) +
                             QStringLiteral("    ");
        AskOnGuiThread([text] { TDialog::Message(text, mtWarning, {mbOK}); },
                       [this] { return m_stop.load(); });
    }
    // Works on the local list, so FItems keeps the earlier result until the new one is complete.
    // The sorted view belongs to the old result and is dropped before the swap.
    GroupAndOrder(found);
    dropSortedView();
    FItems = std::move(found);
    RecountGroups();
    // Cleared only after the items and figures are in place, and before the handler, which may
    // already rely on both. The handler runs on this thread with m_eventLock held, so it must not
    // call CancelScan or the setters directly.
    m_running.store(false);
    std::lock_guard<std::mutex> guard(m_eventLock);
    if (m_complete)
        m_complete();
}

void TMailScannerBase::GroupAndOrder(QVector<TMailRecord>& items) const
{
    // Sorting puts equal mails side by side. Keys a, a, b, c, c give group 1 with both a, group 2
    // with both c, and b is dropped.
    std::stable_sort(items.begin(), items.end(),
                     [this](const TMailRecord& a, const TMailRecord& b) { return CompareItems(a, b) < 0; });
    // Runs of equal neighbours form the groups; a mail equal to no other leaves the result.
    QVector<TMailRecord> grouped;
    int group = 0;
    for (qsizetype i = 0; i < items.size();) {
        qsizetype j = i + 1;
        // Finds the whole run before any record is moved out of it, so the comparison never meets
        // a moved-from record.
        while (j < items.size() && CompareItems(items[i], items[j]) == 0)
            ++j;
        if (j - i > 1) {
            ++group;
            for (qsizetype k = i; k < j; ++k) {
                items[k].DupGroup = group;
                grouped.push_back(std::move(items[k]));
            }
        }
        i = j;
    }
    // The sent time orders a group only when it was chosen without the received time; otherwise
    // the received time does.
    const bool bySent = !FScanOptions.contains(O::olReceivedDate) && FScanOptions.contains(O::olSentDate);
    // Within a group the order is folder path, then time, oldest first. This matters beyond
    // display: RecountGroups takes the first remaining mail of a group as its original. Each
    // record needs its Folder set here.
    std::stable_sort(grouped.begin(), grouped.end(), [bySent](const TMailRecord& a, const TMailRecord& b) {
        if (a.DupGroup != b.DupGroup)
            return a.DupGroup < b.DupGroup;
        const QString pa = a.Folder->GetFolderPath(), pb = b.Folder->GetFolderPath();
        if (pa != pb)
            return pa < pb;
        return bySent ? MailTimeMs(a.Fields.SentTime) < MailTimeMs(b.Fields.SentTime)
                      : MailTimeMs(a.Fields.ReceivedTime) < MailTimeMs(b.Fields.ReceivedTime);
    });
    items = std::move(grouped);
}

void TMailScannerBase::RecountGroups()
{
    FDuplicateCount = 0;
    FSizeOriginals = 0;
    FSizeDuplicates = 0;
    // Relies on the mails of a group standing next to each other. The first one not deleted is the
    // original and the rest are duplicates. Three mails of 10 bytes give 10 for originals and 20
    // for two duplicates; with the first one deleted, the second becomes the original and one
    // duplicate of 10 remains.
    int current = -1;
    for (const TMailRecord& r : FItems) {
        if (r.Deleted || r.DupGroup < 0)
            continue;
        if (r.DupGroup != current) {
            current = r.DupGroup;
            FSizeOriginals += r.Size;
        } else {
            ++FDuplicateCount;
            FSizeDuplicates += r.Size;
        }
    }
}

void TMailScannerBase::ExportItem(int ItemIndex, TExportData& ItemData)
{
    // For an index out of range ItemData is left as the caller passed it.
    if (ItemIndex < 0 || ItemIndex >= FItems.size())
        return;
    const TMailRecord& r = FItems[ItemIndex];
    ItemData.DupGroup = r.DupGroup;
    ItemData.Path = r.Folder ? r.Folder->GetFolderPath() : QString();
    ItemData.Size = r.Size;
    ExportFields(r, ItemData);
}

void TMailScannerBase::ExportFields(const TMailRecord& r, TExportData& ItemData) const
{
    ItemData.From = r.Fields.SenderName;
    ItemData.To_ = r.Fields.To_;
    ItemData.Subject = r.Fields.Subject;
    ItemData.Name = r.Fields.Subject;
    // With only one date option chosen that date is shown, with both SentTimeWins decides, and
    // with neither the received time is shown.
    const bool sent = FScanOptions.contains(O::olSentDate) &&
                      (!FScanOptions.contains(O::olReceivedDate) || SentTimeWins());
    ItemData.DateTime = sent ? r.Fields.SentTime : r.Fields.ReceivedTime;
}

TMailSelection& TMailScannerBase::Selection()
{
    if (!m_selection)
        m_selection = std::make_unique<TMailSelection>(*this);
    return *m_selection;
}

void TMailScannerBase::dropSortedView()
{
    // Does not go through Selection(), which would create the object just to reset it.
    if (m_selection)
        m_selection->ResetView();
}

void TMailScannerBase::RemoveItem(int Index)
{
    if (Index < 0 || Index >= FItems.size())
        return;
    dropSortedView();
    // Later items move down by one, so a caller removing several by index goes from the highest to
    // the lowest.
    FItems.removeAt(Index);
    if (FUpdateCount <= 0)
        RecountGroups();
}

void TMailScannerBase::EndUpdate()
{
    // Updates may nest; only the outermost end recounts. An end without a begin is set back to 0,
    // so it cannot unbalance the next pair.
    if (--FUpdateCount <= 0) {
        FUpdateCount = 0;
        RecountGroups();
    }
}

void TMailScannerBase::SetItemChecked(int Index, bool AValue)
{
    // A deleted mail cannot be ticked again, which keeps it out of later batches.
    if (Index >= 0 && Index < FItems.size() && !FItems[Index].Deleted)
        FItems[Index].Checked = AValue;
}

bool TMailScannerBase::GetItemChecked(int Index)
{
    return Index >= 0 && Index < FItems.size() && FItems[Index].Checked;
}

bool TMailScannerBase::GetItemDeleted(int Index)
{
    return Index >= 0 && Index < FItems.size() && FItems[Index].Deleted;
}

bool TMailScannerBase::DeleteOne(int Index)
{
    if (Index < 0 || Index >= FItems.size() || FItems[Index].Deleted)
        return false;
    TMailRecord& r = FItems[Index];
    if (kvn::Status moved = MoveItem(r, nullptr); !moved) {
        Logger().WriteLog(QStringLiteral("Failed to delete %1: %2").arg(ItemNoun(), moved.error().message),
                          lsvError);
        return false;
    }
    // The record stays in the list, only marked and unticked, so the indexes of the others do not
    // change. The figures are not recounted here.
    r.Deleted = true;
    r.Checked = false;
    return true;
}

bool TMailScannerBase::refusedToWrite(bool alwaysTell)
{
    const kvn::Status writable = CanWrite();
    if (writable)
        return false;
    Logger().WriteLog(writable.error().message, lsvWarning);
    // The window deletes ticked mails one by one: the reason is told once, not once per mail.
    const auto now = std::chrono::steady_clock::now();
    // Only a refusal that was shown restarts the quiet time. Shown at 0 s, one at 3 s is just
    // logged and one at 6 s is shown again.
    if (alwaysTell || !m_lastRefusal || now - *m_lastRefusal > kRefusalQuiet) {
        TDialog::Message(Translate(writable.error().message) + QStringLiteral("    "), mtWarning, {mbOK});
        // The clock is read anew so that the time spent in the message does not use up the quiet
        // time.
        m_lastRefusal = std::chrono::steady_clock::now();
    }
    return true;
}

void TMailScannerBase::DeleteItem(int Index)
{
    if (refusedToWrite(false))
        throw std::runtime_error("the mail store refuses writes now; the log says why");
    if (!DeleteOne(Index))
        throw std::runtime_error("the mail could not be deleted; the log says why");
}

void TMailScannerBase::reportMoveProgress(int done, int count, int& shown) const
{
    // `done` is the zero-based index of the mail just finished: of three mails, 0, 1 and 2 give
    // 33, 66 and 100. An empty batch gives 100. `shown` holds the last percentage told, so among
    // 1000 mails ten in a row cause a single call.
    const int percent = count > 0 ? (done * 100 + 100) / count : 100;
    if (percent != shown && FOnMoveProgress) {
        shown = percent;
        FOnMoveProgress(const_cast<TMailScannerBase*>(this), percent);
    }
}

std::vector<kvn::Status> TMailScannerBase::MoveItems(const std::vector<TMailRecord*>& items,
                                                     const TOlFolderRef& target, const TMovedSoFar& moved)
{
    std::vector<kvn::Status> out;
    out.reserve(items.size());
    for (TMailRecord* r : items) {
        // A failure does not end the loop. An override must likewise return one outcome per item
        // in the same order, because runBatch matches them by position.
        out.push_back(MoveItem(*r, target));
        if (moved)
            moved(out.size());
    }
    return out;
}

int TMailScannerBase::runBatch(const TOlFolderRef& target)
{
    QVector<int> checked;
    for (int i = 0; i < FItems.size(); ++i)
        if (FItems[i].Checked && !FItems[i].Deleted)
            checked << i;
    int shown = -1;
    int done = 0;
    // The store is asked once for the whole batch, and not at all when nothing is ticked. A
    // refusal leaves every tick as it was.
    if (!checked.isEmpty() && refusedToWrite(true))
        return 0;
    // A mail already in the target stays where it is, and stays ticked.
    std::vector<TMailRecord*> moving;
    for (int index : checked) {
        // The pointers collected here lead into FItems, so the list must not grow, shrink or be
        // replaced until the outcomes are applied below.
        TMailRecord& r = FItems[index];
        if (!(target && r.Folder && r.Folder->GetFolderPath() == target->GetFolderPath()))
            moving.push_back(&r);
    }
    // `moved` is a count while reportMoveProgress wants an index, hence the minus one; a report of
    // 0 would give -1 and is skipped. One of four done shows 25.
    const std::vector<kvn::Status> outcomes = MoveItems(moving, target, [&](size_t moved) {
        if (moved > 0)
            reportMoveProgress(int(moved) - 1, int(moving.size()), shown);
    });
    // A mail that failed keeps its tick, so the next batch takes it up again.
    for (size_t n = 0; n < moving.size(); ++n) {
        TMailRecord& r = *moving[n];
        if (outcomes[n]) {
            r.Deleted = true;
            r.Checked = false;
            ++done;
        } else {
            const QString failed =
                target ? QStringLiteral("Failed to move %1") : QStringLiteral("Failed to delete %1");
            Logger().WriteLog(failed.arg(ItemNoun()) + QStringLiteral(": ") + outcomes[n].error().message,
                              lsvError);
        }
    }
    // The end is shown whatever the store told on the way.
    reportMoveProgress(int(moving.size()) - 1, int(moving.size()), shown);
    RecountGroups();
    return done;
}

int TMailScannerBase::DeleteSelected()
{
    return runBatch(nullptr);
}

int TMailScannerBase::MoveSelected()
{
    TOlFolderList folders;
    const int picked = PickFolder(folders);
    // Cancelled and no picker end alike here: nothing was moved.
    if (picked < 0)
        return 0;
    return runBatch(folders[picked]);
}

void TMailScannerBase::Clear()
{
    // Must come first: a cancelled scan still writes its partial result to FItems, and only after
    // the join is it certain that nothing refills the list.
    CancelScan();
    dropSortedView();
    FItems.clear();
    RecountGroups();
}
