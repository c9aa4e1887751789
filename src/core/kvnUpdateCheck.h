#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;

// The update list on the vendor's server: "Version: 3.1.0.12", "DownloadUrl: ..." and "Sha256: ..."
// lines. The installer is fetched only with a checksum, and never started by the program.

// Reads the list (a byte-order mark selects UTF-8 or UTF-16; without one UTF-8, else Latin-1).
// A key matches up to letter case and stands at the start of its line, directly before the first
// ":"; the first line of a key counts. True when both values are non-empty.
bool ParseUpdateList(QString& Version, QString& DownloadUrl, const QByteArray& data);
// The same, with the "Sha256" line: the installer's SHA-256 as 64 hexadecimal digits (empty when
// the list gives none). Without it the installer is not fetched.
bool ParseUpdateList(QString& Version, QString& DownloadUrl, QString& Sha256, const QByteArray& data);
// A release version as the server may announce it: one to four decimal numbers joined by ".".
bool IsValidVersionText(const QString& version);
// Number by number; equal versions, and a remote one that cannot be read, are not newer.
bool IsNewerVersion(const QString& Remote, const QString& Local);
bool IsNewerVersion(const QString& Remote); // against this program's version
// HTTPS anywhere; plain HTTP only to a server on this machine.
bool IsAllowedUpdateUrl(const QUrl& url);

// One request for the update list, answered through Finished. The request runs in the network
// layer's own thread, so the caller's thread is never blocked; it is bounded in time and size.
class TUpdateCheck : public QObject
{
    Q_OBJECT
public:
    enum TOutcome
    {
        ucNewerVersion,
        ucUpToDate,
        ucFailed
    };
    struct TAnswer
    {
        TOutcome Outcome = ucFailed;
        QString Version;   // the announced version when the list could be read
        QString Error;     // why the check failed
        QUrl DownloadUrl;  // the installer the list offers
        QByteArray Sha256; // its SHA-256 (32 bytes), empty when the list gives none
    };

    // The list is two short lines; anything much larger is not an update list.
    static constexpr qint64 kMaxListBytes = 64 * 1024;
    // Long enough for a slow connection, short enough that nobody waits on a dead server.
    static constexpr int kDefaultTimeoutMs = 15000;

    explicit TUpdateCheck(QObject* parent = nullptr);
    ~TUpdateCheck() override;

    void SetTimeout(int milliseconds) { FTimeoutMs = milliseconds; }
    // Starts a check of `url` (GetUpdateListURL() when empty); a running one is cancelled first.
    // Finished follows in every case, also for an address that is refused at once.
    void Start(const QUrl& url = {});
    bool IsRunning() const { return FReply != nullptr; }
    // Stops a running check without an answer.
    void Cancel();
    const TAnswer& Answer() const { return FAnswer; }

signals:
    void Finished(const TUpdateCheck::TAnswer& answer);

private:
    void Fail(const QString& reason);
    void ReplyData();
    void ReplyFinished();
    void Done(TAnswer answer);

    QNetworkAccessManager* FManager = nullptr;
    QPointer<QNetworkReply> FReply;
    QByteArray FBody;
    QTimer FDeadline;
    int FTimeoutMs = kDefaultTimeoutMs;
    TAnswer FAnswer;
};
