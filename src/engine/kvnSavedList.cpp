// Saving and loading the result list as a ".dup" file.
#include "engine/kvnSavedList.h"

#include "core/kvnScanLog.h"
#include "engine/kvnHash.h"
#include "engine/kvnSavedListReader.h"
#include "engine/kvnSavedListZ.h"
#include "engine/kvnScanEngine.h"
#include "platform/PathText.h"
#include "platform/PosixFs.h"

#include <cerrno>
#include <QCoreApplication>
#include <QSaveFile>
#include <QThread>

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
QVector<QStringView> splitFields(QStringView line)
{
    QVector<QStringView> fields;
    fields.reserve(kFieldCount);
    const QLatin1String separator(kSeparator);
    qsizetype from = 0;
    while (fields.size() < kFieldCount) {
        const qsizetype at = from <= line.size() ? line.indexOf(separator, from) : -1;
        if (at < 0) {
            fields.append(from < line.size() ? line.mid(from) : QStringView());
            from = line.size() + 1;
            continue;
        }
        fields.append(line.mid(from, at - from));
        from = at + separator.size();
    }
    return fields;
}

kvn::Error lineError(qsizetype lineNo, int field, const QString& what)
{
    return kvn::Error{EINVAL, QStringLiteral("line %1, field %2: %3").arg(lineNo).arg(field).arg(what)};
}

std::optional<qint64> wholeNumber(QStringView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

struct TLoadContext
{
    quint8 mode = 0;
    TModifiedDates dates;
};

kvn::Result<std::unique_ptr<TFileItem>> parseItem(QStringView line, qsizetype lineNo, TLoadContext& ctx)
{
    const QVector<QStringView> f = splitFields(line);
    auto item = std::make_unique<TFileItem>();
    item->Name = UnescapeField(f[0].toString());
    item->Category = TScanEngine::DetectCategory(item->Name);
    QString folder = UnescapeField(f[1].toString());
    item->SetPath(folder.size() > 1 && folder.endsWith(QLatin1Char('/')) ? folder.chopped(1) : folder);
    item->MediaInfo = quint8(wholeNumber(f[2]).value_or(0));
    const auto size = wholeNumber(f[3]);
    if (!size)
        return lineError(lineNo, 4, QStringLiteral("the size is not a number"));
    item->Size = *size;
    if (!f[4].isEmpty())
        item->Hash() = TKvnHash::FromString(f[4].toString());
    const auto modified = ctx.dates.FromText(f[5].toString());
    if (!modified)
        return lineError(lineNo, 6, QStringLiteral("the date \"%1\" is not understood").arg(f[5]));
    item->Modified = *modified;
    const auto group = wholeNumber(f[6]);
    const auto sortGroup = wholeNumber(f[7]);
    if (!group || !sortGroup)
        return lineError(lineNo, group ? 8 : 7, QStringLiteral("the group is not a number"));
    item->DupGroup = quint32(quint64(*group));
    item->SortGroup = quint32(quint64(*sortGroup));
    if (ctx.mode == 3)
        item->Extra().MusicTags = std::make_unique<TMusicTagsInfo>();

    const auto selected = wholeNumber(f[8]);
    if (ctx.mode != 10 && !selected)
        return lineError(lineNo, 9, QStringLiteral("the selection is not a number"));
    TFileItem::SetSelected(item.get(), ctx.mode != 10 && *selected == 1);
    const auto processed = wholeNumber(f[9]);
    if (!processed)
        return lineError(lineNo, 10, QStringLiteral("the processed state is not a number"));
    bool gone = *processed == 1;
    if (!gone) {
        const auto st = kvn::fs::statIfAny(item->FullPath(), kvn::fs::Follow::Yes);
        gone = !st || st->isDirectory();
    }
    if (gone)
        TFileItem::SetProcessed(item.get(), true);
    const auto master = wholeNumber(f[10]);
    const auto masterAgain = wholeNumber(f[24]);
    if (!master || (!f[24].isEmpty() && !masterAgain))
        return lineError(lineNo, master ? 25 : 11, QStringLiteral("the master flag is not a number"));
    item->Master = *master == 1;
    if (ctx.mode == 10)
        TFileItem::SetSelected(item.get(), !item->Master);
    if (TMusicTagsInfo* t = item->MusicTags()) {
        QString* tags[] = {&t->Title, &t->Artist, &t->Album,    &t->Track,
                           &t->Year,  &t->Genre,  &t->Duration, &t->BitRate};
        for (int i = 0; i < 8; ++i)
            *tags[i] = UnescapeField(f[11 + i].toString());
    }
    item->Master = masterAgain.value_or(0) == 1;
    return item;
}

// The list file, opened without waiting on a FIFO and refused unless it is a regular file.
kvn::Result<kvn::fs::FileHandle> openListFile(const QString& path)
{
    auto file = kvn::fs::FileHandle::openRead(path);
    if (!file)
        return file.error();
    auto st = file->stat();
    if (!st)
        return st.error();
    if (!st->isRegular())
        return kvn::Error{EINVAL, path + QStringLiteral(": not a result list (not a regular file)")};
    file->adviseSequential();
    return std::move(*file);
}

// The compressed bytes of an open list file from its start, read with pread so that the file can
// be read through more than once.
TInflateReader::TSource fileSource(kvn::fs::FileHandle& file)
{
    return [&file, offset = qint64(0)](char* buffer, qint64 size) mutable -> kvn::Result<qint64> {
        auto n = file.readFullyAt(buffer, size, offset);
        if (n)
            offset += *n;
        return n;
    };
}

// Reads the whole text once without keeping it, so that a file that is no list, or that inflates
// beyond the cap, is refused before a single item is built: a few megabytes of repeated lines
// would otherwise make millions of items first. Inflating costs far less than building items. The
// window gets to repaint every thousandth line here too.
kvn::Status checkListText(kvn::fs::FileHandle& file, bool pumpEvents)
{
    TSavedListReader reader(fileSource(file));
    QString line;
    auto read = reader.NextLine(line);
    if (read && (!*read || line != QLatin1String(kHeader)))
        return kvn::Error{EINVAL,
                          QStringLiteral("the first line is not \"%1\"").arg(QLatin1String(kHeader))};
    for (qsizetype lineNo = 1; read && *read; ++lineNo) {
        read = reader.NextLine(line);
        if (pumpEvents && lineNo % 1000 == 0)
            QCoreApplication::processEvents();
    }
    if (!read)
        return read.error();
    return {};
}

} // namespace

QString TScanEngine::AutoSaveFileName()
{
    QString folder = Settings.AutoSaveDupsDirectory;
    if (folder.isEmpty())
        folder = Settings.GetAutoSaveDirectory();
    return kvn::fs::joinPath(folder, QStringLiteral("AutoSaveLastScanResults.dup"));
}

kvn::Status TScanEngine::SaveToFile(const QString& AFileName) const
{
    if (TScanEngine::IsPluginMode(fCompareMode))
        return {};
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        return kvn::Error{EIO, AFileName + QStringLiteral(": ") + file.errorString()};
    TDeflateWriter writer(file);
    kvn::Status written = writer.Write(ToUtf16Le(QLatin1String(kHeader) + QStringLiteral("\r\n")));
    for (qsizetype i = 0; written && i < fFiles.Count(); ++i)
        written = writer.Write(ToUtf16Le(itemLine(*fFiles[i])));
    if (written)
        written = writer.Finish();
    if (!written) {
        file.cancelWriting();
        return kvn::Error{written.error().code, AFileName + QStringLiteral(": ") + written.error().message};
    }
    if (!file.commit())
        return kvn::Error{EIO, AFileName + QStringLiteral(": ") + file.errorString()};
    return {};
}

kvn::Status TScanEngine::LoadFromFile(const QString& AFileName)
{
    if (TScanEngine::IsPluginMode(fCompareMode))
        return {};
    auto fail = [&](const kvn::Error& e) {
        return kvn::Error{
            e.code,
            QStringLiteral("%1: not a result list that can be loaded: %2").arg(AFileName, e.message)};
    };
    auto file = openListFile(AFileName);
    if (!file)
        return file.error();
    const bool pumpEvents =
        QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    if (auto checked = checkListText(*file, pumpEvents); !checked)
        return fail(checked.error());
    TSavedListReader reader(fileSource(*file));
    QString line;
    auto read = reader.NextLine(line); // the header, checked above
    if (!read)
        return fail(read.error());
    TFileItemList loaded;
    TLoadContext ctx{fCompareMode, {}};
    for (qsizetype lineNo = 1;; ++lineNo) {
        read = reader.NextLine(line);
        if (!read)
            return fail(read.error());
        if (!*read)
            break;
        auto item = parseItem(line, lineNo, ctx);
        if (!item)
            return fail(item.error());
        loaded.Append(std::move(*item));
        // Every thousandth line the window gets to repaint.
        if (pumpEvents && lineNo % 1000 == 0)
            QCoreApplication::processEvents();
    }
    ClearResults();
    fFiles.Swap(loaded);
    fSummaryInfo.TotalFiles = int(fFiles.Count());
    MasterSelectWarning = Settings.IsMasterMode();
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
