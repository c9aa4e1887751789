// libcurl is opened when the first cloud request goes out, not when the program starts: with its
// HTTP/2, SSH, LDAP, RTMP and GnuTLS libraries it would add some twenty shared libraries to every
// start of the program. Its routines are reached through the table below, filled once with dlsym()
// from the library that curl/curl.h describes.

#include "sources/Scanner.Clouds.Curl.h"

#include <condition_variable>
#include <ctime>
#include <curl/curl.h>
#include <dlfcn.h>
#include <functional>
#include <mutex>
#include <QAbstractEventDispatcher>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QMutex>
#include <QThread>
#include <thread>

namespace {

struct TCurlApi
{
    void* handle = nullptr;
    QString error;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_reset) easy_reset = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename T> bool Bind(void* AHandle, const char* AName, T& AFunction, QString& AError)
{
    AFunction = reinterpret_cast<T>(dlsym(AHandle, AName));
    if (!AFunction && AError.isEmpty())
        AError = QStringLiteral("libcurl has no %1").arg(QLatin1String(AName));
    return AFunction != nullptr;
}

// Opened and initialised once: curl_global_init is not to run twice, nor beside another thread's
// libcurl call, which the static's own once-only start guarantees.
const TCurlApi& Curl()
{
    static const TCurlApi api = [] {
        TCurlApi c;
        c.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!c.handle) {
            const char* why = dlerror();
            c.error = QString::fromLocal8Bit(why ? why : "libcurl.so.4 cannot be opened");
            return c;
        }
        bool ok = Bind(c.handle, "curl_global_init", c.global_init, c.error);
        ok = Bind(c.handle, "curl_easy_init", c.easy_init, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_reset", c.easy_reset, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_cleanup", c.easy_cleanup, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_setopt", c.easy_setopt, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_getinfo", c.easy_getinfo, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_perform", c.easy_perform, c.error) && ok;
        ok = Bind(c.handle, "curl_easy_strerror", c.easy_strerror, c.error) && ok;
        ok = Bind(c.handle, "curl_slist_append", c.slist_append, c.error) && ok;
        ok = Bind(c.handle, "curl_slist_free_all", c.slist_free_all, c.error) && ok;
        if (ok && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            c.error = QStringLiteral("libcurl could not be initialised");
            ok = false;
        }
        if (!ok)
            c.easy_init = nullptr; // marks the library unusable
        return c;
    }();
    return api;
}

QMutex gCaLock;
QString gCaFile;

QString Tr(const char* AText)
{
    return QCoreApplication::translate("TRESTClient", AText);
}

// The body is gathered in blocks of this size: a growing array would copy itself at each doubling
// and hold the old copy beside the new one for a moment, up to half again the cap.
constexpr qsizetype kBlockBytes = 256 * 1024;

// What one transfer gathers from libcurl's callbacks.
struct TSink
{
    qint64 Cap = 0;
    QByteArrayList Blocks;
    qint64 Gathered = 0;
    bool Oversize = false;
    QByteArray StatusLine;
    QByteArray RetryAfter;
    QByteArray Location;
    qint64 HeaderBytes = 0; // header and trailer lines so far, of every answer of the request
    bool Length = false;    // the answer declares its length
    bool Chunked = false;   // or comes in chunks
    bool NoBody = false;    // the request was a HEAD
    const TCurlApi* Api = nullptr;
    CURL* Handle = nullptr;
    QString Refused; // why the answer was not taken
    const std::atomic<bool>* Cancel = nullptr;
};

// The body as it comes, decoded: at the cap the transfer ends (a short count makes libcurl stop
// with CURLE_WRITE_ERROR), so no more than the cap is ever held, whatever the server sends or
// however far a compressed body would unpack.
size_t WriteBody(char* AData, size_t ASize, size_t ACount, void* ASink)
{
    auto* sink = static_cast<TSink*>(ASink);
    const size_t bytes = ASize * ACount;
    if (sink->Gathered + static_cast<qint64>(bytes) > sink->Cap) {
        sink->Oversize = true;
        sink->Blocks.clear();
        return 0;
    }
    sink->Gathered += static_cast<qint64>(bytes);
    for (qsizetype left = static_cast<qsizetype>(bytes); left > 0;) {
        if (sink->Blocks.isEmpty() || sink->Blocks.last().size() == kBlockBytes) {
            sink->Blocks.append(QByteArray());
            sink->Blocks.last().reserve(kBlockBytes);
        }
        QByteArray& block = sink->Blocks.last();
        const qsizetype take = std::min(left, kBlockBytes - block.size());
        block.append(AData, take);
        AData += take;
        left -= take;
    }
    return bytes;
}

// libcurl asks this while it connects, waits and transfers, at least about once a second when
// nothing moves: a non-zero answer ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int CheckCancel(void* ASink, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* sink = static_cast<const TSink*>(ASink);
    return sink->Cancel && sink->Cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

// An HTTP/1 answer over TLS whose body runs to the close of the connection: libcurl takes a TCP
// close without TLS's close_notify alert for the end, so such a body cut short by anyone on the way
// would pass for whole. The providers declare a length or send chunks (or speak HTTP/2, which
// frames everything); an answer that does neither is refused at its head.
bool RunsToTheClose(TSink& ASink)
{
    const QList<QByteArray> parts = ASink.StatusLine.split(' ');
    const int status = parts.value(1).toInt();
    if (!ASink.StatusLine.startsWith("HTTP/1.") || status < 200 || status == 204 || status == 304 ||
        ASink.NoBody || ASink.Length || ASink.Chunked)
        return false;
    char* scheme = nullptr;
    ASink.Api->easy_getinfo(ASink.Handle, CURLINFO_SCHEME, &scheme);
    if (!scheme || qstricmp(scheme, "https") != 0)
        return false;
    ASink.Refused = Tr("The answer runs to the close of the connection, which over TLS cannot be told "
                       "from an answer cut short.");
    return true;
}

// Every header line of every answer, interim and redirect answers included, and the trailer lines
// of a chunked body: a status line starts the next answer, whose values replace those before.
// Past kMaxHeaderBytes the request ends (a short count makes libcurl stop with CURLE_WRITE_ERROR).
size_t ReadHeader(char* AData, size_t ASize, size_t ACount, void* ASink)
{
    auto* sink = static_cast<TSink*>(ASink);
    const size_t bytes = ASize * ACount;
    sink->HeaderBytes += static_cast<qint64>(bytes);
    if (sink->HeaderBytes > TCloudTransport::kMaxHeaderBytes) {
        sink->Refused = Tr("The header and trailer lines of the answer pass %1 bytes.")
                            .arg(TCloudTransport::kMaxHeaderBytes);
        return 0;
    }
    const QByteArray line = QByteArray(AData, static_cast<qsizetype>(bytes)).trimmed();
    if (line.startsWith("HTTP/")) {
        sink->StatusLine = line;
        sink->RetryAfter.clear();
        sink->Location.clear();
        sink->Length = sink->Chunked = false;
        return bytes;
    }
    if (line.isEmpty())
        return RunsToTheClose(*sink) ? 0 : bytes;
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "retry-after")
            sink->RetryAfter = value;
        else if (name == "location")
            sink->Location = value;
        else if (name == "content-length")
            sink->Length = true;
        else if (name == "transfer-encoding")
            sink->Chunked = value.toLower().contains("chunked");
    }
    return bytes;
}

// The clock libcurl times its limits by on Linux: the raw monotonic clock, which the time service
// does not slew (the ordinary monotonic one may run up to 0.05 % apart from it).
qint64 CurlClockNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TCloudAnswer Perform(const TCurlApi& AApi, CURL* AHandle, const TCloudRequest& ARequest)
{
    TCloudAnswer answer;
    // A line break in a header would let its value write headers of its own.
    for (const auto& [name, value] : ARequest.Headers)
        if (name.contains('\r') || name.contains('\n') || name.contains(':') || value.contains('\r') ||
            value.contains('\n')) {
            answer.Failure = Tr("A header of the request holds a line break.");
            return answer;
        }
    // A request asked for after the Stop is not sent at all.
    if (ARequest.Cancel && ARequest.Cancel->load(std::memory_order_relaxed)) {
        answer.Cancelled = true;
        answer.Failure = Tr("The request was stopped.");
        return answer;
    }
    AApi.easy_reset(AHandle); // keeps the open connections and TLS sessions
    TSink sink;
    sink.Cap = ARequest.Cap;
    sink.NoBody = ARequest.Method == "HEAD";
    sink.Api = &AApi;
    sink.Handle = AHandle;
    sink.Cancel = ARequest.Cancel;
    char error[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : ARequest.Headers)
        headers = AApi.slist_append(headers, QByteArray(name + ": " + value).constData());
    // The body goes with the request: no "Expect: 100-continue" and a wait for the server's go.
    headers = AApi.slist_append(headers, "Expect:");
    const auto set = [&](CURLoption AOption, auto AValue) { AApi.easy_setopt(AHandle, AOption, AValue); };
    set(CURLOPT_URL, ARequest.Url.constData());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_HTTPHEADER, headers);
    // A proxy's answer to CONNECT is not the server's.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_USERAGENT, "Korvane");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Every coding libcurl can undo; the cap counts the bytes after it.
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(ARequest.TimeoutMs));
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(ARequest.LowSpeedBytesPerS));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(ARequest.LowSpeedSeconds));
    // An announced length above the cap ends the request before its body.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(ARequest.Cap));
    set(CURLOPT_WRITEFUNCTION, &WriteBody);
    set(CURLOPT_WRITEDATA, &sink);
    set(CURLOPT_HEADERFUNCTION, &ReadHeader);
    set(CURLOPT_HEADERDATA, &sink);
    // A Stop ends the request where it stands, not after the time limits.
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &CheckCancel);
    set(CURLOPT_XFERINFODATA, &sink);
    set(CURLOPT_FOLLOWLOCATION, ARequest.FollowRedirects ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(TCloudTransport::kMaxRedirects));
    // Only ever onto https, also from http: a redirect is no reason to leave TLS.
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    {
        QMutexLocker lock(&gCaLock);
        if (!gCaFile.isEmpty())
            set(CURLOPT_CAINFO, gCaFile.toLocal8Bit().constData()); // libcurl copies the text
    }
    const QByteArray& method = ARequest.Method;
    if (method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        if (method != "POST")
            set(CURLOPT_CUSTOMREQUEST, method.constData());
        if (method != "DELETE" || !ARequest.Body.isEmpty()) {
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ARequest.Body.size()));
            set(CURLOPT_POSTFIELDS, ARequest.Body.constData());
        }
    }
    const qint64 started = CurlClockNs();
    const CURLcode code = AApi.easy_perform(AHandle);
    const qint64 took = CurlClockNs() - started;
    AApi.slist_free_all(headers);
    long status = 0;
    AApi.easy_getinfo(AHandle, CURLINFO_RESPONSE_CODE, &status);
    answer.Status = static_cast<int>(status);
    long version = 0;
    AApi.easy_getinfo(AHandle, CURLINFO_HTTP_VERSION, &version);
    answer.HttpVersion = version == CURL_HTTP_VERSION_2_0 ? 2 : version == 0 ? 0 : 1;
    // "HTTP/1.1 404 Not Found": the words after the code (HTTP/2 has none).
    const QList<QByteArray> parts = sink.StatusLine.split(' ');
    answer.Reason =
        QString::fromLatin1(sink.StatusLine.mid(parts.value(0).size() + parts.value(1).size() + 2));
    answer.RetryAfter = sink.RetryAfter;
    answer.Location = sink.Location;
    if (code == CURLE_OK) {
        answer.Body = sink.Blocks.size() == 1 ? sink.Blocks.first() : sink.Blocks.join();
        return answer;
    }
    answer.Oversize = sink.Oversize || code == CURLE_FILESIZE_EXCEEDED;
    answer.TimedOut = code == CURLE_OPERATION_TIMEDOUT;
    // libcurl gives both limits one code. The time limit cannot end a transfer before its time,
    // measured inside this call on libcurl's own clock; kTimerSlack leaves room for libcurl's
    // rounding to the millisecond. One that ended sooner was ended by the low-speed limit.
    constexpr qint64 kTimerSlackNs = 10'000'000;
    answer.Stalled = answer.TimedOut && took + kTimerSlackNs < qint64(ARequest.TimeoutMs) * 1'000'000;
    answer.Cancelled = code == CURLE_ABORTED_BY_CALLBACK;
    answer.Failure = answer.Cancelled          ? Tr("The request was stopped.")
                     : !sink.Refused.isEmpty()
                         ? sink.Refused
                         : QString::fromLocal8Bit(error[0] ? error : AApi.easy_strerror(code));
    return answer;
}

} // namespace

// The transport's own thread and the one handle it uses.
struct TCloudTransport::TWorker
{
    std::mutex Lock;
    std::condition_variable Wake;
    std::function<void(CURL*)> Job;
    bool Finished = false;
    bool Stop = false;
    std::thread Thread;

    void Run()
    {
        const TCurlApi& api = Curl();
        CURL* handle = api.easy_init ? api.easy_init() : nullptr;
        std::unique_lock lock(Lock);
        for (;;) {
            Wake.wait(lock, [this] { return Stop || Job; });
            if (Stop)
                break;
            std::function<void(CURL*)> job = std::move(Job);
            Job = nullptr;
            lock.unlock();
            job(handle);
            lock.lock();
        }
        if (handle)
            api.easy_cleanup(handle);
    }
};

TCloudTransport::TCloudTransport() = default;

TCloudTransport::~TCloudTransport()
{
    if (!FWorker)
        return;
    {
        std::lock_guard lock(FWorker->Lock);
        FWorker->Stop = true;
    }
    FWorker->Wake.notify_all();
    FWorker->Thread.join();
}

bool TCloudTransport::InitLibrary(QString* AWhy)
{
    const TCurlApi& api = Curl();
    if (AWhy)
        *AWhy = api.error;
    return api.easy_init != nullptr;
}

void TCloudTransport::SetCertificateAuthorityFile(const QString& APath)
{
    QMutexLocker lock(&gCaLock);
    gCaFile = APath;
}

TCloudAnswer TCloudTransport::Send(const TCloudRequest& ARequest)
{
    TCloudAnswer answer;
    QString why;
    if (!InitLibrary(&why)) {
        answer.Failure = Tr("The HTTP library libcurl is not available: %1").arg(why);
        return answer;
    }
    if (!FWorker) {
        FWorker = std::make_unique<TWorker>();
        FWorker->Thread = std::thread([worker = FWorker.get()] { worker->Run(); });
    }
    TWorker& worker = *FWorker;
    // The asking thread's events run while it waits (a QThread always has a dispatcher; a thread
    // of another kind just waits); the worker wakes it when the answer is in.
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    std::unique_lock lock(worker.Lock);
    worker.Finished = false;
    worker.Job = [&](CURL* AHandle) {
        answer = AHandle ? Perform(Curl(), AHandle, ARequest) : TCloudAnswer{};
        if (!AHandle)
            answer.Failure = Tr("libcurl could not make a handle.");
        std::lock_guard done(worker.Lock);
        worker.Finished = true;
        worker.Wake.notify_all();
        if (dispatcher)
            dispatcher->wakeUp();
    };
    worker.Wake.notify_all();
    while (!worker.Finished) {
        if (!dispatcher) {
            worker.Wake.wait(lock);
            continue;
        }
        lock.unlock();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
        lock.lock();
    }
    return answer;
}
