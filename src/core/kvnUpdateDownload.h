#pragma once

#include <atomic>
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QThread;

// Fetches the installer an update list offers, on a worker thread, and keeps it only when its
// SHA-256 is the one the list announced. The file is never started here: the caller hands it to
// the desktop, whose package installer asks the user.
class TUpdateDownload : public QObject
{
    Q_OBJECT
public:
    enum TOutcome
    {
        udDone,
        udCancelled,
        udFailed
    };
    struct TResult
    {
        TOutcome Outcome = udFailed;
        QString FileName; // the kept file (udDone only)
        QString Error;    // why it failed (udFailed only)
    };

    // No installer is this large; a body past it is refused rather than filling the disk.
    static constexpr qint64 kMaxBytes = qint64(2) * 1024 * 1024 * 1024;
    // A server that sends nothing for this long has stopped.
    static constexpr int kDefaultStallMs = 30000;

    explicit TUpdateDownload(QObject* parent = nullptr);
    // Cancels a running transfer and waits for the worker.
    ~TUpdateDownload() override;

    // The name the installer is kept under in `folder`: "Update" and the suffix of the address's
    // file name (".deb", ".rpm", ...).
    static QString TargetFileName(const QUrl& url, const QString& folder);
    // A SHA-256 as the update list writes it: 64 hexadecimal digits; empty for anything else.
    static QByteArray ParseSha256(const QString& text);

    void SetStallTimeout(int milliseconds) { FStallMs = milliseconds; }
    // Starts the transfer; Finished follows in every case (also for a refused address or a
    // missing checksum, which fetch nothing).
    void Start(const QUrl& url, const QByteArray& sha256, const QString& folder);
    // Stops the transfer at its next block; nothing is kept.
    void Cancel() { FStop = true; }
    bool IsRunning() const { return FThread != nullptr; }

signals:
    // 0 to 100, or -1 while the length is unknown; on the receiver's thread.
    void Progress(int percent);
    void Finished(const TUpdateDownload::TResult& result);

private:
    TResult Run(const QUrl& url, const QByteArray& sha256, const QString& fileName);
    void Join();

    QThread* FThread = nullptr;
    std::atomic<bool> FStop{false};
    int FStallMs = kDefaultStallMs;
};
