#pragma once

#include "engine/scan/kvnScanEngineMail.h"
#include "engine/plugins/kvnScannerPlugin.h"
#include "support/NullMailScanner.h"

#include <atomic>
#include <QMutex>
#include <QVector>
#include <thread>

namespace kvntest {

// A mail or contact scanner with its own scan thread, as the real ones have: it walks its folders,
// reports each item of a folder through the folder progress, then completes once. Its results are
// the records a test gives it.
class TestMailScanner : public NullMailScanner, public IMailScannerControl
{
public:
    struct Folder
    {
        QString path;
        int count = 0;
    };
    ~TestMailScanner() override;

    QVector<Folder> folders;
    QVector<TExportData> records;
    int duplicateCount = 0;
    qint64 sizeOriginals = 0, sizeDuplicates = 0;
    bool fallback = false;
    // The scan thread then waits after the first item until it is terminated or cancelled.
    bool holdUntilStopped = false;
    // StartScan then throws, as a scanner whose store cannot be reached does.
    bool failToStart = false;

    // What the engine did.
    std::atomic<int> starts{0}, terminates{0}, cancels{0};
    TOlScanOptions mailOptions;
    TOlContactScanOptions contactOptions;
    bool optionsWritten = false;
    QVector<int> deletedQueries;
    QVector<QPair<int, int>> checkedAddresses; // (item, address slot 0..2) marked

    // IMailScannerControl
    void SetOnScanComplete(std::function<void()> handler) override;
    void SetOnFolderProgress(TOlFolderProgress handler) override;
    void SetMailScanOptions(TOlScanOptions options) override;
    void SetContactScanOptions(TOlContactScanOptions options) override;
    int ItemsScanned() const override { return m_scanned.load(); }
    bool IsFallbackStore() const override { return fallback; }

    // IScanEnginePlugin
    void StartScan() override;
    void CancelScan() override;
    void TerminateScan() override;
    void ExportItem(int ItemIndex, TExportData& ItemData) override { ItemData = records.value(ItemIndex); }
    int GetCount() override { return int(records.size()); }
    int GetDuplicateCount() override { return duplicateCount; }
    qint64 GetSizeOriginals() override { return sizeOriginals; }
    qint64 GetSizeDuplicates() override { return sizeDuplicates; }
    bool GetItemDeleted(int Index) override
    {
        deletedQueries << Index;
        return Index % 2 == 1;
    }
    using NullMailScanner::AddScanFolder;
    int AddScanFolder() override { return 7; }
    int DeleteSelected() override { return 3; }

    bool GetEmailChecked(int ItemIndex, int EmailIndex) override
    {
        return checkedAddresses.contains({ItemIndex, EmailIndex});
    }

private:
    void scan();
    void join();

    mutable QMutex m_lock; // guards the two handlers
    std::function<void()> m_complete;
    TOlFolderProgress m_progress;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_scanned{0};
};

} // namespace kvntest
