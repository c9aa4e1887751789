#pragma once

#include "engine/plugins/kvnScannerPlugin.h"

namespace kvntest {

// A mail or contact scanner that holds nothing and does nothing: test scanners derive from it and
// override only what their test looks at.
class NullMailScanner : public IScanEnginePlugin
{
public:
    void PopulateFolderTree(IOlFolderTree&, TOlFolderList&) override {}
    void ClearScanFolders() override {}
    void ClearExcludeFolders() override {}
    void RemoveScanFolder(int) override {}
    void RemoveExcludeFolder(int) override {}
    void DeleteItem(int) override {}
    void MergeItem(int) override {}
    void GetScanFolderNames(QStringList&) override {}
    void GetExcludeFolderNames(QStringList&) override {}
    void DisplayItem(int) override {}
    void RemoveItem(int) override {}
    void DisplayDeletedItemsFolder() override {}
    void DisplayFolder(int) override {}
    void SetOnMoveProgress(const TOlMoveProgress&) override {}
    void SetItemChecked(int, bool) override {}
    void SetEmailChecked(int, int, bool) override {}
    void Disconnect() override {}
    void StartScan() override {}
    void CancelScan() override {}
    void TerminateScan() override {}
    void Clear() override {}
    void ExportItem(int, TExportData&) override {}
    int MoveSelected() override { return 0; }
    int DeleteSelected() override { return 0; }
    int AddScanFolder() override { return -1; }
    int AddScanFolder(const TOlFolder&) override { return -1; }
    int AddExcludeFolder() override { return -1; }
    int AddExcludeFolder(const TOlFolder&) override { return -1; }
    bool GetItemChecked(int) override { return false; }
    bool GetEmailChecked(int, int) override { return false; }
    bool GetItemDeleted(int) override { return false; }
    TOlMoveProgress GetOnMoveProgress() override { return {}; }
    int GetCount() override { return 0; }
    int GetDuplicateCount() override { return 0; }
    qint64 GetSizeOriginals() override { return 0; }
    qint64 GetSizeDuplicates() override { return 0; }
};

} // namespace kvntest
