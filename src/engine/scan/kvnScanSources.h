#pragma once

#include "engine/scan/kvnScanEngineTypes.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// What the engine needs of the scan sources (picture-library and mail scanners, built in their own
// subsystem). Interfaces only: the sources implement them and install a factory at start-up.

class IScanEnginePlugin; // the mail and contact scanner contract
class TKvnHash;

// A folder of a picture library.
class TFolderBase
{
public:
    virtual ~TFolderBase() = default;
    virtual QString FId() const = 0; // identifies the library folder
    virtual QString GetFolderPath() const = 0;
};

// An item of a picture library.
class TItemBase
{
public:
    virtual ~TItemBase() = default;
    virtual std::shared_ptr<TFolderBase> FFolder() const = 0;
    virtual bool FIsDeleted() const = 0;
    virtual bool FIsChecked() const = 0;
    virtual qint64 FSize() const = 0;
    virtual int FDuplicateGroup() const = 0;
    virtual QDateTime FDate() const = 0;
};

// A picture of a library: its file and the digest record its scanner keeps. The item base is
// virtual so that a library scanner's own item class can serve both.
class TItemPictureBase : public virtual TItemBase
{
public:
    virtual QString FFilePath() const = 0;
    virtual int Tag() const = 0; // groups dependent items; -1 for a plain picture item
    virtual void SetTag(int tag) = 0;
    virtual TKvnHash& Hash() = 0;
};

// A scanner with its own scan thread; it reports through its two events.
class TScannerBase
{
public:
    virtual ~TScannerBase() = default;
    // Resets the scanner's progress and starts its thread; returns at once.
    virtual void StartScan() = 0;
    virtual void CancelScan() = 0;
    std::function<void()> OnScanComplete;
    std::function<void()> OnScanProgress;
};

// A picture-library scanner as the engine interface forwards to it.
class TScannerPictureBase : public virtual TScannerBase
{
public:
    virtual const QVector<std::shared_ptr<TItemBase>>& FItems() const = 0;
    virtual QVector<std::shared_ptr<TItemBase>>& MutableItems() = 0;
    // Deletes one library item; true on success.
    virtual bool DeleteItem(TItemBase* item) = 0;
    virtual bool CanPreviewFile(TItemBase* item) const = 0;
    virtual void DisplayItem(TItemBase* item) = 0;
    virtual void DisplayFolder(TFolderBase* folder) = 0;
    virtual void DisplayTrash() = 0;
    virtual QString GetPreviewFilePath(TItemBase* item) const = 0;
    virtual bool CanDisplayFolders() const = 0;
    virtual bool CanDisplayTrash() const = 0;
    virtual bool CanDisplayItems() const = 0;
    virtual void SetScanFolderPaths(const QStringList& paths) = 0;
    virtual QStringList GetScanFolderPaths() const = 0;
    virtual void SetExcludeFolderPaths(const QStringList& paths) = 0;
    virtual QStringList GetExcludeFolderPaths() const = 0;
    virtual QString AddScanFolderFromDialog() = 0;    // the added folder, or empty
    virtual QString AddExcludeFolderFromDialog() = 0; // the added folder, or empty
    virtual TSummaryInfo SummaryInfo() const = 0;
    virtual TScanInfo ScanInfo() const = 0;
    qint64 FileSizeMin = 0;
    qint64 FileSizeMax = 0;
};

// Makes the scanners of the modes that need one. Creation may fail: the answer is then empty and
// the engine keeps its previous mode.
class IScanSources
{
public:
    virtual ~IScanSources() = default;
    // Modes 6 (iPhoto) and 8 (Photos).
    virtual std::shared_ptr<TScannerPictureBase> MakePictureScanner(quint8 mode) = 0;
    // Modes 4 (mail) and 5 (contacts): connects first, tries the second store when the first fails.
    virtual std::shared_ptr<IScanEnginePlugin> MakeMailScanner(quint8 mode) = 0;
};

// Installed by the application; none in tests, where the scanner modes cannot be chosen.
void SetScanSources(std::shared_ptr<IScanSources> sources);
IScanSources* ScanSources();
