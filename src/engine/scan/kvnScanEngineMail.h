#pragma once

#include "core/kvnSettings.h"
#include "engine/results/kvnFileItem.h"
#include "engine/plugins/kvnScannerPlugin.h"
#include "platform/Result.h"

#include <atomic>
#include <functional>

class TScanEngine;

// The engine's side of the outside scanners: the mail and contact scanners (their own scan thread,
// two events), the picture-library scanners (their items copied into the result list) and the
// media-library bits of an item.

// What the engine needs of a mail or contact scanner beyond IScanEnginePlugin: its two events, its
// option set and which store it reached. The scanners of the sources implement both interfaces.
class IMailScannerControl
{
public:
    virtual ~IMailScannerControl() = default;
    // Called once per started scan, on any thread.
    virtual void SetOnScanComplete(std::function<void()> handler) = 0;
    virtual void SetOnFolderProgress(TOlFolderProgress handler) = 0;
    virtual void SetMailScanOptions(TOlScanOptions options) = 0;
    virtual void SetContactScanOptions(TOlContactScanOptions options) = 0;
    // The number of items the scanner looked at so far.
    virtual int ItemsScanned() const = 0;
    // True for the fall-back stores (the local mail store, the address book).
    virtual bool IsFallbackStore() const = 0;
};

// The mapping of the settings' mail options to a scanner's set; an empty result becomes the
// defaults and `usedDefaults` says so.
TOlScanOptions MailScanOptionsFrom(TOutlookOptions options, bool& usedDefaults);
TOlContactScanOptions ContactScanOptionsFrom(TOutlookOptions options, bool& usedDefaults);

// The mail scan of one scan-thread run: options, start, wait, result items. The scanner's events
// arrive on any thread; the waits can always be left by a stop.
class TMailScanRun
{
public:
    explicit TMailScanRun(TScanEngine& engine) : fEngine(engine) {}

    // Writes the mapped options into the current scanner. With no option set it tells the user that
    // the defaults are used: the message goes to the GUI thread and this thread waits for it, or
    // for a stop. Nothing without a scanner.
    void ApplyMailOptions(TOutlookOptions AOptions);
    // The scanner's folder progress: under the progress lock.
    void MailScanProgress(const QString& FolderPath, int Index, int Count);
    // The scanner finished: the waiting ends and the summary takes the scanner's figures.
    void MailScanFinished();

    // Runs the whole scan on the calling thread: options, StartScan, wait for the completion (a
    // stop asks the scanner to terminate and a close cancels it), then one result item per scanner
    // item. A scanner whose StartScan throws ends the wait at once; its items are still taken.
    // Fails when the mode has no scanner or `closing` turned true before the items were taken.
    kvn::Status Run(const std::atomic<bool>& closing);

    qint64 OutlookTotal() const { return fOutlookTotal; }
    bool Waiting() const { return fWaiting.load(); }

private:
    TScanEngine& fEngine;
    qint64 fOutlookTotal = 0;
    std::atomic<bool> fWaiting{false};
    const std::atomic<bool>* fClosing = nullptr; // set while Run applies the options
};

// Runs `question` on the GUI thread and waits until it has run, or until `released` turns true
// (a stop or a close): then the question may still be shown but nobody waits for it. On the GUI
// thread itself the question runs at once. True when the question ran to its end.
bool AskOnGuiThread(const std::function<void()>& question, const std::function<bool()>& released);

// Picture-library results: the result list rebuilt from the scanner's items.
void CopyPhotoRecords(TScanEngine& engine);
// The library bits of an item (1 iTunes, 2 iPhoto, 4 Windows Media Player, 8 Photos).
quint8 DetectMediaInfo(const TScanEngine& engine, PFileItem AItem);
// True when the current mail or contact scanner is one of the fall-back stores.
bool IsOutlookExpressMode(const TScanEngine& engine);
