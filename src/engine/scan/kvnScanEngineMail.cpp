/*
 * Drives mail and contact scanners that work in the background and turns their items into the
 * engine's result list. TMailScanRun::Run attaches the two event handlers, applies the options,
 * raises fWaiting, starts the scanner and polls until MailScanFinished lowers the flag or a close
 * ends the run. The events can arrive on any thread, so the flag is atomic, and the summary is
 * filled before MailScanFinished lowers it. Questions to the user go through AskOnGuiThread.
 * Picture libraries need no wait here: CopyPhotoRecords rebuilds the list from items the scanner
 * holds, and DetectMediaInfo adds their library bits.
 */
#include "engine/scan/kvnScanEngineMail.h"

#include "core/kvnDialog.h"
#include "core/kvnLanguages.h"
#include "engine/plugins/kvnPluginRegistry.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineLog.h"
#include "engine/scan/kvnScanEngineProgress.h"
#include "engine/scan/kvnScanSources.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <QCoreApplication>
#include <QThread>
#include <thread>

namespace {

bool isMessageStoreMode(quint8 mode)
{
    return mode == 4 || mode == 12;
}

bool isContactMode(quint8 mode)
{
    return mode == 5 || mode == 13;
}

// How often a waiting scan thread looks at the stop and close flags. The scanners report the
// end of a scan in steps of this order too.
constexpr auto kWaitStep = std::chrono::milliseconds(5);

// The worker stops waiting for the message when the scan is stopped or the window closes.
void tellDefaultsUsed(const QString& text, const std::atomic<bool>* closing)
{
    const QString message = Translate(text) + QStringLiteral("    ");
    AskOnGuiThread([message] { TDialog::Message(message, mtInformation, {mbOK}); },
                   [closing] { return IsScanCancelled() || (closing && closing->load()); });
}

} // namespace

TOlScanOptions MailScanOptionsFrom(TOutlookOptions options, bool& usedDefaults)
{
    using O = TOlScanOption;
    const std::pair<TOutlookOption, O> map[] = {
        {olFrom, O::olEmailFrom},          {olTo, O::olEmailTo},
        {olSubject, O::olSubject},         {olReceivedDate, O::olReceivedDate},
        {olBodySize, O::olBodySize},       {olContent, O::olBody},
        {olSubfolders, O::olSubfolders},   {olCaseSensitive, O::olCaseSensitive},
        {olAttachments, O::olAttachments}, {olSentDate, O::olSentDate}};
    TOlScanOptions out;
    // Options without a row in the table are dropped: {olSubject, olContent} gives {olSubject,
    // olBody}, while {olContactEmail} alone gives an empty set and so the defaults.
    for (const auto& [from, to] : map)
        out.set(to, options.contains(from));
    usedDefaults = out.isEmpty();
    if (usedDefaults)
        out = {O::olEmailFrom, O::olEmailTo, O::olSubject, O::olBodySize, O::olBody, O::olSubfolders};
    return out;
}

TOlContactScanOptions ContactScanOptionsFrom(TOutlookOptions options, bool& usedDefaults)
{
    using O = TOlContactScanOption;
    TOlContactScanOptions out;
    out.set(O::ocEmail, options.contains(olContactEmail));
    out.set(O::ocFullName, options.contains(olContactName));
    out.set(O::ocSubfolders, options.contains(olContactSubfolders));
    usedDefaults = out.isEmpty();
    if (usedDefaults)
        out = {O::ocEmail, O::ocFullName, O::ocSubfolders};
    return out;
}

// The question should own what it uses, as tellDefaultsUsed does by capturing its text by value:
// after a false return it can still run later, when the caller's locals are gone.
bool AskOnGuiThread(const std::function<void()>& question, const std::function<bool()>& released)
{
    QCoreApplication* app = QCoreApplication::instance();
    // The GUI thread would deadlock waiting for a call that only its own event loop can run, so it
    // asks directly; `released` is not consulted then.
    if (!app || QThread::currentThread() == app->thread()) {
        question();
        return true;
    }
    // Shared with the queued call, which may run after this thread has stopped waiting.
    struct TState
    {
        std::mutex lock;
        std::condition_variable done;
        bool answered = false;
    };
    auto state = std::make_shared<TState>();
    QMetaObject::invokeMethod(
        app,
        [state, question] {
            // The lock is taken only after the question has run: while a dialog is open, the
            // waiting thread can still wake up and check `released`.
            question();
            std::lock_guard<std::mutex> guard(state->lock);
            state->answered = true;
            state->done.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(state->lock);
    while (!state->answered) {
        if (released())
            return false;
        // wait_for gives up the lock while it sleeps, which lets the GUI thread set `answered`. A
        // spurious wake-up does no harm, because the loop tests both conditions again.
        state->done.wait_for(guard, kWaitStep);
    }
    return true;
}

void TMailScanRun::ApplyMailOptions(TOutlookOptions AOptions)
{
    // The settings hold the same value as the argument; the settings are what the mapping reads.
    Q_UNUSED(AOptions);
    IScanEnginePlugin* scanner = fEngine.ScannerPlugin();
    auto* control = dynamic_cast<IMailScannerControl*>(scanner);
    const quint8 mode = fEngine.CompareMode();
    bool usedDefaults = false;
    if (isMessageStoreMode(mode)) {
        const TOlScanOptions set = MailScanOptionsFrom(Settings.OutlookOptions, usedDefaults);
        if (usedDefaults)
            tellDefaultsUsed(
                QStringLiteral(
                    "No options specified for emails scan. The program will use default options."),
                fClosing);
        if (control)
            control->SetMailScanOptions(set);
    } else if (isContactMode(mode)) {
        const TOlContactScanOptions set = ContactScanOptionsFrom(Settings.OutlookOptions, usedDefaults);
        if (usedDefaults)
            tellDefaultsUsed(
                QStringLiteral(
                    "No options specified for contacts scan. The program will use default options."),
                fClosing);
        if (control)
            control->SetContactScanOptions(set);
    }
}

void TMailScanRun::MailScanProgress(const QString& FolderPath, int Index, int Count)
{
    TScanProgress::Instance().Update([&](TScanEngineProgressInfo& info) {
        if (Index == Count - 1)
            fOutlookTotal += Index;
        info.Path = FolderPath;
        info.Scanned = fOutlookTotal + Index;
        info.Status = esScanning;
        info.LastTime = -1;
        info.Direction = 0;
    });
}

void TMailScanRun::MailScanFinished()
{
    IScanEnginePlugin* scanner = fEngine.ScannerPlugin();
    if (scanner) {
        auto* control = dynamic_cast<IMailScannerControl*>(scanner);
        TScanEngineSummaryInfo& s = fEngine.MutableSummaryInfo();
        const qint64 scanned = control ? control->ItemsScanned() : 0;
        // The larger figure wins: 120 from folder progress and 150 from ItemsScanned give 150. A
        // scanner without the control interface adds 0, which leaves the progress total.
        s.TotalFiles = int(std::max(fOutlookTotal, scanned));
        s.OriginalFiles = scanner->GetCount() - scanner->GetDuplicateCount();
        s.OriginalSize = scanner->GetSizeOriginals();
        s.DuplicateFiles = scanner->GetDuplicateCount();
        s.DuplicateSize = scanner->GetSizeDuplicates();
    }
    // Last: the scan thread reads the summary once it sees the flag fall.
    fWaiting.store(false);
}

kvn::Status TMailScanRun::Run(const std::atomic<bool>& closing)
{
    IScanEnginePlugin* scanner = fEngine.ScannerPlugin();
    if (!scanner)
        return kvn::Error{0, QStringLiteral("No mail or contact scanner for this scan mode")};
    auto* control = dynamic_cast<IMailScannerControl*>(scanner);
    fOutlookTotal = 0;
    if (control) {
        control->SetOnScanComplete([this] { MailScanFinished(); });
        control->SetOnFolderProgress([this](void*, const QString& path, int index, int count) {
            MailScanProgress(path, index, count);
        });
    }
    // The scanner's events point at this run: they are detached whichever way the run ends.
    const std::unique_ptr<IMailScannerControl, void (*)(IMailScannerControl*)> detach(
        control, [](IMailScannerControl* c) {
            if (c) {
                c->SetOnScanComplete(nullptr);
                c->SetOnFolderProgress(nullptr);
            }
        });
    const kvn::Status cancelled = kvn::Error{0, QStringLiteral("The mail scan was cancelled")};
    // Lent to ApplyMailOptions so that closing the window also ends the wait for its message. A
    // plain stop does not return here: the scanner is still started, and the loop below deals with
    // the stop.
    fClosing = &closing;
    ApplyMailOptions(Settings.OutlookOptions);
    fClosing = nullptr;
    if (closing.load())
        return cancelled;
    // Raised before StartScan because completion may come from another thread before StartScan
    // returns; set later, it would overwrite the false from MailScanFinished and the loop would
    // wait for an event already past.
    fWaiting.store(true);
    try {
        scanner->StartScan();
    } catch (const std::exception& e) {
        // A scanner that cannot start completes nothing: the wait ends, and what it holds is taken.
        WriteEngineError(QStringLiteral("[Scan] the mail scanner did not start: %1")
                             .arg(QString::fromLocal8Bit(e.what())));
        fWaiting.store(false);
    }
    // Keeps TerminateScan to one call per run. The loop then goes on until the scanner reports
    // completion, so the items it holds after a stop are still collected.
    bool terminated = false;
    while (fWaiting.load()) {
        if (closing.load()) {
            scanner->CancelScan();
            fWaiting.store(false);
            return cancelled;
        }
        // A close raises the stop too, after its own flag: the scanner is then cancelled above,
        // never merely terminated.
        if (!terminated && IsScanCancelled() && !closing.load()) {
            scanner->TerminateScan();
            terminated = true;
        }
        std::this_thread::sleep_for(kWaitStep);
    }
    TFileItemList& files = fEngine.Files();
    files.Clear();
    const int count = scanner->GetCount();
    for (int i = 0; i < count; ++i) {
        if (closing.load())
            return cancelled;
        auto item = std::make_unique<TFileItem>();
        PFileItem p = item.get();
        item->Extra().Emails = std::make_unique<TEmailInfo>();
        item->Extra().Emails->OutlookIndex = i;
        files.Append(std::move(item));
        fEngine.UpdateItem(int(files.Count() - 1));
        // `p` is used after the move, so the list has to keep the same object. This loop sets no
        // DupGroup itself; SortGroup is copied last to take whatever group UpdateItem leaves.
        p->SortGroup = p->DupGroup;
    }
    return {};
}

void CopyPhotoRecords(TScanEngine& engine)
{
    TScannerPictureBase* scanner = engine.PhotoScanner();
    TFileItemList& files = engine.Files();
    files.Clear();
    if (!scanner)
        return;
    for (const std::shared_ptr<TItemBase>& source : scanner->FItems()) {
        auto item = std::make_unique<TFileItem>();
        PFileItem p = item.get();
        TFileItem::SetProcessed(p, source->FIsDeleted());
        TFileItem::SetSelected(p, source->FIsChecked());
        if (const auto* picture = dynamic_cast<const TItemPictureBase*>(source.get())) {
            const QString file = picture->FFilePath();
            // /home/a/b.jpg splits into b.jpg and /home/a. For /b.jpg the slash is at 0 and for
            // b.jpg the result is -1; both keep the name b.jpg and get the folder "/".
            const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
            p->Name = file.mid(slash + 1);
            p->SetPath(slash > 0 ? file.left(slash) : QStringLiteral("/"));
        }
        p->Size = source->FSize();
        p->DupGroup = quint32(source->FDuplicateGroup());
        // Milliseconds become nanoseconds: 1,500 ms is stored as 1,500,000,000. An invalid date is
        // stored as 0, the same value as the epoch itself.
        p->Modified = source->FDate().isValid() ? source->FDate().toMSecsSinceEpoch() * 1'000'000 : 0;
        p->Extra().PhotoScannerItem = source;
        p->MediaInfo = DetectMediaInfo(engine, p);
        files.Append(std::move(item));
        engine.UpdateItem(int(files.Count() - 1));
        p->SortGroup = p->DupGroup;
    }
}

quint8 DetectMediaInfo(const TScanEngine& engine, PFileItem AItem)
{
    Q_UNUSED(engine);
    quint8 r = 0;
    const TFileItemExtra* extra = AItem->ExtraIfAny();
    if (IScannerPluginRef plugin = GetCurrentScannerPlugin(); plugin && extra && extra->fVirtualFile)
        r = plugin->GetMediaInfo(extra->fVirtualFile);
    const quint8 mode = Settings.ComparisonMode();
    const bool pictureMode = mode == 6 || mode == 8;
    // Outside modes 6 and 8, an item that is not music, picture or video returns with only the
    // plugin's bits and skips the library lookup.
    if (!pictureMode && AItem->Category != fcMusic && AItem->Category != fcPictures &&
        AItem->Category != fcVideo)
        return r;
    const quint8 libraries = MediaLibraryBitsOf(AItem->FullPath());
    // Bit 1 of the lookup counts only in the default case, while bit 4 is kept in every mode: with
    // `libraries` = 5 and no plugin bits, mode 6 gives 2 | 4 = 6, mode 8 gives 12 and the default
    // gives 5.
    switch (mode) {
    case 7:
        r |= 1;
        break;
    case 6:
        r |= 2;
        break;
    case 8:
        r |= 8;
        break;
    // The iPhoto library lookup finds nothing on this platform: bit 2 comes from the modes only.
    default:
        r |= libraries & 1;
        break;
    }
    return r | (libraries & 4);
}

bool IsOutlookExpressMode(const TScanEngine& engine)
{
    // The cast gives null for a missing scanner as well as for one without the control interface;
    // both answer false.
    const auto* control = dynamic_cast<const IMailScannerControl*>(engine.ScannerPlugin());
    return control && control->IsFallbackStore();
}
