#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <QDialog>
#include <QFutureWatcher>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

// The SHA-256 calculator: the user picks or drops files and sees each file's digest of its whole
// content beside its name, folder, dates and size. One window per process, never modal; closing
// it only hides it (and stops the work), so it is reused. Digests are computed one file at a time
// on the global thread pool, through the engine's file digest; the grid belongs to the GUI thread.
class TfmHashCalc : public QDialog
{
    Q_OBJECT
public:
    // The grid's columns, in this order.
    enum TColumn
    {
        scFileName,
        scCRC32,
        scPath,
        scDate,
        scSize,
        scModified,
        scColumnCount
    };

    // The one window: shown and brought to the front when it exists, else made and shown.
    static TfmHashCalc* ShowCalculator();
    // The window when it exists, else null.
    static TfmHashCalc* Instance();
    // Destroys the window (end of the program; tests).
    static void FreeInstance();

    // What Browse asks for; tests install their own answers, an empty function restores the dialog.
    using TFilePicker = std::function<QStringList()>;
    static void SetFilePicker(TFilePicker picker);

    // A file picked or dropped: its row is selected when listed, else a row is appended and queued.
    // Names that are empty after trimming are ignored; folders are not files and are skipped.
    void AddFile(const QString& path);
    void AddFiles(const QStringList& paths);
    // What a drop hands over: local files by the exact bytes of their paths; other URLs are skipped.
    void DropUrls(const QList<QUrl>& urls);

    void bBrowseClick();
    // Stops the work, waits for it, removes every row.
    void bClearClick();
    // Stops the work: the file being read and those still waiting show "Stopped", never a digest.
    // Picking such a file again queues it again.
    void bStopClick();

    bool IsBusy() const;
    QTableWidget* Grid() const { return sgFiles; }
    QPushButton* StopButton() const { return bStop; }
    QProgressBar* Progress() const { return pbProgress; }

    // Texts of the digest column besides a digest.
    static QString ErrorText();
    static QString StoppedText();

signals:
    // A row's digest column got its final text (a digest, "Error" or "Stopped").
    void RowFinished(int row);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct TOutcome
    {
        enum class Kind
        {
            Digest,
            Error,
            Stopped
        } kind = Kind::Error;
        QString text;
    };

    explicit TfmHashCalc(QWidget* parent = nullptr);
    ~TfmHashCalc() override;

    int FindRow(const QString& path) const;
    QString RowPath(int row) const;
    void StartNext();
    void WorkerFinished();
    void StopWorker();
    void UpdateProgress();
    void ShowIdle();

    QTableWidget* sgFiles = nullptr;
    QPushButton* bBrowse = nullptr;
    QPushButton* bClear = nullptr;
    QPushButton* bStop = nullptr;
    QPushButton* bClose = nullptr;
    QProgressBar* pbProgress = nullptr;
    QLabel* lbCurrent = nullptr;

    // The running digest: its file, its stop flag and the bytes read so far.
    QFutureWatcher<TOutcome> FWatcher;
    QString FRunningPath;
    qint64 FRunningSize = 0;
    std::shared_ptr<std::atomic_bool> FCancel;
    std::shared_ptr<std::atomic<qint64>> FDone;
    QTimer FProgressTimer;

    static QPointer<TfmHashCalc> FInstance;
};
