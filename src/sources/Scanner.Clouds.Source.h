#pragma once

#include "engine/scan/kvnScanEngineIntf.h"
#include "sources/kvnSelectFolderSeam.h"

#include <atomic>
#include <QMutex>

class TRESTClient;

// What the cloud sources share besides their client: the engine's progress callback with the file
// counts of a scan, the columns they offer, the stop rule of their listings and the sign-in that
// comes before their folder picker.
namespace Scanner::Clouds {

class TCloudProgress
{
public:
    TScannerProgress Get() const;
    void Set(const TScannerProgress& AValue);
    // A new scan: counts from zero against a new total.
    void Start(qint64 ATotal = 0);
    void SetTotal(qint64 ATotal) { FTotal = ATotal; }
    void AddToTotal(qint64 ACount) { FTotal += ACount; }
    qint64 Total() const { return FTotal; }
    void ResetCurrent() { FCurrent = 0; }
    // One more file done; the callback, when set, hears it with its title.
    void File(IKvnInterface* ASource, const IVirtualFileRef& AFile, TScanEngineStatus AStatus);

private:
    mutable QMutex FLock;
    TScannerProgress FOnProgress;
    std::atomic<qint64> FTotal{0};
    std::atomic<qint64> FCurrent{0};
};

// "Size", "DateCreate", "DateModified".
QString ColumnName(int AIndex);
// A column value as text: dates in ISO 8601.
QString ColumnText(const QVariant& AValue);
// Listings on the GUI thread (the picker) are not a scan: the scan's stop flag does not end them.
bool ListingCancelled();
// The install file's value of AKey, or AValue when it has none.
QString InstallValueOr(const char* AKey, const QString& AValue);

// What the windows reach of a cloud source without knowing its class: its client and sign-in.
class ICloudSignIn
{
public:
    virtual ~ICloudSignIn() = default;
    virtual TRESTClient& Rest() = 0;
};

// When APlugin is a cloud source whose last sign-in had no application to sign in with, shows
// AMessage with the offer to open the Cloud page of the settings (deferred to the main window)
// and answers true; otherwise shows nothing and answers false. GUI thread.
bool OfferCloudSettings(IScannerPlugin* APlugin, const QString& AMessage);
// Signs in (saying why it failed, unless the user gave up) and shows the live folder picker.
bool PickFolder(const QString& AProvider, TRESTClient& ARest, const TLiveFolderRequest& ARequest,
                IVirtualFolderRef& AUserDir);

// What every cloud scanner answers alike: its three columns and the progress of a scan. TBase is
// the scanner's TKvnImplements<...> list, which names IVirtualFileProperty and IScannerProgress.
template <class TBase> class TCloudScannerCommon : public TBase, public ICloudSignIn
{
public:
    // IVirtualFileProperty
    int GetColumnCount() override { return 3; }
    QString GetColumnName(int aColIndex) override { return ColumnName(aColIndex); }
    QString GetColumnValueAsString(const IVirtualFileRef& aFile, int aColIndex) override
    {
        return ColumnText(this->GetColumnValueAsVariant(aFile, aColIndex));
    }
    // IScannerProgress
    TScannerProgress GetOnProgress() override { return FProgress.Get(); }
    void SetOnProgress(const TScannerProgress& Value) override { FProgress.Set(Value); }
    void ResetProgress() override { FProgress.ResetCurrent(); }
    void FolderProgress(const IVirtualFolderRef&, TScanEngineStatus) override {}
    void FileProgress(const IVirtualFileRef& AFile, TScanEngineStatus AStatus) override
    {
        FProgress.File(this, AFile, AStatus);
    }

    qint64 FileTotals() const { return FProgress.Total(); }

protected:
    TCloudProgress FProgress;
};

} // namespace Scanner::Clouds
