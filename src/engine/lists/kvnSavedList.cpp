// Saving and loading the result list as a ".dup" file.
#include "engine/lists/kvnSavedList.h"

#include "core/kvnLanguages.h"
#include "core/kvnScanLog.h"
#include "engine/lists/kvnSavedListReader.h"
#include "engine/lists/kvnSavedListZ.h"
#include "engine/scan/kvnHash.h"
#include "engine/scan/kvnScanEngine.h"
#include "engine/scan/kvnScanEngineFolders.h"
#include "platform/BoundedFile.h"
#include "platform/FileName.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <QCoreApplication>
#include <QSaveFile>
#include <QThread>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using namespace KvnSavedList;

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString itemLine(const TFileItem& item)
{
    QStringList f;
    f.reserve(kFieldCount);
    f << EscapeField(item.Name) << EscapeField(item.Path()) << QString::number(item.MediaInfo)
      << QString::number(item.Size)
      << (item.HashIfAny() ? item.HashIfAny()->ToString() : TKvnHash().ToString())
      << FormatDate(QDateTime::fromSecsSinceEpoch(item.Modified / 1'000'000'000))
      << QString::number(item.DupGroup) << QString::number(item.SortGroup) << flag(item.fSelected)
      << flag(item.fProcessed) << flag(item.Master);
    if (const TMusicTagsInfo* t = item.MusicTags()) {
        for (const QString* tag :
             {&t->Title, &t->Artist, &t->Album, &t->Track, &t->Year, &t->Genre, &t->Duration, &t->BitRate})
            f << EscapeField(*tag);
    } else {
        for (int i = 0; i < 8; ++i)
            f << QString();
    }
    const TEmailInfo* mail = item.Emails();
    if (mail)
        f << EscapeField(mail->From) << EscapeField(mail->To_) << EscapeField(mail->Subject)
          << FormatDate(mail->ReceivedDate) << QString::number(mail->OutlookIndex);
    else
        f << QString() << QString() << QString() << QString() << QString();
    f << flag(item.Master);
    if (mail)
        f << EscapeField(mail->Address1) << EscapeField(mail->Address2) << EscapeField(mail->Address3);
    else
        f << QString() << QString() << QString();
    const QString separator = QLatin1String(kSeparator);
    return f.join(separator) + separator + QStringLiteral("\r\n");
}

// The fields of one line: the text up to each separator, at most the format's 28; a missing
// separator gives empty fields.
using TLineFields = std::array<QStringView, kFieldCount>;

// The first "[,]" in `line` from `from` on; -1 when there is none.
qsizetype findSeparator(QStringView line, qsizetype from)
{
    const char16_t* text = line.utf16();
    const qsizetype n = line.size();
    for (qsizetype i = from; i + 2 < n; ++i) {
        if (text[i] == u'[' && text[i + 1] == u',' && text[i + 2] == u']')
            return i;
    }
    return -1;
}

TLineFields splitFields(QStringView line)
{
    static_assert(sizeof(kSeparator) - 1 == 3);
    TLineFields fields;
    qsizetype from = 0;
    for (QStringView& field : fields) {
        const qsizetype at = from <= line.size() ? findSeparator(line, from) : -1;
        if (at < 0) {
            field = from < line.size() ? line.mid(from) : QStringView();
            from = line.size() + 1;
            continue;
        }
        field = line.mid(from, at - from);
        from = at + 3;
    }
    return fields;
}

// Whether a free-text field was written escaped; the others are read as they stand, without a copy.
bool isEscaped(QStringView field)
{
    return !field.isEmpty() && field.front() == QChar(0x0001);
}

// The digest field of an item that has none.
constexpr char kNoDigests[] = "{short:}{full:}";

// The header takes the file's first line: item lines are numbered from the line after it, as an
// editor shows them.
constexpr qsizetype kHeaderLines = 1;

kvn::Error lineError(qsizetype lineNo, int field, const QString& what)
{
    return kvn::Error{EINVAL,
                      Translate(QStringLiteral("line %1, field %2: %3")).arg(lineNo).arg(field).arg(what)};
}

std::optional<qint64> wholeNumber(QStringView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// What is left to do to a parsed item on the main thread: ticking goes through the window's
// selection service, which is the main thread's alone.
enum TSavedItemState : quint8
{
    sisTicked = 1,       // the selection the line asks for
    sisGone = 2,         // processed, or its file is no longer there
    sisMasterFirst = 4,  // the first master field
    sisMasterSecond = 8, // the second one, which the item keeps
};

// The items of one stretch of the text, parsed on a thread of their own. Until they are settled,
// an item's PathId is an index into `folders`.
struct TParsedStretch
{
    std::vector<std::unique_ptr<TFileItem>> items;
    std::vector<quint8> states;
    std::vector<QString> folders;
    QString folderField;        // the last of `folders` as the line wrote it
    bool folderMissing = false; // the last of `folders` is not there
    qsizetype lines = 0;        // the item lines parsed
    // The first line that is refused: its number within the stretch, its field and why.
    std::optional<std::tuple<qsizetype, int, QString>> fault;
};

struct TLoadContext
{
    quint8 mode = 0;
    TModifiedDates dates;
    // The folder of the lines being read, open while it is there: each file in it is looked at
    // from the folder, not by a walk of its whole path.
    int folderFd = -1;
    QByteArray nameBytes;

    ~TLoadContext() { closeFolder(); }
    void closeFolder()
    {
        if (folderFd >= 0)
            ::close(folderFd);
        folderFd = -1;
    }
};

// Whether a folder named by a list is there, and open for the looks at its files when it is.
bool openListedFolder(const QString& folder, TLoadContext& ctx)
{
    ctx.closeFolder();
    if (folder.isEmpty())
        return true;
    ctx.folderFd =
        ::open(kvn::platform::encodeFileName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (ctx.folderFd >= 0)
        return true;
    // Too deep for one call, or no descriptor left: the looks go by the whole path.
    const auto st = kvn::fs::statIfAny(folder, kvn::fs::Follow::Yes);
    return st && st->isDirectory();
}

// Whether file `name` of `folder` is gone: not there, or a folder by now.
bool listedFileGone(const QString& folder, QStringView name, TLoadContext& ctx)
{
    if (ctx.folderFd >= 0 && !name.isEmpty() && name.front() != u'/') {
        ctx.nameBytes.resize(0); // keeps its room for the next name
        kvn::platform::appendEncodedFileName(ctx.nameBytes, name);
        struct stat st
        {
        };
        if (::fstatat(ctx.folderFd, ctx.nameBytes.constData(), &st, 0) == 0)
            return S_ISDIR(st.st_mode);
        if (errno != ENAMETOOLONG)
            return true;
    }
    QString path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (!folder.endsWith(QLatin1Char('/')))
        path.append(QLatin1Char('/'));
    path.append(name);
    const auto st = kvn::fs::statIfAny(path, kvn::fs::Follow::Yes);
    return !st || st->isDirectory();
}

// Parses one item line into `out`; false with out.fault set when the line is refused.
bool parseItem(QStringView line, TLoadContext& ctx, TParsedStretch& out)
{
    const qsizetype lineNo = out.lines + 1;
    auto refuse = [&](int field, const QString& what) {
        out.fault.emplace(lineNo, field, what);
        return false;
    };
    const TLineFields f = splitFields(line);
    auto item = std::make_unique<TFileItem>();
    if (isEscaped(f[0]))
        item->Name = UnescapeField(f[0].toString());
    else
        item->Name = f[0];
    // No file name holds a NUL: such a line would name another file than it shows.
    if (item->Name.View().contains(QChar(0)))
        return refuse(1, Translate(QStringLiteral("the name holds a NUL character")));
    item->Category = TScanEngine::DetectCategory(item->Name.Borrowed());
    // The lines of one folder follow each other: its field is read again only when it changes.
    if (out.folders.empty() || f[1] != out.folderField) {
        out.folderField = f[1].toString();
        QString folder = UnescapeField(out.folderField);
        if (folder.contains(QChar(0)))
            return refuse(2, Translate(QStringLiteral("the folder holds a NUL character")));
        if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        if (out.folders.empty() || out.folders.back() != folder) {
            // A folder that is not there holds none of its items: one look at it spares one per item.
            out.folderMissing = !openListedFolder(folder, ctx);
            out.folders.push_back(std::move(folder));
        }
    }
    const QString& folder = out.folders.back();
    item->PathId = TFolderId(out.folders.size() - 1);
    item->MediaInfo = quint8(wholeNumber(f[2]).value_or(0));
    const auto size = wholeNumber(f[3]);
    if (!size)
        return refuse(4, Translate(QStringLiteral("the size is not a number")));
    if (*size < 0)
        return refuse(4, Translate(QStringLiteral("the size is negative")));
    item->Size = *size;
    if (f[4] == QLatin1String(kNoDigests))
        item->Hash(); // what FromString makes of it, without the texts on the way
    else if (!f[4].isEmpty())
        item->Hash() = TKvnHash::FromString(f[4].toString());
    const auto modified = ctx.dates.FromText(f[5]);
    if (!modified)
        return refuse(6, Translate(QStringLiteral("the date \"%1\" is not understood")).arg(f[5]));
    item->Modified = *modified;
    const auto group = wholeNumber(f[6]);
    const auto sortGroup = wholeNumber(f[7]);
    if (!group || !sortGroup)
        return refuse(group ? 8 : 7, Translate(QStringLiteral("the group is not a number")));
    item->DupGroup = quint32(quint64(*group));
    item->SortGroup = quint32(quint64(*sortGroup));
    if (ctx.mode == 3)
        item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>();

    quint8 state = 0;
    const auto selected = wholeNumber(f[8]);
    if (ctx.mode != 10 && !selected)
        return refuse(9, Translate(QStringLiteral("the selection is not a number")));
    if (ctx.mode != 10 && *selected == 1)
        state |= sisTicked;
    const auto processed = wholeNumber(f[9]);
    if (!processed)
        return refuse(10, Translate(QStringLiteral("the processed state is not a number")));
    // The item's own FullPath needs its folder numbered, which waits for the main thread.
    const bool gone = *processed == 1 || out.folderMissing || listedFileGone(folder, item->Name.View(), ctx);
    if (gone)
        state |= sisGone;
    const auto master = wholeNumber(f[10]);
    const auto masterAgain = wholeNumber(f[24]);
    if (!master || (!f[24].isEmpty() && !masterAgain))
        return refuse(master ? 25 : 11, Translate(QStringLiteral("the master flag is not a number")));
    if (*master == 1)
        state |= sisMasterFirst;
    if (masterAgain.value_or(0) == 1)
        state |= sisMasterSecond;
    if (TMusicTagsInfo* t = item->MusicTags()) {
        QString* tags[] = {&t->Title, &t->Artist, &t->Album,    &t->Track,
                           &t->Year,  &t->Genre,  &t->Duration, &t->BitRate};
        for (int i = 0; i < 8; ++i)
            *tags[i] = UnescapeField(f[11 + i].toString());
    }
    out.items.push_back(std::move(item));
    out.states.push_back(state);
    out.lines = lineNo;
    return true;
}

// The list file, read through the bounded reader (which opens it without waiting on a FIFO and
// refuses anything but a regular file) by the threads of both passes in turn.
struct TListFile
{
    kvn::fs::BoundedFile file;
    QString path;
    std::mutex lock;
};

kvn::Result<std::unique_ptr<TListFile>> openListFile(const QString& path)
{
    auto file = kvn::fs::BoundedFile::open(path);
    if (!file) {
        if (file.error().code == EINVAL)
            return kvn::Error{
                EINVAL, Translate(QStringLiteral("%1: not a result list (not a regular file)")).arg(path)};
        return file.error();
    }
    return std::unique_ptr<TListFile>(new TListFile{std::move(*file), path, {}});
}

// The compressed bytes of the list file from `offset` on. Each read names its offset, so the file
// can be read through more than once, and on several threads at a time.
TInflateReader::TSource fileSource(TListFile& list, qint64 offset = 0)
{
    return [&list, offset](char* buffer, qint64 size) mutable -> kvn::Result<qint64> {
        // The lock keeps the file's counts and failure mark; the bytes go straight to the caller.
        std::lock_guard guard(list.lock);
        const qint64 got = list.file.readInto(offset, buffer, size);
        if (list.file.failed())
            return kvn::Error{EIO,
                              Translate(QStringLiteral("%1: the file could not be read")).arg(list.path)};
        offset += got;
        return got;
    };
}

// The text is parsed in stretches of about this many bytes, each on whichever thread is free.
constexpr qint64 kStretchBytes = qint64(8) << 20;

// Reads the whole text once without keeping it, so that a file that is no list, or that inflates
// beyond the cap, is refused before a single item is built: a few megabytes of repeated lines
// would otherwise make millions of items first. Inflating costs far less than building items. On
// the way it keeps the points where the stretches of the second pass begin. The window gets to
// repaint every thousandth line here too.
kvn::Result<std::vector<TInflatePoint>> checkListText(TListFile& file, bool pumpEvents)
{
    TSavedListReader reader(fileSource(file));
    reader.KeepPointsEvery(kStretchBytes);
    QStringView line;
    auto read = reader.NextLine(line);
    if (read && (!*read || line != QLatin1String(kHeader)))
        return kvn::Error{
            EINVAL, Translate(QStringLiteral("the first line is not \"%1\"")).arg(QLatin1String(kHeader))};
    for (qsizetype lineNo = 1; read && *read; ++lineNo) {
        read = reader.NextLine(line);
        if (pumpEvents && lineNo % 1000 == 0)
            QCoreApplication::processEvents();
    }
    if (!read)
        return read.error();
    std::vector<TInflatePoint> points = reader.Points();
    // A point that could not be kept (no memory for the copy) merges its two stretches.
    points.erase(
        std::remove_if(points.begin(), points.end(), [](const TInflatePoint& p) { return !p.state; }),
        points.end());
    return points;
}

// Parses stretch `index` of the text: the lines that begin from two characters after the point
// that opens it (the first stretch: after the header) up to two characters after the next point.
// A line that begins exactly at a point, or one character after it, is the stretch before's: only
// there can it be seen that the two characters before it end a line.
void parseStretch(TListFile& file, const std::vector<TInflatePoint>& points, std::size_t index, quint8 mode,
                  TParsedStretch& out)
{
    std::optional<TSavedListReader> reader;
    if (index == 0)
        reader.emplace(fileSource(file));
    else // the text was checked whole; its lines are no longer than the first pass allowed
        reader.emplace(fileSource(file, points[index - 1].compressed), points[index - 1], kMaxTextBytes,
                       2 * kMaxLineChars);
    const qint64 end = index < points.size() ? TSavedListReader::FirstCharAt(points[index]) + 2
                                             : std::numeric_limits<qint64>::max();
    TLoadContext ctx;
    ctx.mode = mode;
    QStringView line;
    // The header, or the end of the line that began before the stretch.
    auto read = reader->NextLine(line);
    while (read && *read) {
        read = reader->NextLine(line);
        if (!read || !*read || reader->LineStart() >= end)
            break;
        if (!parseItem(line, ctx, out))
            return;
    }
    if (!read)
        out.fault.emplace(out.lines + 1, 0, read.error().message);
}

// Every stretch parsed, on as many threads as there are processors to run them; the window keeps
// repainting meanwhile.
std::vector<TParsedStretch> parseStretches(TListFile& file, const std::vector<TInflatePoint>& points,
                                           quint8 mode, bool pumpEvents)
{
    std::vector<TParsedStretch> stretches(points.size() + 1);
    std::atomic<std::size_t> next{0};
    // Stretches after a refused one need no parsing: the list is refused at the first fault.
    std::atomic<std::size_t> firstFault{stretches.size()};
    std::atomic<int> running{0};
    auto work = [&] {
        for (std::size_t k = next++; k < stretches.size() && k < firstFault; k = next++) {
            parseStretch(file, points, k, mode, stretches[k]);
            if (stretches[k].fault) {
                std::size_t known = firstFault;
                while (k < known && !firstFault.compare_exchange_weak(known, k)) {
                }
            }
        }
        --running;
    };
    const int threads =
        int(std::min<std::size_t>(std::max(1, QThread::idealThreadCount()), stretches.size()));
    std::vector<std::thread> pool;
    running = threads;
    for (int i = 0; i < threads; ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had (a user's process limit): those started do the rest.
            running -= threads - i;
            break;
        }
    }
    if (pool.empty()) {
        running = 1;
        work();
    }
    while (pumpEvents && running > 0) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (std::thread& thread : pool)
        thread.join();
    return stretches;
}

// Moves the parsed items into `loaded` in file order and does what only the main thread may: the
// folders are numbered as a parse line by line would number them, and each item is ticked through
// the same steps, in the same order, as it always was.
void settleItems(std::vector<TParsedStretch>& stretches, quint8 mode, TFileItemList& loaded)
{
    std::size_t total = 0;
    for (const TParsedStretch& stretch : stretches)
        total += stretch.items.size();
    loaded.Reserve(qsizetype(total));
    std::vector<TFolderId> ids;
    for (TParsedStretch& stretch : stretches) {
        ids.clear();
        for (const QString& folder : stretch.folders)
            ids.push_back(TFolderTable::Instance().Intern(folder));
        std::vector<QString>().swap(stretch.folders);
        for (std::size_t i = 0; i < stretch.items.size(); ++i) {
            std::unique_ptr<TFileItem>& item = stretch.items[i];
            const quint8 state = stretch.states[i];
            item->PathId = ids[item->PathId];
            TFileItem::SetSelected(item.get(), (state & sisTicked) != 0);
            if (state & sisGone)
                TFileItem::SetProcessed(item.get(), true);
            item->Master = (state & sisMasterFirst) != 0;
            if (mode == 10)
                TFileItem::SetSelected(item.get(), !item->Master);
            item->Master = (state & sisMasterSecond) != 0;
            loaded.Append(std::move(item));
        }
        std::vector<std::unique_ptr<TFileItem>>().swap(stretch.items);
        std::vector<quint8>().swap(stretch.states);
    }
}

} // namespace

namespace KvnSavedList {

TLoadFault LoadFaultOf(const QString& fileName, const kvn::Error& error)
{
    auto st = kvn::fs::statPath(fileName, kvn::fs::Follow::Yes);
    if (!st || !st->isRegular())
        return TLoadFault::Unreadable;
    if (st->size == 0)
        return TLoadFault::Empty;
    switch (error.code) {
    case ENODATA: return TLoadFault::CutShort;
    case EILSEQ: return TLoadFault::NotAList;
    case EINVAL:
    case EFBIG: return TLoadFault::Unsupported;
    default: return TLoadFault::Unreadable; // the system's own: no permission, a read that failed
    }
}

} // namespace KvnSavedList

QString TScanEngine::AutoSaveFileName()
{
    QString folder = Settings.AutoSaveDupsDirectory;
    if (folder.isEmpty())
        folder = Settings.GetAutoSaveDirectory();
    return kvn::fs::joinPath(folder, QStringLiteral("AutoSaveLastScanResults.dup"));
}

kvn::Status TScanEngine::SaveToFile(const QString& AFileName)
{
    if (TScanEngine::IsPluginMode(fCompareMode))
        return {};
    MakeContentDigests();
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        return kvn::Error{EIO, AFileName + QStringLiteral(": ") + file.errorString()};
    TDeflateWriter writer(file);
    kvn::Status written = writer.Write(ToUtf16Le(QLatin1String(kHeader) + QStringLiteral("\r\n")));
    for (qsizetype i = 0; written && i < fFiles.Count(); ++i)
        written = writer.Write(ToUtf16Le(itemLine(*fFiles[i])));
    if (written)
        written = writer.Finish();
    // The last buffered bytes are written here: commit() would not tell that they failed (a full
    // disk) and would put the cut list in place of the one that was there.
    if (written && !file.flush())
        written = kvn::Error{EIO, file.errorString()};
    if (!written) {
        file.cancelWriting();
        return kvn::Error{written.error().code, AFileName + QStringLiteral(": ") + written.error().message};
    }
    if (!file.commit())
        return kvn::Error{EIO, AFileName + QStringLiteral(": ") + file.errorString()};
    return {};
}

namespace {

// The items of a list file as the engine of `mode` reads them, not yet in any result: a file that
// is no list, or a line that cannot be read, gives the reason and no item.
kvn::Result<std::vector<TParsedStretch>> readListFile(const QString& AFileName, quint8 mode)
{
    auto fail = [&](const kvn::Error& e) {
        return kvn::Error{e.code, Translate(QStringLiteral("%1: not a result list that can be loaded: %2"))
                                      .arg(AFileName, e.message)};
    };
    auto file = openListFile(AFileName);
    if (!file)
        return file.error();
    const bool pumpEvents =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    auto points = checkListText(**file, pumpEvents);
    if (!points)
        return fail(points.error());
    std::vector<TParsedStretch> stretches = parseStretches(**file, *points, mode, pumpEvents);
    qsizetype linesBefore = 0;
    for (const TParsedStretch& stretch : stretches) {
        if (stretch.fault) {
            const auto& [lineNo, field, what] = *stretch.fault;
            if (field == 0)
                return fail(kvn::Error{EIO, what});
            return fail(lineError(kHeaderLines + linesBefore + lineNo, field, what));
        }
        linesBefore += stretch.lines;
    }
    return stretches;
}

} // namespace

kvn::Status TScanEngine::LoadFromFile(const QString& AFileName)
{
    if (TScanEngine::IsPluginMode(fCompareMode))
        return {};
    auto stretches = readListFile(AFileName, fCompareMode);
    if (!stretches)
        return stretches.error();
    TFileItemList loaded;
    settleItems(*stretches, fCompareMode, loaded);
    ClearResults();
    fFiles.Swap(loaded);
    fSummaryInfo.TotalFiles = int(fFiles.Count());
    MasterSelectWarning = Settings.IsMasterMode();
    return {};
}

kvn::Status CheckSavedListFile(const QString& fileName, quint8 mode)
{
    if (TScanEngine::IsPluginMode(mode))
        return {};
    auto stretches = readListFile(fileName, mode);
    if (!stretches)
        return stretches.error();
    return {};
}

void TScanEngine::DumpFileList() const
{
    Logger().WriteLog(QStringLiteral("--------- FileList DUMP ----------"), lsvInfo);
    for (PFileItem item : fFiles)
        Logger().WriteLog(
            QStringLiteral("%1 (Group=%2, HASH=%3)")
                .arg(item->FullPath())
                .arg(item->DupGroup)
                .arg(item->HashIfAny() ? item->HashIfAny()->ToString() : TKvnHash().ToString()),
            lsvInfo);
}
